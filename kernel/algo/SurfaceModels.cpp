// Surface models: algebraic starting fits refined by Levenberg-Marquardt on
// the geometric distance.
#include "SurfaceModels.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace ReSurfaceModels {

namespace {

using Mat3 = Eigen::Matrix3d;
// Stands for "no usable fit" as a distance or rms, so that any finite value compares as better.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Completes the unit vector n to a right-handed orthonormal frame. The helper axis has a component
// below 0.6 along n, which keeps the projection at least 0.8 long; if x and y both reach 0.6, z is
// at most about 0.53. Equal input gives an equal frame, on which Refine and the Apply functions
// depend.
void Frame(const Vec3& n, Vec3& u, Vec3& v)
{
    const Vec3 t = std::abs(n.x()) < 0.6 ? Vec3::UnitX() : (std::abs(n.y()) < 0.6 ? Vec3::UnitY() : Vec3::UnitZ());
    u = (t - t.dot(n) * n).normalized();
    v = n.cross(u);
}

// Weighted mean of points or of normals; w must be as long as pts. A weight sum that is not
// positive yields zero, so callers that need to tell the cases apart look at wsum.
Vec3 Centroid(const std::vector<Vec3>& pts, const std::vector<double>& w, double& wsum)
{
    Vec3 c = Vec3::Zero();
    wsum = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        c += w[i] * pts[i];
        wsum += w[i];
    }
    return wsum > 0.0 ? Vec3(c / wsum) : Vec3::Zero();
}

// Diagonal of the axis-parallel bounding box. The fits divide by it to work in dimensionless
// numbers, and zero tells them that all points coincide.
double Extent(const std::vector<Vec3>& pts)
{
    if (pts.empty()) return 0.0;
    Vec3 lo = pts[0], hi = pts[0];
    for (const Vec3& p : pts) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    return (hi - lo).norm();
}

// Levenberg-Marquardt over a local parameterisation: apply(base, delta)
// gives the model moved by delta, jacobian(base, p, J) the signed distance of
// p and its derivatives with respect to delta at 0 (u, v: the frame about the
// model's axis the parameterisation turns it in).  The normal equations are
// summed point by point.
template <int P, class Apply, class Jacobian>
void Refine(Model& m, const Sample& s, double scale, Apply apply, Jacobian jacobian, int iterations = 8)
{
    const int n = static_cast<int>(s.points.size());
    // With too few points the algebraic start is left as it is. A sphere, P = 4, needs five points
    // to be refined although FitSphere accepts four.
    if (n < P + 1 || scale <= 0.0) return;
    const auto cost = [&](const Model& x) {
        double c = 0.0;
        for (int i = 0; i < n; ++i) {
            const double r = x.SignedDistance(s.points[i]);
            c += s.pointWeight[i] * r * r;
        }
        return c;
    };
    double current = cost(m);
    if (!std::isfinite(current)) return;
    double lambda = 1e-3;
    for (int it = 0; it < iterations; ++it) {
        Eigen::Matrix<double, P, P> A = Eigen::Matrix<double, P, P>::Zero();
        Eigen::Matrix<double, P, 1> g = Eigen::Matrix<double, P, 1>::Zero();
        double J[P];
        Vec3 u, v;
        // Recomputed in each pass because an accepted step may have turned the axis. The tilt
        // derivatives refer to u and v, so this must be the frame that the Apply function derives
        // from the same axis.
        Frame(m.axis, u, v);
        for (int i = 0; i < n; ++i) {
            const double r = jacobian(m, u, v, s.points[i], J, scale);
            const double w = s.pointWeight[i];
            for (int a = 0; a < P; ++a) {
                const double wa = w * J[a];
                // Only the upper triangle is summed; the loop below mirrors it.
                for (int b = a; b < P; ++b) A(a, b) += wa * J[b];
                g[a] += wa * r;
            }
        }
        for (int a = 0; a < P; ++a)
            for (int b = 0; b < a; ++b) A(a, b) = A(b, a);
        bool improved = false;
        for (int tries = 0; tries < 6 && !improved; ++tries) {
            Eigen::Matrix<double, P, P> Al = A;
            // Damping in proportion to each diagonal entry suits parameters of different size. The
            // floor keeps the damping positive for a parameter that moves no point.
            for (int j = 0; j < P; ++j) Al(j, j) += lambda * std::max(A(j, j), 1e-12);
            const Eigen::Matrix<double, P, 1> step = -Al.ldlt().solve(g);
            if (!step.allFinite()) break;
            double d[P];
            for (int j = 0; j < P; ++j) d[j] = step[j];
            const Model trial = apply(m, d, scale);
            const double c1 = cost(trial);
            // A step is taken only if it lowers the cost, so the refined model has no larger
            // weighted squared error than the start.
            if (std::isfinite(c1) && c1 < current) {
                const double gain = current - c1;
                m = trial;
                current = c1;
                lambda = std::max(lambda / 4.0, 1e-9);
                improved = true;
                // Ends the outer loop once a step gains almost nothing relative to the remaining
                // cost.
                if (gain < 1e-10 * current) it = iterations;
            } else {
                // Rejection shortens the next step and turns it towards the gradient. Starting
                // from 1e-3, the sixth try uses about 32.8; if that fails as well, the refinement
                // stops.
                lambda *= 8.0;
            }
        }
        if (!improved) break;
    }
}

