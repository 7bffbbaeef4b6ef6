#!/usr/bin/env bash
# Import of a scan project (".scn", 10 scans of one group, 2 M triangles in
# all) beside the import of the same triangles from one binary STL, timed as
# a user meets them: whole `kestora` processes doing File > Open.
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory; the runs of both take turns.
#
# Usage: run_scan_project_bench.sh [build dir]        (default: build-rel)
#   SCAN_BENCH_DATA  folder for the generated inputs (default: <build>/scan-bench)
#   RUNS             runs per figure (3); TRIANGLES (2000000); SCANS (10)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/common/timing.sh"
build="$(cd "${1:-$root/build-rel}" && pwd)"
data="${SCAN_BENCH_DATA:-$build/scan-bench}"
runs="${RUNS:-3}"
triangles="${TRIANGLES:-2000000}"
scans="${SCANS:-10}"
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
[[ -f "$data/mesh.stl" ]] || "$build/bench/make_scan_project" "$data" "$triangles" "$scans" >&2
printf 'lumaview install\naddin %s/bin/Talvex.so\nopen %s/project/project.scn\nexpect-features 1\n' "$build" "$data" >"$data/scn.kestora"
printf 'addin %s/bin/Talvex.so\nopen %s/mesh.stl\nexpect-features 1\n' "$build" "$data" >"$data/stl.kestora"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for ((r = 0; r < runs; r++)); do
  for what in stl scn; do
    time_run "$what" "$build/bin/kestora" run "$data/$what.kestora"
  done
done
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR + 1) / 2)]}'; }
printf '%-26s %8s %8s %8s\n' input wall_s cpu_s peak_MB
for what in stl scn; do
  printf '%-26s %8s %8s %8.0f\n' "$what" "$(median "$results/$what" 1)" "$(median "$results/$what" 2)" \
    "$(awk -v k="$(median "$results/$what" 3)" 'BEGIN{print k / 1024}')"
done
awk -v a="$(median "$results/scn" 1)" -v b="$(median "$results/stl" 1)" 'BEGIN{printf "scan project / STL wall time: %.2fx\n", a / b}'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
