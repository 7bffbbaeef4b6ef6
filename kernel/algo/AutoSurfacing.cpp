// Feature regions, patch layout and patch surfaces of a half-edge mesh.
#include "kernel/algo/AutoSurfacing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "HEMeshPaths.h"
#include "MeshEdgeCore.h"
#include "kernel/ReEdgeIndex.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceFitting.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double ClampDetail(double d)
{
    return std::isfinite(d) ? std::clamp(d, 0.06, 1.0) : 0.5;
}

struct V3 {
    double x, y, z;  // left unset by default: large arrays of them are filled by hand
};

V3 FaceNormalArea(const ReHEMesh& m, int f, double& area)
{
    int a, b, c;
    area = 0;
    if (!m.get_three_vertices(f, a, b, c)) return {};
    const double* p = m.m_Vertices[a].m_Point;
    const double* q = m.m_Vertices[b].m_Point;
    const double* r = m.m_Vertices[c].m_Point;
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    V3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    area = 0.5 * len;
    if (len > 0) n = {n.x / len, n.y / len, n.z / len};
    return n;
}

V3 Centroid(const ReHEMesh& m, int f)
{
    int a, b, c;
    if (!m.get_three_vertices(f, a, b, c)) return {};
    const double* p = m.m_Vertices[a].m_Point;
    const double* q = m.m_Vertices[b].m_Point;
    const double* r = m.m_Vertices[c].m_Point;
    return {(p[0] + q[0] + r[0]) / 3, (p[1] + q[1] + r[1]) / 3, (p[2] + q[2] + r[2]) / 3};
}

double Dist(const V3& a, const V3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}


double Dot(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double AngleDeg(const V3& a, const V3& b)
{
    return std::acos(std::clamp(Dot(a, b), -1.0, 1.0)) * 180.0 / kPi;
}

// The face across each half-edge of each face (3 f + k), -1 on the open
// boundary: one compact array for the many passes over face neighbours,
// which otherwise read two scattered half-edge records per neighbour.
using FaceLinks = ReMeshCore::ScratchVector<int>;
// Per-face and per-vertex arrays that every pass writes in full before it
// reads them: left unset when made (first touches of large arrays are slow).
using ScratchV3 = ReMeshCore::ScratchVector<V3>;
using ScratchD = ReMeshCore::ScratchVector<double>;

FaceLinks FacesAcross(const ReHEMesh& m, int T)
{
    const size_t n = 3 * static_cast<size_t>(m.GetNumOfFaces());
    FaceLinks across(n);
    ReRunParts(T, [&](int t) {
        const auto [b, e] = RePartRange(n, T, t);
        for (size_t h = b; h < e; ++h) across[h] = hepath::FaceAcross(m, static_cast<int>(h));
    });
    return across;
}

// The scale at which feature edges are judged: face normals after `passes`
// rounds of smoothing, and the turn between two neighbours' smoothed
// normals above which their edge lies in a feature band.
struct FeatureScale {
    int passes = 0;
    bool stopped = false;
    ScratchV3 normal;  // smoothed (empty when no pass was needed)
    double limit = 0.0;      // degrees
};

double Median(std::vector<double>& v)
{
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// `raw` is taken over (left empty) once smoothing starts.
FeatureScale SmoothFeatureNormals(const ReHEMesh& m, const FaceLinks& across, ScratchV3& raw, const ScratchD& area,
                                  double angle, int T, const ReProgress& progress)
{
    constexpr int kMaxPasses = 24;
    // Noise alone rarely (about one edge in twenty) turns neighbouring
    // normals by more than twice the median turn.
    constexpr double kTailOverMedian = 3.5;
    // Edges are marked where the smoothed normals turn by more than 0.7 of
    // what a feature edge of the threshold angle leaves after the same
    // smoothing (a fillet spreads its turn far wider and stays below); the
    // smoothing goes on until noise stays under 0.5 of it.
    constexpr double kMark = 0.7, kMargin = 0.5;
    FeatureScale out;
    const int nF = static_cast<int>(raw.size()), nV = m.GetNumOfVertices(), nH = m.GetNumOfHalfEdges();
    const auto live = [&](int f) { return f >= 0 && area[f] > 0; };

    // Inner edges to measure the noise on, evenly spread (at most ~60 000).
    std::vector<int> sample;
    const int stride = std::max(1, nH / 120000);
    for (int h = 0; h < nH; h += stride) {
        const int t = m.m_HalfEdges[h].m_nTwin;
        if (t > h && live(m.m_HalfEdges[h].m_nFace) && live(m.m_HalfEdges[t].m_nFace)) sample.push_back(h);
    }
    std::vector<double> turns(sample.size());
    const auto noiseTail = [&](const ScratchV3& nrm) {
        for (size_t i = 0; i < sample.size(); ++i) {
            const int h = sample[i];
            turns[i] = AngleDeg(nrm[m.m_HalfEdges[h].m_nFace], nrm[hepath::FaceAcross(m, h)]);
        }
        return kTailOverMedian * Median(turns);
    };
    if (noiseTail(raw) <= kMargin * angle) return out;

    // A step of the threshold angle across a plane through the mesh's box
    // centre, smoothed alongside the normals: how much of a feature edge's
    // turn is left on the edges it crosses tells the smoothed turn a real
    // feature edge makes.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int v = 0; v < nV; ++v)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], m.m_Vertices[v].m_Point[k]);
            hi[k] = std::max(hi[k], m.m_Vertices[v].m_Point[k]);
        }
    const V3 dir{0.48, 0.6, 0.64};
    const double cut = dir.x * (lo[0] + hi[0]) / 2 + dir.y * (lo[1] + hi[1]) / 2 + dir.z * (lo[2] + hi[2]) / 2;
    ScratchD step(static_cast<size_t>(nF));
    ReRunParts(T, [&](int t) {
        const auto [b, e] = RePartRange(static_cast<size_t>(nF), T, t);
        for (size_t f = b; f < e; ++f) step[f] = Dot(Centroid(m, static_cast<int>(f)), dir) > cut ? 1.0 : 0.0;
    });
    std::vector<int> crossing;
    for (int f = 0; f < nF; ++f)
        for (int k = 0; k < 3; ++k) {
            const int g = across[3 * f + k];
            if (g > f && live(f) && live(g) && step[f] != step[g]) crossing.push_back(3 * f + k);
        }

    out.normal = std::move(raw);
    raw = {};
    ScratchV3 vsum(static_cast<size_t>(nV));
    ScratchD vstep(static_cast<size_t>(nV)), varea(static_cast<size_t>(nV));
    std::vector<double> left(crossing.size());
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        // Faces to vertices (area weighted), vertices back to faces.
        ReRunParts(T, [&](int t) {
            const auto [b, e] = RePartRange(static_cast<size_t>(nV), T, t);
            for (size_t v = b; v < e; ++v) {
                V3 s{0, 0, 0};
                double st = 0, a = 0;
                hepath::ForOutgoing(m, static_cast<int>(v), [&](int h) {
                    const int f = m.m_HalfEdges[h].m_nFace;
                    if (f < 0 || !live(f)) return;
                    const double w = area[f];
                    s = {s.x + w * out.normal[f].x, s.y + w * out.normal[f].y, s.z + w * out.normal[f].z};
                    st += w * step[f];
                    a += w;
                });
                vsum[v] = s;
                vstep[v] = st;
                varea[v] = a;
            }
        });
        ReRunParts(T, [&](int t) {
            const auto [b, e] = RePartRange(static_cast<size_t>(nF), T, t);
            for (size_t f = b; f < e; ++f) {
                int a, bb, c;
                if (!live(static_cast<int>(f)) || !m.get_three_vertices(static_cast<int>(f), a, bb, c)) continue;
                V3 s{vsum[a].x + vsum[bb].x + vsum[c].x, vsum[a].y + vsum[bb].y + vsum[c].y,
                     vsum[a].z + vsum[bb].z + vsum[c].z};
                const double len = std::sqrt(Dot(s, s));
                if (len > 0) out.normal[f] = {s.x / len, s.y / len, s.z / len};
                const double w = varea[a] + varea[bb] + varea[c];
                if (w > 0) step[f] = (vstep[a] + vstep[bb] + vstep[c]) / w;
            }
        });
        for (size_t i = 0; i < crossing.size(); ++i) {
            const int h = crossing[i];
            left[i] = std::abs(step[m.m_HalfEdges[h].m_nFace] - step[hepath::FaceAcross(m, h)]);
        }
        const double featureTurn = angle * (crossing.empty() ? 1.0 : Median(left));
        const double tail = noiseTail(out.normal);
        out.passes = pass;
        out.limit = std::max(kMark * featureTurn, tail);
        if (tail <= kMargin * featureTurn) break;
        if (!progress.ReportShare(10 + 90 * pass / kMaxPasses)) {
            out.stopped = true;
            return out;
        }
    }
    if (!progress.Done()) out.stopped = true;
    return out;
}

