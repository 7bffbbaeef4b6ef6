#!/usr/bin/env bash
# Both surfacing routes over the surfacing corpus (corpus.list, made by
# scripts/make-corpus), as a user runs them: one `kestora` process per scan
# and route opens the scan, goes through the surface wizard and writes the
# part's bodies as STEP.
#   automatic: the automatic-surfacing page, Start, OK
#   guided:    the decomposition page's Apply, the extraction page's Auto, OK
# check_corpus_body then reads each STEP back through OpenCASCADE and
# measures it against the scan.  Two tables, one row per scan and route:
# what the route made, its distances from the scan, and wall time, CPU time
# and peak memory of the whole kestora process.  A route that runs longer
# than CORPUS_TIMEOUT is stopped and shown as a timeout.
#
# Usage: run_surfacing_corpus.sh [BUILD_DIR]      (default build)
#   CORPUS_DATA     the corpus folder (data/corpus)
#   CORPUS_ONLY     a regular expression: only the scans whose names match
#   CORPUS_ROUTES   "auto guided" (default) or one of them
#   CORPUS_TIMEOUT  seconds per route and scan (600)
#   CORPUS_JOBS     routes run at the same time (3)
#   CORPUS_TABLE    also write the tables to this file
#   CORPUS_REPORT_ONLY  set: only the tables, from the routes' last runs
#
# Columns (distances in mm, the scan's unit; sigma is the noise's deviation):
#   tris      the scan's triangles; sigma: its noise
#   patches   the automatic page's patch count
#   regions   the regions after Apply: the sub-meshes but the first, the
#             region over the whole scan that the page makes of a scan
#             without regions and hides once its regions are applied
#   no-region scan triangles in no shown region, matched by their corners
#             against the shown regions' STL export ("+N twice": triangles
#             in more than one region; "+N foreign": exported triangles
#             that are no scan triangle)
#   faces, solids, shells (closed ones after the slash), free: free edges,
#   valid     as OpenCASCADE reads and checks the STEP file
#   mean/p99/max  distance from each scan vertex to the body
#   far       the body's farthest point from the scan; far%: share of the
#             body's area farther than 1 % of the scan's diagonal
#   grow%     how far the body's box reaches beyond the scan's, in % of the
#             scan's diagonal
#   area      the body's area over the scan's
#   kinds     guided: surfaces per kind (P plane, C cylinder, K cone,
#             S sphere, T torus, R revolution, E extrusion, F free-form);
#             right: faces of the kind of the true surface under most of
#             their area / faces, on generated scans (truth: the true kinds)
#   reg.area  the largest face area over its region's area, where a face's
#             region is the scan triangles nearer to it than to any other
#             face; reg.far: a face's farthest point from its region
#   refused   surfaces the host refused at OK
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [[ ${1:-} == --one ]]; then
  build=$CORPUS_BUILD
else
  build="$(cd "${1:-$root/build}" && pwd)"
fi
data="${CORPUS_DATA:-$root/data/corpus}"
timeout_s="${CORPUS_TIMEOUT:-600}"
jobs="${CORPUS_JOBS:-3}"
routes="${CORPUS_ROUTES:-auto guided}"
list="$root/bench/surfacing_corpus/corpus.list"
kestora="$build/bin/kestora"
checker="$build/bench/check_corpus_body"
source "$root/bench/common/timing.sh"

