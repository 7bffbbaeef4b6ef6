#!/usr/bin/env bash
# Times our mesh readers (file to welded, indexed mesh with edges and
# adjacency) against "assimp info" and Open3D on the same generated files,
# each as a whole process: wall, CPU (user + sys of every thread) and peak
# resident memory from /usr/bin/time.
# Usage: run_reader_bench.sh [build dir] [data folder]
# Needs the IoReadTool target built, numpy, assimp-utils and python3-open3d
# (scripts/setup --bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-io-formats}"
data="${2:-/tmp/ombrix-io-bench}"
tool="$build/bench/IoReadTool"
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
bench_build "$build" IoReadTool
[[ -f "$data/grid_2m.stl" ]] || /usr/bin/python3 "$root/bench/io/make_bench_files.py" "$data"

timed() {  # prints "<wall s> <cpu s> <peak MB>" of a command
  local figures
  if figures=$(time_process /dev/null "$@"); then
    echo "$figures" | awk '{printf "%.2f %.2f %.0f\n", $1, $2, $3 / 1024}'
  else
    echo "fail - -"  # the program cannot read this file
  fi
}

printf '%-14s %6s %18s %18s %18s %8s\n' file MB "ours wall/cpu/MB" "assimp" "open3d" speedup
for f in grid_2m.stl grid_1m.ply grid_1m.obj cloud_5m.xyz; do
  path="$data/$f"
  mb=$(( $(stat -c %s "$path") / 1048576 ))
  echo "  ours: $("$tool" "$path" || true)" >&2
  read -r ow oc om < <(timed "$tool" "$path")
  read -r aw ac am < <(timed assimp info "$path")
  if [[ "$f" == *.xyz ]]; then
    py="import open3d as o3d; o3d.io.read_point_cloud('$path')"
  else
    py="import open3d as o3d; o3d.io.read_triangle_mesh('$path')"
  fi
  read -r pw pc pm < <(timed /usr/bin/python3 -c "$py")
  speed="-"
  if [[ "$ow" != "fail" ]]; then
    speed=$(awk -v o="$ow" -v a="$aw" -v p="$pw" 'BEGIN{m=1e30; if (a+0>0) m=a; if (p+0>0 && p<m) m=p; if (m < 1e30) printf "%.1fx", m/o; else print "-"}')
  fi
  printf '%-14s %6d %18s %18s %18s %8s\n' "$f" "$mb" "$ow/$oc/$om" "$aw/$ac/$am" "$pw/$pc/$pm" "$speed"
done
