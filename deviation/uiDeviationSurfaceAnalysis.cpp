// The surface mode's pictures: the kernel measures the mesh against the
// host faces through their face queries; each face's picture is made here
// from what the measurement found, and banded whenever the range changes.
#include "deviation/uiDeviationSurfaceAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "hostgeometry/HostFaceQuery.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

namespace {

using Point = std::array<double, 3>;
using UV = std::array<double, 2>;

// Builds a triangle picture for each measured face and colours it from the deviations.
// ComputeSurfaceDeviation wraps the host faces in queries, runs the kernel's measurement and
// passes the result to BuildSurfacePictures, which works through the faces in parallel;
// BuildFacePicture splits plain grid cells directly and gives irregular ones to
// TriangulateDelaunay. The pictures start without deviations, so ColourSurfaceDeviation has to run
// before DisplayBand can return a band. It uses the corner nodes and weights stored with each
// point, so a new range needs new colours but no new geometry.
double DistanceUV(const UV& a, const UV& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// How far a chord of a cell of the grid may lie from the surface: a
// quadratic's chord over a cell lies (|Puu| + 2 |Puv| + |Pvv|) / 8 from it
// at most, with the second differences of the nodes around each node (on
// the face, where the nodes are the surface's points).
double GridSag(const ReFaceGrid& g)
{
    // Nodes lie row by row with nu + 1 in a row, so node (iu, iv) is at iu + W * iv.
    const int W = g.nu + 1;
    // A grid whose arrays do not match its node count gives 0, so the lookups below stay inside
    // them.
    if (g.points.size() != static_cast<std::size_t>(g.NodeCount()) || g.onFace.size() != g.points.size())
        return 0;
    const auto at = [&](int iu, int iv) -> const Point& { return g.points[static_cast<std::size_t>(iu + W * iv)]; };
    const auto on = [&](int iu, int iv) { return g.onFace[static_cast<std::size_t>(iu + W * iv)] != 0; };
    const auto length = [](double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); };
    double sag = 0;
    // Second differences need a neighbour on both sides, so the border nodes are left out. A grid
    // with fewer than two cells in either direction gives 0.
    for (int iv = 1; iv < g.nv; ++iv)
        for (int iu = 1; iu < g.nu; ++iu) {
            if (!on(iu, iv) || !on(iu - 1, iv) || !on(iu + 1, iv) || !on(iu, iv - 1) || !on(iu, iv + 1) ||
                !on(iu + 1, iv + 1))
                continue;
            const Point &p = at(iu, iv), &l = at(iu - 1, iv), &r = at(iu + 1, iv), &b = at(iu, iv - 1),
                        &t = at(iu, iv + 1), &rt = at(iu + 1, iv + 1);
            const double uu = length(l[0] - 2 * p[0] + r[0], l[1] - 2 * p[1] + r[1], l[2] - 2 * p[2] + r[2]);
            const double vv = length(b[0] - 2 * p[0] + t[0], b[1] - 2 * p[1] + t[1], b[2] - 2 * p[2] + t[2]);
            const double uv = length(rt[0] - r[0] - t[0] + p[0], rt[1] - r[1] - t[1] + p[1], rt[2] - r[2] - t[2] + p[2]);
            // For a surface bent in u only, with heights 0, 0.1, 0 across three nodes, uu is 0.2
            // and the other two are 0, which gives a sag of 0.2 / 8 = 0.025.
            const double s = (uu + 2 * uv + vv) / 8;
            // One node with an infinite or NaN coordinate is passed over and does not spoil the
            // result for the whole face.
            if (std::isfinite(s))
                sag = std::max(sag, s);
        }
    return sag;
}

// The picture of one face: the cells inside the face as two triangles
// each; a cell the trim crosses as the Delaunay triangles of its polygon
// (and of the face's edge end point in it); a cell the mesh's boundary
// crosses as those of its corners (or polygon) and the boundary's points
// in it, so that the colours stop along the scan's edge.
bool BuildFacePicture(const ReFaceDeviationMap& face, DeviationFacePicture_s& pic, const ReProgress& progress)
{
    const ReFaceGrid& g = face.grid;
    const int nu = g.nu, W = nu + 1;
    const std::size_t cells = static_cast<std::size_t>(g.NodeCount());
    const auto listOf = [&](const std::vector<std::vector<ReDeviationCellPoint>>& lists, int cell)
        -> const std::vector<ReDeviationCellPoint>* {
        // The lists are indexed by a cell's lower left node. A set that does not have one list per
        // grid node counts as absent, and the cell is handled as if it had no such points.
        return lists.size() == cells ? &lists[static_cast<std::size_t>(cell)] : nullptr;
    };
    // Keeps the five per-point arrays the same length, so one index serves for all of them;
    // ColourSurfaceDeviation relies on that. Returns the new point's index for use in triangles.
    auto add = [&](const Point& at, const UV& uv, int cell, double s, double t, const std::array<int, 4>& corners,
                   double own) {
        pic.displayPoints.push_back(at);
        pic.displayParams.push_back(uv);
        pic.displayCorners.push_back(corners);
        pic.displayWeights.push_back({s, t});
        pic.displayOwn.push_back(own);
        (void)cell;
        return static_cast<int>(pic.displayPoints.size()) - 1;
    };
    std::size_t room = 0;
    for (int cv = 0; cv < g.nv; ++cv)
        for (int cu = 0; cu < nu; ++cu) {
            const std::size_t cell = static_cast<std::size_t>(cu + W * cv);
            const int on = g.onFace[cell] + g.onFace[cell + 1] + g.onFace[cell + static_cast<std::size_t>(W)] +
                           g.onFace[cell + static_cast<std::size_t>(W) + 1];
            // Six points for each cell that touches the face is an estimate for the reservations:
            // a plain cell adds four, a cell with trim or boundary points may add more, and the
            // arrays then grow.
            room += on > 0 ? 6 : 0;
        }
    pic.displayPoints.reserve(room);
    pic.displayParams.reserve(room);
    pic.displayCorners.reserve(room);
    pic.displayWeights.reserve(room);
    pic.displayOwn.reserve(room);
    pic.displayTriangles.reserve(room / 2);
    std::vector<std::array<double, 2>> scratch;
    std::vector<int> triangles, ids;
    for (int cv = 0; cv < g.nv; ++cv) {
        // Tested once per row of cells, so a large face can be stopped part way through.
        if (progress.Stopped())
            return false;
        for (int cu = 0; cu < nu; ++cu) {
            const int cell = cu + W * cv;
            const int corner[4] = {cell, cell + 1, cell + W + 1, cell + W};  // LL, LR, UR, UL
            int on = 0;
            for (int k : corner)
                on += g.onFace[static_cast<std::size_t>(k)] ? 1 : 0;
            if (on == 0)
                continue;
            // Trim points are looked up only when a corner lies off the face; a cell with all four
            // corners on it is treated as untrimmed.
            const auto* trim = on < 4 ? listOf(face.trimCellPoints, cell) : nullptr;
            const auto* edgePoints = listOf(face.cellEdgePoints, cell);
            const auto* boundary = listOf(face.cellBoundaryPoints, cell);
            const auto* stitches = face.cellStitchPoints.size() == cells ? &face.cellStitchPoints[static_cast<std::size_t>(cell)] : nullptr;
            const bool hasTrim = trim && !trim->empty();
            const bool hasBoundary = boundary && !boundary->empty();
            const bool hasStitches = stitches && !stitches->empty();
            if (on == 4 && !hasBoundary && !hasStitches) {
                // The order is LL, LR, UL, UR, not the ring order of corner above.
                // ColourSurfaceDeviation reads these as d00, d10, d01, d11, and the weights given
                // to the four points match that.
                const std::array<int, 4> nodes = {cell, cell + 1, cell + W, cell + W + 1};
                const int c00 = add(g.points[static_cast<std::size_t>(cell)], {g.U(cu), g.V(cv)}, cell, 0, 0, nodes,
                                    ReNoDeviation);
                const int c10 = add(g.points[static_cast<std::size_t>(cell + 1)], {g.U(cu + 1), g.V(cv)}, cell, 1, 0,
                                    nodes, ReNoDeviation);
                const int c01 = add(g.points[static_cast<std::size_t>(cell + W)], {g.U(cu), g.V(cv + 1)}, cell, 0, 1,
                                    nodes, ReNoDeviation);
                const int c11 = add(g.points[static_cast<std::size_t>(cell + W + 1)], {g.U(cu + 1), g.V(cv + 1)}, cell,
                                    1, 1, nodes, ReNoDeviation);
                // Both triangles share the diagonal from c00 to c11 and run the same way round.
                // Points are not shared between cells, so a plain cell always adds four.
                pic.displayTriangles.push_back({c00, c10, c11});
                pic.displayTriangles.push_back({c00, c11, c01});
                continue;
            }
            if (on < 4 && !hasTrim)
                continue;  // the trim's crossings were not found: nothing sure to show
            // The cell's points: its polygon and edge point, or its corners;
            // then the mesh boundary's points with their own deviations.
            const std::size_t first = pic.displayPoints.size();
            // With the same node at all four corners and weights of 0, the interpolation gives
            // back that node's own value.
            const auto nodeColour = [](int node) { return std::array<int, 4>{node, node, node, node}; };
            if (hasTrim) {
                for (const ReDeviationCellPoint& q : *trim)
                    add(q.point, q.uv, cell, 0, 0, nodeColour(q.node), ReNoDeviation);
                if (edgePoints)
                    for (const ReDeviationCellPoint& q : *edgePoints) {
                        // The colour of the nearest corner on the face.
                        int best = -1;
                        double bestDistance = 1e300;
                        for (int k : corner) {
                            if (!g.onFace[static_cast<std::size_t>(k)])
                                continue;
                            // k % W and k / W recover column and row: with W = 11, node 25 is
                            // column 3, row 2. At least one corner is on the face here, since
                            // cells with none were skipped above.
                            const double d = DistanceUV(q.uv, {g.U(k % W), g.V(k / W)});
                            if (d < bestDistance)
                                bestDistance = d, best = k;
                        }
                        add(q.point, q.uv, cell, 0, 0, nodeColour(best), ReNoDeviation);
                    }
            } else {
                for (int k : corner)
                    add(g.points[static_cast<std::size_t>(k)], {g.U(k % W), g.V(k / W)}, cell, 0, 0, nodeColour(k),
                        ReNoDeviation);
            }
            // These points carry a measured deviation of their own, which ColourSurfaceDeviation
            // takes before it looks at the node given here.
            if (hasBoundary)
                for (const ReDeviationCellPoint& q : *boundary)
                    add(q.point, q.uv, cell, 0, 0, nodeColour(cell), q.deviation);
            // A neighbour's border nodes on this cell, coloured from the
            // cell's corners where they lie.
            if (hasStitches)
                for (const ReDeviationStitch& q : *stitches) {
                    // gu and gv count in grid cells, so subtracting the cell's column and row
                    // gives the position inside it: gu = 7.25 in column 7 gives s = 0.25. The
                    // clamp keeps the interpolation from reaching beyond the corners.
                    const double s = std::clamp(q.gu - cu, 0.0, 1.0), t = std::clamp(q.gv - cv, 0.0, 1.0);
                    add(q.point, {g.u0 + q.gu * g.Du(), g.v0 + q.gv * g.Dv()}, cell, s, t,
                        {cell, cell + 1, cell + W, cell + W + 1}, ReNoDeviation);
                }
            const std::size_t count = pic.displayPoints.size() - first;
            // Fewer than three points make no triangle. Those already added stay in the arrays,
            // but nothing refers to them.
            if (count < 3)
                continue;
            // A copy, because TriangulateDelaunay scales its points and appends three more. Its
            // indices count from the cell's first point, hence the base added below.
            scratch.assign(pic.displayParams.begin() + static_cast<std::ptrdiff_t>(first), pic.displayParams.end());
            const int ints = TriangulateDelaunay(scratch, triangles);
            for (int i = 0; i + 3 < ints; i += 4) {
                const int a = triangles[static_cast<std::size_t>(i)], b = triangles[static_cast<std::size_t>(i) + 1],
                          c = triangles[static_cast<std::size_t>(i) + 2];
                // Drops triangles that a later point replaced, and those that still use one of the
                // three helper corners, whose indices start at count.
                if (triangles[static_cast<std::size_t>(i) + 3] != -1 || a >= static_cast<int>(count) ||
                    b >= static_cast<int>(count) || c >= static_cast<int>(count))
                    continue;
                const int base = static_cast<int>(first);
                pic.displayTriangles.push_back({base + a, base + b, base + c});
            }
        }
    }
    pic.displayDeviations.assign(pic.displayPoints.size(), ReNoDeviation);
    pic.dSag = GridSag(g);
    return true;
}

}  // namespace

