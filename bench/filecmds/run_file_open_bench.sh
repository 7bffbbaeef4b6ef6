#!/usr/bin/env bash
# File > Open of a scanned mesh as a user meets it: whole `kestora` processes
# (host, add-in, reader, weld, clean-up, analysis, feature in the tree) side
# by side with OpenMesh (read_mesh into a TriMesh_ArrayKernelT) and MeshLab
# (meshlabserver loading the file, drawing on a private Xvfb display: it
# needs an OpenGL context) and Open3D (read_triangle_mesh in a Python
# process of Debian's python3-open3d) on the same files: binary STL of 1.2 M and
# 4.8 M triangles, and the 1.2 M mesh as binary PLY and as OBJ.
#
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory, all from /usr/bin/time: CPU is the whole
# process's, every thread.  The runs of every program and file take turns,
# in an order shuffled afresh for each round and file from a fixed seed, so
# that a busy machine and the process before weigh on all of them alike and
# no program keeps following the same one; the load average is printed
# before and after.
#
# Usage: run_file_open_bench.sh [build dir ...]     (default: build-rel)
#   Several build folders (say one of the old code and one of the new) are
#   timed in the same run, one row each.  OpenMesh's reader comes from the
#   first build that has bench/openmesh_open.
#   FILE_OPEN_DATA   folder for the generated meshes (default:
#                    <first build dir>/file-open-bench, git-ignored)
#   RUNS             runs per figure (5)
#   SEED             seed of the programs' order in each round (20241215)
#   FILES            which files (default "1200000.stl 4800000.stl 1200000.ply 1200000.obj")
#   MESHLAB=0        leaves MeshLab out; MESHLAB_TIMEOUT seconds per run (120)
#   OPEN3D=0         leaves Open3D out
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
builds=("$@")
((${#builds[@]})) || builds=("$root/build-rel")
for i in "${!builds[@]}"; do builds[$i]="$(cd "${builds[$i]}" && pwd)"; done
data="${FILE_OPEN_DATA:-${builds[0]}/file-open-bench}"
runs="${RUNS:-5}"
files=(${FILES:-1200000.stl 4800000.stl 1200000.ply 1200000.obj})
meshlab_timeout="${MESHLAB_TIMEOUT:-120}"
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
find_tool() {  # the first build's bench/<name>, built there
  bench_build "${builds[0]}" "$1" >/dev/null 2>&1 || true
  local build
  for build in "${builds[@]}"; do
    [[ -x "$build/bench/$1" ]] && { echo "$build/bench/$1"; return; }
  done
}
generator=$(find_tool make_scan_stl)
openmesh=$(find_tool openmesh_open)
[[ -n "$generator" ]] || { echo "build make_scan_stl first (in bench/ of a build folder)"; exit 2; }
[[ -n "$openmesh" ]] || { echo "build openmesh_open first (libopenmesh-dev)"; exit 2; }
meshlab=""
if [[ "${MESHLAB:-1}" != 0 ]]; then
  meshlab=$(command -v meshlabserver || true)
  if [[ -z "$meshlab" ]] || ! command -v Xvfb >/dev/null; then
    echo "no meshlabserver or Xvfb: MeshLab left out (scripts/setup --bench installs them)" >&2
    meshlab=""
  else
    display=":$((100 + $$ % 800))"
    Xvfb "$display" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$results"' EXIT
    sleep 1
  fi
fi

open3d=""
if [[ "${OPEN3D:-1}" != 0 ]]; then
  if /usr/bin/python3 -c "import open3d" 2>/dev/null; then
    open3d=/usr/bin/python3
  else
    echo "no python3-open3d: Open3D left out (scripts/setup --bench installs it)" >&2
  fi
fi

for f in "${files[@]}"; do
  [[ -f "$data/scan_$f" ]] || "$generator" "${f%.*}" "$data/scan_$f" >&2
done

# Programs: every build's kestora, then the peers.  Each line: label and the
# command before the file's path.
programs=()
for build in "${builds[@]}"; do
  [[ -x "$build/bin/kestora" ]] || { echo "no $build/bin/kestora" >&2; exit 2; }
  programs+=("$(basename "$build")")
done
programs+=(openmesh)
[[ -n "$meshlab" ]] && programs+=(meshlab)
[[ -n "$open3d" ]] && programs+=(open3d)

command_for() {  # program label, file: prints nothing, sets cmd
  local label=$1 file=$2 build
  case $label in
  openmesh) cmd=("$openmesh" "$file") ;;
  meshlab) cmd=(env DISPLAY="$display" timeout "$meshlab_timeout" "$meshlab" -i "$file") ;;
  open3d)
    cmd=("$open3d" -c 'import sys, open3d as o3d
m = o3d.io.read_triangle_mesh(sys.argv[1])
print(len(m.vertices), "vertices", len(m.triangles), "triangles")' "$file")
    ;;
  *)
    for build in "${builds[@]}"; do [[ $(basename "$build") == "$label" ]] && break; done
    local s="$data/$label-open-${file##*/}.kestora"
    printf '%s\n' "addin $build/bin/Talvex.so" "open $file" >"$s"
    cmd=("$build/bin/kestora" run "$s")
    ;;
  esac
}

