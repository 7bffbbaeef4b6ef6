// How far every vertex of a mesh lies from a set of CAD faces: each vertex
// measured perpendicular to the nearest face it lies over (its foot on the
// trimmed face), signed by the face's outer side, and filed under a (u, v)
// grid of that face; with each face's grid, the nodes on the face, its own
// boundary and the mesh's boundary in its parameters, its smooth
// neighbours and which grid nodes the mesh covers: what a picture of the
// faces in deviation colours is made from.
//
// The faces are asked through ReFaceQuery only.  Lengths are in model
// units, (u, v) in each face's own parameters.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kernel/ReFaceQuery.h"
#include "kernel/algo/ReAlgorithm.h"
#include "kernel/algo/SurfaceDeviation.h"

class ReMesh;

// A point of a cell's finer picture: on the face, its (u, v), and either
// the grid node whose colour it takes or a deviation of its own.
struct ReDeviationCellPoint {
    std::array<double, 3> point{0, 0, 0};
    std::array<double, 2> uv{0, 0};
    double deviation = ReNoDeviation;  // own deviation (mesh boundary points)
    int node = -1;                     // node whose colour it takes (-1: its own)
    int vertex = -1;                   // a mesh vertex beside it (mesh boundary points)
};

// A boundary edge of the mesh laid on a face: its ends in the face's
// (u, v), the deviations there, their points on the face and the mesh
// vertices (a at s, b at e).
struct ReDeviationBoundarySeg {
    std::array<double, 2> s{0, 0}, e{0, 0};
    double devS = 0, devE = 0;
    std::array<double, 3> footS{0, 0, 0}, footE{0, 0, 0};
    int a = -1, b = -1;
};

// A border node of a neighbouring face lying on this face: its point here
// and its place in this face's grid (gu, gv in cells from the box's low
// corner); side 0 for a cell of the first or last column (ordered along v),
// 1 for the other border cells (ordered along u).
struct ReDeviationStitch {
    std::array<double, 3> point{0, 0, 0};
    double gu = 0, gv = 0;
    int side = 0;
};

// One measured face: its grid, what was filed under it, and what its
// picture is made from.
struct ReFaceDeviationMap {
    ReFaceGrid grid;
    bool bReversed = false;  // the face runs against its surface's normal
    bool bSpline = false;    // measured on its B-spline form
    double dArea = 0;
    std::vector<std::vector<int>> nodeVertices;  // per node: vertices whose nearest node it is
    std::vector<std::vector<int>> cellVertices;  // per cell (lower-left node): vertices in the cell
    int nHits = 0;                               // vertices filed on the face
    // Per node no cell holding vertices touches, and per corner of a cell
    // the mesh's boundary crosses: whether the line along the face's normal
    // there meets the mesh within reach near the vertices filed around it
    // (1: the mesh covers the node; 2: tried and missed); 0 not tried.
    std::vector<std::uint8_t> meshAlong;
    // The face's own boundary in its (u, v) plane, as segments (u0, v0, u1,
    // v1); a piece crossing a periodic seam runs past the box.
    std::vector<std::array<double, 4>> boundarySegs;
    // Per cell (lower-left node): the first end point of the face's edges in it.
    std::vector<std::vector<ReDeviationCellPoint>> cellEdgePoints;
    // Per cell the trim crosses: the part of the cell on the face, its
    // on-face corners and the trim's crossings of its sides, counter-clockwise.
    std::vector<std::vector<ReDeviationCellPoint>> trimCellPoints;
    // The mesh's open boundary laid on the face, and per cell where it ends
    // in the cell or crosses its sides, with the deviation there.
    std::vector<ReDeviationBoundarySeg> meshBoundarySegs;
    std::vector<std::vector<ReDeviationCellPoint>> cellBoundaryPoints;
    // Per border cell: the border nodes of smooth neighbours lying in it,
    // in order along the border; a picture splits the cell at them so that
    // the two faces' pictures meet.
    std::vector<std::vector<ReDeviationStitch>> cellStitchPoints;
};

struct SurfaceToMeshDeviationParams : ReAlgoParams {
    int nSlider = 50;  // sampling density of the face grids, 0..100
    // Vertices farther than this from every face keep no deviation (model
    // units); 0: a tenth of the mesh's diagonal.
    double dMaxDistance = 0;
};

struct SurfaceToMeshDeviationResult : ReAlgoResult {
    // Per mesh vertex: signed deviation (ReNoDeviation where none), foot
    // point (the vertex itself where none), face (-1 none) and (u, v) there.
    std::vector<double> deviations;
    std::vector<std::array<double, 3>> footPoints;
    std::vector<std::array<double, 3>> points;
    std::vector<int> faceOf;
    std::vector<std::array<double, 2>> footParams;
    std::vector<ReFaceDeviationMap> faces;
    int nMeasured = 0;       // vertices with a deviation
    int nOutOfSurface = 0;   // usable vertices over no face (within the reach)
    std::vector<int> unusableFaces;  // faces without a surface or a parameter box
    // Per face: the compared faces it meets with parallel or opposite
    // normals (once per side sample that found it).
    std::vector<std::vector<int>> faceNeighbours;
};

// Measures `mesh` against `faces` (null entries and faces without a
// surface are left out and listed).  A vertex takes the nearest face whose
// trimmed part it lies over: its perpendicular foot lies on the face, as
// the face itself says near its boundary.  Refused (with the reason in
// words) for an empty mesh, no faces or none that can be measured;
// stopped, with nothing kept, when the progress asks to stop.  The faces
// are asked from the calling thread only.
SurfaceToMeshDeviationResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<const ReFaceQuery*>& faces,
                                                     const SurfaceToMeshDeviationParams& params = {});
