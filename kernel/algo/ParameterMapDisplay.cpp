// The parameter map's picture: coverage grid, surface samples, boundary
// densification, thinning, Delaunay triangulation and footprint
// classification with its flood-fill repair.
#include "kernel/algo/ParameterMapDisplay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <span>

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/Delaunay2D.h"

namespace {

// Turns a region's map into the unit square into a triangulated picture of the surface, each
// triangle marked kept or excluded. Mapped vertices, surface samples and boundary samples go into
// parallel arrays indexed by point, are thinned in place, and their unit coordinates are then
// triangulated. The coverage grid serves twice: it keeps surface samples out of the footprint and
// later judges each triangle by its centroid. The boundary found from the usable faces steers the
// sampling, the thinning and the final flood fill, so it has to exist before them. A refusal
// returns early with whatever has been filled so far.
constexpr int kBandNone = 28;
// Bucket entries have three states: p >= 0 is a live point, ~p (negative) a retired one whose
// index can still be read back, and this value none at all. INT_MIN is ~INT_MAX, so it meets no
// real ~p.
constexpr int kEmpty = INT_MIN;  // a thinning bucket without a point

// The cast truncates towards zero, so this rounds to nearest for x >= -0.5 but also gives 0 down
// to just above -1.5: -1.2 becomes 0. Callers that must reject negatives test the coordinate
// itself.
int Nearest(double x) { return static_cast<int>(x + 0.5); }

double Distance(const std::array<double, 2>& a, const std::array<double, 2>& b)
{
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// (u, v) inside or on the triangle abc (either turning).
bool InTriangle(const std::array<double, 2>& p, const std::array<double, 2>& a, const std::array<double, 2>& b,
                const std::array<double, 2>& c)
{
    // Twice the signed area of o, x, y: positive when they turn counter-clockwise, zero when they
    // are collinear.
    const auto cross = [](const std::array<double, 2>& o, const std::array<double, 2>& x, const std::array<double, 2>& y) {
        return (x[0] - o[0]) * (y[1] - o[1]) - (x[1] - o[1]) * (y[0] - o[0]);
    };
    const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    const double eps = 1e-14;
    const bool neg = d1 < -eps || d2 < -eps || d3 < -eps;
    const bool pos = d1 > eps || d2 > eps || d3 > eps;
    // Inside, the three areas share one sign, whichever way abc turns; mixed signs mean outside.
    // When all three are near zero the answer is true, even beyond the ends of a collapsed
    // triangle, so the caller limits p to the triangle's box first.
    return !(neg && pos);
}

// The region's boundary: edges of one live face, and their loops following
// the faces' direction.
struct RegionBoundary {
    ReEdgeIndex index;  // the usable faces' edges
    std::vector<char> onBoundary;  // per vertex
    // Vertex ids in walking order, the first not repeated at the end; a chain that does not close
    // is stored the same way.
    std::vector<std::vector<int>> loops;

    bool IsEdge(int a, int c) const
    {
        // True for boundary edges alone: an inner mesh edge gives false, as does a pair the index
        // has no edge for.
        const int e = index.Edge(a, c);
        return e >= 0 && index.IsBoundary(e);
    }
};

// Collects the boundary half-edges of the usable faces, then walks from vertex to vertex through a
// table of successors until it meets a vertex already taken.
RegionBoundary FindBoundary(const ReMesh& mesh, const std::vector<char>& usable, int threads)
{
    RegionBoundary b;
    const int nv = mesh.GetNumOfVertices();
    b.onBoundary.assign(static_cast<std::size_t>(nv), 0);
    ReEdgeIndexParams ip;
    ip.threads = threads;
    // Without an index the flags stay zero and there are no loops; the caller then goes on as for
    // a region without a boundary.
    if (!b.index.Build(mesh, ip, &usable).IsDone()) return b;
    // The boundary half-edges in face order, each vertex going on along the
    // first that leaves it.
    std::vector<int> starts;
    std::vector<int> next(static_cast<std::size_t>(nv), -1);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        if (!usable[static_cast<std::size_t>(f)]) continue;
        const int* id = mesh.GetFaceAt(f).m_nVertexID;
        for (int k = 0; k < 3; ++k) {
            const int e = b.index.EdgeOf(f, k);
            if (e < 0 || !b.index.IsBoundary(e)) continue;
            const int a = id[k], c = id[(k + 1) % 3];
            b.onBoundary[static_cast<std::size_t>(a)] = b.onBoundary[static_cast<std::size_t>(c)] = 1;
            // Where several boundary half-edges leave one vertex, as where two holes touch, the
            // first in face order wins, so each vertex has one successor and lands in at most one
            // loop.
            if (next[static_cast<std::size_t>(a)] < 0) next[static_cast<std::size_t>(a)] = c;
            starts.push_back(a);
        }
    }
    std::vector<char> done(static_cast<std::size_t>(nv), 0);
    for (const int a : starts) {
        if (done[static_cast<std::size_t>(a)]) continue;
        std::vector<int> loop;
        int at = a;
        // Marking each vertex as it is taken guarantees an end. The walk may stop at a vertex of
        // an earlier loop instead of its own start, which leaves an open chain.
        while (!done[static_cast<std::size_t>(at)]) {
            done[static_cast<std::size_t>(at)] = 1;
            loop.push_back(at);
            at = next[static_cast<std::size_t>(at)];
            // No boundary half-edge leaves this vertex, which can happen where neighbouring faces
            // turn opposite ways.
            if (at < 0) break;
        }
        if (loop.size() >= 2) b.loops.push_back(std::move(loop));
    }
    return b;
}

}  // namespace

