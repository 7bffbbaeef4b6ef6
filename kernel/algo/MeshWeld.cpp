// Welding loose triangles into an indexed mesh, and the close-pair search of
// seam zipping.
//
// A weld runs in three steps:
//  1. exact: every corner's compared coordinates (its key) are entered in the
//     exact-position index; equal keys get one number, in order of first
//     appearance;
//  2. tolerance: the distinct keys within the tolerance of an earlier one
//     join it (cells twice the tolerance wide; see MergeWithinTolerance) and
//     the numbers close up;
//  3. faces: every finite triangle takes its corners' numbers and is kept
//     unless the drop rule removes it.
// On several threads steps 1 and 2 are split by hash into parts that settle
// on their own, and the numbering is rebuilt from the first corner of every
// position, so the result is bit for bit that of one thread.
#include "kernel/algo/MeshWeld.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <tuple>

#include "MeshMemory.h"
#include "kernel/ReParallel.h"
#include "kernel/RePositionIndex.h"

namespace {

using Index = RePositionIndex;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// --- Settings of one weld ----------------------------------------------------------

// What every step needs of the parameters.
struct Rule {
    double tolerance = 0;
    // Keys with a coordinate of this magnitude or more take no part in the
    // tolerance merge: floats there are spaced wider than the tolerance, and
    // such a position welds only with an equal one.
    double mergeLimit = 0;
    bool anyTwo = true;  // the drop rule
    bool listSources = false;

    bool Collapsed(uint32_t a, uint32_t b, uint32_t c) const
    {
        return anyTwo ? (a == b || b == c || a == c) : (a == b && b == c);
    }
    bool Mergeable(const float* p) const
    {
        return std::fabs(p[0]) < mergeLimit && std::fabs(p[1]) < mergeLimit && std::fabs(p[2]) < mergeLimit;
    }
    bool Within(const float* p, const float* q) const
    {
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(static_cast<float>(p[k] - q[k])) <= tolerance)) return false;
        return true;
    }
};

Rule MakeRule(const MeshWeldParams& params)
{
    Rule r;
    r.tolerance = params.tolerance;
    r.anyTwo = params.drop == MeshWeldDrop::AnyTwoShared;
    r.listSources = params.listSources;
    // The smallest power of two below which distinct floats can lie within
    // the tolerance: 2 for 1e-7.
    if (params.tolerance > 0) {
        r.mergeLimit = 0x1p-126;
        while (r.mergeLimit * 0x1p-24 <= params.tolerance && r.mergeLimit < 0x1p127) r.mergeLimit *= 2;
        if (r.mergeLimit >= 0x1p127) r.mergeLimit = std::numeric_limits<double>::infinity();
    }
    return r;
}

// --- Corners and their keys --------------------------------------------------------

// Coordinate k (0..8) of triangle t, from corners `stride` bytes apart.
struct StridedCorners {
    const char* base;
    size_t stride;
    float operator()(size_t t, int k) const
    {
        float f;
        std::memcpy(&f, base + stride * t + 4 * size_t(k), 4);
        return f;
    }
};

// Coordinate k of triangle t, through its pointer; corners `stride` bytes apart.
struct ScatteredCorners {
    const float* const* first;
    size_t stride;
    float operator()(size_t t, int k) const
    {
        float f;
        std::memcpy(&f, reinterpret_cast<const char*>(first[t]) + stride * size_t(k / 3) + 4 * size_t(k % 3), 4);
        return f;
    }
};

// Coordinate k of triangle t, through its corner numbers.
struct NumberedCorners {
    const float* points;
    const int* corners;
    float operator()(size_t t, int k) const
    {
        return points[3 * size_t(corners[3 * t + size_t(k) / 3]) + size_t(k) % 3];
    }
};

// Keys are the scaled corners themselves.  A triangle is finite when its
// scaled corners are.
template <class Read>
struct ScaledKeys {
    Read read;
    double unit;
    double far;  // scaled magnitudes at or beyond it count as non-finite
    static constexpr bool kNormalised = false;

    bool operator()(size_t t, float s[9]) const
    {
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
            s[k] = static_cast<float>(double(read(t, k)) * unit);
            finite = finite && std::fabs(s[k]) < far;
        }
        return finite;
    }
    void Position(size_t corner, float* out) const
    {
        for (int a = 0; a < 3; ++a)
            out[a] = static_cast<float>(double(read(corner / 3, int(corner % 3) * 3 + a)) * unit);
    }
};

// Keys are the corners divided per axis by the axis's largest magnitude.  A
// triangle is finite when its corners as read are.
template <class Read>
struct NormalisedKeys {
    Read read;
    double unit;
    double far;
    float largest[3];
    static constexpr bool kNormalised = true;

