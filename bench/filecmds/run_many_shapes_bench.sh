#!/usr/bin/env bash
# File > Open of models made of many separate shapes, as a user meets it:
# whole `kestora` processes (host, add-in, reading, one feature per shape,
# the merge of the import's meshes into one rebuilt mesh) on VRML files of
# SHAPES small boxes (each shape on its own, and each in a named Transform
# inside one Group, as exporters write them: "wrlt") and 3DS files of as
# many mesh objects.  The time should grow with the number of shapes, not
# with its square: the last rows give each format's growth from the
# smallest to the largest count against the growth of the count itself.
#
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory; the load average is printed before and
# after.  The inputs are generated into the build folder, never committed.
#
# Usage: run_many_shapes_bench.sh [build dir]     (default: build-rel)
#   SHAPES   shape counts (default "5000 10000")
#   FORMATS  "wrl wrlt 3ds" (default all)
#   RUNS     runs per figure (3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/common/timing.sh"
build="$(cd "${1:-$root/build-rel}" && pwd)"
shapes=(${SHAPES:-5000 10000})
formats=(${FORMATS:-wrl wrlt 3ds})
runs="${RUNS:-3}"
[[ -x "$build/bin/kestora" ]] || { echo "no $build/bin/kestora" >&2; exit 2; }
data="$build/many-shapes-bench"
bench_start "$data"

for n in "${shapes[@]}"; do
  python3 - "$data" "$n" <<'PY'
import os, struct, sys
folder, n = sys.argv[1], int(sys.argv[2])
side = max(1, round(n ** (1 / 3)) + 1)
corners = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
         (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
def box(i):  # a unit box, ten units from its neighbours
    ox, oy, oz = 10 * (i % side), 10 * (i // side % side), 10 * (i // side // side)
    return [(ox + x, oy + y, oz + z) for x, y, z in corners]
wrl = os.path.join(folder, "boxes_%d.wrl" % n)
if not os.path.exists(wrl):
    with open(wrl, "w") as f:
        f.write("#VRML V2.0 utf8\n")
        for i in range(n):
            pts = ", ".join("%g %g %g" % p for p in box(i))
            idx = " ".join("%d %d %d -1" % t for t in faces)
            f.write("Shape { geometry IndexedFaceSet { coord Coordinate { point [ %s ] }\n"
                    " coordIndex [ %s ] } }\n" % (pts, idx))
wrlt = os.path.join(folder, "boxes_%d.wrlt" % n)
if not os.path.exists(wrlt):
    with open(wrlt, "w") as f:
        f.write("#VRML V2.0 utf8\nGroup { children [\n")
        for i in range(n):
            pts = ",\n     ".join("%g %g %g" % p for p in corners)
            idx = ",\n    ".join("%d, %d, %d, -1" % t for t in faces)
            f.write("DEF Box%d Transform { translation %g %g %g children [\n Shape {\n"
                    "  appearance Appearance { material Material { diffuseColor 0.8 0.2 0.2 } }\n"
                    "  geometry IndexedFaceSet {\n   coord Coordinate { point [\n     %s ] }\n"
                    "   coordIndex [\n    %s ]\n  }\n }\n] }\n" % ((i,) + box(i)[0] + (pts, idx)))
        f.write("] }\n")
tds = os.path.join(folder, "boxes_%d.3ds" % n)
if not os.path.exists(tds):
    def chunk(cid, body):
        return struct.pack("<HI", cid, 6 + len(body)) + body
    objects = b""
    for i in range(n):
        verts = struct.pack("<H", 8) + b"".join(struct.pack("<3f", *p) for p in box(i))
        tris = struct.pack("<H", 12) + b"".join(struct.pack("<4H", a, b, c, 7) for a, b, c in faces)
        mesh = chunk(0x4100, chunk(0x4110, verts) + chunk(0x4120, tris))
        objects += chunk(0x4000, b"box%d\0" % i + mesh)
    with open(tds, "wb") as f:
        f.write(chunk(0x4D4D, chunk(0x0002, struct.pack("<I", 3)) + chunk(0x3D3D, objects)))
PY
done

run() {  # format, shape count: appends "<wall s> <cpu s> <peak kB>"
  local format=$1 n=$2
  local file="$data/boxes_$n.$format"
  # The nested VRML variant is opened as a .wrl file of its own name.
  [[ $format == wrlt ]] && { cp -f "$file" "$data/nested_$n.wrl"; file="$data/nested_$n.wrl"; }
  printf '%s\n' "addin $build/bin/Talvex.so" "open $file" >"$data/open_$n.$format.kestora"
  time_run "$format-$n" "$build/bin/kestora" run "$data/open_$n.$format.kestora"
}

for ((r = 0; r < runs; r++)); do
  for n in "${shapes[@]}"; do
    for format in "${formats[@]}"; do run "$format" "$n"; done
  done
done

median() {  # column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR + 1) / 2)]}'
}
printf '%-8s %-6s %8s %8s %8s\n' shapes format wall_s cpu_s peak_MB
for n in "${shapes[@]}"; do
  for format in "${formats[@]}"; do
    printf '%-8s %-6s %8s %8s %8.0f\n' "$n" "$format" "$(median "$results/$format-$n" 1)" \
      "$(median "$results/$format-$n" 2)" "$(awk -v k="$(median "$results/$format-$n" 3)" 'BEGIN{print k / 1024}')"
  done
done
first=${shapes[0]} last=${shapes[${#shapes[@]}-1]}
if [[ $first != "$last" ]]; then
  printf 'growth from %s to %s shapes (x%s): ' "$first" "$last" "$(awk -v a="$first" -v b="$last" 'BEGIN{printf "%.1f", b / a}')"
  for format in "${formats[@]}"; do
    printf '%s wall x%s cpu x%s  ' "$format" \
      "$(awk -v a="$(median "$results/$format-$first" 1)" -v b="$(median "$results/$format-$last" 1)" 'BEGIN{printf "%.1f", b / a}')" \
      "$(awk -v a="$(median "$results/$format-$first" 2)" -v b="$(median "$results/$format-$last" 2)" 'BEGIN{printf "%.1f", b / a}')"
  done
  echo
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
