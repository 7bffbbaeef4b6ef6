#include "kernel/algo/MeshClusterCopy.h"

#include "kernel/ReHugePages.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "MixBits.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Work is cut into fixed pieces and hashed into a fixed number of buckets,
// so the numbering never depends on the thread count.
constexpr std::size_t kPiece = 65536;
constexpr int kBuckets = 64;
constexpr std::uint8_t kNoBucket = 0xff;
constexpr double kCellLimit = 1073741824.0;  // 2^30 cells each way from the origin

using ReMeshCore::MixBits;

using Triple = std::array<std::int32_t, 3>;

std::uint64_t Hash(const Triple& t)
{
    return MixBits(static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[0])) * 0x9e3779b97f4a7c15ULL ^
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[1])) * 0xc2b2ae3d27d4eb4fULL ^
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[2])) * 0x165667b19e3779f9ULL);
}

std::uint8_t BucketOf(std::uint64_t hash) { return static_cast<std::uint8_t>(hash >> 58); }

std::size_t Pieces(std::size_t n) { return (n + kPiece - 1) / kPiece; }

// All work arrays of one build are cut from one block that asks for huge
// pages: fresh pages are costly to fault in one by one, and the arrays are
// written before they are read, so nothing is zeroed first.
class Arena {
public:
    explicit Arena(std::size_t bytes) : m_Block(std::make_unique_for_overwrite<std::byte[]>(bytes)), m_nBytes(bytes)
    {
        ReAdviseHugePages(m_Block.get(), bytes, std::size_t(2) << 20);
    }
    template <class T>
    T* Take(std::size_t n)
    {
        m_nUsed = (m_nUsed + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
        T* p = reinterpret_cast<T*>(m_Block.get() + m_nUsed);
        m_nUsed += n * sizeof(T);
        return m_nUsed <= m_nBytes ? p : nullptr;
    }
    // Gives back everything taken after `mark` (a value of Used()).
    std::size_t Used() const { return m_nUsed; }
    void Release(std::size_t mark) { m_nUsed = mark; }
    // Room for arrays of these element sizes and counts.
    static std::size_t Size(std::initializer_list<std::size_t> bytes)
    {
        std::size_t total = 256;
        for (std::size_t b : bytes)
            total += b + alignof(std::max_align_t);
        return total;
    }

private:
    std::unique_ptr<std::byte[]> m_Block;
    std::size_t m_nBytes;
    std::size_t m_nUsed = 0;
};

// What the builder keeps per vertex and per face: one record each, so a
// pass touches one array.
struct VertexCell {
    Triple cell;
    std::int32_t cluster;  // copy vertex
    std::uint64_t hash;    // of the cell
    std::uint8_t used;     // a corner of a drawable face
    std::uint8_t bucket;   // kNoBucket: takes no part
};
struct FaceCells {
    Triple cells;                // the corners' copy vertices (lowest first)
    std::array<float, 3> cross;  // of the face's sides: twice its area
    std::uint64_t hash;          // of the sorted cells
    std::int32_t key;            // its set of cells among all the faces' sets
    std::uint8_t drawable;
    std::uint8_t bucket;  // kNoBucket: two corners share a cell, or not drawable
    std::uint8_t run;     // of a kept face: Run below
    std::uint8_t turned;  // of a kept face: drawn the other way round
};

// The runs the kept faces come in (see ReClusterCopyResult).
enum Run : std::uint8_t { kForward, kReversed, kBalanced, kRuns };

// +1 when cells turned lowest first run the way of their sorted order, -1
// for the other turning of the same set.
int Turning(const Triple& t) { return t[1] < t[2] ? 1 : -1; }

// The items of each bucket in ascending order, bucket after bucket:
// items start[b] .. start[b + 1] - 1 of `order` are bucket b's.  Items of
// no bucket are left out.
template <class Record>
void GroupByBucket(const Record* records, std::size_t n, int threads, Arena& arena, int*& order,
                   std::vector<std::size_t>& start)
{
    const std::size_t pieces = Pieces(n);
    std::vector<std::array<std::size_t, kBuckets>> at(pieces);
    ReForEachPiece(threads, pieces, [&](std::size_t p) {
        at[p].fill(0);
        for (std::size_t i = p * kPiece, e = std::min(n, (p + 1) * kPiece); i < e; ++i)
            if (records[i].bucket != kNoBucket)
                ++at[p][records[i].bucket];
    });
    start.assign(kBuckets + 1, 0);
    std::size_t running = 0;
    for (int b = 0; b < kBuckets; ++b) {
        start[static_cast<std::size_t>(b)] = running;
        for (std::size_t p = 0; p < pieces; ++p) {
            const std::size_t count = at[p][static_cast<std::size_t>(b)];
            at[p][static_cast<std::size_t>(b)] = running;
            running += count;
        }
    }
    start[kBuckets] = running;
    order = arena.Take<int>(running);
    ReForEachPiece(threads, pieces, [&](std::size_t p) {
        for (std::size_t i = p * kPiece, e = std::min(n, (p + 1) * kPiece); i < e; ++i)
            if (records[i].bucket != kNoBucket)
                order[at[p][records[i].bucket]++] = static_cast<int>(i);
    });
}

// Open addressing over triples: the index of each distinct triple, in the
// order first met.  Its slots and keys lie in the caller's arrays, sized
// for `expected` triples by Slots() and `expected` keys.
class TripleTable {
public:
    static std::size_t Slots(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        return capacity;
    }
    TripleTable(std::size_t expected, int* slots, Triple* keys) : m_Slots(slots), m_Keys(keys)
    {
        const std::size_t capacity = Slots(expected);
        std::fill(slots, slots + capacity, -1);
        m_Mask = capacity - 1;
    }
    // Index of the triple; `added` tells whether it is new.
    int Find(const Triple& t, std::uint64_t hash, bool& added)
    {
        for (std::size_t s = hash & m_Mask;; s = (s + 1) & m_Mask) {
            const int i = m_Slots[s];
            if (i < 0) {
                m_Slots[s] = static_cast<int>(m_nKeys);
                m_Keys[m_nKeys++] = t;
                added = true;
                return m_Slots[s];
            }
            if (m_Keys[static_cast<std::size_t>(i)] == t) {
                added = false;
                return i;
            }
        }
    }