    bool operator()(size_t t, float s[9]) const
    {
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
            const float f = read(t, k);
            finite = finite && std::fabs(double(f) * unit) < far;
            const float m = largest[k % 3];
            s[k] = m > 0.0f ? f / m : 0.0f;
        }
        return finite;
    }
    void Position(size_t corner, float* out) const
    {
        for (int a = 0; a < 3; ++a)
            out[a] = static_cast<float>(double(read(corner / 3, int(corner % 3) * 3 + a)) * unit);
    }
};

// The largest magnitude of each axis over the triangles whose nine
// coordinates are finite.
template <class Read>
void LargestMagnitudes(const Read& read, size_t N, double unit, double far, int threads, float largest[3])
{
    std::vector<float> part(3 * size_t(threads), 0.0f);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        float m[3] = {0.0f, 0.0f, 0.0f};
        for (size_t i = b; i < e; ++i) {
            float c[9];
            bool finite = true;
            for (int k = 0; k < 9; ++k) {
                c[k] = read(i, k);
                finite = finite && std::fabs(double(c[k]) * unit) < far;
            }
            if (!finite) continue;
            for (int k = 0; k < 9; ++k) m[k % 3] = std::max(m[k % 3], std::fabs(c[k]));
        }
        std::copy(m, m + 3, &part[3 * size_t(t)]);
    });
    largest[0] = largest[1] = largest[2] = 0.0f;
    for (int t = 0; t < threads; ++t)
        for (int a = 0; a < 3; ++a) largest[a] = std::max(largest[a], part[3 * size_t(t) + size_t(a)]);
}

// --- Scratch memory and partitioning -----------------------------------------------

// Uninitialised scratch array for the weld's large tables, a large block
// of its own (ReTakeLargeBlock): nothing is zeroed before the threads first
// write it.  Large ones ask for huge pages: where page faults are dear
// (virtual machines) they cost more than the zeroing.
template <class T>
class ScratchArray {
public:
    explicit ScratchArray(size_t n) : m_bytes(std::max<size_t>(n * sizeof(T), 1))
    {
        m_p = static_cast<T*>(ReTakeLargeBlock(m_bytes));
    }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { reset(); }
    T& operator[](size_t i) { return m_p[i]; }
    const T& operator[](size_t i) const { return m_p[i]; }
    void reset()
    {
        if (m_p != nullptr) ReGiveLargeBlock(m_p, m_bytes);
        m_p = nullptr;
    }

private:
    size_t m_bytes;
    T* m_p = nullptr;
};

// Bits of the part number taken from the top of a 64-bit hash, for about
// `perPart` items in each part.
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

// --- Step 2: the tolerance merge ---------------------------------------------------

// The cell of a key (cells twice the tolerance wide) and, per axis, the side
// of the cell the key lies in: the only neighbour cell on that axis that can
// hold a key within the tolerance.
struct CellOf {
    int64_t c[3];
    int side[3];
    CellOf(const float* p, double cell)
    {
        for (int k = 0; k < 3; ++k) {
            const double q = double(p[k]) / cell;
            const double f = std::floor(q);
            c[k] = int64_t(f);
            side[k] = (q - f) < 0.5 ? -1 : 1;
        }
    }
    // The own cell (m = 0) and the seven neighbours toward the key's sides.
    void Neighbour(int m, int64_t out[3]) const
    {
        out[0] = c[0] + ((m & 1) ? side[0] : 0);
        out[1] = c[1] + ((m & 2) ? side[1] : 0);
        out[2] = c[2] + ((m & 4) ? side[2] : 0);
    }
};

uint64_t CellHash(const int64_t* c) { return Index::Mix(uint64_t(c[0]), uint64_t(c[1]), uint64_t(c[2])); }