// Derivatives of |p - origin| - radius. Moving the centre along n, towards p, shortens the
// distance, hence the minus signs; scale appears because SphereApply multiplies its deltas by it.
// At the centre itself any direction would do, and Z is used.
double SphereJacobian(const Model& m, const Vec3&, const Vec3&, const Vec3& p, double* J, double scale)
{
    const Vec3 w = p - m.origin;
    const double len = w.norm();
    const Vec3 n = len > 0.0 ? Vec3(w / len) : Vec3::UnitZ();
    J[0] = -scale * n.x();
    J[1] = -scale * n.y();
    J[2] = -scale * n.z();
    J[3] = -scale;
    return len - m.radius;
}

// Tilting the axis by d[0] along u shifts it by h * d[0] at height h, which gives -h * nu. The
// tilts carry no scale, since h is already a length. Sliding along the axis changes no distance,
// so it is not a parameter; this is why there are five and not six.
double CylinderJacobian(const Model& m, const Vec3& u, const Vec3& v, const Vec3& p, double* J, double scale)
{
    const Vec3 w = p - m.origin;
    const double h = w.dot(m.axis);
    const Vec3 radial = w - h * m.axis;
    const double rho = radial.norm();
    const Vec3 n = rho > 0.0 ? Vec3(radial / rho) : u;
    const double nu = n.dot(u), nv = n.dot(v);
    J[0] = -h * nu;
    J[1] = -h * nv;
    J[2] = -scale * nu;
    J[3] = -scale * nv;
    J[4] = -scale;
    return rho - m.radius;
}

// Differentiates rho * cos - h * sin. A tilt changes both rho and h, hence two terms in J[0] and
// J[1]. Unlike on a cylinder, a shift along the axis matters, because it moves the apex: J[4].
double ConeJacobian(const Model& m, const Vec3& u, const Vec3& v, const Vec3& p, double* J, double scale)
{
    const Vec3 w = p - m.origin;
    const double h = w.dot(m.axis);
    const Vec3 radial = w - h * m.axis;
    const double rho = radial.norm();
    const Vec3 n = rho > 0.0 ? Vec3(radial / rho) : u;
    const double c = m.cosAngle, s = m.sinAngle;
    J[0] = -h * c * n.dot(u) - s * w.dot(u);
    J[1] = -h * c * n.dot(v) - s * w.dot(v);
    J[2] = -scale * c * n.dot(u);
    J[3] = -scale * c * n.dot(v);
    J[4] = scale * s;
    J[5] = -rho * s - h * c;
    return rho * c - h * s;
}

