// Surface of revolution fitted to a mesh region.
#include "kernel/algo/FitRevolution.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "SweptCommon.h"
#include "kernel/ReMesh.h"

namespace {

using ReSwept::Vec3;
constexpr double kPi = 3.14159265358979323846;

ReVector<double> ToRe(const Vec3& v)
{
    return ReVector<double>(v.x(), v.y(), v.z());
}

// Axis of the rotation whose velocity field is most nearly tangent to the
// surface: n . (a x (p - a0)) = 0 for every vertex, i.e. the linear complex
// (cbar, c) with cbar . (p x n) + c . n = 0 and |cbar| = 1.  Coordinates are
// centred and scaled first.  False when the axis is not determined.
bool FitAxis(const ReSwept::Vertices& vx, const Vec3& centre, double scale, Vec3& axis, Vec3& point)
{
    using Mat6 = Eigen::Matrix<double, 6, 6>;
    Mat6 M = Mat6::Zero();
    const int nV = vx.fs.NumVertices();
    for (int v = 0; v < nV; ++v) {
        const Vec3 p = (vx.fs.pos[v] - centre) / scale;
        const Vec3& n = vx.normal[v];
        Eigen::Matrix<double, 6, 1> m;
        m << p.cross(n), n;
        M.noalias() += vx.weight[v] * m * m.transpose();
    }
    const Eigen::Matrix3d A = M.topLeftCorner<3, 3>(), B = M.topRightCorner<3, 3>(), C = M.bottomRightCorner<3, 3>();
    // Pseudo-inverse of C (the normals may span only a plane, as on a cylinder).
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ec(C);
    Eigen::Matrix3d Cp = Eigen::Matrix3d::Zero();
    const double cmax = ec.eigenvalues()[2];
    if (!(cmax > 0.0)) return false;
    for (int i = 0; i < 3; ++i)
        if (ec.eigenvalues()[i] > 1e-9 * cmax)
            Cp += ec.eigenvectors().col(i) * ec.eigenvectors().col(i).transpose() / ec.eigenvalues()[i];
    const Eigen::Matrix3d S = A - B * Cp * B.transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(S);
    const Eigen::Vector3d ev = es.eigenvalues();
    if (!(ev[1] > 0.0) || ev[0] > 0.1 * ev[1]) return false;  // a sphere or a plane: any axis will do
    const Vec3 cbar = es.eigenvectors().col(0).normalized();
    const Vec3 c = -Cp * B.transpose() * cbar;
    axis = cbar;
    point = centre + scale * cbar.cross(c);
    return axis.allFinite() && point.allFinite();
}

}  // namespace

