# Sourced by the bench/ scripts: times one whole process the same way in
# every script, with GNU time: wall time, CPU time (user + system of every
# thread of the process and of the children it waited for) and peak
# resident memory.
#
#   time_process OUT CMD...  runs CMD with its output (stdout and stderr) in
#                            OUT and prints "wall_s cpu_s peak_kB"; returns
#                            CMD's exit code (the figures are printed either way)
#   time_run LABEL CMD...    runs CMD with its output in $results/out-LABEL and
#                            appends "wall_s cpu_s peak_kB" to $results/LABEL;
#                            when CMD fails, shows the end of its output and
#                            stops the script
#   time_text LABEL FIGURES  "LABEL: wall 1.23 s, CPU 2.34 s, peak 56 MB" from
#                            the "wall_s cpu_s peak_kB" of time_process
#   bench_start DATA         makes the folder DATA (the generated inputs), gives
#                            the processes a registry of their own in it, makes
#                            $results (removed on exit) and prints the load

time_process() {
  local out=$1 t status=0
  shift
  t=$(mktemp)
  /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >"$out" 2>&1 || status=$?
  # On a failure GNU time writes a line of its own before the figures.
  tail -n1 "$t" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
  rm -f "$t"
  return "$status"
}

time_run() {
  local label=$1 figures
  shift
  figures=$(time_process "$results/out-$label" "$@") ||
    { echo "$label failed:" >&2; tail -5 "$results/out-$label" >&2; exit 1; }
  echo "$figures" >>"$results/$label"
}

time_text() {
  echo "$2" | awk -v l="$1" '{ printf "%s: wall %.2f s, CPU %.2f s, peak %.0f MB\n", l, $1, $2, $3 / 1024 }'
}

bench_start() {
  mkdir -p "$1"
  export OMBRIX_REGISTRY="$1/registry"
  results=$(mktemp -d)
  trap 'rm -rf "$results"' EXIT
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
}