    std::size_t Count() const { return m_nKeys; }

private:
    int* m_Slots;
    Triple* m_Keys;
    std::size_t m_nKeys = 0;
    std::size_t m_Mask = 0;
};

Triple Sorted(Triple t)
{
    std::sort(t.begin(), t.end());
    return t;
}

// Sizes a result array, its pages asked to be huge before they are zeroed.
template <class T>
void SizeResult(std::vector<T>& v, std::size_t n)
{
    v.reserve(n);
    ReAdviseHugePages(v.data(), n * sizeof(T), std::size_t(2) << 20);
    v.resize(n);
}

class ClusterCopyBuilder {
public:
    ClusterCopyBuilder(const ReMesh& mesh, const ReClusterCopyParams& params)
        : m_Mesh(mesh), m_dCell(params.dCellSize), m_nv(static_cast<std::size_t>(std::max(mesh.GetNumOfVertices(), 0))),
          m_nf(static_cast<std::size_t>(std::max(mesh.GetNumOfFaces(), 0))),
          m_nThreads(params.threads > 0 ? params.threads
                                         : ReThreadsFor(static_cast<std::int64_t>(std::max(m_nv, m_nf))))
    {
    }

    void Run(ReClusterCopyResult& result)
    {
        // Records, then per pass a bucket order, table slots (at most four
        // per item: each bucket's table is at most twice its items, rounded
        // up to a power of two) and keys, and the cells' sums.
        const std::size_t most = std::max(m_nv, m_nf);
        Arena arena(Arena::Size({m_nv * sizeof(VertexCell), m_nf * sizeof(FaceCells), most * sizeof(int),
                                 (4 * most + 16 * kBuckets) * sizeof(int), most * sizeof(Triple),
                                 4 * m_nv * sizeof(double), most * sizeof(int)}));
        m_pArena = &arena;
        m_Vertices = arena.Take<VertexCell>(m_nv);
        m_Faces = arena.Take<FaceCells>(m_nf);
        MarkDrawableFaces();
        for (std::size_t f = 0; f < m_nf; ++f)
            result.nLiveFaces += m_Faces[f].drawable;
        if (!FindCells()) {
            result.reason = "the cell is too small for the mesh's coordinates";
            return;
        }
        GatherClusters(result.positions);
        MapFaces();
        SumNormals(result.normals);
        std::vector<int> weights;
        KeepDistinctFaces(result, weights);
        NumberByFirstUse(result.positions, result.normals, result.faces);
        result.closedOrientation = ClosedOrientation(result.positions, result.faces, weights);
        result.status = ReClusterCopyResult::Status::Done;
    }

private:
    const ReVertex& Vertex(int v) const { return m_Mesh.GetVertexAt(v); }

