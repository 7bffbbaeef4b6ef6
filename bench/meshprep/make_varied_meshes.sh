#!/usr/bin/env bash
# A varied set of meshes for the decimation benches, none of which the code
# was tuned on: shapes from Debian's libcgal-demo data of different kinds
# (an organic closed scan, a mechanical part with sharp creases, an animal
# with open holes, a knotted tube, two animal scans), each cut finer with
# refine_scan to about 50 k and about 1.2 M triangles (noise as refine_scan
# gives it), as binary PLY.  Prints the files, one line per size, for
# REDUCE_MESHES (run_meshprep_bench.sh) and QUALITY_MESHES
# (run_decimate_quality.sh).  Does nothing for a file already there.
#
# Usage: make_varied_meshes.sh [build dir] [out dir]   (out: <build>/varied-meshes)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$build/varied-meshes}"
source "$root/bench/common/build-tools.sh"
bench_build "$build" refine_scan
mkdir -p "$out"
# name, source file in the package's data, refinement to ~50 k, to ~1.2 M
sets=(
  "armadillo armadillo.off 1 5"
  "fandisk fandisk.off 2 10"
  "bull bull.off 2 10"
  "elephant elephant-with-holes.off 3 16"
  "knot knot1.off 3 14"
  "lion lion-head.off 2 9"
)
missing=0
for s in "${sets[@]}"; do
  read -r name _ small large <<< "$s"
  [[ -s "$out/$name-small.ply" && -s "$out/$name-large.ply" ]] || missing=1
done
if ((missing)); then
  work=$(mktemp -d)
  chmod 755 "$work"  # apt downloads as its own user
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && { apt-get download libcgal-demo >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get download libcgal-demo >/dev/null; }; })
  dpkg-deb --fsys-tarfile "$work"/libcgal-demo_*.deb | tar -x -C "$work" ./usr/share/doc/libcgal-dev/data.tar.gz
  files=()
  for s in "${sets[@]}"; do
    read -r _ file _ _ <<< "$s"
    files+=("data/meshes/$file")
  done
  tar -xzf "$work/usr/share/doc/libcgal-dev/data.tar.gz" -C "$work" "${files[@]}"
  for s in "${sets[@]}"; do
    read -r name file small large <<< "$s"
    [[ -s "$out/$name-small.ply" ]] || "$build/bench/refine_scan" "$work/data/meshes/$file" "$out/$name-small.ply" "$small" >&2
    [[ -s "$out/$name-large.ply" ]] || "$build/bench/refine_scan" "$work/data/meshes/$file" "$out/$name-large.ply" "$large" >&2
  done
fi
for size in small large; do
  line=()
  for s in "${sets[@]}"; do
    read -r name _ _ _ <<< "$s"
    line+=("$out/$name-$size.ply")
  done
  echo "${line[*]}"
done
