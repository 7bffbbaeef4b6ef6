// Opening a page that lists a part's entities in the entity list control:
// the page manager's step message, the page built in Kestora with the list
// created by its ProgID, the model and resource library handed over, one
// name added per entity, and the page closed again.  Parts of 1 000 to
// 10 000 entities; the time per entity should stay flat.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/DocRegistry.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "listbox/TalvexListBoxApi.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageLaunch.h"

#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A measured round runs from the posted step message through ListPage::CreatePage, which fills the
// list and keeps the control's own count in m_nListed, to the cancelled page. The host, both
// libraries and a part with n one-point clouds are set up before timing starts, and ListPage is
// registered for WS_START so that the step message can lead to it. After the loop the count must
// equal n, or the run is reported as an error. The registry path lies under kDir, whose process id
// keeps parallel runs apart, and main removes the directory last.
const fs::path kDir = fs::temp_directory_path() / ("ombrix-pages-bench-" + std::to_string(::getpid()));

class ListPage : public uiBaseWizardPage_c {
public:
    // A new CComObject starts with a reference count of zero, so the returned CComPtr takes the
    // first reference.
    static CComPtr<uiBaseWizardPage_c> Create()
    {
        CComObject<ListPage>* page = nullptr;
        CComObject<ListPage>::CreateInstance(&page);
        return CComPtr<uiBaseWizardPage_c>(page);
    }

    // Returns 1 only after the list is filled and the page shown; the earlier exits return 0 and
    // leave m_nListed at 0, which cannot match n.
    int CreatePage() override
    {
        CComBSTR title(L"Entities"), caption(L"List"), none;
        CreateHostPage(g_pKestoraApp, static_cast<IKestoraPageHandler5*>(this), title, &m_pHostPage, 4119);
        if (!m_pHostPage)
            return 0;
        CComPtr<IUnknown> control;
        m_pHostPage->InsertControl(20, kestora::kControlActiveX, caption, 1, 3, none, &control);
        CComQIPtr<IKestoraPageActiveX> holder(control);
        VARIANT_BOOL ok = VARIANT_FALSE;
        CComBSTR progId(kTalvexListBoxProgId);
        if (!holder || FAILED(holder->SetClassId(progId, &ok)))
            return 0;
        CComPtr<IUnknown> object;
        holder->QueryObject(&object);
        CComQIPtr<ITalvexListBox> list(object);
        if (!list)
            return 0;
        auto* part = static_cast<CKestoraPart*>(m_pPart);
        // No VARIANT is built here: the cast passes the address of the part's scan model, so the
        // control must read it back as that same type, which the compiler cannot check.
        list->SetModel(reinterpret_cast<VARIANT*>(&part->m_ScanModel));
        CComBSTR resources(g_strResourceLibPath.c_str());
        list->SetResourceDll(resources);
        const ReModel& model = part->m_ScanModel.m_Model;
        for (int i = 0; i < model.GetNumOfPointClouds(); ++i) {
            CComBSTR name(model.GetEntityOf(ReModel::EK_POINTCLOUD, i)->GetName().c_str());
            list->AddString(name);
        }
        list->GetCount(&m_nListed);
        m_pHostPage->Show();
        return 1;
    }
    LONG m_nListed = 0;
};

// This is the process's high-water mark, in kilobytes on Linux. It never falls, so a later size
// reports at least the peak of those run before it.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_OpenPageAndFillList(benchmark::State& state)
{
    ::setenv("OMBRIX_REGISTRY", (kDir / "registry").c_str(), 1);
    kestora::Host host;
    std::string error;
    // The chain stops at the first step that fails, so error still holds that step's message when
    // it is reported.
    if (!host.RegisterAddinLibrary(fs::path(OMBRIX_BIN_DIR) / "Talvex.so", &error) ||
        !host.ConnectRegisteredAddins(&error) ||
        !host.RegisterServer(fs::path(OMBRIX_BIN_DIR) / "TalvexListBox.so", &error) || !host.NewPart(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CKestoraPart* part = nullptr;
    FindPartDocument(host.ActiveDocument(), &part);
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        auto* cloud = new RePointCloud;
        cloud->AddPoint(RePointCloudPoint(i, 0, 0));
        part->m_ScanModel.AddEntityIntoModel(cloud, L"Point Cloud" + std::to_wstring(i + 1), L"", 1, 0);
    }
    RegisterStepPage(WS_START, &ListPage::Create);
    part->m_pAddin->EnsurePageManager();
    LONG listed = 0;
    for (auto _ : state) {
        // PostMessage only queues the step; the page is built while PumpMessages runs, so
        // m_nListed can be read only after it.
        part->m_pAddin->m_PageManager.PostMessage(WM_GOTO_WIZARD_STEP, WS_ALL, WS_START);
        host.PumpMessages();
        if (auto* page = dynamic_cast<ListPage*>(part->m_Pages.m_pREWizardPage))
            listed = page->m_nListed;
        host.PageCancel(&error);
    }
    if (listed != n)
        state.SkipWithError("the list does not hold every entity");
    state.SetItemsProcessed(state.iterations() * n);
    // kIsRate divides by the elapsed time and kInvert turns the quotient over, which gives
    // microseconds per entity: 1000 entities over 10 rounds in 0.5 s is 0.01 / 0.5 = 0.02,
    // inverted 50.
    state.counters["per_entity_us"] = benchmark::Counter(
        static_cast<double>(n) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_OpenPageAndFillList)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ombrix_bench::RunBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(kDir, ec);
    return 0;
}
