#!/usr/bin/env bash
# The deviation page's surface mode as a user meets it: a whole `kestora`
# process opens a scan of about 1 M vertices, makes nine box bodies (54
# planar faces) the scan lies a wave off, opens the deviation page in
# surface mode with every face picked and computes.  Beside it, in the same
# run, Open3D's RaycastingScene.compute_distance from the same vertices to
# the faces' tessellation (two triangles a face), whole process timed.
#
# The ready session stops with the page set up and shown: compute minus
# ready is the Compute press alone (candidate faces, face grids, mapping,
# node bands, pictures and the coloured redraw), held against open minus
# base, the File > Open of the same scan alone (the target: within 3x).  Wall and CPU (user + sys)
# are medians of RUNS runs, peak the median of the processes' peak resident
# memory; the programs take turns.  Agreement: the mean unsigned deviation of
# our text report against Open3D's mean distance on the same vertices.
#
# Beside Open3D two rows: the query against its query (the Compute press
# against its scene and distances, files already read) and the whole action
# against the whole action (the processes).
#
# Usage: run_surface_deviation_bench.sh [build dir]     (default: build)
#   STEP   scan grid step in mm (0.235: about 1.03 M vertices)
#   RUNS   runs per figure (3)
#   SURFACE_DATA  folder for the generated files (default <build>/surface-deviation-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
step="${STEP:-0.235}"
runs="${RUNS:-3}"
data="${SURFACE_DATA:-$build/surface-deviation-bench}"
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
bench_build "$build" make_deviation_meshes
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ ! -s "$data/scan.stl" || "$(cat "$data/step" 2>/dev/null)" != "$step" ]]; then
  # Nine 50 x 30 x 20 mm boxes in three rows 10 mm apart; the scan's sides
  # lie 0.3 sin(2 pi x / 25) mm off the boxes' sides.
  "$build/bench/make_deviation_meshes" boxes "$data/scan.stl" "$data/faces.stl" 9 50 30 20 10 "$step" 0.3 25 3
  echo "$step" > "$data/step"
fi

# The sessions: the scan, the bodies (model units are metres), the page in
# surface mode with every face of every body picked.
{
  echo "addin Talvex.so"
  echo "open scan.stl"
  xs=(0 0.06 0.12) ys=(0 0.04 0.08)
  for k in 0 1 2 3 4 5 6 7 8; do
    echo "box ${xs[k % 3]} ${ys[k / 3]} 0 0.05 0.03 0.02"
  done
  echo "command DevAnalysis"
  echo "page set 860221 1"
  echo "page set 860224 Body/*"
  for k in 1 2 3 4 5 6 7 8; do echo "page set 860224 Body$k/*"; done
  echo "page set 860225 Mesh1"
} > "$data/setup.kestora"
{ cat "$data/setup.kestora"; echo "page show"; } > "$data/ready.kestora"
# File > Open of the same scan, and the process with the add-in alone: open
# minus base is the Open alone, what the Compute press is held against.
printf 'addin Talvex.so\n' > "$data/base.kestora"
printf 'addin Talvex.so\nopen scan.stl\n' > "$data/open.kestora"
{ cat "$data/setup.kestora"; echo "page press 860229"; echo "page show"; } > "$data/compute.kestora"
{ cat "$data/compute.kestora"; echo "choose-file report.txt"; echo "page press 860230"; } > "$data/report.kestora"

py=/usr/bin/python3
have_open3d=0
# The query needs Open3D's tensor geometry (RaycastingScene), which some
# builds of Open3D leave out.
if "$py" -c "import open3d.t.geometry" 2>/dev/null; then have_open3d=1; else
  echo "Open3D with its tensor geometry (open3d.t) is not installed (scripts/setup --bench, or pip's open3d)"; fi

