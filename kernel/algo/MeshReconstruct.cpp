// Reconstruction on CGAL's advancing-front surface reconstruction.
#include "kernel/algo/MeshReconstruct.h"

#include <CGAL/Advancing_front_surface_reconstruction.h>
#include <CGAL/Advancing_front_surface_reconstruction_cell_base_3.h>
#include <CGAL/Advancing_front_surface_reconstruction_vertex_base_3.h>
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Delaunay_triangulation_cell_base_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_3.h>
#include <CGAL/Triangulation_data_structure_3.h>
#include <CGAL/Triangulation_vertex_base_3.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "StopAskingTriangulation.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

// CGAL's plain vertex and cell bases with a time stamp: the triangulation
// then compares and hashes its handles by the order the vertices and cells
// were made in rather than by their addresses (point removal walks maps
// keyed by handles), and the front's types below are ours to give an order.
template <typename Base>
class TimeStamped : public Base {
public:
    using Base::Base;
    using Has_timestamp = CGAL::Tag_true;
    std::size_t time_stamp() const { return m_nTimeStamp; }
    void set_time_stamp(const std::size_t& ts) { m_nTimeStamp = ts; }

private:
    std::size_t m_nTimeStamp = std::size_t(-1);
};

template <typename GT, typename Vb = CGAL::Triangulation_vertex_base_3<GT>>
class FrontVertexBase : public TimeStamped<Vb> {
public:
    template <typename TDS2>
    struct Rebind_TDS {
        using Vb2 = typename Vb::template Rebind_TDS<TDS2>::Other;
        using Other = FrontVertexBase<GT, Vb2>;
    };
    using TimeStamped<Vb>::TimeStamped;
};

template <typename GT, typename Cb = CGAL::Delaunay_triangulation_cell_base_3<GT>>
class FrontCellBase : public TimeStamped<Cb> {
public:
    template <typename TDS2>
    struct Rebind_TDS {
        using Cb2 = typename Cb::template Rebind_TDS<TDS2>::Other;
        using Other = FrontCellBase<GT, Cb2>;
    };
    using TimeStamped<Cb>::TimeStamped;
};

using Tds = CGAL::Triangulation_data_structure_3<
    CGAL::Advancing_front_surface_reconstruction_vertex_base_3<K, FrontVertexBase<K>>,
    CGAL::Advancing_front_surface_reconstruction_cell_base_3<K, FrontCellBase<K>>>;
// Past its ranking of facets the front's passes (finding where a new
// piece of surface starts, its clean-up, building the surface's faces,
// clearing its marks) call nothing of ours: each is a walk over the whole
// triangulation, a good part of a second on a large cloud, and these walks
// ask for the stop as they go.
using Delaunay = StopAskingTriangulation<CGAL::Delaunay_triangulation_3<K, Tds>>;
using StopRequested = TriangulationWalkStopped;

// The stop is asked after this many elements of a pass that has no report
// of its own (each a few microseconds of work at most): a Cancel is seen
// within milliseconds wherever the reconstruction is.
constexpr std::size_t kStopStride = TriangulationWalkStop::kStride;

// An edge of the front as the front's ordered set holds it: the priority
// of the facet it would take next, then the address of the edge's record.
using FrontEntry = Delaunay::Vertex::Radius_ptr_type;
using FrontRecord = std::remove_pointer_t<FrontEntry::second_type>;

// Sequence numbers of the front's edge records, given in the order the
// records are first compared (thread's own: one per reconstruction).
struct FrontRanks {
    std::unordered_map<const FrontRecord*, std::uint64_t> rank;
    std::uint64_t Of(const FrontRecord* p)
    {
        return rank.try_emplace(p, rank.size()).first->second;
    }
};
thread_local FrontRanks* t_pFrontRanks = nullptr;

}  // namespace

// The front keeps its edges in a std::set ordered by priority and, among
// equal priorities, by the address of each edge's record: the order the
// front grows in (and so which points the clean-up passes remove, and in
// what order) followed the heap's layout, and the same points gave their
// faces in another order from run to run.  Equal priorities are ordered
// here by the records' sequence numbers instead, which depend only on the
// points.  The records live as long as the reconstruction, so each address
// stands for one record throughout.
template <>
struct std::less<FrontEntry> {
    bool operator()(const FrontEntry& a, const FrontEntry& b) const
    {
        if (a.first < b.first) return true;
        if (b.first < a.first || a.second == b.second) return false;
        FrontRanks* ranks = t_pFrontRanks;
        if (!ranks) return std::less<const void*>()(a.second, b.second);
        const std::uint64_t ra = ranks->Of(a.second);
        return ra < ranks->Of(b.second);
    }
};