// Every distinct key's representative: itself, or the smallest-numbered
// earlier key within the tolerance that kept its own number.
std::vector<int> MergeWithinTolerance(const std::vector<float>& keys, const Rule& rule)
{
    const size_t n = keys.size() / 3;
    std::vector<int> rep(n);
    const double cell = 2 * rule.tolerance;
    size_t mergeable = 0;
    for (size_t i = 0; i < n; ++i) mergeable += rule.Mergeable(&keys[3 * i]) ? 1 : 0;
    const size_t cap = Index::SlotsFor(mergeable);
    std::vector<int> head(cap, -1);  // cell slot -> first key in it
    std::vector<int64_t> slotKey(cap * 3);
    std::vector<int> next(n, -1);  // chain of keys within one cell
    const size_t mask = cap - 1;

    auto slotOf = [&](const int64_t* c, bool insert) -> long long {
        size_t i = CellHash(c) & mask;
        for (;;) {
            if (head[i] < 0) return insert ? (long long)i : -1;
            if (slotKey[3 * i] == c[0] && slotKey[3 * i + 1] == c[1] && slotKey[3 * i + 2] == c[2]) return (long long)i;
            i = (i + 1) & mask;
        }
    };

    for (size_t i = 0; i < n; ++i) {
        const float* p = &keys[3 * i];
        rep[i] = int(i);
        if (!rule.Mergeable(p)) continue;
        const CellOf co(p, cell);
        int best = -1;
        for (int m = 0; m < 8; ++m) {
            int64_t c[3];
            co.Neighbour(m, c);
            const long long s = slotOf(c, false);
            if (s < 0) continue;
            for (int j = head[size_t(s)]; j >= 0; j = next[size_t(j)]) {
                if (best >= 0 && j >= best) break;  // chains hold ascending numbers
                if (rule.Within(p, &keys[3 * size_t(j)])) {
                    best = j;
                    break;
                }
            }
        }
        if (best >= 0) {
            rep[i] = best;
            continue;
        }
        const long long s = slotOf(co.c, true);
        if (head[size_t(s)] < 0) {
            std::copy(co.c, co.c + 3, &slotKey[3 * size_t(s)]);
            head[size_t(s)] = int(i);
        } else {
            int j = head[size_t(s)];
            while (next[size_t(j)] >= 0) j = next[size_t(j)];
            next[size_t(j)] = int(i);
        }
    }
    return rep;
}

