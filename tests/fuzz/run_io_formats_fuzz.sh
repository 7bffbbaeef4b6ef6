#!/usr/bin/env bash
# Builds the file-format fuzzers (STL, PLY, OBJ, 3DS, VRML, IGES with VDA-FS) with clang's libFuzzer and
# runs each for a bounded time.  Usage: run_io_formats_fuzz.sh [seconds per reader] [build dir]
# The kernel and the rest of the add-in come from a normal build's shared
# libraries; the format sources are compiled here with the sanitizers.
# Crashing inputs land in <work>/<reader>/; keep each one in data/bad/ with the
# reader's prefix, where the format tests read them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-io-formats}"
bin="$build/bin"
work="${IO_FORMATS_FUZZ_WORK:-$build/fuzz-io-formats}"
[[ -f "$bin/Talvex.so" ]] || { echo "build Talvex first ($bin/Talvex.so)"; exit 2; }
mkdir -p "$work"
cxx=clang++-14
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -Wno-invalid-constexpr
       -I"$root" -I"$root/kernel/include" -I"$root/platform/include")
srcs=(io/ioFileBuffer.cpp io/ioImportContext.cpp io/ioTriangleMeshBuilder.cpp io/ioStlFile.cpp io/ioPlyFile.cpp
      io/ioObjFile.cpp io/ioTextureImage.cpp io/io3dsFile.cpp io/ioVrmlFile.cpp io/ioIgesFile.cpp io/ioVdaFile.cpp)
objs=()
for s in "${srcs[@]}"; do
  o="$work/$(basename "$s" .cpp).o"
  [[ -f "$o" && "$o" -nt "$root/$s" ]] || "$cxx" "${flags[@]}" -c "$root/$s" -o "$o"
  objs+=("$o")
done
libs=(-L"$bin" -l:Talvex.so -l:ModelKeeper.so -l:GeoKernel.so -l:platform.so -Wl,-rpath,"$bin" -lpthread)
for reader in stl ply obj 3ds vrml iges; do
  exe="$work/io_formats_${reader}_fuzz"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/io_formats_${reader}_fuzz.cpp" "${objs[@]}" "${libs[@]}" -o "$exe"
  corpus="$work/$reader/corpus"
  mkdir -p "$corpus"
  cp -n "$root"/data/bad/${reader}_* "$corpus/" 2>/dev/null || true
  [[ $reader == iges ]] && cp -n "$root"/data/bad/vda_* "$corpus/" 2>/dev/null || true
  cp -n "$root"/data/io_formats/*."$reader" "$corpus/" 2>/dev/null || true
  echo "== $reader: $seconds s"
  (cd "$work/$reader" && "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 corpus 2>&1 | grep -E 'stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY|crash-' || true)
done
