// Generated mechanical part for the decomposition tests and benchmarks: a box
// with one rounded vertical edge (fillet) and a drilled through hole with a
// countersink (cone) at the top.  The surfaces are meshed apart, sharing
// their border vertices, so every face's surface is known.
#pragma once

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "kernel/ReMesh.h"

namespace part {

enum Surface { Top, Bottom, SideXPlus, SideYPlus, SideXMinus, SideYMinus, Fillet, Hole, Countersink, kSurfaces };

struct PartMesh {
    std::vector<std::array<double, 3>> pts;
    std::vector<std::array<int, 3>> tris;
    std::vector<int> label;  // surface of each triangle
};

// Dimensions (model units).
constexpr double L = 50, W = 30, H = 40;    // box half-lengths in x, y; height
constexpr double Rf = 10;                   // fillet radius on the (+x, +y) edge
constexpr double Hx = -10, Hy = 0;          // hole axis
constexpr double Rh = 8;                    // hole radius
constexpr double Rc = 14;                   // countersink radius at the top (45 degrees)
constexpr double Zc = H - (Rc - Rh);        // where the countersink meets the hole

class Builder {
public:
    // filletEdge > 0: the fillet alone meshed with edges of filletEdge (its
    // rows and its arc), the rest with `edge`; the walls beside it are
    // stitched to its finer rows.
    explicit Builder(double edge, double filletEdge = 0.0) : e(edge), ef(filletEdge > 0.0 ? filletEdge : edge) {}

    PartMesh Build()
    {
        // Outline of the box seen from above, counter-clockwise, each point
        // with the surface of the wall segment that follows it.
        const double pi = 3.14159265358979323846;
        std::vector<std::array<double, 2>> outline;
        std::vector<int> segLabel;
        const auto line = [&](double x0, double y0, double x1, double y1, int lab) {
            const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / e)));
            for (int i = 0; i < n; ++i) {
                outline.push_back({x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n});
                segLabel.push_back(lab);
            }
        };
        line(L, -W, L, W - Rf, SideXPlus);
        {
            const int n = std::max(2, static_cast<int>(std::ceil(0.5 * pi * Rf / ef)));
            for (int i = 0; i < n; ++i) {
                const double a = 0.5 * pi * i / n;
                outline.push_back({L - Rf + Rf * std::cos(a), W - Rf + Rf * std::sin(a)});
                segLabel.push_back(Fillet);
            }
        }
        line(L - Rf, W, -L, W, SideYPlus);
        line(-L, W, -L, -W, SideXMinus);
        line(-L, -W, L, -W, SideYMinus);
        const int M = static_cast<int>(outline.size());

        // Walls: rows of the outline at evenly spaced heights; the fillet's
        // columns (both seams included) on rows of their own.  A strip
        // between columns of different rows is zipped by height.
        const int K = std::max(1, static_cast<int>(std::ceil(H / e)));
        const int Kf = ef == e ? K : std::max(1, static_cast<int>(std::ceil(H / ef)));
        std::vector<std::vector<int>> wall(static_cast<size_t>(M));
        std::vector<int> rows(static_cast<size_t>(M));
        for (int j = 0; j < M; ++j)
            rows[j] = segLabel[j] == Fillet || segLabel[(j + M - 1) % M] == Fillet ? Kf : K;
        for (int k = 0; k <= std::max(K, Kf); ++k)  // row by row, as a scanner sweeps
            for (int j = 0; j < M; ++j)
                if (k <= rows[j]) wall[j].push_back(Add(outline[j][0], outline[j][1], H * k / rows[j]));
        for (int k = 0; k < std::max(K, Kf); ++k)
            for (int j = 0; j < M; ++j) {
                const int j1 = (j + 1) % M;
                if (rows[j] == rows[j1] && k < rows[j])
                    Quad(wall[j][k], wall[j1][k], wall[j1][k + 1], wall[j][k + 1], segLabel[j], (k + j) % 2);
            }
        for (int j = 0; j < M; ++j) {
            const int j1 = (j + 1) % M;
            if (rows[j] == rows[j1]) continue;
            const std::vector<int>& a = wall[j];
            const std::vector<int>& b = wall[j1];
            const int na = rows[j], nb = rows[j1];
            int ia = 0, ib = 0;
            while (ia < na || ib < nb) {
                // Climb the column whose next vertex lies lower.
                if (ib < nb && (ia == na || double(ib + 1) / nb <= double(ia + 1) / na)) {
                    Tri(a[ia], b[ib], b[ib + 1], segLabel[j]);
                    ++ib;
                } else {
                    Tri(a[ia], b[ib], a[ia + 1], segLabel[j]);
                    ++ia;
                }
            }
        }

        // Hole and countersink share their angles.
        const int N = std::max(8, static_cast<int>(std::ceil(2 * pi * Rc / e)));
        const int Kh = std::max(1, static_cast<int>(std::ceil(Zc / e)));
        const int Kc = std::max(1, static_cast<int>(std::ceil((H - Zc) * std::sqrt(2.0) / e)));
        std::vector<int> hole((Kh + Kc + 1) * N);
        for (int k = 0; k <= Kh + Kc; ++k)
            for (int j = 0; j < N; ++j) {
                const double a = 2 * pi * j / N;
                double r = Rh, z = Zc * k / Kh;
                if (k > Kh) {
                    const double t = double(k - Kh) / Kc;
                    r = Rh + t * (Rc - Rh);
                    z = Zc + t * (H - Zc);
                }
                hole[k * N + j] = Add(Hx + r * std::cos(a), Hy + r * std::sin(a), z);
            }
        for (int k = 0; k < Kh + Kc; ++k)
            for (int j = 0; j < N; ++j) {
                const int j1 = (j + 1) % N;
                // The wall faces the axis: the quad runs the other way round.
                Quad(hole[k * N + j1], hole[k * N + j], hole[(k + 1) * N + j], hole[(k + 1) * N + j1],
                     k < Kh ? Hole : Countersink, (k + j) % 2);
            }

        std::vector<int> outlineTop(M), outlineBottom(M), circleTop(N), circleBottom(N);
        for (int j = 0; j < M; ++j) {
            outlineBottom[j] = wall[j].front();
            outlineTop[j] = wall[j].back();
        }
        for (int j = 0; j < N; ++j) {
            circleBottom[j] = hole[j];
            circleTop[j] = hole[(Kh + Kc) * N + j];
        }
        Cap(outlineTop, circleTop, Rc, H, Top, +1);
        Cap(outlineBottom, circleBottom, Rh, 0.0, Bottom, -1);
        return std::move(m);
    }

