// Region decomposition: model-gated region growing, dissolution of small
// regions, merging by surface fit, border refinement.
#include "kernel/algo/MeshDecompose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <tuple>
#include <unordered_map>

#include "MeshLocalShape.h"
#include "SurfaceModels.h"
#include "kernel/ReMesh.h"

namespace {

using ReLocalShape::FaceSet;
using ReLocalShape::Vec3;
using ReSurfaceModels::Kind;
using ReSurfaceModels::Model;
using ReSurfaceModels::Sample;

constexpr double kPi = 3.14159265358979323846;

// Faces of a region handed to the fits: at most this many, spread evenly.
constexpr size_t kGrowSample = 500;
constexpr size_t kMergeSample = 200;
// Regions grown to fewer faces are given up.
constexpr size_t kMinGrown = 6;
// Free faces this many rings deep from a region join it whatever its
// surface (the seams between regions); deeper ones only where it fits.
constexpr int kSeamRings = 2;

ObjectType TypeOf(Kind k)
{
    switch (k) {
    case Kind::Plane:
        return OT_QUADRICPLANE;
    case Kind::Sphere:
        return OT_QUADRICSPHERE;
    case Kind::Cylinder:
        return OT_QUADRICCYLINDER;
    case Kind::Cone:
        return OT_QUADRICCONE;
    default:
        return OT_UNKNOWN;
    }
}

struct Region {
    Model model;
    std::vector<int> faces;  // local faces
    bool alive = true;
};

}  // namespace

// The kept work: the parameters it was done with, the faces, and the
// decomposer's state after the small regions are dissolved.
struct MeshDecompositionCache::Work {
    double neighbourhoodRadius = 0.0, distanceTolerance = 0.0, minRelativeTolerance = 0.0, angleTolerance = 0.0;
    int minRegionFaces = 0;
    double minRegionFraction = 0.0;
    FaceSet fs;
    std::vector<ReLocalShape::VertexShape> shape;
    double radius = 0.0, noise = 0.0, tolD = 0.0, tolAngle = 0.0, cosTol = 0.0, totalArea = 0.0;
    std::vector<int> label, queuedBy, stamp, order, rank;
    std::vector<char> tried;
    int seeds = 0;
    std::vector<Region> regions;
};

namespace {

// The phases of the work, weighted in the progress by their usual share of
// the time.
enum Phase { Gather, LocalShape, Growing, Dissolving, Merging, Refining, Completing };

class Decomposer {
public:
    Decomposer(const ReMesh& mesh, const std::vector<int>* faces, const MeshDecompositionParams& params)
        : m_mesh(mesh), m_area(faces), m_params(params),
          m_phase(params.progress.Phases({3, 32, 35, 2, 13, 12, 3}))
    {
    }

    MeshDecompositionResult Run()
    {
        MeshDecompositionResult r;
        if (!GatherFaces(r)) return r;
        MeshDecompositionCache* cache = m_params.cache.get();
        if (cache != nullptr && cache->kept && Matches(*cache->kept)) {
            TakeFrom(*cache->kept);
            for (const Phase p : {LocalShape, Growing, Dissolving}) m_phase[p].Done();
            r.noise = m_noise;
            r.distanceTolerance = m_tolD;
            r.angleTolerance = m_tolAngle;
        } else {
            if (!Prepare(r)) return r;
            if (!Grow() || !Dissolve()) {
                r.Stop();
                return r;
            }
            if (cache != nullptr) {
                cache->kept = std::make_unique<MeshDecompositionCache::Work>();
                KeepIn(*cache->kept);
            }
        }
        if (!Merge() || !Refine() || !Complete()) {
            r.Stop();
            return r;
        }
        Settle();
        Output(r);
        return r;
    }

    // ------------------------------------------------------------ kept work
    // Whether the kept work was done over these faces at these positions
    // with these parameters (the sensitivity aside).
    bool Matches(const MeshDecompositionCache::Work& w) const
    {
        const MeshDecompositionParams& p = m_params;
        return w.neighbourhoodRadius == p.neighbourhoodRadius && w.distanceTolerance == p.distanceTolerance &&
               w.minRelativeTolerance == p.minRelativeTolerance && w.angleTolerance == p.angleTolerance &&
               w.minRegionFaces == p.minRegionFaces && w.minRegionFraction == p.minRegionFraction &&
               w.fs.meshFace == m_fs.meshFace && w.fs.meshVertex == m_fs.meshVertex && w.fs.corner == m_fs.corner &&
               w.fs.pos == m_fs.pos;
    }

    void KeepIn(MeshDecompositionCache::Work& w) const
    {
        const MeshDecompositionParams& p = m_params;
        w.neighbourhoodRadius = p.neighbourhoodRadius;
        w.distanceTolerance = p.distanceTolerance;
        w.minRelativeTolerance = p.minRelativeTolerance;
        w.angleTolerance = p.angleTolerance;
        w.minRegionFaces = p.minRegionFaces;
        w.minRegionFraction = p.minRegionFraction;
        w.fs = m_fs;
        w.shape = m_shape;
        w.radius = m_radius;
        w.noise = m_noise;
        w.tolD = m_tolD;
        w.tolAngle = m_tolAngle;
        w.cosTol = m_cosTol;
        w.label = m_label;
        w.queuedBy = m_queuedBy;
        w.tried = m_tried;
        w.stamp = m_stamp;
        w.order = m_order;
        w.rank = m_rank;
        w.totalArea = m_totalArea;
        w.seeds = m_seeds;
        w.regions = m_regions;
    }