    template <class Fn>
    void ForEachPieceOf(std::size_t n, Fn fn) const
    {
        ReForEachPiece(m_nThreads, Pieces(n), [&](std::size_t p) { fn(p * kPiece, std::min(n, (p + 1) * kPiece)); });
    }

    // Faces with live, in-range, finite corners; their corners are the
    // vertices that take part.
    void MarkDrawableFaces()
    {
        ForEachPieceOf(m_nv, [&](std::size_t b, std::size_t e) {
            for (std::size_t v = b; v < e; ++v)
                m_Vertices[v].used = 0;
        });
        const int nv = static_cast<int>(m_nv);
        ForEachPieceOf(m_nf, [&](std::size_t b, std::size_t e) {
            for (std::size_t f = b; f < e; ++f) {
                const ReTriangle& t = m_Mesh.GetFaceAt(static_cast<int>(f));
                bool ok = !(t.m_dwFlag & RE_FLAG_DELETED);
                for (int k = 0; k < 3 && ok; ++k) {
                    const int v = t.m_nVertexID[k];
                    ok = v >= 0 && v < nv;
                    if (ok) {
                        const ReVertex& q = Vertex(v);
                        ok = std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
                    }
                }
                m_Faces[f].drawable = ok ? 1 : 0;
                if (ok)
                    for (int v : t.m_nVertexID)
                        std::atomic_ref<std::uint8_t>(m_Vertices[static_cast<std::size_t>(v)].used)
                            .store(1, std::memory_order_relaxed);
            }
        });
    }

    // Each used vertex's cell and bucket; false when a cell number is out
    // of range.
    bool FindCells()
    {
        std::atomic<bool> inRange{true};
        ForEachPieceOf(m_nv, [&](std::size_t b, std::size_t e) {
            for (std::size_t v = b; v < e; ++v) {
                VertexCell& r = m_Vertices[v];
                r.bucket = kNoBucket;
                if (!r.used)
                    continue;
                const ReVertex& q = Vertex(static_cast<int>(v));
                for (std::size_t k = 0; k < 3; ++k) {
                    const double c = std::floor(static_cast<double>(q[static_cast<int>(k)]) / m_dCell);
                    if (!(std::abs(c) < kCellLimit)) {
                        inRange.store(false, std::memory_order_relaxed);
                        return;
                    }
                    r.cell[k] = static_cast<std::int32_t>(c);
                }
                r.hash = Hash(r.cell);
                r.bucket = BucketOf(r.hash);
            }
        });
        return inRange.load();
    }

    // Numbers the cells (bucket by bucket, each in the order its vertices
    // come) and places each copy vertex at the mean of its cell's vertices.
    void GatherClusters(std::vector<float>& positions)
    {
        const std::size_t mark = m_pArena->Used();
        int* order = nullptr;
        std::vector<std::size_t> start;
        GroupByBucket(m_Vertices, m_nv, m_nThreads, *m_pArena, order, start);
        // Per bucket: its table's slots, its keys and its cells' sums
        // (x y z count), each at the bucket's place in the arrays.
        std::vector<std::size_t> slotsAt(kBuckets + 1, 0);
        for (std::size_t b = 0; b < kBuckets; ++b)
            slotsAt[b + 1] = slotsAt[b] + TripleTable::Slots(start[b + 1] - start[b]);
        int* slots = m_pArena->Take<int>(slotsAt[kBuckets]);
        Triple* keys = m_pArena->Take<Triple>(m_nv);
        double* sums = m_pArena->Take<double>(4 * m_nv);
        std::vector<std::size_t> cells(kBuckets, 0);
        ReForEachPiece(m_nThreads, kBuckets, [&](std::size_t b) {
            TripleTable table(start[b + 1] - start[b], slots + slotsAt[b], keys + start[b]);
            double* sum = sums + 4 * start[b];
            for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
                const auto v = static_cast<std::size_t>(order[i]);
                VertexCell& r = m_Vertices[v];
                bool added = false;
                const int local = table.Find(r.cell, r.hash, added);
                double* s = sum + 4 * static_cast<std::size_t>(local);
                if (added)
                    s[0] = s[1] = s[2] = s[3] = 0;
                const ReVertex& q = Vertex(static_cast<int>(v));
                s[0] += q[0], s[1] += q[1], s[2] += q[2], s[3] += 1;
                r.cluster = local;
            }
            cells[b] = table.Count();
        });
        std::vector<int> first(kBuckets + 1, 0);
        for (std::size_t b = 0; b < kBuckets; ++b)
            first[b + 1] = first[b] + static_cast<int>(cells[b]);
        m_nClusters = first[kBuckets];
        SizeResult(positions, 3 * static_cast<std::size_t>(m_nClusters));
        ReForEachPiece(m_nThreads, kBuckets, [&](std::size_t b) {
            const double* sum = sums + 4 * start[b];
            for (std::size_t c = 0; c < cells[b]; ++c)
                for (std::size_t k = 0; k < 3; ++k)
                    positions[3 * (static_cast<std::size_t>(first[b]) + c) + k] =
                        static_cast<float>(sum[4 * c + k] / sum[4 * c + 3]);
        });
        m_pArena->Release(mark);
        ForEachPieceOf(m_nv, [&](std::size_t b, std::size_t e) {
            for (std::size_t v = b; v < e; ++v)
                if (m_Vertices[v].bucket != kNoBucket)
                    m_Vertices[v].cluster += first[m_Vertices[v].bucket];
        });
    }

