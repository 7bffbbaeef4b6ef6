/*
 * Works out in 2D raster coordinates where a screen outline crosses a mesh, either to show the
 * border or to cut along it. The selection and the cut both check the face corners first, because
 * the projection arrays are indexed by them without further tests. Both then project every vertex
 * once, sort faces by how many corners are inside (0 to 3), and place border points through
 * CrossingOf, so the two follow the same rule. The cut works on that one projection throughout,
 * which covers only the vertices that existed before it started.
 */
#include "meshprep/MeshBorderCut.h"

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace {

// A crossing this close (in x and in y, raster units) to an end's projection
// uses that end instead of a new vertex.
constexpr double kSnap = 0.001;

// The vertices' raster positions and inside bytes under one region.
struct Projection {
    std::vector<std::array<double, 2>> at;
    // Holds 1 or 0, so the three corners of a face can be added up. Bytes also let threads write
    // neighbouring entries at once, which packed bits would not.
    std::vector<unsigned char> inside;
};

Projection ProjectVertices(const ReMesh& mesh, const MeshBorderRegion& region)
{
    const int nv = mesh.GetNumOfVertices();
    Projection p;
    p.at.resize(static_cast<std::size_t>(nv));
    p.inside.resize(static_cast<std::size_t>(nv));
    const int parts = ReThreadsFor(nv);
    // Each part writes only the entries of its own vertex range, so no locking is needed.
    ReRunParts(parts, [&](int t) {
        const auto [v0, v1] = RePartRange(static_cast<std::size_t>(nv), parts, t);
        for (std::size_t v = v0; v < v1; ++v) {
            const ReVertex& q = mesh.GetVertexAt(static_cast<int>(v));
            const auto r = ProjectToRaster(region, q.X(), q.Y(), q.Z());
            p.at[v] = r;
            // The rectangle test comes first and spares the loop test for vertices far from the
            // outline. An infinite or NaN position fails one of these comparisons and counts as
            // outside.
            p.inside[v] = r[0] >= 0 && r[0] < region.width && r[1] >= 0 && r[1] < region.height &&
                          IsPointInLoops(r[0], r[1], region.loops);
        }
    });
    return p;
}

// Where the border crosses the edge lo-hi (lo < hi, one end inside): an end
// of the edge when the crossing falls on its projection, else a point on it.
struct Crossing {
    bool found = false;
    int end = -1;  // lo or hi when the crossing falls on that end
    double t = 0;  // else the point lo + t (hi - lo)
};

// Callers pass the lower index first, so both faces sharing an edge get the identical result
// whichever way round they run along it.
Crossing CrossingOf(const Projection& p, const MeshBorderRegion& region, int lo, int hi)
{
    Crossing c;
    const auto& a = p.at[static_cast<std::size_t>(lo)];
    const auto& b = p.at[static_cast<std::size_t>(hi)];
    std::array<double, 2> at{};
    if (!IntersectSegmentWithLoops(a[0], a[1], b[0], b[1], region.loops, at))
        return c;
    c.found = true;
    if (std::abs(at[0] - a[0]) < kSnap && std::abs(at[1] - a[1]) < kSnap) {
        c.end = lo;
    } else if (std::abs(at[0] - b[0]) < kSnap && std::abs(at[1] - b[1]) < kSnap) {
        c.end = hi;
    } else {
        // Along the projected coordinate that changes most, so the new
        // vertex projects onto the outline.
        const int axis = std::abs(b[0] - a[0]) > std::abs(b[1] - a[1]) ? 0 : 1;
        // The divisor is not zero: a segment of no length is never reported as crossing, so the
        // larger of the two differences is positive. For a = (0, 0), b = (10, 4) and a crossing at
        // x = 2.5, axis is 0 and t = 0.25. The clamp absorbs rounding just past either end.
        c.t = std::clamp((at[axis] - a[axis]) / (b[axis] - a[axis]), 0.0, 1.0);
    }
    return c;
}

// The parameter t runs from lo (0) to hi (1), so swapping the ends would mirror the point.
// Coordinates are widened to double before subtracting, to keep the precision of the difference.
RePoint<double> PointAt(const ReMesh& mesh, int lo, int hi, double t)
{
    const ReVertex& a = mesh.GetVertexAt(lo);
    const ReVertex& b = mesh.GetVertexAt(hi);
    return RePoint<double>(a.X() + t * (double(b.X()) - a.X()), a.Y() + t * (double(b.Y()) - a.Y()),
                           a.Z() + t * (double(b.Z()) - a.Z()));
}

// Deleted faces may hold any index, since the selection and the cut skip them too.
bool CornersInRange(const ReMesh& mesh)
{
    const int nv = mesh.GetNumOfVertices();
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        for (int v : t.m_nVertexID)
            if (v < 0 || v >= nv)
                return false;
    }
    return true;
}