    void TakeFrom(const MeshDecompositionCache::Work& w)
    {
        m_shape = w.shape;
        m_radius = w.radius;
        m_noise = w.noise;
        m_tolD = w.tolD;
        m_tolAngle = w.tolAngle;
        m_cosTol = w.cosTol;
        m_label = w.label;
        m_queuedBy = w.queuedBy;
        m_tried = w.tried;
        m_stamp = w.stamp;
        m_order = w.order;
        m_rank = w.rank;
        m_totalArea = w.totalArea;
        m_seeds = w.seeds;
        m_regions = w.regions;
    }

    // done of total within the phase; false once stopped.
    bool Report(Phase p, std::int64_t done, std::int64_t total) const
    {
        const std::int64_t share = total > 0 ? std::clamp<std::int64_t>(100 * done / total, 0, 100) : 100;
        return m_phase[p].ReportShare(static_cast<int>(share));
    }

    // ------------------------------------------------------------ preparation
    // The faces of the area.
    bool GatherFaces(MeshDecompositionResult& r)
    {
        if (!m_phase[Gather].ReportShare(0)) {
            r.Stop();
            return false;
        }
        const std::int64_t n = m_area ? static_cast<std::int64_t>(m_area->size()) : m_mesh.GetNumOfFaces();
        m_threads = ReLocalShape::ThreadsFor(m_params.threads, n);
        if (!ReLocalShape::BuildFaceSet(m_mesh, m_area, m_threads, m_fs, r.reason)) return false;
        if (m_fs.NumFaces() == 0) {
            r.reason = "no face to decompose";
            return false;
        }
        if (!(m_fs.meanEdge > 0.0) || !std::isfinite(m_fs.diagonal)) {
            r.reason = "the faces have no extent or coordinates that are not finite";
            return false;
        }
        return true;
    }

    // The local fits, the noise and the tolerances.
    bool Prepare(MeshDecompositionResult& r)
    {
        for (double a : m_fs.area) m_totalArea += a;
        m_radius = m_params.neighbourhoodRadius > 0.0 ? m_params.neighbourhoodRadius : ReLocalShape::DefaultRadius(m_fs);

        const std::int64_t nV = m_fs.NumVertices();
        if (!ReLocalShape::FitAllVertices(m_fs, m_radius, m_threads, m_shape,
                                          [this, nV](std::int64_t done) { return Report(LocalShape, done, nV); })) {
            r.Stop();
            return false;
        }
        m_tolAngle = m_params.angleTolerance > 0.0 ? m_params.angleTolerance : ReLocalShape::AutomaticAngle(m_fs, m_shape, m_threads);
        m_cosTol = std::cos(m_tolAngle * kPi / 180.0);
        m_noise = ReLocalShape::MeasureNoise(m_fs, m_shape, m_tolAngle);
        const double floorTol = std::max(m_params.minRelativeTolerance, 0.0) * m_fs.diagonal;
        m_tolD = m_params.distanceTolerance > 0.0 ? m_params.distanceTolerance : std::max(3.0 * m_noise, floorTol);
        if (!(m_tolD > 0.0)) m_tolD = 1e-6 * m_fs.diagonal;
        r.noise = m_noise;
        r.distanceTolerance = m_tolD;
        r.angleTolerance = m_tolAngle;
        return true;
    }

    // ---------------------------------------------------------------- gating
    // How far the face lies from the model: the mean corner distance in
    // distance tolerances plus the normal's turn in angle tolerances (at the
    // tolerance, 1 each).  Negative (does not fit) past either tolerance or
    // when the largest corner distance passes 1.5 tolerances.
    double Fit(int f, const Model& m) const { return Cost(f, m, true); }
    double Cost(int f, const Model& m, bool gated = false) const
    {
        if (!m.Valid()) return gated ? -1.0 : std::numeric_limits<double>::infinity();
        double sum = 0.0, worst = 0.0;
        for (int v : m_fs.corner[f]) {
            const double d = m.Distance(m_fs.pos[v]);
            sum += d;
            worst = std::max(worst, d);
        }
        const double mean = sum / 3.0;
        if (gated && (!(mean <= m_tolD) || !(worst <= 1.5 * m_tolD))) return -1.0;
        double turn = 0.0;
        if (m_fs.area[f] > 0.0) {
            const double c = std::abs(m.Normal(m_fs.Centroid(f)).dot(m_fs.normal[f]));
            if (gated && c < m_cosTol) return -1.0;
            turn = (1.0 - c) / std::max(1.0 - m_cosTol, 1e-9);
        }
        const double cost = mean / m_tolD + turn;
        return std::isfinite(cost) ? cost : (gated ? -1.0 : std::numeric_limits<double>::infinity());
    }

    void SampleOf(const std::vector<int>& faces, size_t cap, Sample& s) const
    {
        s.Clear();
        const size_t n = faces.size();
        if (n <= cap) {
            for (int f : faces) s.AddFace(m_fs, f);
            return;
        }
        for (size_t i = 0; i < cap; ++i) s.AddFace(m_fs, faces[i * n / cap]);
    }

    Model FitRegion(const std::vector<int>& faces, size_t cap) const
    {
        Sample s;
        SampleOf(faces, cap, s);
        return ReSurfaceModels::SelectModel(s, m_tolD);
    }