Model SphereApply(const Model& b, const double* d, double scale)
{
    Model m = b;
    m.origin += scale * Vec3(d[0], d[1], d[2]);
    m.radius += scale * d[3];
    return m;
}

// The frame comes from the base axis, matching the one Refine passed to the Jacobian. The tilt is
// added linearly and then normalized, because the distance formulas need a unit axis.
Model CylinderApply(const Model& b, const double* d, double scale)
{
    Vec3 u, v;
    Frame(b.axis, u, v);
    Model m = b;
    m.axis = (b.axis + d[0] * u + d[1] * v).normalized();
    m.origin = b.origin + scale * (d[2] * u + d[3] * v);
    m.radius = b.radius + scale * d[4];
    return m;
}

Model ConeApply(const Model& b, const double* d, double scale)
{
    Vec3 u, v;
    Frame(b.axis, u, v);
    Model m = b;
    m.axis = (b.axis + d[0] * u + d[1] * v).normalized();
    m.origin = b.origin + scale * (d[2] * u + d[3] * v + d[4] * b.axis);
    // The angle is set through SetAngle because SignedDistance reads cosAngle and sinAngle, not
    // angle.
    m.SetAngle(b.angle + d[5]);
    return m;
}

}  // namespace

// Negative inside a sphere, cylinder or cone, positive outside; for a plane, positive on the side
// the axis points to. axis must have unit length.
double Model::SignedDistance(const Vec3& p) const
{
    switch (kind) {
    case Kind::Plane:
        return (p - origin).dot(axis);
    case Kind::Sphere:
        return (p - origin).norm() - radius;
    case Kind::Cylinder: {
        const Vec3 d = p - origin;
        return (d - d.dot(axis) * axis).norm() - radius;
    }
    case Kind::Cone: {
        const Vec3 d = p - origin;
        const double h = d.dot(axis);
        const double rho = (d - h * axis).norm();
        // Distance to the generator line in the half-plane through p and the axis. With cosine 0.8
        // and sine 0.6, rho = 3 at h = 4 lies on the cone and gives 0, while rho = 5 gives 1.6.
        // The line is not cut off at the apex.
        return rho * cosAngle - h * sinAngle;
    }
    case Kind::HeightField:
        return field.Distance(p);
    case Kind::None:
        break;
    }
    return kInf;
}

double Model::Distance(const Vec3& p) const
{
    return std::abs(SignedDistance(p));
}

// For the plane, sphere, cylinder and cone this is the direction in which SignedDistance grows.
// Where that is undefined, at a sphere's centre or on an axis, the model's axis is returned.
Vec3 Model::Normal(const Vec3& p) const
{
    switch (kind) {
    case Kind::Plane:
        return axis;
    case Kind::Sphere: {
        const Vec3 d = p - origin;
        return d.norm() > 0.0 ? Vec3(d.normalized()) : axis;
    }
    case Kind::Cylinder: {
        const Vec3 d = p - origin;
        const Vec3 r = d - d.dot(axis) * axis;
        return r.norm() > 0.0 ? Vec3(r.normalized()) : axis;
    }
    case Kind::Cone: {
        const Vec3 d = p - origin;
        const Vec3 r = d - d.dot(axis) * axis;
        if (r.norm() <= 0.0) return axis;
        return (cosAngle * r.normalized() - sinAngle * axis).normalized();
    }
    case Kind::HeightField:
        return field.NormalAt(p);
    case Kind::None:
        break;
    }
    return Vec3::UnitZ();
}

// The arrays form two parallel groups, points with their weights and normals with their positions
// and weights. The fits index them together, so they have to be emptied together.
void Sample::Clear()
{
    points.clear();
    pointWeight.clear();
    normals.clear();
    normalAt.clear();
    normalWeight.clear();
}

