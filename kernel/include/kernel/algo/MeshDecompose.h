// Region decomposition of a triangle mesh: the faces of an area are split
// into regions that each follow one surface (plane, sphere, cylinder, cone,
// or a smooth piece of another shape).
//
// Phases: local quadric fits at every vertex (noise level, seed order);
// region growing from the smoothest faces, each region gated by the surface
// model it fits as it grows (distance of the face's corners and angle of its
// normal); small regions whose faces the models of larger neighbours explain
// are dissolved into them; adjacent regions are merged, cheapest first, while
// one surface explains both within a threshold set by the sensitivity; then
// faces on region borders move to the neighbour whose surface fits them
// best, and free faces enclosed by one region (outliers of the noise) join
// it.  Last, every face still free finds a region: pieces of free faces the
// regions beside them do not explain grow regions of their own, and the
// faces left join the bordering region whose surface lies nearest (beyond a
// seam of two rings, only one whose surface fits them; what none takes is a
// region of its own).  Small regions then join a free-form neighbour or one
// whose surface passes through them, or stay regions of their own, so that
// none is left over.  Every face of the area ends in exactly one
// region, and every region is kept.
//
// The noise is measured twice: as the residual of the local fits, and from
// the bends between neighbouring faces, which stay at nothing on the flat
// faces of an exact mesh however few triangles a face has (the local fits of
// a coarse mesh span its edges and measure them).  The smaller bound counts,
// so a coarse exact mesh splits at its edges while noise makes no edge.
// Bends between faces lying exactly in one plane (a facet split into several
// triangles) do not count, nor do the residuals of fits lying exactly in one
// plane, and bends past the angle tolerance are edges: a smooth shape
// tessellated without noise keeps the departure of its facets from the
// surface as its noise however much of the mesh is flat, and its facets do
// not become regions.
//
// Time and memory are linear in the faces of the area.  The result is the
// same for any thread count.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/ReTypes.h"
#include "kernel/algo/ReAlgorithm.h"

class ReMesh;

// The work of a decomposition that the sensitivity does not change (the
// local fits, the regions grown and dissolved with their surface models),
// kept from one call to the next: moving the sensitivity then costs only the
// merge and what follows it.  Its contents are the decomposition's own.
class MeshDecompositionCache {
public:
    MeshDecompositionCache();
    ~MeshDecompositionCache();
    MeshDecompositionCache(const MeshDecompositionCache&) = delete;
    MeshDecompositionCache& operator=(const MeshDecompositionCache&) = delete;
    // Forgets the work kept.
    void Clear();

    struct Work;
    std::unique_ptr<Work> kept;
};

struct MeshDecompositionParams : ReAlgoParams {
    // How readily neighbouring surfaces are kept apart, 0 to 1 (clamped; a
    // value that is not a number counts as 0.5).
    // Two adjacent regions are merged while one surface explains each of
    // them with an rms distance below 2.5 * 8^(1 - 2s) noise levels (20 at 0,
    // 2.5 at 0.5, 0.31 at 1).  The number of regions never falls as the
    // sensitivity rises.
    double sensitivity = 0.5;
    // Radius of the vertex neighbourhoods of the local fits, model units;
    // 0 or less: 2.5 mean edge lengths.
    double neighbourhoodRadius = 0.0;
    // Largest distance of a face's corners from its region's surface (the
    // mean of the three; the largest corner may reach 1.5 times it), model
    // units; 0 or less: three times the measured noise, at least
    // minRelativeTolerance times the area's bounding-box diagonal.
    double distanceTolerance = 0.0;
    double minRelativeTolerance = 1e-4;
    // Largest angle between a face's normal and its region's surface normal,
    // degrees; 0 or less: from the measured scatter of the face normals,
    // between 15 and 40.
    double angleTolerance = 0.0;
    // Small regions: fewer faces than the larger of these two (a count,
    // and a share of the area's faces) and less than minRegionFraction of
    // the area's surface (the large triangles of a coarse mesh are not
    // small).  A small region joins the bordering larger region whose
    // surface lies nearest it when that one is free-form, or when it has
    // too few faces or no surface of its own; otherwise it stays a region.
    int minRegionFaces = 30;
    double minRegionFraction = 0.002;
    // Optional: where the work before the merge is kept between calls.  A
    // call over the same faces at the same positions with the same
    // parameters but the sensitivity (and threads and progress) takes it
    // from there; any other call does the work and keeps it there.  The
    // result is the same either way.  A stopped or refused call leaves it
    // as it was.
    std::shared_ptr<MeshDecompositionCache> cache;
    // progress is reported and asked between steps of the work, in phases
    // weighted by their usual share of the time.
};

struct MeshDecompositionResult : ReAlgoResult {
    // Face ids of the mesh, ascending within a region, by decreasing face
    // count.  Every face of the area is in exactly one region.
    std::vector<std::vector<int>> regions;
    // Every region is kept (leading): none is left over for the caller to
    // place.
    int leadingCount = 0;
    // Faces of the area in no region, ascending: none once done.
    std::vector<int> unassigned;
    // The surface kind found for each region: OT_QUADRICPLANE,
    // OT_QUADRICSPHERE, OT_QUADRICCYLINDER, OT_QUADRICCONE, or OT_UNKNOWN.
    std::vector<ObjectType> regionTypes;
    double noise = 0.0;              // measured noise level, model units
    double distanceTolerance = 0.0;  // as used, model units
    double angleTolerance = 0.0;     // as used, degrees
};

// Decomposes the listed faces of the mesh (every live face when faces is
// null).  Deleted and repeated ids are skipped.  Refused, before any work,
// when an id is out of range, a face names a vertex out of range or no face
// is left.  The mesh is only read: stopped or refused, the result holds no
// regions.
MeshDecompositionResult DecomposeMesh(const ReMesh& mesh, const std::vector<int>* faces,
                                      const MeshDecompositionParams& params);