# One run: appends "<wall s> <cpu s> <peak kB>" to the program's results.
run() {
  local label=$1 f=$2 t figures cmd
  command_for "$label" "$data/scan_$f"
  t=$(mktemp)
  if ! figures=$(time_process "$t" "${cmd[@]}"); then
    echo "failed: $label on $f" >&2
    tail -n5 "$t" >&2
    echo "fail fail 0" >>"$results/$label-$f"
  else
    echo "$figures" >>"$results/$label-$f"
  fi
  if [[ $label == openmesh ]]; then cp "$t" "$results/openmesh-$f.out"; fi
  rm -f "$t"
}

# A fresh order for each round and file: on some machines a process that
# has just freed much memory makes the fresh pages of the one after it
# cheaper, so no program may always follow the same one.  The orders come
# from a fixed seed (SEED), the same in every run of the script.
seed="${SEED:-20241215}"
shuffled() {  # count, round: the numbers 0 .. count - 1 in a shuffled order
  awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) a[i] = i
    for (i = n - 1; i > 0; i--) { j = int(rand() * (i + 1)); t = a[i]; a[i] = a[j]; a[j] = t }
    for (i = 0; i < n; i++) printf "%d ", a[i] }'
}
for ((r = 0; r < runs; r++)); do
  for fi in "${!files[@]}"; do
    for k in $(shuffled ${#programs[@]} $((seed + r * ${#files[@]} + fi))); do
      run "${programs[$k]}" "${files[$fi]}"
    done
  done
done

median() {  # column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR + 1) / 2)]}'
}
row() { printf '%-12s %-13s %8s %8s %8s   %s\n' "$@"; }

echo
row file program wall_s cpu_s peak_MB "against OpenMesh (wall, cpu, peak)"
for f in "${files[@]}"; do
  ow=$(median "$results/openmesh-$f" 1)
  oc=$(median "$results/openmesh-$f" 2)
  om=$(median "$results/openmesh-$f" 3)
  for label in "${programs[@]}"; do
    w=$(median "$results/$label-$f" 1)
    c=$(median "$results/$label-$f" 2)
    m=$(median "$results/$label-$f" 3)
    note=$(awk -v w="$w" -v c="$c" -v m="$m" -v ow="$ow" -v oc="$oc" -v om="$om" \
      'BEGIN{if (w + 0 > 0 && ow > 0) printf "%.2fx %.2fx %.2fx", w / ow, c / oc, m / om; else print "-"}')
    row "$f" "$label" "$w" "$c" "$(awk -v k="$m" 'BEGIN{printf "%.0f", k / 1024}')" "$note"
  done
  echo "             ($(cat "$results/openmesh-$f.out"))"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