private:
    int Add(double x, double y, double z)
    {
        m.pts.push_back({x, y, z});
        return static_cast<int>(m.pts.size()) - 1;
    }
    void Tri(int a, int b, int c, int lab)
    {
        m.tris.push_back({a, b, c});
        m.label.push_back(lab);
    }
    // a b c d counter-clockwise seen from outside; diagonal alternates.
    void Quad(int a, int b, int c, int d, int lab, int flip)
    {
        if (flip) {
            Tri(a, b, c, lab);
            Tri(a, c, d, lab);
        } else {
            Tri(a, b, d, lab);
            Tri(b, c, d, lab);
        }
    }

    // A planar face at height z between the outline and the hole circle:
    // jittered interior points kept clear of both borders, Delaunay
    // triangulated, triangles inside the hole dropped.  side: +1 faces +z.
    void Cap(const std::vector<int>& outer, const std::vector<int>& inner, double rHole, double z, int lab, int side)
    {
        using K = CGAL::Exact_predicates_inexact_constructions_kernel;
        using Vb = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
        using Tds = CGAL::Triangulation_data_structure_2<Vb>;
        using DT = CGAL::Delaunay_triangulation_2<K, Tds>;
        std::vector<std::pair<K::Point_2, int>> pts;
        for (int v : outer) pts.push_back({K::Point_2(m.pts[v][0], m.pts[v][1]), v});
        for (int v : inner) pts.push_back({K::Point_2(m.pts[v][0], m.pts[v][1]), v});
        std::mt19937 rng(12345u + static_cast<unsigned>(lab));
        std::uniform_real_distribution<double> jitter(-0.25 * e, 0.25 * e);
        const double margin = 0.6 * e;
        for (double y = -W + margin; y <= W - margin; y += e)
            for (double x = -L + margin; x <= L - margin; x += e) {
                const double px = x + jitter(rng), py = y + jitter(rng);
                if (!Inside(px, py, margin)) continue;
                if (std::hypot(px - Hx, py - Hy) < rHole + margin) continue;
                pts.push_back({K::Point_2(px, py), Add(px, py, z)});
            }
        DT dt(pts.begin(), pts.end());
        for (auto f : dt.finite_face_handles()) {
            const int a = f->vertex(0)->info(), b = f->vertex(1)->info(), c = f->vertex(2)->info();
            const double cx = (m.pts[a][0] + m.pts[b][0] + m.pts[c][0]) / 3, cy = (m.pts[a][1] + m.pts[b][1] + m.pts[c][1]) / 3;
            if (std::hypot(cx - Hx, cy - Hy) < rHole) continue;
            // Delaunay faces are counter-clockwise seen from +z.
            if (side > 0)
                Tri(a, b, c, lab);
            else
                Tri(a, c, b, lab);
        }
    }

    // Inside the rounded outline by at least margin.
    static bool Inside(double x, double y, double margin)
    {
        if (x < -L + margin || x > L - margin || y < -W + margin || y > W - margin) return false;
        if (x > L - Rf && y > W - Rf) return std::hypot(x - (L - Rf), y - (W - Rf)) <= Rf - margin;
        return true;
    }

    double e, ef;
    PartMesh m;
};

// The part meshed with edges of about `edge` (the fillet with edges of
// `filletEdge` when that is positive), every vertex moved by isotropic
// Gaussian noise of deviation `noise`.
inline PartMesh MakePart(double edge, double noise = 0.0, unsigned seed = 7, double filletEdge = 0.0)
{
    PartMesh p = Builder(edge, filletEdge).Build();
    if (noise > 0.0) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> g(0.0, noise);
        for (auto& q : p.pts)
            for (double& c : q) c += g(rng);
    }
    return p;
}

inline void ToReMesh(const PartMesh& p, ReMesh& m)
{
    m.SetVertexArraySize(static_cast<int>(p.pts.size()));
    for (size_t i = 0; i < p.pts.size(); ++i) {
        ReVertex v(static_cast<float>(p.pts[i][0]), static_cast<float>(p.pts[i][1]), static_cast<float>(p.pts[i][2]));
        v.m_nID = static_cast<int>(i);
        m.SetVertexAt(static_cast<int>(i), v);
    }
    m.SetFaceArraySize(static_cast<int>(p.tris.size()));
    for (size_t i = 0; i < p.tris.size(); ++i) {
        ReTriangle t;
        t.m_nID = static_cast<int>(i);
        t.SetThreeVerticesID(p.tris[i][0], p.tris[i][1], p.tris[i][2]);
        m.SetFaceAt(static_cast<int>(i), t);
    }
    m.ReCalculateFaceNormal();
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
}

}  // namespace part
