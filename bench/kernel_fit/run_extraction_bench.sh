#!/usr/bin/env bash
# The whole automatic extraction as the user runs it: a `kestora` process
# opens the generated part (about 250 k faces, 0.05 mm noise), takes the
# surface wizard's guided route to the extraction step, presses Auto and
# closes the page with OK.  Wall time, CPU time (user + system) and peak
# memory of that process, beside CGAL's Efficient RANSAC on the same file's
# vertices in the same run (bench/ransac_stl).
#   bench/kernel_fit/run_extraction_bench.sh [BUILD_DIR] [EDGE_MM]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/common/timing.sh"
build=${1:-$root/build}
edge=${2:-0.5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_part_mesh" "$work/part.stl" "$edge" 0.05 7
cat > "$work/extract.kestora" <<SESSION
addin Talvex.so
register TalvexListBox.so
register TalvexColorLabel.so
open part.stl
select Mesh1
command SurfWizard
page next
page next
page next
page press 10705
page next
page press 10621
page ok
shapes
close
SESSION
measure() {
  local label=$1 figures; shift
  figures=$(time_process "$work/out.txt" "$@") || { cat "$work/out.txt"; return 1; }
  time_text "$label" "$figures"
}
measure "kestora (decomposition + extraction Auto + OK)" "$build/bin/kestora" run "$work/extract.kestora"
grep -a "Surface\|Folder" "$work/out.txt" | grep -v "RefPlane\|Sketch" | sed "s/^/  /"
measure "CGAL Efficient_RANSAC (whole process)" "$build/bench/ransac_stl" "$work/part.stl" 0.2 200
cat "$work/out.txt"