// Finds the centre where the perpendicular bisectors of sides 1-2 and 2-3 meet, then compares
// squared distances. When the three points lie on a line it returns false and leaves cx, cy and r
// unset, so the caller may use them only after a true result.
bool InCircumcircle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3, double& cx,
                    double& cy, double& r)
{
    constexpr double eps = 1e-6;
    if (std::abs(y1 - y2) < eps && std::abs(y2 - y3) < eps)
        return false;
    const double mx1 = (x1 + x2) / 2, my1 = (y1 + y2) / 2, mx2 = (x2 + x3) / 2, my2 = (y2 + y3) / 2;
    // A horizontal side has a vertical bisector, whose slope would need a division by almost zero,
    // so cx is taken from the side's middle. For (0,0), (2,0), (0,2) this gives cx = 1, then m2 =
    // 1 and cy = 1.
    if (std::abs(y2 - y1) < eps) {
        const double m2 = -(x3 - x2) / (y3 - y2);
        cx = mx1;
        cy = m2 * (cx - mx2) + my2;
    } else {
        const double m1 = -(x2 - x1) / (y2 - y1);
        if (std::abs(y3 - y2) < eps) {
            cx = mx2;
            cy = m1 * (cx - mx1) + my1;
        } else {
            const double m2 = -(x3 - x2) / (y3 - y2);
            if (m1 == m2)
                return false;  // the three on one line
            cx = (m1 * mx1 - m2 * mx2 + my2 - my1) / (m1 - m2);
            cy = m1 * (cx - mx1) + my1;
        }
    }
    const double r2 = (x2 - cx) * (x2 - cx) + (y2 - cy) * (y2 - cy);
    r = std::sqrt(r2);
    if (!std::isfinite(r2))
        return false;
    // A point exactly on the circle counts as inside, so the fourth corner of a rectangle replaces
    // the triangle of the other three.
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r2;
}

