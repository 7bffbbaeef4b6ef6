#!/usr/bin/env bash
# Save and reopen of a part holding a scanned mesh, timed as a user meets
# them: whole `kestora` processes, side by side with File > Open of the same
# mesh from binary STL, on 1.2 M and 4.8 M triangles.
#
#   import         addin, open MESH.stl
#   reopen         addin, open-part PART          (PART saved once before)
#   reopen+saves   addin, open-part PART, then SAVES saves of the part
#   save           ((reopen+saves) - reopen) / SAVES: one save, the add-in
#                  writing its model stream and the host its part file
#
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory.  The runs of every build and action take
# turns, so that a busy machine weighs on all of them alike.  Each part file
# is checked with unzip -t.
#
# Usage: run_part_file_bench.sh [build dir ...]     (default: build-rel)
#   Several build folders (say one of the old code and one of the new) are
#   timed in the same run, one block of rows each.
#   PART_BENCH_DATA  folder for the generated meshes and parts
#                    (default: <first build dir>/part-bench, git-ignored)
#   RUNS, SAVES      runs per figure (3), saves per process (3)
#   SIZES            triangle counts (default "1200000 4800000")
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
builds=("$@")
((${#builds[@]})) || builds=("$root/build-rel")
for i in "${!builds[@]}"; do builds[$i]="$(cd "${builds[$i]}" && pwd)"; done
data="${PART_BENCH_DATA:-${builds[0]}/part-bench}"
runs="${RUNS:-3}"
saves="${SAVES:-3}"
sizes=(${SIZES:-1200000 4800000})
mkdir -p "$data"
# The add-in is registered in a registry file of the benchmark's own.
export OMBRIX_REGISTRY="$data/registry"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
generator=""
for build in "${builds[@]}"; do
  bench_build "$build" make_scan_stl && { generator="$build/bench/make_scan_stl"; break; }
done
[[ -n "$generator" ]] || { echo "build make_scan_stl first (in bench/ of a build folder)"; exit 2; }
for n in "${sizes[@]}"; do
  [[ -f "$data/scan_$n.stl" ]] || "$generator" "$n" "$data/scan_$n.stl" >&2
done

session() {  # session file name, then its lines; prints the file's path
  local f="$data/$1"
  shift
  printf '%s\n' "$@" >"$f"
  echo "$f"
}

# Every build's sessions, and its part file saved once from the STL.
for build in "${builds[@]}"; do
  [[ -x "$build/bin/kestora" ]] || { echo "no $build/bin/kestora" >&2; exit 2; }
  label=$(basename "$build")
  for n in "${sizes[@]}"; do
    addin="addin $build/bin/Talvex.so"
    part="$data/$label-$n.kpart"
    first=$(session "$label-first-save-$n.kestora" "$addin" "open $data/scan_$n.stl" "save $part")
    rm -f "$part"
    "$build/bin/kestora" run "$first" >/dev/null 2>&1 || { echo "$label cannot save $part" >&2; exit 1; }
    unzip -tq "$part" >/dev/null || { echo "unzip -t refuses $part" >&2; exit 1; }
    session "$label-import-$n.kestora" "$addin" "open $data/scan_$n.stl" >/dev/null
    session "$label-reopen-$n.kestora" "$addin" "open-part $part" >/dev/null
    lines=("$addin" "open-part $part")
    for ((k = 0; k < saves; k++)); do lines+=("save $data/$label-$n-again.kpart"); done
    session "$label-saves-$n.kestora" "${lines[@]}" >/dev/null
  done
done

# One run of one session: appends "<wall s> <cpu s> <peak kB>" to its results.
run() {
  local build=$1 name=$2
  time_run "$name" "$build/bin/kestora" run "$data/$name.kestora"
  if [[ $name == *-saves-* ]] && ! unzip -tq "$data/${name/-saves-/-}-again.kpart" >/dev/null; then
    echo "unzip -t refuses the part saved by $name" >&2
    exit 1
  fi
}

for ((r = 0; r < runs; r++)); do
  for n in "${sizes[@]}"; do
    for build in "${builds[@]}"; do
      label=$(basename "$build")
      for action in import reopen saves; do
        run "$build" "$label-$action-$n"
      done
    done
  done
done

median() {  # column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR + 1) / 2)]}'
}
row() { printf '%-13s %-10s %-13s %8s %8s %8s   %s\n' "$@"; }

row build triangles action wall_s cpu_s peak_MB note
for build in "${builds[@]}"; do
  label=$(basename "$build")
  for n in "${sizes[@]}"; do
    declare -A w c m
    for action in import reopen saves; do
      f="$results/$label-$action-$n"
      w[$action]=$(median "$f" 1)
      c[$action]=$(median "$f" 2)
      m[$action]=$(awk -v k="$(median "$f" 3)" 'BEGIN{printf "%.0f", k / 1024}')
    done
    part="$data/$label-$n.kpart"
    stl_mb=$(awk -v b="$(stat -c %s "$data/scan_$n.stl")" 'BEGIN{printf "%.0f", b/1048576}')
    part_mb=$(awk -v b="$(stat -c %s "$part")" 'BEGIN{printf "%.0f", b/1048576}')
    stream_mb=$(unzip -lv "$part" | awk '$NF ~ /TalvexStream$/ {printf "%.0f", $1/1048576}')
    row "$label" "$n" import "${w[import]}" "${c[import]}" "${m[import]}" "binary STL of ${stl_mb} MB"
    row "$label" "$n" reopen "${w[reopen]}" "${c[reopen]}" "${m[reopen]}" \
      "$(awk -v r="${w[reopen]}" -v i="${w[import]}" -v a="${m[reopen]}" -v b="${m[import]}" \
        'BEGIN{printf "%.2fx the import time, %.2fx its peak", r / i, a / b}')"
    row "$label" "$n" "reopen+saves" "${w[saves]}" "${c[saves]}" "${m[saves]}" "$saves saves"
    row "$label" "$n" save \
      "$(awk -v a="${w[saves]}" -v b="${w[reopen]}" -v k="$saves" 'BEGIN{printf "%.2f", (a - b) / k}')" \
      "$(awk -v a="${c[saves]}" -v b="${c[reopen]}" -v k="$saves" 'BEGIN{printf "%.2f", (a - b) / k}')" - \
      "one save; part file ${part_mb} MB for a ${stream_mb} MB stream"
    unset w c m
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
