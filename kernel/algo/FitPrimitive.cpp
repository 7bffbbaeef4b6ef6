// Least-squares fitting of one primitive: closed-form start, then
// Levenberg-Marquardt on the orthogonal distances.
#include "kernel/algo/FitPrimitive.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "BlockRunner.h"
#include "FitStarts.h"
#include "kernel/algo/PointNormals.h"

namespace {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

constexpr double kPi = std::numbers::pi;
constexpr std::size_t kChunk = 2048;  // points per block; sums run block by block in a fixed order
constexpr double kCollinear = 1e-7;   // spread across the line, relative to the size
constexpr double kCoplanar = 1e-6;    // spread off the plane, relative to the size
constexpr double kFar = 1e4;          // radii and apex distances beyond this many sizes are limits
constexpr double kNormalReach = 10.0;  // neighbourhood radius for start normals, in noise units
constexpr int kMostNeighbours = 256;
constexpr std::size_t kStartPoints = 8192;  // points the closed-form starts use at most

double Median(std::vector<float> v)
{
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

int MinimumPoints(RePrimitiveKind kind)
{
    switch (kind) {
    case RePrimitiveKind::Plane: return 3;
    case RePrimitiveKind::Sphere: return 4;
    case RePrimitiveKind::Cylinder: return 6;
    case RePrimitiveKind::Cone: return 6;
    case RePrimitiveKind::Torus: return 7;
    }
    return 3;
}

// Two unit vectors completing d to a right-handed orthonormal frame.
void Complete(const Vec3& d, Vec3& u, Vec3& v)
{
    Eigen::Index k;
    d.cwiseAbs().minCoeff(&k);
    u = d.cross(Vec3::Unit(k)).normalized();
    v = d.cross(u);
}

// Flips a direction so that its largest component is positive: a fixed
// choice for axes whose sign carries no meaning.
Vec3 Canonical(const Vec3& d)
{
    Eigen::Index k;
    d.cwiseAbs().maxCoeff(&k);
    return d[k] < 0.0 ? Vec3(-d) : d;
}

// The samples moved to their centroid and scaled to unit size, with weights
// of mean 1, the caller's normals and the points' own.
struct Prepared {
    std::vector<Vec3> p;
    std::vector<double> w;
    std::vector<Vec3> given;      // the caller's normals (unit), or none
    std::vector<Vec3> own;        // normals from the points' neighbourhoods at the start points, or none
    std::vector<std::uint32_t> neighbours;  // with own: each start point's neighbours, nearest first
    int neighboursPerPoint = 0;
    bool noisy = false;           // own normals needed a neighbourhood widened for noise
    // The points the starts work on (all of them up to kStartPoints, else an
    // even spread of that many) and the normals the present start uses,
    // one for each of them.
    std::vector<std::uint32_t> sample;
    std::vector<Vec3> givenAtSample;
    const std::vector<Vec3>* n = nullptr;
    Vec3 centre = Vec3::Zero();   // model coordinates of the working origin
    double size = 1.0;            // model length of one working unit
    Vec3 eigenvalues = Vec3::Zero();  // weighted covariance, ascending (working units)
    Mat3 eigenvectors = Mat3::Identity();
    double noise = 0.0;  // model units, 0 when not measured
    std::size_t Count() const { return p.size(); }
    std::size_t Samples() const { return sample.size(); }
    const Vec3& SP(std::size_t j) const { return p[sample[j]]; }
    double SW(std::size_t j) const { return w[sample[j]]; }
    const Vec3& N(std::size_t j) const { return (*n)[j]; }
};

struct ThreadPlan {
    int threads = 1;
    ReProgress progress;
};

// ---------------------------------------------------------------- models
//
// Each model keeps its parameters in working units and gives, for a point,
// the signed distance and its derivatives by the model's local parameters
// (small moves about the present state); Apply makes the moved state.

struct SphereModel {
    static constexpr int P = 4;
    Vec3 c = Vec3::Zero();
    double r = 1.0;

    double Residual(const Vec3& p, double* g) const
    {
        const Vec3 w = p - c;
        const double len = w.norm();
        if (g != nullptr) {
            const Vec3 e = len > 0.0 ? Vec3(w / len) : Vec3::Zero();
            g[0] = -e.x();
            g[1] = -e.y();
            g[2] = -e.z();
            g[3] = -1.0;
        }
        return len - r;
    }
    SphereModel Apply(const Eigen::Matrix<double, P, 1>& s) const
    {
        SphereModel m = *this;
        m.c += s.head<3>();
        m.r += s[3];
        return m;
    }
    void Prepare() {}
};

// Axis frame shared by the models with an axis: direction d with the frame
// (u, v) for its moves, and a point q on the axis.
struct AxisState {
    Vec3 q = Vec3::Zero();
    Vec3 d = Vec3::UnitZ();
    Vec3 u = Vec3::UnitX();
    Vec3 v = Vec3::UnitY();
    void Prepare() { Complete(d, u, v); }
    // Axis direction and point moved by (a, b) and (c, e) in the frame.
    void Move(double a, double b, double c, double e)
    {
        const Vec3 nd = (d + a * u + b * v).normalized();
        q += c * u + e * v;
        d = nd;
    }
};

// Meridian coordinates of p about the axis: height h along d, distance rho
// from the axis and the unit radial direction (zero on the axis).
struct Meridian {
    double h;
    double rho;
    Vec3 er;
};

inline Meridian MeridianOf(const AxisState& ax, const Vec3& p)
{
    const Vec3 w = p - ax.q;
    const double h = w.dot(ax.d);
    const Vec3 radial = w - h * ax.d;
    const double rho = radial.norm();
    return {h, rho, rho > 0.0 ? Vec3(radial / rho) : Vec3::Zero()};
}

struct CylinderModel {
    static constexpr int P = 5;  // axis turn (2), axis shift (2), radius
    AxisState ax;
    double r = 1.0;

    double Residual(const Vec3& p, double* g) const
    {
        const Meridian m = MeridianOf(ax, p);
        if (g != nullptr) {
            const double eu = m.er.dot(ax.u), ev = m.er.dot(ax.v);
            g[0] = -m.h * eu;
            g[1] = -m.h * ev;
            g[2] = -eu;
            g[3] = -ev;
            g[4] = -1.0;
        }
        return m.rho - r;
    }
    CylinderModel Apply(const Eigen::Matrix<double, P, 1>& s) const
    {
        CylinderModel m = *this;
        m.ax.Move(s[0], s[1], s[2], s[3]);
        m.r += s[4];
        // Slide the axis point to the foot of the working origin: a move
        // along the axis changes nothing.
        m.ax.q -= m.ax.q.dot(m.ax.d) * m.ax.d;
        m.ax.Prepare();
        return m;
    }
    void Prepare() { ax.Prepare(); }
};

// Radius r0 + h tan(alpha) at height h, alpha of either sign.
struct ConeModel {
    static constexpr int P = 6;  // axis turn (2), axis shift (2), radius at q, angle
    AxisState ax;
    double r0 = 1.0;
    double alpha = 0.0;

    double Residual(const Vec3& p, double* g) const
    {
        const Meridian m = MeridianOf(ax, p);
        const double ca = std::cos(alpha), sa = std::sin(alpha);
        if (g != nullptr) {
            const double eu = m.er.dot(ax.u), ev = m.er.dot(ax.v);
            const double turn = m.h * ca + m.rho * sa;
            g[0] = -eu * turn;
            g[1] = -ev * turn;
            g[2] = -ca * eu;
            g[3] = -ca * ev;
            g[4] = -ca;
            g[5] = -m.rho * sa + r0 * sa - m.h * ca;
        }
        return m.rho * ca - r0 * ca - m.h * sa;
    }
    ConeModel Apply(const Eigen::Matrix<double, P, 1>& s) const
    {
        ConeModel m = *this;
        m.ax.Move(s[0], s[1], s[2], s[3]);
        m.r0 += s[4];
        m.alpha += s[5];
        const double t = -m.ax.q.dot(m.ax.d);  // slide to the foot of the working origin
        m.ax.q += t * m.ax.d;
        m.r0 += t * std::tan(m.alpha);
        m.ax.Prepare();
        return m;
    }
    void Prepare() { ax.Prepare(); }
};

struct TorusModel {
    static constexpr int P = 7;  // axis turn (2), centre move (3), path radius, profile radius
    AxisState ax;                // q is the centre
    double R = 1.0;
    double r = 0.1;

    double Residual(const Vec3& p, double* g) const
    {
        const Meridian m = MeridianOf(ax, p);
        const double dr = m.rho - R;
        const double s = std::hypot(dr, m.h);
        if (g != nullptr) {
            const double eu = m.er.dot(ax.u), ev = m.er.dot(ax.v);
            const double inv = s > 0.0 ? 1.0 / s : 0.0;
            g[0] = m.h * R * eu * inv;
            g[1] = m.h * R * ev * inv;
            g[2] = -dr * eu * inv;
            g[3] = -dr * ev * inv;
            g[4] = -m.h * inv;
            g[5] = -dr * inv;
            g[6] = -1.0;
        }
        return s - r;
    }
    TorusModel Apply(const Eigen::Matrix<double, P, 1>& s) const
    {
        TorusModel m = *this;
        m.ax.Move(s[0], s[1], s[2], s[3]);
        m.ax.q += s[4] * ax.d;
        m.R += s[5];
        m.r += s[6];
        m.ax.Prepare();
        return m;
    }
    void Prepare() { ax.Prepare(); }
};

// ---------------------------------------------------------------- solver

template <int P>
struct Normal {
    Eigen::Matrix<double, P, P> JtJ = Eigen::Matrix<double, P, P>::Zero();
    Eigen::Matrix<double, P, 1> Jtr = Eigen::Matrix<double, P, 1>::Zero();
    double cost = 0.0;
};

// Weighted sum of squared residuals and, with normal set, the normal
// equations; block sums are added in block order so the result does not
// depend on the thread count.
template <class Model>
bool Accumulate(const Prepared& s, const Model& m, const ThreadPlan& plan, Normal<Model::P>& out, bool normal)
{
    constexpr int P = Model::P;
    const std::size_t n = s.Count();
    const std::size_t blocks = (n + kChunk - 1) / kChunk;
    std::vector<Normal<P>> part(blocks);
    ReFitCore::RunBlocks(plan.threads, blocks, [&](std::size_t b) {
        Normal<P>& acc = part[b];
        double g[P];
        const std::size_t end = std::min(n, (b + 1) * kChunk);
        for (std::size_t i = b * kChunk; i < end; ++i) {
            const double f = m.Residual(s.p[i], normal ? g : nullptr);
            const double w = s.w[i];
            acc.cost += w * f * f;
            if (normal) {
                const Eigen::Map<const Eigen::Matrix<double, P, 1>> J(g);
                acc.JtJ.template selfadjointView<Eigen::Upper>().rankUpdate(J, w);
                acc.Jtr += (w * f) * J;
            }
        }
    });
    out = Normal<P>{};
    for (const Normal<P>& acc : part) {
        out.cost += acc.cost;
        if (normal) {
            out.JtJ += acc.JtJ;
            out.Jtr += acc.Jtr;
        }
    }
    if (normal) out.JtJ = out.JtJ.template selfadjointView<Eigen::Upper>();
    return std::isfinite(out.cost);
}

enum class Solve { Converged, Stopped, Failed };

// Levenberg-Marquardt from m; m ends at the best state found.
template <class Model>
Solve Refine(const Prepared& s, Model& m, const FitPrimitiveParams& params, const ThreadPlan& plan, int& iterations)
{
    constexpr int P = Model::P;
    m.Prepare();
    Normal<P> cur;
    if (!Accumulate(s, m, plan, cur, true)) return Solve::Failed;
    double lambda = 1e-3;
    double lastDrop = 0.0;  // relative fall of the cost at the last step taken
    for (iterations = 0; iterations < params.maxIterations;) {
        Eigen::Matrix<double, P, P> A = cur.JtJ;
        const double floor = 1e-12 * std::max(1.0, A.diagonal().maxCoeff());
        for (int k = 0; k < P; ++k) A(k, k) += lambda * std::max(A(k, k), floor);
        const Eigen::Matrix<double, P, 1> step = A.ldlt().solve(-cur.Jtr);
        if (!step.allFinite()) return Solve::Failed;
        const Model trial = m.Apply(step);
        Normal<P> next;
        const bool finite = Accumulate(s, trial, plan, next, false);
        ++iterations;
        if (finite && next.cost <= cur.cost) {
            const bool tiny = step.template lpNorm<Eigen::Infinity>() <= params.stepTolerance ||
                              cur.cost - next.cost <= 1e-15 * cur.cost;
            lastDrop = cur.cost > 0.0 ? (cur.cost - next.cost) / cur.cost : 0.0;
            m = trial;
            if (!Accumulate(s, m, plan, cur, true)) return Solve::Failed;
            lambda = std::max(lambda / 4.0, 1e-15);
            if (tiny) return Solve::Converged;
        } else {
            lambda *= 8.0;
            if (lambda > 1e15) return Solve::Converged;  // no step lowers the cost: at the minimum
        }
        if (!plan.progress.Report(std::min(99, 10 + iterations)))
            return Solve::Stopped;
    }
    // Out of steps: a solve whose last step still lowered the cost markedly
    // has not found the minimum.
    return params.refuseUnconverged && lastDrop > 1e-6 ? Solve::Failed : Solve::Converged;
}

// ---------------------------------------------------------------- starts

// Algebraic sphere: |p|^2 = 2 c.p + k.
bool StartSphere(const Prepared& s, SphereModel& m)
{
    Eigen::Matrix4d A = Eigen::Matrix4d::Zero();
    Eigen::Vector4d b = Eigen::Vector4d::Zero();
    for (std::size_t i = 0; i < s.Samples(); ++i) {
        const Eigen::Vector4d row(2 * s.SP(i).x(), 2 * s.SP(i).y(), 2 * s.SP(i).z(), 1.0);
        A.noalias() += s.SW(i) * row * row.transpose();
        b += s.SW(i) * s.SP(i).squaredNorm() * row;
    }
    const Eigen::Vector4d x = A.fullPivLu().solve(b);
    m.c = x.head<3>();
    const double r2 = x[3] + m.c.squaredNorm();
    if (!x.allFinite() || !(r2 > 0.0)) return false;
    m.r = std::sqrt(r2);
    return true;
}

// Algebraic circle through 2-D points (x, y) with weights: centre and radius.
bool FitCircle2D(const std::vector<Eigen::Vector2d>& xy, const std::vector<double>& w, Eigen::Vector2d& c, double& r)
{
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < xy.size(); ++i) {
        const Eigen::Vector3d row(2 * xy[i].x(), 2 * xy[i].y(), 1.0);
        A.noalias() += w[i] * row * row.transpose();
        b += w[i] * xy[i].squaredNorm() * row;
    }
    const Eigen::Vector3d x = A.fullPivLu().solve(b);
    c = x.head<2>();
    const double r2 = x[2] + c.squaredNorm();
    if (!x.allFinite() || !(r2 > 0.0)) return false;
    r = std::sqrt(r2);
    return true;
}

// Cylinder axis: the direction every normal is square to.
bool StartCylinder(const Prepared& s, CylinderModel& m)
{
    Mat3 C = Mat3::Zero();
    for (std::size_t i = 0; i < s.Samples(); ++i) C.noalias() += s.SW(i) * s.N(i) * s.N(i).transpose();
    Eigen::SelfAdjointEigenSolver<Mat3> eig(C);
    if (!(eig.eigenvalues()[1] > 1e-9 * eig.eigenvalues()[2])) return false;  // normals all alike: no axis
    m.ax.d = eig.eigenvectors().col(0).normalized();
    m.ax.Prepare();
    std::vector<Eigen::Vector2d> xy(s.Samples());
    for (std::size_t i = 0; i < s.Samples(); ++i) xy[i] = {s.SP(i).dot(m.ax.u), s.SP(i).dot(m.ax.v)};
    Eigen::Vector2d c;
    if (!FitCircle2D(xy, s.w, c, m.r)) return false;
    m.ax.q = c.x() * m.ax.u + c.y() * m.ax.v;
    return true;
}

// The line that the normal lines meet best (every normal of a surface of
// revolution meets its axis): with Pluecker coordinates (n, p x n) of the
// normal lines, the axis (d, m) minimises sum (m.n + d.(p x n))^2 over
// |d| = 1.  Gives the direction and the axis point nearest the origin.
bool AxisFromNormalLines(const Prepared& s, Vec3& d, Vec3& foot)
{
    Mat3 A = Mat3::Zero(), B = Mat3::Zero(), C = Mat3::Zero();
    for (std::size_t i = 0; i < s.Samples(); ++i) {
        const Vec3 pn = s.SP(i).cross(s.N(i));
        A.noalias() += s.SW(i) * pn * pn.transpose();
        B.noalias() += s.SW(i) * pn * s.N(i).transpose();
        C.noalias() += s.SW(i) * s.N(i) * s.N(i).transpose();
    }
    Eigen::SelfAdjointEigenSolver<Mat3> ce(C);
    if (!(ce.eigenvalues()[0] > 1e-10 * ce.eigenvalues()[2])) return false;  // normals in one plane
    const Mat3 Cinv = ce.eigenvectors() * ce.eigenvalues().cwiseInverse().asDiagonal() * ce.eigenvectors().transpose();
    const Mat3 S = A - B * Cinv * B.transpose();
    Eigen::SelfAdjointEigenSolver<Mat3> se(0.5 * (S + S.transpose()));
    d = se.eigenvectors().col(0).normalized();
    Vec3 moment = -Cinv * B.transpose() * d;
    moment -= moment.dot(d) * d;
    foot = d.cross(moment);
    return d.allFinite() && foot.allFinite();
}

bool StartCone(const Prepared& s, ConeModel& m)
{
    Vec3 d, foot;
    if (!AxisFromNormalLines(s, d, foot)) {
        // Normals in one plane: a cylinder, or a cone too narrow to tell;
        // start from the cylinder with no angle.
        CylinderModel cyl;
        if (!StartCylinder(s, cyl)) return false;
        m.ax = cyl.ax;
        m.r0 = cyl.r;
        m.alpha = 0.0;
        return true;
    }
    m.ax.d = d;
    m.ax.q = foot - foot.dot(d) * d;  // same axis, point at the working origin's foot
    m.ax.Prepare();
    // rho = r0 + h tan(alpha) by weighted least squares.
    double sw = 0, sh = 0, sr = 0, shh = 0, shr = 0;
    for (std::size_t i = 0; i < s.Samples(); ++i) {
        const Meridian mer = MeridianOf(m.ax, s.SP(i));
        const double w = s.SW(i);
        sw += w;
        sh += w * mer.h;
        sr += w * mer.rho;
        shh += w * mer.h * mer.h;
        shr += w * mer.h * mer.rho;
    }
    const double det = sw * shh - sh * sh;
    if (!(det > 1e-14 * sw * sw)) return false;
    const double slope = (sw * shr - sh * sr) / det;
    m.r0 = (sr - slope * sh) / sw;
    m.alpha = std::atan(slope);
    return std::isfinite(m.r0) && std::isfinite(m.alpha);
}

bool StartTorus(const Prepared& s, TorusModel& m)
{
    Vec3 d, foot;
    if (!AxisFromNormalLines(s, d, foot)) return false;
    m.ax.d = d;
    m.ax.q = foot;
    m.ax.Prepare();
    std::vector<Eigen::Vector2d> rh(s.Samples());
    for (std::size_t i = 0; i < s.Samples(); ++i) {
        const Meridian mer = MeridianOf(m.ax, s.SP(i));
        rh[i] = {mer.rho, mer.h};
    }
    Eigen::Vector2d c;
    if (!FitCircle2D(rh, s.w, c, m.r)) return false;
    m.R = c.x();
    m.ax.q = foot + c.y() * d;
    return true;
}

bool StartTorusFromCurvature(const Prepared& s, TorusModel& m)
{
    Vec3 centre, axis;
    if (s.own.size() != s.Samples() ||
        !ReFitCore::TorusFromCurvature(s.p, s.sample, s.own, s.neighbours.data(), s.neighboursPerPoint, centre, axis, m.R, m.r))
        return false;
    m.ax.d = axis;
    m.ax.q = centre;
    m.ax.Prepare();
    return true;
}

// ---------------------------------------------------------------- checks

// The points' own normals (from a neighbourhood widened until it spans some
// ten times the noise: its radius grows as the square root of the count),
// their noise and, with keep set, their neighbours.
ReFitRefusal EstimateOwnNormals(Prepared& s, const FitPrimitiveParams& params, bool keep)
{
    EstimatePointNormalsParams np;
    np.neighbours = std::clamp(params.normalNeighbours, 3, 256);
    np.threads = params.threads;
    np.keepNeighbours = keep;
    np.at = s.sample;
    EstimatePointNormalsResult est = EstimatePointNormals(s.p, np);
    if (!est.Ok()) return ReFitRefusal::NoStart;
    const double noise = Median(est.planeRms), reach = Median(est.reach);
    s.noise = noise * s.size;
    const double want = reach > 0.0 ? np.neighbours * std::pow(kNormalReach * noise / reach, 2.0) : 0.0;
    s.noisy = want > np.neighbours;
    if (s.noisy) {
        np.neighbours = static_cast<int>(std::min(want, static_cast<double>(kMostNeighbours)));
        est = EstimatePointNormals(s.p, np);
        if (!est.Ok()) return ReFitRefusal::NoStart;
    }
    s.own = std::move(est.normals);
    s.neighbours = std::move(est.neighbourIds);
    s.neighboursPerPoint = est.neighboursPerPoint;
    return ReFitRefusal::None;
}

ReFitRefusal Prepare(const ReFitSamples& in, RePrimitiveKind kind, Prepared& s)
{
    const std::size_t n = in.points.size();
    const bool weighted = !in.weights.empty();
    if ((weighted && in.weights.size() != n) || (!in.normals.empty() && in.normals.size() != n))
        return ReFitRefusal::BadInput;
    std::size_t counted = 0;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weighted ? in.weights[i] : 1.0;
        if (!in.points[i].allFinite() || !std::isfinite(w) || w < 0.0) return ReFitRefusal::BadInput;
        if (!in.normals.empty() && !in.normals[i].allFinite()) return ReFitRefusal::BadInput;
        if (w > 0.0) ++counted;
        total += w;
    }
    if (counted < static_cast<std::size_t>(MinimumPoints(kind))) return ReFitRefusal::TooFewPoints;

