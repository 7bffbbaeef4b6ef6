// Shapes with known answers for the mesh-preparation tests.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "kernel/ReMesh.h"

namespace prep {

using Pts = std::vector<std::array<double, 3>>;
using Tris = std::vector<std::array<int, 3>>;

// Vertex i takes its position in pts as its ID, so the index triples in tris can be stored
// unchanged as vertex IDs. Coordinates narrow from double to float here.
inline void Fill(ReMesh& m, const Pts& pts, const Tris& tris)
{
    m.SetVertexArraySize(static_cast<int>(pts.size()));
    for (std::size_t i = 0; i < pts.size(); ++i) {
        ReVertex v{float(pts[i][0]), float(pts[i][1]), float(pts[i][2])};
        v.SetID(static_cast<int>(i));
        m.SetVertexAt(static_cast<int>(i), v);
    }
    m.SetFaceArraySize(static_cast<int>(tris.size()));
    for (std::size_t i = 0; i < tris.size(); ++i) {
        ReTriangle t;
        t.m_nID = static_cast<int>(i);
        t.SetThreeVerticesID(tris[i][0], tris[i][1], tris[i][2]);
        m.SetFaceAt(static_cast<int>(i), t);
    }
    // Normals and edges derive from the vertices and faces, so both arrays must be filled first.
    m.ReCalculateFaceNormal();
    m.CalculateEdgesFromFacesAndVertices(nullptr, false);
}

// A latitude-longitude sphere of radius r(theta, phi) = 1 + bump *
// sin(3 theta) cos(4 phi): closed, faces outward, about 4 rings^2 faces.
inline void BumpySphere(Pts& pts, Tris& tris, int rings, double bump)
{
    const int segs = 2 * rings;
    const double pi = 3.14159265358979323846;
    const auto at = [&](double th, double ph) {
        // The bump term vanishes at both poles, so each stays at radius 1; |bump| below 1 keeps r
        // positive everywhere.
        const double r = 1 + bump * std::sin(3 * th) * std::cos(4 * ph);
        return std::array<double, 3>{r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)};
    };
    // The north pole must land at index 0, and the faces use absolute indices, so pts has to
    // arrive empty. At least 2 rings are needed; rings = 4 gives 26 vertices and 48 faces.
    pts.push_back(at(0, 0));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) pts.push_back(at(pi * i / rings, 2 * pi * j / segs));
    pts.push_back(at(pi, 0));
    const int south = static_cast<int>(pts.size()) - 1;
    // The modulo closes the seam without duplicate vertices: with segs = 8, id(2, 8) is 9, the
    // same as id(2, 0).
    const auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j) tris.push_back({0, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    // The order of j and j + 1 is swapped against the north cap so these faces point outward too.
    for (int j = 0; j < segs; ++j) tris.push_back({south, id(rings - 1, j + 1), id(rings - 1, j)});
}

// (n + 1)^2 vertices on the unit square of z = 0, spacing 1 / n, faces up.
inline void Grid(Pts& pts, Tris& tris, int n)
{
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pts.push_back({double(i) / n, double(j) / n, 0.0});
    // Matches the push order above, i running fastest, and assumes pts began empty: for n = 2,
    // id(1, 2) is 7.
    const auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
}

}  // namespace prep