    // ----------------------------------------------------------------- growth
    bool Grow()
    {
        const int nF = m_fs.NumFaces();
        m_label.assign(static_cast<size_t>(nF), -1);
        m_queuedBy.assign(static_cast<size_t>(nF), -1);
        m_tried.assign(static_cast<size_t>(nF), 0);
        m_stamp.assign(static_cast<size_t>(m_fs.NumVertices()), -1);

        // Seeds: the smoothest faces first, ties by position in the area.
        // Smooth: the largest residual of the corners' local fits, plus how
        // much their principal curvatures differ (seen over the fit radius),
        // which puts seams between tangent surfaces late.  Faces whose
        // residual exceeds twice the noise lie at edges and never seed.
        std::vector<float> score(static_cast<size_t>(nF)), residual(static_cast<size_t>(nF));
        const float reach2 = static_cast<float>(0.25 * m_radius * m_radius);
        for (int f = 0; f < nF; ++f) {
            float r = 0.0f, lo1 = std::numeric_limits<float>::max(), hi1 = -lo1, lo2 = lo1, hi2 = -lo1;
            for (int v : m_fs.corner[f]) {
                const ReLocalShape::VertexShape& s = m_shape[v];
                r = std::max(r, s.residual < 0.0f ? std::numeric_limits<float>::infinity() : s.residual);
                lo1 = std::min(lo1, s.k1);
                hi1 = std::max(hi1, s.k1);
                lo2 = std::min(lo2, s.k2);
                hi2 = std::max(hi2, s.k2);
            }
            residual[f] = r;
            score[f] = r + reach2 * std::max(hi1 - lo1, hi2 - lo2);
        }
        m_order.resize(static_cast<size_t>(nF));
        for (int f = 0; f < nF; ++f) m_order[f] = f;
        std::sort(m_order.begin(), m_order.end(), [&score](int a, int b) { return score[a] != score[b] ? score[a] < score[b] : a < b; });
        const std::vector<int>& order = m_order;
        m_rank.resize(static_cast<size_t>(nF));
        for (int i = 0; i < nF; ++i) m_rank[m_order[i]] = i;
        const double floorTol = std::max(m_params.minRelativeTolerance, 0.0) * m_fs.diagonal;
        const float limit = static_cast<float>(2.0 * m_noise + 0.5 * floorTol);

        std::int64_t assigned = 0, nextReport = 0;
        for (int seed : order) {
            if (residual[seed] > limit || m_label[seed] >= 0 || m_tried[seed]) continue;
            assigned += GrowFrom(seed);
            if (assigned >= nextReport) {
                if (!Report(Growing, assigned, nF)) return false;
                nextReport = assigned + 65536;
            }
        }
        // Smooth stretches no seed reached (rougher data, or shapes no model
        // follows): one more region from the smoothest face of each free
        // piece large enough to lead.  Piece sizes hold until a region grows.
        std::vector<int> pieceSize(static_cast<size_t>(nF), 0), pieceEpoch(static_cast<size_t>(nF), -1);
        int epoch = 0;
        for (int seed : order) {
            if (m_label[seed] >= 0 || m_tried[seed]) continue;
            if (pieceEpoch[seed] != epoch) FreePiece(seed, epoch, pieceEpoch, pieceSize);
            if (pieceSize[seed] < MinLeading()) continue;
            assigned += GrowFrom(seed);
            ++epoch;
            if (assigned >= nextReport) {
                if (!Report(Growing, assigned, nF)) return false;
                nextReport = assigned + 65536;
            }
        }
        return m_phase[Growing].Done();
    }

    // Regions with at least this area lead whatever their face count.
    double MinLeadingArea() const { return std::max(m_params.minRegionFraction, 0.0) * m_totalArea; }

    int MinLeading() const
    {
        return std::max(std::max(m_params.minRegionFaces, 1),
                        static_cast<int>(std::ceil(m_params.minRegionFraction * m_fs.NumFaces())));
    }

    // Marks the free piece around f with the epoch and its face count.
    void FreePiece(int f, int epoch, std::vector<int>& pieceEpoch, std::vector<int>& pieceSize) const
    {
        std::vector<int> piece{f};
        pieceEpoch[f] = epoch;
        for (size_t i = 0; i < piece.size(); ++i)
            for (int h : m_fs.adj[piece[i]])
                if (h >= 0 && m_label[h] < 0 && pieceEpoch[h] != epoch) {
                    pieceEpoch[h] = epoch;
                    piece.push_back(h);
                }
        for (int g : piece) pieceSize[g] = static_cast<int>(piece.size());
    }

    // Grows one region from the seed; returns its face count.
    // The simplest surface explaining, within the tolerance, the faces met
    // from the seed across edges that turn less than the angle tolerance,
    // within one neighbourhood radius; else the seed face's plane.
    Model PatchModel(int seed) const
    {
        constexpr size_t kPatchFaces = 40;
        const Vec3 c0 = m_fs.Centroid(seed);
        const double r2 = m_radius * m_radius;
        std::vector<int> patch{seed};
        for (size_t i = 0; i < patch.size() && patch.size() < kPatchFaces; ++i) {
            const int f = patch[i];
            for (int h : m_fs.adj[f]) {
                if (h < 0 || std::find(patch.begin(), patch.end(), h) != patch.end()) continue;
                if (std::abs(m_fs.normal[f].dot(m_fs.normal[h])) < m_cosTol) continue;
                if ((m_fs.Centroid(h) - c0).squaredNorm() > r2) continue;
                patch.push_back(h);
                if (patch.size() >= kPatchFaces) break;
            }
        }
        Model plane;
        plane.kind = Kind::Plane;
        plane.origin = c0;
        plane.axis = m_fs.normal[seed];
        if (patch.size() < 4) return plane;
        Sample s;
        for (int f : patch) s.AddFace(m_fs, f);
        const Model m = ReSurfaceModels::SelectModel(s, m_tolD);
        return m.Valid() && ReSurfaceModels::Rms(m, s) <= m_tolD ? m : plane;
    }