    // Working frame: centroid and box diagonal.
    Eigen::AlignedBox3d box;
    Vec3 centroid = Vec3::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weighted ? in.weights[i] : 1.0;
        if (w <= 0.0) continue;
        box.extend(in.points[i]);
        centroid += w * in.points[i];
    }
    centroid /= total;
    const double diag = box.diagonal().norm();
    if (!(diag > 0.0)) return ReFitRefusal::Coincident;
    s.centre = centroid;
    s.size = diag;

    s.p.reserve(counted);
    s.w.reserve(counted);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weighted ? in.weights[i] : 1.0;
        if (w <= 0.0) continue;
        s.p.push_back((in.points[i] - centroid) / diag);
        s.w.push_back(w * static_cast<double>(counted) / total);
        if (!in.normals.empty()) {
            const double len = in.normals[i].norm();
            s.given.push_back(len > 0.0 ? Vec3(in.normals[i] / len) : Vec3::Zero());
        }
    }

    Mat3 cov = Mat3::Zero();
    for (std::size_t i = 0; i < s.Count(); ++i) cov.noalias() += s.w[i] * s.p[i] * s.p[i].transpose();
    cov /= static_cast<double>(s.Count());
    Eigen::SelfAdjointEigenSolver<Mat3> eig(cov);
    s.eigenvalues = eig.eigenvalues().cwiseMax(0.0);
    s.eigenvectors = eig.eigenvectors();
    if (std::sqrt(s.eigenvalues[1]) <= kCollinear) return ReFitRefusal::Collinear;
    if (kind != RePrimitiveKind::Plane && std::sqrt(s.eigenvalues[0]) <= kCoplanar) return ReFitRefusal::Coplanar;

    const std::size_t count = s.Count(), take = std::min(count, kStartPoints);
    s.sample.resize(take);
    for (std::size_t j = 0; j < take; ++j) s.sample[j] = static_cast<std::uint32_t>(j * count / take);
    if (!s.given.empty())
        for (std::uint32_t i : s.sample) s.givenAtSample.push_back(s.given[i]);

    return ReFitRefusal::None;
}

