// The surfaces of a scan's regions: the fit of one chosen kind to a mesh or
// a region, and the automatic run over a list of regions, with the rules
// that accept or refuse a fit.
//
// Kinds are the surfaces' ObjectType codes.  The fits of the quadric kinds
// (plane, cylinder, cone, sphere) run on the region's vertices and, for a
// region of fewer than 1000 vertices, also on an even spread of points over
// its faces; the fit nearer to its points is kept.  A curved fit whose
// radius is more than ten times the size of its points is the plane they lie
// on and is refused.  The other kinds (torus, extrusion, revolution, ruled,
// free-form) are fitted to the region's mesh.
//
// Nothing here changes a region or a mesh; every surface made is handed to
// the caller, who owns it.  A stop ends between whole regions (or between
// the rounds of a free-form fit, whose half-made surface is dropped) and
// hands over what was made before it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/ReTypes.h"
#include "kernel/algo/ReAlgorithm.h"

class ReEntity;
class ReSubMesh;

struct ReRegionExtractionParams : ReAlgoParams {
    // Steps of the iterative quadric and torus fits at most (a fit still
    // moving after them is refused as not converged); at least 1.
    int maxIterations = 100;
    // Tolerance of a free-form fit, in model units; positive.
    double dFreeformTolerance = 0.1;
    // How far a free-form surface may reach past its region's box, model
    // units; 0 or less: no limit.  A fit that strays further (over a part
    // of its square the region does not cover, or swinging between noisy
    // points) is fitted again smoother or over another parameterisation;
    // when none stays inside, the free-form fit is refused.
    double dFreeformReach = 0.0;
};

// One surface made and its figures.  A quadric of the chosen kind carries
// none; one of the automatic run the mean (first) and largest (second)
// distance of its points; a torus, sweep or ruled surface its RMS distance
// (first, also its tolerance) and largest distance (second); a free-form
// surface the mean (first) and largest (second)
// distance of the mesh, sampled on a 20 x 20 grid, and its fit tolerance.
struct ReExtractedSurface {
    std::unique_ptr<ReEntity> surface;
    ObjectType kind = OT_UNKNOWN;  // the kind asked for (a compound answers an extrusion or revolution)
    double tolerance = 0.0, first = 0.0, second = 0.0;
};

struct ReSurfaceOfKindResult : ReAlgoResult {
    ReExtractedSurface made;  // its surface is null unless done
};

// The kernel's column of the table of surface kinds: whether a kind is
// fitted to points, and its fitter.  The add-in keeps the other columns
// (names, failure messages, host builders) under the same kinds.
struct ReSurfaceKindFitter {
    ObjectType kind = OT_UNKNOWN;
    bool fromPoints = false;  // a quadric kind: fitted to the region's points
    // The kind's best fit to a mesh or region (a ReMesh or a ReSubMesh).
    ReSurfaceOfKindResult (*fit)(const ReEntity& source, const ReRegionExtractionParams& params) = nullptr;
};

// The fitter of a kind; null for a kind the extraction does not make.
const ReSurfaceKindFitter* FindSurfaceKindFitter(ObjectType kind);

// The best surface of one kind for a mesh or a region.  Refused (with the
// fit's reason, which is empty where the fit gives none) when no surface of
// the kind fits, or when the source is neither a mesh nor a region or the
// kind is not one the extraction makes.  A quadric comes out extended by
// 40 % for trimming.
ReSurfaceOfKindResult ExtractSurfaceOfKind(const ReEntity& source, ObjectType kind,
                                           const ReRegionExtractionParams& params = {});

// Whether the host can build a valid face from the surface as it stands:
// finite parameters and positive sizes; a cylinder or cone of some length
// (a cone ending at its apex at the latest), a sphere piece between two
// different angles from its pole, a sweep about an axis of more than
// nothing and at most a turn; and a torus whose profile arc stays on one
// side of its axis (touching it at most): a profile that crosses the axis
// turns into no valid face.  Kinds without such rules (free-form, swept,
// ruled) pass.  False with the reason in `why`.
bool IsSurfaceBuildable(const ReEntity& surface, std::string* why = nullptr);

// The automatic run over regions.  Each region's noise is measured: the
// median residual of quadric height fields fitted about its vertices within
// the region, at most the median over all the regions (as the decomposition
// measures it: fits lying exactly in one plane left out).  Its kind is then
// the first of plane, cylinder, cone, sphere and torus whose least-squares
// fit (fitted again without the points beyond the tolerance) holds 90 % of
// the region's area within three noise widths, whose radius (a torus's
// profile radius) stays within ten sizes of the points (a larger one is the
// flat surface they lie on), and
// that the host can build
// (IsSurfaceBuildable).  Neighbouring regions (regions of one mesh sharing
// a vertex) are then merged, the smallest pairs first, while one primitive
// fits both within the noise: the decomposition may split a surface it has
// no model for, a fillet, into pieces a simpler kind imitates; such a
// surface lists the regions after the first in `also`.  A region no
// primitive fits gets an extrusion or a
// revolution whose RMS distance is within three noise widths, else a
// free-form surface, else (a band between two boundary loops, which the
// free-form fit refuses) the primitive or sweep nearest its points however
// near, with its RMS and largest distance as figures; a region no surface
// at all can be fitted to is listed with the free-form fit's reason.  A fit
// that throws ends the run (what was made stays).
// Progress: after every surface made, the share of the regions done.
struct ReRegionExtractionResult : ReAlgoResult {
    struct Made {
        ReSubMesh* region = nullptr;
        ReExtractedSurface made;
        std::vector<ReSubMesh*> also;  // further regions the surface was fitted to
    };
    struct Failure {
        ReSubMesh* region = nullptr;
        std::string reason;  // the free-form fit's reason (may be empty)
    };
    std::vector<Made> quadrics;     // planes, cylinders, cones, spheres, in the regions' order
    std::vector<Made> others;       // the other kinds, in the regions' order
    std::vector<Failure> failed;    // regions without a surface
};

ReRegionExtractionResult ExtractRegionSurfaces(const std::vector<ReSubMesh*>& regions,
                                               const ReRegionExtractionParams& params = {});
