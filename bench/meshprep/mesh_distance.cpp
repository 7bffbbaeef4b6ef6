// The one quality measure of the decimation bench, the same for every tool:
// symmetric Hausdorff and mean distance between an original mesh and a
// reduced one, by points sampled uniformly by area on each (fixed seed) and
// their exact distances to the other's triangles (CGAL's AABB tree), and
// every vertex of each besides: a thin spike has little area for the
// samples to find, and its tip is where a reduction strays farthest.
// Figures are relative to the original's bounding-box diagonal.
//   mesh_distance ORIGINAL.ply REDUCED.ply [SAMPLES]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include "ScanPly.h"

namespace {

using K = CGAL::Simple_cartesian<double>;
using Point = K::Point_3;
using Triangle = K::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, CGAL::AABB_triangle_primitive<K, Iterator>>>;

std::vector<Triangle> Triangles(const std::vector<float>& xyz, const std::vector<unsigned>& idx)
{
    std::vector<Triangle> out;
    out.reserve(idx.size() / 3);
    const auto p = [&](unsigned v) { return Point(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]); };
    for (std::size_t f = 0; f + 2 < idx.size(); f += 3) {
        const Triangle t(p(idx[f]), p(idx[f + 1]), p(idx[f + 2]));
        if (!t.is_degenerate()) out.push_back(t);
    }
    return out;
}

// Points spread over the triangles by area, then the mesh's vertices: the samples' count per
// triangle follows its share of the area, the places are uniform in it.
std::vector<Point> Sample(const std::vector<Triangle>& tris, const std::vector<float>& xyz, std::size_t n, unsigned seed)
{
    std::vector<double> area(tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i) area[i] = std::sqrt(tris[i].squared_area());
    std::discrete_distribution<std::size_t> pick(area.begin(), area.end());
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Point> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Triangle& t = tris[pick(rng)];
        double a = u(rng), b = u(rng);
        if (a + b > 1) a = 1 - a, b = 1 - b;
        out.push_back(t[0] + a * (t[1] - t[0]) + b * (t[2] - t[0]));
    }
    for (std::size_t v = 0; v + 2 < xyz.size(); v += 3) out.emplace_back(xyz[v], xyz[v + 1], xyz[v + 2]);
    return out;
}

struct OneWay {
    double max = 0, sum = 0;
};

// The largest distance of all the points, the sum of the first `area` (the
// area samples: the mean stays a mean over the surface).
OneWay Distances(const std::vector<Point>& from, std::size_t area, const Tree& to)
{
    OneWay r;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const double d = std::sqrt(to.squared_distance(from[i]));
        r.max = std::max(r.max, d);
        if (i < area) r.sum += d;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mesh_distance ORIGINAL.ply REDUCED.ply [SAMPLES]\n");
        return 2;
    }
    const std::size_t samples = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000000;
    std::vector<float> xyzA, xyzB;
    std::vector<unsigned> idxA, idxB;
    if (!ReadScanPly(argv[1], xyzA, idxA) || !ReadScanPly(argv[2], xyzB, idxB)) return 1;
    const std::vector<Triangle> a = Triangles(xyzA, idxA), b = Triangles(xyzB, idxB);
    if (a.empty() || b.empty()) {
        std::fprintf(stderr, "a mesh without triangles\n");
        return 1;
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < xyzA.size(); ++i) lo[i % 3] = std::min(lo[i % 3], double(xyzA[i])), hi[i % 3] = std::max(hi[i % 3], double(xyzA[i]));
    const double diag = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    Tree treeA(a.begin(), a.end()), treeB(b.begin(), b.end());
    treeA.accelerate_distance_queries();
    treeB.accelerate_distance_queries();
    const std::vector<Point> fromA = Sample(a, xyzA, samples, 1), fromB = Sample(b, xyzB, samples, 2);
    const OneWay ab = Distances(fromA, samples, treeB), ba = Distances(fromB, samples, treeA);
    std::printf("hausdorff %.4e  mean %.4e  (original->reduced max %.4e mean %.4e, reduced->original max %.4e mean %.4e; of the diagonal %.6g)\n",
                std::max(ab.max, ba.max) / diag, (ab.sum + ba.sum) / (2.0 * samples) / diag, ab.max / diag,
                ab.sum / samples / diag, ba.max / diag, ba.sum / samples / diag, diag);
    return 0;
}