// ---------------------------------------------------------------- results

// Deviations of the points from the shape in model units, block sums in a
// fixed order.
void Measure(const ReFitSamples& in, const RePrimitive& shape, const ThreadPlan& plan, FitPrimitiveResult& res)
{
    const std::size_t n = in.points.size();
    const std::size_t blocks = (n + kChunk - 1) / kChunk;
    struct Sums {
        double w = 0, sq = 0, abs = 0, max = 0;
    };
    std::vector<Sums> part(blocks);
    ReFitCore::RunBlocks(plan.threads, blocks, [&](std::size_t b) {
        Sums& acc = part[b];
        const std::size_t end = std::min(n, (b + 1) * kChunk);
        for (std::size_t i = b * kChunk; i < end; ++i) {
            const double w = in.weights.empty() ? 1.0 : in.weights[i];
            if (w <= 0.0) continue;
            const double d = std::abs(shape.SignedDistance(in.points[i]));
            acc.w += w;
            acc.sq += w * d * d;
            acc.abs += w * d;
            acc.max = std::max(acc.max, d);
        }
    });
    Sums all;
    for (const Sums& s : part) {
        all.w += s.w;
        all.sq += s.sq;
        all.abs += s.abs;
        all.max = std::max(all.max, s.max);
    }
    res.rms = std::sqrt(all.sq / all.w);
    res.meanDeviation = all.abs / all.w;
    res.maxDeviation = all.max;
}

