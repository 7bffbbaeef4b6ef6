// A generated mesh shared by the page tests.
#pragma once

#include "kernel/ReMesh.h"

#include <cmath>

namespace test_shapes {

// A lat-long sphere of radius 1; faces whose centre satisfies `keep` stay.
template <class Keep>
ReMesh* SpherePiece(int rings, Keep keep)
{
    // Twice as many segments as rings gives the same angular step, pi / rings, both ways.
    const int segs = 2 * rings;
    const double pi = std::acos(-1.0);
    auto* mesh = new ReMesh;
    const auto at = [&](double th, double ph) {
        return RePoint<float>(float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)), float(std::cos(th)));
    };
    mesh->AddVertex(at(0, 0));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j)
            mesh->AddVertex(at(pi * i / rings, 2 * pi * j / segs));
    mesh->AddVertex(at(pi, 0));
    const int south = mesh->GetNumOfVertices() - 1;
    // Vertex 0 is the north pole, then come the inner rings. With rings = 4, id(2, 3) is 12 and
    // the south pole is 25; the remainder closes the seam, so id(1, 8) is id(1, 0).
    const auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    const auto add = [&](int a, int b, int c) {
        const ReVertex &p = mesh->GetVertexAt(a), &q = mesh->GetVertexAt(b), &r = mesh->GetVertexAt(c);
        // The centre is the mean of the corners, so it lies slightly inside the unit sphere.
        // Rejected faces leave their vertices in the mesh.
        const double cx = (p.X() + q.X() + r.X()) / 3, cy = (p.Y() + q.Y() + r.Y()) / 3, cz = (p.Z() + q.Z() + r.Z()) / 3;
        if (keep(cx, cy, cz))
            mesh->AddFace(a, b, c);
    };
    for (int j = 0; j < segs; ++j)
        add(0, id(1, j), id(1, j + 1));
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            add(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            add(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    // The ring corners are taken in reverse here, so these faces wind outwards like those at the
    // north pole.
    for (int j = 0; j < segs; ++j)
        add(south, id(rings - 1, j + 1), id(rings - 1, j));
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
    mesh->ReCalculateFaceNormal();
    return mesh;
}

}  // namespace test_shapes