// A face two of whose edge neighbours carry one other label takes that
// label (where `may(face, neighbour)` allows, the neighbour a face of that
// label across one of its edges), until no such face is left.
// Such a face folds the border back on itself: the border runs along two of
// its edges, out and back round its corner (on a strip of slivers along a
// crease, out and back along the strip's whole length), and the curve
// fitted along it doubles back, which the surfaces on both sides then share
// and sewing cannot match.  Faces change one after another, each seeing the
// changes before it: on such a strip every face sees two of the other label,
// and changing all at once would only alternate the strip the other way
// round.  Every change takes at least one edge off the border (two become
// inner edges, at most one a border edge), so it ends.
// With `foldsOnly`, only where the two edges meet at less than a right
// angle (the border doubles back there; elsewhere the face may be a corner
// of the shape that a feature line runs round).
// With `sets`, a connected set of two or three faces of one label whose
// outer edges border another label more often than their own takes that
// label as well.  A tongue of one label two slivers wide reaching along
// another (the border out along one side, back along the other) has no
// face with two edges on the other label: at its tip each face sees the
// other label across one edge only, and the one-face rule leaves it.  The
// two or three faces at the tip see it across more edges than their own
// label, so the tongue goes tip first as a one-face-wide strip does.  Each
// such change, too, takes at least one edge off the border.
// Answers how many faces changed their label.
template <class May>
int StraightenLabelBorders(const ReHEMesh& m, const FaceLinks& across, std::vector<int>& label, May&& may,
                           bool foldsOnly = false, bool sets = false)
{
    const int nF = static_cast<int>(label.size());
    // Whether the face's edges other than its k-th meet at less than a
    // right angle (at the corner opposite that edge).
    const auto folds = [&](int f, int k) {
        const int apex = m.m_HalfEdges[3 * f + (k + 2) % 3].m_nOrigin;
        const int a = m.m_HalfEdges[3 * f + k].m_nOrigin, b = m.m_HalfEdges[3 * f + (k + 1) % 3].m_nOrigin;
        const double* p = m.m_Vertices[apex].m_Point;
        const double* q = m.m_Vertices[a].m_Point;
        const double* r = m.m_Vertices[b].m_Point;
        return (q[0] - p[0]) * (r[0] - p[0]) + (q[1] - p[1]) * (r[1] - p[1]) + (q[2] - p[2]) * (r[2] - p[2]) > 0;
    };
    const auto joins = [&](int f) {
        if (label[f] < 0) return -1;
        int nb[3], face[3], edge[3], c = 0;
        for (int k = 0; k < 3; ++k) {
            const int g = across[3 * f + k];
            if (g >= 0 && label[g] >= 0 && label[g] != label[f]) face[c] = g, edge[c] = k, nb[c++] = label[g];
        }
        int at = -1, other = -1;  // a neighbour of the label taken, and the edge not towards it
        if (c >= 2 && nb[0] == nb[1]) at = 0, other = c == 3 && nb[2] != nb[0] ? edge[2] : 3 - edge[0] - edge[1];
        if (c == 3 && (nb[0] == nb[2] || nb[1] == nb[2])) at = 2, other = nb[0] == nb[2] ? edge[1] : edge[0];
        if (c == 3 && nb[0] == nb[1] && nb[1] == nb[2]) other = -1;  // an island of one face
        if (at < 0 || !may(f, face[at])) return -1;
        if (foldsOnly && other >= 0 && !folds(f, other)) return -1;
        return nb[at];
    };
    // The label the set's faces take together, -1 when they keep theirs.
    const auto setJoins = [&](const int* set, int n) {
        const int own = label[set[0]];
        int nb[9], face[9], c = 0, ownEdges = 0;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                const int g = across[3 * set[i] + k];
                if (g < 0 || label[g] < 0 || std::find(set, set + n, g) != set + n) continue;
                if (label[g] == own)
                    ++ownEdges;
                else
                    face[c] = g, nb[c++] = label[g];
            }
        int best = -1, most = 0;
        for (int i = 0; i < c; ++i) {
            const int count = static_cast<int>(std::count(nb, nb + c, nb[i]));
            if (count > most) best = i, most = count;
        }
        if (best < 0 || most <= ownEdges) return -1;
        for (int i = 0; i < n; ++i)
            if (!may(set[i], face[best])) return -1;
        return nb[best];
    };
    // The smallest set of two or three faces round f that takes another
    // label; its size (0 for none), its faces in `set` and the label in `to`.
    const auto setAround = [&](int f, int* set, int& to) {
        const int own = label[f];
        if (own < 0) return 0;
        bool seesOther = false;
        int same[3], ns = 0;
        for (int k = 0; k < 3; ++k) {
            const int g = across[3 * f + k];
            if (g < 0 || label[g] < 0) continue;
            if (label[g] == own)
                same[ns++] = g;
            else
                seesOther = true;
        }
        if (!seesOther) return 0;
        set[0] = f;
        for (int i = 0; i < ns; ++i) {
            set[1] = same[i];
            if ((to = setJoins(set, 2)) >= 0) return 2;
        }
        for (int i = 0; i < ns; ++i) {
            set[1] = same[i];
            for (int j = i + 1; j < ns; ++j) {
                set[2] = same[j];
                if ((to = setJoins(set, 3)) >= 0) return 3;
            }
            for (int k = 0; k < 3; ++k) {
                const int h = across[3 * same[i] + k];
                if (h < 0 || h == f || label[h] != own || std::find(same, same + ns, h) != same + ns) continue;
                set[2] = h;
                if ((to = setJoins(set, 3)) >= 0) return 3;
            }
        }
        return 0;
    };
    std::vector<int> queue(static_cast<size_t>(nF));
    std::iota(queue.begin(), queue.end(), 0);
    std::vector<char> queued(static_cast<size_t>(nF), 1);
    int changed = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        const int f = queue[i];
        queued[f] = 0;
        int set[3] = {f, -1, -1}, n = 1;
        int to = joins(f);
        if (to < 0 && sets) n = setAround(f, set, to);
        if (to < 0) continue;
        changed += n;
        for (int j = 0; j < n; ++j) {
            label[set[j]] = to;
            for (int k = 0; k < 3; ++k) {
                const int g = across[3 * set[j] + k];
                if (g >= 0 && !queued[g]) queued[g] = 1, queue.push_back(g);
            }
        }
    }
    return changed;
}

// Regions of a noisy mesh: the faces clear of every feature band (edges
// whose smoothed normals turn by more than the limit, widened by one vertex
// ring so that a gap of an edge or two does not join two sides) form the
// cores; the band faces then go to the cores by a flood in order of the
// smallest smoothed turn, so that the fronts meet where the normals turn
// most (the feature line).  A few majority rounds straighten the border's
// zigzag.  Answers the region count, -1 when stopped.
int GrowFromCores(const ReHEMesh& m, const FaceLinks& across, const FeatureScale& scale, int minCore,
                  std::vector<int>& label, const ReProgress& progress)
{
    const int nF = static_cast<int>(label.size()), nV = m.GetNumOfVertices();
    const ScratchV3& N = scale.normal;
    const double cosLimit = std::cos(scale.limit * kPi / 180.0);
    const auto live = [&](int f) { return f >= 0 && !m.m_Faces[f].is_deleted(); };
    std::vector<char> band(static_cast<size_t>(nF), 0), vband(static_cast<size_t>(nV), 0);
    for (int f = 0; f < nF; ++f) {
        if (!live(f)) continue;
        for (int k = 0; k < 3; ++k) {
            const int g = across[3 * f + k];
            if (g >= 0 && live(g) && Dot(N[f], N[g]) < cosLimit) band[f] = 1;
        }
        if (band[f])
            for (int k = 0; k < 3; ++k) vband[m.m_HalfEdges[3 * f + k].m_nOrigin] = 1;
    }
    std::vector<char> core(static_cast<size_t>(nF), 0);
    for (int f = 0; f < nF; ++f) {
        int a, b, c;
        core[f] = live(f) && m.get_three_vertices(f, a, b, c) && !vband[a] && !vband[b] && !vband[c];
    }
    int n = 0;
    std::int64_t visited = 0;
    std::vector<int> queue;
    for (int s = 0; s < nF; ++s) {
        if (!core[s] || label[s] != -1) continue;
        label[s] = n;
        queue.assign(1, s);
        for (size_t i = 0; i < queue.size(); ++i) {
            if (!progress.Tick(++visited, 2 * static_cast<std::int64_t>(nF))) return -1;
            const int f = queue[i];
            for (int k = 0; k < 3; ++k) {
                const int g = across[3 * f + k];
                if (g >= 0 && core[g] && label[g] < 0) {
                    label[g] = n;
                    queue.push_back(g);
                }
            }
        }
        // Cores smaller than a region may be are islands the noise cut
        // out of a band: they are flooded with it.
        if (static_cast<int>(queue.size()) < minCore)
            for (int f : queue) label[f] = -2;
        else
            ++n;
    }
    for (int& l : label)
        if (l == -2) l = -1;
    // Flood of the band faces: (turn, face, label), smallest first.
    using Item = std::tuple<double, int, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> flood;
    const auto offer = [&](int f) {
        for (int k = 0; k < 3; ++k) {
            const int g = across[3 * f + k];
            if (g >= 0 && live(g) && label[g] < 0) flood.emplace(1.0 - Dot(N[f], N[g]), g, label[f]);
        }
    };
    for (int f = 0; f < nF; ++f)
        if (label[f] >= 0 && band[f] == 0) {
            // Only core faces next to the band start the flood.
            bool edge = false;
            for (int k = 0; k < 3 && !edge; ++k) {
                const int g = across[3 * f + k];
                edge = g >= 0 && live(g) && label[g] < 0;
            }
            if (edge) offer(f);
        }
    while (!flood.empty()) {
        const auto [turn, g, l] = flood.top();
        flood.pop();
        if (label[g] >= 0) continue;
        if (!progress.Tick(++visited, 2 * static_cast<std::int64_t>(nF))) return -1;
        label[g] = l;
        offer(g);
    }
    // Pieces no core reached (all band) become regions of their own.
    for (int s = 0; s < nF; ++s) {
        if (label[s] >= 0 || !live(s)) continue;
        label[s] = n;
        queue.assign(1, s);
        for (size_t i = 0; i < queue.size(); ++i) {
            const int f = queue[i];
            for (int k = 0; k < 3; ++k) {
                const int g = across[3 * f + k];
                if (g >= 0 && live(g) && label[g] < 0) {
                    label[g] = n;
                    queue.push_back(g);
                }
            }
        }
        ++n;
    }
    // Straightens the border's zigzag across the band's noise.
    StraightenLabelBorders(m, across, label, [](int, int) { return true; });
    return CanonicalizeLabels(label);
}

}  // namespace

