#include "io/ioTriangleMeshBuilder.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/ioImportContext.h"
#include "kernel/ReMesh.h"

namespace {

uint32_t FloatBits(float f)
{
    if (f == 0.0f) f = 0.0f;  // -0 and +0 are one position
    return std::bit_cast<uint32_t>(f);
}

uint64_t MixHash(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t h = a * 0x9E3779B97F4A7C15ull;
    h ^= (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (c + 0x165667B19E3779F9ull) * 0x94D049BB133111EBull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

// Open-addressing table from exact float positions to unique numbers.  A slot
// holds the upper half of the position's hash beside its number + 1, so most
// probes settle without reading the position itself.
class ExactPositionTable {
public:
    explicit ExactPositionTable(size_t expected)
    {
        size_t cap = 64;
        while (cap < expected * 2) cap <<= 1;
        m_slots.assign(cap, 0);
        m_mask = cap - 1;
    }
    // Number of the position, entering it (as positions.size()/3) when new.
    int FindOrAdd(const float* p, std::vector<float>& positions)
    {
        const uint32_t bx = FloatBits(p[0]), by = FloatBits(p[1]), bz = FloatBits(p[2]);
        const uint64_t h = MixHash(bx, by, bz);
        const uint64_t tag = h & 0xFFFFFFFF00000000ull;
        size_t i = h & m_mask;
        for (;;) {
            const uint64_t s = m_slots[i];
            if (s == 0) break;
            if ((s & 0xFFFFFFFF00000000ull) == tag) {
                const size_t id = size_t(uint32_t(s)) - 1;
                const float* q = &positions[3 * id];
                if (FloatBits(q[0]) == bx && FloatBits(q[1]) == by && FloatBits(q[2]) == bz) return int(id);
            }
            i = (i + 1) & m_mask;
        }
        const size_t id = positions.size() / 3;
        positions.insert(positions.end(), {p[0], p[1], p[2]});
        m_slots[i] = tag | uint64_t(id + 1);
        if ((id + 1) * 2 > m_slots.size()) Grow(positions);
        return int(id);
    }

private:
    void Grow(const std::vector<float>& positions)
    {
        std::vector<uint64_t> old;
        old.swap(m_slots);
        m_slots.assign(old.size() * 2, 0);
        m_mask = m_slots.size() - 1;
        for (uint64_t s : old) {
            if (s == 0) continue;
            const float* q = &positions[3 * (size_t(uint32_t(s)) - 1)];
            size_t i = MixHash(FloatBits(q[0]), FloatBits(q[1]), FloatBits(q[2])) & m_mask;
            while (m_slots[i] != 0) i = (i + 1) & m_mask;
            m_slots[i] = s;
        }
    }
    std::vector<uint64_t> m_slots;
    size_t m_mask = 0;
};

bool Within(float a, float b)
{
    return std::fabs(static_cast<float>(a - b)) <= kWeldTolerance;
}

// Second pass over the exact-unique positions: positions within the weld
// tolerance of an earlier one join it.  Cells are twice the tolerance wide, so
// each axis needs its own cell and the neighbour on the near side.  Only
// positions with every coordinate below 2 in magnitude can have a distinct
// float within the tolerance; the others keep their own number.
std::vector<int> MergeWithinTolerance(const std::vector<float>& unique)
{
    const size_t n = unique.size() / 3;
    std::vector<int> rep(n);
    constexpr double cell = 2 * kWeldTolerance;
    size_t cap = 64;
    size_t small = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &unique[3 * i];
        if (std::fabs(p[0]) < 2 && std::fabs(p[1]) < 2 && std::fabs(p[2]) < 2) ++small;
    }
    while (cap < small * 2) cap <<= 1;
    std::vector<int> head(cap, -1);  // cell slot -> first point in it
    std::vector<int64_t> slotKey(cap * 3);
    std::vector<int> next(n, -1);  // chain of points within one cell
    const size_t mask = cap - 1;

    auto slotOf = [&](int64_t x, int64_t y, int64_t z, bool insert) -> long long {
        size_t i = MixHash(uint64_t(x), uint64_t(y), uint64_t(z)) & mask;
        for (;;) {
            if (head[i] < 0) return insert ? (long long)i : -1;
            if (slotKey[3 * i] == x && slotKey[3 * i + 1] == y && slotKey[3 * i + 2] == z) return (long long)i;
            i = (i + 1) & mask;
        }
    };

    for (size_t i = 0; i < n; ++i) {
        const float* p = &unique[3 * i];
        rep[i] = int(i);
        if (!(std::fabs(p[0]) < 2 && std::fabs(p[1]) < 2 && std::fabs(p[2]) < 2)) continue;
        int64_t c[3];
        int side[3];
        for (int k = 0; k < 3; ++k) {
            const double q = double(p[k]) / cell;
            const double f = std::floor(q);
            c[k] = int64_t(f);
            side[k] = (q - f) < 0.5 ? -1 : 1;
        }
        int best = -1;
        for (int m = 0; m < 8; ++m) {
            const int64_t x = c[0] + ((m & 1) ? side[0] : 0);
            const int64_t y = c[1] + ((m & 2) ? side[1] : 0);
            const int64_t z = c[2] + ((m & 4) ? side[2] : 0);
            const long long s = slotOf(x, y, z, false);
            if (s < 0) continue;
            for (int j = head[size_t(s)]; j >= 0; j = next[size_t(j)]) {
                if (best >= 0 && j >= best) break;  // chains hold ascending numbers
                const float* q = &unique[3 * size_t(j)];
                if (Within(p[0], q[0]) && Within(p[1], q[1]) && Within(p[2], q[2])) {
                    best = j;
                    break;
                }
            }
        }
        if (best >= 0) {
            rep[i] = best;
            continue;
        }
        const long long s = slotOf(c[0], c[1], c[2], true);
        if (head[size_t(s)] < 0) {
            slotKey[3 * size_t(s)] = c[0];
            slotKey[3 * size_t(s) + 1] = c[1];
            slotKey[3 * size_t(s) + 2] = c[2];
            head[size_t(s)] = int(i);
        } else {
            int j = head[size_t(s)];
            while (next[size_t(j)] >= 0) j = next[size_t(j)];
            next[size_t(j)] = int(i);
        }
    }
    return rep;
}

}  // namespace

namespace {

// The weld over any layout of corners: corner(t, k) gives coordinate k (0..8)
// of triangle t in file units.
template <class Corner>
void WeldCorners(Corner corner9, size_t triangleCount, double unitFactor, ioWeldResult& out, std::atomic<int>* progress)
{
    out = ioWeldResult();
    if (triangleCount == 0) return;
    // A scanned surface has about half as many vertices as triangles.
    ExactPositionTable table(triangleCount / 2 + 16);
    out.positions.reserve((triangleCount / 2 + 16) * 3);
    std::vector<int> corner(triangleCount * 3, -1);
    const size_t step = triangleCount / 64 + 1;
    for (size_t t = 0; t < triangleCount; ++t) {
        float s[9];
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
            s[k] = static_cast<float>(corner9(t, k) * unitFactor);
            finite = finite && std::isfinite(s[k]);
        }
        if (!finite) {
            ++out.droppedNonFinite;
            continue;
        }
        for (int k = 0; k < 3; ++k) corner[3 * t + k] = table.FindOrAdd(&s[3 * k], out.positions);
        if (progress != nullptr && t % step == 0) progress->store(int(80 * t / triangleCount));
    }
    // Tolerance merge and the final numbering in order of first appearance.
    const std::vector<int> rep = MergeWithinTolerance(out.positions);
    std::vector<int> number(rep.size());
    size_t kept = 0;
    for (size_t i = 0; i < rep.size(); ++i) {
        if (rep[i] == int(i)) {
            number[i] = int(kept);
            if (kept != i)
                for (int k = 0; k < 3; ++k) out.positions[3 * kept + k] = out.positions[3 * i + k];
            ++kept;
        } else {
            number[i] = number[size_t(rep[i])];
        }
    }
    out.positions.resize(kept * 3);
    out.positions.shrink_to_fit();
    out.faces.reserve(triangleCount * 3);
    for (size_t t = 0; t < triangleCount; ++t) {
        if (corner[3 * t] < 0) continue;
        const int a = number[size_t(corner[3 * t])];
        const int b = number[size_t(corner[3 * t + 1])];
        const int c = number[size_t(corner[3 * t + 2])];
        if (a == b || b == c || a == c) {
            ++out.droppedDegenerate;
            continue;
        }
        out.faces.insert(out.faces.end(), {a, b, c});
    }
    if (progress != nullptr) progress->store(80);
}

}  // namespace