// The vertex made on edge lo-hi: mean colour, and mean texture
// coordinates when both ends lie on the same texture.
int AddCrossingVertex(ReMesh& mesh, int lo, int hi, double t)
{
    const RePoint<double> at = PointAt(mesh, lo, hi, t);
    const int n = mesh.AddVertex(RePoint<float>(static_cast<float>(at.X()), static_cast<float>(at.Y()),
                                                static_cast<float>(at.Z())));
    // The references are taken only after AddVertex, since adding a vertex may move the array they
    // point into.
    const ReVertex& a = mesh.GetVertexAt(lo);
    const ReVertex& b = mesh.GetVertexAt(hi);
    const ReColor ca = a.GetColor(), cb = b.GetColor();
    const bool colored = a.IsColored() && b.IsColored();
    const VertexTexCoord_s* ta = a.GetTexCoord();
    const VertexTexCoord_s* tb = b.GetTexCoord();
    VertexTexCoord_s tex;
    // When both ends have coordinates but on different textures, the new vertex still gets a
    // record, with the default values of tex. When either end has none, it gets no record.
    const bool textured = ta && tb;
    if (textured && ta->texture == tb->texture) {
        tex.u = (ta->u + tb->u) / 2;
        tex.v = (ta->v + tb->v) / 2;
        tex.texture = ta->texture;
    }
    ReVertex& v = mesh.GetVertexAt(n);
    v.SetColor(static_cast<BYTE>((ca.GetRed() + cb.GetRed()) / 2), static_cast<BYTE>((ca.GetGreen() + cb.GetGreen()) / 2),
               static_cast<BYTE>((ca.GetBlue() + cb.GetBlue()) / 2));
    v.SetColored(colored ? 1 : 0);
    if (textured) {
        VertexTexCoord_s* mine = v.GetOrCreateTexCoord();
        mine->u = tex.u;
        mine->v = tex.v;
        mine->texture = tex.texture;
    }
    return n;
}

}  // namespace

