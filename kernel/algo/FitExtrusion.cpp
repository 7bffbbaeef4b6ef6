// Extrusion fitted to a mesh region.
#include "kernel/algo/FitExtrusion.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "SweptCommon.h"
#include "kernel/ReMesh.h"

namespace {

using ReSwept::Vec3;

// Fits straight extrusions to mesh faces by reducing the problem to two dimensions. The sweep
// direction comes from an eigen-decomposition of the normal tensor, the vertices are flattened
// along it, and profile chains are fitted to the flattened points. Each chain then becomes one
// surface, as long as the height range of its own points. Surfaces are built only after every
// check has passed, so a refused fit returns a reason and no surfaces. The compound surface's
// entry point runs the same fit and takes over the resulting parts.
ReVector<double> ToRe(const Vec3& v)
{
    return ReVector<double>(v.x(), v.y(), v.z());
}

}  // namespace

ExtrusionFitResult FitExtrusionToMesh(const ReMesh& mesh, const std::vector<int>* faces, const ExtrusionFitParams& params)
{
    ExtrusionFitResult r;
    ReSwept::Vertices vx;
    if (!ReSwept::Prepare(mesh, faces, params.threads, 20, vx, r.reason)) return r;
    r.noise = vx.noise;
    r.tolerance = ReSwept::Tolerance(params.tolerance, params.relaxed, vx);
    const ReLocalShape::FaceSet& fs = vx.fs;
    const int nV = fs.NumVertices();

    // The direction most nearly perpendicular to every normal.
    const Vec3 centre = vx.centre;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(vx.normalTensor);
    const Eigen::Vector3d ev = es.eigenvalues();
    // Eigenvalues come in ascending order. A middle one below a hundredth of the largest means the
    // normals share nearly one direction, so any direction in the plane would do: 0, 0.005, 1 is
    // refused, while 0, 0.02, 1 goes on.
    if (ev[1] < 0.01 * ev[2]) {
        r.reason = "the faces are planar: no sweep direction";
        return r;
    }
    const Vec3 d = es.eigenvectors().col(0).normalized();
    Vec3 e1, e2;
    ReSwept::Frame(d, e1, e2);

    std::vector<ReProfileCurve::Vec2> pts(static_cast<size_t>(nV));
    std::vector<double> height(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v) {
        const Vec3 q = fs.pos[v] - centre;
        pts[v] = ReProfileCurve::Vec2(q.dot(e1), q.dot(e2));
        height[v] = q.dot(d);
    }
    std::vector<ReProfileCurve::Chain> chains;
    if (!ReSwept::FitProfiles(pts, vx.weight, ReSwept::Detail(params.detail, vx), chains, r.rms, r.maxDeviation)) {
        r.reason = "the vertices projected along the direction form no profile";
        return r;
    }
    if (r.rms > r.tolerance) {
        r.reason = "rms distance " + std::to_string(r.rms) + " exceeds the tolerance " + std::to_string(r.tolerance);
        return r;
    }
    // The faces, not only their corners, lie on the surface.
    const auto flat = [&](const Vec3& p) {
        // Must match the projection used for pts, with the same centre and axes, because the
        // chains are expressed in those coordinates.
        const Vec3 q = p - centre;
        return ReProfileCurve::Vec2(q.dot(e1), q.dot(e2));
    };
    if (!ReSwept::FacesOnProfiles(fs, flat, chains, r.tolerance, r.rms, r.maxDeviation, r.reason)) return r;
    for (const ReProfileCurve::Chain& c : chains) {
        double lo = 0.0, hi = 0.0;
        ReSwept::Extent(height, c.points, lo, hi);
        auto* s = new ReExtrudeSurface;
        // Heights are measured from the centre, so lo can be negative: a range of -2 to 3 puts the
        // base 2 behind the centre, the top 3 ahead, and gives a length of 5.
        const Vec3 base = centre + lo * d, top = centre + hi * d;
        auto* profile = new ReBCurve2D;
        ReProfileCurve::ToBCurve(c.curve, base, e1, e2, *profile);
        profile->SetBasePlane(new ReAuxPlane(ToRe(d), RePoint<double>(base.x(), base.y(), base.z())));
        auto* reference = new ReBCurve2D;
        ReProfileCurve::ToBCurve(c.curve, top, e1, e2, *reference);
        reference->SetBasePlane(new ReAuxPlane(ToRe(d), RePoint<double>(top.x(), top.y(), top.z())));
        s->m_pProfile.reset(profile);
        s->m_pReferenceCurve.reset(reference);
        s->m_Direction = ToRe(d);
        s->m_dOffset = 0.0;
        s->m_dLength = hi - lo;
        s->m_dLength2 = 0.0;
        s->SetAxes(ToRe(e1), ToRe(e2));
        // Comes after the curves, direction, lengths and axes are set, so that the box can reflect
        // them.
        s->CalculateBox();
        r.surfaces.emplace_back(s);
    }
    r.direction = ToRe(d);
    r.status = ReAlgoStatus::Done;
    return r;
}

int ReCompoundExtrudeSurface::ExtractExtrudeSurface(const ReMesh* mesh, int option, double& f1, double& f2)
{
    if (mesh == nullptr) return 0;
    ExtrusionFitParams params;
    params.relaxed = option != 0;
    ExtrusionFitResult r = FitExtrusionToMesh(*mesh, nullptr, params);
    if (!ReSwept::TakeSurfaces(r, m_Parts, f1, f2)) return 0;
    CalculateBox();
    return 1;
}