    // Regions grown to fewer than minFaces faces and less than minArea are
    // given up.
    int GrowFrom(int seed, size_t minFaces = kMinGrown, double minArea = std::numeric_limits<double>::infinity())
    {
        const int id = static_cast<int>(m_regions.size());
        m_regions.emplace_back();
        // The seed's smoothest corner gives the first surface: its local
        // quadric, trusted within one neighbourhood radius until the region
        // is large enough for a fit of its own.  A quadric that does not
        // follow its own neighbourhood within the tolerance spans an edge
        // (coarse meshes): the surface of the faces around the seed that
        // no edge parts from it starts the region instead.
        int best = m_fs.corner[seed][0];
        for (int v : m_fs.corner[seed])
            if (m_shape[v].residual >= 0.0f && m_shape[v].residual < m_shape[best].residual) best = v;
        std::vector<int> scratch;
        const ReLocalShape::LocalQuadric q =
            ReLocalShape::FitVertex(m_fs, best, m_radius, m_stamp, m_fs.NumVertices() + m_seeds++, scratch);
        Model model;
        model.kind = Kind::HeightField;
        model.field = q;
        if (!q.ok || !(q.residual <= m_tolD)) model = PatchModel(seed);
        const Vec3 centre = m_fs.pos[best];
        const double reach2 = 2.25 * m_radius * m_radius;
        bool local = true;

        std::vector<int> faces{seed}, queue, rejected;
        m_label[seed] = id;
        m_queuedBy[seed] = id;
        const auto pushNeighbours = [&](int f) {
            for (int h : m_fs.adj[f])
                if (h >= 0 && m_label[h] < 0 && m_queuedBy[h] != id) {
                    m_queuedBy[h] = id;
                    queue.push_back(h);
                }
        };
        pushNeighbours(seed);
        size_t head = 0, lastFit = 1;
        for (int round = 0; round < 4; ++round) {
            const size_t startSize = faces.size();
            while (head < queue.size()) {
                const int g = queue[head++];
                if (m_label[g] >= 0) continue;
                bool ok = Fit(g, model) >= 0.0;
                if (ok && local)
                    for (int v : m_fs.corner[g]) ok = ok && (m_fs.pos[v] - centre).squaredNorm() <= reach2;
                if (!ok) {
                    rejected.push_back(g);
                    continue;
                }
                m_label[g] = id;
                faces.push_back(g);
                pushNeighbours(g);
                if (faces.size() >= std::max<size_t>(12, 2 * lastFit)) {
                    const Model refit = FitRegion(faces, kGrowSample);
                    if (refit.Valid()) {
                        model = refit;
                        local = false;
                    }
                    lastFit = faces.size();
                    queue.insert(queue.end(), rejected.begin(), rejected.end());
                    rejected.clear();
                }
            }
            // The front has stopped: a fit over the whole region, then the
            // rejected front once more, as long as a round still takes faces.
            if (faces.size() >= 4 && faces.size() != lastFit) {
                const Model refit = FitRegion(faces, kGrowSample);
                if (refit.Valid()) {
                    model = refit;
                    local = false;
                }
                lastFit = faces.size();
            }
            if (rejected.empty() || (round > 0 && faces.size() == startSize)) break;
            queue.swap(rejected);
            rejected.clear();
            head = 0;
        }
        for (int g : rejected) m_queuedBy[g] = -1;
        for (size_t i = head; i < queue.size(); ++i) m_queuedBy[queue[i]] = -1;
        double area = 0.0;
        for (int f : faces) area += m_fs.area[f];
        if (faces.size() < minFaces && !(area >= minArea)) {
            // Too small to be a surface (a noisy face the regions around it
            // turned down): the faces go back, never to seed again.
            for (int f : faces) {
                m_label[f] = -1;
                m_queuedBy[f] = -1;
                m_tried[f] = 1;
            }
            m_regions.pop_back();
            return 0;
        }
        Region& r = m_regions[id];
        r.model = (local || lastFit != faces.size()) ? FitRegion(faces, kGrowSample) : model;
        r.faces = std::move(faces);
        return static_cast<int>(r.faces.size());
    }

    // ----------------------------------------------------------- dissolution
    // Regions explained by the surfaces of larger neighbours (pieces of a
    // surface grown from a second seed, strips along smooth seams) go to
    // them, smallest first.
    bool Dissolve()
    {
        const int nR = static_cast<int>(m_regions.size());
        std::vector<int> order(static_cast<size_t>(nR));
        for (int i = 0; i < nR; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [this](int a, int b) {
            const size_t sa = m_regions[a].faces.size(), sb = m_regions[b].faces.size();
            return sa != sb ? sa < sb : a < b;
        });
        std::vector<int> neighbours, choice;
        for (int j : order) {
            Region& J = m_regions[j];
            if (!J.alive) continue;
            neighbours.clear();
            for (int f : J.faces)
                for (int h : m_fs.adj[f]) {
                    const int l = h >= 0 ? m_label[h] : -1;
                    if (l >= 0 && l != j && m_regions[l].faces.size() > J.faces.size()) neighbours.push_back(l);
                }
            if (neighbours.empty()) continue;
            std::sort(neighbours.begin(), neighbours.end());
            neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
            double total = 0.0, taken = 0.0;
            choice.assign(J.faces.size(), -1);
            for (size_t i = 0; i < J.faces.size(); ++i) {
                const int f = J.faces[i];
                double bestCost = -1.0;
                for (int l : neighbours) {
                    const double c = Fit(f, m_regions[l].model);
                    if (c >= 0.0 && (bestCost < 0.0 || c < bestCost)) {
                        bestCost = c;
                        choice[i] = l;
                    }
                }
                const double a = std::max(m_fs.area[f], 1e-300);
                total += a;
                if (choice[i] >= 0) taken += a;
            }
            if (taken < 0.9 * total) continue;
            for (size_t i = 0; i < J.faces.size(); ++i) {
                const int f = J.faces[i];
                m_label[f] = choice[i];
                if (choice[i] >= 0) m_regions[choice[i]].faces.push_back(f);
            }
            J.faces.clear();
            J.alive = false;
        }
        return m_phase[Dissolving].Done();
    }