int CanonicalizeLabels(std::vector<int>& faceLabel)
{
    int maxLabel = -1;
    for (int l : faceLabel) maxLabel = std::max(maxLabel, l);
    std::vector<int> to(static_cast<size_t>(maxLabel) + 1, -1);
    int n = 0;
    for (int& l : faceLabel) {
        if (l < 0) {
            l = -1;
            continue;
        }
        if (to[l] < 0) to[l] = n++;
        l = to[l];
    }
    return n;
}

// --- Feature regions ---------------------------------------------------------

FeatureRegionResult SegmentFeatureRegions(const ReHEMesh& m, const FeatureRegionParams& params)
{
    FeatureRegionResult r;
    const int nF = m.GetNumOfFaces();
    if (nF == 0) {
        r.reason = "the mesh has no faces";
        return r;
    }
    const double detail = ClampDetail(params.detail);
    r.angle = params.angle > 0 ? params.angle : 60.0 - 40.0 * detail;
    const double cosLimit = std::cos(r.angle * kPi / 180.0);
    const int minFaces = params.minRegionFaces > 0
                             ? params.minRegionFaces
                             : std::max(8, static_cast<int>(0.0005 * (1.5 - detail) * nF));
    std::vector<ReProgress> phase = params.progress.Phases({30, 40, 30});

    // Face normals and areas, in parallel (each face on its own).
    ScratchV3 normal(static_cast<size_t>(nF));
    ScratchD faceArea(static_cast<size_t>(nF));
    const int T = params.threads > 0 ? params.threads : ReThreadsFor(nF);
    ReRunParts(T, [&](int t) {
        const auto [b, e] = RePartRange(static_cast<size_t>(nF), T, t);
        for (size_t f = b; f < e; ++f) {
            normal[f] = FaceNormalArea(m, static_cast<int>(f), faceArea[f]);
            if (m.m_Faces[f].is_deleted()) faceArea[f] = 0;
        }
    });
    const FaceLinks across = FacesAcross(m, T);
    if (!phase[0].ReportShare(10)) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }

    // On a fine noisy scan single faces tilt by as much as a feature edge
    // turns, so edges are judged on normals smoothed over the scale of the
    // noise instead: passes of averaging over each face's vertex ring until
    // the turn between neighbouring smoothed normals that noise alone makes
    // stays well below the turn a feature edge of the threshold angle still
    // makes after the same smoothing.
    const FeatureScale scale = SmoothFeatureNormals(m, across, normal, faceArea, r.angle, T, phase[0]);
    if (scale.stopped) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    r.smoothingPasses = scale.passes;

    std::vector<int> label(static_cast<size_t>(nF), -1);
    std::vector<int> queue;
    int n = 0;
    std::int64_t visited = 0;
    if (scale.passes == 0) {
        // Clean enough: pieces joined across every edge whose dihedral angle
        // stays below the threshold (breadth first from the smallest free
        // face, so labels come out canonical).
        const auto smooth = [&](int h) {
            const int g = across[h];
            if (g < 0) return false;
            const V3& a = normal[m.m_HalfEdges[h].m_nFace];
            const V3& b = normal[g];
            return a.x * b.x + a.y * b.y + a.z * b.z >= cosLimit;
        };
        for (int s = 0; s < nF; ++s) {
            if (label[s] >= 0 || m.m_Faces[s].is_deleted()) continue;
            label[s] = n;
            queue.assign(1, s);
            for (size_t i = 0; i < queue.size(); ++i) {
                if (!phase[1].Tick(++visited, nF)) {
                    r.status = ReAlgoStatus::Stopped;
                    return r;
                }
                const int f = queue[i];
                for (int k = 0; k < 3; ++k) {
                    const int h = 3 * f + k;
                    const int g = across[h];
                    if (g >= 0 && label[g] < 0 && smooth(h)) {
                        label[g] = n;
                        queue.push_back(g);
                    }
                }
            }
            ++n;
        }
    } else {
        n = GrowFromCores(m, across, scale, minFaces, label, phase[1]);
        if (n < 0) {
            r.status = ReAlgoStatus::Stopped;
            return r;
        }
    }

    // Small pieces join the neighbour with the longest shared border,
    // smallest first; repeated until none is left (or none can join).
    for (int round = 0; round < 8; ++round) {
        std::vector<int> size(static_cast<size_t>(n), 0);
        for (int l : label)
            if (l >= 0) ++size[l];
        std::vector<std::vector<std::pair<int, double>>> shared(static_cast<size_t>(n));
        bool any = false;
        for (int f = 0; f < nF; ++f) {
            if (!phase[2].Tick(f, nF)) {
                r.status = ReAlgoStatus::Stopped;
                return r;
            }
            const int l = label[f];
            if (l < 0 || size[l] >= minFaces) continue;
            any = true;
            for (int k = 0; k < 3; ++k) {
                const int g = across[3 * f + k];
                if (g < 0 || label[g] == l || label[g] < 0) continue;
                const int a = m.m_HalfEdges[3 * f + k].m_nOrigin, b = hepath::Dest(m, 3 * f + k);
                const double len = hepath::Dist(m, a, b);
                auto& list = shared[l];
                auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == label[g]; });
                if (it == list.end())
                    list.push_back({label[g], len});
                else
                    it->second += len;
            }
        }
        if (!any) break;
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return size[a] < size[b]; });
        std::vector<int> to(static_cast<size_t>(n));
        std::iota(to.begin(), to.end(), 0);
        const auto find = [&](int x) {
            while (to[x] != x) x = to[x] = to[to[x]];
            return x;
        };
        bool joined = false;
        for (int l : order) {
            if (size[l] >= minFaces || shared[l].empty()) continue;
            const auto best = std::max_element(shared[l].begin(), shared[l].end(), [](const auto& a, const auto& b) {
                return a.second < b.second || (a.second == b.second && a.first > b.first);
            });
            const int target = find(best->first), self = find(l);
            if (target == self) continue;
            to[self] = target;
            size[target] += size[self];
            joined = true;
        }
        if (!joined) break;
        for (int& l : label)
            if (l >= 0) l = find(l);
        n = CanonicalizeLabels(label);
        if (!phase[2].ReportShare(10 * (round + 1))) {
            r.status = ReAlgoStatus::Stopped;
            return r;
        }
    }
    // Where joining small pieces (or the flood over smooth edges) left a
    // region border doubling back round a face, it runs past the face.
    StraightenLabelBorders(m, across, label, [](int, int) { return true; }, true);
    r.regionCount = CanonicalizeLabels(label);
    r.faceRegion = std::move(label);
    if (!phase[2].Done()) {
        r.status = ReAlgoStatus::Stopped;
        r.faceRegion.clear();
        return r;
    }
    r.status = ReAlgoStatus::Done;
    return r;
}

// --- Borders -------------------------------------------------------------------

LabelBorders TraceLabelBorders(const ReHEMesh& m, const std::vector<int>& faceLabel,
                               const std::vector<char>* extraCorners)
{
    LabelBorders out;
    const int nV = m.GetNumOfVertices(), nH = m.GetNumOfHalfEdges();
    const auto lab = [&](int f) { return f < 0 || f >= static_cast<int>(faceLabel.size()) ? -1 : faceLabel[f]; };
    // Border edges, each once: from the half-edge whose face has the larger label.
    struct BEdge {
        int a, b, left, right;
    };
    std::vector<BEdge> edges;
    std::vector<int> count(static_cast<size_t>(nV) + 1, 0);
    for (int h = 0; h < nH; ++h) {
        const int l = lab(m.m_HalfEdges[h].m_nFace), rr = lab(hepath::FaceAcross(m, h));
        if (l < 0 || rr >= l) continue;
        const int a = m.m_HalfEdges[h].m_nOrigin, b = hepath::Dest(m, h);
        edges.push_back({a, b, l, rr});
        ++count[a + 1];
        ++count[b + 1];
    }
    for (int v = 0; v < nV; ++v) count[v + 1] += count[v];
    std::vector<int> at(static_cast<size_t>(count[nV]));
    {
        std::vector<int> fill(count.begin(), count.end() - 1);
        for (int e = 0; e < static_cast<int>(edges.size()); ++e) {
            at[fill[edges[e].a]++] = e;
            at[fill[edges[e].b]++] = e;
        }
    }
    out.corner.assign(static_cast<size_t>(nV), 0);
    for (int v = 0; v < nV; ++v) {
        const int deg = count[v + 1] - count[v];
        if (deg == 0) continue;
        if (deg != 2 || (extraCorners != nullptr && (*extraCorners)[v])) {
            out.corner[v] = 1;
            continue;
        }
        int labels[4], nl = 0;
        const auto add = [&](int l) {
            for (int i = 0; i < nl; ++i)
                if (labels[i] == l) return;
            if (nl < 4) labels[nl++] = l;
        };
        hepath::ForOutgoing(m, v, [&](int h) { add(lab(m.m_HalfEdges[h].m_nFace)); });
        if (hepath::IsBoundaryVertex(m, v)) add(-1);
        if (nl >= 3) out.corner[v] = 1;
    }
    std::vector<char> used(edges.size(), 0);
    const auto walk = [&](int start, int e0) {
        LabelBorder b;
        b.vertices.push_back(start);
        const BEdge& first = edges[e0];
        b.left = first.a == start ? first.left : first.right;
        b.right = first.a == start ? first.right : first.left;
        int v = start, e = e0;
        while (e >= 0 && !used[e]) {
            used[e] = 1;
            const int w = edges[e].a == v ? edges[e].b : edges[e].a;
            if (w == start && !out.corner[w]) break;
            b.vertices.push_back(w);
            if (out.corner[w]) break;
            v = w;
            e = -1;
            for (int i = count[v]; i < count[v + 1]; ++i)
                if (!used[at[i]]) {
                    e = at[i];
                    break;
                }
        }
        return b;
    };
    for (int v = 0; v < nV; ++v) {
        if (!out.corner[v]) continue;
        for (int i = count[v]; i < count[v + 1]; ++i)
            if (!used[at[i]]) out.borders.push_back(walk(v, at[i]));
    }
    // Loops without corners, each walked once from its first edge, then
    // started at its smallest vertex (the walking direction kept).
    for (int e = 0; e < static_cast<int>(edges.size()); ++e) {
        if (used[e]) continue;
        LabelBorder b = walk(edges[e].a, e);
        const auto low = std::min_element(b.vertices.begin(), b.vertices.end());
        std::rotate(b.vertices.begin(), low, b.vertices.end());
        b.closed = true;
        out.borders.push_back(std::move(b));
    }
    return out;
}

