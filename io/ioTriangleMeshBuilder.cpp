#include "io/ioTriangleMeshBuilder.h"

#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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

// The last step of the threaded welds: the faces left in `number` (three
// numbers per triangle, 0xFFFFFFFF in the first slot of a dropped one) are
// written in input order, each part at the offset the kept counts before it
// give; the parts' collapsed triangles are added to the dropped count.
void WriteKeptFaces(const uint32_t* number, size_t N, int threads, std::vector<size_t>& keptFaces,
                    const std::vector<long long>& degenerate, ioWeldResult& out)
{
    for (int t = 0; t < threads; ++t) {
        keptFaces[size_t(t) + 1] += keptFaces[size_t(t)];
        out.droppedDegenerate += degenerate[size_t(t)];
    }
    out.faces.resize(3 * keptFaces[size_t(threads)]);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        int* dst = out.faces.data() + 3 * keptFaces[size_t(t)];
        for (size_t i = b; i < e; ++i) {
            const uint32_t* n = &number[3 * i];
            if (n[0] == 0xFFFFFFFFu) continue;
            dst[0] = int(n[0]);
            dst[1] = int(n[1]);
            dst[2] = int(n[2]);
            dst += 3;
        }
    });
}

// Uninitialised scratch array for the weld's large tables, mapped straight
// from the system: nothing is zeroed before the threads first write it.
// (Huge pages were tried: no faster here, and compaction stalls on a
// fragmented machine.)
template <class T>
class ScratchArray {
public:
    explicit ScratchArray(size_t n) : m_bytes(std::max<size_t>(n * sizeof(T), 1))
    {
        void* p = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        m_p = static_cast<T*>(p);
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { reset(); }
    T& operator[](size_t i) { return m_p[i]; }
    const T& operator[](size_t i) const { return m_p[i]; }
    void reset()
    {
        if (m_p != nullptr) ::munmap(m_p, m_bytes);
        m_p = nullptr;
    }

private:
    size_t m_bytes;
    T* m_p = nullptr;
};

// Bits of the partition number taken from the top of a 64-bit hash, for
// about `perPart` items in each part.
int PartitionBits(size_t items, size_t perPart)
{
    int bits = 0;
    while (bits < 12 && (items >> bits) > perPart) ++bits;
    return bits;
}

size_t PartOf(uint64_t h, int bits) { return bits == 0 ? 0 : size_t(h >> (64 - bits)); }

// Set bits of a word, without relying on a popcount instruction.
inline uint32_t BitCount(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((x * 0x0101010101010101ull) >> 56);
}

size_t TableSizeFor(size_t items)
{
    size_t cap = 16;
    while (cap < items * 2) cap <<= 1;
    return cap;
}

// Where each thread's items of each part go in the part-ordered array: parts
// in order, and within a part the threads in order, so every part lists its
// items in ascending item order.  count[t * parts + p] becomes the offset.
// Returns the item total; partStart receives parts + 1 bounds.
size_t CountsToOffsets(std::vector<size_t>& count, int threads, size_t parts, std::vector<size_t>& partStart)
{
    partStart.assign(parts + 1, 0);
    size_t total = 0;
    for (size_t p = 0; p < parts; ++p) {
        partStart[p] = total;
        for (int t = 0; t < threads; ++t) {
            const size_t c = count[size_t(t) * parts + p];
            count[size_t(t) * parts + p] = total;
            total += c;
        }
    }
    partStart[parts] = total;
    return total;
}

// The tolerance merge on several threads, with the result of
// MergeWithinTolerance.  The positions with small coordinates are grouped by
// cell in parallel (cells split among the threads by hash); each position
// then looks for an earlier one within the tolerance in its eight cells.  The
// few that find one are settled in order on one thread exactly as the serial
// merge does: a position joins the smallest-numbered earlier position that
// kept its own number.
std::vector<int> MergeWithinToleranceThreaded(const std::vector<float>& unique, int threads)
{
    const size_t n = unique.size() / 3;
    std::vector<int> rep(n);
    constexpr double cell = 2 * kWeldTolerance;
    struct CellPoint {
        int64_t c[3];
        int id;
        int side[3];
    };
    auto small = [&](size_t i) {
        const float* p = &unique[3 * i];
        return std::fabs(p[0]) < 2 && std::fabs(p[1]) < 2 && std::fabs(p[2]) < 2;
    };
    auto cellOf = [&](size_t i, CellPoint& cp) {
        const float* p = &unique[3 * i];
        for (int k = 0; k < 3; ++k) {
            const double q = double(p[k]) / cell;
            const double f = std::floor(q);
            cp.c[k] = int64_t(f);
            cp.side[k] = (q - f) < 0.5 ? -1 : 1;
        }
        cp.id = int(i);
    };
    auto cellHash = [](const int64_t* c) { return MixHash(uint64_t(c[0]), uint64_t(c[1]), uint64_t(c[2])); };

    const int bits = PartitionBits(n, 4096);
    const size_t parts = size_t(1) << bits;
    std::vector<size_t> count(size_t(threads) * parts, 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(n, threads, t);
        size_t* cnt = &count[size_t(t) * parts];
        CellPoint cp;
        for (size_t i = b; i < e; ++i) {
            rep[i] = int(i);
            if (!small(i)) continue;
            cellOf(i, cp);
            ++cnt[PartOf(cellHash(cp.c), bits)];
        }
    });
    std::vector<size_t> partStart;
    const size_t total = CountsToOffsets(count, threads, parts, partStart);
    if (total == 0) return rep;
    ScratchArray<CellPoint> points(total);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(n, threads, t);
        size_t* at = &count[size_t(t) * parts];
        CellPoint cp;
        for (size_t i = b; i < e; ++i) {
            if (!small(i)) continue;
            cellOf(i, cp);
            points[at[PartOf(cellHash(cp.c), bits)]++] = cp;
        }
    });

    // Per part: cell -> first point of the cell, and a chain through the
    // cell's points in ascending order (indices into points).
    std::vector<size_t> tableStart(parts + 1, 0);
    for (size_t p = 0; p < parts; ++p)
        tableStart[p + 1] = tableStart[p] + TableSizeFor(partStart[p + 1] - partStart[p]);
    std::unique_ptr<uint32_t[]> table(new uint32_t[tableStart[parts]]);
    std::unique_ptr<uint32_t[]> next(new uint32_t[total]);
    constexpr uint32_t kEnd = 0xFFFFFFFFu;
    // One bit per hashed cell, set for every cell holding a point: most
    // neighbour cells are empty, and the bit says so without a table lookup.
    const size_t occupiedMask = TableSizeFor(16 * total) - 1;
    std::vector<uint64_t> occupied((occupiedMask + 1) / 64 + 1, 0);
    auto occupiedBit = [&](uint64_t h) { return (h >> 12) & occupiedMask; };
    auto within = [&](int i, int j) {
        const float* p = &unique[3 * size_t(i)];
        const float* q = &unique[3 * size_t(j)];
        return Within(p[0], q[0]) && Within(p[1], q[1]) && Within(p[2], q[2]);
    };
    // Points with an earlier point within the tolerance in one of their
    // cells; the own cell is checked while the cells are listed.
    std::unique_ptr<uint8_t[]> near(new uint8_t[total]);
    ReForEachPiece(threads, parts, [&](size_t p) {
        uint32_t* tab = &table[tableStart[p]];
        const size_t mask = tableStart[p + 1] - tableStart[p] - 1;
        std::fill(tab, tab + mask + 1, 0u);
        std::vector<uint32_t> last(mask + 1, kEnd);  // last point of each cell so far, by slot
        for (size_t k = partStart[p]; k < partStart[p + 1]; ++k) {
            const CellPoint& cp = points[k];
            next[k] = kEnd;
            near[k] = 0;
            const uint64_t h = cellHash(cp.c);
            size_t i = h & mask;
            for (;;) {
                if (tab[i] == 0) {
                    tab[i] = uint32_t(k + 1);
                    last[i] = uint32_t(k);
                    const size_t bit = occupiedBit(h);
                    std::atomic_ref<uint64_t>(occupied[bit / 64]).fetch_or(uint64_t(1) << (bit % 64),
                                                                          std::memory_order_relaxed);
                    break;
                }
                const int64_t* q = points[tab[i] - 1].c;
                if (q[0] == cp.c[0] && q[1] == cp.c[1] && q[2] == cp.c[2]) {
                    for (uint32_t j = tab[i] - 1; j != kEnd && !near[k]; j = next[j])
                        near[k] = within(cp.id, points[j].id);
                    next[last[i]] = uint32_t(k);
                    last[i] = uint32_t(k);
                    break;
                }
                i = (i + 1) & mask;
            }
        }
    });
    // First point of a cell, kEnd when the cell is empty.
    auto cellHead = [&](int64_t x, int64_t y, int64_t z) -> uint32_t {
        const int64_t c[3] = {x, y, z};
        const uint64_t h = cellHash(c);
        const size_t p = PartOf(h, bits);
        const uint32_t* tab = &table[tableStart[p]];
        const size_t mask = tableStart[p + 1] - tableStart[p] - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            if (tab[i] == 0) return kEnd;
            const int64_t* q = points[tab[i] - 1].c;
            if (q[0] == x && q[1] == y && q[2] == z) return tab[i] - 1;
        }
    };
    // The other seven cells, read once every cell is listed.
    std::vector<std::vector<uint32_t>> nearLists(static_cast<size_t>(threads));
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(total, threads, t);
        std::vector<uint32_t> found;  // handed over at the end: the list heads share cache lines
        for (size_t k = b; k < e; ++k) {
            const CellPoint& cp = points[k];
            bool isNear = near[k] != 0;
            for (int m = 1; m < 8 && !isNear; ++m) {
                const int64_t c[3] = {cp.c[0] + ((m & 1) ? cp.side[0] : 0), cp.c[1] + ((m & 2) ? cp.side[1] : 0),
                                      cp.c[2] + ((m & 4) ? cp.side[2] : 0)};
                const size_t bit = occupiedBit(cellHash(c));
                if ((occupied[bit / 64] & (uint64_t(1) << (bit % 64))) == 0) continue;
                for (uint32_t j = cellHead(c[0], c[1], c[2]); j != kEnd && points[j].id < cp.id; j = next[j])
                    if (within(cp.id, points[j].id)) {
                        isNear = true;
                        break;
                    }
            }
            if (isNear) found.push_back(uint32_t(k));
        }
        nearLists[size_t(t)] = std::move(found);
    });
    std::vector<uint32_t> pending;
    for (const auto& v : nearLists) pending.insert(pending.end(), v.begin(), v.end());
    if (pending.empty()) return rep;
    std::sort(pending.begin(), pending.end(), [&](uint32_t a, uint32_t b) { return points[a].id < points[b].id; });
    for (uint32_t k : pending) {
        const CellPoint& cp = points[k];
        int best = -1;
        for (int m = 0; m < 8; ++m) {
            const uint32_t head = cellHead(cp.c[0] + ((m & 1) ? cp.side[0] : 0), cp.c[1] + ((m & 2) ? cp.side[1] : 0),
                                           cp.c[2] + ((m & 4) ? cp.side[2] : 0));
            for (uint32_t j = head; j != kEnd; j = next[j]) {
                const int id = points[j].id;
                if (id >= cp.id || (best >= 0 && id >= best)) break;
                if (rep[size_t(id)] != id) continue;  // merged into another: not a cell member
                if (within(cp.id, id)) {
                    best = id;
                    break;
                }
            }
        }
        if (best >= 0) rep[size_t(cp.id)] = best;
    }
    return rep;
}

