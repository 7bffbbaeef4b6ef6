#!/usr/bin/env bash
# Decimation quality beside its peers, measured the same way for every tool:
# each reduces the same mesh to PERCENT of its triangles in a process of its
# own and writes the result; mesh_distance then samples points uniformly on
# the original and on each result and gives the symmetric Hausdorff and mean
# distance (exact closest points, CGAL's AABB tree), as shares of the
# original's box diagonal.  Beside each: the process's wall, CPU and peak.
#   kernel   DecimateMesh with the reduction page's parameters (kernel_meshprep_call)
#   cgal     CGAL's Garland-Heckbert edge collapse (cgal_decimate)
#   meshopt  meshoptimizer's meshopt_simplify (meshopt_peer, when installed)
#   open3d   Open3D's simplify_quadric_decimation (open3d_decimate.py, when
#            /usr/bin/python3 imports open3d), on meshes of at most
#            OPEN3D_MAX_FACES triangles: it takes minutes on the large ones
# Meshes: make_scan_stl's bumpy torus at 1.2 M and 50 k triangles, closed and
# with 40 small holes, and the fetched pig scan (open) when scripts/fetch-scans
# has put it in data/scans; or the PLY files named in QUALITY_MESHES.
#
# Usage: run_decimate_quality.sh [build dir]
#   QUALITY_DATA  folder for the meshes and results (default <build>/decimate-quality)
#   PERCENT       share of triangles kept (10)
#   SAMPLES       points sampled on each mesh (500000)
#   OPEN3D_MAX_FACES  largest mesh Open3D reduces (200000; 0: none)
#   QUALITY_MESHES    binary PLY files (as make_scan_stl or refine_scan write
#                     them; make_varied_meshes.sh prints a varied set)
#                     measured in place of the meshes above
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
data="${QUALITY_DATA:-$build/decimate-quality}"
percent="${PERCENT:-10}"
samples="${SAMPLES:-500000}"
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
tools=(make_scan_stl kernel_meshprep_call cgal_decimate mesh_distance)
grep -q "^MESHOPT_PEER_LIB:FILEPATH=/" "$build/CMakeCache.txt" 2>/dev/null && tools+=(meshopt_peer)
open3d=0
/usr/bin/python3 -c "import open3d" >/dev/null 2>&1 && open3d=1
bench_build "$build" "${tools[@]}"
mkdir -p "$data"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

meshes=()
for path in ${QUALITY_MESHES:-}; do
  ln -sf "$(cd "$(dirname "$path")" && pwd)/$(basename "$path")" "$data/$(basename "$path")"
  meshes+=("$(basename "$path")")
done
[[ ${#meshes[@]} -eq 0 ]] && for mesh_case in "1200000 0" "1200000 40" "50000 0" "50000 4"; do
  read -r n holes <<< "$mesh_case"
  name="torus-$n-$holes.ply"
  [[ -s "$data/$name" ]] || "$build/bench/make_scan_stl" "$n" "$data/$name" "$holes" >/dev/null
  meshes+=("$name")
done
# The pig is a binary STL: its corners are joined by position into the
# indexed PLY the tools read.
pig="$root/data/scans/pig.stl"
if [[ -z "${QUALITY_MESHES:-}" && -s "$pig" ]]; then
  [[ -s "$data/pig.ply" ]] || /usr/bin/python3 - "$pig" "$data/pig.ply" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
count = struct.unpack_from('<I', data, 80)[0]
index, xyz, faces = {}, [], []
for f in range(count):
    corners = []
    for k in range(3):
        p = struct.unpack_from('<3f', data, 84 + 50 * f + 12 + 12 * k)
        if p not in index:
            index[p] = len(xyz)
            xyz.append(p)
        corners.append(index[p])
    if len(set(corners)) == 3:
        faces.append(corners)
with open(sys.argv[2], 'wb') as out:
    out.write(('ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n'
               'property float z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n'
               % (len(xyz), len(faces))).encode())
    for p in xyz:
        out.write(struct.pack('<3f', *p))
    for c in faces:
        out.write(struct.pack('<B3i', 3, *c))
PY
  meshes+=(pig.ply)
fi

faces() {  # a PLY's triangle count, from its header
  head -c 512 "$1" | tr -d '\r' | sed -n 's/^element face //p' | head -1
}
run() {  # label, command...: prints the process's wall, CPU and peak
  local label=$1 figures
  shift
  figures=$(time_process "$data/out" "$@") ||
    { echo "$label failed:" >&2; tail -5 "$data/out" >&2; return 1; }
  echo "$figures" | awk -v l="$label" '{ printf "    %-8s wall %6.2f s  cpu %6.2f s  peak %5.0f MB", l, $1, $2, $3 / 1024 }'
}
for mesh in "${meshes[@]}"; do
  echo "$mesh, $percent % kept:"
  for tool in kernel cgal meshopt open3d; do
    case $tool in
      kernel) cmd=("$build/bench/kernel_meshprep_call" "$mesh" reduce "$((100 - percent))" "kernel-$mesh") ;;
      cgal) cmd=("$build/bench/cgal_decimate" "$mesh" "$percent" "cgal-$mesh") ;;
      meshopt) [[ -x "$build/bench/meshopt_peer" ]] || continue
        cmd=("$build/bench/meshopt_peer" "$mesh" "$percent" "meshopt-$mesh") ;;
      open3d) ((open3d)) && (($(faces "$data/$mesh") <= ${OPEN3D_MAX_FACES:-200000})) || continue
        cmd=(/usr/bin/python3 "$root/bench/meshprep/open3d_decimate.py" "$mesh" "$percent" "open3d-$mesh") ;;
    esac
    (cd "$data" && run "$tool" "${cmd[@]}")
    (cd "$data" && "$build/bench/mesh_distance" "$mesh" "$tool-$mesh" "$samples" | awk '{ printf "  hausdorff %s  mean %s\n", $2, $4 }')
  done
done
