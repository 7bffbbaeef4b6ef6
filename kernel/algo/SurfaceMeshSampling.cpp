// Sampling of a free-form surface against the scan, point inversion and the
// picking grid.
#include "kernel/algo/SurfaceMeshSampling.h"

#include <cmath>
#include <limits>

#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"

namespace surfsampling {

namespace {

// The single-precision 1e-6 the inversion and the edge tests use.
constexpr double kEdgeTolerance = static_cast<double>(1e-6f);

// Index of the grid line nearest to t of a grid starting at lo with step d.
long Nearest(double t, double lo, double d)
{
    const double x = (t - lo) / d + 0.5;
    // A zero step makes the quotient infinite or NaN, which also ends up as -1, so callers need
    // just one test for "off the grid" at the low end.
    if (!std::isfinite(x) || x < 0.0) return -1;
    // Capped before the cast, because converting a double too large for the integer type is
    // undefined; callers reject the capped value as past their last line.
    if (x > static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<long>(x);
}

// The grid sample with the least `distance`, as grid parameters and point.
template <class Distance>
bool TakeNearest(const std::vector<RePoint<double>>& points, Distance distance, double& u, double& v,
                 RePoint<double>& at, int n, int m)
{
    // Only a strictly smaller distance replaces the best, so ties go to the lowest index. The
    // table must not be empty, since points[bi] is read unconditionally.
    double best = std::numeric_limits<double>::infinity();
    size_t bi = 0;
    for (size_t k = 0; k < points.size(); ++k) {
        const double d = distance(points[k]);
        if (d < best) {
            best = d;
            bi = k;
        }
    }
    // Undoes the index i * (m + 1) + j that Prepare stores by. With n = 4 and m = 2, index 7 gives
    // i = 2 and j = 1, so u = 0.5 and v = 0.5.
    u = double(bi / (m + 1)) / n;
    v = double(bi % (m + 1)) / m;
    at = points[bi];
    return true;
}

}  // namespace

// Limits (u, v) to the domain and, unless keep is set, moves a value lying on a border inwards by
// 0.01 in parameter units. On [0, 1], u = 1.2 becomes 1 and then 0.99. An inverted domain returns
// false and leaves both values as they were.
bool ClampParameters(double& u, double& v, const ParameterDomain& d, bool keep)
{
    if (d.umax < d.umin || d.vmax < d.vmin) return false;
    u = std::min(std::max(u, d.umin), d.umax);
    v = std::min(std::max(v, d.vmin), d.vmax);
    if (keep) return true;
    if (u - d.umin < kEdgeTolerance) u = d.umin + 0.01;
    if (d.umax - u < kEdgeTolerance) u = d.umax - 0.01;
    if (v - d.vmin < kEdgeTolerance) v = d.vmin + 0.01;
    if (d.vmax - v < kEdgeTolerance) v = d.vmax - 0.01;
    return true;
}

SurfaceInverter::SurfaceInverter(const ReBSurface& surface)
{
    ReSurfaceProjectParams params;
    params.bSeedWithWarmStart = false;
    params.dParamToleranceU = kEdgeTolerance;
    params.dParamToleranceV = kEdgeTolerance;
    m_projector = std::make_unique<ReSurfaceProjector>(surface, params);
}

// Defaulted here, where ReSurfaceProjector is a complete type, as destroying it through a
// unique_ptr requires.
SurfaceInverter::~SurfaceInverter() = default;

// Projects p from the seed (u0, v0), first pulled off the domain border. The outputs are written
// on success only, and the seed is taken by value, so a caller may pass the same variables as seed
// and result and still hold the seed after a failure.
bool SurfaceInverter::Invert(const ParameterDomain& domain, double u0, double v0, const RePoint<double>& p,
                             RePoint<double>& out, double& u, double& v) const
{
    if (!m_projector->IsValid()) return false;
    double su = u0, sv = v0;
    ClampParameters(su, sv, domain, false);
    const ReSurfaceFoot f = m_projector->Project(p, su, sv);
    if (!f.Ok()) return false;
    out = f.point;
    u = f.u;
    v = f.v;
    return true;
}

// Builds a projector for this one call. Code that inverts many points on one surface should keep a
// SurfaceInverter, as SampleSurfaceAgainstMesh does.
bool InvertPoint(const ReBSurface* surface, const ParameterDomain& domain, double u0, double v0,
                 const RePoint<double>& p, RePoint<double>& out, double& u, double& v)
{
    return surface != nullptr && SurfaceInverter(*surface).Invert(domain, u0, v0, p, out, u, v);
}

namespace {

// The kernel surface first, then the face.
bool InvertPointOnFace(const SurfaceInverter* surface, const FaceQuery* face, const ParameterDomain& domain,
                       double u0, double v0, const RePoint<double>& p, RePoint<double>& out, double& u, double& v)
{
    if (surface != nullptr && surface->Invert(domain, u0, v0, p, out, u, v)) return true;
    return face != nullptr && face->ClosestPoint(p, out, u, v);
}

}  // namespace

// Maps a distance linearly to a band, range.min to high and range.max to low. With range 0 to 8,
// low 0 and high 4, the step is 2: distance 5.5 is 2 steps plus 1.5, rounds to 3 steps and gets
// band 1. Returns false when the bands or the range are too narrow to divide; a band is stored
// even then.
bool AssignDistanceBand(ParameterSample& s, const DistanceRange& range, int low, int high, int none)
{
    if (s.distance < 0.0) {
        s.band = none;
        return true;
    }
    if (high - low < 1) {
        s.band = low;
        return false;
    }
    const double step = (range.max - range.min) / (high - low);
    // Written as a negated comparison so that a NaN step is caught too. Practically equal
    // distances all go to the middle band.
    if (!(step >= 1e-7)) {
        s.band = (low + high) / 2;
        return false;
    }
    const double e = s.distance - range.min;
    double f = std::trunc(e / step);
    // Rounds up only past the half step, so an exact tie stays in the nearer, higher band.
    if (e - f * step > step / 2) f += 1.0;
    const double band = high - f;
    // Compared as double before the cast, so a huge distance cannot overflow int. Distances
    // outside the range do occur, because failed inversions carry a distance but do not widen the
    // range.
    s.band = band >= low && band <= high ? static_cast<int>(band) : none;
    return true;
}

// Evaluates an nu by nv grid, then finds the foot of each mesh vertex and averages the distances
// per grid cell. All outputs are reset before the arguments are checked. A true result does not
// mean that any inversion succeeded: with none, mean stays -1.
bool SampleSurfaceAgainstMesh(const ReBSurface* surface, const ReMesh* mesh, int nu, int nv, DistanceRange& range,
                              double& mean, ParameterDomain& domain, std::vector<ParameterSample>* gridOut,
                              std::vector<ParameterSample>* verticesOut, const FaceQuery* face)
{
    std::vector<ParameterSample> ownGrid, ownVertices;
    std::vector<ParameterSample>& grid = gridOut ? *gridOut : ownGrid;
    std::vector<ParameterSample>& vertices = verticesOut ? *verticesOut : ownVertices;
    range = DistanceRange{};
    mean = -1.0;
    grid.clear();
    vertices.clear();
    domain = ParameterDomain{};
    bool faceSurface = false;
    if (face != nullptr) {
        ParameterDomain box;
        if (face->ParameterBox(box) && box.umin <= box.umax && box.vmin <= box.vmax) domain = box;
        faceSurface = face->HasSurface();
    }
    if ((surface == nullptr && !faceSurface) || mesh == nullptr || nu < 2 || nv < 2) return false;

    // nu lines enclose nu - 1 intervals, which is why fewer than two lines per direction were
    // refused above.
    const double du = (domain.umax - domain.umin) / (nu - 1), dv = (domain.vmax - domain.vmin) / (nv - 1);
    grid.assign(static_cast<size_t>(nu) * nv, ParameterSample{});
    vertices.assign(static_cast<size_t>(mesh->GetNumOfVertices()), ParameterSample{});
    for (int i = 0; i < nu; ++i) {
        double u = domain.umin + i * du;
        // Rounding in i * du can miss the border, so the last line is set to umax exactly.
        if (i == nu - 1 || u > domain.umax) u = domain.umax;
        for (int j = 0; j < nv; ++j) {
            double v = domain.vmin + j * dv;
            if (j == nv - 1 || v > domain.vmax) v = domain.vmax;
            ParameterSample& s = grid[static_cast<size_t>(i) * nv + j];
            s.u = u;
            s.v = v;
            if (surface != nullptr) {
                surface->EvaluatePoint(u, v, s.point);
            } else {
                face->Evaluate(u, v, s.point);
            }
        }
    }

    // One inverter serves the whole vertex loop; with no kernel surface it stays null and the face
    // alone answers.
    const std::unique_ptr<SurfaceInverter> inverter =
        surface != nullptr ? std::make_unique<SurfaceInverter>(*surface) : nullptr;
    double sum = 0.0;
    int successes = 0;
    for (int k = 0; k < mesh->GetNumOfVertices(); ++k) {
        const ReVertex& q = mesh->GetVertexAt(k);
        const RePoint<double> p(q.X(), q.Y(), q.Z());
        size_t best = 0;
        double bestD = std::numeric_limits<double>::infinity();
        // A plain scan over the whole grid, so the work grows with vertices times samples. The
        // nearest sample seeds the inversion.
        for (size_t g = 0; g < grid.size(); ++g) {
            const double d = grid[g].point.SquareDistanceToPoint(p);
            if (d < bestD) {
                bestD = d;
                best = g;
            }
        }
        double u = grid[best].u, v = grid[best].v;
        RePoint<double> at = grid[best].point;
        // If this fails in the kernel surface and there is no face, u, v and at still hold the
        // nearest grid sample, and d becomes the distance to that sample.
        const bool ok = InvertPointOnFace(inverter.get(), face, domain, u, v, p, at, u, v);
        const double d = at.DistanceToPoint(p);
        // Only real feet count towards the range and the mean; a negative bound means that no
        // distance has been recorded yet.
        if (ok) {
            ++successes;
            sum += d;
            if (range.min < 0.0 || d < range.min) range.min = d;
            if (range.max < 0.0 || d > range.max) range.max = d;
        }
        ParameterSample& vs = vertices[static_cast<size_t>(k)];
        vs.u = u;
        vs.v = v;
        vs.point = at;
        vs.count = 1;
        vs.distance = d;
        // File the distance under the cell holding (u, v); parameters off the
        // grid (a host answer outside the domain) are dropped.
        const long iu = Nearest(u, domain.umin, du), iv = Nearest(v, domain.vmin, dv);
        // Skips the cell only: the vertex entry, the range and the mean already include this
        // distance.
        if (iu < 0 || iv < 0 || iu >= nu || iv >= nv) continue;
        ParameterSample& cell = grid[static_cast<size_t>(iv) + static_cast<size_t>(nv) * static_cast<size_t>(iu)];
        if (cell.count == 0) cell.distance = 0.0;
        cell.distance += d;
        cell.count += 1;
    }
    for (ParameterSample& s : grid)
        if (s.count > 0) {
            // Turns the sum into the cell's mean and marks the cell as one value: 0.2 and 0.4
            // become 0.3 with count 1.
            s.distance /= s.count;
            s.count = 1;
        }
    if (successes > 0) mean = sum / successes;
    // Has to follow both loops, since the range is final only after the last vertex and the cells
    // only after averaging. Cells and vertices share the range, so their bands are comparable.
    for (ParameterSample& s : grid) AssignDistanceBand(s, range, kBandFar, kBandNear, kBandNone);
    for (ParameterSample& s : vertices) AssignDistanceBand(s, range, kBandFar, kBandNear, kBandNone);
    return true;
}

// Fills the table of (n + 1) * (m + 1) points over the unit square, or reuses it when surface
// address, counts and table size match. The shape itself is not compared.
bool PickingGrid::Prepare(const ReBSurface* surface, int n, int m)
{
    if (surface == nullptr || n < 1 || m < 1) return false;
    if (surface == m_surface && n == m_n && m == m_m && m_points.size() == static_cast<size_t>(n + 1) * (m + 1))
        return true;
    m_surface = surface;
    m_n = n;
    m_m = m;
    ++m_builds;
    m_points.assign(static_cast<size_t>(n + 1) * (m + 1), RePoint<double>());
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= m; ++j)
            surface->EvaluatePoint(double(i) / n, double(j) / m, m_points[static_cast<size_t>(i) * (m + 1) + j]);
    return true;
}

// Compares squared distances, which order the samples as the true distances would. The result is a
// grid sample, not an exact foot.
bool PickingGrid::NearestToPoint(const ReBSurface* surface, const RePoint<double>& p, double& u, double& v,
                                 RePoint<double>& at, int n, int m)
{
    if (!Prepare(surface, n, m)) return false;
    return TakeNearest(m_points, [&](const RePoint<double>& q) { return q.SquareDistanceToPoint(p); }, u, v, at, n, m);
}

bool PickingGrid::NearestToLine(const ReBSurface* surface, const RePoint<double>& a, const RePoint<double>& b,
                                double& u, double& v, RePoint<double>& at, int n, int m)
{
    const double ex = b.X() - a.X(), ey = b.Y() - a.Y(), ez = b.Z() - a.Z();
    const double len2 = ex * ex + ey * ey + ez * ez;
    // The direction is tested first, so coincident or NaN points return before any grid is built.
    if (!(len2 > 0.0) || !Prepare(surface, n, m)) return false;
    // Squared distance of a sample to the whole line through a and b.
    const auto toLine = [&](const RePoint<double>& q) {
        const double wx = q.X() - a.X(), wy = q.Y() - a.Y(), wz = q.Z() - a.Z();
        // t is not clamped, so the line runs on beyond a and b. For a = (0,0,0), b = (2,0,0), q =
        // (3,1,0), t is 6 / 4 = 1.5 and the squared distance is 1.
        const double t = (wx * ex + wy * ey + wz * ez) / len2;
        const double dx = wx - t * ex, dy = wy - t * ey, dz = wz - t * ez;
        return dx * dx + dy * dy + dz * dz;
    };
    return TakeNearest(m_points, toLine, u, v, at, n, m);
}

}  // namespace surfsampling
