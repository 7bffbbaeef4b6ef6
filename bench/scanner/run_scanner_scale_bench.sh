#!/usr/bin/env bash
# File > Open of scanner inputs that are large in number rather than in
# triangles, as a user meets them: whole `kestora` processes (host, add-in,
# reading, one feature per mesh, the merge of the import's meshes).
#   - scanner models (".dxm") of FAMILIES families, each holding one small
#     textured scan (the same 50-triangle scan file, placed apart);
#   - scan projects (".scn") of one scan whose CELLS x CELLS triangles touch
#     only at their corners: every edge is a border edge, every vertex is
#     shared by up to four triangles that share no edge.
# The time should grow with the input, not with its square.
#
# Wall and CPU (user + sys) are medians of RUNS runs, peak the median of the
# processes' peak resident memory; the load average is printed before and
# after.  The inputs are generated into the build folder, never committed.
#
# Usage: run_scanner_scale_bench.sh [build dir]     (default: build-rel)
#   FAMILIES  family counts (default "1000 5000")
#   CELLS     grid sides of the projects (default "140 199": 19 600 and
#             39 601 triangles)
#   RUNS      runs per figure (3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/common/timing.sh"
build="$(cd "${1:-$root/build-rel}" && pwd)"
families=(${FAMILIES:-1000 5000})
cells=(${CELLS:-140 199})
runs="${RUNS:-3}"
[[ -x "$build/bin/kestora" ]] || { echo "no $build/bin/kestora" >&2; exit 2; }
data="$build/scanner-scale-bench"
bench_start "$data"

python3 - "$data" "${families[*]}" "${cells[*]}" <<'PY'
import os, struct, sys
folder, families, cells = sys.argv[1], [int(x) for x in sys.argv[2].split()], [int(x) for x in sys.argv[3].split()]

def bmp(path, size=4):
    stride = (size * 3 + 3) & ~3
    image = stride * size
    head = b"BM" + struct.pack("<IHHI", 54 + image, 0, 0, 54)
    head += struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, image, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(head + bytes([90, 160, 200] * size + [0] * (stride - 3 * size)) * size)

# Scanner models: one 6 x 6 vertex scan (50 triangles), each family's origin
# ten units from its neighbours.
for n in families:
    model = os.path.join(folder, "model_%d" % n)
    path = os.path.join(model, "model.dxm")
    if os.path.exists(path):
        continue
    os.makedirs(model, exist_ok=True)
    bmp(os.path.join(model, "texture.bmp"))
    side = 6
    with open(os.path.join(model, "scan.xml"), "w") as f:
        f.write('<ScanSet count="1">\n  <Scan id="1">\n')
        f.write('    <Texture file="texture.bmp" width="4" height="4"/>\n')
        f.write('    <Vertices count="%d">\n' % (side * side))
        for j in range(side):
            for i in range(side):
                f.write("%g, %g, %g, %d, %d\n" % (i, j, 0.1 * ((i * 7 + j * 3) % 5), i % 4, j % 4))
        f.write('    </Vertices>\n    <Triangles count="%d">\n' % (2 * (side - 1) ** 2))
        for j in range(side - 1):
            for i in range(side - 1):
                a = j * side + i
                f.write("%d %d %d\n%d %d %d\n" % (a, a + 1, a + side + 1, a, a + side + 1, a + side))
        f.write("    </Triangles>\n  </Scan>\n</ScanSet>\n")
    grid = max(1, round(n ** 0.5))
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Model name="Many">\n  <Guid>model-many</Guid>\n')
        for k in range(1, n + 1):
            x, y = 10 * (k % grid), 10 * (k // grid)
            f.write('  <Family id="%d" type="turntable" attached="true">\n    <Guid>family-%d</Guid>\n' % (k, k))
            f.write('    <Position><Origin> %d %d 0 </Origin></Position>\n' % (x, y))
            f.write('    <Scan id="%d" attached="true"><Guid>scan-%d</Guid>' % (k, k))
            f.write('<ScanFile type="xml" filename="scan.xml"/></Scan>\n  </Family>\n')
        f.write("</Model>\n")

# Scan projects: one scan of c x c triangles, one a cell, touching only at
# their corners.
for c in cells:
    project = os.path.join(folder, "corners_%d" % c)
    path = os.path.join(project, "project.scn")
    if os.path.exists(path):
        continue
    os.makedirs(os.path.join(project, "scans"), exist_ok=True)
    bmp(os.path.join(project, "scans", "texture1.bmp"))
    with open(os.path.join(project, "scans", "scan1.lvscan"), "wb") as f:
        f.write(b"LVSCAN01" + struct.pack("<II", (c + 1) ** 2, c * c))
        for j in range(c + 1):
            for i in range(c + 1):
                f.write(struct.pack("<8f", i / c, j / c, i, j, 0.05 * ((i + 2 * j) % 3), 0, 0, 0))
        for j in range(c):
            for i in range(c):
                a = j * (c + 1) + i
                f.write(struct.pack("<3i", a, a + 1, a + c + 1))
    with open(path, "w") as f:
        f.write("LumaviewProject 1\nroot 1000\ngroup 1000 included 1 flag 1 items 1\n")
        f.write("group 1 included 1 flag 1 items\n")
        f.write('scan 1 included 1 file "scans/scan1.lvscan" texture "scans/texture1.bmp" align'
                " 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n")
PY

run() {  # label, input: appends "<wall s> <cpu s> <peak kB>"
  local label=$1 input=$2
  printf '%s\n' "lumaview install" "addin $build/bin/Talvex.so" "open $input" >"$data/$label.kestora"
  time_run "$label" "$build/bin/kestora" run "$data/$label.kestora"
}

labels=()
for n in "${families[@]}"; do labels+=("dxm-$n"); done
for c in "${cells[@]}"; do labels+=("scn-$c"); done
for ((r = 0; r < runs; r++)); do
  for n in "${families[@]}"; do run "dxm-$n" "$data/model_$n/model.dxm"; done
  for c in "${cells[@]}"; do run "scn-$c" "$data/corners_$c/project.scn"; done
done

median() {  # column $2 of file $1
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR + 1) / 2)]}'
}
printf '%-12s %8s %8s %8s\n' input wall_s cpu_s peak_MB
for label in "${labels[@]}"; do
  printf '%-12s %8s %8s %8.0f\n' "$label" "$(median "$results/$label" 1)" "$(median "$results/$label" 2)" \
    "$(awk -v k="$(median "$results/$label" 3)" 'BEGIN{print k / 1024}')"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
