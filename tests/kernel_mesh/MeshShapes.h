// Generated test shapes: grids and spheres as ReMesh.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "kernel/ReMesh.h"

namespace shapes {

// Builds indexed triangle lists for grids and spheres and turns them into ReMesh objects. The
// Append functions add points and triangles to the caller's arrays, numbering corners from the
// current point count, so several shapes can share one pair of arrays. Fill then copies the arrays
// into a mesh, and the Make functions chain the two steps for a single shape.
struct Tri {
    int a, b, c;
};

// Corners in tris are zero-based indices into pts and are not checked here, so callers must keep
// them in range.
inline void Fill(ReMesh& m, const std::vector<std::array<float, 3>>& pts, const std::vector<Tri>& tris)
{
    m.SetVertexArraySize(static_cast<int>(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) {
        ReVertex v(pts[i][0], pts[i][1], pts[i][2]);
        // Each element's ID equals its array index, which lets tests compare face corners with
        // vertex positions directly.
        v.m_nID = static_cast<int>(i);
        m.SetVertexAt(static_cast<int>(i), v);
    }
    m.SetFaceArraySize(static_cast<int>(tris.size()));
    for (size_t i = 0; i < tris.size(); ++i) {
        ReTriangle t;
        t.m_nID = static_cast<int>(i);
        t.SetThreeVerticesID(tris[i].a, tris[i].b, tris[i].c);
        m.SetFaceAt(static_cast<int>(i), t);
    }
    // Normals depend on both corner indices and positions, so they come last.
    m.ReCalculateFaceNormal();
}

// nx by ny quads in the plane z = 0, offset by (ox, 0, 0); faces face +z.
inline void AppendGrid(std::vector<std::array<float, 3>>& pts, std::vector<Tri>& tris, int nx, int ny, float ox = 0)
{
    const int base = static_cast<int>(pts.size());
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) pts.push_back({ox + float(i), float(j), 0.0f});
    // Points lie row by row, nx + 1 to a row. With nx = 4 and base = 0, id(1, 1) is 0 + 1 * 5 + 1
    // = 6.
    const auto id = [&](int i, int j) { return base + j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Cell (i, j) yields faces 2 * (j * nx + i) and the one after it, split along the
            // diagonal from its low corner; tests rely on this numbering.
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
}

// Latitude-longitude sphere around centre with poles; closed, faces outward.
inline void AppendSphere(std::vector<std::array<float, 3>>& pts, std::vector<Tri>& tris, int rings, int segs,
                         float r = 1.0f, std::array<float, 3> c = {0, 0, 0})
{
    const int base = static_cast<int>(pts.size());
    const double pi = 3.14159265358979323846;
    pts.push_back({c[0], c[1], c[2] + r});
    for (int i = 1; i < rings; ++i) {
        const double th = pi * i / rings;
        for (int j = 0; j < segs; ++j) {
            const double ph = 2 * pi * j / segs;
            pts.push_back({c[0] + float(r * std::sin(th) * std::cos(ph)), c[1] + float(r * std::sin(th) * std::sin(ph)),
                           c[2] + float(r * std::cos(th))});
        }
    }
    pts.push_back({c[0], c[1], c[2] - r});
    const int south = static_cast<int>(pts.size()) - 1;
    // The modulo closes the seam: with 12 segments, j = 12 maps back to j = 0, so no vertices are
    // duplicated and the surface stays closed.
    const auto id = [&](int ring, int j) { return base + 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j) tris.push_back({base, id(1, j), id(1, j + 1)});
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    // The last two corners are swapped compared with the north cap, because the outward side is
    // seen from below here.
    for (int j = 0; j < segs; ++j) tris.push_back({south, id(rings - 1, j + 1), id(rings - 1, j)});
}

inline void MakeGrid(ReMesh& m, int nx, int ny)
{
    std::vector<std::array<float, 3>> pts;
    std::vector<Tri> tris;
    AppendGrid(pts, tris, nx, ny);
    Fill(m, pts, tris);
}

inline void MakeSphere(ReMesh& m, int rings, int segs, float r = 1.0f, std::array<float, 3> c = {0, 0, 0})
{
    std::vector<std::array<float, 3>> pts;
    std::vector<Tri> tris;
    AppendSphere(pts, tris, rings, segs, r, c);
    Fill(m, pts, tris);
}

inline void MakeMesh(ReMesh& m, const std::vector<std::array<float, 3>>& pts, const std::vector<Tri>& tris)
{
    Fill(m, pts, tris);
}

}  // namespace shapes