    // ---------------------------------------------------------------- merging
    double MergeThreshold() const
    {
        const double s = std::isfinite(m_params.sensitivity) ? std::clamp(m_params.sensitivity, 0.0, 1.0) : 0.5;
        return 2.5 * std::pow(8.0, 1.0 - 2.0 * s);
    }

    struct Candidate {
        double cost;
        int a, b;
        int va, vb;
        bool operator>(const Candidate& o) const { return std::tie(cost, a, b) > std::tie(o.cost, o.a, o.b); }
    };

    // Cost of serving a and b by one surface: the larger of the two rms
    // distances, in noise levels, for the best of the kinds the two have.
    double MergeCost(int a, int b, const std::vector<Sample>& samples) const
    {
        Sample u = samples[a];
        const Sample& sb = samples[b];
        u.points.insert(u.points.end(), sb.points.begin(), sb.points.end());
        u.pointWeight.insert(u.pointWeight.end(), sb.pointWeight.begin(), sb.pointWeight.end());
        u.normals.insert(u.normals.end(), sb.normals.begin(), sb.normals.end());
        u.normalAt.insert(u.normalAt.end(), sb.normalAt.begin(), sb.normalAt.end());
        u.normalWeight.insert(u.normalWeight.end(), sb.normalWeight.begin(), sb.normalWeight.end());
        unsigned kinds = 1u << static_cast<unsigned>(Kind::Plane);
        kinds |= 1u << static_cast<unsigned>(m_regions[a].model.kind);
        kinds |= 1u << static_cast<unsigned>(m_regions[b].model.kind);
        kinds &= ReSurfaceModels::kAllKinds;
        double best = std::numeric_limits<double>::infinity();
        for (Kind k : {Kind::Plane, Kind::Sphere, Kind::Cylinder, Kind::Cone, Kind::HeightField}) {
            if (!((kinds >> static_cast<unsigned>(k)) & 1u)) continue;
            const Model m = ReSurfaceModels::FitKind(k, u);
            if (!m.Valid()) continue;
            const double c = std::max(ReSurfaceModels::Rms(m, samples[a]), ReSurfaceModels::Rms(m, sb));
            best = std::min(best, c);
        }
        return best / (m_tolD / 3.0);
    }

    bool Merge()
    {
        const int nR = static_cast<int>(m_regions.size());
        const double threshold = MergeThreshold();
        std::vector<Sample> samples(static_cast<size_t>(nR));
        std::vector<int> version(static_cast<size_t>(nR), 0);
        // Region neighbours through shared edges.
        std::vector<std::vector<int>> nbr(static_cast<size_t>(nR));
        for (int f = 0; f < m_fs.NumFaces(); ++f) {
            const int l = m_label[f];
            if (l < 0) continue;
            for (int h : m_fs.adj[f]) {
                const int k = h >= 0 ? m_label[h] : -1;
                if (k >= 0 && k != l) nbr[l].push_back(k);
            }
        }
        for (int i = 0; i < nR; ++i) {
            std::sort(nbr[i].begin(), nbr[i].end());
            nbr[i].erase(std::unique(nbr[i].begin(), nbr[i].end()), nbr[i].end());
            if (m_regions[i].alive) SampleOf(m_regions[i].faces, kMergeSample, samples[i]);
        }
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> heap;
        for (int a = 0; a < nR; ++a)
            for (int b : nbr[a])
                if (a < b && m_regions[a].alive && m_regions[b].alive)
                    heap.push({MergeCost(a, b, samples), a, b, 0, 0});
        int merges = 0;
        while (!heap.empty()) {
            const Candidate c = heap.top();
            heap.pop();
            if (!m_regions[c.a].alive || !m_regions[c.b].alive || version[c.a] != c.va || version[c.b] != c.vb)
                continue;
            if (c.cost > threshold) break;
            // b joins a.
            Region& A = m_regions[c.a];
            Region& B = m_regions[c.b];
            for (int f : B.faces) m_label[f] = c.a;
            A.faces.insert(A.faces.end(), B.faces.begin(), B.faces.end());
            B.faces.clear();
            B.alive = false;
            A.model = FitRegion(A.faces, kGrowSample);
            SampleOf(A.faces, kMergeSample, samples[c.a]);
            ++version[c.a];
            std::vector<int> joined;
            std::set_union(nbr[c.a].begin(), nbr[c.a].end(), nbr[c.b].begin(), nbr[c.b].end(), std::back_inserter(joined));
            std::erase_if(joined, [&](int k) { return k == c.a || k == c.b || !m_regions[k].alive; });
            nbr[c.a] = joined;
            for (int k : joined) {
                auto& nk = nbr[k];
                std::erase(nk, c.b);
                if (!std::binary_search(nk.begin(), nk.end(), c.a)) nk.insert(std::lower_bound(nk.begin(), nk.end(), c.a), c.a);
                const int lo = std::min(c.a, k), hi = std::max(c.a, k);
                heap.push({MergeCost(lo, hi, samples), lo, hi, version[lo], version[hi]});
            }
            if (++merges % 16 == 0 && !Report(Merging, merges, nR)) return false;
        }
        return m_phase[Merging].Done();
    }