// The tolerance merge of the threaded welds: positions within the weld
// tolerance of an earlier one join it and the list is closed up.  Returns
// each old number's new one, or nothing when no position merged.
std::vector<int> MergeAndCompact(std::vector<float>& positions, int threads)
{
    const std::vector<int> rep = MergeWithinToleranceThreaded(positions, threads);
    std::vector<int> renumber;
    bool merged = false;
    for (size_t i = 0; i < rep.size() && !merged; ++i) merged = rep[i] != int(i);
    if (!merged) return renumber;
    renumber.resize(rep.size());
    size_t kept = 0;
    for (size_t i = 0; i < rep.size(); ++i) {
        if (rep[i] == int(i)) {
            renumber[i] = int(kept);
            if (kept != i)
                for (int k = 0; k < 3; ++k) positions[3 * kept + size_t(k)] = positions[3 * i + size_t(k)];
            ++kept;
        } else {
            renumber[i] = renumber[size_t(rep[i])];
        }
    }
    positions.resize(kept * 3);
    positions.shrink_to_fit();
    return renumber;
}

}  // namespace

namespace {

// The weld over any layout of corners: corner(t, k) gives coordinate k (0..8)
// of triangle t in file units.
template <class Corner>
void WeldCornersSerial(Corner corner9, size_t triangleCount, double unitFactor, ioWeldResult& out,
                       std::atomic<int>* progress)
{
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


// The weld on several threads, with the result of WeldCornersSerial:
//  1. every thread scales and hashes the corners of its run of triangles and
//     counts them per part (parts chosen by the top bits of the hash);
//  2. the corners are copied into one array ordered by part, each part in
//     corner order;
//  3. each part, on its own, finds the first corner of every distinct
//     position (a small table that stays in cache);
//  4. every corner takes the number of its position's first corner: the
//     count of first corners before that one, which numbers the positions
//     in order of first appearance.
// The tolerance merge and the face list follow as in the serial weld.
template <class Corner>
void WeldCornersThreaded(Corner corner9, size_t triangleCount, double unitFactor, ioWeldResult& out,
                         std::atomic<int>* progress, int threads)
{
    struct CornerEntry {
        uint32_t corner;
        float p[3];
    };
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const size_t N = triangleCount;
    const size_t C = 3 * N;
    auto report = [progress](int pct) {
        if (progress != nullptr) progress->store(pct);
    };
    auto scaled = [&](size_t t, float s[9]) {
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
            s[k] = static_cast<float>(corner9(t, k) * unitFactor);
            finite = finite && std::isfinite(s[k]);
        }
        return finite;
    };
    auto hashOf = [](const float* p) { return MixHash(FloatBits(p[0]), FloatBits(p[1]), FloatBits(p[2])); };

    const int bits = PartitionBits(C, 4096);
    const size_t parts = size_t(1) << bits;
    std::vector<size_t> count(size_t(threads) * parts, 0);
    std::vector<long long> nonFinite(static_cast<size_t>(threads), 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        size_t* cnt = &count[size_t(t) * parts];
        long long bad = 0;
        float s[9];
        for (size_t i = b; i < e; ++i) {
            if (!scaled(i, s)) {
                ++bad;
                continue;
            }
            for (int k = 0; k < 3; ++k) ++cnt[PartOf(hashOf(&s[3 * k]), bits)];
        }
        nonFinite[size_t(t)] = bad;
    });
    for (long long bad : nonFinite) out.droppedNonFinite += bad;
    report(10);