# One route on one scan (run by the jobs below): the session, the timed
# process, the checker; leaves its files in runs/NAME/.
if [[ ${1:-} == --one ]]; then
  name=$2 route=$3
  dir="$data/runs/$name"
  mkdir -p "$dir"
  rm -f "$dir/$route".* "$dir/$route"-regions.stl
  {
    echo "addin Talvex.so"
    echo "register TalvexListBox.so"
    echo "register TalvexColorLabel.so"
    echo "open ../../$name.stl"
    echo "select Mesh1"
    echo "command SurfWizard"
    echo "page next"
    if [[ $route == auto ]]; then
      echo "page set 10254 1"
      echo "page next"
      echo "page press 10357"
      echo "page show"
    else
      echo "page next"
      echo "page next"
      echo "page press 10705"
      echo "features"
      echo "save-as guided-regions.stl"
      echo "page next"
      echo "page press 10621"
      echo "page show"
    fi
    echo "page ok"
    echo "shapes"
    echo "save-as $route.step"
    echo "close"
  } >"$dir/$route.kestora"
  status=0
  figures=$(time_process "$dir/$route.out" nice -n 10 timeout --kill-after=10 "$timeout_s" \
    "$kestora" run "$dir/$route.kestora") || status=$?
  echo "$figures" >"$dir/$route.time"
  echo "$status" >"$dir/$route.status"
  echo "$timeout_s" >"$dir/$route.limit"
  if [[ -s $dir/guided-regions.stl ]]; then
    nice -n 10 timeout 600 "$checker" --regions "$data/$name.stl" "$dir/guided-regions.stl" \
      >"$dir/$route.regions" 2>&1 || echo "checker failed" >>"$dir/$route.regions"
  fi
  if [[ -s $dir/$route.step ]]; then
    truth=()
    [[ -s $data/$name.truth ]] && truth=("$data/$name.truth")
    sigma=$(awk '$1 == "sigma" { print $2 }' "$data/$name.info")
    nice -n 10 timeout 600 "$checker" "$dir/$route.step" "$data/$name.stl" "$sigma" "${truth[@]}" \
      >"$dir/$route.check" 2>&1 || echo "checker failed" >>"$dir/$route.check"
  fi
  exit 0
fi

[[ -x "$kestora" ]] || { echo "no $kestora" >&2; exit 2; }
source "$root/bench/common/build-tools.sh"
# A build folder configured before this folder was added does not know it yet.
grep -q check_corpus_body "$build/build.ninja" 2>/dev/null || cmake "$build" >/dev/null
bench_build "$build" check_corpus_body make_corpus_scan Talvex TalvexListBox TalvexColorLabel TalvexRes kestora
CORPUS_DATA="$data" "$root/scripts/make-corpus" "$build" >/dev/null
export OMBRIX_REGISTRY="$data/registry"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
names=$(grep -v '^#' "$list" | awk 'NF { print $1 }' | grep -E "${CORPUS_ONLY:-.}" || true)
[[ -n $names ]] || { echo "no scan of the corpus matches ${CORPUS_ONLY:-}" >&2; exit 2; }
[[ -n ${CORPUS_REPORT_ONLY:-} ]] ||
for name in $names; do
  for route in $routes; do echo "$name $route"; done
done | CORPUS_BUILD="$build" CORPUS_DATA="$data" xargs -P "$jobs" -n 2 "$0" --one ||
  xargs_status=$?
# The routes' own failures are in the table; xargs fails only when a job does.
[[ ${xargs_status:-0} -eq 0 ]] || echo "some route jobs failed to run (xargs $xargs_status)" >&2
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The tables read what each route left; a figure it did not leave is "-".
set +e
value() { awk -v k="$2" '$1 == k { $1 = ""; sub(/^ /, ""); print; exit }' "$1" 2>/dev/null; }
num() { local v; v=$(value "$1" "$2"); [[ -n $v ]] && printf "%.${3:-2}f" "$v" || printf -- "-"; }