// The tolerance merge on several threads, with the result of
// MergeWithinTolerance.  The mergeable keys are grouped by cell in parallel
// (cells split among the threads by hash); each key then looks for an
// earlier one within the tolerance in its eight cells.  The few that find
// one are settled in order on one thread exactly as the serial merge does.
std::vector<int> MergeWithinToleranceThreaded(const std::vector<float>& keys, const Rule& rule, int threads)
{
    const size_t n = keys.size() / 3;
    std::vector<int> rep;
    ReMeshCore::ResizeLarge(rep, n);
    const double cell = 2 * rule.tolerance;
    struct CellPoint {
        int64_t c[3];
        int id;
        int side[3];
    };
    auto cellPoint = [&](size_t i, CellPoint& cp) {
        const CellOf co(&keys[3 * i], cell);
        std::copy(co.c, co.c + 3, cp.c);
        std::copy(co.side, co.side + 3, cp.side);
        cp.id = int(i);
    };
    auto mergeable = [&](size_t i) { return rule.Mergeable(&keys[3 * i]); };

    const int bits = PartitionBits(n, 4096);
    const size_t parts = size_t(1) << bits;
    std::vector<size_t> count(size_t(threads) * parts, 0);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(n, threads, t);
        size_t* cnt = &count[size_t(t) * parts];
        CellPoint cp;
        for (size_t i = b; i < e; ++i) {
            rep[i] = int(i);
            if (!mergeable(i)) continue;
            cellPoint(i, cp);
            ++cnt[PartOf(CellHash(cp.c), bits)];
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
            if (!mergeable(i)) continue;
            cellPoint(i, cp);
            points[at[PartOf(CellHash(cp.c), bits)]++] = cp;
        }
    });

    // Per part: cell -> first point of the cell, and a chain through the
    // cell's points in ascending order (indices into points).
    std::vector<size_t> tableStart(parts + 1, 0);
    for (size_t p = 0; p < parts; ++p)
        tableStart[p + 1] = tableStart[p] + Index::SlotsFor(partStart[p + 1] - partStart[p]);
    std::unique_ptr<uint32_t[]> table(new uint32_t[tableStart[parts]]);
    std::unique_ptr<uint32_t[]> next(new uint32_t[total]);
    constexpr uint32_t kEnd = 0xFFFFFFFFu;
    // One bit per hashed cell, set for every cell holding a point: most
    // neighbour cells are empty, and the bit says so without a table lookup.
    const size_t occupiedMask = Index::SlotsFor(16 * total) - 1;
    std::vector<uint64_t> occupied((occupiedMask + 1) / 64 + 1, 0);
    auto occupiedBit = [&](uint64_t h) { return (h >> 12) & occupiedMask; };
    auto within = [&](int i, int j) { return rule.Within(&keys[3 * size_t(i)], &keys[3 * size_t(j)]); };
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
            const uint64_t h = CellHash(cp.c);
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
    auto cellHead = [&](const int64_t* c) -> uint32_t {
        const uint64_t h = CellHash(c);
        const size_t p = PartOf(h, bits);
        const uint32_t* tab = &table[tableStart[p]];
        const size_t mask = tableStart[p + 1] - tableStart[p] - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            if (tab[i] == 0) return kEnd;
            const int64_t* q = points[tab[i] - 1].c;
            if (q[0] == c[0] && q[1] == c[1] && q[2] == c[2]) return tab[i] - 1;
        }
    };
    auto neighbour = [](const CellPoint& cp, int m, int64_t out[3]) {
        out[0] = cp.c[0] + ((m & 1) ? cp.side[0] : 0);
        out[1] = cp.c[1] + ((m & 2) ? cp.side[1] : 0);
        out[2] = cp.c[2] + ((m & 4) ? cp.side[2] : 0);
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
                int64_t c[3];
                neighbour(cp, m, c);
                const size_t bit = occupiedBit(CellHash(c));
                if ((occupied[bit / 64] & (uint64_t(1) << (bit % 64))) == 0) continue;
                for (uint32_t j = cellHead(c); j != kEnd && points[j].id < cp.id; j = next[j])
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
            int64_t c[3];
            neighbour(cp, m, c);
            for (uint32_t j = cellHead(c); j != kEnd; j = next[j]) {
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

// The tolerance merge: keys within the tolerance of an earlier one join it
// and the list closes up (firsts, when given, the first corner of each key,
// closes up with it).  Returns each old number's new one, or nothing when no
// key merged.
std::vector<int> MergeAndCompact(std::vector<float>& keys, std::vector<uint32_t>* firsts, const Rule& rule,
                                 int threads)
{
    std::vector<int> renumber;
    if (!(rule.tolerance > 0)) return renumber;
    const std::vector<int> rep =
        threads > 1 ? MergeWithinToleranceThreaded(keys, rule, threads) : MergeWithinTolerance(keys, rule);
    bool merged = false;
    for (size_t i = 0; i < rep.size() && !merged; ++i) merged = rep[i] != int(i);
    if (!merged) return renumber;
    ReMeshCore::ResizeLarge(renumber, rep.size());
    size_t kept = 0;
    for (size_t i = 0; i < rep.size(); ++i) {
        if (rep[i] == int(i)) {
            renumber[i] = int(kept);
            if (kept != i) {
                for (int k = 0; k < 3; ++k) keys[3 * kept + size_t(k)] = keys[3 * i + size_t(k)];
                if (firsts != nullptr) (*firsts)[kept] = (*firsts)[i];
            }
            ++kept;
        } else {
            renumber[i] = renumber[size_t(rep[i])];
        }
    }
    keys.resize(kept * 3);
    keys.shrink_to_fit();
    if (firsts != nullptr) firsts->resize(kept);
    return renumber;
}

// The vertices' positions: with normalised keys, each vertex's first corner
// scaled; otherwise the keys are the positions.
template <class Keys>
void PlaceVertices(const Keys& keys, std::vector<float>& unique, const std::vector<uint32_t>& firsts, int threads,
                   MeshWeldResult& out)
{
    if constexpr (Keys::kNormalised) {
        const size_t n = firsts.size();
        ReMeshCore::ResizeLarge(out.positions, 3 * n);
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(n, threads, t);
            for (size_t i = b; i < e; ++i) keys.Position(firsts[i], &out.positions[3 * i]);
        });
    } else {
        (void)keys;
        (void)firsts;
        (void)threads;
        out.positions = std::move(unique);
        out.positions.shrink_to_fit();
    }
}

// --- Step 3: the faces -------------------------------------------------------------

// The faces left in `number` (three numbers per triangle, kNone in the first
// slot of a dropped one) are written in input order, each part at the offset
// the kept counts before it give; the parts' collapsed triangles are added to
// the dropped count.
void WriteKeptFaces(const uint32_t* number, size_t N, int threads, std::vector<size_t>& keptFaces,
                    const std::vector<long long>& degenerate, const Rule& rule, MeshWeldResult& out)
{
    for (int t = 0; t < threads; ++t) {
        keptFaces[size_t(t) + 1] += keptFaces[size_t(t)];
        out.droppedDegenerate += degenerate[size_t(t)];
    }
    ReMeshCore::ResizeLarge(out.faces, 3 * keptFaces[size_t(threads)]);
    if (rule.listSources) ReMeshCore::ResizeLarge(out.sources, keptFaces[size_t(threads)]);
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(N, threads, t);
        int* dst = out.faces.data() + 3 * keptFaces[size_t(t)];
        int* src = rule.listSources ? out.sources.data() + keptFaces[size_t(t)] : nullptr;
        for (size_t i = b; i < e; ++i) {
            const uint32_t* n = &number[3 * i];
            if (n[0] == kNone) continue;
            dst[0] = int(n[0]);
            dst[1] = int(n[1]);
            dst[2] = int(n[2]);
            dst += 3;
            if (src != nullptr) *src++ = int(i);
        }
    });
}