// Gives each corner a third of the face's area, so area 0.6 adds 0.2 per corner. A vertex shared
// by several added faces is entered once for each, and its weights add up. The tiny constant keeps
// weight sums positive for faces without area, which contribute no normal.
void Sample::AddFace(const ReLocalShape::FaceSet& fs, int f)
{
    const double a = fs.area[f];
    for (int v : fs.corner[f]) {
        points.push_back(fs.pos[v]);
        pointWeight.push_back(a / 3.0 + 1e-300);
    }
    if (a > 0.0) {
        normals.push_back(fs.normal[f]);
        normalAt.push_back(fs.Centroid(f));
        normalWeight.push_back(a);
    }
}

// Square root of the weighted mean squared distance: distances 0 and 2 with weights 3 and 1 give
// 1. An invalid model, an empty sample or a NaN result gives infinity, so such a fit loses when
// compared.
double Rms(const Model& m, const std::vector<Vec3>& pts, const std::vector<double>& w)
{
    if (!m.Valid() || pts.empty()) return kInf;
    double s = 0.0, ws = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const double d = m.SignedDistance(pts[i]);
        s += w[i] * d * d;
        ws += w[i];
    }
    const double r = ws > 0.0 ? std::sqrt(s / ws) : kInf;
    return std::isfinite(r) ? r : kInf;
}

double Rms(const Model& m, const Sample& s)
{
    return Rms(m, s.points, s.pointWeight);
}