bool MakeBorderRegion(const std::vector<std::array<int, 2>>& outline, const std::array<double, 16>& window,
                      MeshBorderRegion& region)
{
    if (outline.size() <= 2)
        return false;
    int xmin = outline[0][0], xmax = xmin, ymin = outline[0][1], ymax = ymin;
    for (const auto& p : outline) {
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
    // Both extents must be tiny for a refusal: an outline 1 pixel wide and 50 high is accepted.
    if (xmax - xmin <= 1 && ymax - ymin <= 1)
        return false;
    region = MeshBorderRegion{};
    region.window = window;
    // For x from 100 to 200 this gives x0 = 99 and width = 103, so the outline occupies raster
    // columns 1 to 101 and stays off the rectangle's edges.
    region.x0 = xmin - 1;
    region.y0 = ymin - 1;
    region.width = xmax - xmin + 3;
    region.height = ymax - ymin + 3;
    BorderLoop loop;
    loop.reserve(outline.size() + 1);
    for (const auto& p : outline)
        loop.push_back({p[0] - region.x0, p[1] - region.y0});
    // An outline that already ends on its first point is not closed a second time.
    if (loop.front() != loop.back())
        loop.push_back(loop.front());
    region.loops.push_back(std::move(loop));
    return true;
}

// The result maps homogeneous points, so each constant offset is multiplied by the w row; the
// division by w in ProjectToRaster then restores it as a plain offset.
std::array<double, 16> WindowMatrixOf(const double modelView[16], const double projection[16], const int viewport[4])
{
    // Clip coordinates: projection times model-view, both column-major.
    double clip[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += projection[k * 4 + r] * modelView[c * 4 + k];
            clip[r][c] = s;
        }
    const double vx = viewport[0], vy = viewport[1], vw = viewport[2], vh = viewport[3];
    const double height = vy + vh;
    std::array<double, 16> m{};
    for (int c = 0; c < 4; ++c) {
        // x: vx + vw (ndc + 1) / 2; y: height - (vy + vh (ndc + 1) / 2).
        m[c] = vw / 2 * clip[0][c] + (vx + vw / 2) * clip[3][c];
        // Since height - vy is vh, ndc y = 1 lands on 0 and ndc y = -1 on vh, which makes y count
        // downwards.
        m[4 + c] = -vh / 2 * clip[1][c] + (height - vy - vh / 2) * clip[3][c];
        m[8 + c] = clip[2][c];
        m[12 + c] = clip[3][c];
    }
    // Window pixel i spans [i, i + 1): its centre is pixel i of an outline.
    for (int c = 0; c < 4; ++c) {
        // Half a pixel comes off after the division by w, hence the w row as factor; that row must
        // be filled in before this loop. In a viewport 800 wide starting at 0, ndc x = 0 gives 400
        // - 0.5 = 399.5.
        m[c] -= 0.5 * m[12 + c];
        m[4 + c] -= 0.5 * m[12 + c];
    }
    return m;
}

std::array<double, 2> ProjectToRaster(const MeshBorderRegion& region, double x, double y, double z)
{
    const auto& m = region.window;
    const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
    const double wx = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
    const double wy = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
    return {wx - region.x0, wy - region.y0};
}

// Counts the edges crossed by a ray from the point towards larger x; an odd number means inside.
// In the square (0, 0)-(4, 4), the point (2, 1) meets only the right side, so it is inside.
bool IsPointInLoops(double x, double y, const std::vector<BorderLoop>& loops)
{
    for (const BorderLoop& loop : loops) {
        if (loop.size() < 3)
            return false;
        bool odd = false;
        for (std::size_t j = 0, i = loop.size() - 1; j < loop.size(); i = j++) {
            const double xj = loop[j][0], yj = loop[j][1], xi = loop[i][0], yi = loop[i][1];
            // Each edge includes its lower y and excludes its upper one, so a ray through a shared
            // corner does not count a passing outline twice. Horizontal edges and the zero-length
            // edge at the repeated closing point match neither case. Multiplying out avoids a
            // division, and the comparison flips with the edge's direction because yi - yj changes
            // sign.
            if ((y < yi && y >= yj && (x - xj) * (yi - yj) < (y - yj) * (xi - xj)) ||
                (y >= yi && y < yj && (x - xj) * (yi - yj) > (y - yj) * (xi - xj)))
                odd = !odd;
        }
        if (odd)
            return true;
    }
    return false;
}

// Solves start + t * d = p + u * e with cross products and accepts t and u from 0 to 1, ends
// included. The hit returned is the first in edge order, not the nearest to the start.
bool IntersectSegmentWithLoops(double x0, double y0, double x1, double y1, const std::vector<BorderLoop>& loops,
                               std::array<double, 2>& at)
{
    const double dx = x1 - x0, dy = y1 - y0;
    for (const BorderLoop& loop : loops) {
        const std::size_t n = loop.size();
        for (std::size_t j = 0; j < n; ++j) {
            const auto& p = loop[j];
            const auto& q = loop[(j + 1) % n];
            const double ex = q[0] - p[0], ey = q[1] - p[1];
            const double c = dx * ey - dy * ex;
            // Compares the squared sine of the angle between the two with 1e-7, so the limit does
            // not depend on their lengths. The negated form also skips NaN values, for which every
            // comparison is false.
            if (!(c * c > 1e-7 * (dx * dx + dy * dy) * (ex * ex + ey * ey)))
                continue;
            const double qx = p[0] - x0, qy = p[1] - y0;
            // For the segment (0, 0)-(4, 0) and the edge (1, -1)-(1, 3), c = 16, t = 4 / 16 and u
            // = 4 / 16, so the crossing is at (1, 0).
            const double t = (qx * ey - qy * ex) / c;
            const double u = (qx * dy - qy * dx) / c;
            if (t >= 0 && t <= 1 && u >= 0 && u <= 1) {
                at = {x0 + t * dx, y0 + t * dy};
                return true;
            }
        }
    }
    return false;
}

// An out-of-range corner gives an empty result with nothing marked. Faces selected earlier stay
// selected, as no flag is cleared here.
BorderSelectResult SelectFacesInRegion(ReMesh& mesh, const MeshBorderRegion& region)
{
    BorderSelectResult result;
    if (!CornersInRange(mesh))
        return result;
    const Projection p = ProjectVertices(mesh, region);
    auto position = [&](int a, int b) -> RePoint<double> {
        const int lo = std::min(a, b), hi = std::max(a, b);
        const Crossing c = CrossingOf(p, region, lo, hi);
        // Without a crossing the inside end stands for it.
        const int end = !c.found ? (p.inside[static_cast<std::size_t>(a)] ? a : b) : c.end;
        if (end >= 0) {
            const ReVertex& v = mesh.GetVertexAt(end);
            return RePoint<double>(v.X(), v.Y(), v.Z());
        }
        return PointAt(mesh, lo, hi, c.t);
    };
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        const int* id = t.m_nVertexID;
        const int in = p.inside[static_cast<std::size_t>(id[0])] + p.inside[static_cast<std::size_t>(id[1])] +
                       p.inside[static_cast<std::size_t>(id[2])];
        if (in == 3) {
            t.SetSelected(1);
            ++result.nInsideFaces;
            continue;
        }
        if (in == 0)
            continue;
        std::vector<RePoint<double>> ends;
        for (int k = 0; k < 3; ++k) {
            const int a = id[k], b = id[(k + 1) % 3];
            // A face with one or two corners inside has exactly two such edges, so two points are
            // collected.
            if (p.inside[static_cast<std::size_t>(a)] != p.inside[static_cast<std::size_t>(b)])
                ends.push_back(position(a, b));
        }
        // Both points coincide when they fall on the same corner, for example when the outline
        // just touches it; such a segment has no length and is dropped.
        if (ends.size() == 2 && !(ends[0] == ends[1]))
            result.segments.emplace_back(
                RePoint<float>(static_cast<float>(ends[0].X()), static_cast<float>(ends[0].Y()),
                               static_cast<float>(ends[0].Z())),
                RePoint<float>(static_cast<float>(ends[1].X()), static_cast<float>(ends[1].Y()),
                               static_cast<float>(ends[1].Z())));
    }
    return result;
}