namespace {

// CGAL's own facet ranking, asking for the stop every few thousand facets
// (where the front grows, its walks of the triangulation are few).  A facet with an edge
// longer than `edgeBound` times the spacing of the points at its corners is
// never taken: on an open scan the front would otherwise close the scan's
// cut edges and holes with fans of long faces over ground it holds no
// point in.  A closed scan's own facets stay well inside the bound.
struct StoppablePriority {
    const ReProgress* progress;
    const std::vector<double>* spacing = nullptr;  // by point index
    const std::vector<K::Point_3>* points = nullptr;
    double edgeBound = 0;                          // 0: no bound
    // With several pieces run together: the piece of each point, by point
    // index; a facet joining two pieces is never taken.
    const std::vector<std::uint32_t>* pieceOf = nullptr;
    mutable unsigned calls = 0;

    template <typename Front, typename Cell>
    double operator()(const Front& front, Cell& c, const int& index) const
    {
        if ((++calls & 4095) == 0 && progress->Stopped()) throw StopRequested{};
        if (spacing && edgeBound > 0 && TooLong(c, index)) return front.infinity();
        if (pieceOf && JoinsPieces(c, index)) return front.infinity();
        return front.smallest_radius_delaunay_sphere(c, index);
    }

    template <typename Cell>
    bool JoinsPieces(const Cell& c, int index) const
    {
        const std::vector<std::uint32_t>& p = *pieceOf;
        const std::size_t a = c->vertex((index + 1) & 3)->info(), b = c->vertex((index + 2) & 3)->info(),
                          d = c->vertex((index + 3) & 3)->info();
        if (a >= p.size() || b >= p.size() || d >= p.size()) return false;
        return p[a] != p[b] || p[b] != p[d];
    }

    template <typename Cell>
    bool TooLong(const Cell& c, int index) const
    {
        const auto& a = c->vertex((index + 1) & 3);
        const auto& b = c->vertex((index + 2) & 3);
        const auto& d = c->vertex((index + 3) & 3);
        const std::vector<double>& s = *spacing;
        // A facet on the hull's outside has the infinite vertex, which
        // stands for no point: it is left to CGAL's own ranking.
        for (const auto& v : {a, b, d})
            if (v->info() >= s.size() || v->point() != points->at(v->info())) return false;
        const double local = (s[a->info()] + s[b->info()] + s[d->info()]) / 3.0;
        const double bound = edgeBound * edgeBound * local * local;
        return CGAL::squared_distance(a->point(), b->point()) > bound ||
               CGAL::squared_distance(b->point(), d->point()) > bound ||
               CGAL::squared_distance(d->point(), a->point()) > bound;
    }
};

void StopIfAsked(const ReProgress& progress, std::size_t i)
{
    if (i % kStopStride == 0 && progress.Stopped()) throw StopRequested{};
}

// The Delaunay triangulation of the indexed points, as CGAL's range
// insertion builds it (the same spatial sort, each point inserted next to
// the one before), asking for the stop as it goes: on a large cloud the
// insertion is a good part of the whole.
void Triangulate(Delaunay& dt, const std::vector<std::pair<K::Point_3, std::size_t>>& indexed,
                 const ReProgress& progress)
{
    std::vector<K::Point_3> points;
    points.reserve(indexed.size());
    std::vector<std::size_t> order(indexed.size());
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        points.push_back(indexed[i].first);
        order[i] = i;
    }
    using Traits = CGAL::Spatial_sort_traits_adapter_3<K, CGAL::Pointer_property_map<K::Point_3>::type>;
    CGAL::spatial_sort<CGAL::Sequential_tag>(order.begin(), order.end(),
                                             Traits(CGAL::make_property_map(points), dt.geom_traits()));
    if (progress.Stopped()) throw StopRequested{};
    Delaunay::Vertex_handle hint;
    for (std::size_t k = 0; k < order.size(); ++k) {
        StopIfAsked(progress, k + 1);
        hint = dt.insert(points[order[k]], hint);
        if (hint != Delaunay::Vertex_handle()) hint->info() = indexed[order[k]].second;
    }
}