// Inserts the points one by one into a large helper triangle (the Bowyer-Watson method). The
// result is a run of four ints per triangle, three indices and a state, where -1 is valid and -2
// replaced; the return value is the number of ints. Callers have to filter by state and drop
// indices of n or more. With at least three points, the points are changed as well.
int TriangulateDelaunay(std::vector<std::array<double, 2>>& points, std::vector<int>& triangles)
{
    triangles.clear();
    const int n = static_cast<int>(points.size());
    if (n < 3)
        return 0;
    const auto box = [&](double& x0, double& x1, double& y0, double& y1) {
        x0 = y0 = 1e300, x1 = y1 = -1e300;
        for (const auto& p : points) {
            x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
        }
    };
    // The tolerance in InCircumcircle is a fixed 1e-6, so after this scaling it corresponds to a
    // difference of 1e-8 in the incoming values. Callers receive indices, so the scaling does not
    // move anything that is drawn.
    for (auto& p : points)
        p[0] *= 100, p[1] *= 100;
    double x0, x1, y0, y1;
    box(x0, x1, y0, y1);
    const double ratio = (x1 - x0) / (y1 - y0);
    // A strip 30 wide and 1 high has its y values multiplied by 30 and becomes square, which
    // avoids extremely thin triangles in the circle test. When all y are equal the ratio is
    // infinite or NaN and the stretch is skipped.
    if (ratio > 20 && std::isfinite(ratio)) {
        for (auto& p : points)
            p[1] *= ratio;
        box(x0, x1, y0, y1);
    }
    // The helper corners lie 100 times the larger extent away from the middle, so the triangle
    // encloses all the points.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, M = 100 * std::max(x1 - x0, y1 - y0);
    points.push_back({cx - M, cy - M});
    points.push_back({cx, cy + M});
    points.push_back({cx + M, cy - M});
    // Replaced triangles are marked and not erased, so the list grows with each insertion and
    // records keep their places.
    triangles = {n, n + 1, n + 2, -1};
    std::vector<std::array<int, 2>> edges;
    for (int k = 0; k < n; ++k) {
        edges.clear();
        const double px = points[static_cast<std::size_t>(k)][0], py = points[static_cast<std::size_t>(k)][1];
        const std::size_t live = triangles.size();
        for (std::size_t t = 0; t < live; t += 4) {
            if (triangles[t + 3] != -1)
                continue;
            const int a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
            const auto& A = points[static_cast<std::size_t>(a)];
            const auto& B = points[static_cast<std::size_t>(b)];
            const auto& C = points[static_cast<std::size_t>(c)];
            double ox, oy, rr;
            if (InCircumcircle(px, py, A[0], A[1], B[0], B[1], C[0], C[1], ox, oy, rr)) {
                // Collects the directed sides of the triangles whose circle holds the new point.
                // Together these triangles form the hole that is filled again below.
                edges.push_back({a, b});
                edges.push_back({b, c});
                edges.push_back({c, a});
                triangles[t + 3] = -2;
            }
        }
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (edges[i][0] < 0)
                continue;
            // All triangles run the same way round, so a side shared by two removed ones appears
            // once in each direction and both entries cancel. Removing (0,1,2) and (0,2,3) drops
            // 2-0 and 0-2 and leaves the outline 0-1, 1-2, 2-3, 3-0.
            for (std::size_t j = i + 1; j < edges.size(); ++j)
                if (edges[j][0] == edges[i][1] && edges[j][1] == edges[i][0]) {
                    edges[i] = edges[j] = {-1, -1};
                    break;
                }
        }
        for (const auto& e : edges)
            if (e[0] >= 0)
                triangles.insert(triangles.end(), {e[0], e[1], k, -1});
    }
    return static_cast<int>(triangles.size());
}