// The shortest interval holding every angle in `a` (radians, sorted here):
// the circle less its widest gap.  A gap of a few degrees, or one hardly
// wider than the next widest (the spacing of a coarse mesh's rings), is a
// gap in the sampling, not in the surface: the whole circle from 0.
void CoveredArc(std::vector<double>& a, double& start, double& sweep)
{
    start = 0.0;
    sweep = 2 * kPi;
    if (a.empty()) return;
    std::sort(a.begin(), a.end());
    double gap = a.front() + 2 * kPi - a.back(), second = 0.0;
    start = a.front();
    for (std::size_t i = 1; i < a.size(); ++i) {
        const double g = a[i] - a[i - 1];
        if (g > gap) {
            second = gap;
            gap = g;
            start = a[i];
        } else if (g > second) {
            second = g;
        }
    }
    if (gap < 0.1 || gap < 3.0 * second) {
        start = 0.0;
        sweep = 2 * kPi;
    } else {
        sweep = 2 * kPi - gap;
    }
}

// Where the points lie on the shape (see the result's fields).
void Extent(const ReFitSamples& in, const Prepared& s, FitPrimitiveResult& res)
{
    const RePrimitive& sh = res.shape;
    const bool weighted = !in.weights.empty();
    auto live = [&](std::size_t i) { return !weighted || in.weights[i] > 0.0; };
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    auto grow = [&](int k, double t) {
        lo[k] = std::min(lo[k], t);
        hi[k] = std::max(hi[k], t);
    };
    // The arc about the axis the points cover: sets the reference direction
    // at its start and returns its sweep.
    auto arcAboutAxis = [&] {
        Vec3 u, v;
        Complete(sh.axis, u, v);
        std::vector<double> ang;
        ang.reserve(in.points.size());
        for (std::size_t i = 0; i < in.points.size(); ++i)
            if (live(i)) {
                const Vec3 w = in.points[i] - sh.origin;
                ang.push_back(std::atan2(w.dot(v), w.dot(u)));
            }
        double start = 0.0, sweep = 2 * kPi;
        CoveredArc(ang, start, sweep);
        res.refDirection = std::cos(start) * u + std::sin(start) * v;
        return sweep;
    };
    switch (sh.kind) {
    case RePrimitiveKind::Plane: {
        Vec3 ref = s.eigenvectors.col(2) - s.eigenvectors.col(2).dot(sh.axis) * sh.axis;
        res.refDirection = Canonical(ref.normalized());
        const Vec3 other = sh.axis.cross(res.refDirection);
        for (std::size_t i = 0; i < in.points.size(); ++i)
            if (live(i)) {
                const Vec3 w = in.points[i] - sh.origin;
                grow(0, w.dot(res.refDirection));
                grow(1, w.dot(other));
            }
        break;
    }
    case RePrimitiveKind::Sphere: {
        // The piece of the sphere the points cover: its pole is the mean
        // direction of the points from the centre; the angles from the pole
        // they span, and the arc about it (a cap about the pole goes round).
        Vec3 mean = Vec3::Zero();
        for (std::size_t i = 0; i < in.points.size(); ++i)
            if (live(i)) mean += (in.points[i] - sh.origin).normalized();
        res.shape.axis = mean.norm() > 1e-9 ? Vec3(mean.normalized()) : Vec3::UnitZ();
        lo[0] = kPi;
        hi[0] = 0.0;
        for (std::size_t i = 0; i < in.points.size(); ++i)
            if (live(i)) {
                const Vec3 w = (in.points[i] - sh.origin).normalized();
                grow(0, std::acos(std::clamp(w.dot(res.shape.axis), -1.0, 1.0)));
            }
        if (lo[0] > hi[0]) lo[0] = hi[0] = 0.0;
        lo[1] = 0.0;
        hi[1] = arcAboutAxis();
        // Points that go round the pole leave no hole at it, nor at the
        // opposite pole, smaller than a tenth of the angles they span: such
        // a hole is a gap in the sampling (or the pole estimate's slant).
        if (hi[1] >= 2 * kPi) {
            const double span = hi[0] - lo[0];
            if (lo[0] < 0.1 * span) lo[0] = 0.0;
            if (kPi - hi[0] < 0.1 * span) hi[0] = kPi;
        }
        break;
    }
    case RePrimitiveKind::Cylinder:
    case RePrimitiveKind::Cone: {
        // Along the axis, and the arc about it the points cover (a
        // fillet's quarter is not the whole cylinder).
        for (std::size_t i = 0; i < in.points.size(); ++i)
            if (live(i)) grow(0, (in.points[i] - sh.origin).dot(sh.axis));
        lo[1] = 0.0;
        hi[1] = arcAboutAxis();
        break;
    }
    case RePrimitiveKind::Torus: {
        lo[0] = 0.0;
        hi[0] = arcAboutAxis();
        // The same about the profile circle: the angle from the outward
        // radial direction towards the axis, so that a patch of the tube is
        // not taken for the whole tube.
        std::vector<double> around;
        around.reserve(in.points.size());
        for (std::size_t i = 0; i < in.points.size(); ++i)
            if (live(i)) {
                const Vec3 w = in.points[i] - sh.origin;
                const double h = w.dot(sh.axis);
                around.push_back(std::atan2(h, (w - h * sh.axis).norm() - sh.radius));
            }
        double start2 = 0.0, sweep2 = 2 * kPi;
        CoveredArc(around, start2, sweep2);
        lo[1] = start2;
        hi[1] = start2 + sweep2;
        break;
    }
    }
    for (int k = 0; k < 2; ++k) {
        res.extentMin[k] = lo[k];
        res.extentMax[k] = hi[k];
    }
}

