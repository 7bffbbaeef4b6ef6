// Writes a binary STL that looks like a scanned part: a finely tessellated
// torus with smooth bumps and a little per-vertex noise (fixed seed), so its
// coordinates have the busy low bits of scan data.  Every vertex is shared
// by six triangles and the mesh is closed.
// Usage: make_scan_stl TRIANGLES OUT.stl|OUT.ply|OUT.obj [HOLES [STRIPS]]   (TRIANGLES rounded to 2*nu*nv)
// An OUT ending in .ply or .obj gets the same mesh indexed: binary
// little-endian PLY (float x y z, uchar-counted int corner lists) or OBJ text.
// With HOLES (indexed files only), that many small holes are cut, spread
// over the torus: each leaves out a block of 3 x 3 cells (18 triangles).
// With STRIPS as well, the torus is cut into that many separate strips: a
// ring of cells is left out between two strips and one row of cells along
// the ring opens each of them, so every strip is a sheet with one border
// (a long, thin loop round it), the small holes cut into them besides.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The grid's triangles as corner numbers: cell (i, j) gives a b c and a c d.
int WriteIndexed(const std::string& name, bool ply, const std::vector<float>& xyz, int nu, int nv, int holes,
                 int strips)
{
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) {
        std::perror(name.c_str());
        return 1;
    }
    // Hole k is centred on cell (k nu / holes, 3 k nv / holes) (plus a
    // little, so no two holes line up).
    // Each strip at least one ring of cells wide: at most nu / 2 of them.
    strips = std::min(strips, nu / 2);
    const int period = strips > 0 ? nu / strips : 0;
    const auto cut = [&](int i, int j) {
        if (period > 0 && (i % period == period - 1 || i >= period * strips || j == nv - 1)) return true;
        for (int k = 0; k < holes; ++k) {
            const int ci = (k * nu) / holes + 2, cj = (3 * k * nv) / holes % nv + 2;
            if (std::abs(i - ci) <= 1 && std::abs(j - cj) <= 1) return true;
        }
        return false;
    };
    const std::size_t nVertices = static_cast<std::size_t>(nu) * nv;
    std::size_t nFaces = 0;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) nFaces += cut(i, j) ? 0 : 2;
    auto id = [&](int i, int j) { return static_cast<std::int32_t>((i % nu) * nv + j % nv); };
    std::string text;
    if (ply) {
        std::fprintf(out,
                     "ply\nformat binary_little_endian 1.0\ncomment bumpy torus scan\nelement vertex %zu\n"
                     "property float x\nproperty float y\nproperty float z\nelement face %zu\n"
                     "property list uchar int vertex_indices\nend_header\n",
                     nVertices, nFaces);
        std::fwrite(xyz.data(), sizeof(float), xyz.size(), out);
    } else {
        text = "# bumpy torus scan\n";
        char line[128];
        for (std::size_t v = 0; v < nVertices; ++v) {
            const int n = std::snprintf(line, sizeof(line), "v %.9g %.9g %.9g\n", xyz[3 * v], xyz[3 * v + 1],
                                        xyz[3 * v + 2]);
            text.append(line, static_cast<std::size_t>(n));
        }
    }
    std::vector<unsigned char> row;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            if (cut(i, j)) continue;
            const std::int32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            const std::int32_t tris[2][3] = {{a, b, c}, {a, c, d}};
            for (const auto& t : tris) {
                if (ply) {
                    row.push_back(3);
                    const auto* bytes = reinterpret_cast<const unsigned char*>(t);
                    row.insert(row.end(), bytes, bytes + 12);
                } else {
                    text += "f " + std::to_string(t[0] + 1) + ' ' + std::to_string(t[1] + 1) + ' ' +
                            std::to_string(t[2] + 1) + '\n';
                }
            }
        }
    if (ply)
        std::fwrite(row.data(), 1, row.size(), out);
    else
        std::fwrite(text.data(), 1, text.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(name.c_str());
        return 1;
    }
    std::printf("%s: %zu vertices, %zu triangles, %d holes, %d strips\n", name.c_str(), nVertices, nFaces, holes,
                strips);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: make_scan_stl TRIANGLES OUT.stl|OUT.ply|OUT.obj [HOLES [STRIPS]]\n");
        return 2;
    }
    const int holes = argc >= 4 ? std::atoi(argv[3]) : 0;
    const int strips = argc == 5 ? std::atoi(argv[4]) : 0;
    const double wanted = std::strtod(argv[1], nullptr);
    // Cells around the tube (nv) and along the ring (nu = 2.5 nv).
    const int nv = std::max(3, static_cast<int>(std::lround(std::sqrt(wanted / 5.0))));
    const int nu = std::max(3, static_cast<int>(std::lround(wanted / (2.0 * nv))));
    const double pi = 3.14159265358979323846;
    const double R = 100.0, r = 30.0;

    std::mt19937 gen(20240611u);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    std::normal_distribution<double> noise(0.0, 0.02);
    double ph[6];
    for (double& p : ph)
        p = phase(gen);

    std::vector<float> xyz(static_cast<std::size_t>(nu) * nv * 3);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2.0 * pi * i / nu, v = 2.0 * pi * j / nv;
            const double bump = 2.0 * std::sin(7 * u + ph[0]) * std::cos(3 * v + ph[1]) +
                                0.8 * std::sin(23 * u + ph[2]) * std::sin(11 * v + ph[3]) +
                                0.3 * std::cos(61 * u + ph[4] + 5 * v + ph[5]);
            const double rr = r + bump + noise(gen);
            float* p = &xyz[(static_cast<std::size_t>(i) * nv + j) * 3];
            p[0] = static_cast<float>((R + rr * std::cos(v)) * std::cos(u));
            p[1] = static_cast<float>((R + rr * std::cos(v)) * std::sin(u));
            p[2] = static_cast<float>(rr * std::sin(v));
        }

    const std::string name = argv[2];
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (ext == ".ply" || ext == ".obj")
        return WriteIndexed(name, ext == ".ply", xyz, nu, nv, holes, strips);
    if (holes != 0 || strips != 0) {
        std::fprintf(stderr, "holes are cut in .ply and .obj files only\n");
        return 2;
    }

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    char header[80] = "bumpy torus scan";
    const std::uint32_t count = static_cast<std::uint32_t>(2ull * nu * nv);
    std::fwrite(header, 1, 80, out);
    std::fwrite(&count, 4, 1, out);
    std::vector<unsigned char> row(static_cast<std::size_t>(nv) * 2 * 50);
    auto at = [&](int i, int j) { return &xyz[(static_cast<std::size_t>(i % nu) * nv + j % nv) * 3]; };
    for (int i = 0; i < nu; ++i) {
        unsigned char* o = row.data();
        for (int j = 0; j < nv; ++j) {
            const float *a = at(i, j), *b = at(i + 1, j), *c = at(i + 1, j + 1), *d = at(i, j + 1);
            const float* tris[2][3] = {{a, b, c}, {a, c, d}};
            for (const auto& t : tris) {
                float n[3];
                const float e1[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
                const float e2[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
                n[0] = e1[1] * e2[2] - e1[2] * e2[1];
                n[1] = e1[2] * e2[0] - e1[0] * e2[2];
                n[2] = e1[0] * e2[1] - e1[1] * e2[0];
                const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (float& c : n)
                    c = len > 0 ? c / len : 0.0f;
                std::memcpy(o, n, 12);
                for (int k = 0; k < 3; ++k)
                    std::memcpy(o + 12 + 12 * k, t[k], 12);
                o[48] = o[49] = 0;
                o += 50;
            }
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%s: %u triangles (%d x %d cells)\n", argv[2], count, nu, nv);
    return 0;
}
