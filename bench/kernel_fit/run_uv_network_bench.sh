#!/usr/bin/env bash
# The UV-curve network as the user works it: whole `kestora` processes on
# the generated part (bench/make_part_mesh, EDGE mm triangles, 0.02 mm
# noise) take the surface wizard to the extraction step, make the fillet's
# region free-form, and then
#   ready  stop there;
#   map    switch the network mode on (the parameter map of the region and
#          the regular 4 x 4 network laid on the surface and the scan);
#   picks  also add a user curve through two clicked vertices;
#   drag   also drag that curve (the network rebuilt when it is let go).
# map - ready is the map action, drag - picks the drag.  Wall and CPU (user
# + sys) are medians of RUNS runs, peak the median of the processes' peak
# memory.  The fillet is a quarter of a 10 mm cylinder 40 mm high: about
# 628 / (0.866 EDGE^2) vertices (50 k at EDGE 0.12, with some 2 M vertices
# in the whole part).
#
# Usage: run_uv_network_bench.sh [build dir]    (default: build)
#   EDGE  triangle edge in mm of the generated part (default 0.5)
#   RUNS  runs per figure (default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
edge="${EDGE:-0.5}"
runs="${RUNS:-3}"
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
bench_build "$build" make_part_mesh
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/make_part_mesh" "$data/part.stl" "$edge" 0.02
echo "fillet region: about $(echo "628 / (0.866 * $edge * $edge)" | bc) vertices"

# The view is fitted to the part, so the fillet and its vertices lie under
# the same pixels whatever the edge length.
cat > "$data/ready.kestora" <<SESSION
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
{ cat "$data/ready.kestora"; echo "page set 10614 1"; } > "$data/map.kestora"
{ cat "$data/map.kestora"; echo "click 425 235"; echo "click 485 200"; } > "$data/picks.kestora"
{ cat "$data/picks.kestora"; echo "drag 455 218 461 207"; } > "$data/drag.kestora"

source "$root/bench/common/timing.sh"
results="$data"
for ((r = 0; r < runs; ++r)); do
  for s in ready map picks drag; do
    time_run "$s" "$kestora" run "$data/$s.kestora"
    if grep -q "^message:" "$data/out-$s"; then grep "^message:" "$data/out-$s" | sed "s/^/  $s /"; fi
  done
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
col() { cut -d' ' -f"$2" "$data/$1" | median; }
for s in ready map picks drag; do
  printf "%-6s wall %6.2f s  cpu %6.2f s  peak %5d MB\n" "$s" "$(col "$s" 1)" "$(col "$s" 2)" "$(($(col "$s" 3) / 1024))"
done
echo "map  (map - ready):   wall $(echo "$(col map 1) - $(col ready 1)" | bc) s, cpu $(echo "$(col map 2) - $(col ready 2)" | bc) s"
echo "drag (drag - picks):  wall $(echo "$(col drag 1) - $(col picks 1)" | bc) s, cpu $(echo "$(col drag 2) - $(col picks 2)" | bc) s"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