table() {
  local route=$1 name kind closed dir out check t status
  if [[ $route == auto ]]; then
    printf "\nAutomatic route (automatic-surfacing page, Start, OK)\n\n"
    printf "| scan | kind | closed | tris | sigma | patches | faces | solids | shells/closed | free | valid | mean | p99 | max | far | far%% | grow%% | area | wall s | CPU s | peak MB | result |\n"
    printf "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n"
  else
    printf "\nGuided route (decomposition Apply, extraction Auto, OK)\n\n"
    printf "| scan | kind | tris | sigma | regions | no-region | faces | kinds | right/truth | area | reg.area | reg.far | far | refused | mean | p99 | max | grow%% | wall s | CPU s | peak MB | result |\n"
    printf "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n"
  fi
  while read -r name kind closed _; do
    dir="$data/runs/$name"
    out="$dir/$route.out" check="$dir/$route.check"
    [[ -f $dir/$route.status ]] || continue
    status=$(cat "$dir/$route.status")
    t=$(cat "$dir/$route.time")
    local result=ok
    if [[ $status == 124 || $status == 137 ]]; then
      result="timeout $(cat "$dir/$route.limit" 2>/dev/null) s"
    elif [[ $status != 0 ]]; then
      result="failed: $(grep -a -m1 -o 'kestora:[0-9]*:.*\|[^ ]*\.kestora:[0-9]*: .*' "$out" | head -c 120 | tr '|' '/')"
      [[ $result == "failed: " ]] && result="failed ($status)"
    fi
    [[ -s $dir/$route.step ]] || result="$result; no STEP"
    [[ -f $check ]] && grep -q "checker failed" "$check" && result="$result; checker failed"
    local tris sigma wall cpu peak
    tris=$(awk '$1 == "triangles" { print $2 }' "$data/$name.info")
    sigma=$(awk '$1 == "sigma" { printf "%.3g", $2 }' "$data/$name.info")
    wall=$(echo "$t" | awk '{ printf "%.1f", $1 }')
    cpu=$(echo "$t" | awk '{ printf "%.1f", $2 }')
    peak=$(echo "$t" | awk '{ printf "%.0f", $3 / 1024 }')
    if [[ $route == auto ]]; then
      local patches
      patches=$(grep -a -o 'The patch mesh holds [0-9]* patches' "$out" | tail -1 | awk '{ print $5 }')
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s/%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n" \
        "$name" "$kind" "$closed" "$tris" "$sigma" "${patches:--}" "$(value "$check" faces)" "$(value "$check" solids)" \
        "$(value "$check" shells)" "$(value "$check" closed_shells)" "$(value "$check" free_edges)" "$(value "$check" valid)" \
        "$(num "$check" scan_mean 3)" "$(num "$check" scan_p99 3)" "$(num "$check" scan_max 3)" "$(num "$check" body_max 2)" \
        "$(num "$check" far_area_pct 1)" "$(num "$check" grow_pct 1)" "$(num "$check" area_ratio 2)" \
        "$wall" "$cpu" "$peak" "$result"
    else
      local regions noregion refused right="-"
      regions=$(grep -a -c '^Sub-mesh[0-9]*'$'\t' "$out" || true)
      ((regions > 0)) && regions=$((regions - 1))
      noregion=$(value "$dir/$route.regions" faces_in_no_region)
      if [[ -n $noregion ]]; then
        local several foreign
        several=$(value "$dir/$route.regions" faces_in_several_regions)
        foreign=$(value "$dir/$route.regions" region_faces_not_in_scan)
        [[ ${several:-0} != 0 ]] && noregion="$noregion +$several twice"
        [[ ${foreign:-0} != 0 ]] && noregion="$noregion +$foreign foreign"
      else
        noregion="-"
      fi
      refused=$(grep -a -c 'could not build a valid surface' "$out" || true)
      [[ -n $(value "$check" kinds_right) ]] &&
        right="$(value "$check" kinds_right)/$(value "$check" faces) ($(value "$check" truth_kinds))"
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n" \
        "$name" "$kind" "$tris" "$sigma" "$regions" "$noregion" "$(value "$check" faces)" "$(value "$check" kinds)" \
        "$right" "$(num "$check" area_ratio 2)" "$(num "$check" region_area_ratio_max 1)" "$(num "$check" region_far_max 2)" \
        "$(num "$check" body_max 2)" "$refused" "$(num "$check" scan_mean 3)" "$(num "$check" scan_p99 3)" \
        "$(num "$check" scan_max 3)" "$(num "$check" grow_pct 1)" "$wall" "$cpu" "$peak" "$result"
    fi
  done < <(grep -v '^#' "$list" | awk 'NF' | grep -E "^(${names//$'\n'/|}) ")
}

{
  for route in $routes; do table "$route"; done
} | tee "${CORPUS_TABLE:-/dev/null}"