// --- Patch layout ------------------------------------------------------------------

namespace {

// Face sets smaller than this are not judged or cut further when charts
// are cut (too few faces to tell a turn from the noise).
constexpr size_t kLeastJudged = 8;

// Faces of one chart and the scratch the layout shares between charts.
class Layout {
public:
    Layout(const ReHEMesh& m, const std::vector<int>& region, const PatchLayoutParams& p)
        : m(m), region(region), nF(m.GetNumOfFaces()), nV(m.GetNumOfVertices())
    {
        threads = p.threads > 0 ? p.threads : ReThreadsFor(nF);
        across = FacesAcross(m, threads);
        const double detail = ClampDetail(p.detail);
        const double spread = p.normalSpread > 0 ? p.normalSpread : 60.0 - 30.0 * detail;
        cosSpread = std::cos(std::min(spread, 89.0) * kPi / 180.0);
        // Per-face arrays are left unset here and written in the sliced
        // passes below (first touches of large arrays are slow).
        normal.resize(static_cast<size_t>(nF));
        area.resize(static_cast<size_t>(nF));
        centre.resize(static_cast<size_t>(nF));
        mark.resize(static_cast<size_t>(nF));
        fdist.resize(static_cast<size_t>(nF));
        fseed.resize(static_cast<size_t>(nF));
        chart.resize(static_cast<size_t>(nF));
        ScratchV3 raw(static_cast<size_t>(nF));
        // Per-face passes in slices, the stop asked after each slice; each
        // face is computed on its own, so any thread count gives the same.
        const int T = threads;
        const auto each = [&](auto&& fn) {
            constexpr int kSlice = 1 << 17;
            for (int first = 0; first < nF && !stopped; first += kSlice) {
                const int n = std::min(kSlice, nF - first);
                const int parts = std::min(T, 1 + n / 1024);
                ReRunParts(parts, [&](int t) {
                    const auto [b, e] = RePartRange(static_cast<size_t>(n), parts, t);
                    for (size_t f = b; f < e; ++f) fn(first + static_cast<int>(f));
                });
                stopped = !p.progress.Report(p.progress.From());
            }
        };
        each([&](int f) {
            raw[f] = FaceNormalArea(m, f, area[f]);
            centre[f] = Centroid(m, f);
            mark[f] = 0;
            fseed[f] = -1;
            fdist[f] = 0.0;
            chart[f] = -1;
        });
        // Normals for the spread test smoothed over the face's neighbours,
        // so that the scan's noise does not count as turning.  The median
        // turn between neighbouring faces of a region measures the noise's
        // tilt of one face; an average over the faces that k rounds reach
        // tilts about 1 / sqrt(k) of that.  Rounds go on until that is a
        // small share of the spread, so that noise does not push the faces
        // near a chart's limit beyond it (which would split a chart again
        // and again, the more the noisier the scan).  The rounds reach about
        // as far in length on a coarse and a fine scan of one noise: a fine
        // scan's faces tilt more and need more rounds of smaller faces.
        std::vector<double> turns;
        const int stride = std::max(1, nF / 50000);
        for (int f = 0; f < nF && !stopped; f += stride) {
            const int g = across[3 * f];
            if (g >= 0 && region[f] >= 0 && region[g] == region[f] && area[f] > 0 && area[g] > 0)
                turns.push_back(AngleDeg(raw[f], raw[g]));
        }
        const double noiseTurn = Median(turns);
        constexpr double kNoiseShareOfSpread = 1.0 / 25;
        const double ratio = noiseTurn / (kNoiseShareOfSpread * std::min(spread, 89.0));
        const int rounds = static_cast<int>(std::clamp(std::ceil(ratio * ratio), 3.0, 60.0));
        for (int round = 0; round < rounds && !stopped; ++round) {
            each([&](int f) {
                V3 s{raw[f].x * area[f], raw[f].y * area[f], raw[f].z * area[f]};
                for (int k = 0; k < 3; ++k) {
                    const int g = across[3 * f + k];
                    if (g < 0 || region[g] != region[f]) continue;
                    s.x += raw[g].x * area[g];
                    s.y += raw[g].y * area[g];
                    s.z += raw[g].z * area[g];
                }
                const double len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
                normal[f] = len > 0 ? V3{s.x / len, s.y / len, s.z / len} : raw[f];
            });
            raw.swap(normal);
        }
        normal.swap(raw);
    }

    // What one thread needs while it cuts face sets: its own mark stamp,
    // breadth-first list and step count.  Only the worker on the calling
    // thread reports progress; the others read the shared stop.
    struct Worker {
        bool reports = true;
        unsigned stamp = 0;
        std::vector<int> hops;
        std::int64_t work = 0;
        bool turns = false;  // the last set judged failed on its normals' spread
    };

    // One step of work: reports now and then, false once stopped.
    bool Alive(Worker& w)
    {
        if (stopped) return false;
        if ((++w.work & 0x3FFF) != 0 || !w.reports) return true;
        Pulse();
        return !stopped;
    }
    void Pulse()
    {
        if (!pulse.Report(pulse.From() + static_cast<int>((pulse.To() - pulse.From()) * share))) stopped = true;
    }

    // Face marks are written by the thread that owns the face's set and
    // read by any thread that looks across a set's border; stamps are
    // unique over all threads, so a mark never matches another set's.
    unsigned Mark(int f) const
    {
        return std::atomic_ref<unsigned>(const_cast<unsigned&>(mark[f])).load(std::memory_order_relaxed);
    }
    void SetMark(int f, unsigned s) { std::atomic_ref<unsigned>(mark[f]).store(s, std::memory_order_relaxed); }
    unsigned NewStamp() { return nextStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Cuts every region into charts; false when stopped.  Face sets are
    // cut on several threads, each set by one thread on its own: a set's
    // cut depends only on its faces, so the charts (numbered by their
    // smallest face at the end) are the same for any thread count.
    bool MakeCharts()
    {
        std::vector<std::vector<int>> stack;
        for (int f = 0; f < nF; ++f) {
            if (region[f] < 0) continue;
            if (region[f] >= static_cast<int>(stack.size())) stack.resize(static_cast<size_t>(region[f]) + 1);
            stack[region[f]].push_back(f);
        }
        stack.erase(std::remove_if(stack.begin(), stack.end(), [](const auto& r) { return r.empty(); }), stack.end());
        // Regions taken from the first on.
        std::reverse(stack.begin(), stack.end());
        hopMark.assign(static_cast<size_t>(nF), 0);
        std::mutex lock;
        std::condition_variable changed;
        int busy = 0;
        std::atomic<int> made{0};
        std::atomic<std::int64_t> assigned{0};
        std::exception_ptr error;
        const auto makeChart = [&](const std::vector<int>& fs) {
            const int c = made.fetch_add(1, std::memory_order_relaxed);
            for (int f : fs) chart[f] = c;
        };
        ReRunParts(threads, [&](int t) {
            Worker w;
            w.reports = t == 0;
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                // The calling thread keeps reporting (and hearing a stop)
                // while it waits for the others.
                while (stack.empty() && busy > 0 && !stopped) {
                    if (w.reports) {
                        changed.wait_for(hold, std::chrono::milliseconds(20));
                        hold.unlock();
                        Pulse();
                        hold.lock();
                    } else {
                        changed.wait(hold);
                    }
                }
                if (stopped || stack.empty()) break;
                std::vector<int> fs = std::move(stack.back());
                stack.pop_back();
                ++busy;
                hold.unlock();
                std::vector<int> a, b;
                bool split = false;
                try {
                    if (Alive(w)) {
                        if (fs.size() < kLeastJudged || Acceptable(w, fs)) {
                            makeChart(fs);
                            share = double(assigned.fetch_add(static_cast<std::int64_t>(fs.size())) + fs.size()) /
                                    std::max(nF, 1);
                        } else if (Halve(w, fs, a, b), !stopped) {
                            split = !a.empty() && !b.empty();
                            if (!split) makeChart(fs);
                        }
                    }
                } catch (...) {
                    hold.lock();
                    if (!error) error = std::current_exception();
                    stopped = true;
                    hold.unlock();
                }
                hold.lock();
                if (split) {
                    stack.push_back(std::move(a));
                    stack.push_back(std::move(b));
                }
                --busy;
                changed.notify_all();
            }
            changed.notify_all();
        });
        if (error) std::rethrow_exception(error);
        if (stopped) return false;
        charts = CanonicalizeLabels(chart);
        return true;
    }

