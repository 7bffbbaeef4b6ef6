// Repair of non-manifold meshes: edges shared by more than two faces lose
// the faces beyond a consistently oriented pair, and vertices whose faces
// form several fans are split into one vertex per fan.
//
// One pass leaves a manifold mesh; a second pass is only a check.  The
// repair runs a bounded number of passes, so a mesh the passes cannot
// settle never keeps the caller in a loop.
#pragma once

#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct ReManifoldParams : ReAlgoParams {
    // Passes at most; each pass that changes nothing ends the repair.
    int nMaxPasses = 4;
};

struct ReManifoldResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nPasses = 0;          // passes run, the last unchanged one included
    int nFacesRemoved = 0;    // faces beyond two on an edge
    int nVerticesSplit = 0;   // vertex copies added for extra fans
    // Done with false: the last pass allowed still changed something (the
    // mesh is valid, maybe not manifold).
    bool bSettled = false;
};

// One pass over the live faces (the mesh's MakeManifold): returns the
// number of changes made (faces removed plus vertex copies added), 0 when
// the mesh was manifold already, -1 when a face names a vertex out of
// range (the mesh is then left as it was).  After a change the mesh is
// compacted and its topology and normals rebuilt.  threads: 0 takes them
// by the mesh's size; the result is the same for any number.
int MakeManifoldPass(ReMesh& mesh, int threads = 0);

// Passes until one changes nothing, at most nMaxPasses.  Done, and not
// settled, when the last pass still changed something (the mesh is valid,
// maybe not manifold).  Stopped: between passes; the passes done are kept.
ReManifoldResult RepairNonManifold(ReMesh& mesh, const ReManifoldParams& params = {});
