#!/usr/bin/env bash
# The UV-curve network as the user works it: whole `kestora` processes on
# the generated part (bench/make_part_mesh, EDGE mm triangles, 0.02 mm
# noise) take the surface wizard to the extraction step, make the fillet's
# region free-form, and then
#   ready  stop there;
#   first  switch the network mode on once (the region copied, its search
#          tree, the parameter map of the region and the regular 4 x 4
#          network laid on the surface and the scan);
#   map    switch it on, and off and on again, REPEATS times on in all (the
#          region copy and its tree are kept while the region stays the same);
#   picks  switch it on once and add a user curve through two clicked
#          vertices;
#   drag   also drag that curve REPEATS times, back and forth (the network
#          rebuilt each time it is let go).
# One map is (map - ready) / REPEATS (an off between two ons included), the
# first one first - ready, one drag step (drag - picks) / REPEATS.  The map is also timed on a part whose
# fillet alone is meshed finely (MAP_EDGE mm: a region of about 50 k
# vertices) and the rest coarsely (REST_EDGE mm), so that the preparation
# stays short beside the maps; with the sessions ready and map only.  Wall
# and CPU (user + sys) are the best of RUNS runs, peak the largest of the
# processes' peak memory.  The fillet is a quarter of a 10 mm cylinder 40 mm
# high; its region holds about 630 / EDGE^2 vertices (2.5 k at EDGE 0.5, in
# a part of 220 k triangles; 50 k at 0.112).
#
# Usage: run_uv_network_bench.sh [build dir]    (default: build)
#   EDGE       triangle edge in mm of the generated part (default 0.5)
#   MAP_EDGE   edge of the finer fillet for the map alone (default 0.112; 0 skips it)
#   REST_EDGE  edge of the other faces of that part (default 1)
#   REPEATS    maps and drags per session (default 10)
#   RUNS       runs per figure (default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
edge="${EDGE:-0.5}"
map_edge="${MAP_EDGE:-0.112}"
rest_edge="${REST_EDGE:-1}"
repeats="${REPEATS:-10}"
runs="${RUNS:-3}"
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
bench_build "$build" make_part_mesh
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
source "$root/bench/common/timing.sh"
best() { sort -n | head -1; }
largest() { sort -n | tail -1; }
col() { cut -d' ' -f"$3" "$1/$2"; }

# Plays the sessions on a part of edge $1 (its fillet of edge $4 when given)
# in folder $2: ready and map, and with $3 = all also picks and drag.
play() {
  local edge=$1 dir=$2 which=$3 fillet=${4:-$1}
  mkdir -p "$dir"
  "$build/bench/make_part_mesh" "$dir/part.stl" "$edge" 0.02 7 1 "$fillet"
  echo "fillet region at $fillet mm: about $(awk -v e="$fillet" 'BEGIN { printf "%d", 630 / (e * e) }') vertices"
  # The view is fitted to the part, so the fillet and its vertices lie under
  # the same pixels whatever the edge length.
  cat > "$dir/ready.kestora" <<SESSION
addin Talvex.so
register TalvexListBox.so
register TalvexColorLabel.so
open part.stl
planes hide
select Mesh1
view isometric
fit
command SurfWizard
page next
page next
page next
page press 10705
page next
click 450 215
page press 10634
SESSION
  { cat "$dir/ready.kestora"; echo "page set 10614 1"; } > "$dir/first.kestora"
  { cat "$dir/ready.kestora"; echo "page set 10614 1"
    for ((k = 1; k < repeats; ++k)); do echo "page set 10614 0"; echo "page set 10614 1"; done; } > "$dir/map.kestora"
  { cat "$dir/ready.kestora"; echo "page set 10614 1"; echo "click 425 235"; echo "click 485 200"; } > "$dir/picks.kestora"
  { cat "$dir/picks.kestora"
    for ((k = 0; k < repeats; ++k)); do
      if ((k % 2 == 0)); then echo "drag 455 218 461 207"; else echo "drag 461 207 455 218"; fi
    done; } > "$dir/drag.kestora"
  local sessions="ready first map"
  [[ $which == all ]] && sessions="ready first map picks drag"
  results="$dir"
  for ((r = 0; r < runs; ++r)); do
    for s in $sessions; do
      time_run "$s" "$kestora" run "$dir/$s.kestora"
      if grep -q "^message:" "$dir/out-$s"; then grep "^message:" "$dir/out-$s" | sed "s/^/  $s /"; fi
    done
  done
  for s in $sessions; do
    printf "%-6s wall %7.2f s  cpu %7.2f s  peak %5d MB\n" "$s" "$(col "$dir" "$s" 1 | best)" \
      "$(col "$dir" "$s" 2 | best)" "$(($(col "$dir" "$s" 3 | largest) / 1024))"
  done
  per() { echo "scale=3; ($(col "$dir" "$1" "$3" | best) - $(col "$dir" "$2" "$3" | best)) / $repeats" | bc; }
  echo "one map  ((map - ready) / $repeats):   wall $(per map ready 1) s, cpu $(per map ready 2) s"
  once() { echo "scale=3; $(col "$dir" first "$1" | best) - $(col "$dir" ready "$1" | best)" | bc; }
  echo "first map (first - ready):      wall $(once 1) s, cpu $(once 2) s"
  if [[ $which == all ]]; then
    echo "one drag ((drag - picks) / $repeats):  wall $(per drag picks 1) s, cpu $(per drag picks 2) s"
  fi
}

play "$edge" "$data/edge" all
if [[ $map_edge != 0 ]]; then
  play "$rest_edge" "$data/fine" map "$map_edge"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