    // Every chart made a disc with one simple border loop, which the patch
    // surfaces need to be bounded by the shared border curves.  A chart in
    // pieces is cut into them.  A chart that is no disc (a set too small to
    // be judged when it was cut, or one that could not be halved: around a
    // hole, or touching itself at a vertex), and a small one without an
    // inner vertex, joins the neighbour it shares most border with, where
    // the two make a disc; neighbours of its own region are asked first, so
    // that a feature line stays a border where it can.  False when stopped.
    bool JoinNonDiscs()
    {
        // A chart in pieces is first cut into its pieces (joined across edges).
        std::vector<std::vector<int>> faces;
        {
            std::vector<int> piece(static_cast<size_t>(nF), -1), stack;
            for (int s = 0; s < nF; ++s) {
                if (chart[s] < 0 || piece[s] >= 0) continue;
                const int id = static_cast<int>(faces.size());
                faces.emplace_back(1, s);
                piece[s] = id;
                stack.assign(1, s);
                while (!stack.empty()) {
                    const int f = stack.back();
                    stack.pop_back();
                    for (int k = 0; k < 3; ++k) {
                        const int g = across[3 * f + k];
                        if (g < 0 || piece[g] >= 0 || chart[g] != chart[f]) continue;
                        piece[g] = id;
                        faces[id].push_back(g);
                        stack.push_back(g);
                    }
                }
                std::sort(faces[id].begin(), faces[id].end());
            }
            chart = std::move(piece);
            charts = static_cast<int>(faces.size());
        }
        Worker w;
        const auto disc = [&](const std::vector<int>& fs) {
            w.stamp = NewStamp();
            for (int f : fs) SetMark(f, w.stamp);
            return IsDisc(w, fs);
        };
        // A disc that a surface can be fitted to: one too small to be judged
        // when cut that is all border (a strip or a single face) joins too.
        const auto fits = [&](const std::vector<int>& fs) {
            if (!disc(fs)) return false;
            if (fs.size() >= kLeastJudged) return true;
            std::vector<int> all, rim;
            for (int f : fs)
                for (int k = 0; k < 3; ++k) {
                    all.push_back(m.m_HalfEdges[3 * f + k].m_nOrigin);
                    const int g = across[3 * f + k];
                    if (g < 0 || Mark(g) != w.stamp) rim.push_back(m.m_HalfEdges[3 * f + k].m_nOrigin);
                }
            std::sort(all.begin(), all.end());
            std::sort(rim.begin(), rim.end());
            return std::unique(all.begin(), all.end()) - all.begin() > std::unique(rim.begin(), rim.end()) - rim.begin();
        };
        std::vector<char> judged(static_cast<size_t>(charts), 0);  // known to fit
        for (bool joined = true; joined;) {
            joined = false;
            for (int c = 0; c < charts; ++c) {
                if (faces[c].empty() || judged[c]) continue;
                if (!Alive(w)) return false;
                if (fits(faces[c])) {
                    judged[c] = 1;
                    continue;
                }
                // Neighbours: same region first, then the longest shared border.
                std::unordered_map<int, double> shared;
                for (int f : faces[c])
                    for (int k = 0; k < 3; ++k) {
                        const int g = across[3 * f + k];
                        if (g < 0 || chart[g] == c || chart[g] < 0) continue;
                        const int h = 3 * f + k;
                        shared[chart[g]] += hepath::Dist(m, m.m_HalfEdges[h].m_nOrigin, hepath::Dest(m, h));
                    }
                const int r = region[faces[c][0]];
                std::vector<std::tuple<int, double, int>> order;
                for (const auto& [n, length] : shared)
                    order.emplace_back(region[faces[n][0]] == r ? 0 : 1, -length, n);
                std::sort(order.begin(), order.end());
                for (const auto& [other, length, n] : order) {
                    std::vector<int> both = faces[n];
                    both.insert(both.end(), faces[c].begin(), faces[c].end());
                    if (!disc(both)) continue;
                    for (int f : faces[c]) chart[f] = n;
                    std::sort(both.begin(), both.end());
                    faces[n] = std::move(both);
                    faces[c].clear();
                    judged[n] = fits(faces[n]);
                    joined = true;
                    break;
                }
            }
        }
        charts = CanonicalizeLabels(chart);
        return true;
    }

    // A disc whose face normals (but a few) stay within the spread.
    bool Acceptable(Worker& w, const std::vector<int>& fs)
    {
        w.turns = false;
        const unsigned stamp = w.stamp = NewStamp();
        V3 mean{};
        double total = 0;
        for (int f : fs) {
            SetMark(f, stamp);
            mean.x += normal[f].x * area[f];
            mean.y += normal[f].y * area[f];
            mean.z += normal[f].z * area[f];
            total += area[f];
        }
        const double len = std::sqrt(mean.x * mean.x + mean.y * mean.y + mean.z * mean.z);
        if (len <= 0) return false;
        double outside = 0;
        for (int f : fs) {
            if (!Alive(w)) return false;
            if ((normal[f].x * mean.x + normal[f].y * mean.y + normal[f].z * mean.z) / len < cosSpread) outside += area[f];
        }
        if (outside > 0.02 * total) {
            w.turns = true;
            return false;
        }
        return IsDisc(w, fs);
    }

    // Faces marked with the worker's stamp form a topological disc.
    bool IsDisc(const Worker& w, const std::vector<int>& fs)
    {
        const auto in = [&](int f) { return f >= 0 && Mark(f) == w.stamp; };
        std::vector<int> verts;
        verts.reserve(fs.size() * 3);
        int borderEdges = 0, innerHalves = 0;
        std::vector<int> borderHalves;
        for (int f : fs)
            for (int k = 0; k < 3; ++k) {
                const int h = 3 * f + k;
                verts.push_back(m.m_HalfEdges[h].m_nOrigin);
                if (in(across[h]))
                    ++innerHalves;
                else {
                    ++borderEdges;
                    borderHalves.push_back(h);
                }
            }
        std::sort(verts.begin(), verts.end());
        const long V = std::unique(verts.begin(), verts.end()) - verts.begin();
        const long E = borderEdges + innerHalves / 2;
        if (V - E + static_cast<long>(fs.size()) != 1 || borderHalves.empty()) return false;
        // One loop, no vertex twice on it.
        std::vector<int> origins;
        for (int h : borderHalves) origins.push_back(m.m_HalfEdges[h].m_nOrigin);
        std::sort(origins.begin(), origins.end());
        if (std::adjacent_find(origins.begin(), origins.end()) != origins.end()) return false;
        int h = borderHalves[0], steps = 0;
        do {
            h = NextBorder(h, in);
            ++steps;
        } while (h != borderHalves[0] && steps <= borderEdges);
        return steps == borderEdges;
    }

    // The next border half-edge of a face set after border half-edge h.
    template <class In>
    int NextBorder(int h, In&& in) const
    {
        int g = m.m_HalfEdges[h].m_nNext;
        for (int guard = 0; guard < 4096; ++guard) {
            const int t = m.m_HalfEdges[g].m_nTwin;
            if (t < 0 || !in(m.m_HalfEdges[t].m_nFace)) return g;
            g = m.m_HalfEdges[t].m_nNext;
        }
        return g;
    }

    // Border loop of chart c (vertices in order); empty unless it has one loop.
    std::vector<int> ChartLoop(int c, const std::vector<int>& fs) const
    {
        const auto in = [&](int f) { return f >= 0 && chart[f] == c; };
        int start = -1, count = 0;
        for (int f : fs)
            for (int k = 0; k < 3; ++k)
                if (!in(across[3 * f + k])) {
                    ++count;
                    if (start < 0) start = 3 * f + k;
                }
        std::vector<int> loop;
        if (start < 0) return loop;
        int h = start;
        do {
            loop.push_back(m.m_HalfEdges[h].m_nOrigin);
            h = NextBorder(h, in);
        } while (h != start && static_cast<int>(loop.size()) <= count);
        if (static_cast<int>(loop.size()) != count) loop.clear();
        return loop;
    }

    // Dual-graph Dijkstra from the seeds over the marked faces.
    void FaceSearch(Worker& w, const std::vector<int>& seeds, const std::vector<int>& fs)
    {
        for (int f : fs) fseed[f] = -1;
        using Item = std::pair<double, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (size_t s = 0; s < seeds.size(); ++s) {
            fdist[seeds[s]] = 0;
            fseed[seeds[s]] = static_cast<int>(s);
            q.push({0.0, seeds[s]});
        }
        while (!q.empty()) {
            const auto [d, f] = q.top();
            q.pop();
            if (!Alive(w)) return;
            if (d > fdist[f]) continue;
            const V3& cf = centre[f];
            for (int k = 0; k < 3; ++k) {
                const int g = across[3 * f + k];
                if (g < 0 || Mark(g) != w.stamp) continue;
                const double nd = d + Dist(cf, centre[g]);
                if (fseed[g] < 0 || nd < fdist[g]) {
                    fdist[g] = nd;
                    fseed[g] = fseed[f];
                    q.push({nd, g});
                }
            }
        }
    }

    int Farthest(const std::vector<int>& fs) const
    {
        int best = fs[0];
        for (int f : fs)
            if (fseed[f] >= 0 && (fdist[f] > fdist[best] || (fdist[f] == fdist[best] && f < best))) best = f;
        return best;
    }

    // The marked face the most hops away from `from` (the smallest of equals).
    int FarthestByHops(Worker& w, int from)
    {
        std::vector<int>& hops = w.hops;
        hops.assign(1, from);
        const unsigned hopStamp = NewStamp();
        hopMark[from] = hopStamp;
        size_t levelStart = 0;
        int best = from;
        while (levelStart < hops.size()) {
            const size_t levelEnd = hops.size();
            best = *std::min_element(hops.begin() + static_cast<long>(levelStart), hops.end());
            for (size_t i = levelStart; i < levelEnd; ++i) {
                if (!Alive(w)) return -1;
                const int f = hops[i];
                for (int k = 0; k < 3; ++k) {
                    const int g = across[3 * f + k];
                    if (g < 0 || Mark(g) != w.stamp || hopMark[g] == hopStamp) continue;
                    hopMark[g] = hopStamp;
                    hops.push_back(g);
                }
            }
            levelStart = levelEnd;
        }
        return best;
    }

    // Splits a face set in two.  A set whose normals turn too far is split
    // where its normals turn (so a long fillet is cut along its length, not
    // chopped across it): a flood from the two faces whose normals differ
    // most, each face going to the side whose mean normal is nearer, the
    // sides' means updated a few times.  Any other set (not a disc) is split
    // between its two farthest faces.
    void Halve(Worker& w, const std::vector<int>& fs, std::vector<int>& a, std::vector<int>& b)
    {
        if (w.turns && SplitByNormals(w, fs, a, b)) return;
        a.clear();
        b.clear();
        w.stamp = NewStamp();
        for (int f : fs) SetMark(f, w.stamp);
        // Two far apart faces by breadth-first hops (cheap), then the split
        // by distance.
        const int s0 = FarthestByHops(w, fs[0]);
        if (s0 < 0) return;
        const int s1 = FarthestByHops(w, s0);
        if (s1 < 0 || s0 == s1) return;
        FaceSearch(w, {s0, s1}, fs);
        for (int f : fs) (fseed[f] == 1 ? b : a).push_back(f);
    }

