// The surface mode's measurement: every vertex of a mesh measured against
// host faces (the perpendicular distance to the trimmed face it lies over,
// signed by the face's outer side), filed under a (u, v) grid of its face;
// the grid nodes banded, and each face's picture: triangles over its grid,
// cut at its trim, carrying the deviation the colours are taken from.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "deviation/uiDeviationColors.h"
#include "kernel/algo/SurfaceDeviation.h"

struct IKestoraFace;
class ReMesh;

// A point of a cell's finer picture: on the face, its (u, v), and either
// the grid node whose colour it takes or a deviation of its own.
struct DeviationCellPoint_s {
    std::array<double, 3> point{0, 0, 0};
    std::array<double, 2> uv{0, 0};
    double deviation = ReNoDeviation;  // own deviation (mesh boundary points)
    int node = -1;                     // node whose colour it takes (-1: its own)
    int vertex = -1;                   // a mesh vertex beside it (mesh boundary points)
};

// A boundary edge of the mesh laid on a face: its ends in the face's
// (u, v), the deviations there, their points on the face and the mesh
// vertices (a at s, b at e).
struct DeviationBoundarySeg_s {
    std::array<double, 2> s{0, 0}, e{0, 0};
    double devS = 0, devE = 0;
    std::array<double, 3> footS{0, 0, 0}, footE{0, 0, 0};
    int a = -1, b = -1;
};

// A border node of a neighbouring face lying on this face: its point here
// and its place in this face's grid (gu, gv in cells from the box's low
// corner); side 0 for a cell of the first or last column (ordered along v),
// 1 for the other border cells (ordered along u).
struct DeviationStitch_s {
    std::array<double, 3> point{0, 0, 0};
    double gu = 0, gv = 0;
    int side = 0;
};

// One compared face: its grid, what was filed under it, its node bands
// and its picture.
struct DeviationFaceMap_s {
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
    std::vector<std::vector<DeviationCellPoint_s>> cellEdgePoints;
    // Per cell the trim crosses: the part of the cell on the face, its
    // on-face corners and the trim's crossings of its sides, counter-clockwise.
    std::vector<std::vector<DeviationCellPoint_s>> trimCellPoints;
    // The mesh's open boundary laid on the face, and per cell where it ends
    // in the cell or crosses its sides, with the deviation there.
    std::vector<DeviationBoundarySeg_s> meshBoundarySegs;
    std::vector<std::vector<DeviationCellPoint_s>> cellBoundaryPoints;
    // Per border cell: the border nodes of smooth neighbours lying in it,
    // in order along the border; the picture splits the cell at them so
    // that the two faces' pictures meet.
    std::vector<std::vector<DeviationStitch_s>> cellStitchPoints;
    ReFaceNodeBands nodes;                       // set by ColourSurfaceDeviation
    // Per node: the deviation the picture shows (the node's mean, or one
    // interpolated from its neighbours; ReNoDeviation where none).
    std::vector<double> nodeShown;
    // The picture: points on the face with their (u, v) and shown
    // deviation, and triangles over them (cells inside the face whole,
    // cells the trim crosses cut along it).
    std::vector<std::array<double, 3>> displayPoints;
    std::vector<std::array<double, 2>> displayParams;
    std::vector<std::array<int, 4>> displayCorners;  // per point: the nodes of its cell (bilinear)
    std::vector<std::array<double, 2>> displayWeights;  // per point: its place (s, t) in the cell
    std::vector<double> displayOwn;  // per point: its own deviation (ReNoDeviation: from the nodes)
    std::vector<double> displayDeviations;
    std::vector<std::array<int, 3>> displayTriangles;
};

struct DeviationSurfaceParams : ReAlgoParams {
    int nSlider = 50;  // sampling density of the face grids, 0..100
    // Vertices farther than this from every face keep no deviation (model
    // units); 0: a tenth of the mesh's diagonal.
    double dMaxDistance = 0;
};

struct DeviationSurfaceResult : ReAlgoResult {
    // Per mesh vertex: signed deviation (ReNoDeviation where none), foot
    // point (the vertex itself where none), face (-1 none) and (u, v) there.
    std::vector<double> deviations;
    std::vector<std::array<double, 3>> footPoints;
    std::vector<std::array<double, 3>> points;
    std::vector<int> faceOf;
    std::vector<std::array<double, 2>> footParams;
    std::vector<DeviationFaceMap_s> faces;
    int nMeasured = 0;
    std::vector<int> unusableFaces;  // faces without a surface or a parameter box
    // Per face: the compared faces it meets with parallel or opposite
    // normals (once per side sample that found it).
    std::vector<std::vector<int>> faceNeighbours;
};

// Measures `mesh` against `faces`.  Refused (with the reason in words) for
// an empty mesh or no faces; stopped, with nothing kept, when the progress
// asks to stop.
DeviationSurfaceResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<IKestoraFace*>& faces,
                                               const DeviationSurfaceParams& params = {});

// Bands the grid nodes of every face for the range and sets the deviation
// every picture point shows; run again whenever the range changes.
// `deviations` are the measurement's per-vertex deviations (the result's
// own, or wherever their owner moved them); a face whose filed vertices lie
// beyond them shows nothing.
void ColourSurfaceDeviation(DeviationSurfaceResult& r, const std::vector<double>& deviations,
                            const DeviationBandRange_s& range);

// Whether (px, py) lies inside or on the circle through the three points;
// false for three points on one horizontal line or a degenerate circle.
// The centre and radius go to cx, cy and r.
bool InCircumcircle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3, double& cx,
                    double& cy, double& r);

// Delaunay triangles of a cell's few points by incremental insertion in a
// super-triangle: `points` (x = u, y = v) is scaled in place and gets the
// three super-triangle points appended; `triangles` receives four ints a
// triangle (three point indices and -1 for a live triangle, -2 for one
// removed).  Answers the number of ints.  Callers keep the live triangles
// whose points all lie below the original count.
int TriangulateDelaunay(std::vector<std::array<double, 2>>& points, std::vector<int>& triangles);

// The band a picture point shows (DB_NONE where it shows none).
int DisplayBand(const DeviationSurfaceResult& r, const DeviationBandRange_s& range, std::size_t face, std::size_t point);
