# OFF to ASCII STL, every vertex moved by Gaussian noise of deviation `sigma`
# (seeded, so the scan is the same on every machine).
BEGIN { srand(7); pi = 3.14159265358979; n = 0 }
{ sub(/#.*/, ""); for (i = 1; i <= NF; ++i) tok[n++] = $i }
END {
  if (tok[0] != "OFF") { print "not an OFF file" > "/dev/stderr"; exit 1 }
  nv = tok[1]; nf = tok[2]; k = 4
  for (v = 0; v < nv; ++v)
    for (c = 0; c < 3; ++c) {
      u1 = rand(); if (u1 < 1e-12) u1 = 1e-12
      p[v, c] = tok[k++] + sigma * sqrt(-2 * log(u1)) * cos(2 * pi * rand())
    }
  print "solid scan"
  for (f = 0; f < nf; ++f) {
    m = tok[k++]
    for (j = 0; j < m; ++j) id[j] = tok[k++]
    for (j = 1; j + 1 < m; ++j) {
      a = id[0]; b = id[j]; d = id[j + 1]
      ux = p[b,0]-p[a,0]; uy = p[b,1]-p[a,1]; uz = p[b,2]-p[a,2]
      vx = p[d,0]-p[a,0]; vy = p[d,1]-p[a,1]; vz = p[d,2]-p[a,2]
      nx = uy*vz-uz*vy; ny = uz*vx-ux*vz; nz = ux*vy-uy*vx
      l = sqrt(nx*nx+ny*ny+nz*nz); if (l > 0) { nx /= l; ny /= l; nz /= l }
      printf "facet normal %g %g %g\n outer loop\n", nx, ny, nz
      printf "  vertex %.7g %.7g %.7g\n  vertex %.7g %.7g %.7g\n  vertex %.7g %.7g %.7g\n", p[a,0],p[a,1],p[a,2], p[b,0],p[b,1],p[b,2], p[d,0],p[d,1],p[d,2]
      print " endloop\nendfacet"
    }
  }
  print "endsolid scan"
}