# One timed run: wall, CPU and peak of the whole process.
timed() {
  local name=$1 figures; shift
  figures=$(time_process "$data/$name.out" "$@") ||
    { echo "$name failed:"; tail -5 "$data/$name.out"; exit 1; }
  echo "$figures" >> "$data/$name.figures"
}
rm -f "$data"/*.figures
for ((r = 0; r < runs; ++r)); do
  timed base "$kestora" run "$data/base.kestora"
  timed open "$kestora" run "$data/open.kestora"
  timed ready "$kestora" run "$data/ready.kestora"
  timed compute "$kestora" run "$data/compute.kestora"
  if ((have_open3d)); then
    timed open3d "$py" "$root/bench/kernel_deviation/open3d_distance.py" "$data/faces.stl" "$data/scan.stl"
    # Open3D's query alone (scene and distances, after both files are read
    # and welded): its wall and CPU as the script itself measures them.
    sed -n 's/.* query \([0-9.]*\) s wall \([0-9.]*\) s cpu .*/\1 \2 0/p' "$data/open3d.out" >> "$data/open3d-query.figures"
  fi
done
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
figure() {
  local f="$data/$1.figures"
  printf "%-9s wall %6.2f s  cpu %6.2f s  peak %5d MB\n" "$1" "$(cut -d' ' -f1 "$f" | median)" \
    "$(cut -d' ' -f2 "$f" | median)" "$(($(cut -d' ' -f3 "$f" | median) / 1024))"
}
figure base
figure open
figure ready
figure compute
col() { cut -d' ' -f"$2" "$data/$1.figures" | median; }
echo "compute - ready: wall $(echo "$(col compute 1) - $(col ready 1)" | bc) s," \
  "cpu $(echo "$(col compute 2) - $(col ready 2)" | bc) s"
echo "open - base:     wall $(echo "$(col open 1) - $(col base 1)" | bc) s," \
  "cpu $(echo "$(col open 2) - $(col base 2)" | bc) s"
# The Compute press against the File > Open of the same scan (wall and CPU);
# the peak of the computing process beside that of the open one.
echo "compute / open:  wall $(echo "scale=2; ($(col compute 1) - $(col ready 1)) / ($(col open 1) - $(col base 1))" | bc)," \
  "cpu $(echo "scale=2; ($(col compute 2) - $(col ready 2)) / ($(col open 2) - $(col base 2))" | bc)," \
  "peak $(($(col compute 3) / 1024)) MB against $(($(col open 3) / 1024)) MB"
if ((have_open3d)); then
  figure open3d
  tail -1 "$data/open3d.out"
  # Two rows against the peer: the query against its query (our Compute
  # press, compute minus ready, against Open3D's scene and distances after
  # its files are read), and the whole action against the whole action (our
  # process opening the scan, making the bodies and computing, against
  # Open3D's process reading both files and querying).
  ratio() { echo "scale=2; $1 / $2" | bc; }
  qw=$(echo "$(col compute 1) - $(col ready 1)" | bc)
  qc=$(echo "$(col compute 2) - $(col ready 2)" | bc)
  pw=$(col open3d-query 1) pc=$(col open3d-query 2)
  printf "%-14s %16s %16s %9s\n" "" "ours wall / cpu" "Open3D wall / cpu" "ratio"
  printf "%-14s %7.2f / %6.2f %7.2f / %6.2f    %s / %s\n" query "$qw" "$qc" "$pw" "$pc" "$(ratio "$qw" "$pw")" "$(ratio "$qc" "$pc")"
  printf "%-14s %7.2f / %6.2f %7.2f / %6.2f    %s / %s   peak %d MB against %d MB\n" "whole action" \
    "$(col compute 1)" "$(col compute 2)" "$(col open3d 1)" "$(col open3d 2)" \
    "$(ratio "$(col compute 1)" "$(col open3d 1)")" "$(ratio "$(col compute 2)" "$(col open3d 2)")" \
    "$(($(col compute 3) / 1024))" "$(($(col open3d 3) / 1024))"
fi

# Agreement: our mean unsigned deviation over the measured vertices (the
# report's last column, in mm) beside Open3D's mean distance (mm).
"$kestora" run "$data/report.kestora" > /dev/null 2>&1
awk 'NF == 9 && $1 ~ /^[0-9]+$/ && $5 >= 0 { s += ($9 < 0 ? -$9 : $9); n++ } END { printf "ours: %d vertices measured, mean |deviation| %.6f mm\n", n, s / n }' "$data/report.txt"
