// Primitive detection by model-driven region growing over the neighbour
// graph.
#include "kernel/algo/DetectPrimitives.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "BlockRunner.h"
#include "FitStarts.h"
#include "kernel/algo/PointNormals.h"

namespace {

using Vec3 = Eigen::Vector3d;
using Ids = std::vector<std::uint32_t>;

constexpr RePrimitiveKind kKinds[] = {RePrimitiveKind::Plane, RePrimitiveKind::Sphere, RePrimitiveKind::Cylinder,
                                      RePrimitiveKind::Cone, RePrimitiveKind::Torus};
constexpr double kPatchShare = 0.9;    // share of a seed patch a kind must explain
constexpr double kExplainShare = 0.9;  // share of a shape a more general kind must explain
constexpr double kFrontierShare = 0.3; // share of the rejected rim it must take before regrowing
constexpr double kGrowth = 1.1;        // growth that makes the more general kind win
constexpr double kSimplerSlack = 0.005;  // share a simpler kind may lose and still win
constexpr int kGrowIterations = 3;     // solver steps of the refits while growing
constexpr int kShapeIterations = 20;  // solver steps of the fits that settle a shape while detecting
constexpr int kFinalIterations = 50;
constexpr int kSettleRounds = 2;
constexpr std::size_t kTrialPoints = 3000;  // points the refits while growing and the kind trials use at most
constexpr std::size_t kCurvaturePoints = 1500;  // points a torus start from curvatures uses at most

// Indices of the points sorted along a Morton curve over their box: near
// points end up near in the order.
std::vector<std::uint32_t> SpatialOrder(std::span<const Vec3> pts, const Eigen::AlignedBox3d& box)
{
    const Vec3 lo = box.min();
    const double span = std::max(box.sizes().maxCoeff(), 1e-300);
    const auto spread = [](std::uint64_t v) {  // 21 bits to every third of 63
        v &= 0x1fffff;
        v = (v | v << 32) & 0x1f00000000ffffULL;
        v = (v | v << 16) & 0x1f0000ff0000ffULL;
        v = (v | v << 8) & 0x100f00f00f00f00fULL;
        v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
        v = (v | v << 2) & 0x1249249249249249ULL;
        return v;
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> key(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec3 q = (pts[i] - lo) / span * 2097151.0;
        key[i] = {spread(static_cast<std::uint64_t>(q.x())) | spread(static_cast<std::uint64_t>(q.y())) << 1 |
                      spread(static_cast<std::uint64_t>(q.z())) << 2,
                  static_cast<std::uint32_t>(i)};
    }
    std::sort(key.begin(), key.end());
    std::vector<std::uint32_t> order(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) order[i] = key[i].second;
    return order;
}

int Rank(RePrimitiveKind k)
{
    return static_cast<int>(k);
}

class Detector {
public:
    Detector(const ReFitSamples& in, const DetectPrimitivesParams& params) : m_in(in), m_params(params) {}

    DetectPrimitivesResult Run();

private:
    struct Grown {
        RePrimitiveKind kind;
        RePrimitive shape;
        Ids region;
        Ids rejected;  // neighbours of the region the shape turned away
    };

    bool Enabled(RePrimitiveKind k) const
    {
        switch (k) {
        case RePrimitiveKind::Plane: return m_params.planes;
        case RePrimitiveKind::Sphere: return m_params.spheres;
        case RePrimitiveKind::Cylinder: return m_params.cylinders;
        case RePrimitiveKind::Cone: return m_params.cones;
        case RePrimitiveKind::Torus: return m_params.tori;
        }
        return false;
    }

    bool Inlier(const RePrimitive& s, std::uint32_t i) const
    {
        const Vec3& p = m_points[i];
        if (std::abs(s.SignedDistance(p)) > m_eps) return false;
        return std::abs(m_normals[i].dot(s.NormalAt(p))) >= m_cosAngle;
    }

    // Share of the points the shape explains; with most > 0 of an even
    // spread of at most that many.
    double Share(const RePrimitive& s, const Ids& ids, std::size_t most = 0) const
    {
        if (ids.empty()) return 0.0;
        const std::size_t n = ids.size(), take = most > 0 ? std::min(n, most) : n;
        std::size_t in = 0;
        for (std::size_t j = 0; j < take; ++j) in += Inlier(s, ids[take == n ? j : j * n / take]) ? 1 : 0;
        return static_cast<double>(in) / static_cast<double>(take);
    }

    // Least-squares shape of the kind through the points (their normals
    // trusted for the start, or from `initial`); with most > 0 through an
    // even spread of at most that many of them.  A torus without a start
    // is tried from its centres of curvature too, and the start that
    // explains more of the points wins.
    bool Fit(const Ids& ids, RePrimitiveKind kind, int iterations, RePrimitive& out, std::size_t most = 0,
             const RePrimitive* initial = nullptr)
    {
        const std::size_t n = ids.size(), take = most > 0 ? std::min(n, most) : n;
        m_pts.resize(take);
        m_nrm.resize(take);
        for (std::size_t j = 0; j < take; ++j) {
            const std::uint32_t i = ids[take == n ? j : j * n / take];
            m_pts[j] = m_points[i];
            m_nrm[j] = m_normals[i];
        }
        FitPrimitiveParams fp;
        fp.maxIterations = iterations;
        fp.checkNormals = false;
        fp.threads = 1;
        fp.initial = initial;
        const FitPrimitiveResult r = FitPrimitive({m_pts, m_nrm, {}}, kind, fp);
        if (kind != RePrimitiveKind::Torus || initial != nullptr) {
            if (r.Ok()) out = r.shape;
            return r.Ok();
        }
        RePrimitive fromCurvature;
        if (!TorusFromCurvature(ids, fromCurvature)) {
            if (r.Ok()) out = r.shape;
            return r.Ok();
        }
        RePrimitive second;
        const bool ok2 = Fit(ids, kind, iterations, second, most, &fromCurvature);
        if (r.Ok() && (!ok2 || Share(r.shape, ids, kTrialPoints) >= Share(second, ids, kTrialPoints))) {
            out = r.shape;
            return true;
        }
        if (ok2) out = second;
        return ok2;
    }

    // A torus through the points from their centres of curvature, over the
    // neighbour graph (an even spread of at most kCurvaturePoints of them).
    bool TorusFromCurvature(const Ids& ids, RePrimitive& out) const
    {
        const std::size_t n = ids.size(), take = std::min(n, kCurvaturePoints);
        Ids at(take), rows(take * static_cast<std::size_t>(m_k));
        std::vector<Vec3> normals(take);
        for (std::size_t j = 0; j < take; ++j) {
            at[j] = ids[take == n ? j : j * n / take];
            normals[j] = m_normals[at[j]];
            std::copy_n(m_nbr.data() + static_cast<std::size_t>(at[j]) * static_cast<std::size_t>(m_k), m_k,
                        rows.data() + j * static_cast<std::size_t>(m_k));
        }
        out = RePrimitive{};
        out.kind = RePrimitiveKind::Torus;
        return ReFitCore::TorusFromCurvature(m_points, at, normals, rows.data(), m_k, out.origin, out.axis, out.radius,
                                             out.radius2);
    }

    std::uint32_t NewStamp()
    {
        if (++m_stamp == 0) {  // wrapped: clear and start again
            std::fill(m_seen.begin(), m_seen.end(), 0u);
            m_stamp = 1;
        }
        return m_stamp;
    }

    struct Found {
        RePrimitiveKind kind;
        RePrimitive shape;
        Ids members;
    };
    // Every point goes to the shape among its own and its neighbours' that
    // explains it closest (or to none), and every shape is fitted again to
    // its points; a few rounds of this settle the borders between shapes,
    // tangent ones above all.
    void Settle(std::size_t minPts, int threads);
    // Shapes next to each other that one shape explains as well as the two
    // do apart (the shape of the more general kind refitted to both, or a
    // still more general kind) become one, which then grows over the free
    // points about it.  A shape grown early from a
    // small part of a surface (a cylinder on a stretch of a torus' tube) may
    // otherwise cut the shape of the whole into pieces it cannot grow across.
    void Merge();

    // Up to `want` free points about the seed, breadth first.
    Ids Patch(std::uint32_t seed, std::size_t want);
    // Grows g over free neighbours of its region, refitting as it doubles.
    void Grow(Grown& g);

    const ReFitSamples& m_in;
    const DetectPrimitivesParams& m_params;
    // The points and normals in an order that keeps near points together
    // (m_order[i] is the caller's index of point i).
    std::vector<std::uint32_t> m_order;
    std::vector<Vec3> m_points;
    std::vector<Vec3> m_normals;
    std::vector<std::uint32_t> m_nbr;
    int m_k = 0;
    double m_eps = 0.0;
    double m_cosAngle = 0.0;
    std::vector<int> m_label;
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_stamp = 0;
    std::vector<Vec3> m_pts, m_nrm;  // scratch for fits
    std::vector<Found> m_found;
};

// Least-squares fit of the kind to the points with their normals trusted.
bool FitPoints(std::span<const Vec3> pts, std::span<const Vec3> nrm, const Ids& ids, RePrimitiveKind kind,
               int iterations, RePrimitive& out, const RePrimitive* initial)
{
    std::vector<Vec3> p(ids.size()), n(ids.size());
    for (std::size_t j = 0; j < ids.size(); ++j) {
        p[j] = pts[ids[j]];
        n[j] = nrm[ids[j]];
    }
    FitPrimitiveParams fp;
    fp.maxIterations = iterations;
    fp.checkNormals = false;
    fp.threads = 1;
    fp.initial = initial;
    const FitPrimitiveResult r = FitPrimitive({p, n, {}}, kind, fp);
    if (!r.Ok()) return false;
    out = r.shape;
    return true;
}

void Detector::Settle(std::size_t minPts, int threads)
{
    const std::size_t n = m_points.size();
    const std::size_t blocks = (n + 4095) / 4096;
    // Rounds of assignment and refit, then a last assignment to the final
    // shapes.
    for (int round = 0; round <= kSettleRounds; ++round) {
        std::vector<int> next(n, -1);
        ReFitCore::RunBlocks(threads, blocks, [&](std::size_t b) {
            int cand[65];
            for (std::size_t i = b * 4096; i < std::min(n, (b + 1) * 4096); ++i) {
                int nc = 0;
                if (m_label[i] >= 0) cand[nc++] = m_label[i];
                const std::uint32_t* nb = m_nbr.data() + i * static_cast<std::size_t>(m_k);
                for (int j = 0; j < m_k; ++j) {
                    const int l = m_label[nb[j]];
                    if (l >= 0 && std::find(cand, cand + nc, l) == cand + nc) cand[nc++] = l;
                }
                double bestD = 1e300;
                for (int c = 0; c < nc; ++c) {
                    const RePrimitive& sh = m_found[static_cast<std::size_t>(cand[c])].shape;
                    const double d = std::abs(sh.SignedDistance(m_points[i]));
                    if ((d < bestD || (d == bestD && cand[c] < next[i])) && Inlier(sh, static_cast<std::uint32_t>(i))) {
                        bestD = d;
                        next[i] = cand[c];
                    }
                }
            }
        });
        m_label.swap(next);
        for (Found& f : m_found) f.members.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (m_label[i] >= 0) m_found[static_cast<std::size_t>(m_label[i])].members.push_back(static_cast<std::uint32_t>(i));
        if (round == kSettleRounds) break;
        ReForEachPiece(threads, m_found.size(), [&](std::size_t k) {
            Found& f = m_found[k];
            RePrimitive s;
            if (f.members.size() >= minPts &&
                FitPoints(m_points, m_normals, f.members, f.kind, kFinalIterations, s, &f.shape))
                f.shape = s;
        });
    }
    // Shapes left with too few points give them up.
    std::vector<int> renumber(m_found.size(), -1);
    std::vector<Found> kept;
    for (std::size_t k = 0; k < m_found.size(); ++k)
        if (m_found[k].members.size() >= minPts) {
            renumber[k] = static_cast<int>(kept.size());
            kept.push_back(std::move(m_found[k]));
        }
    m_found.swap(kept);
    for (int& l : m_label)
        if (l >= 0) l = renumber[static_cast<std::size_t>(l)];
}

void Detector::Merge()
{
    const std::size_t n = m_points.size();
    for (bool merged = true; merged;) {
        merged = false;
        // Pairs of shapes joined by edges of the neighbour graph, the most
        // joined first.
        std::vector<std::pair<int, int>> links;
        for (std::size_t i = 0; i < n; ++i) {
            const int a = m_label[i];
            if (a < 0) continue;
            const std::uint32_t* nb = m_nbr.data() + i * static_cast<std::size_t>(m_k);
            for (int j = 0; j < m_k; ++j) {
                const int b = m_label[nb[j]];
                if (b >= 0 && b != a) links.emplace_back(std::min(a, b), std::max(a, b));
            }
        }
        std::sort(links.begin(), links.end());
        std::vector<std::pair<std::size_t, std::pair<int, int>>> pairs;
        for (std::size_t i = 0; i < links.size();) {
            std::size_t j = i;
            while (j < links.size() && links[j] == links[i]) ++j;
            pairs.push_back({j - i, links[i]});
            i = j;
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        std::vector<char> touched(m_found.size(), 0);
        for (const auto& [count, ab] : pairs) {
            auto [a, b] = ab;
            if (touched[static_cast<std::size_t>(a)] || touched[static_cast<std::size_t>(b)]) continue;
            Found* fa = &m_found[static_cast<std::size_t>(a)];
            Found* fb = &m_found[static_cast<std::size_t>(b)];
            // fa: the more general kind (of the same kind, the larger shape).
            if (Rank(fb->kind) > Rank(fa->kind) ||
                (fb->kind == fa->kind && fb->members.size() > fa->members.size())) {
                std::swap(a, b);
                std::swap(fa, fb);
            }
            Ids both = fa->members;
            both.insert(both.end(), fb->members.begin(), fb->members.end());
            std::sort(both.begin(), both.end());
            // One shape must explain both as well as the two do apart (their
            // members are their inliers): the shape of the more general kind
            // refitted to both, or else, for two curved shapes of one kind
            // (cylinders along a torus' tube), a still more general kind
            // fitted to both.  Two planes that no plane explains together
            // meet at an edge.
            const double apart = 1.0 - kSimplerSlack;
            RePrimitive joint;
            RePrimitiveKind jointKind = fa->kind;
            bool ok = Share(fa->shape, fb->members, kTrialPoints) >= kExplainShare &&
                      Fit(both, fa->kind, kShapeIterations, joint, kTrialPoints, &fa->shape) &&
                      Share(joint, both, kTrialPoints) >= apart;
            const bool curvedPair = fa->kind == fb->kind && fa->kind != RePrimitiveKind::Plane;
            for (RePrimitiveKind kind : kKinds) {
                if (ok || !curvedPair) break;
                if (Rank(kind) <= Rank(fa->kind) || !Enabled(kind)) continue;
                jointKind = kind;
                ok = Fit(both, kind, kShapeIterations, joint, kTrialPoints) &&
                     Share(joint, both, kTrialPoints) >= apart;
            }
            if (!ok) continue;
            fa->kind = jointKind;
            Grown g{fa->kind, joint, {}, {}};
            for (std::uint32_t i : both) {
                if (Inlier(joint, i)) {
                    g.region.push_back(i);
                    m_label[i] = a;
                } else {
                    m_label[i] = -1;
                }
            }
            Grow(g);
            RePrimitive refit;
            if (Fit(g.region, g.kind, kShapeIterations, refit, kTrialPoints, &g.shape)) g.shape = refit;
            fa->shape = g.shape;
            fa->members.clear();
            for (std::uint32_t i : g.region) {
                if (Inlier(g.shape, i)) {
                    fa->members.push_back(i);
                    m_label[i] = a;
                } else if (m_label[i] == a) {
                    m_label[i] = -1;
                }
            }
            std::sort(fa->members.begin(), fa->members.end());
            fb->members.clear();
            touched[static_cast<std::size_t>(a)] = touched[static_cast<std::size_t>(b)] = 1;
            merged = true;
        }
        if (!merged) break;
        // Drop the emptied shapes.
        std::vector<int> renumber(m_found.size(), -1);
        std::vector<Found> kept;
        for (std::size_t k = 0; k < m_found.size(); ++k)
            if (!m_found[k].members.empty()) {
                renumber[k] = static_cast<int>(kept.size());
                kept.push_back(std::move(m_found[k]));
            }
        m_found.swap(kept);
        for (int& l : m_label)
            if (l >= 0) l = renumber[static_cast<std::size_t>(l)];
    }
}

Ids Detector::Patch(std::uint32_t seed, std::size_t want)
{
    const std::uint32_t st = NewStamp();
    Ids out{seed};
    m_seen[seed] = st;
    for (std::size_t head = 0; head < out.size() && out.size() < want; ++head) {
        const std::uint32_t* nb = m_nbr.data() + static_cast<std::size_t>(out[head]) * static_cast<std::size_t>(m_k);
        for (int j = 0; j < m_k && out.size() < want; ++j) {
            const std::uint32_t r = nb[j];
            if (m_label[r] != -1 || m_seen[r] == st) continue;
            m_seen[r] = st;
            out.push_back(r);
        }
    }
    return out;
}

void Detector::Grow(Grown& g)
{
    const std::uint32_t st = NewStamp();
    for (std::uint32_t i : g.region) m_seen[i] = st;
    for (std::uint32_t i : g.rejected) m_seen[i] = st;
    Ids queue = g.region;
    std::size_t head = 0, lastFit = std::max<std::size_t>(g.region.size(), 8);
    for (int round = 0; round < 4; ++round) {
        while (head < queue.size()) {
            const std::uint32_t* nb = m_nbr.data() + static_cast<std::size_t>(queue[head++]) * static_cast<std::size_t>(m_k);
            for (int j = 0; j < m_k; ++j) {
                const std::uint32_t r = nb[j];
                if (m_label[r] != -1 || m_seen[r] == st) continue;
                m_seen[r] = st;
                if (Inlier(g.shape, r)) {
                    g.region.push_back(r);
                    queue.push_back(r);
                } else {
                    g.rejected.push_back(r);
                }
            }
            if (g.region.size() >= 2 * lastFit) {
                RePrimitive refit;
                if (Fit(g.region, g.kind, kGrowIterations, refit, kTrialPoints, &g.shape)) g.shape = refit;
                lastFit = g.region.size();
            }
        }
        // Out of neighbours: refit, and take the turned-away ones the new
        // shape explains.
        RePrimitive refit;
        if (Fit(g.region, g.kind, kGrowIterations, refit, kTrialPoints, &g.shape)) g.shape = refit;
        lastFit = g.region.size();
        Ids still;
        for (std::uint32_t r : g.rejected) {
            if (Inlier(g.shape, r)) {
                g.region.push_back(r);
                queue.push_back(r);
            } else {
                still.push_back(r);
            }
        }
        const bool more = still.size() < g.rejected.size();
        g.rejected.swap(still);
        if (!more) break;
    }
}

DetectPrimitivesResult Detector::Run()
{
    DetectPrimitivesResult res;
    const std::size_t n = m_in.points.size();
    const int threads = m_params.threads;
    if (!m_in.normals.empty() && m_in.normals.size() != n) {
        ReFitCore::RefuseFit(res, ReFitRefusal::BadInput);
        return res;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!m_in.points[i].allFinite() || (!m_in.normals.empty() && !m_in.normals[i].allFinite())) {
            ReFitCore::RefuseFit(res, ReFitRefusal::BadInput);
            return res;
        }
    const std::size_t minPts =
        m_params.minPoints > 0 ? static_cast<std::size_t>(m_params.minPoints) : std::max<std::size_t>(30, n / 1000);
    if (n < std::max<std::size_t>(minPts, 3)) {
        ReFitCore::RefuseFit(res, ReFitRefusal::TooFewPoints);
        return res;
    }

    Eigen::AlignedBox3d box;
    for (const Vec3& p : m_in.points) box.extend(p);
    const double diag = box.diagonal().norm();
    m_order = SpatialOrder(m_in.points, box);
    m_points.resize(n);
    for (std::size_t i = 0; i < n; ++i) m_points[i] = m_in.points[m_order[i]];

    // Neighbour graph, normals, flatness and noise.
    EstimatePointNormalsParams np;
    np.neighbours = std::clamp(m_params.neighbours, 4, 64) + 1;  // the point itself comes first
    np.keepNeighbours = true;
    np.threads = threads;
    EstimatePointNormalsResult est = EstimatePointNormals(m_points, np);
    if (!est.Ok()) {
        ReFitCore::RefuseFit(res, ReFitRefusal::BadInput);
        return res;
    }
    m_k = est.neighboursPerPoint;
    m_nbr = std::move(est.neighbourIds);
    if (m_in.normals.empty()) {
        m_normals = std::move(est.normals);
    } else {
        m_normals.resize(n);
        for (std::size_t i = 0; i < n; ++i) m_normals[i] = m_in.normals[m_order[i]].normalized();
    }
    if (m_params.epsilon > 0.0) {
        m_eps = m_params.epsilon;
    } else {
        std::vector<float> rms = est.planeRms;
        std::nth_element(rms.begin(), rms.begin() + static_cast<std::ptrdiff_t>(rms.size() / 2), rms.end());
        m_eps = std::max(3.0 * rms[rms.size() / 2], 1e-5 * diag);
    }
    res.epsilon = m_eps;
    m_cosAngle = std::cos(std::clamp(m_params.normalAngle, 0.0, 1.5707963267948966));
    m_label.assign(n, -1);
    m_seen.assign(n, 0u);

    // Seeds: flattest first.
    Ids seeds(n);
    std::iota(seeds.begin(), seeds.end(), 0u);
    std::stable_sort(seeds.begin(), seeds.end(),
                     [&est](std::uint32_t a, std::uint32_t b) { return est.variation[a] < est.variation[b]; });
    std::vector<std::uint8_t> tried(n, 0);
    const std::size_t patchSize = std::max<std::size_t>(3 * static_cast<std::size_t>(m_k), 20);

    std::size_t assigned = 0;
    for (std::uint32_t seed : seeds) {
        if (m_label[seed] != -1 || tried[seed]) continue;

        // The simplest kind that explains a patch about the seed.
        const Ids patch = Patch(seed, patchSize);
        Grown g;
        bool found = false;
        if (patch.size() >= 8) {
            for (RePrimitiveKind kind : kKinds) {
                if (!Enabled(kind)) continue;
                RePrimitive s;
                if (Fit(patch, kind, kind == RePrimitiveKind::Plane ? 0 : 5, s) && Share(s, patch) >= kPatchShare) {
                    g.kind = kind;
                    g.shape = s;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            for (std::uint32_t i : patch) tried[i] = 1;
            continue;
        }
        for (std::uint32_t i : patch)
            if (Inlier(g.shape, i)) g.region.push_back(i);
        if (g.region.empty()) g.region.push_back(seed);
        Grow(g);

        // A more general kind that explains the shape, takes in much of what
        // it turned away and grows it notably, takes over.
        for (bool changed = true; changed;) {
            changed = false;
            for (RePrimitiveKind kind : kKinds) {
                if (Rank(kind) <= Rank(g.kind) || !Enabled(kind)) continue;
                Grown h{kind, {}, g.region, g.rejected};
                if (!Fit(g.region, kind, 10, h.shape, kTrialPoints) || Share(h.shape, g.region, kTrialPoints) < kExplainShare)
                    continue;
                const double rim = Share(h.shape, g.rejected, kTrialPoints);
                if (rim < kFrontierShare || rim * static_cast<double>(g.rejected.size()) < 5.0) continue;
                Grow(h);
                if (static_cast<double>(h.region.size()) >= kGrowth * static_cast<double>(g.region.size())) {
                    g = std::move(h);
                    changed = true;
                    break;
                }
            }
        }

        // Final fit; a simpler kind that explains the points as well wins.
        RePrimitive final;
        if (!Fit(g.region, g.kind, kShapeIterations, final, kTrialPoints)) {
            for (std::uint32_t i : patch) tried[i] = 1;
            continue;
        }
        double share = Share(final, g.region, kTrialPoints);
        for (RePrimitiveKind kind : kKinds) {
            if (Rank(kind) >= Rank(g.kind) || !Enabled(kind)) continue;
            RePrimitive s;
            if (Fit(g.region, kind, kShapeIterations, s, kTrialPoints)) {
                const double sh = Share(s, g.region, kTrialPoints);
                if (sh >= share - kSimplerSlack) {
                    g.kind = kind;
                    final = s;
                    share = sh;
                    break;
                }
            }
        }
        Ids members;
        for (std::uint32_t i : g.region)
            if (Inlier(final, i)) members.push_back(i);
        if (members.size() < minPts) {
            for (std::uint32_t i : patch) tried[i] = 1;
            for (std::uint32_t i : g.region) tried[i] = 1;
            continue;
        }
        // One more growth with the final shape, then the last fit.
        Grown last{g.kind, final, members, {}};
        Grow(last);
        RePrimitive best;
        if (!Fit(last.region, last.kind, kShapeIterations, best, kTrialPoints)) best = last.shape;
        members.clear();
        for (std::uint32_t i : last.region)
            if (Inlier(best, i)) members.push_back(i);
        if (members.size() < minPts) {
            for (std::uint32_t i : g.region) tried[i] = 1;
            continue;
        }
        for (std::uint32_t i : members) m_label[i] = static_cast<int>(m_found.size());
        assigned += members.size();
        m_found.push_back({last.kind, best, std::move(members)});
        if (!m_params.progress.Report(static_cast<int>(90.0 * static_cast<double>(assigned) / static_cast<double>(n)))) {
            res.Stop();
            break;
        }
    }
    if (res.status != ReAlgoStatus::Stopped) Merge();
    if (res.status != ReAlgoStatus::Stopped) Settle(minPts, threads > 0 ? threads : ReThreadsFor(static_cast<std::int64_t>(n), 16, 20000));

    for (const Found& f : m_found) {
        DetectedPrimitive d;
        d.shape = f.shape;
        double sq = 0.0;
        for (std::uint32_t i : f.members) {
            const double dist = std::abs(f.shape.SignedDistance(m_points[i]));
            sq += dist * dist;
            d.maxDeviation = std::max(d.maxDeviation, dist);
        }
        d.rms = f.members.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(f.members.size()));
        d.points.reserve(f.members.size());
        for (std::uint32_t i : f.members) d.points.push_back(m_order[i]);
        std::sort(d.points.begin(), d.points.end());
        res.shapes.push_back(std::move(d));
    }
    res.labels.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) res.labels[m_order[i]] = m_label[i];
    if (res.status != ReAlgoStatus::Stopped) res.status = ReAlgoStatus::Done;
    return res;
}

}  // namespace

DetectPrimitivesResult DetectPrimitives(const ReFitSamples& samples, const DetectPrimitivesParams& params)
{
    return Detector(samples, params).Run();
}