// The spacing of the points around each point: the mean length of its
// `kNeighbours` shortest Delaunay edges (a point's nearest neighbours on
// the surface are among its Delaunay neighbours), by point index.
std::vector<double> LocalSpacing(const Delaunay& dt, std::size_t nPoints, const ReProgress& progress,
                                 std::size_t kNeighbours = 6)
{
    std::vector<double> spacing(nPoints, 0.0);
    std::vector<double> lengths;
    std::vector<Delaunay::Vertex_handle> around;
    std::size_t visited = 0;
    for (auto v = dt.finite_vertices_begin(); v != dt.finite_vertices_end(); ++v) {
        StopIfAsked(progress, ++visited);
        around.clear();
        dt.finite_adjacent_vertices(v, std::back_inserter(around));
        lengths.clear();
        for (const auto& w : around) lengths.push_back(std::sqrt(CGAL::squared_distance(v->point(), w->point())));
        const std::size_t k = std::min(kNeighbours, lengths.size());
        if (k == 0) continue;
        std::partial_sort(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(k), lengths.end());
        double sum = 0;
        for (std::size_t i = 0; i < k; ++i) sum += lengths[i];
        spacing[v->info()] = sum / double(k);
    }
    return spacing;
}

// CGAL's advancing front on one triangulation, with the front's ties
// ordered by sequence number: the facets as index triples into the points
// (the vertices' info).
void RunFront(Delaunay& dt, const StoppablePriority& priority, double radiusRatioBound, double beta,
              std::vector<std::array<std::size_t, 3>>& facets)
{
    using Reconstruction = CGAL::Advancing_front_surface_reconstruction<Delaunay, StoppablePriority>;
    FrontRanks ranks;
    struct Scope {
        FrontRanks* previous;
        explicit Scope(FrontRanks* r) : previous(t_pFrontRanks)
        {
            t_pFrontRanks = r;
        }
        ~Scope() { t_pFrontRanks = previous; }
    } scope(&ranks);
    dt.AskStopOf(priority.progress);
    Reconstruction R(dt, priority);
    R.run(radiusRatioBound, beta);
    dt.AskStopOf(nullptr);
    // The surface's faces are turned alike after the last walk.
    if (priority.progress->Stopped()) throw StopRequested{};
    CGAL::write_triple_indices(std::back_inserter(facets), R);
}