// --- The weld on one thread --------------------------------------------------------

template <class Keys>
bool WeldSerial(const Keys& keys, size_t N, const Rule& rule, const ReProgress& progress, MeshWeldResult& out)
{
    // A scanned surface has about half as many vertices as triangles.
    Index index(N / 2 + 16);
    std::vector<float> unique;  // keys of the distinct positions, in order of first appearance
    unique.reserve((N / 2 + 16) * 3);
    std::vector<uint32_t> firsts;  // with normalised keys: the first corner of each
    auto at = [&unique](uint32_t i) { return &unique[3 * size_t(i)]; };
    // The faces are written as the corners are numbered; without a tolerance
    // the numbers are final and collapsed triangles are left out at once.
    const bool merging = rule.tolerance > 0;
    ReMeshCore::ResizeLarge(out.faces, N * 3);
    if (rule.listSources) ReMeshCore::ResizeLarge(out.sources, N);
    int* face = out.faces.data();
    int* source = out.sources.data();
    const ReProgress enter = progress.Sub(0, 85);
    for (size_t t = 0; t < N; ++t) {
        if (!enter.Tick(int64_t(t), int64_t(N))) return false;
        float s[9];
        if (!keys(t, s)) {
            ++out.droppedNonFinite;
            continue;
        }
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t fresh = uint32_t(unique.size() / 3);
            c[k] = index.FindOrAdd(&s[3 * k], fresh, at);
            if (c[k] == fresh) {
                unique.push_back(s[3 * k]);
                unique.push_back(s[3 * k + 1]);
                unique.push_back(s[3 * k + 2]);
                if constexpr (Keys::kNormalised) firsts.push_back(uint32_t(3 * t + size_t(k)));
            }
        }
        if (!merging && rule.Collapsed(c[0], c[1], c[2])) {
            ++out.droppedDegenerate;
            continue;
        }
        face[0] = int(c[0]), face[1] = int(c[1]), face[2] = int(c[2]);
        face += 3;
        if (rule.listSources) *source++ = int(t);
    }
    index.Release();
    if (!progress.ReportShare(85)) return false;

    const std::vector<int> renumber = MergeAndCompact(unique, Keys::kNormalised ? &firsts : nullptr, rule, 1);
    PlaceVertices(keys, unique, firsts, 1, out);
    if (!progress.ReportShare(90)) return false;

    // After a merge: the final numbers, and the triangles it collapsed left out.
    if (merging) {
        int* kept = out.faces.data();
        int* keptSource = out.sources.data();
        const size_t written = size_t(face - out.faces.data()) / 3;
        for (size_t i = 0; i < written; ++i) {
            const int* f = &out.faces[3 * i];
            const int a = renumber.empty() ? f[0] : renumber[size_t(f[0])];
            const int b = renumber.empty() ? f[1] : renumber[size_t(f[1])];
            const int d = renumber.empty() ? f[2] : renumber[size_t(f[2])];
            if (rule.Collapsed(uint32_t(a), uint32_t(b), uint32_t(d))) {
                ++out.droppedDegenerate;
                continue;
            }
            kept[0] = a, kept[1] = b, kept[2] = d;
            kept += 3;
            if (rule.listSources) *keptSource++ = out.sources[i];
        }
        face = kept;
        source = keptSource;
    }
    out.faces.resize(size_t(face - out.faces.data()));
    out.faces.shrink_to_fit();
    if (rule.listSources) {
        out.sources.resize(size_t(source - out.sources.data()));
        out.sources.shrink_to_fit();
    }
    return progress.Done();
}

// --- The weld of corners on several threads ----------------------------------------