template <class Model>
ReFitRefusal RunModel(const Prepared& s, Model& m, const FitPrimitiveParams& params, const ThreadPlan& plan,
                      FitPrimitiveResult& res)
{
    if (params.maxIterations <= 0) return ReFitRefusal::None;
    switch (Refine(s, m, params, plan, res.iterations)) {
    case Solve::Converged: return ReFitRefusal::None;
    case Solve::Stopped: res.status = ReAlgoStatus::Stopped; return ReFitRefusal::None;
    case Solve::Failed: return ReFitRefusal::NoConvergence;
    }
    return ReFitRefusal::None;
}

// Start and refinement of one kind; out in model units.
ReFitRefusal FitKind(const Prepared& s, RePrimitiveKind kind, bool curvatureStart, const RePrimitive* initial,
                     const FitPrimitiveParams& params, const ThreadPlan& plan, FitPrimitiveResult& res, RePrimitive& out)
{
    out = RePrimitive{};
    out.kind = kind;
    ReFitRefusal why = ReFitRefusal::None;
    switch (kind) {
    case RePrimitiveKind::Plane: {
        // The weighted principal plane is the least-squares plane.
        out.origin = s.centre;
        out.axis = s.eigenvectors.col(0).normalized();
        if (!s.given.empty()) {
            Vec3 mean = Vec3::Zero();
            for (std::size_t i = 0; i < s.Count(); ++i) mean += s.w[i] * s.given[i];
            if (mean.dot(out.axis) < 0.0) out.axis = -out.axis;
        } else {
            out.axis = Canonical(out.axis);
        }
        break;
    }
    case RePrimitiveKind::Sphere: {
        SphereModel m;
        if (initial != nullptr) {
            m.c = (initial->origin - s.centre) / s.size;
            m.r = initial->radius / s.size;
        } else if (!StartSphere(s, m)) {
            why = ReFitRefusal::NoStart;
            break;
        }
        why = RunModel(s, m, params, plan, res);
        out.origin = s.centre + s.size * m.c;
        out.radius = s.size * std::abs(m.r);
        if (!(std::abs(m.r) < kFar)) why = ReFitRefusal::Degenerate;
        break;
    }
    case RePrimitiveKind::Cylinder: {
        CylinderModel m;
        if (initial != nullptr) {
            m.ax.d = initial->axis.normalized();
            m.ax.q = (initial->origin - s.centre) / s.size;
            m.ax.q -= m.ax.q.dot(m.ax.d) * m.ax.d;
            m.r = initial->radius / s.size;
        } else if (!StartCylinder(s, m)) {
            why = ReFitRefusal::NoStart;
            break;
        }
        why = RunModel(s, m, params, plan, res);
        out.axis = Canonical(m.ax.d);
        out.origin = s.centre + s.size * m.ax.q;
        out.radius = s.size * std::abs(m.r);
        if (!(std::abs(m.r) < kFar)) why = ReFitRefusal::Degenerate;
        break;
    }
    case RePrimitiveKind::Cone: {
        ConeModel m;
        if (initial != nullptr) {
            // The radius shrinks towards the apex along the given axis.
            m.ax.d = initial->axis.normalized();
            m.alpha = -initial->halfAngle;
            m.ax.q = (initial->origin - s.centre) / s.size;
            m.r0 = initial->radius / s.size;
            const double t = -m.ax.q.dot(m.ax.d);
            m.ax.q += t * m.ax.d;
            m.r0 += t * std::tan(m.alpha);
        } else if (!StartCone(s, m)) {
            why = ReFitRefusal::NoStart;
            break;
        }
        why = RunModel(s, m, params, plan, res);
        // Radius r0 + h tan(alpha): the apex lies where it reaches 0.  Give
        // the axis towards the apex and a positive half-angle.
        const double alpha = m.alpha, r0 = m.r0;
        out.axis = alpha > 0.0 ? Vec3(-m.ax.d) : m.ax.d;
        out.halfAngle = std::abs(alpha);
        out.origin = s.centre + s.size * m.ax.q;
        out.radius = s.size * r0;
        const double apex = std::abs(alpha) > 0.0 ? std::abs(r0 / std::tan(alpha)) : 1e300;
        if (!(r0 > 0.0) || !(apex < kFar) || !(out.halfAngle < kPi / 2 - 1e-6)) why = ReFitRefusal::Degenerate;
        break;
    }
    case RePrimitiveKind::Torus: {
        TorusModel m;
        if (initial != nullptr) {
            m.ax.d = initial->axis.normalized();
            m.ax.q = (initial->origin - s.centre) / s.size;
            m.R = initial->radius / s.size;
            m.r = initial->radius2 / s.size;
        } else if (!(curvatureStart ? StartTorusFromCurvature(s, m) : StartTorus(s, m))) {
            why = ReFitRefusal::NoStart;
            break;
        }
        why = RunModel(s, m, params, plan, res);
        out.axis = Canonical(m.ax.d);
        out.origin = s.centre + s.size * m.ax.q;
        out.radius = s.size * m.R;
        out.radius2 = s.size * std::abs(m.r);
        if (!(std::abs(m.R) < kFar) || !(std::abs(m.r) < kFar) || !(m.R > 0.0)) why = ReFitRefusal::Degenerate;
        break;
    }
    }
    return why;
}

}  // namespace

