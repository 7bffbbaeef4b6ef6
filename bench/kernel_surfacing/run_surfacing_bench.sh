#!/usr/bin/env bash
# Automatic surfacing as a user meets it: a whole `kestora` process opens a
# closed scan of the rounded box (make_surfacing_meshes, Gaussian noise
# 0.003) at about 50 000, 250 000 and 1 000 000 triangles, opens the surface
# wizard's automatic route and makes the patches (conversion, segmentation,
# patch layout and one surface per patch, on the page's worker).  The
# open-only session is timed too: run minus open is the command's own
# share.  Beside it, in the same run, the kernel benchmark's segmentation
# and CGAL's region growing on a mesh of the same sizes
# (kernel_surfacing_bench).  Wall and CPU (user + sys) are medians of RUNS
# runs, peak the median of the processes' peak resident memory.
#
# Usage: run_surfacing_bench.sh [build dir]     (default: build)
#   SURFACING_DATA  folder for the generated scans (default <build>/surfacing-bench)
#   RUNS            runs per figure (3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
data="${SURFACING_DATA:-$build/surfacing-bench}"
runs="${RUNS:-3}"
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
bench_build "$build" make_surfacing_meshes kernel_surfacing_bench
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# Ring resolution for the sizes (the box, its caps sampled as evenly as its
# sides, has about n^2 / 4 triangles).
sizes=(50k 250k 1m)
declare -A ring=([50k]=447 [250k]=1000 [1m]=2000)
for size in "${sizes[@]}"; do
  [[ -s "$data/rounded-box-$size.stl" ]] || "$build/bench/make_surfacing_meshes" rounded-box "$data/rounded-box-$size.stl" 0.003 "${ring[$size]}"
  cat > "$data/open-$size.kestora" <<SESSION
addin Talvex.so
register TalvexListBox.so
open rounded-box-$size.stl
select Mesh1
SESSION
  { cat "$data/open-$size.kestora"; cat <<'SESSION'
command SurfWizard
page next
page set 10254 1
page next
page press 10357
page show
SESSION
  } > "$data/run-$size.kestora"
done

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for ((i = 0; i < runs; ++i)); do
  for size in "${sizes[@]}"; do
    time_run "kestora-open-$size" "$kestora" run "$data/open-$size.kestora"
    time_run "kestora-run-$size" "$kestora" run "$data/run-$size.kestora"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf "%-20s %10s %10s %12s\n" program "wall s" "cpu s" "peak MB"
for label in $(for size in "${sizes[@]}"; do echo "kestora-open-$size kestora-run-$size"; done); do
  printf "%-20s %10s %10s %12.0f\n" "$label" "$(cut -d' ' -f1 "$results/$label" | median)" \
    "$(cut -d' ' -f2 "$results/$label" | median)" "$(echo "$(cut -d' ' -f3 "$results/$label" | median) / 1024" | bc -l)"
done
share() {  # label minus label: wall and CPU
  paste -d' ' <(cut -d' ' -f1 "$results/$1" | median) <(cut -d' ' -f1 "$results/$2" | median) \
    <(cut -d' ' -f2 "$results/$1" | median) <(cut -d' ' -f2 "$results/$2" | median) |
    awk '{ printf "%.2f s wall, %.2f s cpu", $1 - $2, $3 - $4 }'
}
for size in "${sizes[@]}"; do
  echo "kestora run minus open, $size: $(share "kestora-run-$size" "kestora-open-$size")"
  grep -h "patch mesh holds" "$results/out-kestora-run-$size" | tail -1
done
# The kernel's segmentation beside CGAL's region growing, same run.
"$build/bench/kernel_surfacing_bench" --benchmark_filter='BM_Segmentation|BM_CgalRegionGrowing|BM_Conversion' 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E "^BM_|^-|Benchmark"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
