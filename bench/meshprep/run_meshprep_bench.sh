#!/usr/bin/env bash
# Mesh-preparation actions as a user meets them: whole `kestora` processes
# on a 1 M-triangle scan (make_scan_stl's bumpy torus, binary PLY).  Each
# action is timed as two sessions, the same steps up to the action and then
# the action itself: the difference is the action's share (wall, CPU).  Peak
# memory is the whole process's.  Beside it in the same run:
#   reduce   decimation to 10 % against meshoptimizer's meshopt_simplify in a
#            process of its own reading the same file (meshopt_peer; its
#            share is simplify minus read), and the kernel's DecimateMesh
#            alone the same way (kernel_meshprep_call reduce): the step's
#            share over the kernel's is what the page adds; on the scan and
#            on the same torus at each of REDUCE_SIZES triangles
#   split    a plane through the middle against one read of the faces
#            (kernel_meshprep_bench's loop over every face's corners)
#   smooth   the smoothing slider moved up notch by notch to the top,
#            SMOOTH_RAMPS times over (each move five steps: from the notch
#            before, or from the base when it goes back to 1), and once
#            more to 1, against one notch (per move: the difference over
#            the moves past the first), and the kernel's SmoothMesh alone
#            for as many notches (kernel_meshprep_call smooth): the step's
#            share over the kernel's is what the page adds
#   preview  N changes of the offset of 25 copies on the manipulation page
#            against one (per change: the difference over N - 1)
#   preview-fit  the same with the copies 10 to 20 mm apart and the view
#            fitted to them (the copies fill the view; in `preview` they are
#            metres apart and out of the view)
#   fill     the hole-repair step filling eight small holes (Next, then OK on
#            the completion page) against the same steps with the hole list
#            cleared first (nothing filled), on the scan with holes cut
#            at each of FILL_SIZES triangles, against CGAL's
#            triangulate_refine_and_fair_hole in a process of its own reading
#            the same file into a Surface_mesh (cgal_hole_fill; its share is
#            fill minus read), and the kernel's filler alone the same way
#            (kernel_meshprep_call: the same file into a mesh with its topology);
#            then the same on the scan cut into STRIPS separate strips (each a
#            sheet with one long, thin border) with eight small holes besides,
#            every border filled (the cost must grow with the number of
#            loops, not faster)
# The programs take turns; figures are medians of RUNS runs.
#
# Usage: run_meshprep_bench.sh [build dir] [actions...]   (default: all but preview-fit)
#   MESHPREP_DATA  folder for the scan and sessions (default <build>/meshprep-bench)
#   RUNS           runs per figure (3)
#   MOVES          input changes per preview session (11)
#   FILL_SIZES     triangle counts of the meshes with holes ("1200000 50000")
#   STRIPS         strips of the strip mesh filled ("300"; 0: none)
#   STRIPS_SIZE    its triangle count ("300000"; at least 3.2 STRIPS^2, so
#                  that every strip is a ring of cells wide)
#   SMOOTH_RAMPS   times the smoothing slider goes up to the top (4: 40 moves
#                  past the first, so that a move's tenth of a second stands
#                  above the noise of a loaded machine)
#   REDUCE_SIZES   triangle counts of the further meshes reduced ("50000")
#   REDUCE_MESHES  binary PLY files reduced besides (as refine_scan writes
#                  them from other scans: a varied set the code was not
#                  tuned on, as make_varied_meshes.sh prints it)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
actions=("$@")
[[ ${#actions[@]} -gt 0 ]] || actions=(reduce split smooth preview fill)
data="${MESHPREP_DATA:-$build/meshprep-bench}"
runs="${RUNS:-3}"
moves="${MOVES:-11}"
fill_sizes=(${FILL_SIZES:-1200000 50000})
strips="${STRIPS:-300}"
strips_size="${STRIPS_SIZE:-300000}"
reduce_sizes=(${REDUCE_SIZES:-50000})
smooth_ramps="${SMOOTH_RAMPS:-4}"
smooth_moves=$((10 * smooth_ramps))  # moves past the first
kestora="$build/bin/kestora"
[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
source "$root/bench/common/timing.sh"
tools=(make_scan_stl)
[[ " ${actions[*]} " == *" split "* ]] && tools+=(kernel_meshprep_bench)
[[ " ${actions[*]} " == *" reduce "* ]] && grep -q "^MESHOPT_PEER_LIB:FILEPATH=/" "$build/CMakeCache.txt" && tools+=(meshopt_peer)
[[ " ${actions[*]} " == *" fill "* ]] && tools+=(cgal_hole_fill)
[[ " ${actions[*]} " == *" fill "* || " ${actions[*]} " == *" reduce "* || " ${actions[*]} " == *" smooth "* ]] &&
  tools+=(kernel_meshprep_call)
bench_build "$build" "${tools[@]}"
mkdir -p "$data"
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
[[ -s "$data/scan.ply" ]] || "$build/bench/make_scan_stl" 1000000 "$data/scan.ply"
# The meshes reduced: the scan, then the further sizes ("scan" names the scan).
reduce_meshes=(scan)
if [[ " ${actions[*]} " == *" reduce "* ]]; then
  for n in "${reduce_sizes[@]}"; do
    [[ -s "$data/scan-$n.ply" ]] || "$build/bench/make_scan_stl" "$n" "$data/scan-$n.ply" >/dev/null
    reduce_meshes+=("scan-$n")
  done
  for path in ${REDUCE_MESHES:-}; do
    name=$(basename "$path" .ply)
    ln -sf "$(cd "$(dirname "$path")" && pwd)/$name.ply" "$data/$name.ply"
    reduce_meshes+=("$name")
  done
fi
# The meshes filled: "holes-N" (N triangles, eight holes) and the strips.
fill_meshes=()
if [[ " ${actions[*]} " == *" fill "* ]]; then
  for n in "${fill_sizes[@]}"; do
    [[ -s "$data/holes-$n.ply" ]] || "$build/bench/make_scan_stl" "$n" "$data/holes-$n.ply" 8
    fill_meshes+=("holes-$n")
  done
  if [[ $strips -gt 0 ]]; then
    m="strips-$strips-$strips_size"
    [[ -s "$data/$m.ply" ]] || "$build/bench/make_scan_stl" "$strips_size" "$data/$m.ply" 8 "$strips"
    fill_meshes+=("$m")
  fi
fi

# Sessions.  The reduction step is the third page after the wizard's start
# on a mesh of one piece; smoothing the fourth.  A mesh in several pieces
# gets the noise removal step first, so its steps come one page later.
wizard() {  # pages forward
  printf 'addin Talvex.so\nopen scan.ply\nselect Mesh1\ncommand REMeshPrepWizard\n'
  for ((k = 0; k < $1; ++k)); do echo "page next"; done
}
# The pages forward (from $2 on) until the open page has control $3, on mesh $1.
pages_to() {
  local pages
  for ((pages = $2; pages <= $2 + 1; ++pages)); do
    { wizard $pages; echo "page show"; } | sed "s/scan.ply/$1.ply/" > "$data/probe-$1.kestora"
    if (cd "$data" && "$kestora" run "probe-$1.kestora" 2>/dev/null) | grep -q "^  $3[[:space:]]"; then
      rm -f "$data/probe-$1.kestora"
      echo $pages
      return
    fi
  done
  echo "$1.ply: no page of the wizard has control $3" >&2
  exit 1
}
if [[ " ${actions[*]} " == *" reduce "* ]]; then
  for m in "${reduce_meshes[@]}"; do
    pages=$(pages_to "$m" 3 10156)
    wizard $pages | sed "s/scan.ply/$m.ply/" > "$data/reduce-$m-before.kestora"
    { wizard $pages; echo "page set 10156 90"; } | sed "s/scan.ply/$m.ply/" > "$data/reduce-$m-after.kestora"
  done
fi
split_setup='addin Talvex.so
open scan.ply
plane-3pts 0 0 0  1 0 0  0 1 0
command MeshSplit
select Plane'
{ echo "$split_setup"; echo "page cancel"; } > "$data/split-before.kestora"
{ echo "$split_setup"; echo "page ok"; } > "$data/split-after.kestora"
{ wizard 4; echo "page set 10511 1"; } > "$data/smooth-before.kestora"
{ wizard 4; echo "page set 10511 1"
  for ((r = 0; r < smooth_ramps; ++r)); do for ((k = r == 0 ? 2 : 1; k <= 10; ++k)); do echo "page set 10511 $k"; done; done
  echo "page set 10511 1"; } > "$data/smooth-after.kestora"
preview_setup='addin Talvex.so
open scan.ply
command MeshManipulate
page set 30006 Mesh1
page set 30007 1
page set 30008 25'
{ echo "$preview_setup"; echo "page set 30015 1"; } > "$data/preview-before.kestora"
{ echo "$preview_setup"; for ((k = 0; k < moves; ++k)); do echo "page set 30015 $((1 + k))"; done; } > "$data/preview-after.kestora"
{ echo "$preview_setup"; printf 'page set 30015 10\nfit\n'; } > "$data/preview-fit-before.kestora"
{ echo "$preview_setup"; printf 'page set 30015 10\nfit\n'
  for ((k = 1; k < moves; ++k)); do printf 'page set 30015 %d\n' $((10 + k)); done; } > "$data/preview-fit-after.kestora"

# The hole-repair step is the fifth page on a mesh of one piece with
# holes, the sixth on the strips (a mesh of several pieces gets the noise
# removal step first).  Both sessions end the wizard with OK, so neither
# puts the model back at the end (a wizard left open is cancelled at exit,
# which reloads the saved mesh only where a page changed it); the one
# without the fill clears the hole list (menu command 40008) before Next.
for m in "${fill_meshes[@]}"; do
  pages=5
  [[ $m == strips-* ]] && pages=6
  { wizard $pages; printf 'list command 10209 40008\npage next\npage ok\n'; } |
    sed "s/scan.ply/$m.ply/; s/^addin Talvex.so$/addin Talvex.so\nregister TalvexListBox.so/" > "$data/fill-$m-before.kestora"
  { wizard $pages; printf 'page next\npage ok\n'; } |
    sed "s/scan.ply/$m.ply/; s/^addin Talvex.so$/addin Talvex.so\nregister TalvexListBox.so/" > "$data/fill-$m-after.kestora"
done

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { cut -d' ' -f"$2" "$results/$1" | median; }
share() {  # after before divisor: wall and CPU of the difference
  awk -v a="$(col "$1" 1)" -v b="$(col "$2" 1)" -v ac="$(col "$1" 2)" -v bc="$(col "$2" 2)" -v n="$3" \
    'BEGIN { printf "wall %7.3f s  cpu %7.3f s", (a - b) / n, (ac - bc) / n }'
}
row() {  # label
  printf "  %-28s wall %7.2f s  cpu %7.2f s  peak %6.0f MB\n" "$1" "$(col "$1" 1)" "$(col "$1" 2)" \
    "$(echo "$(col "$1" 3) / 1024" | bc -l)"
}
# A process doing only what the other does before its action, the other,
# the action's share and the lines of the other's output that match `shown`.
rows_and_share() {  # before after title [shown]
  row "$1"
  row "$2"
  printf "  %-26s %s\n" "$3:" "$(share "$2" "$1" 1)"
  [[ -z ${4:-} ]] || grep -h "$4" "$results/out-$2" | sed 's/^/  /'
}

peer="$build/bench/meshopt_peer"
cd "$data"  # the sessions and tools name their files relative to it
for ((i = 0; i < runs; ++i)); do
  for a in "${actions[@]}"; do
    if [[ $a == fill ]]; then
      for m in "${fill_meshes[@]}"; do
        time_run "fill-$m-before" "$kestora" run "fill-$m-before.kestora"
        time_run "fill-$m-after" "$kestora" run "fill-$m-after.kestora"
        time_run "cgal-read-$m" "$build/bench/cgal_hole_fill" "$m.ply" read
        time_run "cgal-fill-$m" "$build/bench/cgal_hole_fill" "$m.ply" fill
        time_run "kernel-read-$m" "$build/bench/kernel_meshprep_call" "$m.ply" read
        time_run "kernel-fill-$m" "$build/bench/kernel_meshprep_call" "$m.ply" fill
      done
      continue
    fi
    if [[ $a == reduce ]]; then
      for m in "${reduce_meshes[@]}"; do
        time_run "reduce-$m-before" "$kestora" run "reduce-$m-before.kestora"
        time_run "reduce-$m-after" "$kestora" run "reduce-$m-after.kestora"
        if [[ -x "$peer" ]]; then
          time_run "meshopt-read-$m" "$peer" "$m.ply" read
          time_run "meshopt-simplify-$m" "$peer" "$m.ply" 10
          grep -h "^meshopt_simplify" "$results/out-meshopt-simplify-$m" >> "$results/calls-meshopt-$m"
        fi
        time_run "kernel-read-$m" "$build/bench/kernel_meshprep_call" "$m.ply" read
        time_run "kernel-reduce-$m" "$build/bench/kernel_meshprep_call" "$m.ply" reduce 90
        grep -h "^DecimateMesh" "$results/out-kernel-reduce-$m" >> "$results/calls-kernel-$m"
      done
      continue
    fi
    time_run "$a-before" "$kestora" run "$a-before.kestora"
    time_run "$a-after" "$kestora" run "$a-after.kestora"
    if [[ $a == smooth ]]; then
      time_run kernel-smooth-1 "$build/bench/kernel_meshprep_call" scan.ply smooth 1
      time_run kernel-smooth-n "$build/bench/kernel_meshprep_call" scan.ply smooth $((smooth_moves + 1))
    fi
    if [[ $a == split ]]; then
      "$build/bench/kernel_meshprep_bench" 500 "read every face" | awk '/^read/ { print $7 }' >> "$results/faces-read"
    fi
  done
done

for a in "${actions[@]}"; do
  echo "$a:"
  if [[ $a == fill ]]; then
    for m in "${fill_meshes[@]}"; do
      case $m in
        holes-*) echo "  ${m#holes-} triangles, 8 holes:" ;;
        *) echo "  $strips_size triangles in $strips strips, 8 holes besides (every border filled):" ;;
      esac
      rows_and_share "fill-$m-before" "fill-$m-after" "hole-filling share"
      rows_and_share "cgal-read-$m" "cgal-fill-$m" "CGAL fill share" "^CGAL"
      rows_and_share "kernel-read-$m" "kernel-fill-$m" "kernel fill share" "^FillMeshHoles"
      awk -v a="$(col "fill-$m-after" 1)" -v b="$(col "fill-$m-before" 1)" -v c="$(col "cgal-fill-$m" 1)" \
        -v d="$(col "cgal-read-$m" 1)" -v e="$(col "kernel-fill-$m" 1)" -v f="$(col "kernel-read-$m" 1)" \
        'BEGIN { if (c > d) printf "  ratio of shares to CGAL (wall): step %.2f, kernel %.2f\n", (a - b) / (c - d), (e - f) / (c - d) }'
    done
    continue
  fi
  if [[ $a == reduce ]]; then
    for m in "${reduce_meshes[@]}"; do
      echo "  $m.ply:"
      rows_and_share "reduce-$m-before" "reduce-$m-after" "decimation share"
      rows_and_share "kernel-read-$m" "kernel-reduce-$m" "kernel DecimateMesh share" "^DecimateMesh"
      awk -v a="$(col "reduce-$m-after" 1)" -v b="$(col "reduce-$m-before" 1)" -v c="$(col "kernel-reduce-$m" 1)" \
        -v d="$(col "kernel-read-$m" 1)" -v ac="$(col "reduce-$m-after" 2)" -v bc="$(col "reduce-$m-before" 2)" \
        -v cc="$(col "kernel-reduce-$m" 2)" -v dc="$(col "kernel-read-$m" 2)" \
        'BEGIN { if (c > d && cc > dc) printf "  step over kernel call:     wall %.2f, cpu %.2f (peak: the rows above)\n", (a - b) / (c - d), (ac - bc) / (cc - dc) }'
      [[ -s "$results/meshopt-simplify-$m" ]] || continue
      rows_and_share "meshopt-read-$m" "meshopt-simplify-$m" "meshopt_simplify share" "^meshopt_simplify"
      awk -v a="$(col "reduce-$m-after" 1)" -v b="$(col "reduce-$m-before" 1)" -v c="$(col "meshopt-simplify-$m" 1)" \
        -v d="$(col "meshopt-read-$m" 1)" 'BEGIN { if (c > d) printf "  ratio of shares (wall):    %.2f\n", (a - b) / (c - d) }'
      # The calls' own times, as each program prints them (to 0.1 ms): the
      # processes' are in hundredths.
      awk -v k="$(awk '{ print $(NF - 1) }' "$results/calls-kernel-$m" | median)" \
        -v o="$(awk '{ print $(NF - 1) }' "$results/calls-meshopt-$m" | median)" \
        'BEGIN { if (o > 0) printf "  calls alone (medians):     DecimateMesh %.4f s, meshopt_simplify %.4f s, ratio %.2f\n", k, o, k / o }'
    done
    continue
  fi
  row "$a-before"
  row "$a-after"
  case $a in
    split)
      echo "  split share:               $(share split-after split-before 1)"
      echo "  one read of the faces:     $(median < "$results/faces-read") s (kernel_meshprep_bench)"
      ;;
    smooth)
      echo "  per move:                  $(share smooth-after smooth-before $smooth_moves)"
      row kernel-smooth-1
      row kernel-smooth-n
      echo "  kernel SmoothMesh per notch: $(share kernel-smooth-n kernel-smooth-1 $smooth_moves)"
      awk -v a="$(col smooth-after 1)" -v b="$(col smooth-before 1)" -v c="$(col kernel-smooth-n 1)" \
        -v d="$(col kernel-smooth-1 1)" -v ac="$(col smooth-after 2)" -v bc="$(col smooth-before 2)" \
        -v cc="$(col kernel-smooth-n 2)" -v dc="$(col kernel-smooth-1 2)" \
        'BEGIN { if (c > d && cc > dc) printf "  step over kernel call:     wall %.2f, cpu %.2f\n", (a - b) / (c - d), (ac - bc) / (cc - dc) }'
      ;;
    preview | preview-fit)
      echo "  per move:                  $(share "$a-after" "$a-before" $((moves - 1)))"
      ;;
  esac
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