// The best plane passes through the centroid, perpendicular to the direction of least scatter.
// This already minimizes the weighted squared distance, so no refinement follows. Which way the
// normal points is arbitrary.
Model FitPlane(const Sample& s)
{
    Model m;
    if (s.points.size() < 3) return m;
    double ws = 0.0;
    const Vec3 c = Centroid(s.points, s.pointWeight, ws);
    if (ws <= 0.0) return m;
    Mat3 C = Mat3::Zero();
    for (size_t i = 0; i < s.points.size(); ++i) {
        const Vec3 d = s.points[i] - c;
        C.noalias() += s.pointWeight[i] * d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Mat3> es(C);
    m.kind = Kind::Plane;
    m.origin = c;
    // Eigen sorts these eigenvalues in increasing order, so column 0 belongs to the least scatter.
    m.axis = es.eigenvectors().col(0).normalized();
    m.rms = Rms(m, s);
    return m;
}

Model FitSphere(const Sample& s)
{
    Model m;
    if (s.points.size() < 4) return m;
    double ws = 0.0;
    const Vec3 c0 = Centroid(s.points, s.pointWeight, ws);
    const double scale = Extent(s.points);
    if (scale <= 0.0) return m;
    // |q|^2 = 2 c.q + k with q = (p - c0) / scale.
    Eigen::Matrix4d A = Eigen::Matrix4d::Zero();
    Eigen::Vector4d b = Eigen::Vector4d::Zero();
    for (size_t i = 0; i < s.points.size(); ++i) {
        const Vec3 q = (s.points[i] - c0) / scale;
        const Eigen::Vector4d row(2 * q.x(), 2 * q.y(), 2 * q.z(), 1.0);
        A.noalias() += s.pointWeight[i] * row * row.transpose();
        b += s.pointWeight[i] * q.squaredNorm() * row;
    }
    const Eigen::Vector4d x = A.ldlt().solve(b);
    if (!x.allFinite()) return m;
    const Vec3 c(x[0], x[1], x[2]);
    // Recovers the squared radius from k = r^2 - |c|^2. A centre of (0.5, 0, 0) with k = 0 gives
    // 0.25, a radius of 0.5 before scaling back.
    const double r2 = x[3] + c.squaredNorm();
    if (r2 <= 0.0) return m;
    m.kind = Kind::Sphere;
    m.origin = c0 + scale * c;
    m.radius = scale * std::sqrt(r2);
    // The linear solution minimizes an algebraic error, not the distance; it serves as the
    // starting point for the geometric fit.
    Refine<4>(m, s, scale, SphereApply, SphereJacobian);
    // Refinement does not bound the radius, so a result that is not positive is replaced by an
    // empty model instead of being returned with its kind set.
    if (m.radius <= 0.0) return Model();
    m.rms = Rms(m, s);
    return m;
}

namespace {

// Axis of a cylinder: the direction most nearly perpendicular to the normals.
bool CylinderAxis(const Sample& s, Vec3& axis)
{
    if (s.normals.size() < 3) return false;
    Mat3 M = Mat3::Zero();
    // For a unit axis, axis^T M axis is the weighted sum of squared dot products with the normals,
    // so the eigenvector of the smallest eigenvalue is the axis sought. Squaring makes the sign of
    // a normal irrelevant.
    for (size_t i = 0; i < s.normals.size(); ++i) M.noalias() += s.normalWeight[i] * s.normals[i] * s.normals[i].transpose();
    Eigen::SelfAdjointEigenSolver<Mat3> es(M);
    const Eigen::Vector3d ev = es.eigenvalues();
    if (ev[2] <= 0.0 || ev[1] < 1e-6 * ev[2]) return false;  // all normals alike: no axis
    axis = es.eigenvectors().col(0).normalized();
    return true;
}

// Circle through points projected along axis (Kasa); centre returned in 3D.
bool CircleFit(const Sample& s, const Vec3& axis, Vec3& centre, double& radius)
{
    double ws = 0.0;
    const Vec3 c0 = Centroid(s.points, s.pointWeight, ws);
    const double scale = Extent(s.points);
    if (scale <= 0.0) return false;
    Vec3 u, v;
    Frame(axis, u, v);
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (size_t i = 0; i < s.points.size(); ++i) {
        // Centred and scaled coordinates keep the entries of the system at comparable size,
        // whatever the units of the model.
        const Vec3 d = (s.points[i] - c0) / scale;
        const double x = d.dot(u), y = d.dot(v);
        const Eigen::Vector3d row(2 * x, 2 * y, 1.0);
        A.noalias() += s.pointWeight[i] * row * row.transpose();
        b += s.pointWeight[i] * (x * x + y * y) * row;
    }
    const Eigen::Vector3d x = A.ldlt().solve(b);
    if (!x.allFinite()) return false;
    const double r2 = x[2] + x[0] * x[0] + x[1] * x[1];
    if (r2 <= 0.0) return false;
    // The centre is built from u and v only, so it lies level with the centroid along the axis.
    centre = c0 + scale * (x[0] * u + x[1] * v);
    radius = scale * std::sqrt(r2);
    return true;
}

}  // namespace

// The normals give the axis, a circle through the projected points gives centre and radius, and
// the refinement then adjusts everything together. The minimum of six points is also the least
// that Refine accepts for five parameters.
Model FitCylinder(const Sample& s)
{
    Model m;
    if (s.points.size() < 6) return m;
    Vec3 axis;
    if (!CylinderAxis(s, axis)) return m;
    Vec3 centre;
    double radius = 0.0;
    if (!CircleFit(s, axis, centre, radius)) return m;
    m.kind = Kind::Cylinder;
    m.axis = axis;
    m.origin = centre;
    m.radius = radius;
    const double scale = std::max(Extent(s.points), 1e-300);
    Refine<5>(m, s, scale, CylinderApply, CylinderJacobian);
    if (m.radius <= 0.0) return Model();
    // Keep the axis point near the sample.
    double ws = 0.0;
    const Vec3 c0 = Centroid(s.points, s.pointWeight, ws);
    // Sliding the origin along the axis leaves the distances unchanged, so the fit is not
    // affected.
    m.origin += (c0 - m.origin).dot(m.axis) * m.axis;
    m.rms = Rms(m, s);
    return m;
}

// Takes the axis from the normals, the apex from the tangent planes and the half-angle from the
// tilt of the normals, then refines all six parameters.
Model FitCone(const Sample& s)
{
    Model m;
    if (s.points.size() < 7 || s.normals.size() < 4) return m;
    // The normals of a cone lie on a circle of the unit sphere: the plane of
    // that circle is perpendicular to the axis.
    double ws = 0.0;
    const Vec3 nm = Centroid(s.normals, s.normalWeight, ws);
    Mat3 C = Mat3::Zero();
    for (size_t i = 0; i < s.normals.size(); ++i) {
        const Vec3 d = s.normals[i] - nm;
        C.noalias() += s.normalWeight[i] * d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Mat3> es(C);
    // If the normals scatter in at most one direction, no plane through them is determined, and so
    // no axis.
    if (es.eigenvalues()[1] <= 1e-12 * std::max(ws, 1e-300)) return m;
    Vec3 axis = es.eigenvectors().col(0).normalized();
    // On a cone, normals of one orientation have the same dot product with the axis, in size the
    // sine of the half-angle. A sample covering just part of the way round therefore still gives
    // the angle; the limits below admit about 0.6 to 84 degrees.
    const double d = nm.dot(axis);
    if (std::abs(d) < 0.01 || std::abs(d) > 0.995) return m;  // a cylinder or a plane
    // The apex lies on every tangent plane.
    Mat3 A = Mat3::Zero();
    Vec3 b = Vec3::Zero();
    for (size_t i = 0; i < s.normals.size(); ++i) {
        const Mat3 nn = s.normals[i] * s.normals[i].transpose();
        A.noalias() += s.normalWeight[i] * nn;
        // Each face asks that n.(apex - position) = 0; these are the weighted normal equations of
        // those conditions.
        b.noalias() += s.normalWeight[i] * nn * s.normalAt[i];
    }
    Eigen::SelfAdjointEigenSolver<Mat3> ea(A);
    // When the tangent planes nearly share a direction, the apex could slide along it and is not
    // determined.
    if (ea.eigenvalues()[0] <= 1e-9 * ea.eigenvalues()[2]) return m;
    const Vec3 apex = A.ldlt().solve(b);
    if (!apex.allFinite()) return m;
    double mh = 0.0;
    for (size_t i = 0; i < s.points.size(); ++i) mh += s.pointWeight[i] * (s.points[i] - apex).dot(axis);
    // The model describes the side where h is positive, so the axis is turned to give the sample a
    // positive weighted mean height above the apex.
    if (mh < 0.0) axis = -axis;
    m.kind = Kind::Cone;
    m.origin = apex;
    m.axis = axis;
    m.SetAngle(std::asin(std::min(std::abs(d), 0.999)));
    const double scale = std::max(Extent(s.points), 1e-300);
    Refine<6>(m, s, scale, ConeApply, ConeJacobian);
    // The refinement may push the angle out of the open interval from 0 to just under a right
    // angle. The negated form rejects a NaN angle as well.
    if (!(m.angle > 0.0 && m.angle < 1.5707)) return Model();
    m.rms = Rms(m, s);
    return m;
}

// Fits z as a quadratic in x and y over the plane perpendicular to the mean normal. The least
// squares run along that normal, with no refinement of the true distance.
Model FitHeightField(const Sample& s)
{
    Model m;
    if (s.points.size() < 7 || s.normals.empty()) return m;
    double ws = 0.0;
    const Vec3 nm = Centroid(s.normals, s.normalWeight, ws);
    // Normals that largely cancel, as on a closed shape, leave a short mean and no dependable
    // direction to measure heights along.
    if (nm.norm() < 0.3) return m;
    const Vec3 n = nm.normalized();
    // The limit 0.2 rejects faces tilted more than about 78 degrees. The absolute value lets a
    // normal pointing the opposite way pass.
    for (const Vec3& ni : s.normals)
        if (std::abs(ni.dot(n)) < 0.2) return m;  // folds over: no height field
    double pw = 0.0;
    const Vec3 c0 = Centroid(s.points, s.pointWeight, pw);
    const double scale = Extent(s.points);
    if (scale <= 0.0) return m;
    // Filled in place while kind is still unset, so the return after a failed solve hands back a
    // model that was not marked as a height field.
    ReLocalShape::LocalQuadric& q = m.field;
    q.origin = c0;
    q.n = n;
    Frame(n, q.e1, q.e2);
    Eigen::Matrix<double, 6, 6> A = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> b = Eigen::Matrix<double, 6, 1>::Zero();
    for (size_t i = 0; i < s.points.size(); ++i) {
        const Vec3 d = (s.points[i] - c0) / scale;
        const double x = d.dot(q.e1), y = d.dot(q.e2), z = d.dot(n);
        Eigen::Matrix<double, 6, 1> row;
        row << x * x, x * y, y * y, x, y, 1.0;
        A.noalias() += s.pointWeight[i] * row * row.transpose();
        b += s.pointWeight[i] * z * row;
    }
    const Eigen::Matrix<double, 6, 1> x = A.ldlt().solve(b);
    if (!x.allFinite()) return m;
    // Back to model units: z = scale * Z(x / scale, y / scale).
    q.c[0] = x[0] / scale;
    q.c[1] = x[1] / scale;
    q.c[2] = x[2] / scale;
    // Slopes are ratios of lengths and stay as they are, whereas quadratic terms are divided by
    // scale and the constant is multiplied by it. At scale 10, a coefficient of 2 on x * x becomes
    // 0.2.
    q.c[3] = x[3];
    q.c[4] = x[4];
    q.c[5] = x[5] * scale;
    q.ok = true;
    m.kind = Kind::HeightField;
    m.rms = Rms(m, s);
    return m;
}

// An unhandled kind yields an empty model, the same answer as a failed fit, so callers test
// Valid() in both cases.
Model FitKind(Kind kind, const Sample& s)
{
    switch (kind) {
    case Kind::Plane:
        return FitPlane(s);
    case Kind::Sphere:
        return FitSphere(s);
    case Kind::Cylinder:
        return FitCylinder(s);
    case Kind::Cone:
        return FitCone(s);
    case Kind::HeightField:
        return FitHeightField(s);
    case Kind::None:
        break;
    }
    return Model();
}

// Fits the allowed kinds from simple to rich and returns the simplest whose error is close to the
// best one. Bit k of kinds admits the kind with enum value k.
Model SelectModel(const Sample& s, double tol, unsigned kinds)
{
    const auto allowed = [kinds](Kind k) { return (kinds >> static_cast<unsigned>(k)) & 1u; };
    // Simplest first: plane (3 parameters), sphere (4), cylinder (5), cone
    // and height field (6).
    const Kind order[] = {Kind::Plane, Kind::Sphere, Kind::Cylinder, Kind::Cone, Kind::HeightField};
    // Kinds that are skipped, or not reached after the early exit, stay as empty models here and
    // are passed over by the final search.
    Model fits[5];
    Model best;
    for (int i = 0; i < 5; ++i) {
        if (!allowed(order[i])) continue;
        fits[i] = FitKind(order[i], s);
        if (fits[i].Valid() && fits[i].rms < best.rms) best = fits[i];
        // A model within a twentieth of the tolerance leaves the richer ones
        // nothing to gain.
        if (fits[i].Valid() && fits[i].rms <= 0.05 * tol) break;
    }
    if (!best.Valid()) return best;
    // A richer model must explain clearly more than noise to be preferred.
    const double good = 1.2 * best.rms + 0.05 * tol;
    // fits has the order of the kinds above, so the first match is the simplest.
    for (const Model& m : fits)
        if (m.Valid() && m.rms <= good) return m;
    return best;
}

}  // namespace ReSurfaceModels
