// Shapes the curve page tests cut and pick on.
#pragma once

#include <cmath>
#include <numbers>
#include <random>

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"

// A UV sphere of radius r about the origin; its chord error is about
// r (1 - cos(pi / segs)).
inline ReMesh* MakeSphere(double r, int rings, int segs)
{
    auto* m = new ReMesh;
    m->AddVertex(RePoint<float>(0, 0, static_cast<float>(r)));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = std::numbers::pi * i / rings, ph = 2 * std::numbers::pi * j / segs;
            m->AddVertex(RePoint<float>(static_cast<float>(r * std::sin(th) * std::cos(ph)),
                                        static_cast<float>(r * std::sin(th) * std::sin(ph)),
                                        static_cast<float>(r * std::cos(th))));
        }
    m->AddVertex(RePoint<float>(0, 0, static_cast<float>(-r)));
    const int south = m->GetNumOfVertices() - 1;
    const auto id = [segs](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j)
        m->AddFace(0, id(1, j), id(1, j + 1));
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            m->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    for (int j = 0; j < segs; ++j)
        m->AddFace(south, id(rings - 1, j + 1), id(rings - 1, j));
    m->ReCalculateFaceNormal();
    m->CalculateBox();
    m->SetShown(1);
    return m;
}

// Points on a cylinder of radius r about the z axis, z in [-h, h], a little noisy.
inline RePointCloud* MakeCylinderCloud(double r, double h, int rings, int perRing)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> e(-0.0003, 0.0003);
    auto* c = new RePointCloud;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < perRing; ++j) {
            const double z = -h + 2 * h * i / (rings - 1), a = 2 * std::numbers::pi * (j + 0.5 * (i % 2)) / perRing;
            const double ex = e(rng), ey = e(rng);  // drawn in this order by every compiler
            c->AddPoint(RePointCloudPoint(static_cast<float>(r * std::cos(a) + ex),
                                          static_cast<float>(r * std::sin(a) + ey), static_cast<float>(z)));
        }
    c->CalculateBox();
    c->SetShown(1);
    return c;
}
