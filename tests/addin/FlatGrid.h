// Square grids for the mesh-preparation page tests.
#pragma once

#include "kernel/ReMesh.h"

// An n x n grid of squares (two triangles each) over [-h, h]^2, vertex (i, j)
// at height height(i, j).
template <class Height>
ReMesh* HeightGrid(int n, double h, Height height)
{
    auto* mesh = new ReMesh;
    const double step = 2 * h / n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            mesh->AddVertex(RePoint<float>(static_cast<float>(-h + i * step), static_cast<float>(-h + j * step),
                                           static_cast<float>(height(i, j))));
    auto id = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            mesh->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            mesh->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return mesh;
}

// The same grid flat at z = 0.
inline ReMesh* FlatGrid(int n, double h)
{
    return HeightGrid(n, h, [](int, int) { return 0.0; });
}
