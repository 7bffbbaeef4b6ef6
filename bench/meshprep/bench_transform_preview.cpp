// Transform previews of the mesh-manipulation page on a 1 M-triangle mesh:
// making N moved copies (the first preview), then one input change (a new
// move or a new rotation: new maps and boxes for the same instances), beside
// a bare loop that maps every copy's vertices once.  Wall time, CPU
// time (user + system) and peak resident memory of the process after each.
//   meshprep_bench [rings [copies]]   (default 500 rings: 1 M triangles; 25 copies)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/TalvexModel.h"
#include "kernel/ReMatrix.h"
#include "kernel/ReMesh.h"
#include "meshprep/mgEntityTransformer.h"

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double PeakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void Measure(const char* name, const std::function<void()>& action)
{
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    action();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-44s wall %7.3f s  cpu %7.3f s  peak %8.1f MB\n", name, wall, CpuSeconds() - cpu0, PeakMb());
    std::fflush(stdout);
}

// A closed sphere of 4 rings^2 triangles.
ReMesh* Sphere(int rings)
{
    auto* m = new ReMesh;
    const int segs = 2 * rings;
    const double pi = 3.14159265358979323846;
    m->AddVertex(RePoint<float>(0, 0, 1));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const double th = pi * i / rings, ph = 2 * pi * j / segs;
            m->AddVertex(RePoint<float>(float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)),
                                        float(std::cos(th))));
        }
    m->AddVertex(RePoint<float>(0, 0, -1));
    const int south = m->GetNumOfVertices() - 1;
    const auto id = [&](int ring, int j) { return 1 + (ring - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j) m->AddFace(0, id(1, j), id(1, j + 1));
    for (int i = 1; i < rings - 1; ++i)
        for (int j = 0; j < segs; ++j) {
            m->AddFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m->AddFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    for (int j = 0; j < segs; ++j) m->AddFace(south, id(rings - 1, j + 1), id(rings - 1, j));
    m->CalculateEdgesFromFacesAndVertices(nullptr, false);
    m->CalculateBox();
    m->SetShown(1);
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rings = argc > 1 ? std::atoi(argv[1]) : 500;
    const int copies = argc > 2 ? std::atoi(argv[2]) : 25;
    CTalvexModel model;
    ReMesh* mesh = Sphere(rings);
    model.AddEntityIntoModel(mesh, L"Mesh1", L"", 1, 1);
    std::printf("mesh: %d vertices, %d triangles; %d copies\n", mesh->GetNumOfVertices(), mesh->GetNumOfFaces(), copies);
    mgEntityTransformer_c t;
    t.SetPart(&model, nullptr);
    t.AddPending(mesh);
    const double step[3] = {2.5, 0, 0};
    Measure("first preview: make the moved copies", [&] { t.Translate(step, copies, 0); });
    const double other[3] = {0, 3, 0};
    Measure("input change: a new move (in place)", [&] { t.Translate(other, copies, 1); });
    const ReMatrix turn = ReMatrix::s_GetRotationMatrix(0.3, ReVector<double>(0, 0, 1));
    t.DiscardPreviews();
    Measure("rotation: make the turned copies", [&] { t.Rotate(copies, RePoint<double>(1, 0, 0), turn, 0); });
    const ReMatrix turn2 = ReMatrix::s_GetRotationMatrix(0.5, ReVector<double>(0, 0, 1));
    Measure("input change: a new angle (in place)", [&] { t.Rotate(copies, RePoint<double>(1, 0, 0), turn2, 1); });
    // The floor: every copy's vertices mapped once on one thread (what a
    // box of the turned copies needs), by a bare loop.
    Measure("bare loop mapping the copies' vertices", [&] {
        double sum = 0;
        for (int k = 0; k < copies; ++k)
            for (int i = 0; i < mesh->GetNumOfVertices(); ++i) sum += t.CopyVertex(0, k, i)[0];
        if (sum == HUGE_VAL) std::printf("%g\n", sum);
    });
    t.Clear(1);
    return 0;
}