// The weld on several threads, with the result of WeldSerial:
//  1. every thread makes the keys of its run of triangles and counts them per
//     part (parts chosen by the top bits of the hash);
//  2. the corners are copied into one array ordered by part, each part in
//     corner order;
//  3. each part, on its own, finds the first corner of every distinct
//     position (a small index that stays in cache);
//  4. every corner takes the number of its position's first corner: the
//     count of first corners before that one, which numbers the positions
//     in order of first appearance.
// The tolerance merge and the face list follow as on one thread.
template <class Keys>
bool WeldThreaded(const Keys& keys, size_t N, const Rule& rule, int threads, const ReProgress& progress,
                  MeshWeldResult& out)
{
    struct CornerEntry {
        uint32_t corner;
        float p[3];
    };
    const size_t C = 3 * N;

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
            if (!keys(i, s)) {
                ++bad;
                continue;
            }
            for (int k = 0; k < 3; ++k) ++cnt[PartOf(Index::Hash(&s[3 * k]), bits)];
        }
        nonFinite[size_t(t)] = bad;
    });
    for (long long bad : nonFinite) out.droppedNonFinite += bad;
    if (!progress.ReportShare(12)) return false;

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
            if (!keys(i, s)) continue;
            for (int k = 0; k < 3; ++k) {
                CornerEntry& ce = entries[at[PartOf(Index::Hash(&s[3 * k]), bits)]++];
                ce.corner = uint32_t(3 * i + size_t(k));
                ce.p[0] = s[3 * k];
                ce.p[1] = s[3 * k + 1];
                ce.p[2] = s[3 * k + 2];
            }
        }
    });
    if (!progress.ReportShare(31)) return false;

    // Per entry: the entry holding the first corner of the same position;
    // per part: its first corners, ascending, from the part's start on.
    ScratchArray<uint32_t> firstEntry(total);
    ScratchArray<uint32_t> firstList(total);
    std::vector<size_t> partFirsts(parts, 0);
    // One index per thread, emptied for each part it takes.
    std::atomic<size_t> nextPart{0};
    ReRunParts(int(std::min<size_t>(size_t(threads), parts)), [&](int) {
        Index index;
        for (size_t p; (p = nextPart.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            const size_t base = partStart[p];
            const size_t m = partStart[p + 1] - base;
            index.Reset(m);
            auto at = [&](uint32_t k) { return entries[base + k].p; };
            for (size_t k = 0; k < m; ++k) {
                const uint32_t f = index.FindOrAdd(entries[base + k].p, uint32_t(k), at);
                firstEntry[base + k] = uint32_t(base + f);
                if (f == k) firstList[base + partFirsts[p]++] = entries[base + k].corner;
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
    if (!progress.ReportShare(56)) return false;

    // A position's number is the count of first corners before its own, read
    // from the bits and a running count per word of them.
    std::vector<uint32_t> wordRank(firstBits.size() + 1, 0);
    for (size_t w = 0; w < firstBits.size(); ++w) wordRank[w + 1] = wordRank[w] + BitCount(firstBits[w]);
    const size_t uniqueCount = wordRank[firstBits.size()];
    auto rank = [&](uint32_t c) {
        return wordRank[c / 64] + BitCount(firstBits[c / 64] & ((uint64_t(1) << (c % 64)) - 1));
    };
    std::vector<float> unique;
    ReMeshCore::ResizeLarge(unique, 3 * uniqueCount);
    std::vector<uint32_t> firsts(Keys::kNormalised ? uniqueCount : 0);
    ReForEachPiece(threads, parts, [&](size_t p) {
        for (size_t k = partStart[p]; k < partStart[p + 1]; ++k) {
            const CornerEntry& ce = entries[k];
            const size_t f = firstEntry[k];
            const uint32_t n = rank(entries[f].corner);
            number[ce.corner] = n;
            if (f == k) {
                float* dst = &unique[3 * size_t(n)];
                dst[0] = ce.p[0];
                dst[1] = ce.p[1];
                dst[2] = ce.p[2];
                if constexpr (Keys::kNormalised) firsts[n] = ce.corner;
            }
        }
    });
    entries.reset();
    firstEntry.reset();
    if (!progress.ReportShare(69)) return false;

    // Tolerance merge and the final numbering in order of first appearance.
    const std::vector<int> renumber = MergeAndCompact(unique, Keys::kNormalised ? &firsts : nullptr, rule, threads);
    const bool merged = !renumber.empty();
    PlaceVertices(keys, unique, firsts, threads, out);
    if (!progress.ReportShare(87)) return false;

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
            if (rule.Collapsed(c[0], c[1], c[2])) {
                ++collapsed;
                c[0] = kNone;
                continue;
            }
            ++kept;
        }
        keptFaces[size_t(t) + 1] = kept;
        degenerate[size_t(t)] = collapsed;
    });
    WriteKeptFaces(&number[0], N, threads, keptFaces, degenerate, rule, out);
    return progress.Done();
}

// --- The weld of numbered corners on several threads -------------------------------

// The weld over corner numbers on several threads, with the result of the
// weld over the triangles written out.  The point list is hashed once
// instead of every corner:
//  1. every point is scaled and entered in one shared index of exact
//     positions; its class is the point the index holds for that position
//     (a non-finite point has none);
//  2. every class takes the first corner that names one of its points, from
//     the triangles whose three points are finite;
//  3. the classes are numbered in order of those first corners (a count per
//     thread, then a running sum), each placed at its first corner's point;
// and the tolerance merge and the face list follow as in the corner weld.
bool WeldNumberedThreaded(const float* points, size_t pointCount, const int* corners, size_t triangleCount,
                          double unitFactor, double far, const Rule& rule, int threads,
                          const ReProgress& progress, MeshWeldResult& out)
{
    const size_t N = triangleCount;
    const size_t C = 3 * N;
    const size_t V = pointCount;

    // 1. Scaled points and their classes.
    ScratchArray<float> scaled(3 * V);
    ScratchArray<uint32_t> classOf(V);
    {
        Index index(V, threads);
        auto at = [&](uint32_t w) { return &scaled[3 * size_t(w)]; };
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(V, threads, t);
            for (size_t v = b; v < e; ++v) {
                float* s = &scaled[3 * v];
                bool finite = true;
                for (int k = 0; k < 3; ++k) {
                    s[k] = static_cast<float>(double(points[3 * v + size_t(k)]) * unitFactor);
                    finite = finite && std::fabs(s[k]) < far;
                }
                classOf[v] = finite ? index.FindOrAddShared(s, uint32_t(v), at) : kNone;
            }
        });
    }
    if (!progress.ReportShare(19)) return false;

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
    if (!progress.ReportShare(37)) return false;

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
    std::vector<float> unique;
    ReMeshCore::ResizeLarge(unique, 3 * firstCount[size_t(threads)]);
    ScratchArray<uint32_t> classNumber(V);  // read only at the classes' own points
    ReRunParts(threads, [&](int t) {
        const auto [b, e] = RePartRange(C, threads, t);
        size_t n = firstCount[size_t(t)];
        for (size_t c = b; c < e; ++c) {
            if (!isFirst(c)) continue;
            const size_t v = size_t(corners[c]);
            classNumber[classOf[v]] = uint32_t(n);
            const float* s = &scaled[3 * v];
            float* dst = &unique[3 * n];
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
            ++n;
        }
    });
    firstCorner.reset();
    scaled.reset();
    if (!progress.ReportShare(62)) return false;

    // Tolerance merge, then every class's final number.
    const std::vector<int> renumber = MergeAndCompact(unique, nullptr, rule, threads);
    const bool merged = !renumber.empty();
    out.positions = std::move(unique);
    if (!progress.ReportShare(87)) return false;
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
            if (rule.Collapsed(n[0], n[1], n[2])) {
                ++collapsed;
                n[0] = kNone;
                continue;
            }
            ++kept;
        }
        keptFaces[size_t(t) + 1] = kept;
        degenerate[size_t(t)] = collapsed;
    });
    WriteKeptFaces(&number[0], N, threads, keptFaces, degenerate, rule, out);
    return progress.Done();
}

