// Save and reopen of a part holding a 2 M-triangle mesh through its model
// stream, beside one buffered write and read of the same number of bytes.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/TalvexModel.h"
#include "io/ioModelStream.h"
#include "kernel/ReMesh.h"

namespace {

// Serialises one shared model into bytes and times their way through a scratch file and back into
// a new model, as a whole and as separate save and reopen steps. The four benchmarks share this
// one file, relative to the working directory, so two runs started in the same directory would
// overwrite each other's data. Those that read the file write it first, so each can run alone
// under a filter. The raw write and read is registered last and deletes the file when it ends.
const char kPath[] = "io_stream_bench.tmp";

// 1001 x 1001 vertices, two triangles per cell: 2 000 000 triangles.
CTalvexModel& Part()
{
    // Built on the first call and reused; the benchmarks only serialise this model and load into a
    // separate one.
    static std::unique_ptr<CTalvexModel> model = [] {
        auto m = std::make_unique<CTalvexModel>();
        auto* mesh = new ReMesh;
        const int n = 1001;
        mesh->SetVertexArraySize(n * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                ReVertex& v = mesh->GetVertexAt(j * n + i);
                // The height steps through 0 to 12 ten-thousandths in a repeatable pattern: i = 2,
                // j = 1 gives 17 % 13 = 4, so z = 0.0004.
                v.Set(0.001f * i, 0.001f * j, 0.0001f * ((i * 7 + j * 3) % 13));
                v.SetID(j * n + i);
                v.SetParentMesh(mesh);
            }
        mesh->SetFaceArraySize(2 * (n - 1) * (n - 1));
        int f = 0;
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = j * n + i;
                // Both triangles start at a. In the first cell, with n = 1001, they are 0 1 1002
                // and 0 1002 1001, sharing the diagonal and turning the same way.
                for (auto [b, c] : {std::pair{a + 1, a + n + 1}, std::pair{a + n + 1, a + n}}) {
                    ReTriangle& t = mesh->GetFaceAt(f);
                    t.SetThreeVerticesID(a, b, c);
                    t.SetParentMesh(mesh);
                    // The increment comes last, so each face's ID equals its index in the array.
                    t.m_nID = f++;
                    t.CalculateNormal();
                }
            }
        // Runs once all vertices and faces are in place, since the edges are derived from them.
        mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
        m->AddEntityIntoModel(mesh, L"Scan", L"", 0, 1);
        return m;
    }();
    return *model;
}

// A template because both the stream's own byte type and a plain byte vector are written. It needs
// data() and size(), with size() counted in bytes. Mode "wb" empties an existing file, so nothing
// remains of a longer earlier one.
template <class Bytes>
void WriteFile(const Bytes& bytes)
{
    FILE* f = std::fopen(kPath, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Finds the length by seeking to the end, then reads everything in one call into a buffer sized
// once. A short read gives an empty vector, not a partly filled one.
std::vector<std::uint8_t> ReadFile()
{
    FILE* f = std::fopen(kPath, "rb");
    std::fseek(f, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    std::fclose(f);
    return bytes;
}

// Writes the whole stream just to learn its length, so it is called outside the timing loops.
size_t StreamBytes()
{
    ioStreamBytes bytes;
    ioWriteModelStream(bytes, Part().m_Model, {}, {});
    return bytes.size();
}

// One pass covers serialising, writing, reading back and loading; only the destruction of the
// reopened model is excluded.
void BM_SaveAndReopen(benchmark::State& state)
{
    CTalvexModel& part = Part();
    for (auto _ : state) {
        ioStreamBytes bytes;
        ioWriteModelStream(bytes, part.m_Model, {}, {});
        WriteFile(bytes);
        const auto back = ReadFile();
        auto reopened = std::make_unique<CTalvexModel>();
        ioModelStreamContent_s content;
        if (!ioLoadModelStream(back.data(), back.size(), *reopened, content, {}))
            state.SkipWithError("stream not read");
        // Closing the part is not part of reopening it.
        state.PauseTiming();
        reopened.reset();
        state.ResumeTiming();
    }
    // Counts the stream's length once per pass, although the bytes are both written and read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StreamBytes()));
}

void BM_Save(benchmark::State& state)
{
    CTalvexModel& part = Part();
    for (auto _ : state) {
        ioStreamBytes bytes;
        ioWriteModelStream(bytes, part.m_Model, {}, {});
        WriteFile(bytes);
    }
}

// The file is written once before the loop, so each pass times only reading it and loading a new
// model.
void BM_Reopen(benchmark::State& state)
{
    ioStreamBytes bytes;
    ioWriteModelStream(bytes, Part().m_Model, {}, {});
    WriteFile(bytes);
    for (auto _ : state) {
        const auto back = ReadFile();
        auto reopened = std::make_unique<CTalvexModel>();
        ioModelStreamContent_s content;
        benchmark::DoNotOptimize(ioLoadModelStream(back.data(), back.size(), *reopened, content, {}));
        // As in BM_SaveAndReopen, freeing the loaded model is kept out of the time.
        state.PauseTiming();
        reopened.reset();
        state.ResumeTiming();
    }
}

// The physical limit: one buffered write and one read of as many bytes.
void BM_BufferedWriteRead(benchmark::State& state)
{
    // Only the length has to match the real stream; the fill value has no effect on the bytes
    // moved.
    const std::vector<std::uint8_t> bytes(StreamBytes(), 0x5A);
    for (auto _ : state) {
        WriteFile(bytes);
        benchmark::DoNotOptimize(ReadFile().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    std::remove(kPath);
}

BENCHMARK(BM_SaveAndReopen)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BufferedWriteRead)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
OMBRIX_BENCHMARK_MAIN()