    // Each drawable face's cells (turned so the lowest comes first) and its
    // cross product; faces with three different cells get the bucket of
    // their set of cells.
    void MapFaces()
    {
        ForEachPieceOf(m_nf, [&](std::size_t b, std::size_t e) {
            for (std::size_t f = b; f < e; ++f) {
                FaceCells& r = m_Faces[f];
                r.bucket = kNoBucket;
                if (!r.drawable)
                    continue;
                const int* id = m_Mesh.GetFaceAt(static_cast<int>(f)).m_nVertexID;
                const ReVertex &a = Vertex(id[0]), &bv = Vertex(id[1]), &c = Vertex(id[2]);
                const double u[3] = {double(bv[0]) - a[0], double(bv[1]) - a[1], double(bv[2]) - a[2]};
                const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
                r.cross = {static_cast<float>(u[1] * w[2] - u[2] * w[1]), static_cast<float>(u[2] * w[0] - u[0] * w[2]),
                           static_cast<float>(u[0] * w[1] - u[1] * w[0])};
                Triple t;
                for (std::size_t k = 0; k < 3; ++k)
                    t[k] = m_Vertices[static_cast<std::size_t>(id[k])].cluster;
                if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
                    r.cells = t;
                    continue;
                }
                // Either turning of three cells is one face: the sorted
                // cells name it, the first face met gives its corner order.
                const std::size_t low = static_cast<std::size_t>(std::min_element(t.begin(), t.end()) - t.begin());
                std::rotate(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(low), t.end());
                r.cells = t;
                r.hash = Hash(Sorted(t));
                r.bucket = BucketOf(r.hash);
            }
        });
    }

    // Per copy vertex: the sum of the cross products of every drawable face
    // at each of its vertices (the mesh's own area-weighted vertex normals,
    // added up over the cell), in face order.
    void SumNormals(std::vector<float>& normals) const
    {
        const std::size_t mark = m_pArena->Used(), n = 3 * static_cast<std::size_t>(m_nClusters);
        double* sum = m_pArena->Take<double>(n);
        std::fill(sum, sum + n, 0.0);
        for (std::size_t f = 0; f < m_nf; ++f) {
            const FaceCells& r = m_Faces[f];
            if (!r.drawable)
                continue;
            for (std::int32_t c : r.cells)
                for (std::size_t k = 0; k < 3; ++k)
                    sum[3 * static_cast<std::size_t>(c) + k] += r.cross[k];
        }
        SizeResult(normals, n);
        for (std::size_t c = 0; c < n; c += 3) {
            const double length = std::sqrt(sum[c] * sum[c] + sum[c + 1] * sum[c + 1] + sum[c + 2] * sum[c + 2]);
            for (std::size_t k = 0; k < 3; ++k)
                normals[c + k] = length > 0 && std::isfinite(length) ? static_cast<float>(sum[c + k] / length) : 0.0f;
        }
        m_pArena->Release(mark);
    }

    // The first face of each set of three cells, turned to face the way its
    // corners' normals do (a fold of the grid may have turned it over; lit
    // from both sides, it would show its dark side).  Each set's faces count
    // +1 or -1 by their turning; the sum, taken relative to the way the kept
    // face is drawn, is its weight in the copy, and puts it in its run.  The
    // runs follow one another, each in face order; `weights` is the kept
    // faces' weights in that order.
    void KeepDistinctFaces(ReClusterCopyResult& result, std::vector<int>& weights)
    {
        const std::vector<float>& positions = result.positions;
        const std::vector<float>& normals = result.normals;
        int* order = nullptr;
        std::vector<std::size_t> start;
        GroupByBucket(m_Faces, m_nf, m_nThreads, *m_pArena, order, start);
        std::vector<std::size_t> slotsAt(kBuckets + 1, 0);
        for (std::size_t b = 0; b < kBuckets; ++b)
            slotsAt[b + 1] = slotsAt[b] + TripleTable::Slots(start[b + 1] - start[b]);
        int* slots = m_pArena->Take<int>(slotsAt[kBuckets]);
        Triple* keys = m_pArena->Take<Triple>(start[kBuckets]);
        int* net = m_pArena->Take<int>(start[kBuckets]);  // per set of cells: sum of its faces' turnings
        // Faces of no bucket are never kept: drawable ones mark it here.
        ForEachPieceOf(m_nf, [&](std::size_t b, std::size_t e) {
            for (std::size_t f = b; f < e; ++f)
                m_Faces[f].drawable = 0;
        });
        ReForEachPiece(m_nThreads, kBuckets, [&](std::size_t b) {
            TripleTable table(start[b + 1] - start[b], slots + slotsAt[b], keys + start[b]);
            for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
                FaceCells& r = m_Faces[static_cast<std::size_t>(order[i])];
                bool added = false;
                const int key = static_cast<int>(start[b]) + table.Find(Sorted(r.cells), r.hash, added);
                if (added)
                    net[key] = 0;
                net[key] += Turning(r.cells);
                r.key = key;
                r.drawable = added ? 1 : 0;
            }
        });
        // Each kept face's turning and run, and the runs' sizes per piece.
        const std::size_t pieces = Pieces(m_nf);
        std::vector<std::array<std::size_t, kRuns>> at(pieces);
        ForEachPieceOf(m_nf, [&](std::size_t b, std::size_t e) {
            std::array<std::size_t, kRuns> kept{};
            for (std::size_t f = b; f < e; ++f) {
                FaceCells& r = m_Faces[f];
                if (!r.drawable)
                    continue;
                const Triple& t = r.cells;
                const float* p0 = &positions[3 * static_cast<std::size_t>(t[0])];
                const float* p1 = &positions[3 * static_cast<std::size_t>(t[1])];
                const float* p2 = &positions[3 * static_cast<std::size_t>(t[2])];
                const double u[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
                const double w[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
                const double g[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
                double facing = 0;
                for (std::int32_t corner : t)
                    for (std::size_t k = 0; k < 3; ++k)
                        facing += g[k] * normals[3 * static_cast<std::size_t>(corner) + k];
                r.turned = facing < 0 ? 1 : 0;
                const int weight = Weight(r, net);
                r.run = weight > 0 ? kForward : weight < 0 ? kReversed : kBalanced;
                ++kept[r.run];
            }
            at[b / kPiece] = kept;
        });
        // Where each piece's faces of each run go.
        std::size_t total = 0;
        for (std::size_t run = 0; run < kRuns; ++run) {
            for (std::size_t p = 0; p < pieces; ++p) {
                const std::size_t count = at[p][run];
                at[p][run] = total;
                total += count;
            }
            if (run == kForward)
                result.nForwardFaces = static_cast<int>(total);
            else if (run == kReversed)
                result.nReversedFaces = static_cast<int>(total) - result.nForwardFaces;
        }
        SizeResult(result.faces, 3 * total);
        SizeResult(weights, total);
        ForEachPieceOf(m_nf, [&](std::size_t b, std::size_t e) {
            std::array<std::size_t, kRuns>& next = at[b / kPiece];
            for (std::size_t f = b; f < e; ++f) {
                const FaceCells& r = m_Faces[f];
                if (!r.drawable)
                    continue;
                Triple t = r.cells;
                if (r.turned)
                    std::swap(t[1], t[2]);
                const std::size_t out = next[r.run]++;
                std::copy(t.begin(), t.end(), &result.faces[3 * out]);
                weights[out] = Weight(r, net);
            }
        });
    }

    // A kept face's weight as drawn: its set's sum of turnings, relative to
    // the turning it is drawn in.
    static int Weight(const FaceCells& r, const int* net)
    {
        const int weight = net[r.key] * Turning(r.cells);
        return r.turned ? -weight : weight;
    }

    // +1 or -1 when the kept faces, each counted `weights` times the way it
    // is drawn, close up (every edge is met as often in one direction as in
    // the other) and enclose a positive or a negative volume (+1 also for
    // none); 0 when they do not close up.  The faces of a closed mesh close
    // up whatever the cells, since each face's cells follow its corners.
    static int ClosedOrientation(const std::vector<float>& positions, const std::vector<int>& faces,
                                 const std::vector<int>& weights)
    {
        // Each edge under its lower end: the higher end and the weight it
        // is met with from the lower end.
        const std::size_t n = positions.size() / 3;
        std::vector<std::size_t> first(n + 1, 0);
        for (std::size_t i = 0; i < weights.size(); ++i)
            for (std::size_t k = 0; k < 3; ++k)
                if (weights[i] != 0)
                    ++first[static_cast<std::size_t>(std::min(faces[3 * i + k], faces[3 * i + (k + 1) % 3])) + 1];
        for (std::size_t v = 0; v < n; ++v)
            first[v + 1] += first[v];
        std::vector<std::pair<int, int>> edges(first[n]);
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        double volume = 0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (weights[i] == 0)
                continue;
            const int* t = &faces[3 * i];
            for (std::size_t k = 0; k < 3; ++k) {
                const int a = t[k], b = t[(k + 1) % 3];
                edges[next[static_cast<std::size_t>(std::min(a, b))]++] = {std::max(a, b), a < b ? weights[i] : -weights[i]};
            }
            // Six times the signed volume of the cone from the first vertex.
            double c[3][3];
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t j = 0; j < 3; ++j)
                    c[k][j] = double(positions[3 * static_cast<std::size_t>(t[k]) + j]) - positions[j];
            volume += weights[i] * (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) +
                                    c[0][1] * (c[1][2] * c[2][0] - c[1][0] * c[2][2]) +
                                    c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]));
        }
        for (std::size_t v = 0; v < n; ++v) {
            const auto b = edges.begin() + static_cast<std::ptrdiff_t>(first[v]),
                       e = edges.begin() + static_cast<std::ptrdiff_t>(first[v + 1]);
            std::sort(b, e);
            for (auto i = b; i != e;) {
                int sum = 0;
                const int other = i->first;
                for (; i != e && i->first == other; ++i)
                    sum += i->second;
                if (sum != 0)
                    return 0;
            }
        }
        return volume < 0 ? -1 : 1;
    }

    // Numbers the copy vertices in the order the kept faces first use them
    // (those no kept face uses are dropped) and turns each face so that its
    // lowest id comes first again.  A drawer's vertex cache, keyed by id,
    // then meets the vertices of neighbouring faces under neighbouring ids.
    static void NumberByFirstUse(std::vector<float>& positions, std::vector<float>& normals, std::vector<int>& faces)
    {
        const std::size_t n = positions.size() / 3;
        std::vector<int> to(n, -1);
        std::vector<float> p, q;
        SizeResult(p, positions.size());
        SizeResult(q, normals.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < faces.size(); i += 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                int& v = faces[i + k];
                const auto old = static_cast<std::size_t>(v);
                if (to[old] < 0) {
                    to[old] = static_cast<int>(next);
                    std::copy_n(&positions[3 * old], 3, &p[3 * next]);
                    std::copy_n(&normals[3 * old], 3, &q[3 * next]);
                    ++next;
                }
                v = to[old];
            }
            int* t = &faces[i];
            std::rotate(t, std::min_element(t, t + 3), t + 3);
        }
        p.resize(3 * next);
        q.resize(3 * next);
        positions.swap(p);
        normals.swap(q);
    }

    const ReMesh& m_Mesh;
    const double m_dCell;
    const std::size_t m_nv, m_nf;
    const int m_nThreads;
    Arena* m_pArena = nullptr;
    VertexCell* m_Vertices = nullptr;
    FaceCells* m_Faces = nullptr;
    int m_nClusters = 0;
};

}  // namespace

ReClusterCopyResult BuildMeshClusterCopy(const ReMesh& mesh, const ReClusterCopyParams& params)
{
    ReClusterCopyResult result;
    if (!(params.dCellSize > 0) || !std::isfinite(params.dCellSize)) {
        result.reason = "the cell size must be positive and finite";
        return result;
    }
    ClusterCopyBuilder(mesh, params).Run(result);
    return result;
}
