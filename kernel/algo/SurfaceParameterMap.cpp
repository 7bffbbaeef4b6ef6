// Vertex parameters by point inversion on the kernel's projector: vertices
// in mesh order (neighbours follow each other in a scan), each started from
// its predecessor's foot, the projector's seed grid only when that start
// does not converge.
#include "kernel/algo/SurfaceParameterMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"

// Gives each usable mesh vertex its nearest point on the surface, with that point's (u, v) as
// given and scaled to the unit square. A batch projection supplies the first feet, `take` files
// them by vertex index, and `turning` measures the signed area of each face's image from them. Up
// to four rounds then project doubtful vertices again before the counts and the fold limit decide
// between a result and a refusal. The steps share `r`, `areas` and `up`, so `turning` has to run
// after feet change and before the areas are read.
UVParameterMapResult BuildVertexParameterMap(const ReBSurface& surface, const ReMesh& mesh, const UVParameterMapParams& params)
{
    UVParameterMapResult r;
    const int nv = mesh.GetNumOfVertices();
    if (nv <= 0) {
        r.Refuse("The region has no points to map.");
        return r;
    }
    ReSurfaceProjectParams pp;
    pp.bSeedWithWarmStart = false;
    const ReSurfaceProjector projector(surface, pp);
    if (!projector.IsValid()) {
        r.Refuse("The surface cannot be evaluated, so the region cannot be mapped onto it.");
        return r;
    }
    double u0, u1, v0, v1;
    projector.GetDomain(u0, u1, v0, v1);
    // Written as negated comparisons so that a NaN bound is refused too; `take` divides by both
    // ranges.
    if (!(u1 > u0) || !(v1 > v0)) {
        r.Refuse("The surface has an empty parameter range.");
        return r;
    }

    std::vector<RePoint<double>> points;
    // Skipped vertices leave no gap in `points`, so the two numberings differ: with vertex 1 of 0,
    // 1, 2 deleted, `which` is {0, 2} and point 1 belongs to vertex 2.
    std::vector<int> which;  // vertex of each point
    points.reserve(static_cast<std::size_t>(nv));
    for (int i = 0; i < nv; ++i) {
        const ReVertex& v = mesh.GetVertexAt(i);
        if (v.IsDeleted() || !std::isfinite(v.X()) || !std::isfinite(v.Y()) || !std::isfinite(v.Z())) continue;
        points.emplace_back(v.X(), v.Y(), v.Z());
        which.push_back(i);
    }
    ReSurfaceProjectBatchParams bp;
    bp.progress = params.progress;
    bp.threads = params.threads;
    const ReSurfaceProjectBatchResult feet = ProjectPointsOntoSurface(projector, points, bp);
    if (feet.IsStopped()) {
        r.Stop(feet.reason);
        return r;
    }
    if (feet.IsRefused()) {
        r.Refuse(feet.reason);
        return r;
    }

    // NaN stands for no foot at all; the repair rounds test the distance for it to pass over
    // deleted, non-finite and refused vertices.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = static_cast<std::size_t>(nv);
    r.param.assign(n, {nan, nan});
    r.unit.assign(n, {nan, nan});
    r.foot.assign(n, RePoint<double>(nan, nan, nan));
    r.distance.assign(n, nan);
    r.mapped.assign(n, 0);
    // A foot that is not Ok is still stored, with `mapped` left at 0, so its finite distance makes
    // the vertex a candidate for the repair rounds. For u in [2, 6], a foot at u = 3 has unit
    // coordinate 0.25.
    auto take = [&](std::size_t i, const ReSurfaceFoot& f) {
        r.param[i] = {f.u, f.v};
        r.unit[i] = {(f.u - u0) / (u1 - u0), (f.v - v0) / (v1 - v0)};
        r.foot[i] = f.point;
        r.distance[i] = f.dDistance;
        r.mapped[i] = f.Ok() ? 1 : 0;
    };
    for (std::size_t k = 0; k < which.size(); ++k)
        if (feet.feet[k].eStatus != ReFootStatus::Refused) take(static_cast<std::size_t>(which[k]), feet.feet[k]);

    // Turning of every face's image in the unit square.
    std::vector<double> areas(static_cast<std::size_t>(mesh.GetNumOfFaces()), 0.0);
    bool up = true;
    auto turning = [&]() {
        double positive = 0, negative = 0;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            double a = 0;
            bool ok = !t.IsDeleted();
            for (int v : t.m_nVertexID) ok = ok && v >= 0 && v < nv && r.mapped[static_cast<std::size_t>(v)];
            if (ok) {
                const auto& p = r.unit[static_cast<std::size_t>(t.m_nVertexID[0])];
                const auto& q = r.unit[static_cast<std::size_t>(t.m_nVertexID[1])];
                const auto& s = r.unit[static_cast<std::size_t>(t.m_nVertexID[2])];
                // Half the cross product of two sides: (0,0), (1,0), (0,1) give 0.5, and swapping
                // the last two gives -0.5. A face with an unmapped corner keeps 0 and counts for
                // neither side.
                a = 0.5 * ((q[0] - p[0]) * (s[1] - p[1]) - (q[1] - p[1]) * (s[0] - p[0]));
            }
            areas[static_cast<std::size_t>(f)] = a;
            (a > 0 ? positive : negative) += std::abs(a);
        }
        // The mesh may run either way round relative to (u, v), so the sign holding more area is
        // taken as the right one.
        up = positive >= negative;
        const double total = positive + negative;
        // The minority's part of the area, at most 0.5: 0.9 positive against 0.1 negative gives
        // 0.1.
        r.dFoldedShare = total > 0 ? std::min(positive, negative) / total : 0.0;
    };
    turning();
    std::vector<char> tried(which.size(), 0);  // projected from the grid already

    // A start from the previous vertex can settle in a local minimum on the
    // wrong side of a bend of the surface (and the vertices after it follow
    // it there): such vertices lie much farther from the surface than most,
    // or their faces turn the wrong way.  They are projected again from the
    // whole seed grid and keep the nearer foot, until no face turns over or
    // nothing changes.
    for (int round = 0; round < 4; ++round) {
        std::vector<double> d;
        d.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (r.mapped[i]) d.push_back(r.distance[i]);
        double far = std::numeric_limits<double>::infinity();
        if (!d.empty()) {
            // The median is hardly moved by the few stray vertices being sought. The tolerance
            // term keeps the limit above zero when most points lie on the surface: median 0.02 and
            // tolerance 1e-6 give 0.1 + 0.001 = 0.101.
            const std::size_t k = d.size() / 2;
            std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k), d.end());
            far = 5.0 * d[k] + 1e3 * projector.Tolerance();
        }
        std::vector<char> again(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(r.distance[i]) && (!r.mapped[i] || r.distance[i] > far)) again[i] = 1;
        for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
            const double a = areas[static_cast<std::size_t>(f)];
            // A nonzero area means `turning` found all three corners in range and mapped, so they
            // can index `again` directly. All three are marked because the area does not tell
            // which one strayed.
            if ((up && a < 0) || (!up && a > 0))
                for (int v : mesh.GetFaceAt(f).m_nVertexID) again[static_cast<std::size_t>(v)] = 1;
        }
        std::vector<std::size_t> redo;  // places in `points`
        for (std::size_t k = 0; k < which.size(); ++k)
            if (again[static_cast<std::size_t>(which[k])] && !tried[k]) redo.push_back(k);
        if (redo.empty()) break;
        std::vector<ReSurfaceFoot> better(redo.size());
        const int threads = params.threads > 0 ? params.threads : ReThreadsForItems(redo.size(), 256);
        // Each range writes only its own entries of `better`; the feet are merged afterwards on
        // the calling thread, in order.
        ReRunRanges(threads, redo.size(), [&](int, std::size_t from, std::size_t to) {
            for (std::size_t j = from; j < to; ++j) better[j] = projector.Project(points[redo[j]]);
        });
        bool changed = false;
        for (std::size_t j = 0; j < redo.size(); ++j) {
            const std::size_t k = redo[j];
            tried[k] = 1;
            const auto i = static_cast<std::size_t>(which[k]);
            const ReSurfaceFoot& f = better[j];
            if (f.eStatus == ReFootStatus::Refused) continue;
            // A converged foot replaces an unconverged one at any distance, but another converged
            // one only when nearer by more than the tolerance, so rounding does not count as a
            // change.
            if (std::isnan(r.distance[i]) || (f.Ok() && (!r.mapped[i] || f.dDistance < r.distance[i] - projector.Tolerance()))) {
                take(i, f);
                changed = true;
            }
        }
        if (!changed) break;
        // Also runs after the last round, so the fold figures below describe the feet finally
        // kept.
        turning();
    }
    for (std::size_t i = 0; i < n; ++i)
        if (r.mapped[i]) {
            ++r.nMapped;
            r.dMaxDistance = std::max(r.dMaxDistance, r.distance[i]);
        }
    for (const double a : areas)
        if ((up && a < 0) || (!up && a > 0)) ++r.nFolded;
    if (r.nMapped == 0) {
        // Reset before refusing, since assigning afterwards would wipe the refusal; no arrays full
        // of NaN are handed back.
        const UVParameterMapResult empty;
        r = empty;
        r.Refuse("No point of the region could be mapped onto the surface.");
        return r;
    }
    // A negative limit turns this check off.
    if (params.dMaxFoldedShare >= 0 && r.dFoldedShare > params.dMaxFoldedShare) {
        // Saved across the reset so that the caller still learns how many faces turned over.
        const int folded = r.nFolded;
        r = UVParameterMapResult{};
        r.nFolded = folded;
        r.Refuse("The region folds over the surface, so its points cannot be mapped one to one; "
                 "split the region or fit the surface again.");
        return r;
    }
    r.status = ReAlgoStatus::Done;
    return r;
}
