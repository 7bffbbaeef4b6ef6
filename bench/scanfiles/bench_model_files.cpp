// Reading and writing scanner model files of growing size through the
// library's interface.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "drumlin/DrumlinFileFormats.h"

namespace {

// MakeModel writes a synthetic model file that both benchmarks start from, outside their timed
// loops. BM_ReadModel times reading it, fetching the matrices of each scan and releasing the
// model; BM_WriteModel reads it once and times only the writing. A model obtained from
// ReadModelFile is handed back through ReleaseModelFile. The process id in the path keeps parallel
// runs apart and lets the same name be built again for removal.
std::string TempPath(const char* name) { return "/tmp/drumlin-bench-" + std::to_string(getpid()) + "-" + name; }

// Widens byte by byte, which is right only for ASCII; the paths built here are.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A model of families of four scans, each with a transform and two pins.
std::string MakeModel(int scans)
{
    std::string path = TempPath(("model-" + std::to_string(scans) + ".dxm").c_str());
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Model name=\"Bench\" syntax=\"Pre 2.3\">\n";
    // A family opens at scans 1, 5, 9 and so on, and closes at each fourth scan or at the last
    // one. With 6 scans, family 1 holds scans 1 to 4, and family 2 (5 / 4 + 1) opens at scan 5 and
    // is closed at scan 6 by the s == scans test.
    for (int s = 1; s <= scans; ++s) {
        if (s % 4 == 1)
            out << "<Family id=\"" << (s / 4 + 1) << "\" type=\"turntable\" attached=\"true\">"
                << "<Position><Origin> 1.5 2.5 3.5 </Origin></Position>\n";
        out << "<Scan id=\"" << s << "\" attached=\"true\"><Guid>scan-" << s << "</Guid>"
            << "<ScanFile type=\"xml\" filename=\"archive.dzip:zip/scans/s" << s << ".xml\"/>"
            << "<Position autofit=\"done\" tuned=\"fine\" locked=\"true\" precision=\"0.25\"><Transform>"
            << "<Xdir> 0.0000 1.0000 0.0000 </Xdir><Ydir> -1.0000 0.0000 0.0000 </Ydir>"
            << "<Zdir> 0.0000 0.0000 1.0000 </Zdir><Tdir> 10.0000 20.0000 30.0000 </Tdir></Transform></Position>"
            << "<Pins><Pin id=\"1\" color=\"red\" slot=\"1\"><Point> 1 2 3 </Point><Matches scan=\"0\" pin=\"0\"/></Pin>"
            << "<Pin id=\"2\" color=\"blue\" slot=\"2\"><Point> 4 5 6 </Point><Matches scan=\"0\" pin=\"0\"/></Pin></Pins>"
            << "</Scan>\n";
        if (s % 4 == 0 || s == scans)
            out << "</Family>\n";
    }
    out << "</Model>\n";
    // The stream is flushed and closed as the function returns, so the file is complete before a
    // caller reads it.
    return path;
}

IDrumlinFileFormats* Formats()
{
    IDrumlinFileFormats* f = nullptr;
    GetFileFormats(&f);
    return f;
}

void BM_ReadModel(benchmark::State& state)
{
    std::string path = MakeModel(static_cast<int>(state.range(0)));
    std::wstring wide = Wide(path);
    for (auto _ : state) {
        IDrumlinModelFile* file = nullptr;
        if (Formats()->ReadModelFile(wide.c_str(), &file) != 0)
            state.SkipWithError("read failed");
        double m[16];
        // Each scan is looked up by its GUID inside the timing, so a lookup that walked all scans
        // would show as quadratic growth from 100 to 10000.
        for (int i = 0; i < file->GetScanCount(); ++i)
            file->GetAlignmentMatrices(file->GetScanGUID(i), m);
        benchmark::DoNotOptimize(m[0]);
        // Released in every round, so that models do not pile up over the iterations.
        Formats()->ReleaseModelFile(file);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadModel)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_WriteModel(benchmark::State& state)
{
    std::string path = MakeModel(static_cast<int>(state.range(0)));
    IDrumlinModelFile* file = nullptr;
    Formats()->ReadModelFile(Wide(path).c_str(), &file);
    // One output path serves all rounds, so there is a single written file to remove at the end.
    std::wstring out = Wide(TempPath("written.dxm"));
    for (auto _ : state)
        if (Formats()->WriteModelFile(out.c_str(), file) != 0)
            state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    Formats()->ReleaseModelFile(file);
    std::remove(path.c_str());
    std::remove(TempPath("written.dxm").c_str());
}
BENCHMARK(BM_WriteModel)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

OMBRIX_BENCHMARK_MAIN()
