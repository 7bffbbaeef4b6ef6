#!/usr/bin/env bash
# Save and reopen of a part holding a scanned mesh, timed as a user meets
# them: whole `kestora` processes, side by side with File > Open of the same
# mesh from binary STL, on 1.2 M and 4.8 M triangles.
#
#   import       addin, open MESH.stl
#   import+save  addin, open MESH.stl, save PART
#   reopen       addin, open-part PART
#   reopen+save  addin, open-part PART, save PART2
#
# The save itself is the difference of the two processes that end with and
# without it (wall and CPU); its peak memory is that of the whole process.
# Each figure is the median of RUNS runs (default 3).
#
# Usage: run_part_file_bench.sh [build dir ...]     (default: build-rel)
#   Several build folders (say one of the old code and one of the new) are
#   timed in the same run, one block of rows each.
#   PART_BENCH_DATA  folder for the generated meshes and parts
#                    (default: <first build dir>/part-bench, git-ignored)
#   RUNS             runs per figure
#   SIZES            triangle counts (default "1200000 4800000")
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
builds=("$@")
((${#builds[@]})) || builds=("$root/build-rel")
for i in "${!builds[@]}"; do builds[$i]="$(cd "${builds[$i]}" && pwd)"; done
data="${PART_BENCH_DATA:-${builds[0]}/part-bench}"
runs="${RUNS:-3}"
sizes=(${SIZES:-1200000 4800000})
mkdir -p "$data"
# The add-in is registered in a registry file of the benchmark's own.
export OMBRIX_REGISTRY="$data/registry"

generator="${builds[0]}/bench/make_scan_stl"
[[ -x "$generator" ]] || { echo "build make_scan_stl first ($generator)"; exit 2; }
for n in "${sizes[@]}"; do
  [[ -f "$data/scan_$n.stl" ]] || "$generator" "$n" "$data/scan_$n.stl" >&2
done

# "<wall s> <cpu s> <peak MB>" of one process, medians over the runs.
timed() {
  local out t
  out=$(mktemp)
  for ((r = 0; r < runs; r++)); do
    t=$(mktemp)
    if ! /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >/dev/null 2>"$t.err"; then
      echo "failed: $*" >&2
      cat "$t.err" >&2
      rm -f "$t" "$t.err" "$out"
      return 1
    fi
    tail -n1 "$t" >>"$out"
    rm -f "$t" "$t.err"
  done
  awk '{w[NR]=$1; c[NR]=$2+$3; m[NR]=$4}
       function med(a, n,   i, j, x) {
         for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j+1] = a[j]; a[j+1] = x }
         return a[int((n + 1) / 2)]
       }
       END { printf "%.2f %.2f %.0f\n", med(w, NR), med(c, NR), med(m, NR) / 1024 }' "$out"
  rm -f "$out"
}

minus() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a - b}'; }

session() {  # session file name, then its lines
  local f="$data/$1"
  shift
  printf '%s\n' "$@" >"$f"
  echo "$f"
}

printf '%-12s %-10s %-12s %8s %8s %8s   %s\n' build triangles action wall_s cpu_s peak_MB note
for build in "${builds[@]}"; do
  kestora="$build/bin/kestora"
  [[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
  label=$(basename "$build")
  for n in "${sizes[@]}"; do
    stl="$data/scan_$n.stl"
    part="$data/$label-$n.kpart"
    addin="addin $build/bin/Talvex.so"
    imp=$(session "import-$n.kestora" "$addin" "open $stl")
    imps=$(session "$label-import-save-$n.kestora" "$addin" "open $stl" "save $part")
    rm -f "$part"
    read -r iw ic im < <(timed "$kestora" run "$imp")
    read -r sw sc sm < <(timed "$kestora" run "$imps")
    unzip -tq "$part" >/dev/null || { echo "unzip -t refuses $part" >&2; exit 1; }
    reo=$(session "$label-reopen-$n.kestora" "$addin" "open-part $part")
    reos=$(session "$label-reopen-save-$n.kestora" "$addin" "open-part $part" "save $data/$label-$n-again.kpart")
    read -r rw rc rm_ < <(timed "$kestora" run "$reo")
    read -r qw qc qm < <(timed "$kestora" run "$reos")
    stl_mb=$(awk -v b="$(stat -c %s "$stl")" 'BEGIN{printf "%.0f", b/1048576}')
    part_mb=$(awk -v b="$(stat -c %s "$part")" 'BEGIN{printf "%.0f", b/1048576}')
    stream_mb=$(unzip -lv "$part" | awk '$NF ~ /TalvexStream$/ {printf "%.0f", $1/1048576}')
    printf '%-12s %-10s %-12s %8s %8s %8s   %s\n' "$label" "$n" "import" "$iw" "$ic" "$im" "STL ${stl_mb} MB"
    printf '%-12s %-10s %-12s %8s %8s %8s   %s\n' "$label" "$n" "import+save" "$sw" "$sc" "$sm" \
      "part ${part_mb} MB, stream ${stream_mb} MB"
    printf '%-12s %-10s %-12s %8.2f %8.2f %8s   %s\n' "$label" "$n" "save" "$(minus "$sw" "$iw")" \
      "$(minus "$sc" "$ic")" "-" "(import+save) - import"
    printf '%-12s %-10s %-12s %8s %8s %8s   %s\n' "$label" "$n" "reopen" "$rw" "$rc" "$rm_" \
      "$(awk -v r="$rw" -v i="$iw" -v a="$rm_" -v b="$im" 'BEGIN{printf "%.2fx the import time, %.2fx its peak", r/i, a/b}')"
    printf '%-12s %-10s %-12s %8s %8s %8s   %s\n' "$label" "$n" "reopen+save" "$qw" "$qc" "$qm" ""
    printf '%-12s %-10s %-12s %8.2f %8.2f %8s   %s\n' "$label" "$n" "save" "$(minus "$qw" "$rw")" \
      "$(minus "$qc" "$rc")" "-" "(reopen+save) - reopen"
  done
done
