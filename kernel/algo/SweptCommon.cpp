// Shared preparation of the swept surface fits.
#include "SweptCommon.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ReSwept {

// Expects a freshly constructed out: totalWeight, centre and normalTensor are only added to here,
// never reset, so a second call on the same object would mix in the old sums. On false, out may be
// partly filled.
bool Prepare(const ReMesh& mesh, const std::vector<int>* faces, int threads, int minFaces, Vertices& out,
             std::string& reason)
{
    const std::int64_t n = faces ? static_cast<std::int64_t>(faces->size()) : 0;
    out.threads = ReLocalShape::ThreadsFor(threads, n);
    if (!ReLocalShape::BuildFaceSet(mesh, faces, out.threads, out.fs, reason)) return false;
    const ReLocalShape::FaceSet& fs = out.fs;
    // Written as a negated comparison so that a NaN mean edge is refused along with zero.
    if (fs.NumFaces() < minFaces || !(fs.meanEdge > 0.0)) {
        reason = "fewer than " + std::to_string(minFaces) + " faces";
        return false;
    }
    std::vector<ReLocalShape::VertexShape> shape;
    ReLocalShape::FitAllVertices(fs, ReLocalShape::DefaultRadius(fs), out.threads, shape, nullptr);
    out.noise = ReLocalShape::NoiseLevel(shape);
    const int nV = fs.NumVertices();
    out.normal.resize(static_cast<size_t>(nV));
    out.weight.assign(static_cast<size_t>(nV), 0.0);
    // A face of area 6 gives 2 to each corner, so the weights add up to the area of the whole set.
    for (int f = 0; f < fs.NumFaces(); ++f)
        for (int v : fs.corner[f]) out.weight[v] += fs.area[f] / 3.0;
    for (int v = 0; v < nV; ++v) {
        out.normal[v] = Vec3(shape[v].normal[0], shape[v].normal[1], shape[v].normal[2]);
        out.totalWeight += out.weight[v];
        out.centre += out.weight[v] * fs.pos[v];
        // The product n n^T is the same for n and -n, so normals with flipped signs still add up
        // instead of cancelling.
        out.normalTensor.noalias() += out.weight[v] * out.normal[v] * out.normal[v].transpose();
    }
    if (!(out.totalWeight > 0.0)) {
        reason = "the faces have no area";
        return false;
    }
    out.centre /= out.totalWeight;
    out.normalTensor /= out.totalWeight;
    return true;
}

// A requested value is returned as it is, even when relaxed. With noise 0.001 and diagonal 100 the
// default is max(0.0025, 0.02) = 0.02, and relaxed max(0.08, 0.1) = 0.1.
double Tolerance(double requested, bool relaxed, const Vertices& v)
{
    if (requested > 0.0) return requested;
    const double t = std::max(2.5 * v.noise, 2e-4 * v.fs.diagonal);
    return relaxed ? std::max(4.0 * t, 1e-3 * v.fs.diagonal) : t;
}

double Detail(double requested, const Vertices& v)
{
    return requested > 0.0 ? requested : std::max(1.5 * v.fs.meanEdge, 4.0 * v.noise);
}

// Points that belong to a chain are measured at the parameter the fit gave them; the others are
// projected onto every chain and the nearest counts. When no chain is found, rms and maxDeviation
// are left unwritten.
bool FitProfiles(const std::vector<ReProfileCurve::Vec2>& pts, const std::vector<double>& w, double cell,
                 std::vector<ReProfileCurve::Chain>& chains, double& rms, double& maxDeviation)
{
    ReProfileCurve::Params prm;
    prm.cell = cell;
    chains = ReProfileCurve::FitChains(pts, w, prm);
    if (chains.empty()) return false;
    // Every point against its nearest chain.
    std::vector<char> taken(pts.size(), 0);
    double s = 0.0, ws = 0.0, inChains = 0.0;
    maxDeviation = 0.0;
    for (const ReProfileCurve::Chain& c : chains)
        for (size_t i = 0; i < c.points.size(); ++i) {
            const int p = c.points[i];
            taken[p] = 1;
            const double d = (c.curve.Point(c.t[i]) - pts[p]).norm();
            s += w[p] * d * d;
            ws += w[p];
            inChains += w[p];
            maxDeviation = std::max(maxDeviation, d);
        }
    for (size_t p = 0; p < pts.size(); ++p) {
        if (taken[p]) continue;
        double best = std::numeric_limits<double>::infinity();
        for (const ReProfileCurve::Chain& c : chains)
            best = std::min(best, (c.curve.Point(c.curve.ProjectGlobal(pts[p])) - pts[p]).norm());
        s += w[p] * best * best;
        ws += w[p];
        maxDeviation = std::max(maxDeviation, best);
    }
    rms = ws > 0.0 ? std::sqrt(s / ws) : 0.0;
    // Leftover points raise ws but not inChains, so this is the weight share of all chains
    // together: 96 of 100 passes, 94 does not.
    return inChains >= 0.95 * ws;
}