BorderCutResult CutMeshAlongRegion(ReMesh& mesh, const MeshBorderRegion& region, const ReProgress& progress)
{
    BorderCutResult result;
    // Both refusals come before the first change to the mesh.
    if (!mesh.HasTopology()) {
        result.sReason = L"the mesh has no edges to cut along";
        return result;
    }
    if (!CornersInRange(mesh)) {
        result.sReason = L"a face names a vertex out of range";
        return result;
    }
    const Projection p = ProjectVertices(mesh, region);
    // Taken before any face is added: the pieces appended later lie outside already, and their new
    // vertices have no entry in the projection.
    const int nf = mesh.GetNumOfFaces();
    const ReProgress cutting = progress.Sub(0, 60);
    // The vertex standing for each crossed edge, shared by its two faces.
    std::unordered_map<std::uint64_t, int> crossings;
    auto crossingVertex = [&](int a, int b) {
        const int lo = std::min(a, b), hi = std::max(a, b);
        // The first face to reach an edge decides its vertex and the neighbour finds it here, even
        // when that vertex is an existing end. The -1 is replaced before the lambda returns.
        const auto [it, fresh] = crossings.try_emplace(ReEdgeKey(lo, hi), -1);
        if (fresh) {
            const Crossing c = CrossingOf(p, region, lo, hi);
            if (!c.found)
                it->second = p.inside[static_cast<std::size_t>(a)] ? a : b;  // the inside end stands for it
            else if (c.end >= 0)
                it->second = c.end;
            else {
                it->second = AddCrossingVertex(mesh, lo, hi, c.t);
                ++result.nNewVertices;
            }
        }
        return it->second;
    };
    // Entry k belongs to face nf + k, so an entry is added only when AddFace succeeds. With nf =
    // 100, face 102 finds its origin in entry 2.
    std::vector<int> newOrigin;  // the split face of each face added
    for (int f = 0; f < nf; ++f) {
        if (!cutting.Tick(f, nf)) {
            result.bStopped = true;
            return result;
        }
        if (mesh.GetFaceAt(f).IsDeleted())
            continue;
        int id[3];
        // The corners are copied because adding vertices and faces below may move the mesh's
        // arrays.
        std::copy(std::begin(mesh.GetFaceAt(f).m_nVertexID), std::end(mesh.GetFaceAt(f).m_nVertexID), id);
        const int in = p.inside[static_cast<std::size_t>(id[0])] + p.inside[static_cast<std::size_t>(id[1])] +
                       p.inside[static_cast<std::size_t>(id[2])];
        if (in == 0)
            continue;
        // A crossed face is deleted as well, since its outside part returns as new faces.
        mesh.GetFaceAt(f).SetDeleted(1);
        if (in == 3) {
            ++result.nDeletedFaces;
            continue;
        }
        // The outside part: the outside corners and the crossings in the
        // face's own order, so the pieces keep its orientation.
        int polygon[6];
        int n = 0;
        // With only corner 0 inside, and crossings P on edge 0-1 and Q on edge 2-0, the polygon is
        // P, 1, 2, Q and the fan gives (P, 1, 2) and (P, 2, Q). With only corner 0 outside, it is
        // the single triangle 0, P, Q.
        for (int k = 0; k < 3; ++k) {
            const int a = id[k], b = id[(k + 1) % 3];
            if (!p.inside[static_cast<std::size_t>(a)])
                polygon[n++] = a;
            if (p.inside[static_cast<std::size_t>(a)] != p.inside[static_cast<std::size_t>(b)]) {
                const int c = crossingVertex(a, b);
                // A crossing that snapped to the corner just stored would repeat it and give a
                // face without area.
                if (n == 0 || polygon[n - 1] != c)
                    polygon[n++] = c;
            }
        }
        // The last crossing can also fall on the first entry. If both crossings snap to the inside
        // corner 0, the list 0, 1, 2, 0 shrinks to 0, 1, 2 and the whole face comes back. Fewer
        // than three entries add no face.
        if (n > 1 && polygon[n - 1] == polygon[0])
            --n;
        ++result.nSplitFaces;
        // The part is convex (a triangle cut by a line): a fan covers it.
        for (int i = 1; i + 1 < n; ++i)
            if (mesh.AddFace(polygon[0], polygon[i], polygon[i + 1]) >= 0)
                newOrigin.push_back(f);
    }
    // The rebuild keeps the live faces in order and drops the rest.
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (!mesh.GetFaceAt(f).IsDeleted())
            result.faceOrigin.push_back(f < nf ? f : newOrigin[static_cast<std::size_t>(f - nf)]);
    // The origins are complete by now; they had to be gathered before the rebuild, which renumbers
    // the faces.
    if (!cutting.Done()) {
        result.bStopped = true;
        return result;
    }
    if (!mesh.ReleaseMemoryAndRebuildMeshTop()) {
        result.sReason = L"the cut mesh could not be rebuilt";
        return result;
    }
    // Deleted faces are gone after the rebuild, so the plain face count is the live count.
    result.nLiveFacesLeft = mesh.GetNumOfFaces();
    result.bDone = true;
    progress.Done();
    return result;
}