std::size_t FindRoot(std::vector<std::size_t>& parent, std::size_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Whether the points at `indices` span space (are not all on one plane).
bool SpansSpace(const std::vector<K::Point_3>& points, const std::vector<std::size_t>& indices)
{
    std::size_t k = 1;
    const std::size_t n = indices.size();
    if (n < 4) return false;
    const K::Point_3& p = points[indices[0]];
    while (k < n && points[indices[k]] == p) ++k;
    if (k == n) return false;
    const K::Point_3& q = points[indices[k]];
    while (k < n && CGAL::collinear(p, q, points[indices[k]])) ++k;
    if (k == n) return false;
    const K::Point_3& r = points[indices[k]];
    while (k < n && CGAL::coplanar(p, q, r, points[indices[k]])) ++k;
    return k < n;
}

// The separate pieces of the cloud, as point sets the front is run on
// apart: points linked by facets of the triangulation whose edges stay
// within the edge bound form a piece, and no face joins two pieces (a face
// over the empty gap between two shapes is no surface).  Running pieces
// apart matters for clouds of many (an import of thousands of shapes): the
// front looks for each new piece's first facet by scanning every facet of
// the whole triangulation, which made such clouds quadratic.  Points on no
// such facet are left out; pieces lying in one plane (where a triangulation
// of their own is flat, and the front finds nothing) are pooled, a few at a
// time, into sets that span space.  `pieceOfPoint` gets each point's piece.
// Empty when the cloud is one piece.
std::vector<std::vector<std::size_t>> SeparatePieces(const Delaunay& dt, const std::vector<K::Point_3>& points,
                                                     const StoppablePriority& priority,
                                                     std::vector<std::uint32_t>& pieceOfPoint)
{
    const std::size_t n = points.size();
    // Points link by facets whose edges stay within the edge bound of the
    // closest spacing at their corners, a point's spacing taken over its
    // three nearest neighbours: at a piece's rim the wider neighbourhood
    // the front judges by reaches over to the next piece.
    const ReProgress& progress = *priority.progress;
    const std::vector<double> near = LocalSpacing(dt, n, progress, 3);
    const auto links = [&](const Delaunay::Cell_handle& c, int index) {
        const auto& a = c->vertex((index + 1) & 3);
        const auto& b = c->vertex((index + 2) & 3);
        const auto& d = c->vertex((index + 3) & 3);
        const double s = std::min({near[a->info()], near[b->info()], near[d->info()]});
        const double bound = priority.edgeBound * priority.edgeBound * s * s;
        return CGAL::squared_distance(a->point(), b->point()) <= bound &&
               CGAL::squared_distance(b->point(), d->point()) <= bound &&
               CGAL::squared_distance(d->point(), a->point()) <= bound;
    };
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    std::vector<char> linked(n, 0);
    std::size_t facets = 0;
    for (auto f = dt.finite_facets_begin(); f != dt.finite_facets_end(); ++f) {
        StopIfAsked(progress, ++facets);
        if (!links(f->first, f->second)) continue;
        std::size_t v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = f->first->vertex((f->second + 1 + j) & 3)->info();
            linked[v[j]] = 1;
        }
        for (int j = 1; j < 3; ++j) {
            const std::size_t a = FindRoot(parent, v[0]), b = FindRoot(parent, v[j]);
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
    }
    // Pieces in the order of their first point.
    std::vector<std::vector<std::size_t>> pieces;
    std::vector<std::size_t> pieceOf(n, std::size_t(-1));
    for (std::size_t i = 0; i < n; ++i) {
        if (!linked[i]) continue;
        const std::size_t root = FindRoot(parent, i);
        if (pieceOf[root] == std::size_t(-1)) {
            pieceOf[root] = pieces.size();
            pieces.emplace_back();
        }
        pieces[pieceOf[root]].push_back(i);
    }
    if (pieces.size() <= 1) return {};
    pieceOfPoint.assign(n, std::uint32_t(-1));
    for (std::size_t k = 0; k < pieces.size(); ++k)
        for (std::size_t i : pieces[k]) pieceOfPoint[i] = static_cast<std::uint32_t>(k);

    // A pool of flat pieces closes once it holds this many and spans space:
    // the front's scan for each piece's start then covers a few pieces only.
    constexpr std::size_t kPoolPieces = 16;
    std::vector<std::vector<std::size_t>> runs;
    std::vector<std::size_t> pool;
    std::size_t pooled = 0;
    for (std::vector<std::size_t>& piece : pieces) {
        if (progress.Stopped()) throw StopRequested{};
        if (SpansSpace(points, piece)) {
            runs.push_back(std::move(piece));
            continue;
        }
        pool.insert(pool.end(), piece.begin(), piece.end());
        if (++pooled >= kPoolPieces && SpansSpace(points, pool)) {
            runs.push_back(std::move(pool));
            pool.clear();
            pooled = 0;
        }
    }
    if (!pool.empty()) {
        if (!runs.empty() && !SpansSpace(points, pool))
            runs.back().insert(runs.back().end(), pool.begin(), pool.end());
        else
            runs.push_back(std::move(pool));
    }
    return runs;
}

// CGAL's advancing_front_surface_reconstruction() on the triangulation
// type above: the facets as index triples into points.
void ReconstructFacets(const std::vector<K::Point_3>& points, std::vector<std::array<std::size_t, 3>>& facets,
                       StoppablePriority priority, double radiusRatioBound, double beta)
{
    std::vector<std::pair<K::Point_3, std::size_t>> indexed;
    indexed.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) indexed.emplace_back(points[i], i);
    const ReProgress& progress = *priority.progress;
    Delaunay dt;
    Triangulate(dt, indexed, progress);
    std::vector<double> spacing;
    if (priority.edgeBound > 0) {
        spacing = LocalSpacing(dt, points.size(), progress);
        priority.spacing = &spacing;
        priority.points = &points;
    }
    // Without an edge bound any two points may share a face: one run.
    std::vector<std::vector<std::size_t>> runs;
    std::vector<std::uint32_t> pieceOf;
    if (priority.edgeBound > 0 && dt.dimension() == 3) runs = SeparatePieces(dt, points, priority, pieceOf);
    if (runs.empty()) {
        RunFront(dt, priority, radiusRatioBound, beta, facets);
        return;
    }
    dt.clear();
    priority.pieceOf = &pieceOf;
    std::size_t done = 0;
    for (const std::vector<std::size_t>& run : runs) {
        indexed.clear();
        for (std::size_t i : run) indexed.emplace_back(points[i], i);
        Delaunay piece;
        Triangulate(piece, indexed, progress);
        RunFront(piece, priority, radiusRatioBound, beta, facets);
        done += run.size();
        if (!progress.ReportShare(static_cast<int>(done * 100 / points.size()))) throw StopRequested{};
    }
}

}  // namespace

