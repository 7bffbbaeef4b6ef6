// The ways a part file can hold a scan's model stream, side by side on the
// stream of a 1.2 M-triangle scanned torus: one deflate stream at zlib's
// default level on one thread with a reader that grows its buffer in 64 kB
// steps (as part files were written and read before), deflate in pieces at
// levels 1 and 6 on one thread and on every core, and stored entries.
// Counters: the file's size against the stream's (ratio) and the stream
// bytes handled per second.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <unzip.h>
#include <zip.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/TalvexModel.h"
#include "io/ioModelStream.h"
#include "kernel/ReMesh.h"
#include "kestora/partfile.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPath = fs::temp_directory_path() / ("ombrix-part-file-bench-" + std::to_string(::getpid()) + ".kpart");

// A bumpy torus, 2 x 1224 x 490 triangles, with scanner noise on every vertex.
const ioStreamBytes& Stream()
{
    static const ioStreamBytes bytes = [] {
        CTalvexModel model;
        auto* mesh = new ReMesh;
        const int nu = 1224, nv = 490;
        std::mt19937 gen(20240611u);
        std::normal_distribution<double> noise(0.0, 0.02);
        mesh->SetVertexArraySize(nu * nv);
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                const double u = 6.283185307179586 * i / nu, v = 6.283185307179586 * j / nv;
                const double r = 30 + 2 * std::sin(7 * u) * std::cos(3 * v) + noise(gen);
                ReVertex& p = mesh->GetVertexAt(i * nv + j);
                p.Set(static_cast<float>((100 + r * std::cos(v)) * std::cos(u)),
                      static_cast<float>((100 + r * std::cos(v)) * std::sin(u)), static_cast<float>(r * std::sin(v)));
                p.SetID(i * nv + j);
                p.SetParentMesh(mesh);
            }
        mesh->SetFaceArraySize(2 * nu * nv);
        int f = 0;
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                const int a = i * nv + j, b = ((i + 1) % nu) * nv + j;
                const int c = ((i + 1) % nu) * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
                for (auto [x, y] : {std::pair{b, c}, std::pair{c, d}}) {
                    ReTriangle& t = mesh->GetFaceAt(f);
                    t.SetThreeVerticesID(a, x, y);
                    t.SetParentMesh(mesh);
                    t.m_nID = f++;
                    t.CalculateNormal();
                }
            }
        mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
        model.AddEntityIntoModel(mesh, L"Scan", L"", 0, 1);
        ioStreamBytes out;
        ioWriteModelStream(out, model.m_Model, {}, {});
        return out;
    }();
    return bytes;
}

void WriteNew(const kestora::PartFileWriteOptions& options)
{
    const ioStreamBytes& bytes = Stream();
    std::map<std::wstring, kestora::PartStreamSource> streams;
    streams[L"TalvexStream"] = {{bytes.data(), bytes.size()}};
    std::string error;
    if (!kestora::WritePartFile(kPath, "kestora-document\t1\n", streams, &error, options))
        throw std::runtime_error(error);
}

// As part files were written before: one deflate stream through minizip.
void WriteOld()
{
    const ioStreamBytes& bytes = Stream();
    const std::string record = "kestora-document\t1\n";
    zipFile zip = zipOpen64(kPath.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    for (const auto& [name, data, size] : {std::tuple{"Kestora/Document", (const void*)record.data(), record.size()},
                                           std::tuple{"Streams/TalvexStream", (const void*)bytes.data(), bytes.size()}}) {
        zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, data, static_cast<unsigned>(size));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// As part files were read before: 64 kB reads appended to a vector.
std::size_t ReadOld()
{
    std::size_t total = 0;
    unzFile zip = unzOpen64(kPath.c_str());
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        std::vector<std::uint8_t> out;
        std::uint8_t buffer[65536];
        unzOpenCurrentFile(zip);
        int got = 0;
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            out.insert(out.end(), buffer, buffer + got);
        unzCloseCurrentFile(zip);
        total += out.size();
    }
    unzClose(zip);
    return total;
}

// As the host reads a part now: the stream inflated straight into the
// reader's buffer, sized once.
std::size_t ReadNew()
{
    std::string error;
    const auto archive = kestora::PartArchive::Open(kPath, &error);
    if (!archive)
        throw std::runtime_error(error);
    ioStreamBytes out(static_cast<std::size_t>(archive->StreamSize(0)));
    if (!archive->ReadStream(0, out.data()))
        throw std::runtime_error("damaged");
    return out.size();
}

void Report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Stream().size()));
    state.counters["ratio"] = static_cast<double>(fs::file_size(kPath)) / static_cast<double>(Stream().size());
}

// Arguments: level (-1: the old way) and threads (0: every core).
void BM_Write(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    Stream();
    for (auto _ : state) {
        if (level < 0)
            WriteOld();
        else
            WriteNew({level, static_cast<int>(state.range(1))});
    }
    Report(state);
}

void BM_Read(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    if (level < 0)
        WriteOld();
    else
        WriteNew({level, 0});
    for (auto _ : state)
        benchmark::DoNotOptimize(level < 0 ? ReadOld() : ReadNew());
    Report(state);
}

BENCHMARK(BM_Write)
    ->ArgNames({"level", "threads"})
    ->Args({-1, 1})
    ->Args({6, 1})
    ->Args({6, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Read)
    ->ArgNames({"level"})
    ->Arg(-1)
    ->Arg(6)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ombrix_bench::RunBenchmarks();
    benchmark::Shutdown();
    fs::remove(kPath);
    return 0;
}