// ---------------------------------------------------------------- shared starts

bool ReFitCore::TorusFromCurvature(std::span<const Eigen::Vector3d> points, std::span<const std::uint32_t> at,
                                   std::span<const Eigen::Vector3d> normals, const std::uint32_t* neighbours, int k,
                                   Eigen::Vector3d& centre, Eigen::Vector3d& axis, double& R, double& r)
{
    if (k < 6 || normals.size() != at.size()) return false;
    std::vector<Vec3> point, normal;
    std::vector<double> curvature, radius;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const Vec3& nz = normals[i];
        const Vec3& p = points[at[i]];
        Vec3 u, v;
        Complete(nz, u, v);
        Eigen::Matrix<double, 6, 6> A = Eigen::Matrix<double, 6, 6>::Zero();
        Eigen::Matrix<double, 6, 1> b = Eigen::Matrix<double, 6, 1>::Zero();
        for (int j = 0; j < k; ++j) {
            const Vec3 d = points[neighbours[i * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)]] - p;
            const double x = d.dot(u), y = d.dot(v), z = d.dot(nz);
            Eigen::Matrix<double, 6, 1> row;
            row << x * x, x * y, y * y, x, y, 1.0;
            A.noalias() += row * row.transpose();
            b += z * row;
        }
        const Eigen::Matrix<double, 6, 1> c = A.ldlt().solve(b);
        if (!c.allFinite()) continue;
        Eigen::Matrix2d H;
        H << 2 * c[0], c[1], c[1], 2 * c[2];
        const Eigen::Vector2d kappa = Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d>(H).eigenvalues();
        const double big = std::abs(kappa[0]) > std::abs(kappa[1]) ? kappa[0] : kappa[1];
        if (!(std::abs(big) > 0.0) || !std::isfinite(big)) continue;
        point.push_back(p + c[5] * nz);
        normal.push_back(nz);
        curvature.push_back(big);
        radius.push_back(1.0 / std::abs(big));
    }
    if (point.size() < 7) return false;
    std::vector<double> sorted = radius;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    r = sorted[sorted.size() / 2];
    std::vector<Vec3> core(point.size());
    Vec3 mean = Vec3::Zero();
    for (std::size_t i = 0; i < point.size(); ++i) {
        core[i] = point[i] + (curvature[i] > 0 ? r : -r) * normal[i];
        mean += core[i];
    }
    mean /= static_cast<double>(core.size());
    Mat3 cov = Mat3::Zero();
    for (const Vec3& c : core) cov.noalias() += (c - mean) * (c - mean).transpose();
    Eigen::SelfAdjointEigenSolver<Mat3> eig(cov);
    axis = eig.eigenvectors().col(0).normalized();
    Vec3 u, v;
    Complete(axis, u, v);
    std::vector<Eigen::Vector2d> xy(core.size());
    for (std::size_t i = 0; i < core.size(); ++i) xy[i] = {(core[i] - mean).dot(u), (core[i] - mean).dot(v)};
    Eigen::Vector2d c2;
    if (!FitCircle2D(xy, std::vector<double>(xy.size(), 1.0), c2, R)) return false;
    centre = mean + c2.x() * u + c2.y() * v;
    return centre.allFinite() && axis.allFinite();
}