    // A face of the set whose normal lies far from `dir`: the one at the
    // second area percentile of the turn from it, not the very farthest (a
    // face the noise or a sliver tilts alone would seed a side of one face).
    int FarthestNormal(const std::vector<int>& fs, const V3& dir) const
    {
        std::vector<std::pair<double, int>> order;
        order.reserve(fs.size());
        double total = 0;
        for (int f : fs)
            if (area[f] > 0) {
                order.push_back({Dot(normal[f], dir), f});
                total += area[f];
            }
        if (order.empty()) return fs[0];
        std::sort(order.begin(), order.end());
        double seen = 0;
        for (const auto& [d, f] : order) {
            seen += area[f];
            if (seen >= 0.02 * total) return f;
        }
        return order.back().second;
    }

    // Flood from two seeds over the set marked with the worker's stamp, in
    // order of how far each face's normal turns from its side's normal; both
    // sides stay connected.  False when stopped or when a side stays empty.
    bool SplitByNormals(Worker& w, const std::vector<int>& fs, std::vector<int>& a, std::vector<int>& b)
    {
        V3 mean{0, 0, 0};
        for (int f : fs) mean = {mean.x + normal[f].x * area[f], mean.y + normal[f].y * area[f], mean.z + normal[f].z * area[f]};
        const double len = std::sqrt(Dot(mean, mean));
        if (len <= 0) return false;
        mean = {mean.x / len, mean.y / len, mean.z / len};
        int seed[2];
        seed[0] = FarthestNormal(fs, mean);
        seed[1] = FarthestNormal(fs, normal[seed[0]]);
        if (seed[0] == seed[1]) return false;
        V3 dir[2] = {normal[seed[0]], normal[seed[1]]};
        using Item = std::tuple<double, int, int>;
        for (int round = 0; round < 3; ++round) {
            for (int f : fs) fseed[f] = -1;
            std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
            for (int s = 0; s < 2; ++s) q.emplace(0.0, seed[s], s);
            while (!q.empty()) {
                const auto [cost, f, side] = q.top();
                q.pop();
                if (fseed[f] >= 0) continue;
                if (!Alive(w)) return false;
                fseed[f] = side;
                for (int k = 0; k < 3; ++k) {
                    const int g = across[3 * f + k];
                    if (g >= 0 && Mark(g) == w.stamp && fseed[g] < 0) q.emplace(1.0 - Dot(normal[g], dir[side]), g, side);
                }
            }
            // Each side's mean normal, and its seed moved to the face nearest
            // to it (the flood then starts well inside the side).
            V3 sum[2] = {{0, 0, 0}, {0, 0, 0}};
            for (int f : fs) {
                const int s = fseed[f];
                if (s < 0) continue;
                sum[s] = {sum[s].x + normal[f].x * area[f], sum[s].y + normal[f].y * area[f], sum[s].z + normal[f].z * area[f]};
            }
            bool moved = false;
            for (int s = 0; s < 2; ++s) {
                const double l = std::sqrt(Dot(sum[s], sum[s]));
                if (l <= 0) return false;
                dir[s] = {sum[s].x / l, sum[s].y / l, sum[s].z / l};
                int best = seed[s];
                double high = Dot(normal[best], dir[s]);
                for (int f : fs)
                    if (fseed[f] == s && area[f] > 0 && Dot(normal[f], dir[s]) > high) high = Dot(normal[f], dir[s]), best = f;
                moved |= best != seed[s];
                seed[s] = best;
            }
            if (!moved) break;
        }
        a.clear();
        b.clear();
        for (int f : fs) (fseed[f] == 1 ? b : a).push_back(f);
        // A side of a few faces is no split of the shape.
        const size_t least = std::max<size_t>(8, fs.size() / 50);
        return a.size() >= least && b.size() >= least;
    }

