// Measures a surfacing result against its scan, independently of the
// add-in: OpenCASCADE checks the body, and the distances are measured
// between the scan's triangles and the body's own surfaces.  The figures
// (check_corpus_body prints them as "key value" lines):
//   solids, shells, closed_shells, faces, free_edges, valid
//   free_loops: the loops the body's free edges close into (OpenCASCADE's
//     free-bounds analysis), open_free_chains: free edges that close no loop
//   scan_border_edges: the scan's edges with one triangle (0: closed),
//     scan_border_loops: the loops they make (joined at shared vertices)
//   body_area, scan_area, area_ratio (body / scan)
//   grow_pct: how far the body's box reaches beyond the scan's, in % of
//     the scan's box diagonal (0 when it stays inside)
//   scan_mean, scan_p99, scan_max: distance from every scan vertex to the
//     body (to the closest point of the face the body's tessellation finds,
//     refined on the face's surface; the tessellation's own distance, within
//     0.1 % of the diagonal, where the refined point falls off the face)
//   body_max, far_area_pct: the body's farthest point from the scan, and
//     the share of the body's area farther than 1 % of the scan's diagonal
//   Per face, its region is taken as the scan triangles nearer to it than to
//   any other face: region_area_ratio_max (a face's area over its region's,
//   the largest), faces_without_region, region_far_max (a face's farthest
//   point from its own region, the largest); region_far_area_by_kind: per
//   face kind, the farthest point and the largest area ratio
//   kinds: the faces' surface kinds, one letter each (P plane, C cylinder,
//     K cone, S sphere, T torus, R revolution, E extrusion, F free-form)
//   With a truth (the generator's surface of every triangle): kinds_right
//     (faces whose kind is that of the true surface under most of their
//     area), truth_matched (true surfaces that some face of their kind
//     covers most of) and truth_kinds.
#pragma once

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <Poly_Triangulation.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <set>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

namespace corpuscheck {

using K = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<K::Triangle_3>;
using Primitive = CGAL::AABB_triangle_primitive<K, Triangles::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// Triangles with a tree over them; `id` maps a tree triangle back to its
// owner's index (degenerate triangles are left out of the tree).
struct Search {
    Triangles tris;
    std::vector<int> id;
    std::unique_ptr<Tree> tree;