RevolutionFitResult FitRevolutionToMesh(const ReMesh& mesh, const std::vector<int>* faces, const RevolutionFitParams& params)
{
    RevolutionFitResult r;
    ReSwept::Vertices vx;
    if (!ReSwept::Prepare(mesh, faces, params.threads, 20, vx, r.reason)) return r;
    r.noise = vx.noise;
    r.tolerance = ReSwept::Tolerance(params.tolerance, params.relaxed, vx);
    const ReLocalShape::FaceSet& fs = vx.fs;
    const int nV = fs.NumVertices();

    const Vec3 centre = vx.centre;
    {
        // All normals alike: a plane, which turns about any normal line.
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> en(vx.normalTensor);
        if (en.eigenvalues()[1] < 0.01 * en.eigenvalues()[2]) {
            r.reason = "the faces are planar: no axis of revolution";
            return r;
        }
    }
    Vec3 a, a0;
    if (!FitAxis(vx, centre, fs.diagonal, a, a0)) {
        r.reason = "no axis of revolution is determined";
        return r;
    }
    // The axis point nearest the centroid.
    a0 += (centre - a0).dot(a) * a;

    // Angles covered around the axis: the largest empty gap is left out.
    Vec3 e1, e2;
    ReSwept::Frame(a, e1, e2);
    constexpr int kBins = 720;
    std::vector<char> hit(kBins, 0);
    std::vector<ReProfileCurve::Vec2> pts(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v) {
        const Vec3 q = fs.pos[v] - a0;
        const double z = q.dot(a);
        const Vec3 radial = q - z * a;
        pts[v] = ReProfileCurve::Vec2(z, radial.norm());
        double th = std::atan2(radial.dot(e2), radial.dot(e1));
        if (th < 0.0) th += 2 * kPi;
        hit[std::min(kBins - 1, static_cast<int>(th / (2 * kPi) * kBins))] = 1;
    }
    int gapStart = 0, gapLength = 0;
    for (int i = 0; i < kBins; ++i) {
        if (hit[i]) continue;
        int len = 0;
        while (len < kBins && !hit[(i + len) % kBins]) ++len;
        if (len > gapLength) {
            gapLength = len;
            gapStart = i;
        }
    }
    // Gaps narrower than the mesh spacing seen from the axis are no gap.
    double meanRadius = 0.0;
    for (int v = 0; v < nV; ++v) meanRadius += vx.weight[v] * pts[v].y();
    meanRadius /= vx.totalWeight;
    const double spacing = meanRadius > 0.0 ? 3.0 * fs.meanEdge / meanRadius : 2 * kPi;
    double start = 0.0, sweep = 2 * kPi;
    if (gapLength * 2 * kPi / kBins > std::max(spacing, 5.0 * kPi / 180.0)) {
        // Angles measured from the end of the gap; the covered range without
        // the outermost thousandth at each end (noise on the borders).
        const double from = (gapStart + gapLength) % kBins * 2 * kPi / kBins;
        std::vector<double> rel(static_cast<size_t>(nV));
        std::vector<int> all(static_cast<size_t>(nV));
        for (int v = 0; v < nV; ++v) {
            const Vec3 q = fs.pos[v] - a0;
            double th = std::atan2(q.dot(e2), q.dot(e1)) - from;
            th -= 2 * kPi * std::floor(th / (2 * kPi));
            // Points that fell into the gap by noise belong to its nearer side.
            if (th > 2 * kPi - 0.5 * gapLength * 2 * kPi / kBins) th -= 2 * kPi;
            rel[v] = th;
            all[v] = v;
        }
        double lo = 0.0, hi = 0.0;
        ReSwept::Extent(rel, all, lo, hi);
        // The two cut borders lie at the mean angle of the border vertices
        // near each end (the extremes overshoot by the noise).
        std::vector<char> onBorder(static_cast<size_t>(nV), 0);
        for (int f = 0; f < fs.NumFaces(); ++f)
            for (int k = 0; k < 3; ++k)
                if (fs.adj[f][k] < 0) onBorder[fs.corner[f][k]] = onBorder[fs.corner[f][(k + 1) % 3]] = 1;
        const double reach = meanRadius > 0.0 ? (4.0 * vx.noise + 2.0 * fs.meanEdge) / meanRadius : 0.0;
        double sLo = 0.0, wLo = 0.0, sHi = 0.0, wHi = 0.0;
        for (int v = 0; v < nV; ++v) {
            if (!onBorder[v]) continue;
            if (rel[v] <= lo + reach) {
                sLo += rel[v];
                wLo += 1.0;
            } else if (rel[v] >= hi - reach) {
                sHi += rel[v];
                wHi += 1.0;
            }
        }
        if (wLo > 0.0 && wHi > 0.0 && sHi / wHi > sLo / wLo) {
            lo = sLo / wLo;
            hi = sHi / wHi;
        }
        start = from + lo;
        sweep = hi - lo;
    }
    const Vec3 radialStart = std::cos(start) * e1 + std::sin(start) * e2;

    std::vector<ReProfileCurve::Chain> chains;
    if (!ReSwept::FitProfiles(pts, vx.weight, ReSwept::Detail(params.detail, vx), chains, r.rms, r.maxDeviation)) {
        r.reason = "the vertices form no profile about the axis";
        return r;
    }
    if (r.rms > r.tolerance) {
        r.reason = "rms distance " + std::to_string(r.rms) + " exceeds the tolerance " + std::to_string(r.tolerance);
        return r;
    }
    // The faces, not only their corners, lie on the surface.
    const auto halfPlane = [&](const Vec3& p) {
        const Vec3 q = p - a0;
        const double z = q.dot(a);
        return ReProfileCurve::Vec2(z, (q - z * a).norm());
    };
    if (!ReSwept::FacesOnProfiles(fs, halfPlane, chains, r.tolerance, r.rms, r.maxDeviation, r.reason)) return r;
    for (const ReProfileCurve::Chain& c : chains) {
        std::vector<double> z(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) z[i] = pts[i].x();
        double lo = 0.0, hi = 0.0, rsum = 0.0, ws = 0.0;
        ReSwept::Extent(z, c.points, lo, hi);
        for (int p : c.points) {
            rsum += vx.weight[p] * pts[p].y();
            ws += vx.weight[p];
        }
        auto* s = new ReRevolveSurface;
        auto* profile = new ReBCurve2D;
        ReProfileCurve::ToBCurve(c.curve, a0, a, radialStart, *profile);
        profile->SetBasePlane(new ReAuxPlane(ToRe(a.cross(radialStart)), RePoint<double>(a0.x(), a0.y(), a0.z())));
        s->m_pProfile.reset(profile);
        const Vec3 b = a0 + lo * a, e = a0 + hi * a;
        s->m_Axis.SetTwoEndPoints(RePoint<double>(b.x(), b.y(), b.z()), RePoint<double>(e.x(), e.y(), e.z()));
        s->m_dStartAngle = 0.0;
        s->m_dEndAngle = sweep;
        s->m_dRadius = ws > 0.0 ? rsum / ws : 0.0;
        s->SetAxes(ToRe(radialStart), ToRe(a.cross(radialStart)));
        s->CalculateBox();
        r.surfaces.emplace_back(s);
    }
    r.axisPoint = ToRe(a0);
    r.axisDirection = ToRe(a);
    r.status = ReAlgoStatus::Done;
    return r;
}

int ReCompoundRevolveSurface::ExtractRevolveSurface(const ReMesh* mesh, int option, double& f1, double& f2)
{
    if (mesh == nullptr) return 0;
    RevolutionFitParams params;
    params.relaxed = option != 0;
    RevolutionFitResult r = FitRevolutionToMesh(*mesh, nullptr, params);
    if (!ReSwept::TakeSurfaces(r, m_Parts, f1, f2)) return 0;
    CalculateBox();
    return 1;
}