// ---------------------------------------------------------------- public

const char* RePrimitiveKindName(RePrimitiveKind kind)
{
    switch (kind) {
    case RePrimitiveKind::Plane: return "plane";
    case RePrimitiveKind::Sphere: return "sphere";
    case RePrimitiveKind::Cylinder: return "cylinder";
    case RePrimitiveKind::Cone: return "cone";
    case RePrimitiveKind::Torus: return "torus";
    }
    return "primitive";
}

const char* ReFitRefusalText(ReFitRefusal reason)
{
    switch (reason) {
    case ReFitRefusal::None: return "";
    case ReFitRefusal::TooFewPoints: return "too few points";
    case ReFitRefusal::BadInput: return "a coordinate, normal or weight is not valid";
    case ReFitRefusal::Coincident: return "the points coincide";
    case ReFitRefusal::Collinear: return "the points lie on a line";
    case ReFitRefusal::Coplanar: return "the points lie on a plane";
    case ReFitRefusal::NoStart: return "the normals give no axis";
    case ReFitRefusal::NoConvergence: return "the fit did not converge";
    case ReFitRefusal::Degenerate: return "the points fit only a limit of the shape";
    case ReFitRefusal::PoorFit: return "the points do not have the shape";
    }
    return "";
}

double RePrimitive::SignedDistance(const Eigen::Vector3d& p) const
{
    const Vec3 w = p - origin;
    switch (kind) {
    case RePrimitiveKind::Plane: return w.dot(axis);
    case RePrimitiveKind::Sphere: return w.norm() - radius;
    case RePrimitiveKind::Cylinder: return (w - w.dot(axis) * axis).norm() - radius;
    case RePrimitiveKind::Cone: {
        const double h = w.dot(axis);
        const double rho = (w - h * axis).norm();
        const double ca = std::cos(halfAngle), sa = std::sin(halfAngle);
        const double ha = radius / std::tan(halfAngle);  // apex height
        if (rho * sa - (h - ha) * ca < 0.0) return (p - Apex()).norm();  // beyond the apex
        return rho * ca + (h - ha) * sa;
    }
    case RePrimitiveKind::Torus: {
        const double h = w.dot(axis);
        const double rho = (w - h * axis).norm();
        return std::hypot(rho - radius, h) - radius2;
    }
    }
    return 0.0;
}

