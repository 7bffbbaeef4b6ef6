#!/usr/bin/env bash
# Times our mesh readers (file to welded, indexed mesh with edges and
# adjacency) against "assimp info" and Open3D on the same generated files.
# Usage: run_reader_bench.sh [build dir] [data folder]
# Needs the IoReadTool target built, numpy, assimp-utils and python3-open3d
# (scripts/setup --bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-io-formats}"
data="${2:-/tmp/ombrix-io-bench}"
tool="$build/bench/IoReadTool"
[[ -x "$tool" ]] || { echo "build IoReadTool first ($tool)"; exit 2; }
[[ -f "$data/grid_2m.stl" ]] || /usr/bin/python3 "$root/bench/io/make_bench_files.py" "$data"

timed() {  # prints "<seconds> <peak MB>" of a command
  local t
  t=$(mktemp)
  if /usr/bin/time -f '%e %M' -o "$t" "$@" >/dev/null 2>&1; then
    awk 'END{printf "%.2f %.0f\n", $1, $2/1024}' "$t"
  else
    echo "fail -"  # the peer cannot read this file
  fi
  rm -f "$t"
}

printf '%-14s %8s %12s %12s %12s %8s\n' file MB ours_s assimp_s open3d_s speedup
for f in grid_2m.stl grid_1m.ply grid_1m.obj cloud_5m.xyz; do
  path="$data/$f"
  mb=$(( $(stat -c %s "$path") / 1048576 ))
  line=$("$tool" "$path" || true)
  ours=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  [[ -n "$ours" ]] || ours="-"
  echo "  ours: $line" >&2
  read -r as am < <(timed assimp info "$path")
  if [[ "$f" == *.xyz ]]; then
    py="import open3d as o3d; o3d.io.read_point_cloud('$path')"
  else
    py="import open3d as o3d; o3d.io.read_triangle_mesh('$path')"
  fi
  read -r os om < <(timed /usr/bin/python3 -c "$py")
  speed="-"
  if [[ "$ours" != "-" ]]; then
    speed=$(awk -v o="$ours" -v a="$as" -v p="$os" 'BEGIN{m=1e30; if (a+0>0) m=a; if (p+0>0 && p<m) m=p; printf "%.1fx", m/o}')
  fi
  printf '%-14s %8d %12s %12s %12s %8s   (peak MB assimp %s, open3d %s)\n' "$f" "$mb" "$ours" "$as" "$os" "$speed" "$am" "$om"
done
