// Colours of the pieces a plane split makes: each piece gets an entry of
// the piece colour table that differs from the regions touching it (the
// other pieces and the mesh's existing sub-meshes).
#pragma once

#include <set>
#include <vector>

#include "kernel/ReObject.h"

class ReMesh;

// The split pieces' colour table; entries 0 to 15 are given to pieces, entry
// 16 is never chosen.
extern const ReColor s_PieceColors[17];

// First entry 0..15 with the same red, green and blue; -1 when none.
int PieceColourIndex(const ReColor& colour);
// Smallest entry 0..15 that no region of the set uses (regions of colour -1
// do not count); -1 when all sixteen are taken.
int SmallestFreeColourIndex(const std::set<int>& neighbours, const std::vector<int>& colours);

// Regions of faces of `mesh` (pieces first, then existing sub-meshes) with
// their colours on entry: the pieces' starting colours and the sub-meshes'
// table entries (-1 when not in the table).  Faces in no region are shared
// out to the regions by a breadth-first growth taken in turns, so regions
// separated only by such faces still touch.  Then every piece whose colour
// is also that of a touching region takes the smallest colour none of its
// neighbours uses (keeping its own when all sixteen are used); later pieces
// see the colours earlier ones received.  Returns the colours of all regions.
std::vector<int> ColourSplitRegions(const ReMesh& mesh, const std::vector<std::vector<int>>& regions, int nPieces,
                                    std::vector<int> colours);
