#!/usr/bin/env bash
# Builds the io_core fuzz harnesses with clang's libFuzzer and runs each for a
# bounded time.  Usage: run_io_core_fuzz.sh [seconds-per-harness] [harness...]
# The io sources under test are instrumented; the kernel, model container and
# platform come from a normal build (IO_CORE_LIB_DIR, default build-io-core/bin).
# Crashing inputs land in the work folder; keep each one in data/bad/ (with
# the reader's prefix) so the io_core tests replay it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-60}"
shift || true
harnesses=("$@")
[[ ${#harnesses[@]} -eq 0 ]] && harnesses=(point_text mesh_probes images weld)
work="${IO_CORE_FUZZ_WORK:-$root/build-io-core/fuzz}"
libdir="${IO_CORE_LIB_DIR:-$root/build-io-core/bin}"
for lib in GeoKernel platform ModelKeeper; do
  [[ -f "$libdir/$lib.so" ]] || { echo "build $lib first ($libdir/$lib.so)"; exit 2; }
done
mkdir -p "$work/obj"

cxx=clang++-14
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -Wno-invalid-constexpr
       -I"$root" -I"$root/kernel/include" -I"$root/platform/include" -isystem /usr/include/eigen3)
sources=(io/ioFileReadWrite.cpp io/ioMeshBuild.cpp io/ioPointTextReaders.cpp io/ioMeshProbes.cpp
         io/utDibImage.cpp io/Picture.cpp kernel/algo/BCurveInterpolation.cpp)
objects=()
for src in "${sources[@]}"; do
  obj="$work/obj/$(echo "$src" | tr '/' '_').o"
  if [[ ! -f "$obj" || "$root/$src" -nt "$obj" ]]; then
    "$cxx" "${flags[@]}" -c "$root/$src" -o "$obj"
  fi
  objects+=("$obj")
done

for h in "${harnesses[@]}"; do
  exe="$work/io_core_${h}_fuzz"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/io_core_${h}_fuzz.cpp" "${objects[@]}" \
    -L"$libdir" -l:GeoKernel.so -l:ModelKeeper.so -l:platform.so -Wl,-rpath,"$libdir" -lpthread -o "$exe"
  corpus="$work/corpus_$h"
  mkdir -p "$corpus"
  case "$h" in
    point_text) cp -n "$root"/data/io_core/*.xyz "$root"/data/io_core/*.asc "$root"/data/io_core/*.ibl \
                      "$root"/data/bad/xyz_* "$corpus/" 2>/dev/null || true ;;
    mesh_probes) cp -n "$root"/data/io_core/*.stl "$root"/data/bad/stlfacet_* "$corpus/" 2>/dev/null || true ;;
    images) cp -n "$root"/data/io_core/*.jpg "$root"/data/bad/bmp_* "$root"/data/bad/jpg_* "$corpus/" 2>/dev/null || true ;;
  esac
  echo "== $h"
  (cd "$work" && "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" 2>&1 | grep -E "stat::number_of_executed_units|ERROR|SUMMARY|crash-|Done" || true)
done