// --- Dispatch ----------------------------------------------------------------------

// Corner numbers are 32-bit on the threaded paths.
bool Threadable(size_t triangleCount, int threads) { return threads > 1 && triangleCount < size_t(0x7FFFFFFF) / 3; }

template <class Keys>
bool WeldKeys(const Keys& keys, size_t N, const Rule& rule, int threads, const ReProgress& progress,
              MeshWeldResult& out)
{
    return Threadable(N, threads) ? WeldThreaded(keys, N, rule, threads, progress, out)
                                  : WeldSerial(keys, N, rule, progress, out);
}

template <class Read>
bool WeldRead(const Read& read, size_t N, const MeshWeldParams& params, const Rule& rule, int threads,
              const ReProgress& progress, MeshWeldResult& out)
{
    if (params.normalise == MeshWeldNormalise::None)
        return WeldKeys(ScaledKeys<Read>{read, params.unitFactor, params.farLimit}, N, rule, threads, progress, out);
    NormalisedKeys<Read> keys{read, params.unitFactor, params.farLimit, {0.0f, 0.0f, 0.0f}};
    LargestMagnitudes(read, N, params.unitFactor, params.farLimit, Threadable(N, threads) ? threads : 1,
                      keys.largest);
    if (!progress.ReportShare(10)) return false;
    return WeldKeys(keys, N, rule, threads, progress.Sub(10, 100), out);
}

MeshWeldResult Refused(const char* reason)
{
    MeshWeldResult r;
    r.Refuse(reason);
    return r;
}

}  // namespace