    std::vector<size_t> partStart;
    const size_t total = CountsToOffsets(count, threads, parts, partStart);
    ScratchArray<CornerEntry> entries(total);
    ScratchArray<uint32_t> number(C);  // per corner: its position's number
    // One bit per corner, set for the first corner of each position.
    std::vector<uint64_t> firstBits(C / 64 + 1, 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        size_t* at = &count[size_t(t) * parts];
        float s[9];
        for (size_t i = b; i < e; ++i) {
            // Written here first so that its pages are touched in order.
            number[3 * i] = number[3 * i + 1] = number[3 * i + 2] = kNone;
            if (!scaled(i, s)) continue;
            for (int k = 0; k < 3; ++k) {
                CornerEntry& ce = entries[at[PartOf(hashOf(&s[3 * k]), bits)]++];
                ce.corner = uint32_t(3 * i + size_t(k));
                ce.p[0] = s[3 * k];
                ce.p[1] = s[3 * k + 1];
                ce.p[2] = s[3 * k + 2];
            }
        }
    });
    report(25);

    // Per entry: the entry holding the first corner of the same position;
    // per part: its first corners, ascending, from the part's start on.
    ScratchArray<uint32_t> firstEntry(total);
    ScratchArray<uint32_t> firstList(total);
    std::vector<size_t> partFirsts(parts, 0);
    ReForEachPiece(threads, parts, [&](size_t p) {
        const size_t base = partStart[p];
        const size_t m = partStart[p + 1] - base;
        std::vector<uint32_t> table(TableSizeFor(m), 0);  // entry - base + 1 of each position seen
        const size_t mask = table.size() - 1;
        for (size_t k = 0; k < m; ++k) {
            const CornerEntry& ce = entries[base + k];
            const uint32_t bx = FloatBits(ce.p[0]), by = FloatBits(ce.p[1]), bz = FloatBits(ce.p[2]);
            for (size_t i = MixHash(bx, by, bz) & mask;; i = (i + 1) & mask) {
                const uint32_t slot = table[i];
                if (slot == 0) {
                    table[i] = uint32_t(k + 1);
                    firstEntry[base + k] = uint32_t(base + k);
                    firstList[base + partFirsts[p]++] = ce.corner;
                    break;
                }
                const CornerEntry& q = entries[base + slot - 1];
                if (FloatBits(q.p[0]) == bx && FloatBits(q.p[1]) == by && FloatBits(q.p[2]) == bz) {
                    firstEntry[base + k] = uint32_t(base + slot - 1);
                    break;
                }
            }
        }
    });
    // The bits of the first corners, each thread setting those of its own
    // run of words (found in every part's ascending list).
    ReRunParts(threads, [&](int t) {
        const auto [wb, we] = RePartRange(firstBits.size(), threads, t);
        for (size_t p = 0; p < parts; ++p) {
            const uint32_t* list = &firstList[partStart[p]];
            const uint32_t* stop = list + partFirsts[p];
            for (const uint32_t* c = std::lower_bound(list, stop, uint32_t(wb * 64)); c < stop && *c / 64 < we; ++c)
                firstBits[*c / 64] |= uint64_t(1) << (*c % 64);
        }
    });
    firstList.reset();
    report(45);

    // A position's number is the count of first corners before its own, read
    // from the bits and a running count per word of them.
    std::vector<uint32_t> wordRank(firstBits.size() + 1, 0);
    for (size_t w = 0; w < firstBits.size(); ++w) wordRank[w + 1] = wordRank[w] + BitCount(firstBits[w]);
    const size_t uniqueCount = wordRank[firstBits.size()];
    auto rank = [&](uint32_t c) {
        return wordRank[c / 64] + BitCount(firstBits[c / 64] & ((uint64_t(1) << (c % 64)) - 1));
    };
    out.positions.resize(3 * uniqueCount);
    ReForEachPiece(threads, parts, [&](size_t p) {
        for (size_t k = partStart[p]; k < partStart[p + 1]; ++k) {
            const CornerEntry& ce = entries[k];
            const size_t f = firstEntry[k];
            const uint32_t n = rank(entries[f].corner);
            number[ce.corner] = n;
            if (f == k) {
                float* dst = &out.positions[3 * size_t(n)];
                dst[0] = ce.p[0];
                dst[1] = ce.p[1];
                dst[2] = ce.p[2];
            }
        }
    });
    entries.reset();
    firstEntry.reset();
    report(55);

    // Tolerance merge and the final numbering in order of first appearance.
    const std::vector<int> renumber = MergeAndCompact(out.positions, threads);
    const bool merged = !renumber.empty();
    report(70);

    // Faces in input order without the collapsed ones: count, then copy.
    std::vector<size_t> keptFaces(size_t(threads) + 1, 0);
    std::vector<long long> degenerate(static_cast<size_t>(threads), 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        size_t kept = 0;
        long long collapsed = 0;
        for (size_t i = b; i < e; ++i) {
            uint32_t* c = &number[3 * i];
            if (c[0] == kNone) continue;
            if (merged)
                for (int k = 0; k < 3; ++k) c[k] = uint32_t(renumber[c[k]]);
            if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
                ++collapsed;
                c[0] = kNone;
                continue;
            }
            ++kept;
        }
        keptFaces[size_t(t) + 1] = kept;
        degenerate[size_t(t)] = collapsed;
    });
    WriteKeptFaces(&number[0], N, threads, keptFaces, degenerate, out);
    report(80);
}

