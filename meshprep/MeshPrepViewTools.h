// What the region-tool pages of the mesh-preparation wizard (culling,
// reduction) do to the part's active view: the selection box that a
// rectangle selection leaves, and the polygon tool's outline, which a page
// menu entry can finish.
#pragma once

#include "kestora/kestora.h"

class CDocView;
class CKestoraPart;
struct DocViewSelectionBox;

namespace meshprep {

// The controller of the part's active view; null without one.
CDocView* ActiveDocView(CKestoraPart* part);

// Flags of the part's selection box that the pages set: the box is wanted
// (the next rectangle selection makes it) and in use (shown once it has
// corners).
enum SelectionBoxBits : unsigned { kBoxInUse = 0x1, kBoxWanted = 0x80 };
void SetSelectionBoxBits(DocViewSelectionBox* box, unsigned bits, bool on);
// The box shrunk to the corners (0, 0, 0)-(size, size, size) with nothing
// left to draw or to pick again; its flags stay.
void CollapseSelectionBox(DocViewSelectionBox* box, double size);

// The polygon tool is drawing a polygon with more than two corners in the
// view: a page's menu entry may finish it.
bool CanFinishPolygon(const CDocView* view, int toolMode);
// Finishes that polygon: the view selects inside it at its next repaint.
// False (and nothing done) when there is no such polygon.
bool FinishPolygon(CDocView* view, int toolMode);
// Adds the page menu entry that finishes the polygon.
void AddFinishPolygonEntry(IKestoraPage* page, long id);

} // namespace meshprep
