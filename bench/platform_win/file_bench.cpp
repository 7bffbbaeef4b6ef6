// Line input speed of the framework text file on point-file sized inputs
// (a million lines), in text mode (CR LF) and binary wide mode.
#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/mfc.h"
#include "platform/text.h"

namespace {

// Both benchmarks go through ReadLines, and the binary flag picks the file's name and its open
// mode alike, so a file is read back in the mode it was written in. MakeFile runs before the timed
// loop. Each round then opens the file afresh and reads it to the end, so opening counts towards
// the time.
constexpr int kLines = 1000000;

std::wstring MakeFile(bool binary)
{
  auto path = std::filesystem::temp_directory_path() /
              ("platform_win_bench_" + std::to_string(::getpid()) + (binary ? "_w.bin" : "_t.txt"));
  std::wstring name = FromUtf8(path.string());
  // The library may call a benchmark function several times to settle its iteration count; the
  // process id keeps the name the same, so later calls reuse the file.
  if (!std::filesystem::exists(path)) {
    CStdioFile file;
    file.Open(name.c_str(), CFile::modeCreate | CFile::modeWrite | (binary ? UINT{CFile::typeBinary} : UINT{0}));
    // Line i = 1000 reads "1000.125 23.5 -8.0625", from 1000 % 977 = 23 and 1000 % 31 = 8.
    for (int i = 0; i < kLines; ++i)
      file.WriteString(platform::FormatW(L"%d.125 %d.5 -%d.0625\n", i, i % 977, i % 31).c_str());
  }
  return name;
}

void ReadLines(benchmark::State& state, bool binary)
{
  std::wstring name = MakeFile(binary);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    CStdioFile file(name.c_str(), CFile::modeRead | CFile::shareDenyWrite | (binary ? UINT{CFile::typeBinary} : UINT{0}));
    std::wstring line;
    std::size_t total = 0;
    while (file.ReadString(line))
      total += line.size();
    benchmark::DoNotOptimize(total);
    // The rate counts bytes on disk, so compare the two modes by time per round, as their files
    // may differ in size for the same lines.
    bytes += static_cast<std::int64_t>(file.GetLength());
  }
  state.SetBytesProcessed(bytes);
  state.counters["lines"] = kLines;
}

void BM_ReadTextLines(benchmark::State& state) { ReadLines(state, false); }
void BM_ReadBinaryWideLines(benchmark::State& state) { ReadLines(state, true); }

BENCHMARK(BM_ReadTextLines)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReadBinaryWideLines)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

OMBRIX_BENCHMARK_MAIN()