DeviationSurfaceResult ComputeSurfaceDeviation(const ReMesh& mesh, const std::vector<IKestoraFace*>& faces,
                                               const SurfaceToMeshDeviationParams& params)
{
    DeviationSurfaceResult r;
    std::vector<std::unique_ptr<HostFaceQuery>> queries;
    std::vector<const ReFaceQuery*> asked;
    queries.reserve(faces.size());
    for (IKestoraFace* face : faces) {
        // A null face keeps its place as a null query, so positions in asked match those in faces.
        // queries owns the wrappers and has to outlive the measurement, because asked holds bare
        // pointers to them.
        queries.push_back(face ? std::make_unique<HostFaceQuery>(face) : nullptr);
        asked.push_back(queries.back().get());
    }
    SurfaceToMeshDeviationParams measure = params;
    // The measurement gets the first 90 percent of the progress and the pictures the last 10.
    measure.progress = params.progress.Sub(0, 90);
    // Calls the kernel's overload, chosen by the type of asked, and assigns its result to the base
    // part of r. The pictures are still empty at this point.
    static_cast<SurfaceToMeshDeviationResult&>(r) = ComputeSurfaceDeviation(mesh, asked, measure);
    if (!r.IsDone())
        return r;
    if (!BuildSurfacePictures(r, params.progress.Sub(90, 100), params.threads)) {
        // A stop during the pictures discards the finished measurement too, so the caller does not
        // get faces with half of their pictures.
        r = {};
        r.Stop();
        return r;
    }
    params.progress.Done();
    return r;
}