// The chains' point indices are used as vertex indices of fs, so the profile points must have been
// given to the fit in vertex order.
double FaceCentreRms(const ReLocalShape::FaceSet& fs, const std::function<ReProfileCurve::Vec2(const Vec3&)>& project,
                     const std::vector<ReProfileCurve::Chain>& chains, double& maxDeviation)
{
    maxDeviation = 0.0;
    // Each vertex's chain and parameter: a face's centre is searched from
    // its corners' places on the curves.
    std::vector<int> chainOf(static_cast<size_t>(fs.NumVertices()), -1);
    std::vector<double> tOf(static_cast<size_t>(fs.NumVertices()), 0.0);
    for (size_t k = 0; k < chains.size(); ++k)
        for (size_t i = 0; i < chains[k].points.size(); ++i) {
            chainOf[chains[k].points[i]] = static_cast<int>(k);
            tOf[chains[k].points[i]] = chains[k].t[i];
        }
    constexpr int kMostFaces = 4000;
    // An arc turning by 45 degrees over a chord c has the sag c/2 * tan(11.25 degrees), about
    // 0.0995 c.
    constexpr double kFacetSag = 0.1;
    const int nF = fs.NumFaces();
    // Rounded up to keep within kMostFaces: 10000 faces give a stride of 3 and 3334 measured
    // faces.
    const int stride = std::max(1, (nF + kMostFaces - 1) / kMostFaces);
    double s = 0.0, ws = 0.0;
    for (int f = 0; f < nF; f += stride) {
        const ReProfileCurve::Vec2 q = project(fs.Centroid(f));
        double best = std::numeric_limits<double>::infinity();
        for (const int v : fs.corner[f]) {
            const int k = chainOf[v];
            if (k < 0) continue;
            const ReProfileCurve::Curve& curve = chains[static_cast<size_t>(k)].curve;
            best = std::min(best, (curve.Point(curve.Project(q, tOf[v])) - q).norm());
        }
        // No corner lies on a chain, so there is no starting parameter and every chain is searched
        // in full.
        if (!std::isfinite(best))
            for (const ReProfileCurve::Chain& c : chains)
                best = std::min(best, (c.curve.Point(c.curve.ProjectGlobal(q)) - q).norm());
        if (!std::isfinite(best)) continue;
        // A flat face whose corners lie on a curved surface departs from it
        // between them by its sag, a tenth of its longest edge where the
        // surface turns by 45 degrees across it: only what lies beyond counts.
        double longest = 0.0;
        for (int k = 0; k < 3; ++k)
            longest = std::max(longest, (fs.pos[fs.corner[f][k]] - fs.pos[fs.corner[f][(k + 1) % 3]]).norm());
        // With a longest edge of 2 the allowance is 0.2: a centre 0.15 off counts as 0, one 0.5
        // off as 0.3.
        best = std::max(0.0, best - kFacetSag * longest);
        s += fs.area[f] * best * best;
        ws += fs.area[f];
        maxDeviation = std::max(maxDeviation, best);
    }
    return ws > 0.0 ? std::sqrt(s / ws) : 0.0;
}

// Only the rms decides; a single distant face shows in maxDeviation without failing the fit. On
// false, rms and maxDeviation keep the values they came with.
bool FacesOnProfiles(const ReLocalShape::FaceSet& fs, const std::function<ReProfileCurve::Vec2(const Vec3&)>& project,
                     const std::vector<ReProfileCurve::Chain>& chains, double tolerance, double& rms,
                     double& maxDeviation, std::string& reason)
{
    double faceMax = 0.0;
    const double faceRms = FaceCentreRms(fs, project, chains, faceMax);
    if (faceRms > tolerance) {
        reason = "the faces lie off the surface between their corners: rms distance " + std::to_string(faceRms) +
                 " exceeds the tolerance " + std::to_string(tolerance);
        return false;
    }
    rms = std::max(rms, faceRms);
    maxDeviation = std::max(maxDeviation, faceMax);
    return true;
}

void Extent(const std::vector<double>& values, const std::vector<int>& indices, double& lo, double& hi)
{
    std::vector<double> v;
    v.reserve(indices.size());
    for (int i : indices) v.push_back(values[i]);
    if (v.empty()) {
        lo = hi = 0.0;
        return;
    }
    std::sort(v.begin(), v.end());
    // Below 1000 values k is 0 and the plain minimum and maximum result; 2500 values give k = 2,
    // the third smallest and third largest.
    const size_t k = v.size() / 1000;
    lo = v[k];
    hi = v[v.size() - 1 - k];
}

// Expects a unit n, held in a different object from e1, because n is read again after e1 is
// written. The axis picked has a component along n below 0.6, since x and y both at 0.6 or more
// leave z at most 0.53. The projection is therefore longer than 0.8 and normalises well. e1, e2, n
// are right-handed.
void Frame(const Vec3& n, Vec3& e1, Vec3& e2)
{
    const Vec3 t = std::abs(n.x()) < 0.6 ? Vec3::UnitX() : (std::abs(n.y()) < 0.6 ? Vec3::UnitY() : Vec3::UnitZ());
    e1 = (t - t.dot(n) * n).normalized();
    e2 = n.cross(e1);
}

}  // namespace ReSwept