    // ------------------------------------------------------------- refinement
    // Faces on region borders, and free faces beside a region, move to the
    // neighbouring region whose surface fits them clearly better; no region
    // is emptied.  Sweeps decide from the labels as they were when the sweep
    // began.
    bool Refine()
    {
        for (Region& r : m_regions)
            if (r.alive) r.model = FitRegion(r.faces, kGrowSample);
        const int nF = m_fs.NumFaces();
        std::vector<int> todo;
        for (int f = 0; f < nF; ++f)
            if (OnBorder(f)) todo.push_back(f);
        std::vector<int> target(static_cast<size_t>(nF), -1);
        std::vector<char> mark(static_cast<size_t>(nF), 0);
        constexpr int kSweeps = 12;
        for (int sweep = 0; sweep < kSweeps && !todo.empty(); ++sweep) {
            ReLocalShape::RunBlocks(m_threads, static_cast<std::int64_t>(todo.size()), [&](int, std::int64_t b, std::int64_t e) {
                for (std::int64_t i = b; i < e; ++i) target[todo[i]] = BestRegion(todo[i]);
            }, nullptr);
            // Moves that would empty a region are dropped.
            std::unordered_map<int, int> leaving;
            for (int f : todo)
                if (target[f] != m_label[f] && m_label[f] >= 0) ++leaving[m_label[f]];
            std::vector<int> moved;
            for (int f : todo) {
                const int from = m_label[f], to = target[f];
                if (to == from) continue;
                if (from >= 0 && leaving[from] >= static_cast<int>(m_regions[from].faces.size())) continue;
                m_label[f] = to;
                moved.push_back(f);
            }
            if (moved.empty()) break;
            todo.clear();
            for (int f : moved) {
                if (!mark[f]) todo.push_back(f);
                mark[f] = 1;
                for (int h : m_fs.adj[f])
                    if (h >= 0 && !mark[h]) {
                        mark[h] = 1;
                        todo.push_back(h);
                    }
            }
            for (int f : todo) mark[f] = 0;
            std::sort(todo.begin(), todo.end());
            if (!Report(Refining, sweep + 1, kSweeps)) return false;
        }
        AbsorbEnclosed();
        CollectFaces();
        return m_phase[Refining].Done();
    }

    // The face lists again from the labels.
    void CollectFaces()
    {
        for (Region& r : m_regions) r.faces.clear();
        for (int f = 0; f < m_fs.NumFaces(); ++f)
            if (m_label[f] >= 0) m_regions[m_label[f]].faces.push_back(f);
    }

    // Free faces whose labelled neighbours (two at least) all belong to one
    // region join it: outliers of the noise inside a surface.
    void AbsorbEnclosed()
    {
        const int nF = m_fs.NumFaces();
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<std::pair<int, int>> joins;
            for (int f = 0; f < nF; ++f) {
                if (m_label[f] >= 0) continue;
                int region = -1, count = 0;
                bool mixed = false;
                for (int h : m_fs.adj[f]) {
                    const int l = h >= 0 ? m_label[h] : -1;
                    if (l < 0) continue;
                    mixed = mixed || (region >= 0 && l != region);
                    region = l;
                    ++count;
                }
                if (!mixed && count >= 2) joins.push_back({f, region});
            }
            if (joins.empty()) break;
            for (auto [f, l] : joins) m_label[f] = l;
        }
    }

    bool OnBorder(int f) const
    {
        for (int h : m_fs.adj[f])
            if (h >= 0 && m_label[h] != m_label[f] && (m_label[h] >= 0 || m_label[f] >= 0)) return true;
        return false;
    }

    // The region face f should belong to: its own unless a neighbouring
    // region's surface fits it better by a margin; for a free face, the
    // best neighbouring region that accepts it (-1 when none).
    int BestRegion(int f) const
    {
        const int own = m_label[f];
        int other = -1;
        double otherCost = 0.0;
        for (int h : m_fs.adj[f]) {
            const int l = h >= 0 ? m_label[h] : -1;
            if (l < 0 || l == own || l == other) continue;
            const double c = Fit(f, m_regions[l].model);
            if (c >= 0.0 && (other < 0 || c < otherCost || (c == otherCost && l < other))) {
                other = l;
                otherCost = c;
            }
        }
        if (own < 0 || other < 0) return own < 0 ? other : own;
        double ownCost = Fit(f, m_regions[own].model);
        if (ownCost < 0.0) ownCost = std::numeric_limits<double>::infinity();
        return otherCost < ownCost - 0.05 ? other : own;
    }