bool BuildSurfacePictures(DeviationSurfaceResult& r, const ReProgress& progress, int threads)
{
    // The pictures side by side, a face at a time: each is made from its
    // own face's data only.  The calling thread (part 0) shows the progress.
    const std::size_t n = r.faces.size();
    r.pictures.assign(n, {});
    std::size_t cells = 0;
    for (const ReFaceDeviationMap& face : r.faces)
        cells += face.grid.onFace.size();
    // A positive thread count is used as given; otherwise it follows from the total number of grid
    // nodes.
    const int parts = threads > 0 ? threads : ReThreadsForItems(cells, 4096);
    std::atomic<std::size_t> next{0}, finished{0};
    std::atomic<bool> stopped{false};
    ReRunParts(parts, [&](int part) {
        // The atomic counter gives each face to exactly one part, and a part that finishes early
        // takes the next one, so a single large face does not hold up the others.
        for (std::size_t f = next.fetch_add(1); f < n; f = next.fetch_add(1)) {
            // With 3 of 8 faces finished this reports 37. The loop body runs only when n is above
            // 0, so the division is defined.
            const bool carry = part == 0 ? progress.ReportShare(static_cast<int>(100 * finished.load() / n)) : !progress.Stopped();
            if (!carry || stopped.load(std::memory_order_relaxed) ||
                !BuildFacePicture(r.faces[f], r.pictures[f], progress)) {
                // The other parts see this flag before they start their next face.
                stopped = true;
                return;
            }
            ++finished;
        }
    });
    // The progress is asked once more, so a stop that arrives after the last face still makes the
    // result false.
    return !stopped && !progress.Stopped();
}