    void Add(const K::Point_3& a, const K::Point_3& b, const K::Point_3& c, int owner)
    {
        K::Triangle_3 t(a, b, c);
        if (t.is_degenerate())
            return;
        tris.push_back(t);
        id.push_back(owner);
    }
    bool Build()
    {
        if (tris.empty())
            return false;
        tree = std::make_unique<Tree>(tris.cbegin(), tris.cend());
        tree->accelerate_distance_queries();
        return true;
    }
    // Closest point and the index (into tris) of its triangle.
    std::pair<K::Point_3, size_t> Closest(const K::Point_3& q) const
    {
        const auto hit = tree->closest_point_and_primitive(q);
        return {hit.first, static_cast<size_t>(hit.second - tris.cbegin())};
    }
};

struct Scan {
    std::vector<std::array<double, 3>> pts;  // welded
    std::vector<std::array<int, 3>> tris;
};

using Corners = std::array<std::array<double, 3>, 3>;

// Every triangle of a binary STL file as it stands (not welded).
inline bool ReadStlTriangles(const std::string& path, std::vector<Corners>& out)
{
    std::ifstream in(path, std::ios::binary);
    char header[80];
    std::uint32_t n = 0;
    if (!in.read(header, 80) || !in.read(reinterpret_cast<char*>(&n), 4))
        return false;
    for (std::uint32_t t = 0; t < n; ++t) {
        char record[50];
        if (!in.read(record, 50))
            return false;
        float v[12];
        std::memcpy(v, record, 48);
        Corners c;
        for (int k = 0; k < 3; ++k)
            c[static_cast<size_t>(k)] = {v[3 + 3 * k], v[4 + 3 * k], v[5 + 3 * k]};
        out.push_back(c);
    }
    return true;
}

// The scan, its vertices welded where their coordinates are equal.
inline bool ReadBinaryStl(const std::string& path, Scan& s)
{
    std::vector<Corners> triangles;
    if (!ReadStlTriangles(path, triangles))
        return false;
    std::map<std::array<double, 3>, int> index;
    for (const Corners& c : triangles) {
        std::array<int, 3> tri{};
        for (size_t k = 0; k < 3; ++k) {
            const auto found = index.emplace(c[k], static_cast<int>(s.pts.size()));
            if (found.second)
                s.pts.push_back(c[k]);
            tri[k] = found.first->second;
        }
        s.tris.push_back(tri);
    }
    return !s.tris.empty();
}

// How the regions a route shows cover the scan: the scan's triangles that
// no region triangle matches (in no region), that more than one matches (in
// several), and the region triangles that match no scan triangle.  A region
// triangle matches the scan triangle whose corners each lie within tol of
// one of its own (the regions pass through the add-in's units on their way
// out, which may move a coordinate by a rounding).
struct RegionCover {
    size_t none = 0, several = 0, unmatched = 0;
};

inline RegionCover CoverOfRegions(const Scan& scan, const std::vector<Corners>& regions, double tol)
{
    const double cell = 4.0 * tol;
    using Key = std::array<long long, 3>;
    const auto keyOf = [&](const std::array<double, 3>& p) {
        return Key{static_cast<long long>(std::floor(p[0] / cell)), static_cast<long long>(std::floor(p[1] / cell)),
                   static_cast<long long>(std::floor(p[2] / cell))};
    };
    const auto centroid = [](const Corners& c) {
        std::array<double, 3> m{};
        for (const auto& p : c)
            for (int k = 0; k < 3; ++k)
                m[static_cast<size_t>(k)] += p[static_cast<size_t>(k)] / 3.0;
        return m;
    };
    std::vector<Corners> tri(scan.tris.size());
    std::map<Key, std::vector<size_t>> grid;
    for (size_t t = 0; t < scan.tris.size(); ++t) {
        for (int k = 0; k < 3; ++k)
            tri[t][static_cast<size_t>(k)] = scan.pts[static_cast<size_t>(scan.tris[t][static_cast<size_t>(k)])];
        grid[keyOf(centroid(tri[t]))].push_back(t);
    }
    const auto near = [&](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::abs(a[0] - b[0]) <= tol && std::abs(a[1] - b[1]) <= tol && std::abs(a[2] - b[2]) <= tol;
    };
    const auto same = [&](const Corners& a, const Corners& b) {
        for (const auto& p : a)
            if (!near(p, b[0]) && !near(p, b[1]) && !near(p, b[2]))
                return false;
        return true;
    };
    std::vector<int> count(scan.tris.size(), 0);
    RegionCover cover;
    for (const Corners& r : regions) {
        const Key k = keyOf(centroid(r));
        long long match = -1;
        for (long long dx = -1; dx <= 1 && match < 0; ++dx)
            for (long long dy = -1; dy <= 1 && match < 0; ++dy)
                for (long long dz = -1; dz <= 1 && match < 0; ++dz) {
                    const auto found = grid.find(Key{k[0] + dx, k[1] + dy, k[2] + dz});
                    if (found == grid.end())
                        continue;
                    for (const size_t t : found->second)
                        if (same(r, tri[t])) {
                            match = static_cast<long long>(t);
                            break;
                        }
                }
        if (match < 0)
            ++cover.unmatched;
        else
            ++count[static_cast<size_t>(match)];
    }
    for (const int c : count) {
        cover.none += c == 0 ? 1 : 0;
        cover.several += c > 1 ? 1 : 0;
    }
    return cover;
}

inline K::Point_3 P(const std::array<double, 3>& p)
{
    return {p[0], p[1], p[2]};
}

inline double Area(const K::Triangle_3& t)
{
    return std::sqrt(std::max(0.0, t.squared_area()));
}

inline char KindOf(const TopoDS_Face& f)
{
    switch (BRepAdaptor_Surface(f, false).GetType()) {
    case GeomAbs_Plane: return 'P';
    case GeomAbs_Cylinder: return 'C';
    case GeomAbs_Cone: return 'K';
    case GeomAbs_Sphere: return 'S';
    case GeomAbs_Torus: return 'T';
    case GeomAbs_SurfaceOfRevolution: return 'R';
    case GeomAbs_SurfaceOfExtrusion: return 'E';
    default: return 'F';
    }
}

// One face of the body with its tessellation (model coordinates, with the
// parameters of every node) and what refines a point onto it.
struct Face {
    TopoDS_Face face;
    char kind = 'F';
    double area = 0;
    std::vector<gp_Pnt> nodes;
    std::vector<gp_Pnt2d> uv;
    std::vector<std::array<int, 3>> tris;
    Handle(ShapeAnalysis_Surface) surface;
    std::unique_ptr<BRepTopAdaptor_FClass2d> classifier;
};

inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

inline bool ReadTruth(const std::string& path, size_t triangles, std::string& kinds, std::vector<int>& surface)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word != "kinds" || !(in >> kinds) || !(in >> word) || word != "surfaces")
        return false;
    for (int id; in >> id;) {
        if (id < 0 || id >= static_cast<int>(kinds.size()))
            return false;
        surface.push_back(id);
    }
    return surface.size() == triangles;
}