ReReconstructResult ReconstructMesh(const RePointCloud& cloud, ReMesh& mesh, const ReReconstructParams& params)
{
    ReReconstructResult r;
    std::vector<K::Point_3> points;
    std::vector<int> source;
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if (p.IsDeleted()) continue;
        points.emplace_back(p.X(), p.Y(), p.Z());
        source.push_back(i);
    }
    if (points.size() < 4) {
        r.reason = "fewer than four live points";
        return r;
    }
    const std::vector<ReProgress> phases = params.progress.Phases({90, 10});
    std::vector<std::array<std::size_t, 3>> facets;
    try {
        if (!phases[0].Report(phases[0].From())) throw StopRequested{};
        StoppablePriority priority{&phases[0]};
        priority.edgeBound = params.dEdgeSpacingBound;
        ReconstructFacets(points, facets, priority, params.dRadiusRatioBound, params.dBeta);
    } catch (const StopRequested&) {
        r.status = ReReconstructResult::Status::Stopped;
        return r;
    }
    if (facets.empty()) {
        r.reason = "no surface was found through the points";
        return r;
    }
    if (!phases[0].Done()) {
        r.status = ReReconstructResult::Status::Stopped;
        return r;
    }

    // Only the points the surface uses become vertices, in cloud order.
    std::vector<int> vertexOf(points.size(), -1);
    for (const auto& f : facets)
        for (std::size_t i : f) vertexOf[i] = 0;
    ReMesh out;
    int n = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (vertexOf[i] == 0) vertexOf[i] = n++;
    out.SetVertexArraySize(n);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (vertexOf[i] < 0) continue;
        ReVertex v(float(points[i].x()), float(points[i].y()), float(points[i].z()));
        v.SetID(vertexOf[i]);
        out.SetVertexAt(vertexOf[i], v);
    }
    out.SetFaceArraySize(static_cast<int>(facets.size()));
    for (std::size_t f = 0; f < facets.size(); ++f) {
        ReTriangle t;
        t.m_nID = static_cast<int>(f);
        t.SetThreeVerticesID(vertexOf[facets[f][0]], vertexOf[facets[f][1]], vertexOf[facets[f][2]]);
        out.SetFaceAt(static_cast<int>(f), t);
    }
    // Each step of the mesh's making is a pass over all of it: the stop is
    // asked between them.
    const auto stopped = [&] {
        if (!phases[1].Stopped()) return false;
        r.status = ReReconstructResult::Status::Stopped;
        return true;
    };
    if (stopped()) return r;
    out.ReCalculateFaceNormal();
    if (stopped()) return r;
    out.CalculateEdgesFromFacesAndVertices(nullptr, false);
    if (stopped()) return r;
    out.AdjustFaceNormal();
    if (stopped()) return r;
    r.bClosed = out.IsClosed();
    if (r.bClosed) out.MakeNormalOutward();
    out.CalculateBox();
    r.nFaces = out.GetNumOfFaces();
    r.nVertices = n;
    r.nUnusedPoints = static_cast<int>(points.size()) - n;
    if (!phases[1].Done()) {
        r.status = ReReconstructResult::Status::Stopped;
        return r;
    }
    mesh = out;
    r.status = ReReconstructResult::Status::Done;
    return r;
}
