// Automatic surfacing of a half-edge mesh: feature regions, a network of
// four-sided patches over them, and one B-spline surface per patch.
//
// 1. Feature regions: faces are joined across every edge whose dihedral
//    angle (between the two face normals) stays below a threshold; the
//    regions are the joined pieces, regions below a minimum size join the
//    neighbour they share the longest border with.  Region borders are the
//    feature lines.  Open chains of sharp edges (noise) inside a region do
//    not split it.  On a noisy scan whose single faces tilt by as much as
//    a feature edge turns, edges are judged on normals smoothed over the
//    scale of the noise (as many rounds as the measured noise asks for):
//    faces clear of the bands where the smoothed normals turn sharply form
//    cores, and the band faces go to the cores by a flood that meets where
//    the normals turn most.
// 2. Patch layout: each region is cut into charts that are topological
//    discs whose face normals (smoothed over their neighbours, so that
//    scan noise does not count) stay within a spread of their mean; a chart
//    that fails is halved, by a geodesic Voronoi split between two far
//    apart faces, until each passes.  Chart corners are the vertices where
//    three or more charts (or the open boundary) meet; a loop with fewer
//    than three corners gets corners at thirds or halves of its length.
//    A chart with four corners is one patch.  A chart with more, four of
//    which turn clearly while the rest hardly turn (ends of a neighbour's
//    sides), is one patch on those four.  Any other chart with n corners is
//    cut from an inner centre vertex to the middle vertex of each side into
//    n four-sided patches (one subdivision step); where no such cut exists,
//    the four corners that turn most (or, for three, the three and the
//    middle of the longest side) make it one four-sided patch.  Patches are
//    sets of faces, so neighbours share their borders edge for edge; a
//    patch corner may lie inside a neighbour's side (a T-junction), but
//    every point where three or more patches meet is a corner of at least
//    one of them: where every chart there has left it inside a side, the
//    chart that loses least turn takes it as a corner in place of the
//    neighbouring one of its four (sewing needs a side to end there).
// 3. Surfaces: the patch borders are cut at every patch corner and every
//    point where three patches meet; each piece gets one cubic B-spline
//    curve through its two end vertices, near its vertices.  A four-sided
//    patch gets a bicubic surface whose corners are its four corners and
//    whose four edges are exactly the chains of these curves along its
//    sides (knots joined, the curves refined onto them), its inner control
//    points fitted by least squares to the patch's vertices, parameterised
//    by a harmonic map onto the unit square.  Two neighbours therefore share
//    the same border curve, so their edges meet to rounding, and the
//    surfaces can be sewn into closed shells.  A disc with three corners, or
//    more than four, is fitted the same way on four of them: of more, the
//    four where its border turns most; of three, the three and the middle
//    vertex of its longest side, where the border curve is cut (the
//    neighbour across it gets a joint there).  Other patches (not discs)
//    get the general fit (FitSurfaceToMesh) with their border vertices
//    weighted up.
//
// Region labels are canonical: regions are numbered by their smallest face
// id, so one partition of the faces always gives the same labels, the same
// patches and the same surfaces.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class ReBSurface;
class ReHEMesh;

// --- Feature regions --------------------------------------------------------

struct FeatureRegionParams : ReAlgoParams {
    // Level of detail, 0.06 .. 1 (clamped): higher finds smaller regions and
    // weaker edges.
    double detail = 0.5;
    // Dihedral angle above which an edge separates regions, degrees; 0 or
    // less: 60 - 40 * detail (40 at 0.5).
    double angle = 0.0;
    // Regions with fewer faces join a neighbour; 0 or less: the larger of 8
    // and 0.0005 * (1.5 - detail) of the faces.
    int minRegionFaces = 0;
};

struct FeatureRegionResult : ReAlgoResult {
    std::vector<int> faceRegion;  // canonical region of every face
    int regionCount = 0;
    double angle = 0.0;  // as used, degrees
    // Rounds of normal smoothing the scan's noise asked for (0: edges were
    // judged on the faces' own normals).
    int smoothingPasses = 0;
};

// Refused for an empty mesh.  The mesh is only read.
FeatureRegionResult SegmentFeatureRegions(const ReHEMesh& mesh, const FeatureRegionParams& params = {});

// Renumbers labels (>= 0; others stay -1) by the smallest face of each
// label; answers the number of labels.
int CanonicalizeLabels(std::vector<int>& faceLabel);

// --- Borders of a labelling ------------------------------------------------