// The weld over corner numbers on several threads, with the result of
// WeldCornersSerial over the triangles written out.  The point list is
// hashed once instead of every corner:
//  1. every point is scaled and entered in a shared table of exact
//     positions; its class is the point the table holds for that position
//     (a non-finite point has none);
//  2. every class takes the first corner that names one of its points, from
//     the triangles whose three points are finite;
//  3. the classes are numbered in order of those first corners (a count per
//     thread, then a running sum), each placed at its first corner's point;
// and the tolerance merge and the face list follow as in the corner weld.
void WeldIndexedThreaded(const float* points, size_t pointCount, const int* corners, size_t triangleCount,
                         double unitFactor, ioWeldResult& out, std::atomic<int>* progress, int threads)
{
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const size_t N = triangleCount;
    const size_t C = 3 * N;
    const size_t V = pointCount;
    auto report = [progress](int pct) {
        if (progress != nullptr) progress->store(pct);
    };

    // 1. Scaled points and their classes.  Slots hold the upper half of the
    // position's hash beside point + 1, entered by compare-and-swap: two
    // threads entering one position probe the same slots, so the loser finds
    // the winner's entry.
    ScratchArray<float> scaled(3 * V);
    ScratchArray<uint32_t> classOf(V);
    const size_t cap = TableSizeFor(V);
    ScratchArray<uint64_t> table(cap);
    // Emptied by the threads in runs first: the first touches of pages in
    // hash order from several threads at once stall on page faults.
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(cap, threads, t);
        std::memset(&table[b], 0, (e - b) * sizeof(uint64_t));
    });
    const size_t mask = cap - 1;
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(V, threads, t);
        for (size_t v = b; v < e; ++v) {
            float* s = &scaled[3 * v];
            bool finite = true;
            for (int k = 0; k < 3; ++k) {
                s[k] = static_cast<float>(double(points[3 * v + size_t(k)]) * unitFactor);
                finite = finite && std::isfinite(s[k]);
            }
            if (!finite) {
                classOf[v] = kNone;
                continue;
            }
            const uint32_t bx = FloatBits(s[0]), by = FloatBits(s[1]), bz = FloatBits(s[2]);
            const uint64_t h = MixHash(bx, by, bz);
            const uint64_t tag = h & 0xFFFFFFFF00000000ull;
            const uint64_t mine = tag | uint64_t(v + 1);
            for (size_t i = h & mask;; i = (i + 1) & mask) {
                std::atomic_ref<uint64_t> entry(table[i]);
                uint64_t slot = entry.load(std::memory_order_acquire);
                if (slot == 0) {
                    if (entry.compare_exchange_strong(slot, mine, std::memory_order_acq_rel)) {
                        classOf[v] = uint32_t(v);
                        break;
                    }
                }
                // slot now holds another point's entry.
                if ((slot & 0xFFFFFFFF00000000ull) == tag) {
                    const size_t w = size_t(uint32_t(slot)) - 1;
                    const float* q = &scaled[3 * w];
                    if (FloatBits(q[0]) == bx && FloatBits(q[1]) == by && FloatBits(q[2]) == bz) {
                        classOf[v] = uint32_t(w);
                        break;
                    }
                }
            }
        }
    });
    table.reset();
    report(15);

    // 2. The first corner of each class.  Each thread goes through its corners
    // in ascending order, so it lowers a class's entry at most once.
    ScratchArray<uint32_t> firstCorner(V);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(V, threads, t);
        for (size_t v = b; v < e; ++v) firstCorner[v] = kNone;
    });
    std::vector<long long> nonFinite(static_cast<size_t>(threads), 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        long long bad = 0;
        for (size_t i = b; i < e; ++i) {
            const int* c = &corners[3 * i];
            const uint32_t k0 = classOf[size_t(c[0])], k1 = classOf[size_t(c[1])], k2 = classOf[size_t(c[2])];
            if (k0 == kNone || k1 == kNone || k2 == kNone) {
                ++bad;
                continue;
            }
            const uint32_t k[3] = {k0, k1, k2};
            for (int j = 0; j < 3; ++j) {
                std::atomic_ref<uint32_t> first(firstCorner[k[j]]);
                const uint32_t mine = uint32_t(3 * i + size_t(j));
                uint32_t seen = first.load(std::memory_order_relaxed);
                while (mine < seen && !first.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
                }
            }
        }
        nonFinite[size_t(t)] = bad;
    });
    for (long long bad : nonFinite) out.droppedNonFinite += bad;
    report(30);

    // 3. Class numbers in order of first corners: each thread counts the first
    // corners in its run of corners, then numbers them from its offset.
    std::vector<size_t> firstCount(size_t(threads) + 1, 0);
    auto isFirst = [&](size_t corner) {
        const uint32_t k = classOf[size_t(corners[corner])];
        return k != kNone && firstCorner[k] == uint32_t(corner);
    };
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(C, threads, t);
        size_t n = 0;
        for (size_t c = b; c < e; ++c) n += isFirst(c) ? 1 : 0;
        firstCount[size_t(t) + 1] = n;
    });
    for (int t = 0; t < threads; ++t) firstCount[size_t(t) + 1] += firstCount[size_t(t)];
    out.positions.resize(3 * firstCount[size_t(threads)]);
    ScratchArray<uint32_t> classNumber(V);  // read only at the classes' own points
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(C, threads, t);
        size_t n = firstCount[size_t(t)];
        for (size_t c = b; c < e; ++c) {
            if (!isFirst(c)) continue;
            const size_t v = size_t(corners[c]);
            classNumber[classOf[v]] = uint32_t(n);
            const float* s = &scaled[3 * v];
            float* dst = &out.positions[3 * n];
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
            ++n;
        }
    });
    firstCorner.reset();
    scaled.reset();
    report(50);

    // Tolerance merge, then every class's final number.
    const std::vector<int> renumber = MergeAndCompact(out.positions, threads);
    const bool merged = !renumber.empty();
    report(70);
    auto finalNumber = [&](int point) {
        const uint32_t n = classNumber[classOf[size_t(point)]];
        return merged ? uint32_t(renumber[n]) : n;
    };

    // Faces in input order without the non-finite and collapsed ones: count,
    // then copy.
    ScratchArray<uint32_t> number(C);
    std::vector<size_t> keptFaces(size_t(threads) + 1, 0);
    std::vector<long long> degenerate(static_cast<size_t>(threads), 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        size_t kept = 0;
        long long collapsed = 0;
        for (size_t i = b; i < e; ++i) {
            const int* c = &corners[3 * i];
            uint32_t* n = &number[3 * i];
            if (classOf[size_t(c[0])] == kNone || classOf[size_t(c[1])] == kNone || classOf[size_t(c[2])] == kNone) {
                n[0] = kNone;
                continue;
            }
            n[0] = finalNumber(c[0]);
            n[1] = finalNumber(c[1]);
            n[2] = finalNumber(c[2]);
            if (n[0] == n[1] || n[1] == n[2] || n[0] == n[2]) {
                ++collapsed;
                n[0] = kNone;
                continue;
            }
            ++kept;
        }
        keptFaces[size_t(t) + 1] = kept;
        degenerate[size_t(t)] = collapsed;
    });
    WriteKeptFaces(&number[0], N, threads, keptFaces, degenerate, out);
    report(80);
}