// A figure as the checker prints it: integers as such, the rest with six
// significant digits.
inline std::string Num(double v)
{
    char text[32];
    if (v == std::floor(v) && std::abs(v) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

using Emit = std::function<void(const std::string& key, const std::string& value)>;

// Measures `body` against the scan, handing each figure to `emit` as soon
// as it is known (the keys are listed at the top of this file).  `truth`
// (optional) is the true surface of every scan triangle, `truthKinds` the
// kind of each true surface.  false when the scan has no triangle with an
// area.
inline bool Measure(const TopoDS_Shape& body, const Scan& scan, const std::string& truthKinds,
                    const std::vector<int>& truth, const Emit& emit)
{
    // Topology and validity.
    TopTools_IndexedMapOfShape solids, shells, faces;
    TopExp::MapShapes(body, TopAbs_SOLID, solids);
    TopExp::MapShapes(body, TopAbs_SHELL, shells);
    TopExp::MapShapes(body, TopAbs_FACE, faces);
    int closed = 0;
    for (int i = 1; i <= shells.Extent(); ++i)
        if (BRep_Tool::IsClosed(shells(i)))
            ++closed;
    TopTools_IndexedDataMapOfShapeListOfShape facesOfEdge;
    TopExp::MapShapesAndAncestors(body, TopAbs_EDGE, TopAbs_FACE, facesOfEdge);
    int freeEdges = 0;
    for (int e = 1; e <= facesOfEdge.Extent(); ++e)
        if (facesOfEdge(e).Extent() < 2 && !BRep_Tool::Degenerated(TopoDS::Edge(facesOfEdge.FindKey(e))))
            ++freeEdges;
    emit("solids", Num(solids.Extent()));
    emit("shells", Num(shells.Extent()));
    emit("closed_shells", Num(closed));
    emit("faces", Num(faces.Extent()));
    emit("free_edges", Num(freeEdges));
    {
        ShapeAnalysis_FreeBounds bounds(body, Standard_False, Standard_False);
        TopTools_IndexedMapOfShape closedWires, openWires;
        TopExp::MapShapes(bounds.GetClosedWires(), TopAbs_WIRE, closedWires);
        TopExp::MapShapes(bounds.GetOpenWires(), TopAbs_WIRE, openWires);
        emit("free_loops", Num(closedWires.Extent()));
        emit("open_free_chains", Num(openWires.Extent()));
    }
    emit("valid", faces.Extent() > 0 && BRepCheck_Analyzer(body).IsValid() ? "yes" : "no");
    if (faces.Extent() == 0)
        return true;

    // The scan's box, area and search tree.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& p : scan.pts)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[static_cast<size_t>(c)]);
            hi[c] = std::max(hi[c], p[static_cast<size_t>(c)]);
        }
    const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
    Search scanSearch;
    double scanArea = 0;
    std::vector<double> scanTriArea(scan.tris.size());
    for (size_t t = 0; t < scan.tris.size(); ++t) {
        const auto& f = scan.tris[t];
        const K::Point_3 a = P(scan.pts[static_cast<size_t>(f[0])]), b = P(scan.pts[static_cast<size_t>(f[1])]),
                         c = P(scan.pts[static_cast<size_t>(f[2])]);
        scanTriArea[t] = Area(K::Triangle_3(a, b, c));
        scanArea += scanTriArea[t];
        scanSearch.Add(a, b, c, static_cast<int>(t));
    }
    {
        std::map<std::pair<int, int>, int> uses;
        for (const auto& f : scan.tris)
            for (int k = 0; k < 3; ++k)
                ++uses[std::minmax(f[static_cast<size_t>(k)], f[static_cast<size_t>((k + 1) % 3)])];
        int border = 0;
        for (const auto& [edge, n] : uses) border += n == 1;
        emit("scan_border_edges", Num(border));
        // Border loops: the border edges joined where they share a vertex.
        std::vector<int> parent(scan.pts.size());
        for (size_t v = 0; v < parent.size(); ++v) parent[v] = static_cast<int>(v);
        const auto root = [&](int v) {
            while (parent[static_cast<size_t>(v)] != v)
                v = parent[static_cast<size_t>(v)] = parent[static_cast<size_t>(parent[static_cast<size_t>(v)])];
            return v;
        };
        std::set<int> onBorder;
        for (const auto& [edge, n] : uses)
            if (n == 1) {
                parent[static_cast<size_t>(root(edge.first))] = root(edge.second);
                onBorder.insert(edge.first);
            }
        std::set<int> loops;
        for (int v : onBorder) loops.insert(root(v));
        emit("scan_border_loops", Num(static_cast<double>(loops.size())));
    }
    if (!scanSearch.Build())
        return false;

    // The body's faces, tessellated finely enough to find the face nearest
    // to a point (the distance itself is refined on the face's surface).
    const double deflection = 1e-3 * diagonal;
    BRepMesh_IncrementalMesh mesher(body, deflection, false, 0.35, false);
    std::vector<Face> body_faces(static_cast<size_t>(faces.Extent()));
    Search bodySearch;
    std::vector<int> faceOfTri;  // bodySearch triangle -> face
    std::vector<std::array<int, 3>> nodesOfTri;
    double bodyArea = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        Face& f = body_faces[static_cast<size_t>(i - 1)];
        f.face = TopoDS::Face(faces(i));
        f.kind = KindOf(f.face);
        GProp_GProps props;
        BRepGProp::SurfaceProperties(f.face, props);
        f.area = std::abs(props.Mass());
        bodyArea += f.area;
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(f.face, loc);
        if (tri.IsNull())
            continue;
        for (int n = 1; n <= tri->NbNodes(); ++n) {
            f.nodes.push_back(tri->Node(n).Transformed(loc.Transformation()));
            f.uv.push_back(tri->HasUVNodes() ? tri->UVNode(n) : gp_Pnt2d());
        }
        for (int t = 1; t <= tri->NbTriangles(); ++t) {
            int a, b, c;
            tri->Triangle(t).Get(a, b, c);
            f.tris.push_back({a - 1, b - 1, c - 1});
            const auto& pa = f.nodes[static_cast<size_t>(a - 1)];
            const auto& pb = f.nodes[static_cast<size_t>(b - 1)];
            const auto& pc = f.nodes[static_cast<size_t>(c - 1)];
            const size_t before = bodySearch.tris.size();
            bodySearch.Add({pa.X(), pa.Y(), pa.Z()}, {pb.X(), pb.Y(), pb.Z()}, {pc.X(), pc.Y(), pc.Z()}, i - 1);
            if (bodySearch.tris.size() > before)
                nodesOfTri.push_back({a - 1, b - 1, c - 1});
        }
        if (tri->HasUVNodes()) {
            f.surface = new ShapeAnalysis_Surface(BRep_Tool::Surface(f.face));
            f.classifier = std::make_unique<BRepTopAdaptor_FClass2d>(f.face, 1e-7);
        }
    }
    emit("body_area", Num(bodyArea));
    emit("scan_area", Num(scanArea));
    emit("area_ratio", Num(bodyArea / scanArea));
    {
        Bnd_Box box;
        BRepBndLib::AddOptimal(body, box, true, false);
        double b[6];
        box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
        double grow = 0;
        for (int c = 0; c < 3; ++c)
            grow = std::max({grow, lo[c] - b[c], b[3 + c] - hi[c]});
        emit("grow_pct", Num(100.0 * grow / diagonal));
    }
    if (!bodySearch.Build()) {
        emit("tessellation", "none");
        return true;
    }

    // Scan to body, per welded vertex.
    std::vector<double> toBody;
    toBody.reserve(scan.pts.size());
    for (const auto& v : scan.pts) {
        const K::Point_3 q = P(v);
        const auto [c, t] = bodySearch.Closest(q);
        double d = std::sqrt(CGAL::squared_distance(q, c));
        Face& f = body_faces[static_cast<size_t>(bodySearch.id[t])];
        if (!f.surface.IsNull()) {
            // Start from the parameters of the closest point on the tessellation.
            const auto& n = nodesOfTri[t];
            const K::Triangle_3& tri = bodySearch.tris[t];
            const K::Vector_3 e0 = tri[1] - tri[0], e1 = tri[2] - tri[0], e2 = c - tri[0];
            const double d00 = e0 * e0, d01 = e0 * e1, d11 = e1 * e1, d20 = e2 * e0, d21 = e2 * e1;
            const double den = d00 * d11 - d01 * d01;
            const double wb = den != 0 ? (d11 * d20 - d01 * d21) / den : 0, wc = den != 0 ? (d00 * d21 - d01 * d20) / den : 0;
            const double wa = 1 - wb - wc;
            const gp_Pnt2d &ua = f.uv[static_cast<size_t>(n[0])], &ub = f.uv[static_cast<size_t>(n[1])],
                           &uc = f.uv[static_cast<size_t>(n[2])];
            const gp_Pnt2d start(wa * ua.X() + wb * ub.X() + wc * uc.X(), wa * ua.Y() + wb * ub.Y() + wc * uc.Y());
            const gp_Pnt p(v[0], v[1], v[2]);
            const gp_Pnt2d uv = f.surface->NextValueOfUV(start, p, 1e-9 * diagonal, -1.0);
            const TopAbs_State state = f.classifier->Perform(uv);
            if (state == TopAbs_IN || state == TopAbs_ON) {
                // The tessellation's chords lie off the surface by up to the
                // deflection; a projection that lands farther than that went astray.
                const double exact = p.Distance(f.surface->Value(uv));
                if (std::isfinite(exact) && exact <= d + 2 * deflection)
                    d = exact;
            }
        }
        toBody.push_back(d);
    }
    double sum = 0;
    for (double d : toBody) sum += d;
    emit("scan_mean", Num(sum / static_cast<double>(toBody.size())));
    emit("scan_p99", Num(Percentile(toBody, 0.99)));
    emit("scan_max", Num(*std::max_element(toBody.begin(), toBody.end())));

    // Body to scan: every tessellation node, and the area farther than 1 %
    // of the diagonal (by triangle centroids).
    double bodyMax = 0, farArea = 0, meshArea = 0;
    for (const Face& f : body_faces) {
        for (const gp_Pnt& n : f.nodes)
            bodyMax = std::max(bodyMax, std::sqrt(scanSearch.tree->squared_distance({n.X(), n.Y(), n.Z()})));
        for (const auto& t : f.tris) {
            const gp_Pnt &a = f.nodes[static_cast<size_t>(t[0])], &b = f.nodes[static_cast<size_t>(t[1])],
                         &c = f.nodes[static_cast<size_t>(t[2])];
            const double area = Area(K::Triangle_3({a.X(), a.Y(), a.Z()}, {b.X(), b.Y(), b.Z()}, {c.X(), c.Y(), c.Z()}));
            const K::Point_3 m((a.X() + b.X() + c.X()) / 3, (a.Y() + b.Y() + c.Y()) / 3, (a.Z() + b.Z() + c.Z()) / 3);
            meshArea += area;
            if (std::sqrt(scanSearch.tree->squared_distance(m)) > 0.01 * diagonal)
                farArea += area;
        }
    }
    emit("body_max", Num(bodyMax));
    emit("far_area_pct", Num(meshArea > 0 ? 100.0 * farArea / meshArea : 0.0));

    // Regions: each scan triangle goes to the face nearest to its centroid.
    std::vector<std::vector<int>> region(body_faces.size());
    for (size_t t = 0; t < scan.tris.size(); ++t) {
        const auto& f = scan.tris[t];
        const auto &a = scan.pts[static_cast<size_t>(f[0])], &b = scan.pts[static_cast<size_t>(f[1])],
                   &c = scan.pts[static_cast<size_t>(f[2])];
        const K::Point_3 m((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3);
        region[static_cast<size_t>(bodySearch.id[bodySearch.Closest(m).second])].push_back(static_cast<int>(t));
    }
    double ratioMax = 0, regionFar = 0;
    int without = 0;
    char farKind = '-', bigKind = '-';
    // Per kind: the farthest point from a region, and the largest area ratio.
    std::map<char, std::pair<double, double>> byKind;
    for (size_t i = 0; i < body_faces.size(); ++i) {
        const Face& f = body_faces[i];
        double area = 0;
        Search own;
        for (int t : region[i]) {
            area += scanTriArea[static_cast<size_t>(t)];
            const auto& s = scan.tris[static_cast<size_t>(t)];
            own.Add(P(scan.pts[static_cast<size_t>(s[0])]), P(scan.pts[static_cast<size_t>(s[1])]),
                    P(scan.pts[static_cast<size_t>(s[2])]), t);
        }
        if (!own.Build()) {
            ++without;
            continue;
        }
        auto& kind = byKind[f.kind];
        kind.second = std::max(kind.second, f.area / area);
        if (f.area / area > ratioMax) {
            ratioMax = f.area / area;
            bigKind = f.kind;
        }
        for (const gp_Pnt& n : f.nodes) {
            const double d = std::sqrt(own.tree->squared_distance({n.X(), n.Y(), n.Z()}));
            kind.first = std::max(kind.first, d);
            if (d > regionFar) {
                regionFar = d;
                farKind = f.kind;
            }
        }
    }
    emit("region_area_ratio_max", Num(ratioMax));
    emit("faces_without_region", Num(without));
    emit("region_far_max", Num(regionFar));
    // The kinds of the faces those two figures come from.
    emit("region_area_ratio_kind", std::string(1, bigKind));
    emit("region_far_kind", std::string(1, farKind));
    std::string perKind;
    for (const auto& [k, v] : byKind)
        perKind += (perKind.empty() ? "" : " ") + std::string(1, k) + ":" + Num(v.first) + "/" + Num(v.second);
    emit("region_far_area_by_kind", perKind);
    std::string kinds;
    for (const Face& f : body_faces) kinds += f.kind;
    std::sort(kinds.begin(), kinds.end());
    emit("kinds", kinds);

    if (!truth.empty() && truth.size() == scan.tris.size()) {
        // The true surface under most of each face's area (its tessellation
        // triangles' centroids, by the nearest scan triangle).
        int right = 0;
        std::vector<char> matched(truthKinds.size(), 0);
        for (const Face& f : body_faces) {
            std::vector<double> under(truthKinds.size(), 0.0);
            for (const auto& t : f.tris) {
                const gp_Pnt &a = f.nodes[static_cast<size_t>(t[0])], &b = f.nodes[static_cast<size_t>(t[1])],
                             &c = f.nodes[static_cast<size_t>(t[2])];
                const K::Triangle_3 tri({a.X(), a.Y(), a.Z()}, {b.X(), b.Y(), b.Z()}, {c.X(), c.Y(), c.Z()});
                const K::Point_3 m((a.X() + b.X() + c.X()) / 3, (a.Y() + b.Y() + c.Y()) / 3, (a.Z() + b.Z() + c.Z()) / 3);
                const int s = truth[static_cast<size_t>(scanSearch.id[scanSearch.Closest(m).second])];
                under[static_cast<size_t>(s)] += Area(tri);
            }
            const size_t best = static_cast<size_t>(std::max_element(under.begin(), under.end()) - under.begin());
            if (under[best] > 0 && truthKinds[best] == f.kind) {
                ++right;
                matched[best] = 1;
            }
        }
        int surfacesMatched = 0;
        for (char m : matched) surfacesMatched += m;
        std::string sortedTruth = truthKinds;
        std::sort(sortedTruth.begin(), sortedTruth.end());
        emit("kinds_right", Num(right));
        emit("truth_matched", Num(surfacesMatched));
        emit("truth_surfaces", Num(static_cast<double>(truthKinds.size())));
        emit("truth_kinds", sortedTruth);
    }
    return true;
}

}  // namespace corpuscheck
