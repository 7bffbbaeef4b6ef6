#!/usr/bin/env bash
# Section curves as a user makes them: a whole `kestora` process opens a
# 1 M-triangle sphere (radius 100 mm), opens the curve page on it and cuts
# it with parallel planes: the curves are fitted and their needles measured.
# Beside it, in the same run, the same session with one plane (one pass over
# the faces) and the session that only opens the page; "open" is taken off
# both, so the last column is the hundred planes' cost over one plane's.
#
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory; the sessions take turns.
#
# Usage: run_sections_bench.sh [build dir] [other build dir]   (default: build)
#   With a second build (an older one, say) its sessions take turns with the
#   first's in the same run, and both are reported.
#   SECTIONS_DATA  folder for the generated mesh (default <build>/sections-bench)
#   RUNS           runs per figure (3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
other="${2:+$(cd "$2" && pwd)}"
data="${SECTIONS_DATA:-$build/sections-bench}"
runs="${RUNS:-3}"
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
[[ -z "$other" || -x "$other/bin/kestora" ]] || { echo "no $other/bin/kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
bench_build "$build" make_deviation_meshes
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -s "$data/reference.stl" ]] || "$build/bench/make_deviation_meshes" spheres "$data" 1

# The page open on the mesh in section mode; then n planes normal to z from
# z = -99 mm up, 198 / n mm apart (the spacing box opens once there are planes).
cat > "$data/open.kestora" <<'SESSION'
addin Talvex.so
open reference.stl
dialog 1042 ok
command CurveWizard
page set 1002 Mesh1
page set 1004 1
SESSION
planes() {  # count, spacing in metres
  cat "$data/open.kestora"
  cat <<SESSION
page set 1011 $1
plane-3pts 0 0 -0.099 1 0 -0.099 0 1 -0.099
page set 1009 Plane
page set 1032 Plane
page set 1010 $2
SESSION
}
planes 1 0.00198 > "$data/one.kestora"
planes 100 0.00198 > "$data/hundred.kestora"

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
builds=(this)
[[ -n "$other" ]] && builds+=(other)
for ((i = 0; i < runs; ++i)); do
  for b in "${builds[@]}"; do
    k="$kestora"
    [[ $b == other ]] && k="$other/bin/kestora"
    time_run "$b-open" "$k" run "$data/open.kestora"
    time_run "$b-one" "$k" run "$data/one.kestora"
    time_run "$b-hundred" "$k" run "$data/hundred.kestora"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v c="$2" '{ print $c }' "$results/$1" | median; }
for b in "${builds[@]}"; do
  dir="$build"
  [[ $b == other ]] && dir="$other"
  echo "$dir:"
  printf "%-10s %8s %8s %9s\n" session "wall s" "cpu s" "peak MB"
  for s in open one hundred; do
    printf "%-10s %8s %8s %9.0f\n" "$s" "$(col $b-$s 1)" "$(col $b-$s 2)" "$(echo "$(col $b-$s 3) / 1024" | bc -l)"
  done
  awk -v o="$(col $b-open 1)" -v a="$(col $b-one 1)" -v h="$(col $b-hundred 1)" -v oc="$(col $b-open 2)" \
    -v ac="$(col $b-one 2)" -v hc="$(col $b-hundred 2)" 'BEGIN {
      printf "hundred planes over one plane, page open taken off: wall %.2fx, cpu %.2fx\n",
             (h - o) / ((a - o) > 0.005 ? (a - o) : 0.005), (hc - oc) / ((ac - oc) > 0.005 ? (ac - oc) : 0.005) }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