// A border between two labels (or a label and the outside, -1): a chain of
// mesh vertices between two corners, or a closed loop without corners
// (first vertex not repeated).  `left` is the label of the face on the left
// of the chain's first edge as it is walked, `right` the other.
struct LabelBorder {
    std::vector<int> vertices;
    int left = -1;
    int right = -1;
    bool closed = false;
};

struct LabelBorders {
    std::vector<char> corner;  // per vertex: three or more labels (or the outside) meet
    std::vector<LabelBorder> borders;
};

// Borders of the faces' labels (faces labelled -1 count as outside).
// Vertices marked in extraCorners (when given) are corners too.
LabelBorders TraceLabelBorders(const ReHEMesh& mesh, const std::vector<int>& faceLabel,
                               const std::vector<char>* extraCorners = nullptr);

// --- Patch layout -----------------------------------------------------------

struct PatchLayoutParams : ReAlgoParams {
    double detail = 0.5;  // 0.06 .. 1
    // Largest angle between a face normal and its chart's mean normal,
    // degrees; 0 or less: 60 - 30 * detail.
    double normalSpread = 0.0;
    // threads serve the per-face passes and the cutting of charts (face
    // sets cut at once, one thread each); any count gives the same layout.
};

struct SurfacePatch {
    std::vector<int> faces;      // ascending
    std::vector<int> corners;    // in the order of the patch border (four for a four-sided patch)
    std::vector<int> border;     // vertices of the outer border loop, in order
    int region = -1;
    bool fourSided = false;
};

struct PatchLayoutResult : ReAlgoResult {
    std::vector<int> facePatch;  // patch of every face (-1 outside the regions)
    std::vector<SurfacePatch> patches;
    std::vector<int> reported;   // patches that are not four-sided
    LabelBorders borders;        // borders of the patches
    int chartCount = 0;
};

// Lays patches over the labelled regions (faces labelled -1 take no part).
// Refused when the labels do not match the mesh.  The mesh is only read.
PatchLayoutResult BuildPatchLayout(const ReHEMesh& mesh, const std::vector<int>& faceRegion,
                                   const PatchLayoutParams& params = {});

// --- Surfaces ---------------------------------------------------------------

struct PatchSurfaceParams : ReAlgoParams {
    // Largest distance of a patch vertex from its surface, model units; 0 or
    // less: 1e-3 of the mesh's box diagonal.  Surfaces are fitted to half of
    // it, so that two neighbours along a shared border stay within it of
    // each other.
    double tolerance = 0.0;
    // Fairing, 0 .. 1: keeps the surface from waving between the vertices.
    double smoothing = 0.3;
    double borderWeight = 10.0;   // weight of the patch border vertices
    // threads: patches fitted at once.
};

struct PatchSurfaceResult : ReAlgoResult {
    // One per patch, in patch order; null where the fit was refused.
    std::vector<std::unique_ptr<ReBSurface>> surfaces;
    // Per patch: its vertices (ascending) and their surface parameters.
    std::vector<std::vector<int>> vertices;
    std::vector<std::vector<std::array<double, 2>>> params;
    std::vector<double> maxDistance;  // per patch, at the vertices' parameters
    // Per patch: the surface's farthest point from the scan (over a grid of
    // a few points per knot span), and the bound surfaces are held within:
    // three times the noise plus the tolerance.
    std::vector<double> farthest;
    double bound = 0.0;
    std::vector<int> failed;          // patches without a surface
    // Per patch: 1 when the surface's edges are the shared border curves
    // along four sides of the patch, 0 for the general fit.
    std::vector<char> conforming;
    double tolerance = 0.0;           // as used
    // The shortest piece of patch border between two corners or junctions
    // (along its vertices): sewing the surfaces with a tolerance near it
    // would take its two ends for one point.
    double shortestBorder = 0.0;
    // The scan's noise (standard deviation across the surface, estimated
    // from the vertices); distances within four of it are not chased.
    double noise = 0.0;

    PatchSurfaceResult();
    PatchSurfaceResult(PatchSurfaceResult&&) noexcept;
    PatchSurfaceResult& operator=(PatchSurfaceResult&&) noexcept;
    ~PatchSurfaceResult();
};

// Fits the patches.  A stop keeps the surfaces fitted so far (the others
// stay null).
PatchSurfaceResult FitPatchSurfaces(const ReHEMesh& mesh, const PatchLayoutResult& layout,
                                    const PatchSurfaceParams& params = {});