// The bands and the map's unit, mapped and foot arrays are all read by region vertex id, so each
// needs an entry per vertex. Points of the result are numbered separately; its vertex array leads
// back to the region, with -1 for samples.
UVMapDisplayResult BuildParameterMapDisplay(const ReBSurface& surface, const ReMesh& region,
                                            const UVParameterMapResult& map, const std::vector<int>& bands,
                                            const UVMapDisplayParams& params)
{
    UVMapDisplayResult r;
    const int nv = region.GetNumOfVertices();
    if (nv <= 0 || map.unit.size() != static_cast<std::size_t>(nv) || bands.size() != map.unit.size()) {
        r.Refuse("The region has no parameter map to show.");
        return r;
    }
    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    // All four limits are set again, since the failed call may have changed some of them.
    if (!surface.GetParameterRange(u0, u1, v0, v1)) u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    const auto evaluate = [&](const std::array<double, 2>& uv, RePoint<double>& p) {
        // Unit coordinates are stretched onto the surface's own range: with u from 2 to 6, a unit
        // u of 0.25 is evaluated at 3.
        return surface.EvaluatePoint(u0 + uv[0] * (u1 - u0), v0 + uv[1] * (v1 - v0), p);
    };
    // The range test comes first, so a face corner with an id out of range counts as unmapped and
    // never indexes the array.
    const auto mapped = [&](int v) { return v >= 0 && v < nv && map.mapped[static_cast<std::size_t>(v)] != 0; };

    // Faces whose three corners are mapped.
    const int nf = region.GetNumOfFaces();
    // Every later loop over faces filters by this, which is what makes their corner ids valid
    // indices into the map. A face left out also opens a boundary along its usable neighbours.
    std::vector<char> usable(static_cast<std::size_t>(nf), 0);
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& t = region.GetFaceAt(f);
        usable[static_cast<std::size_t>(f)] =
            !t.IsDeleted() && mapped(t.m_nVertexID[0]) && mapped(t.m_nVertexID[1]) && mapped(t.m_nVertexID[2]);
    }

    // Coverage grid: a cell point is covered when a face's image holds it.
    // Each face marks the cell points within its image's box widened by half
    // a cell; a box narrower than a cell covers them all.
    const int nc = std::max(2, params.coverageCells);
    // Grid nodes, not cells, hence nc + 1 each way; node (i, j) sits at i * (nc + 1) + j. With nc
    // = 10 there are 121 nodes and (3, 4) is entry 37.
    r.covered.assign(static_cast<std::size_t>((nc + 1) * (nc + 1)), 0);
    const double cell = 1.0 / nc, half = 0.5 * cell;
    for (int f = 0; f < nf; ++f) {
        if (!usable[static_cast<std::size_t>(f)]) continue;
        const int* id = region.GetFaceAt(f).m_nVertexID;
        const auto& a = map.unit[static_cast<std::size_t>(id[0])];
        const auto& b = map.unit[static_cast<std::size_t>(id[1])];
        const auto& c = map.unit[static_cast<std::size_t>(id[2])];
        const double lo[2] = {std::min({a[0], b[0], c[0]}) - half, std::min({a[1], b[1], c[1]}) - half};
        const double hi[2] = {std::max({a[0], b[0], c[0]}) + half, std::max({a[1], b[1], c[1]}) + half};
        const bool narrow = hi[0] - lo[0] < cell || hi[1] - lo[1] < cell;
        // The nodes inside the widened box, clipped to the grid. With nc = 10, an image from 0.32
        // to 0.48 widens to 0.27 to 0.53 and gives nodes 3 to 5. An image wholly off the grid
        // gives an empty range.
        const int i0 = std::max(0, static_cast<int>(std::ceil(lo[0] / cell))), i1 = std::min(nc, static_cast<int>(std::floor(hi[0] / cell)));
        const int j0 = std::max(0, static_cast<int>(std::ceil(lo[1] / cell))), j1 = std::min(nc, static_cast<int>(std::floor(hi[1] / cell)));
        for (int i = i0; i <= i1; ++i)
            for (int j = j0; j <= j1; ++j) {
                char& flag = r.covered[static_cast<std::size_t>(i * (nc + 1) + j)];
                if (!flag && (narrow || InTriangle({i * cell, j * cell}, a, b, c))) flag = 1;
            }
    }
    // Looks up the node nearest to (u, v); with `around`, one covered node among its eight
    // neighbours is enough, a tolerance of about one cell.
    const auto isCovered = [&](double u, double v, bool around) {
        const int i = Nearest(u / cell), j = Nearest(v / cell);
        // This has to precede the lookup. The test on u and v themselves is needed because Nearest
        // turns slightly negative values into 0, which would pass as the first row.
        if (u < -half || v < -half || i > nc || j > nc) return false;
        if (r.covered[static_cast<std::size_t>(i * (nc + 1) + j)]) return true;
        if (!around) return false;
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj) {
                const int a = i + di, b = j + dj;
                if (a >= 0 && b >= 0 && a <= nc && b <= nc && r.covered[static_cast<std::size_t>(a * (nc + 1) + b)]) return true;
            }
        return false;
    };

    // The points: every mapped vertex at its surface point.
    const auto add = [&](const std::array<double, 2>& uv, const RePoint<double>& p, int band, char kind, int vertex) {
        // The five arrays grow together, so one index names the same point in each of them.
        r.uv.push_back(uv);
        r.point.push_back(p);
        r.band.push_back(band);
        r.kind.push_back(kind);
        r.vertex.push_back(vertex);
    };
    const int ns = std::max(1, params.sampleCells);
    // Nodes of the sampling grid that have a mapped vertex nearest to them; no surface sample is
    // laid there.
    std::vector<char> reached(static_cast<std::size_t>((ns + 1) * (ns + 1)), 0);
    for (int v = 0; v < nv; ++v) {
        if (!mapped(v)) continue;
        const auto& uv = map.unit[static_cast<std::size_t>(v)];
        // Vertices come first in the arrays, and take the foot the map already holds instead of
        // evaluating the surface again.
        add(uv, map.foot[static_cast<std::size_t>(v)], bands[static_cast<std::size_t>(v)], UVMapDisplayResult::Vertex, v);
        const int i = Nearest(uv[0] * ns), j = Nearest(uv[1] * ns);
        if (i >= 0 && j >= 0 && i <= ns && j <= ns) reached[static_cast<std::size_t>(i * (ns + 1) + j)] = 1;
    }
    if (r.uv.empty()) {
        r.Refuse("No point of the region lies on the surface.");
        return r;
    }
    // Surface samples where no vertex reaches and the region does not cover.
    for (int i = 0; i <= ns; ++i)
        for (int j = 0; j <= ns; ++j) {
            const std::array<double, 2> uv{double(i) / ns, double(j) / ns};
            // Neighbouring cells are not consulted, so samples may come close to the footprint's
            // edge.
            if (reached[static_cast<std::size_t>(i * (ns + 1) + j)] || isCovered(uv[0], uv[1], false)) continue;
            RePoint<double> p;
            // A place the surface cannot evaluate is left without a sample.
            if (evaluate(uv, p)) add(uv, p, kBandNone, UVMapDisplayResult::Surface, -1);
        }
    // The boundary laid densely: points between consecutive loop vertices,
    // each remembering the mesh edge it lies on.
    const RegionBoundary boundary = FindBoundary(region, usable, params.threads);
    // Brought level with the points laid so far, none of which lies on an edge as a sample. From
    // here each boundary sample pushes its key right after `add`, which keeps the indices in step.
    std::vector<std::uint64_t> sampleEdge(r.uv.size(), 0);
    // The floor keeps the division below finite when the step given is zero or negative.
    const double step = std::max(1e-6, params.boundaryStep);
    for (const std::vector<int>& loop : boundary.loops) {
        std::vector<RePoint<double>> drawn;
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const int a = loop[k], b = loop[(k + 1) % loop.size()];
            const auto& A = map.unit[static_cast<std::size_t>(a)];
            const auto& B = map.unit[static_cast<std::size_t>(b)];
            drawn.push_back(map.foot[static_cast<std::size_t>(a)]);
            // The last vertex joins the first only if a boundary edge runs between them; otherwise
            // samples would be laid straight across the region. The vertex itself is already in
            // `drawn`.
            if (k + 1 == loop.size() && !boundary.IsEdge(a, b)) break;  // an open chain
            // Pieces per edge, rounded: a length of 0.1 with a step of 0.03 gives 3, so samples at
            // 1/3 and 2/3. Edges shorter than one and a half steps get none.
            const int n = static_cast<int>(Distance(A, B) / step + 0.5);
            const int ba = bands[static_cast<std::size_t>(a)], bb = bands[static_cast<std::size_t>(b)];
            for (int m = 1; m < n; ++m) {
                const double t = double(m) / n;
                const std::array<double, 2> uv{A[0] + t * (B[0] - A[0]), A[1] + t * (B[1] - A[1])};
                RePoint<double> p;
                if (!evaluate(uv, p)) continue;
                // Bands are interpolated and cut to a whole number: halfway between 3 and 6 gives
                // 4. An end without a band leaves the sample without one, as its number is no
                // value to blend.
                const int band = ba == kBandNone || bb == kBandNone ? kBandNone : static_cast<int>(ba + t * (bb - ba));
                add(uv, p, band, UVMapDisplayResult::Boundary, -1);
                // Samples of one mesh edge share this key, by which the repair recognises triangle
                // sides that run along the boundary.
                sampleEdge.push_back(ReEdgeKey(a, b));
                drawn.push_back(p);
            }
        }
        // The outline is stored apart from the points, so thinning does not touch it.
        r.loops.push_back(std::move(drawn));
    }
    sampleEdge.resize(r.uv.size(), 0);

    // Thinning: about one point per bucket, the region's boundary first.
    {
        const int nt = std::max(2, params.thinCells);
        const double tol = params.thinTolerance, bucket = 1.0 / nt;
        const std::size_t n = r.uv.size();
        std::vector<char> removed(n, 0);
        const auto onEdge = [&](std::size_t p) {
            return r.kind[p] == UVMapDisplayResult::Boundary ||
                   (r.kind[p] == UVMapDisplayResult::Vertex && boundary.onBoundary[static_cast<std::size_t>(r.vertex[p])]);
        };
        // Buckets are centred on grid nodes; points beyond the square fall into the rim buckets.
        const auto clampIndex = [&](double x) { return std::clamp(Nearest(x / bucket), 0, nt); };
        std::vector<int> buckets(static_cast<std::size_t>((nt + 1) * (nt + 1)), kEmpty);
        const auto at = [&](int i, int j) -> int& { return buckets[static_cast<std::size_t>(i * (nt + 1) + j)]; };
        // Boundary points that lost their bucket but lie too far from the winner to be dropped.
        // They stay in the picture without a bucket, so the later passes must check them
        // separately.
        std::vector<std::size_t> extra;
        for (std::size_t p = 0; p < n; ++p) {
            if (r.kind[p] == UVMapDisplayResult::Surface) continue;
            const int i = clampIndex(r.uv[p][0]), j = clampIndex(r.uv[p][1]);
            int& entry = at(i, j);
            if (entry == kEmpty) {
                entry = static_cast<int>(p);
                continue;
            }
            const auto w = static_cast<std::size_t>(entry);
            const std::array<double, 2> centre{i * bucket, j * bucket};
            bool pWins;
            // A boundary point beats an inner one wherever they lie; between equals the one nearer
            // the bucket's centre wins, and a tie leaves the holder in place.
            if (onEdge(p) != onEdge(w))
                pWins = onEdge(p);
            else
                pWins = Distance(r.uv[p], centre) < Distance(r.uv[w], centre);
            const std::size_t winner = pWins ? p : w, loser = pWins ? w : p;
            // An inner loser is always dropped, a boundary loser only within half the tolerance of
            // the winner.
            if (Distance(r.uv[loser], r.uv[winner]) < tol / 2 || !onEdge(loser))
                removed[loser] = 1;
            else
                extra.push_back(loser);
            if (pWins) {
                entry = static_cast<int>(p);
                removed[p] = 0;
            }
        }
        const auto nearExtra = [&](std::size_t c, double limit) {
            // Points already removed do not count, and c is skipped so that it does not crowd
            // itself.
            for (std::size_t e : extra)
                if (e != c && !removed[e] && Distance(r.uv[e], r.uv[c]) < limit) return true;
            return false;
        };
        for (int i = 0; i < nt; ++i)
            for (int j = 0; j < nt; ++j) {
                int& entry = at(i, j);
                // Both an empty bucket and a retired one are negative.
                if (entry < 0) continue;
                const auto c = static_cast<std::size_t>(entry);
                if (!onEdge(c) && nearExtra(c, tol)) {
                    removed[c] = 1;
                    // Retired, not emptied: ~7 is -8, and ~(-8) gives 7 back to the surface pass
                    // below.
                    entry = ~entry;
                    continue;
                }
                for (int di = -1; di <= 1; ++di)
                    for (int dj = -1; dj <= 1; ++dj) {
                        const int a = i + di, b = j + dj;
                        if ((di == 0 && dj == 0) || a < 0 || b < 0 || a > nt || b > nt) continue;
                        int& other = at(a, b);
                        if (other < 0) continue;
                        const auto w = static_cast<std::size_t>(other);
                        const double d = Distance(r.uv[c], r.uv[w]);
                        if (d >= tol) continue;
                        // The neighbour survives only as a boundary point beside an inner one, at
                        // least half the tolerance away. With a tolerance of 0.02 it stays at
                        // 0.015 and goes at 0.008.
                        if (onEdge(w) == onEdge(c) || d < tol / 2 || !onEdge(w)) removed[w] = 1;
                        // Retired whether removed or not, so it takes no further part in this
                        // sweep.
                        other = ~other;
                    }
            }
        for (std::size_t p = 0; p < n; ++p) {
            // Surface samples come last and never hold a bucket, so they give way to region points
            // and displace none.
            if (r.kind[p] != UVMapDisplayResult::Surface) continue;
            const int i = clampIndex(r.uv[p][0]), j = clampIndex(r.uv[p][1]);
            bool crowded = false;
            for (int a = std::max(0, i - 1); a <= std::min(nt, i + 1) && !crowded; ++a)
                for (int b = std::max(0, j - 1); b <= std::min(nt, j + 1) && !crowded; ++b) {
                    const int e = at(a, b);
                    if (e == kEmpty) continue;
                    // Retired entries count as well, so a sample also keeps clear of places where
                    // the sweep removed a point.
                    const auto q = static_cast<std::size_t>(e >= 0 ? e : ~e);
                    crowded = Distance(r.uv[p], r.uv[q]) < tol / 2;
                }
            if (crowded || nearExtra(p, tol)) removed[p] = 1;
        }
        std::size_t k = 0;
        // Survivors move down in place and in order; k never passes p, so nothing is overwritten
        // before it is read. The edge keys must move with the points, or the repair would compare
        // the wrong edges.
        for (std::size_t p = 0; p < n; ++p) {
            if (removed[p]) continue;
            r.uv[k] = r.uv[p], r.point[k] = r.point[p], r.band[k] = r.band[p], r.kind[k] = r.kind[p];
            r.vertex[k] = r.vertex[p], sampleEdge[k] = sampleEdge[p];
            ++k;
        }
        r.uv.resize(k), r.point.resize(k), r.band.resize(k), r.kind.resize(k), r.vertex.resize(k), sampleEdge.resize(k);
    }

    ReDelaunay2DParams dp;
    dp.progress = params.progress;
    // Triangle corners index the thinned arrays, so no point may be added, removed or moved after
    // this.
    ReDelaunay2DResult dt = TriangulateDelaunay2D(r.uv, dp);
    if (!dt.IsDone()) {
        r.Refuse("The parameter map cannot be triangulated: " + dt.reason);
        return r;
    }
    r.triangles = std::move(dt.triangles);
    const std::size_t nt = r.triangles.size();
    r.excluded.assign(nt, 0);

    // Inside or outside the footprint, by the weighted centroid: surface
    // samples weigh double and are judged without the neighbouring cells.
    for (std::size_t t = 0; t < nt; ++t) {
        double su = 0, sv = 0, w = 0;
        bool touches = false;
        for (int p : r.triangles[t]) {
            const bool surfacePoint = r.kind[static_cast<std::size_t>(p)] == UVMapDisplayResult::Surface;
            // With two vertices at u = 0.2 and 0.4 and a surface sample at 0.6, the weighted
            // centre is (0.2 + 0.4 + 1.2) / 4 = 0.45 instead of 0.4, drawn towards the sample.
            const double k = surfacePoint ? 2.0 : 1.0;
            touches = touches || surfacePoint;
            su += k * r.uv[static_cast<std::size_t>(p)][0], sv += k * r.uv[static_cast<std::size_t>(p)][1], w += k;
        }
        const double u = su / w, v = sv / w;
        // Triangles of region points alone get the wider test, so small gaps in the grid do not
        // cut holes into the footprint.
        r.excluded[t] = u < 0 || v < 0 || u > 1 || v > 1 || !isCovered(u, v, !touches);
    }

    // Repair: a triangle left out next to a kept one comes back across an
    // edge between two region points that is not on the region's boundary,
    // when its third corner is an inner vertex of the region.
    ReEdgeIndex sides;
    {
        // The index reads the triangles through one int pointer, which relies on the arrays lying
        // without padding.
        static_assert(sizeof(std::array<int, 3>) == 3 * sizeof(int), "triangles are read as one array of corners");
        ReEdgeIndexParams ip;
        ip.threads = params.threads;
        if (!sides.Build(static_cast<int>(r.uv.size()), nt ? r.triangles.front().data() : nullptr, static_cast<int>(nt), ip)
                 .IsDone()) {
            r.Refuse("The parameter map's triangles name a point out of range.");
            return r;
        }
    }
    // Whether the side a-b runs along the region's boundary. Neither point may be a surface
    // sample, which has no vertex and no edge key; the caller skips those sides first.
    const auto boundaryEdge = [&](std::size_t a, std::size_t b) {
        const char ka = r.kind[a], kb = r.kind[b];
        if (ka == UVMapDisplayResult::Boundary && kb == UVMapDisplayResult::Boundary) return sampleEdge[a] == sampleEdge[b];
        if (ka == UVMapDisplayResult::Boundary || kb == UVMapDisplayResult::Boundary) {
            // A sample and a vertex lie along the boundary together when the vertex is an end of
            // the sample's mesh edge.
            const std::size_t s = ka == UVMapDisplayResult::Boundary ? a : b, v = s == a ? b : a;
            const std::uint64_t e = sampleEdge[s];
            return ReEdgeKeyLow(e) == r.vertex[v] || ReEdgeKeyHigh(e) == r.vertex[v];
        }
        return boundary.IsEdge(r.vertex[a], r.vertex[b]);
    };
    std::vector<char> visited(nt, 0);
    for (std::size_t start = 0; start < nt; ++start) {
        // The flood starts from kept triangles only; an excluded one is reached solely across a
        // side.
        if (visited[start] || r.excluded[start]) continue;
        std::deque<std::size_t> queue{start};
        while (!queue.empty()) {
            const std::size_t q = queue.front();
            queue.pop_front();
            // A triangle can be queued from several sides before its turn comes.
            if (visited[q]) continue;
            visited[q] = 1;
            for (int k = 0; k < 3; ++k) {
                const auto a = static_cast<std::size_t>(r.triangles[q][k]), b = static_cast<std::size_t>(r.triangles[q][(k + 1) % 3]);
                if (r.kind[a] == UVMapDisplayResult::Surface || r.kind[b] == UVMapDisplayResult::Surface) continue;
                const bool onBoundary = boundaryEdge(a, b);
                // The first face on the side and the last other one.
                const std::span<const int> on = sides.Halves(sides.EdgeOf(static_cast<int>(q), k));
                for (int f : {on.front() / 3, on.size() > 1 ? on.back() / 3 : -1}) {
                    if (f < 0 || static_cast<std::size_t>(f) == q || visited[static_cast<std::size_t>(f)]) continue;
                    const auto ff = static_cast<std::size_t>(f);
                    if (r.excluded[ff]) {
                        std::size_t o = 0;
                        for (int p : r.triangles[ff])
                            if (static_cast<std::size_t>(p) != a && static_cast<std::size_t>(p) != b) o = static_cast<std::size_t>(p);
                        // An excluded triangle that fails here is neither kept nor marked visited,
                        // so it may still come back across another side.
                        if (onBoundary || r.kind[o] != UVMapDisplayResult::Vertex ||
                            boundary.onBoundary[static_cast<std::size_t>(r.vertex[o])])
                            continue;
                        // Once back it is queued like any kept triangle, so the repair can spread
                        // through a whole group of excluded ones. Flags only go from excluded to
                        // kept here.
                        r.excluded[ff] = 0;
                    }
                    queue.push_back(ff);
                }
            }
        }
    }
    for (char e : r.excluded) r.nKept += e ? 0 : 1;
    // Set last, so every earlier return leaves a result that is not done.
    r.status = ReAlgoStatus::Done;
    return r;
}
