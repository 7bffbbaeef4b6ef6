#!/usr/bin/env bash
# File > Open of scan archives (.dzip) with many entries, as a user meets
# it: whole `kestora` processes (host, add-in, the size checks, unpacking
# every entry, the import) side by side with Info-ZIP's unzip extracting the
# same archive into a fresh folder.  The archives hold ENTRIES small files
# and one small scan project; unpacking should grow with the entries, not
# with their square.
#
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory; the load average is printed before and
# after.
#
# Usage: run_archive_open_bench.sh [build dir]     (default: build-rel)
#   ENTRIES  entry counts (default "2500 5000 20000")
#   RUNS     runs per figure (3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/common/timing.sh"
build="$(cd "${1:-$root/build-rel}" && pwd)"
entries=(${ENTRIES:-2500 5000 20000})
runs="${RUNS:-3}"
[[ -x "$build/bin/kestora" ]] || { echo "no $build/bin/kestora" >&2; exit 2; }
command -v unzip >/dev/null || { echo "no unzip (apt-get install unzip)" >&2; exit 2; }
data="$build/archive-open-bench"
bench_start "$data"

for n in "${entries[@]}"; do
  [[ -f "$data/many_$n.dzip" ]] && continue
  python3 - "$data/many_$n.dzip" "$n" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("notes/n%06d.txt" % i, "note %d\n" % i)
    z.writestr("scan.scn", "<ScanSet></ScanSet>\n")
PY
done

run() {  # label, entry count: appends "<wall s> <cpu s> <peak kB>"
  local label=$1 n=$2 t cmd
  local archive="$data/many_$n.dzip"
  if [[ $label == unzip ]]; then
    rm -rf "$data/unzipped"
    cmd=(unzip -q -o "$archive" -d "$data/unzipped")
  else
    printf '%s\n' "addin $build/bin/Talvex.so" "open $archive" >"$data/open_$n.kestora"
    cmd=("$build/bin/kestora" run "$data/open_$n.kestora")
  fi
  # The scan project inside is empty: kestora ends with its message, which
  # is no failure of the timing.
  time_process /dev/null "${cmd[@]}" >>"$results/$label-$n" || true
}

for ((r = 0; r < runs; r++)); do
  for n in "${entries[@]}"; do
    if ((r % 2)); then run unzip "$n"; run kestora "$n"; else run kestora "$n"; run unzip "$n"; fi
  done
done
rm -rf "$data/unzipped"

median() {  # column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR + 1) / 2)]}'
}
printf '%-8s %-8s %8s %8s %8s\n' entries program wall_s cpu_s peak_MB
for n in "${entries[@]}"; do
  for label in kestora unzip; do
    printf '%-8s %-8s %8s %8s %8.0f\n' "$n" "$label" "$(median "$results/$label-$n" 1)" \
      "$(median "$results/$label-$n" 2)" "$(awk -v k="$(median "$results/$label-$n" 3)" 'BEGIN{print k / 1024}')"
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