template <class Corner>
void WeldCorners(Corner corner9, size_t triangleCount, double unitFactor, ioWeldResult& out,
                 std::atomic<int>* progress, int threads)
{
    out = ioWeldResult();
    if (triangleCount == 0) return;
    if (threads <= 0) threads = ioWorkerThreads(triangleCount, 50000);
    // Corner numbers are 32-bit in the threaded weld.
    if (threads > 1 && triangleCount < size_t(0x7FFFFFFF) / 3)
        WeldCornersThreaded(corner9, triangleCount, unitFactor, out, progress, threads);
    else
        WeldCornersSerial(corner9, triangleCount, unitFactor, out, progress);
}
}  // namespace

void WeldTriangleCorners(const float* corners, size_t triangleCount, double unitFactor, ioWeldResult& out,
                         std::atomic<int>* progress, int threads)
{
    WeldCorners([corners](size_t t, int k) { return double(corners[9 * t + size_t(k)]); }, triangleCount, unitFactor,
                out, progress, threads);
}

void WeldStlRecords(const char* records, size_t count, double unitFactor, ioWeldResult& out,
                    std::atomic<int>* progress, int threads)
{
    WeldCorners(
        [records](size_t t, int k) {
            uint32_t u;
            std::memcpy(&u, records + 50 * t + 12 + 4 * size_t(k), 4);
            if constexpr (std::endian::native == std::endian::big) u = __builtin_bswap32(u);
            return double(std::bit_cast<float>(u));
        },
        count, unitFactor, out, progress, threads);
}

