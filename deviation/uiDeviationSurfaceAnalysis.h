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
    // Per node no cell holding vertices touches: whether the line along the
    // face's normal there meets the mesh within reach near the vertices
    // filed around it (the mesh covers the node); 0 for the other nodes.
    std::vector<std::uint8_t> meshAlong;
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
};

// Measures `mesh` against `faces`.  Refused (with the reason in words) for
// an empty mesh or no faces; stopped, with nothing kept, when the progress
// asks to stop.
DeviationSurfaceResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<IKestoraFace*>& faces,
                                               const DeviationSurfaceParams& params = {});

// Bands the grid nodes of every face for the range and sets the deviation
// every picture point shows; run again whenever the range changes.
void ColourSurfaceDeviation(DeviationSurfaceResult& r, const DeviationBandRange_s& range);

// The band a picture point shows (DB_NONE where it shows none).
int DisplayBand(const DeviationSurfaceResult& r, const DeviationBandRange_s& range, std::size_t face, std::size_t point);