void ColourSurfaceDeviation(DeviationSurfaceResult& r, const std::vector<double>& deviations,
                            const DeviationBandRange_s& range)
{
    // The band steps are worked out once, and all faces share them through the band function.
    const double stepPos = range.PositiveStep(), stepNeg = range.NegativeStep();
    const auto band = [&](double d) { return static_cast<int>(range.GetColorBand(d, stepPos, stepNeg)); };
    // The faces side by side: each reads the shared deviations and writes only its own arrays.
    std::size_t points = 0;
    r.pictures.resize(r.faces.size());
    for (std::size_t f = 0; f < r.faces.size(); ++f)
        points += r.pictures[f].displayPoints.size() + r.faces[f].grid.onFace.size();
    ReForEachPiece(ReThreadsForItems(points, 50000), r.faces.size(), [&](std::size_t f) {
        const ReFaceDeviationMap& face = r.faces[f];
        DeviationFacePicture_s& pic = r.pictures[f];
        // Each node's list ascends: its last vertex tells whether all have a deviation.
        const bool known = std::all_of(face.nodeVertices.begin(), face.nodeVertices.end(), [&](const std::vector<int>& list) {
            return list.empty() || static_cast<std::size_t>(list.back()) < deviations.size();
        });
        // Used when a vertex number lies beyond the end of deviations, so that such lists are not
        // used to index it. It is static and constant, so the threads can share it.
        static const std::vector<std::vector<int>> kNoLists;  // every node shows nothing
        pic.nodes = ReColourFaceNodes(face.grid, known ? face.nodeVertices : kNoLists, face.cellVertices, deviations,
                                       face.nHits, band, face.meshAlong);
        pic.nodeShown = pic.nodes.shown;
        // Clears the values of the previous colouring, since the loop below skips points that have
        // nothing to show.
        pic.displayDeviations.assign(pic.displayPoints.size(), ReNoDeviation);
        for (std::size_t i = 0; i < pic.displayPoints.size(); ++i) {
            const auto& c = pic.displayCorners[i];
            const auto& w = pic.displayWeights[i];
            const double d00 = pic.nodeShown[static_cast<std::size_t>(c[0])], d10 = pic.nodeShown[static_cast<std::size_t>(c[1])],
                         d01 = pic.nodeShown[static_cast<std::size_t>(c[2])], d11 = pic.nodeShown[static_cast<std::size_t>(c[3])];
            // Comes before the test of the corners, so a point on the mesh's boundary keeps its
            // measured value even where the node beside it shows nothing.
            if (i < pic.displayOwn.size() && pic.displayOwn[i] < ReNoDeviationLimit) {
                pic.displayDeviations[i] = pic.displayOwn[i];
                continue;
            }
            // A point of a cell with a corner that shows nothing shows nothing.
            if (d00 >= ReNoDeviationLimit || d10 >= ReNoDeviationLimit || d01 >= ReNoDeviationLimit ||
                d11 >= ReNoDeviationLimit)
                continue;
            const double s = w[0], t = w[1];
            // Bilinear interpolation: with s = 0.25, t = 0.5, 0 at both left corners and 4 at both
            // right ones, the result is 0.125 * 4 + 0.125 * 4 = 1.
            pic.displayDeviations[i] =
                (1 - s) * (1 - t) * d00 + s * (1 - t) * d10 + (1 - s) * t * d01 + s * t * d11;
        }
    });
}

// Takes the deviation stored by the last colouring but the band from the range passed in. Before
// any colouring the points hold ReNoDeviation, so the answer is DB_NONE, as it is for an index out
// of range.
int DisplayBand(const DeviationSurfaceResult& r, const DeviationBandRange_s& range, std::size_t face, std::size_t point)
{
    if (face >= r.pictures.size() || point >= r.pictures[face].displayDeviations.size())
        return DB_NONE;
    const double d = r.pictures[face].displayDeviations[point];
    // The negated comparison sends NaN to DB_NONE as well.
    if (!(d < ReNoDeviationLimit))
        return DB_NONE;
    return range.GetColorBand(d, range.PositiveStep(), range.NegativeStep());
}