    // ------------------------------------------------------------- completion
    // Every face ends in exactly one region.  In each connected piece of
    // faces still free that the regions beside it do not explain, regions
    // grow once more from its smoothest faces, kept when they hold a few
    // faces or a leading share of the area (a side of a coarse mesh); the
    // faces left then join the bordering regions ring by ring from the
    // border, each the one whose surface lies nearest it, and beyond the
    // seam rings only one whose surface fits it.  What no region reaches
    // that way is a region of its own.
    bool Complete()
    {
        const int nF = m_fs.NumFaces();
        std::vector<int> piece(static_cast<size_t>(nF), -1), members;
        std::vector<int> neighbours;
        int pieces = 0;
        for (int seed = 0; seed < nF; ++seed) {
            if (m_label[seed] >= 0 || piece[seed] >= 0) continue;
            members.assign(1, seed);
            piece[seed] = pieces;
            neighbours.clear();
            for (size_t i = 0; i < members.size(); ++i)
                for (int h : m_fs.adj[members[i]]) {
                    if (h < 0) continue;
                    if (m_label[h] >= 0) {
                        neighbours.push_back(m_label[h]);
                    } else if (piece[h] < 0) {
                        piece[h] = pieces;
                        members.push_back(h);
                    }
                }
            ++pieces;
            std::sort(neighbours.begin(), neighbours.end());
            neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
            if (neighbours.empty()) {
                GrowWithin(members);
                continue;
            }
            if (ExplainedShare(members, [&](int f) {
                    for (int l : neighbours)
                        if (Fit(f, m_regions[l].model) >= 0.0) return true;
                    return false;
                }) >= 0.5)
                continue;
            GrowWithin(members);
        }
        if (!Report(Completing, 1, 3)) return false;

        // The rest by rings: each free face beside a region takes the
        // bordering region whose surface is nearest (decided from the labels
        // as the ring began, ties to the lower region), then the next ring.
        // Past the seam rings a face takes only a region whose surface fits
        // it: a band no surface explains (a small bore, a fillet of a kind
        // no region takes) is not handed to a plane beside it, and stays
        // for a region of its own below.
        std::vector<int> ring, next, choice;
        std::vector<char> queued(static_cast<size_t>(nF), 0);
        for (int f = 0; f < nF; ++f)
            if (m_label[f] < 0)
                for (int h : m_fs.adj[f])
                    if (h >= 0 && m_label[h] >= 0 && !queued[f]) {
                        queued[f] = 1;
                        ring.push_back(f);
                    }
        for (int depth = 0; !ring.empty(); ++depth) {
            const bool seam = depth < kSeamRings;
            choice.assign(ring.size(), -1);
            for (size_t i = 0; i < ring.size(); ++i) {
                double best = std::numeric_limits<double>::infinity();
                for (int h : m_fs.adj[ring[i]]) {
                    const int l = h >= 0 ? m_label[h] : -1;
                    if (l < 0) continue;
                    if (!seam && Fit(ring[i], m_regions[l].model) < 0.0) continue;
                    const double c = Cost(ring[i], m_regions[l].model);
                    if (choice[i] < 0 || c < best || (c == best && l < choice[i])) {
                        best = c;
                        choice[i] = l;
                    }
                }
            }
            next.clear();
            for (size_t i = 0; i < ring.size(); ++i) {
                if (choice[i] < 0) continue;
                m_label[ring[i]] = choice[i];
                for (int h : m_fs.adj[ring[i]])
                    if (h >= 0 && m_label[h] < 0 && !queued[h]) {
                        queued[h] = 1;
                        next.push_back(h);
                    }
            }
            ring.swap(next);
        }
        if (!Report(Completing, 2, 3)) return false;

        // Pieces no region reaches through an edge (apart from the rest of
        // the area, or cut off by edges of more than two faces), and pieces
        // no bordering surface fits past the seams: a region each.
        for (int seed = 0; seed < nF; ++seed) {
            if (m_label[seed] >= 0) continue;
            members.assign(1, seed);
            m_label[seed] = -2;
            for (size_t i = 0; i < members.size(); ++i)
                for (int h : m_fs.adj[members[i]])
                    if (h >= 0 && m_label[h] == -1) {
                        m_label[h] = -2;
                        members.push_back(h);
                    }
            NewRegion(members, FitRegion(members, kGrowSample));
        }
        CollectFaces();
        return m_phase[Completing].Done();
    }

    // Regions grown inside one free piece, from its smoothest faces first,
    // each kept when it holds kMinGrown faces or a leading share of the area
    // (the large faces of coarse meshes).
    void GrowWithin(std::vector<int> members)
    {
        std::sort(members.begin(), members.end(), [this](int a, int b) { return m_rank[a] < m_rank[b]; });
        for (int f : members) m_tried[f] = 0;
        const double minArea = MinLeadingArea();
        for (int seed : members)
            if (m_label[seed] < 0 && !m_tried[seed]) GrowFrom(seed, kMinGrown, minArea);
    }

    // Area share of the faces for which explained(face) holds.
    template <class Explained>
    double ExplainedShare(const std::vector<int>& faces, const Explained& explained) const
    {
        double total = 0.0, taken = 0.0;
        for (int f : faces) {
            const double a = std::max(m_fs.area[f], 1e-300);
            total += a;
            if (explained(f)) taken += a;
        }
        return total > 0.0 ? taken / total : 0.0;
    }

    void NewRegion(const std::vector<int>& faces, const Model& model)
    {
        const int id = static_cast<int>(m_regions.size());
        m_regions.emplace_back();
        m_regions[id].model = model;
        m_regions[id].faces = faces;
        for (int f : faces) m_label[f] = id;
    }

