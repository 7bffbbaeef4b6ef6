// CGAL's Efficient RANSAC on the vertices of a binary STL (each vertex once,
// its normal the area-weighted mean of its triangles' normals): the peer of
// the extraction bench, which times the whole `kestora` action on the same
// file.  Prints the wall time, the CPU time (user + system) and the peak
// resident memory of this process beside the shapes found, by kind.
//   ransac_stl FILE.stl [EPSILON [MIN_POINTS]]   (EPSILON in the file's units, 0.2 unless told)
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CgalRansac.h"

namespace {

using cgal_ransac::Kernel;
using cgal_ransac::PwnVector;
using cgal_ransac::Ransac;

bool ReadStl(const char* path, PwnVector& out)
{
    std::ifstream in(path, std::ios::binary);
    char header[80];
    std::uint32_t n = 0;
    if (!in.read(header, 80) || !in.read(reinterpret_cast<char*>(&n), 4)) return false;
    std::map<std::array<float, 3>, std::size_t> index;
    std::vector<std::array<double, 3>> pts, nrm;
    for (std::uint32_t t = 0; t < n; ++t) {
        char record[50];
        if (!in.read(record, 50)) return false;
        float f[12];
        std::memcpy(f, record, 48);
        std::size_t id[3];
        for (int k = 0; k < 3; ++k) {
            const std::array<float, 3> key{f[3 + 3 * k], f[4 + 3 * k], f[5 + 3 * k]};
            auto [it, added] = index.emplace(key, pts.size());
            if (added) {
                pts.push_back({key[0], key[1], key[2]});
                nrm.push_back({0, 0, 0});
            }
            id[k] = it->second;
        }
        const auto& a = pts[id[0]];
        const auto& b = pts[id[1]];
        const auto& c = pts[id[2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (std::size_t k : id)
            for (int j = 0; j < 3; ++j) nrm[k][static_cast<size_t>(j)] += w[j];
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto& q = nrm[i];
        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        out.emplace_back(Kernel::Point_3(pts[i][0], pts[i][1], pts[i][2]),
                         len > 0 ? Kernel::Vector_3(q[0] / len, q[1] / len, q[2] / len) : Kernel::Vector_3(0, 0, 1), i);
    }
    return true;
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ransac_stl FILE.stl [EPSILON [MIN_POINTS]]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    PwnVector pwn;
    if (!ReadStl(argv[1], pwn)) {
        std::fprintf(stderr, "ransac_stl: cannot read %s\n", argv[1]);
        return 1;
    }
    cgal_ransac::Settings settings;
    settings.minPoints = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
    settings.epsilon = argc > 2 ? std::atof(argv[2]) : 0.2;
    settings.clusterEpsilon = 5.0 * settings.epsilon;
    Ransac ransac;
    cgal_ransac::Detect(ransac, pwn, settings);
    std::map<std::string, int> kinds;
    for (const auto& shape : ransac.shapes()) {
        // info() reads "Type: plane ..." and so on.
        std::string info = shape->info();
        if (info.rfind("Type: ", 0) == 0) info = info.substr(6);
        kinds[info.substr(0, info.find(' '))] += 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("CGAL Efficient_RANSAC on %zu points: wall %.2f s, CPU %.2f s, peak %.0f MB; shapes:", pwn.size(), wall,
                Seconds(u.ru_utime) + Seconds(u.ru_stime), static_cast<double>(u.ru_maxrss) / 1024.0);
    for (const auto& [kind, count] : kinds) std::printf(" %s %d", kind.c_str(), count);
    std::printf(", unassigned %zu\n", ransac.number_of_unassigned_points());
    return 0;
}
