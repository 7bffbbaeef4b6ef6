// Ruled surface fitted to a mesh strip: S(s, t) = (1 - t) C1(s) + t C2(s).
// The strip's border is split at its four sharpest turns; the straighter
// pair of opposite sides are the end rulings, the other two the rails.  The
// vertices are parameterised over the unit square (harmonic map with the
// border fixed) and the two rails, cubic B-splines on one knot vector, are
// fitted to all vertices by least squares, alternating with projection of
// every vertex onto the surface.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReOwned.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

struct RuledFitParams : ReAlgoParams {
    // As in ExtrusionFitParams.
    double tolerance = 0.0;
    bool relaxed = false;
    // Control points of each rail; 0 or less: one every five detail sizes
    // (ExtrusionFitParams::detail) along the longer rail, 4 to 60.
    int railControlPoints = 0;
};

struct RuledFitResult : ReAlgoResult {
    ReOwned<ReRuledSurface> surface;  // the two rails; offsets 0
    double rms = 0.0;
    double maxDeviation = 0.0;
    double noise = 0.0;
    double tolerance = 0.0;
};

// Fits the listed faces (all live faces when faces is null).  Refused when an
// id or a vertex is out of range, fewer than 20 faces are left, the faces do
// not form one strip (a single border loop), the parameterisation fails, or
// the rms exceeds the tolerance.  The mesh is only read.
RuledFitResult FitRuledSurfaceToMesh(const ReMesh& mesh, const std::vector<int>* faces,
                                     const RuledFitParams& params = {});