Eigen::Vector3d RePrimitive::NormalAt(const Eigen::Vector3d& p) const
{
    const Vec3 w = p - origin;
    const auto unit = [this](const Vec3& v) {
        const double len = v.norm();
        return len > 0.0 ? Vec3(v / len) : axis.unitOrthogonal();
    };
    switch (kind) {
    case RePrimitiveKind::Plane: return axis;
    case RePrimitiveKind::Sphere: return unit(w);
    case RePrimitiveKind::Cylinder: return unit(w - w.dot(axis) * axis);
    case RePrimitiveKind::Cone: {
        const double h = w.dot(axis);
        const Vec3 e = unit(w - h * axis);
        const double ca = std::cos(halfAngle), sa = std::sin(halfAngle);
        const double rho = (w - h * axis).norm(), ha = radius / std::tan(halfAngle);
        if (rho * sa - (h - ha) * ca < 0.0) return unit(p - Apex());  // beyond the apex
        return ca * e + sa * axis;
    }
    case RePrimitiveKind::Torus: {
        const Vec3 radial = w - w.dot(axis) * axis;
        return unit(p - (origin + radius * unit(radial)));
    }
    }
    return axis;
}

Eigen::Vector3d RePrimitive::Apex() const
{
    if (kind != RePrimitiveKind::Cone || !(halfAngle > 0.0)) return origin;
    return origin + axis * (radius / std::tan(halfAngle));
}

FitPrimitiveResult FitPrimitive(const ReFitSamples& samples, RePrimitiveKind kind, const FitPrimitiveParams& params)
{
    FitPrimitiveResult res;
    res.shape.kind = kind;
    const bool needNormals =
        kind == RePrimitiveKind::Cylinder || kind == RePrimitiveKind::Cone || kind == RePrimitiveKind::Torus;
    Prepared s;
    ThreadPlan plan;
    plan.threads = params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(samples.points.size()), 16, 50000);
    plan.progress = params.progress;
    if (const ReFitRefusal why = Prepare(samples, kind, s); why != ReFitRefusal::None) {
        ReFitCore::RefuseFit(res, why);
        return res;
    }
    if (!params.progress.Report(10)) {
        res.Stop();
        return res;
    }

    // Starts to try: the caller's normals (unless the points are too noisy
    // for them), the points' own, and for a torus the centres of curvature.
    // The lowest RMS wins; a fit within twice the noise ends the search.
    const RePrimitive* initial =
        params.initial != nullptr && params.initial->kind == kind && kind != RePrimitiveKind::Plane ? params.initial : nullptr;
    if ((needNormals && initial == nullptr && (s.given.empty() || params.checkNormals)) || params.shapeTolerance > 0.0) {
        if (const ReFitRefusal why = EstimateOwnNormals(s, params, kind == RePrimitiveKind::Torus); why != ReFitRefusal::None) {
            ReFitCore::RefuseFit(res, why);
            return res;
        }
    }
    struct Start {
        const std::vector<Vec3>* normals;
        bool curvature;
    };
    std::vector<Start> starts;
    const bool givenFirst = !s.given.empty() && !(params.checkNormals && s.noisy);
    if (givenFirst) starts.push_back({&s.givenAtSample, false});
    if (!s.own.empty()) starts.push_back({&s.own, false});
    if (!s.given.empty() && !givenFirst) starts.push_back({&s.givenAtSample, false});
    if (kind == RePrimitiveKind::Torus && !s.own.empty()) starts.push_back({&s.own, true});
    if (!needNormals || initial != nullptr) starts.resize(1, Start{starts.empty() ? nullptr : starts.front().normals, false});

    RePrimitive out;
    ReFitRefusal why = ReFitRefusal::NoStart;
    FitPrimitiveResult best;
    for (const Start& st : starts) {
        s.n = st.normals;
        FitPrimitiveResult trial;
        RePrimitive shape;
        const ReFitRefusal w = FitKind(s, kind, st.curvature, initial, params, plan, trial, shape);
        if (trial.IsStopped()) {
            res.Stop();
            return res;
        }
        if (w != ReFitRefusal::None || !shape.origin.allFinite() || !shape.axis.allFinite()) {
            if (why != ReFitRefusal::None) why = w != ReFitRefusal::None ? w : ReFitRefusal::NoConvergence;
            continue;
        }
        Measure(samples, shape, plan, trial);
        if (why != ReFitRefusal::None || trial.rms < best.rms) {
            best = trial;
            out = shape;
            why = ReFitRefusal::None;
        }
        if (s.noise > 0.0 && best.rms <= 2.0 * s.noise) break;
    }
    if (why != ReFitRefusal::None) {
        ReFitCore::RefuseFit(res, why);
        return res;
    }
    res.iterations = best.iterations;
    res.rms = best.rms;
    res.meanDeviation = best.meanDeviation;
    res.maxDeviation = best.maxDeviation;
    res.shape = out;
    Extent(samples, s, res);
    if (params.shapeTolerance > 0.0) {
        res.noise = s.noise;
        if (res.rms > params.shapeTolerance * s.noise + 1e-6 * s.size) {
            res.shape = RePrimitive{};
            res.shape.kind = kind;
            ReFitCore::RefuseFit(res, ReFitRefusal::PoorFit);
            return res;
        }
    }
    res.status = ReAlgoStatus::Done;
    return res;
}