void WeldIndexedTriangles(const float* points, size_t pointCount, const int* corners, size_t triangleCount,
                          double unitFactor, ioWeldResult& out, std::atomic<int>* progress, int threads)
{
    out = ioWeldResult();
    if (triangleCount == 0) return;
    if (threads <= 0) threads = ioWorkerThreads(triangleCount, 50000);
    // Hashing the points once pays when there are no more of them than
    // corners; numbers are 32-bit on that path.
    if (threads > 1 && triangleCount < size_t(0x7FFFFFFF) / 3 && pointCount <= 3 * triangleCount) {
        WeldIndexedThreaded(points, pointCount, corners, triangleCount, unitFactor, out, progress, threads);
        return;
    }
    WeldCorners([points, corners](size_t t,
                                  int k) { return double(points[3 * size_t(corners[3 * t + size_t(k) / 3]) + size_t(k) % 3]); },
                triangleCount, unitFactor, out, progress, threads);
}

ReMesh* MakeIndexedMesh(const std::vector<float>& positions, const std::vector<int>& faces, std::atomic<int>* progress,
                        int threads)
{
    auto* mesh = new ReMesh;
    const int nv = int(positions.size() / 3);
    const int nf = int(faces.size() / 3);
    // Records are written by the thread that first touches their pages.
    const int T = threads > 0 ? threads : ioWorkerThreads(size_t(nv) + size_t(nf), 100000);
    mesh->SetVertexArraySize(nv);
    ReVertex* v = mesh->GetVertexArray();
    ReRunParts(T, [&](int t) {
        const auto [b, e] = RePartRange(size_t(nv), T, t);
        for (size_t i = b; i < e; ++i) {
            v[i].Set(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
            v[i].m_nID = int(i);
            v[i].SetParentMesh(mesh);
        }
    });
    if (progress != nullptr) progress->store(85);
    if (nf > 0) {
        mesh->SetFaceArraySize(nf);
        ReTriangle* f = mesh->GetFaceArray();
        ReRunParts(T, [&](int t) {
            const auto [b, e] = RePartRange(size_t(nf), T, t);
            const size_t step = (e - b) / 16 + 1;
            for (size_t i = b; i < e; ++i) {
                const int a = faces[3 * i], bb = faces[3 * i + 1], c = faces[3 * i + 2];
                f[i].SetThreeVerticesID(a, bb, c);
                f[i].m_nID = int(i);
                f[i].SetParentMesh(mesh);
                ReVector<float> n = (v[bb] - v[a]).Cross(v[c] - v[a]);
                n.Normalize();
                f[i].SetNormal(n);
                // The calling thread's share stands for the whole.
                if (t == 0 && progress != nullptr && (i - b) % step == 0)
                    progress->store(85 + int(15 * (i - b) / (e - b)));
            }
        });
    }
    mesh->CalculateEdgesFromFacesAndVertices(nullptr, true);
    if (progress != nullptr) progress->store(100);
    return mesh;
}

namespace {

ReMesh* MeshFromWeld(ioImportContext& ctx, const ioWeldResult& weld)
{
    if (weld.droppedNonFinite > 0)
        ctx.AddMessage(std::to_wstring(weld.droppedNonFinite) +
                       L" triangles with an infinite or undefined coordinate were skipped.");
    return MakeIndexedMesh(weld.positions, weld.faces, &ctx.m_nProgress);
}

}  // namespace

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
    return MeshFromWeld(ctx, weld);
}

ReMesh* BuildMeshFromIndexedTriangles(ioImportContext& ctx, const std::vector<float>& points,
                                      std::unique_ptr<int[]> corners, size_t triangleCount)
{
    if (triangleCount == 0) return nullptr;
    ctx.m_nProgress = 0;
    ioWeldResult weld;
    WeldIndexedTriangles(points.data(), points.size() / 3, corners.get(), triangleCount, ctx.m_dUnitFactor, weld,
                         &ctx.m_nProgress);
    corners.reset();
    return MeshFromWeld(ctx, weld);
}
