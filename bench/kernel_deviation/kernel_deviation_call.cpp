// The kernel call behind the deviation page's Compute in mesh mode as a
// whole process, the counterpart of run_deviation_bench.sh's sessions:
// reads the reference and the compared mesh from binary STL (corners with
// the same coordinates made one vertex) and then
//   read      stops there (the share of the other is its time minus this)
//   measure   prepares the reference (BuildDeviationReference) and measures
//             every vertex of the compared mesh against it
// Prints the call's own wall time and what it measured.
//   kernel_deviation_call REFERENCE.stl COMPARED.stl read|measure
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/ReMesh.h"
#include "kernel/algo/MeshDeviation.h"

namespace {

struct Key {
    std::array<std::uint32_t, 3> bits;
    bool operator==(const Key& o) const { return bits == o.bits; }
};
struct KeyHash {
    std::size_t operator()(const Key& k) const
    {
        return (std::size_t(k.bits[0]) * 73856093u) ^ (std::size_t(k.bits[1]) * 19349663u) ^ (std::size_t(k.bits[2]) * 83492791u);
    }
};

bool ReadStl(const char* path, ReMesh& mesh)
{
    std::ifstream in(path, std::ios::binary);
    char header[80];
    std::uint32_t n = 0;
    if (!in.read(header, 80) || !in.read(reinterpret_cast<char*>(&n), 4)) return false;
    std::vector<char> records(std::size_t(n) * 50);
    if (!in.read(records.data(), static_cast<std::streamsize>(records.size()))) return false;
    std::unordered_map<Key, int, KeyHash> ids;
    ids.reserve(std::size_t(n));
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<int, 3>> tris(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        float f[12];
        std::memcpy(f, records.data() + std::size_t(i) * 50, 48);
        for (int c = 0; c < 3; ++c) {
            Key key;
            std::memcpy(key.bits.data(), f + 3 + 3 * c, 12);
            auto [it, fresh] = ids.emplace(key, static_cast<int>(points.size()));
            if (fresh) points.push_back({f[3 + 3 * c], f[4 + 3 * c], f[5 + 3 * c]});
            tris[i][static_cast<std::size_t>(c)] = it->second;
        }
    }
    mesh.SetVertexArraySize(static_cast<int>(points.size()));
    for (std::size_t v = 0; v < points.size(); ++v) {
        ReVertex p(points[v][0], points[v][1], points[v][2]);
        p.SetID(static_cast<int>(v));
        mesh.SetVertexAt(static_cast<int>(v), p);
    }
    mesh.SetFaceArraySize(static_cast<int>(n));
    for (std::uint32_t f = 0; f < n; ++f) {
        ReTriangle t;
        t.m_nID = static_cast<int>(f);
        t.SetThreeVerticesID(tris[f][0], tris[f][1], tris[f][2]);
        mesh.SetFaceAt(static_cast<int>(f), t);
    }
    mesh.ReCalculateFaceNormal();
    return n > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool read = argc == 4 && std::strcmp(argv[3], "read") == 0;
    const bool measure = argc == 4 && std::strcmp(argv[3], "measure") == 0;
    if (!read && !measure) {
        std::fprintf(stderr, "usage: kernel_deviation_call REFERENCE.stl COMPARED.stl read|measure\n");
        return 2;
    }
    ReMesh reference, compared;
    if (!ReadStl(argv[1], reference) || !ReadStl(argv[2], compared)) {
        std::fprintf(stderr, "cannot read the meshes\n");
        return 1;
    }
    if (read) {
        std::printf("read %d and %d triangles\n", reference.GetNumOfFaces(), compared.GetNumOfFaces());
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const ReDeviationReference prepared = BuildDeviationReference(reference, {});
    const ReMeshDeviationResult r = prepared.Measure(compared, {});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("BuildDeviationReference + Measure: %d vertices measured, %d skipped in %.4f s\n", r.nMeasured,
                r.nSkipped, wall);
    return r.status == ReAlgoStatus::Done ? 0 : 1;
}
