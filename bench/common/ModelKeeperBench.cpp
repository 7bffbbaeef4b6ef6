// Adding many sub-mesh entities to one container: the time per entity must
// stay flat as the container grows (name lookups, tree appends and box
// updates must not walk what is already there).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "platform/dll.h"
#include "platform/text.h"

namespace {

// A sub-mesh-typed entity with a box of its own, so that the container's
// bookkeeping is what gets measured.
class BenchSubMesh : public ReEntity {
public:
    explicit BenchSubMesh(int i) : m_i(i) {}
    ObjectType GetObjectType() const override { return OT_SUBMESH; }
    void CalculateBox() override
    {
        const double x = m_i * 0.001;
        SetMinMaxBox(ReBox(RePoint<double>(x, 0.0, 0.0), RePoint<double>(x + 1.0, 1.0, 1.0)));
    }
    int m_i;
};

void LoadResources()
{
    if (!s_hResourceDll) {
        const std::wstring path = FromUtf8(OMBRIX_BIN_DIR) + L"/lang\\english\\TalvexRes.dll";
        s_hResourceDll = LoadLibraryW(path.c_str());
    }
}

// Sub-meshes added one by one under their mesh, each with the model box updated.
void BM_AddSubMeshes(benchmark::State& state, bool sameName)
{
    LoadResources();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto* model = new CTalvexModel;
        model->m_ModelProperty.mgInsertEntity(&model->m_Model, nullptr, 0);
        auto* mesh = new BenchSubMesh(0);
        model->AddEntityIntoModel(mesh, L"Scan", L"", 0, 1);
        std::vector<ReEntity*> subs;
        subs.reserve(count);
        for (int i = 0; i < count; ++i)
            subs.push_back(new BenchSubMesh(i));
        state.ResumeTiming();

        for (ReEntity* sub : subs)
            model->AddEntityIntoModel(sub, sameName ? L"Shell" : L"", L"Scan", 1, 1);

        state.PauseTiming();
        delete model;
        state.ResumeTiming();
    }
    state.counters["per_entity"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// The container's own share of each add: parent lookup by group name, the
// name (default or renumbered), the tree append and the box growth, without
// the kernel model's array insertion.
void BM_RegisterSubMeshes(benchmark::State& state, bool sameName)
{
    LoadResources();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto* names = new mgModelProperty_c;
        ReModel root;
        names->mgInsertEntity(&root, nullptr, 0);
        BenchSubMesh mesh(0);
        mesh.SetName(L"Scan");
        names->mgInsertEntity(&mesh, nullptr, 0);
        std::vector<BenchSubMesh> subs;
        subs.reserve(count);
        for (int i = 0; i < count; ++i)
            subs.emplace_back(i);
        ReBox box;
        state.ResumeTiming();

        for (BenchSubMesh& sub : subs) {
            sub.SetName(sameName ? L"Shell" : L"");
            sub.CalculateBox();
            box.UniteWith(sub.GetMinMaxBox());
            mgTreeNode_s* parent = names->mgGetNode(names->mgGetEntity(L"Scan"));
            names->mgInsertEntity(&sub, parent, 0);
        }

        state.PauseTiming();
        benchmark::DoNotOptimize(box);
        delete names;
        state.ResumeTiming();
    }
    state.counters["per_entity"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(BM_RegisterSubMeshes, default_names, false)
    ->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegisterSubMeshes, same_name, true)
    ->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddSubMeshes, default_names, false)
    ->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddSubMeshes, same_name, true)
    ->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
