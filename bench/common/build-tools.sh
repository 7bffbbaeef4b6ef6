# Sourced by the bench/ scripts: builds the benchmark programs a script runs
# in the build folder it times, switching the benchmarks on there first
# (the CI build configures them off).
#   bench_build BUILD_DIR TARGET...
bench_build() {
  local build=$1
  shift
  grep -q '^OMBRIX_BENCH:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null || cmake -DOMBRIX_BENCH=ON "$build" >/dev/null
  nice -n 10 cmake --build "$build" --target "$@" >&2
}
