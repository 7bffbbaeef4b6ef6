#!/usr/bin/env bash
# Builds the scanner model reader fuzzer with clang's libFuzzer and runs it
# for a bounded time.  Usage: run_drumlin_model_reader_fuzz.sh [seconds] [jobs]
# Crashing inputs land in the work folder; keep each one as a regression
# fixture in data/scanfiles/fuzz-regressions/ (read by the scanfiles tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-120}"
jobs="${2:-1}"
work="${DRUMLIN_FUZZ_WORK:-$root/build-drumlin/fuzz}"
# The platform layer (registry, message boxes) comes from a normal build.
platform_dir="${DRUMLIN_PLATFORM_DIR:-$root/build-drumlin/bin}"
[[ -f "$platform_dir/platform.so" ]] || { echo "build the platform library first ($platform_dir/platform.so)"; exit 2; }
mkdir -p "$work/corpus" "$work/obj"

cxx=clang++-14
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-invalid-constexpr
       -I"$root/scanfiles" -I"$root/scanfiles/include" -I"$root/platform/include" -I/usr/include/libxml2)
objects=()
for src in $(find "$root/scanfiles" -name '*.cpp' | sort); do
  obj="$work/obj/$(echo "${src#$root/}" | tr '/' '_').o"
  if [[ ! -f "$obj" || "$src" -nt "$obj" ]]; then
    extra=()
    [[ "$src" == */matrix/* ]] && extra=(-ffp-contract=off)
    "$cxx" "${flags[@]}" "${extra[@]}" -Wno-pass-failed -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/drumlin_model_reader_fuzz.cpp" "${objects[@]}" \
  -L"$platform_dir" -l:platform.so -Wl,-rpath,"$platform_dir" -lxml2 -lpthread -o "$work/drumlin_model_reader_fuzz"

cp -n "$root"/data/scanfiles/*.xml "$root"/data/scanfiles/*.dxm "$work/corpus/" 2>/dev/null || true
if [[ -d "$root/data/scanfiles/fuzz-regressions" ]]; then
  cp -n "$root"/data/scanfiles/fuzz-regressions/* "$work/corpus/" 2>/dev/null || true
fi
cd "$work"
"$work/drumlin_model_reader_fuzz" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus
