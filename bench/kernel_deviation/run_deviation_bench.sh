#!/usr/bin/env bash
# Mesh-to-mesh deviation as a user meets it: a whole `kestora` process opens
# a 1 M-triangle reference and a scan of 1 M vertices into one part, opens
# the deviation page in mesh mode and computes.  Beside it, in the same run,
# Open3D's RaycastingScene.compute_distance (Embree) on the same files, and
# CloudCompare's cloud-to-mesh distance when it is installed.
#
# The open-only session is timed too: compute minus open is the command's
# own share (page, both picks, compute).  The ready session stops with the
# page set up and shown: compute minus ready is the Compute press alone
# (tree, distances, colours and the coloured redraw), the step the peers'
# figures compare with; kernel_deviation_call reads the same files and then
# prepares the reference and measures (BuildDeviationReference, Measure): its
# share over a read alone is the Compute press's kernel call.  Wall and CPU (user + sys) are medians of RUNS runs, peak the
# median of the processes' peak resident memory; the programs take turns.
# Agreement: the mean and maximum unsigned distances of our text report
# against Open3D's and CloudCompare's, on the same vertices.
#
# Usage: run_deviation_bench.sh [build dir]     (default: build)
#   MESHES          spheres: generated lat-long spheres (default);
#                   scan: the fetched pig scan, split LEVELS times into four
#                   (the reference) against the same moved by a 0.5 mm wave
#                   along its normals (the scan)
#   LEVELS          subdivision levels of the scan pair (3: 1.08 M triangles)
#   DEVIATION_DATA  folder for the generated meshes (default <build>/deviation-bench[-scan])
#   RUNS            runs per figure (3)
#   SCALE           sphere size factor (1: 1 M triangles and 1 M vertices)
#   CC_TIMEOUT      seconds per CloudCompare run (300)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
meshes="${MESHES:-spheres}"
levels="${LEVELS:-3}"
if [[ "$meshes" == scan ]]; then data="${DEVIATION_DATA:-$build/deviation-bench-scan}"; else data="${DEVIATION_DATA:-$build/deviation-bench}"; fi
runs="${RUNS:-3}"
scale="${SCALE:-1}"
cc_timeout="${CC_TIMEOUT:-300}"
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
bench_build "$build" make_deviation_meshes kernel_deviation_call
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ "$meshes" == scan ]]; then
  pig="$root/data/scans/pig.stl"
  [[ -s "$pig" ]] || "$root/scripts/fetch-scans" >&2
  if [[ ! -s "$data/reference.stl" || ! -s "$data/scan.stl" || "$(cat "$data/scale" 2>/dev/null)" != "scan $levels" ]]; then
    "$build/bench/make_deviation_meshes" subdivide "$pig" "$data/reference.stl" "$levels"
    "$build/bench/make_deviation_meshes" offset "$data/reference.stl" "$data/scan.stl" 0.5 50
    echo "scan $levels" > "$data/scale"
  fi
elif [[ ! -s "$data/reference.stl" || ! -s "$data/scan.stl" || "$(cat "$data/scale" 2>/dev/null)" != "$scale" ]]; then
  "$build/bench/make_deviation_meshes" spheres "$data" "$scale"
  echo "$scale" > "$data/scale"
fi

# The sessions: open both meshes into one part (the import options set to
# the active part for the second), then the page in mesh mode.
cat > "$data/open.kestora" <<'SESSION'
addin Talvex.so
open reference.stl
dialog 1042 ok
call OnOptionsPressMesh
open scan.stl
SESSION
{ cat "$data/open.kestora"; cat <<'SESSION'
command DevAnalysis
page set 860203 1
page set 860225 Mesh1
page set 860204 Mesh2
SESSION
} > "$data/setup.kestora"
{ cat "$data/setup.kestora"; echo "page show"; } > "$data/ready.kestora"
{ cat "$data/setup.kestora"; echo "page press 860229"; echo "page show"; } > "$data/compute.kestora"
{ cat "$data/compute.kestora"; echo "choose-file report.txt"; echo "page press 860230"; } > "$data/report.kestora"

# CloudCompare reads the same meshes as binary PLY: its STL reader merges
# duplicate vertices far more slowly than it measures (minutes for the
# 2 M-triangle scan), which is not what this bench compares.
cc=$(command -v CloudCompare || command -v cloudcompare || true)
if [[ -n "$cc" && ( ! -s "$data/reference.ply" || "$data/reference.ply" -ot "$data/reference.stl" ) ]]; then
  /usr/bin/python3 - "$data" <<'PY'
import sys
import open3d as o3d
for name in ("reference", "scan"):
    m = o3d.io.read_triangle_mesh(f"{sys.argv[1]}/{name}.stl")
    m.remove_duplicated_vertices()
    o3d.io.write_triangle_mesh(f"{sys.argv[1]}/{name}.ply", m, write_ascii=False, write_vertex_normals=False)
PY
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

for ((i = 0; i < runs; ++i)); do
  time_run kestora-open "$kestora" run "$data/open.kestora"
  time_run kestora-ready "$kestora" run "$data/ready.kestora"
  time_run kestora-compute "$kestora" run "$data/compute.kestora"
  time_run kernel-read "$build/bench/kernel_deviation_call" "$data/reference.stl" "$data/scan.stl" read
  time_run kernel-measure "$build/bench/kernel_deviation_call" "$data/reference.stl" "$data/scan.stl" measure
  time_run open3d /usr/bin/python3 "$root/bench/kernel_deviation/open3d_distance.py" "$data/reference.stl" "$data/scan.stl"
  if [[ -n "$cc" ]]; then
    time_run cloudcompare env QT_QPA_PLATFORM=offscreen timeout "$cc_timeout" "$cc" -SILENT -AUTO_SAVE OFF \
      -O "$data/scan.ply" -O "$data/reference.ply" -c2m_dist
  fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf "%-18s %10s %10s %12s\n" program "wall s" "cpu s" "peak MB"
for label in kestora-open kestora-ready kestora-compute kernel-read kernel-measure open3d cloudcompare; do
  [[ -s "$results/$label" ]] || continue
  printf "%-18s %10s %10s %12.0f\n" "$label" "$(cut -d' ' -f1 "$results/$label" | median)" \
    "$(cut -d' ' -f2 "$results/$label" | median)" "$(echo "$(cut -d' ' -f3 "$results/$label" | median) / 1024" | bc -l)"
done
grep -h "^open3d" "$results/out-open3d" | tail -1
[[ -s "$results/out-cloudcompare" ]] && grep -h "ComputeDistances\] Time\|computeApproxDistances\] Time" "$results/out-cloudcompare" | tail -2
share() {  # label minus label: wall and CPU
  paste -d' ' <(cut -d' ' -f1 "$results/$1" | median) <(cut -d' ' -f1 "$results/$2" | median) \
    <(cut -d' ' -f2 "$results/$1" | median) <(cut -d' ' -f2 "$results/$2" | median) |
    awk '{ printf "%.2f s wall, %.2f s cpu", $1 - $2, $3 - $4 }'
}
echo "kestora compute minus open (page, picks, compute): $(share kestora-compute kestora-open)"
echo "kestora compute minus ready (the Compute press):   $(share kestora-compute kestora-ready)"
echo "kernel call alone (measure minus read):             $(share kernel-measure kernel-read)"
paste -d' ' <(cut -d' ' -f2 "$results/kestora-compute" | median) <(cut -d' ' -f2 "$results/kestora-ready" | median) \
  <(cut -d' ' -f2 "$results/kernel-measure" | median) <(cut -d' ' -f2 "$results/kernel-read" | median) |
  awk '{ if ($3 > $4) printf "Compute press over its kernel call (cpu):          %.2f\n", ($1 - $2) / ($3 - $4) }'

# Agreement on the same vertices: our report's rows against Open3D.
"$kestora" run "$data/report.kestora" > /dev/null 2>&1
awk '/^ *[0-9]+ / && NF >= 9 { d = $NF < 0 ? -$NF : $NF; s += d; n++; if (d > m) m = d }
     END { if (n) printf "ombrix vertices %d mean %.6f max %.6f\n", n, s / n, m }' "$data/report.txt"
# CloudCompare's signed distances, saved as an ASCII PLY in a run of its own
# (the timed runs save nothing).
if [[ -n "$cc" ]]; then
  rm -f "$data/cc-scan.ply" "$data/cc-reference.ply"
  (cd "$data" && env QT_QPA_PLATFORM=offscreen timeout "$cc_timeout" "$cc" -SILENT -AUTO_SAVE OFF -O scan.ply \
    -O reference.ply -c2m_dist -M_EXPORT_FMT PLY -PLY_EXPORT_FMT ASCII -SAVE_MESHES FILE "cc-scan.ply cc-reference.ply" \
    > /dev/null 2>&1) || echo "cloudcompare's saving run failed"
  [[ -s "$data/cc-scan.ply" ]] && awk '/^element vertex/ { nv = $3 } /^end_header/ { body = 1; next }
       body && nv > 0 { d = $4 < 0 ? -$4 : $4; s += d; n++; if (d > m) m = d; nv-- }
       END { if (n) printf "cloudcompare vertices %d mean %.6f max %.6f\n", n, s / n, m }' "$data/cc-scan.ply"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