MeshWeldResult WeldMesh(const MeshWeldInput& input, const MeshWeldParams& params)
{
    const ReProgress& progress = params.progress;
    // Preconditions, before anything is made.
    if (!(params.tolerance >= 0)) return Refused("the weld tolerance is negative or not a number");
    if (!(params.unitFactor > 0) || !std::isfinite(params.unitFactor))
        return Refused("the unit factor is not a finite number above 0");
    const size_t N = input.triangleCount;
    const bool numbered = input.cornerNumbers != nullptr;
    const bool scattered = input.scattered != nullptr;
    if (N > 0 && !numbered && !scattered && input.corners == nullptr) return Refused("no triangles are given");
    if (N > 0 && !numbered && !scattered && input.stride < 36)
        return Refused("the triangle stride is shorter than nine floats");
    if (N > 0 && scattered && input.stride < 12) return Refused("the corner stride is shorter than three floats");
    if (N > 0 && numbered && input.points == nullptr && input.pointCount > 0) return Refused("no points are given");
    int threads = params.threads;
    if (threads <= 0) threads = ReThreadsForItems(N, 50000);
    if (numbered && N > 0) {
        std::vector<char> bad(static_cast<size_t>(threads), 0);
        ReRunParts(threads, [&](int t) {
            const auto [b, e] = RePartRange(3 * N, threads, t);
            for (size_t c = b; c < e; ++c)
                if (input.cornerNumbers[c] < 0 || size_t(input.cornerNumbers[c]) >= input.pointCount) {
                    bad[size_t(t)] = 1;
                    break;
                }
        });
        if (std::find(bad.begin(), bad.end(), 1) != bad.end()) return Refused("a corner number names no point");
    }

    MeshWeldResult out;
    out.status = ReAlgoStatus::Done;
    if (N == 0) {
        progress.Done();
        return out;
    }
    const Rule rule = MakeRule(params);
    bool finished;
    if (numbered && params.normalise == MeshWeldNormalise::None && Threadable(N, threads) &&
        input.pointCount <= 3 * N) {
        // Hashing the points once pays when there are no more of them than
        // corners.
        finished = WeldNumberedThreaded(input.points, input.pointCount, input.cornerNumbers, N, params.unitFactor,
                                        params.farLimit, rule, threads, progress, out);
    } else if (scattered) {
        finished = WeldRead(ScatteredCorners{input.scattered, input.stride}, N, params, rule, threads, progress, out);
    } else if (numbered) {
        const NumberedCorners read{input.points, input.cornerNumbers};
        finished = WeldRead(read, N, params, rule, threads, progress, out);
    } else {
        finished = WeldRead(StridedCorners{input.corners, input.stride}, N, params, rule, threads, progress, out);
    }
    if (!finished) {
        MeshWeldResult stopped;
        stopped.Stop();
        return stopped;
    }
    return out;
}

// --- Close pairs -------------------------------------------------------------------

std::vector<MeshWeldPair> FindWeldPairs(const float* first, size_t firstCount, const float* second,
                                        size_t secondCount, double distance)
{
    std::vector<MeshWeldPair> pairs;
    if (!(distance >= 0) || firstCount == 0 || secondCount == 0) return pairs;
    // Cells a little wider than the distance: a pair within it lies in the
    // same cell or in neighbouring ones on every axis, rounding included.
    const double cell = distance > 0 ? distance * (1 + 1e-6) : 1.0;
    struct Cell {
        int64_t c[3];
        int point;
        bool operator<(const Cell& o) const
        {
            return std::tie(c[0], c[1], c[2], point) < std::tie(o.c[0], o.c[1], o.c[2], o.point);
        }
    };
    auto cellOf = [cell](const float* p, int64_t c[3]) {
        constexpr double kFar = 0x1p62;  // beyond it cells merge; still only true pairs are kept
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(p[k])) return false;
            c[k] = int64_t(std::clamp(std::floor(double(p[k]) / cell), -kFar, kFar));
        }
        return true;
    };
    std::vector<Cell> cells;
    cells.reserve(secondCount);
    for (size_t j = 0; j < secondCount; ++j) {
        Cell e;
        e.point = int(j);
        if (cellOf(&second[3 * j], e.c)) cells.push_back(e);
    }
    std::sort(cells.begin(), cells.end());
    for (size_t i = 0; i < firstCount; ++i) {
        const float* p = &first[3 * i];
        int64_t c[3];
        if (!cellOf(p, c)) continue;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const Cell lo{{c[0] + dx, c[1] + dy, c[2] + dz}, -1};
                    for (auto it = std::upper_bound(cells.begin(), cells.end(), lo);
                         it != cells.end() && it->c[0] == lo.c[0] && it->c[1] == lo.c[1] && it->c[2] == lo.c[2]; ++it) {
                        const float* q = &second[3 * size_t(it->point)];
                        double s = 0.0;
                        for (int k = 0; k < 3; ++k) {
                            const double d = static_cast<double>(p[k]) - q[k];
                            s += d * d;
                        }
                        const double d = std::sqrt(s);
                        if (d <= distance) pairs.push_back({d, int(i), it->point});
                    }
                }
    }
    std::sort(pairs.begin(), pairs.end(), [](const MeshWeldPair& a, const MeshWeldPair& b) {
        return std::tie(a.distance, a.first, a.second) < std::tie(b.distance, b.first, b.second);
    });
    return pairs;
}