void WeldTriangleCorners(const float* corners, size_t triangleCount, double unitFactor, ioWeldResult& out,
                         std::atomic<int>* progress)
{
    WeldCorners([corners](size_t t, int k) { return double(corners[9 * t + size_t(k)]); }, triangleCount, unitFactor,
                out, progress);
}

void WeldStlRecords(const char* records, size_t count, double unitFactor, ioWeldResult& out,
                    std::atomic<int>* progress)
{
    WeldCorners(
        [records](size_t t, int k) {
            uint32_t u;
            std::memcpy(&u, records + 50 * t + 12 + 4 * size_t(k), 4);
            if constexpr (std::endian::native == std::endian::big) u = __builtin_bswap32(u);
            return double(std::bit_cast<float>(u));
        },
        count, unitFactor, out, progress);
}

ReMesh* MakeIndexedMesh(const std::vector<float>& positions, const std::vector<int>& faces, std::atomic<int>* progress)
{
    auto* mesh = new ReMesh;
    const int nv = int(positions.size() / 3);
    const int nf = int(faces.size() / 3);
    mesh->SetVertexArraySize(nv);
    ReVertex* v = mesh->GetVertexArray();
    for (int i = 0; i < nv; ++i) {
        v[i].Set(positions[3 * size_t(i)], positions[3 * size_t(i) + 1], positions[3 * size_t(i) + 2]);
        v[i].m_nID = i;
        v[i].SetParentMesh(mesh);
    }
    if (progress != nullptr) progress->store(85);
    if (nf > 0) {
        mesh->SetFaceArraySize(nf);
        ReTriangle* f = mesh->GetFaceArray();
        const int step = nf / 16 + 1;
        for (int i = 0; i < nf; ++i) {
            const int a = faces[3 * size_t(i)], b = faces[3 * size_t(i) + 1], c = faces[3 * size_t(i) + 2];
            f[i].SetThreeVerticesID(a, b, c);
            f[i].m_nID = i;
            f[i].SetParentMesh(mesh);
            ReVector<float> n = (v[b] - v[a]).Cross(v[c] - v[a]);
            n.Normalize();
            f[i].SetNormal(n);
            if (progress != nullptr && i % step == 0) progress->store(85 + int(15LL * i / nf));
        }
    }
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    if (progress != nullptr) progress->store(100);
    return mesh;
}

ReMesh* BuildMeshFromTriangles(ioImportContext& ctx, std::vector<float>& triangles)
{
    const size_t count = triangles.size() / 9;
    if (count == 0) {
        triangles.clear();
        return nullptr;
    }
    ctx.m_nProgress = 0;
    ioWeldResult weld;
    WeldTriangleCorners(triangles.data(), count, ctx.m_dUnitFactor, weld, &ctx.m_nProgress);
    std::vector<float>().swap(triangles);
    if (weld.droppedNonFinite > 0)
        ctx.AddMessage(std::to_wstring(weld.droppedNonFinite) +
                       L" triangles with an infinite or undefined coordinate were skipped.");
    return MakeIndexedMesh(weld.positions, weld.faces, &ctx.m_nProgress);
}