    // ------------------------------------------------------------- settling
    // No region is left over for the caller to place.  A region below the
    // leading size joins the bordering larger region whose surface lies
    // nearest it (area-weighted mean cost) when that region is free-form,
    // whose surface takes the shape of what it covers, when that region's
    // surface passes through it (its faces on the surface within the
    // distance tolerance), or when it cannot carry a surface of its own
    // (fewer faces than a grown region needs, or no surface found for it).
    // Otherwise it stays a region of its own: a small surface of its own
    // kind standing off its neighbours' (a narrow fillet, a small boss).
    // Smallest first, so that small pieces gather into larger ones.
    void Settle()
    {
        const size_t minLeading = static_cast<size_t>(MinLeading());
        const double minArea = MinLeadingArea();
        const int nR = static_cast<int>(m_regions.size());
        auto areaOf = [this](const Region& reg) {
            double a = 0.0;
            for (int f : reg.faces) a += m_fs.area[f];
            return a;
        };
        auto small = [&](const Region& reg) {
            return reg.alive && !reg.faces.empty() && reg.faces.size() < minLeading && areaOf(reg) < minArea;
        };
        std::vector<int> order;
        for (int i = 0; i < nR; ++i)
            if (small(m_regions[i])) order.push_back(i);
        std::sort(order.begin(), order.end(), [this](int a, int b) {
            const size_t sa = m_regions[a].faces.size(), sb = m_regions[b].faces.size();
            return sa != sb ? sa < sb : a < b;
        });
        std::vector<int> neighbours;
        for (int j : order) {
            Region& J = m_regions[j];
            if (!small(J)) continue;
            const bool cannotStand = J.faces.size() < kMinGrown || !J.model.Valid();
            neighbours.clear();
            for (int f : J.faces)
                for (int h : m_fs.adj[f]) {
                    const int l = h >= 0 ? m_label[h] : -1;
                    if (l < 0 || l == j) continue;
                    const size_t sl = m_regions[l].faces.size(), sj = J.faces.size();
                    if (sl > sj || (sl == sj && l < j)) neighbours.push_back(l);
                }
            std::sort(neighbours.begin(), neighbours.end());
            neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
            int best = -1;
            double bestCost = std::numeric_limits<double>::infinity();
            for (int l : neighbours) {
                const Model& m = m_regions[l].model;
                if (!cannotStand && m.kind != Kind::HeightField && !OnSurface(J.faces, m)) continue;
                double sum = 0.0, total = 0.0;
                for (int f : J.faces) {
                    const double a = std::max(m_fs.area[f], 1e-300);
                    sum += a * std::min(Cost(f, m), 1e12);
                    total += a;
                }
                const double c = sum / total;
                if (best < 0 || c < bestCost) {
                    best = l;
                    bestCost = c;
                }
            }
            if (best < 0) continue;
            Region& B = m_regions[best];
            for (int f : J.faces) m_label[f] = best;
            B.faces.insert(B.faces.end(), J.faces.begin(), J.faces.end());
            J.faces.clear();
            J.alive = false;
        }
    }

    // Whether the faces lie on the surface: nine tenths of their area within
    // the distance tolerance (the mean corner distance; the largest within
    // 1.5 tolerances), whatever their normals say.  The normals of thin
    // triangles (at the poles of a scanned sphere) turn far under noise that
    // keeps their corners on the surface.
    bool OnSurface(const std::vector<int>& faces, const Model& m) const
    {
        if (!m.Valid()) return false;
        return ExplainedShare(faces, [&](int f) {
                   double sum = 0.0, worst = 0.0;
                   for (int v : m_fs.corner[f]) {
                       const double d = m.Distance(m_fs.pos[v]);
                       sum += d;
                       worst = std::max(worst, d);
                   }
                   return sum / 3.0 <= m_tolD && worst <= 1.5 * m_tolD;
               }) >= 0.9;
    }

    // ----------------------------------------------------------------- output
    // Every region settled is kept: all of them lead, largest first.
    void Output(MeshDecompositionResult& r) const
    {
        struct Out {
            std::vector<int> faces;
            ObjectType type;
        };
        std::vector<Out> outs;
        for (const Region& reg : m_regions) {
            if (!reg.alive || reg.faces.empty()) continue;
            Out o;
            o.faces.reserve(reg.faces.size());
            for (int f : reg.faces) o.faces.push_back(m_fs.meshFace[f]);
            std::sort(o.faces.begin(), o.faces.end());
            o.type = TypeOf(reg.model.kind);
            outs.push_back(std::move(o));
        }
        std::sort(outs.begin(), outs.end(), [](const Out& a, const Out& b) {
            if (a.faces.size() != b.faces.size()) return a.faces.size() > b.faces.size();
            return a.faces.front() < b.faces.front();
        });
        r.regions.clear();
        r.regionTypes.clear();
        for (Out& o : outs) {
            r.regionTypes.push_back(o.type);
            r.regions.push_back(std::move(o.faces));
        }
        r.leadingCount = static_cast<int>(r.regions.size());
        r.unassigned.clear();
        for (int f = 0; f < m_fs.NumFaces(); ++f)
            if (m_label[f] < 0) r.unassigned.push_back(m_fs.meshFace[f]);
        std::sort(r.unassigned.begin(), r.unassigned.end());
        r.status = ReAlgoStatus::Done;
    }

    const ReMesh& m_mesh;
    const std::vector<int>* m_area;
    const MeshDecompositionParams& m_params;
    std::vector<ReProgress> m_phase;
    int m_threads = 1;

    FaceSet m_fs;
    std::vector<ReLocalShape::VertexShape> m_shape;
    double m_radius = 0.0, m_noise = 0.0, m_tolD = 0.0, m_tolAngle = 0.0, m_cosTol = 0.0;

    std::vector<int> m_label;
    std::vector<int> m_queuedBy;
    std::vector<char> m_tried;  // seeded once already
    std::vector<int> m_stamp;  // scratch of the seed fits, marked by seed count
    std::vector<int> m_order;  // faces, smoothest first
    std::vector<int> m_rank;   // place of each face in m_order
    double m_totalArea = 0.0;
    int m_seeds = 0;
    std::vector<Region> m_regions;
};

}  // namespace

MeshDecompositionCache::MeshDecompositionCache() = default;
MeshDecompositionCache::~MeshDecompositionCache() = default;

void MeshDecompositionCache::Clear()
{
    kept.reset();
}

MeshDecompositionResult DecomposeMesh(const ReMesh& mesh, const std::vector<int>* faces, const MeshDecompositionParams& params)
{
    Decomposer d(mesh, faces, params);
    return d.Run();
}