    const ReHEMesh& m;
    const std::vector<int>& region;
    int nF, nV;
    int threads = 1;
    double cosSpread = 0.5;
    FaceLinks across;
    // Per face, written and read only by the thread whose set holds the face.
    std::vector<unsigned> hopMark;
    ScratchV3 normal;  // smoothed
    ScratchV3 centre;
    ReMeshCore::ScratchVector<double> area;
    ReMeshCore::ScratchVector<unsigned> mark;
    std::atomic<unsigned> nextStamp{0};
    ReMeshCore::ScratchVector<double> fdist;
    ReMeshCore::ScratchVector<int> fseed;
    std::vector<int> chart;
    int charts = 0;
    ReProgress pulse;
    std::atomic<double> share{0.0};  // of the pulse's range done
    std::atomic<bool> stopped{false};
};

// A corner of a chart's border loop and how sharply the loop turns there:
// the angle between the chords to the points a third of the way to the
// neighbouring corners.
struct CornerTurn {
    int vertex;
    double turn;  // degrees
};

// The given corners that lie on the loop, in loop order, with their turns
// (empty for a loop of fewer than three vertices).
std::vector<CornerTurn> CornerTurns(const ReHEMesh& m, const std::vector<int>& loop, const std::vector<int>& corners)
{
    const int n = static_cast<int>(loop.size());
    std::vector<int> at;
    for (int i = 0; i < n; ++i)
        if (std::binary_search(corners.begin(), corners.end(), loop[i])) at.push_back(i);
    const int k = static_cast<int>(at.size());
    if (n < 3 || k == 0) return {};
    std::vector<double> arc(static_cast<size_t>(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) arc[i] = arc[i - 1] + hepath::Dist(m, loop[i - 1], loop[i % n]);
    const double total = arc[n];
    const auto pointAt = [&](double s) {  // loop vertex nearest arc length s (cyclic)
        s = std::fmod(std::fmod(s, total) + total, total);
        const int i = static_cast<int>(std::lower_bound(arc.begin(), arc.end(), s) - arc.begin());
        const int j = std::clamp(i, 0, n);
        const int best = (j > 0 && s - arc[j - 1] < arc[j] - s) ? j - 1 : j;
        return m.GetVertex(loop[best % n]).GetPoint();
    };
    std::vector<CornerTurn> turn;
    for (int c = 0; c < k; ++c) {
        const int i = at[c], ip = at[(c + k - 1) % k], in = at[(c + 1) % k];
        const double back = std::fmod(arc[i] - arc[ip] + total, total), ahead = std::fmod(arc[in] - arc[i] + total, total);
        const RePoint<double> p = m.GetVertex(loop[i]).GetPoint(), a = pointAt(arc[i] - back / 3),
                              b = pointAt(arc[i] + ahead / 3);
        ReVector<double> u = p - a, w = b - p;
        const double lu = u.Length(), lw = w.Length();
        const double cosA = lu > 0 && lw > 0 ? std::clamp(u.Dot(w) / (lu * lw), -1.0, 1.0) : 1.0;
        turn.push_back({loop[i], std::acos(cosA) * 180.0 / kPi});
    }
    return turn;
}

// Of more than four corners with their turns, the four that turn clearly
// when the others hardly turn (not strict: the four that turn most); empty
// otherwise.
std::vector<int> FourClearCorners(std::vector<CornerTurn> sorted, bool strict = true)
{
    if (sorted.size() <= 4) return {};
    std::sort(sorted.begin(), sorted.end(), [](const CornerTurn& x, const CornerTurn& y) {
        return x.turn > y.turn || (x.turn == y.turn && x.vertex < y.vertex);
    });
    if (strict && (sorted[3].turn < 35.0 || sorted[4].turn > 0.6 * sorted[3].turn)) return {};
    std::vector<int> four;
    for (int i = 0; i < 4; ++i) four.push_back(sorted[i].vertex);
    std::sort(four.begin(), four.end());
    return four;
}

// Every junction of three or more charts (the open boundary counting as
// one) made a corner of at least one of them.  Faces are sewn where their
// sides meet end to end or where one side's end lies on another side; at a
// junction that lies inside a side of every patch there (each chart laid as
// one patch on four of its corners), no side ends, so the sides that run on
// past it along different neighbours are never matched.  There the chart
// that loses least turn takes the junction as a corner in place of the
// neighbouring one of its four, provided that corner stays a corner of
// another patch (or meets fewer than three charts).  `ring` holds, for the
// charts laid on four of their corners, all their corners in loop order
// with their turns; `kept` each chart's patch corners (sorted), updated.
// A junction where no such corner can be given up stays as it is.
void KeepJunctions(const LabelBorders& borders, const std::vector<std::vector<int>>& bordersOf,
                  const std::vector<std::vector<CornerTurn>>& ring, std::vector<std::vector<int>>& kept)
{
    // The charts (and -1 for the outside) at each end of a border.
    std::unordered_map<int, std::vector<int>> at;
    for (int c = 0; c < static_cast<int>(bordersOf.size()); ++c)
        for (int b : bordersOf[c]) {
            const LabelBorder& x = borders.borders[b];
            if (x.closed) continue;
            for (int v : {x.vertices.front(), x.vertices.back()})
                for (int l : {x.left, x.right}) {
                    auto& ls = at[v];
                    if (std::find(ls.begin(), ls.end(), l) == ls.end()) ls.push_back(l);
                }
        }
    std::vector<int> junctions;
    for (const auto& [v, ls] : at)
        if (ls.size() >= 3) junctions.push_back(v);
    std::sort(junctions.begin(), junctions.end());
    const auto keeps = [&](int c, int v) { return std::binary_search(kept[c].begin(), kept[c].end(), v); };
    const auto keepers = [&](int v) {
        const auto it = at.find(v);
        int n = 0;
        if (it != at.end())
            for (int c : it->second) n += c >= 0 && keeps(c, v);
        return n;
    };
    const auto isJunction = [&](int v) { return std::binary_search(junctions.begin(), junctions.end(), v); };
    for (int v : junctions) {
        if (keepers(v) > 0) continue;
        int bestChart = -1, bestOut = -1;
        double bestLoss = 0;
        for (int c : at[v]) {
            if (c < 0 || ring[c].empty()) continue;
            const auto& rc = ring[c];
            const int k = static_cast<int>(rc.size());
            int i = 0;
            while (i < k && rc[i].vertex != v) ++i;
            if (i == k) continue;
            // The chart's kept corners before and after the junction.
            for (int step : {-1, 1}) {
                int j = i;
                do j = (j + step + k) % k;
                while (j != i && !keeps(c, rc[j].vertex));
                if (j == i) continue;
                const int out = rc[j].vertex;
                if (isJunction(out) && keepers(out) < 2) continue;
                const double loss = rc[j].turn - rc[i].turn;
                if (bestChart < 0 || std::tie(loss, c, out) < std::tie(bestLoss, bestChart, bestOut)) {
                    bestChart = c;
                    bestOut = out;
                    bestLoss = loss;
                }
            }
        }
        if (bestChart < 0) continue;
        auto& kc = kept[bestChart];
        kc.erase(std::find(kc.begin(), kc.end(), bestOut));
        kc.insert(std::lower_bound(kc.begin(), kc.end(), v), v);
    }
}

// Arc-length middle of a chain, an inner vertex of it; -1 for a single edge.
int MiddleVertex(const ReHEMesh& m, const std::vector<int>& chain)
{
    if (chain.size() < 3) return -1;
    std::vector<int> c = chain;
    if (c.front() > c.back()) std::reverse(c.begin(), c.end());
    std::vector<double> arc(c.size(), 0.0);
    for (size_t i = 1; i < c.size(); ++i) arc[i] = arc[i - 1] + hepath::Dist(m, c[i - 1], c[i]);
    const double L = arc.back();
    size_t best = 1;
    for (size_t i = 1; i + 1 < c.size(); ++i)
        if (std::abs(2 * arc[i] - L) < std::abs(2 * arc[best] - L)) best = i;
    return c[best];
}

// Vertices at the given shares of a closed or open chain's length.
std::vector<int> VerticesAtShares(const ReHEMesh& m, const std::vector<int>& chain, bool closed,
                                  const std::vector<double>& shares)
{
    std::vector<int> c = chain;
    if (closed) c.push_back(chain.front());
    std::vector<double> arc(c.size(), 0.0);
    for (size_t i = 1; i < c.size(); ++i) arc[i] = arc[i - 1] + hepath::Dist(m, c[i - 1], c[i]);
    std::vector<int> out;
    for (double s : shares) {
        const double target = s * arc.back();
        size_t best = 0;
        for (size_t i = 0; i + 1 < c.size(); ++i)
            if (std::abs(arc[i] - target) < std::abs(arc[best] - target)) best = i;
        out.push_back(c[best]);
    }
    return out;
}

// Table places of a search inside one chart: its inner vertices by their
// number in the chart, then its rim, so that each thread's tables are as
// large as the largest chart it searched, not the mesh.
class ChartSlots {
public:
    ChartSlots(const std::vector<int>& innerOf, const std::vector<int>& innerSlot, const std::vector<int>& innerCount)
        : m_InnerOf(&innerOf), m_InnerSlot(&innerSlot), m_InnerCount(&innerCount)
    {
    }

    // The chart searched next and its rim: every vertex a search may reach
    // is inside the chart or on the rim.  Returns the places they take.
    int Begin(int chart, const std::vector<int>& rim)
    {
        m_Chart = chart;
        m_Rim = rim;
        std::sort(m_Rim.begin(), m_Rim.end());
        m_Rim.erase(std::unique(m_Rim.begin(), m_Rim.end()), m_Rim.end());
        m_Other.clear();
        return (*m_InnerCount)[chart] + static_cast<int>(m_Rim.size());
    }

    int operator()(int v)
    {
        if ((*m_InnerOf)[v] == m_Chart) return (*m_InnerSlot)[v];
        const int inner = (*m_InnerCount)[m_Chart];
        const auto it = std::lower_bound(m_Rim.begin(), m_Rim.end(), v);
        if (it != m_Rim.end() && *it == v) return inner + static_cast<int>(it - m_Rim.begin());
        // Neither inside nor on the rim (not met by the layout's searches).
        const size_t at = static_cast<size_t>(std::find(m_Other.begin(), m_Other.end(), v) - m_Other.begin());
        if (at == m_Other.size()) m_Other.push_back(v);
        return inner + static_cast<int>(m_Rim.size() + at);
    }

private:
    const std::vector<int>* m_InnerOf;
    const std::vector<int>* m_InnerSlot;
    const std::vector<int>* m_InnerCount;
    int m_Chart = -1;
    std::vector<int> m_Rim, m_Other;
};

// Shortest paths inside one chart, found as hepath::Search finds them.
class ChartSearch : public hepath::BasicSearch<ChartSlots> {
public:
    using BasicSearch::BasicSearch;
    void Begin(int chart, const std::vector<int>& rim) { Reserve(GetSlots().Begin(chart, rim)); }
};

}  // namespace

PatchLayoutResult BuildPatchLayout(const ReHEMesh& m, const std::vector<int>& faceRegion,
                                   const PatchLayoutParams& params)
{
    PatchLayoutResult r;
    const int nF = m.GetNumOfFaces(), nV = m.GetNumOfVertices();
    if (static_cast<int>(faceRegion.size()) != nF) {
        r.reason = "the region labels do not match the mesh's faces";
        return r;
    }
    std::vector<ReProgress> phase = params.progress.Phases({50, 10, 40});
    Layout L(m, faceRegion, params);
    L.pulse = phase[0];
    if (L.stopped || !L.MakeCharts()) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    // Chart borders inside a region straightened as region borders are (a
    // cut where the normals turn can leave the same folds on a noisy strip,
    // and tongues two slivers wide where it judged slivers one by one); a
    // face stays in its region, so feature lines stay where they are.
    const auto sameRegion = [&](int f, int g) { return faceRegion[f] == faceRegion[g]; };
    StraightenLabelBorders(m, L.across, L.chart, sameRegion, false, true);
    if (!L.JoinNonDiscs()) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    // Joining a chart into a neighbour can leave a border doubling back
    // round one face of a third chart (the face had an edge on each of the
    // two); it then runs past the face, and a chart that the change left in
    // pieces or no disc is joined again.  A few rounds at most: joining
    // again touches only the charts the change left so.
    for (int round = 0; round < 3 && StraightenLabelBorders(m, L.across, L.chart, sameRegion, true) > 0; ++round)
        if (!L.JoinNonDiscs()) {
            r.status = ReAlgoStatus::Stopped;
            return r;
        }
    if (!phase[0].Done()) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    r.chartCount = L.charts;
    const std::vector<int>& chart = L.chart;

    // Corners: every chart loop gets at least three.
    std::vector<char> extra(static_cast<size_t>(nV), 0);
    LabelBorders borders;
    for (int round = 0; round < 4; ++round) {
        if (!phase[1].ReportShare(20 * round)) {
            r.status = ReAlgoStatus::Stopped;
            return r;
        }
        borders = TraceLabelBorders(m, chart, &extra);
        std::vector<std::vector<int>> of(static_cast<size_t>(L.charts));
        for (int b = 0; b < static_cast<int>(borders.borders.size()); ++b) {
            const LabelBorder& x = borders.borders[b];
            if (x.left >= 0) of[x.left].push_back(b);
            if (x.right >= 0) of[x.right].push_back(b);
        }
        bool added = false;
        for (int c = 0; c < L.charts; ++c) {
            const auto& bs = of[c];
            if (bs.size() >= 3 || bs.empty()) continue;
            if (bs.size() == 1) {
                const LabelBorder& x = borders.borders[bs[0]];
                const std::vector<double> shares =
                    x.closed ? std::vector<double>{0.0, 1.0 / 3, 2.0 / 3} : std::vector<double>{1.0 / 3, 2.0 / 3};
                for (int v : VerticesAtShares(m, x.vertices, x.closed, shares)) added |= !extra[v], extra[v] = 1;
            } else {
                const LabelBorder& x0 = borders.borders[bs[0]];
                const LabelBorder& x1 = borders.borders[bs[1]];
                const LabelBorder& x = x0.vertices.size() >= x1.vertices.size() ? x0 : x1;
                const int mid = MiddleVertex(m, x.vertices);
                if (mid >= 0) added |= !extra[mid], extra[mid] = 1;
            }
        }
        if (!added) break;
    }
    if (!phase[1].Done()) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    std::vector<std::vector<int>> bordersOf(static_cast<size_t>(L.charts));
    for (int b = 0; b < static_cast<int>(borders.borders.size()); ++b) {
        const LabelBorder& x = borders.borders[b];
        if (x.left >= 0) bordersOf[x.left].push_back(b);
        if (x.right >= 0) bordersOf[x.right].push_back(b);
    }
    std::vector<std::vector<int>> chartFaces(static_cast<size_t>(L.charts));
    for (int f = 0; f < nF; ++f)
        if (chart[f] >= 0) chartFaces[chart[f]].push_back(f);

    // Patches: whole charts with four corners, the others cut from a centre.
    std::vector<int> patch(static_cast<size_t>(nF), -1);
    std::vector<std::vector<int>> specialOf(static_cast<size_t>(L.charts));
    int nPatches = 0;
    if (!phase[2].Report(phase[2].From())) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    // The chart each vertex lies inside (-1 on chart borders and the open boundary).
    std::vector<int> innerOf(static_cast<size_t>(nV), -1);
    for (int v = 0; v < nV; ++v) {
        if ((v & 0xFFFF) == 0xFFFF && !phase[2].Report(phase[2].From())) {
            r.status = ReAlgoStatus::Stopped;
            return r;
        }
        if (m.m_Vertices[v].m_nHalfEdge < 0 || hepath::IsBoundaryVertex(m, v)) continue;
        int c0 = -2;
        hepath::ForOutgoing(m, v, [&](int h) {
            const int c = chart[m.m_HalfEdges[h].m_nFace];
            c0 = c0 == -2 || c0 == c ? c : -1;
        });
        innerOf[v] = c0 < 0 ? -1 : c0;
    }
    // Each inner vertex's number among its chart's: its place in a chart search.
    std::vector<int> innerSlot(static_cast<size_t>(nV), -1), innerCount(static_cast<size_t>(L.charts), 0);
    for (int v = 0; v < nV; ++v)
        if (innerOf[v] >= 0) innerSlot[v] = innerCount[innerOf[v]]++;
    L.pulse = phase[2];
    // Charts laid as one patch on four of their corners: all their corners
    // with their turns (each chart's own slot, so the threads below share it).
    std::vector<std::vector<CornerTurn>> ring(static_cast<size_t>(L.charts));
    // One chart's corners and its patches, numbered 0, 1, ... in patch[]
    // (numbered for the whole layout below); returns how many.
    const auto cutChart = [&](int c, ChartSearch& search) {
        int nPatches = 0;
        const auto& fs = chartFaces[c];
        const auto& bs = bordersOf[c];
        std::vector<int>& sp = specialOf[c];
        for (int b : bs)
            if (!borders.borders[b].closed) {
                sp.push_back(borders.borders[b].vertices.front());
                sp.push_back(borders.borders[b].vertices.back());
            }
        std::sort(sp.begin(), sp.end());
        sp.erase(std::unique(sp.begin(), sp.end()), sp.end());
        const int n = static_cast<int>(bs.size());
        bool cut = false;
        // More than four corners: when four of them turn clearly and the
        // rest hardly (the others are ends of neighbours' sides), the chart
        // is one four-sided patch.
        std::vector<CornerTurn> turns;
        if (n > 4) {
            turns = CornerTurns(m, L.ChartLoop(c, fs), sp);
            std::vector<int> four = FourClearCorners(turns);
            if (!four.empty()) {
                ring[c] = std::move(turns);
                sp = std::move(four);
                cut = true;
                for (int f : fs) patch[f] = nPatches;
                ++nPatches;
            }
        }
        if (!cut && n != 4 && n >= 3) {
            // Middles of the sides and an inner centre.
            std::vector<int> mids;
            for (int b : bs) mids.push_back(MiddleVertex(m, borders.borders[b].vertices));
            const auto inner = [&](int v) { return innerOf[v] == c; };
            if (std::find(mids.begin(), mids.end(), -1) == mids.end()) {
                std::vector<int> rim;
                for (int b : bs)
                    for (int v : borders.borders[b].vertices) rim.push_back(v);
                search.Begin(c, rim);
                search.Run(m, rim, [](int) { return false; }, inner,
                           [&](int a, int b) { return hepath::Dist(m, a, b); });
                int centre = -1;
                for (int f : fs)
                    for (int k = 0; k < 3; ++k) {
                        const int v = m.m_HalfEdges[3 * f + k].m_nOrigin;
                        if (inner(v) && search.Reached(v) &&
                            (centre < 0 || search.Distance(v) > search.Distance(centre) ||
                             (search.Distance(v) == search.Distance(centre) && v < centre)))
                            centre = v;
                    }
                std::unordered_set<std::uint64_t> cutEdges;
                std::unordered_set<int> blocked;
                bool ok = centre >= 0;
                for (size_t i = 0; ok && i < mids.size(); ++i) {
                    const std::vector<int> path = search.Path(
                        m, centre, mids[i], [&](int v) { return inner(v) && !blocked.count(v); },
                        [&](int a, int b) { return hepath::Dist(m, a, b); });
                    if (path.empty()) ok = false;
                    for (size_t k = 0; k + 1 < path.size(); ++k) {
                        cutEdges.insert(ReEdgeKey(path[k], path[k + 1]));
                        if (k > 0) blocked.insert(path[k]);
                    }
                }
                if (ok) {
                    // Pieces between the cuts.
                    std::vector<int> comp;
                    const int first = nPatches;
                    for (int s : fs) {
                        if (patch[s] >= 0) continue;
                        patch[s] = nPatches;
                        comp.assign(1, s);
                        for (size_t i = 0; i < comp.size(); ++i) {
                            const int f = comp[i];
                            for (int k = 0; k < 3; ++k) {
                                const int h = 3 * f + k;
                                const int g = L.across[h];
                                if (g < 0 || chart[g] != c || patch[g] >= 0) continue;
                                if (cutEdges.count(ReEdgeKey(m.m_HalfEdges[h].m_nOrigin, hepath::Dest(m, h))))
                                    continue;
                                patch[g] = nPatches;
                                comp.push_back(g);
                            }
                        }
                        ++nPatches;
                    }
                    if (nPatches - first == n) {
                        cut = true;
                        sp.push_back(centre);
                        for (int v : mids) sp.push_back(v);
                    } else {
                        for (int f : fs) patch[f] = -1;
                        nPatches = first;
                    }
                }
            }
        }
        if (!cut && n > 4) {
            // No centre cut: the four corners that turn most.
            std::vector<int> four = FourClearCorners(turns, false);
            if (!four.empty()) {
                ring[c] = std::move(turns);
                sp = std::move(four);
            }
        }
        if (!cut && n == 3) {
            // No centre cut: a fourth corner in the middle of the longest side.
            int longest = -1;
            for (int b : bs)
                if (longest < 0 || borders.borders[b].vertices.size() > borders.borders[longest].vertices.size())
                    longest = b;
            const int mid = MiddleVertex(m, borders.borders[longest].vertices);
            if (mid >= 0) sp.push_back(mid);
        }
        if (!cut) {
            for (int f : fs) patch[f] = nPatches;
            ++nPatches;
        }
        std::sort(sp.begin(), sp.end());
        return nPatches;
    };
    // Charts are cut on several threads, each by one thread on its own: a
    // chart's cut depends only on its faces and borders, and its patches are
    // numbered in chart order afterwards, so any thread count gives the same
    // layout.
    std::vector<int> piecesOf(static_cast<size_t>(L.charts), 0);
    {
        std::mutex lock;
        std::condition_variable changed;
        int busy = 0, next = 0, done = 0;
        std::exception_ptr error;
        ReRunParts(std::min(L.threads, std::max(L.charts, 1)), [&](int t) {
            // Only the calling thread reports; the others hear the stop it
            // leaves.  Each thread searches in a table of its own.
            Layout::Worker w;
            w.reports = t == 0;
            ChartSearch search(ChartSlots(innerOf, innerSlot, innerCount));
            search.SetAlive([&] { return L.Alive(w); });
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                if (L.stopped || next >= L.charts) break;
                const int c = next++;
                ++busy;
                hold.unlock();
                try {
                    piecesOf[c] = cutChart(c, search);
                } catch (...) {
                    hold.lock();
                    if (!error) error = std::current_exception();
                    L.stopped = true;
                    hold.unlock();
                }
                hold.lock();
                --busy;
                ++done;
                L.share = 0.5 * done / L.charts;
                if (w.reports) {
                    hold.unlock();
                    L.Pulse();
                    hold.lock();
                }
                changed.notify_all();
            }
            // The calling thread keeps reporting (and hearing a stop) while
            // it waits for the others.
            while (w.reports && busy > 0) {
                changed.wait_for(hold, std::chrono::milliseconds(20));
                hold.unlock();
                L.Pulse();
                hold.lock();
            }
        });
        if (error) std::rethrow_exception(error);
    }
    if (L.stopped) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    {
        std::vector<int> firstOf(static_cast<size_t>(L.charts), 0);
        for (int c = 0; c < L.charts; ++c) {
            firstOf[c] = nPatches;
            nPatches += piecesOf[c];
        }
        for (int f = 0; f < nF; ++f)
            if (chart[f] >= 0 && patch[f] >= 0) patch[f] += firstOf[chart[f]];
    }
    KeepJunctions(borders, bordersOf, ring, specialOf);
    const int middleShare = (phase[2].From() + phase[2].To()) / 2;
    if (!phase[2].Report(middleShare)) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    r.status = ReAlgoStatus::Done;
    const int count = CanonicalizeLabels(patch);
    r.patches.resize(static_cast<size_t>(count));
    for (int f = 0; f < nF; ++f)
        if (patch[f] >= 0) {
            r.patches[patch[f]].faces.push_back(f);
            r.patches[patch[f]].region = faceRegion[f];
        }
    // Border loop and corners of each patch.
    for (int p = 0; p < count; ++p) {
        if (!phase[2].Report(middleShare)) {
            r.status = ReAlgoStatus::Stopped;
            return r;
        }
        SurfacePatch& P = r.patches[p];
        const auto in = [&](int f) { return f >= 0 && patch[f] == p; };
        int start = -1, borderCount = 0;
        for (int f : P.faces)
            for (int k = 0; k < 3; ++k)
                if (!in(L.across[3 * f + k])) {
                    ++borderCount;
                    if (start < 0) start = 3 * f + k;
                }
        if (start >= 0) {
            int h = start, steps = 0;
            do {
                P.border.push_back(m.m_HalfEdges[h].m_nOrigin);
                h = L.NextBorder(h, in);
            } while (h != start && ++steps < borderCount);
        }
        const std::vector<int>& sp = specialOf[chart[P.faces[0]]];
        for (int v : P.border)
            if (std::binary_search(sp.begin(), sp.end(), v)) P.corners.push_back(v);
        // A disc with four corners.
        const bool oneLoop = static_cast<int>(P.border.size()) == borderCount;
        P.fourSided = oneLoop && P.corners.size() == 4;
        if (!P.fourSided) r.reported.push_back(p);
    }
    r.facePatch = std::move(patch);
    if (!phase[2].Report(middleShare)) {
        r.status = ReAlgoStatus::Stopped;
        return r;
    }
    r.borders = TraceLabelBorders(m, r.facePatch);
    if (!phase[2].Done()) r.status = ReAlgoStatus::Stopped;
    return r;
}
