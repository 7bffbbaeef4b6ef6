#include "kernel/algo/MeshClusterCopy.h"

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

// Work is cut into fixed pieces and hashed into a fixed number of buckets,
// so the numbering never depends on the thread count.
constexpr std::size_t kPiece = 65536;
constexpr int kBuckets = 64;
constexpr std::uint8_t kNoBucket = 0xff;
constexpr double kCellLimit = 1073741824.0;  // 2^30 cells each way from the origin

std::uint64_t Mix(std::uint64_t x)
{
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 32;
    return x;
}

using Triple = std::array<std::int32_t, 3>;

std::uint64_t Hash(const Triple& t)
{
    return Mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[0])) * 0x9e3779b97f4a7c15ULL ^
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[1])) * 0xc2b2ae3d27d4eb4fULL ^
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(t[2])) * 0x165667b19e3779f9ULL);
}

std::uint8_t BucketOf(std::uint64_t hash) { return static_cast<std::uint8_t>(hash >> 58); }

std::size_t Pieces(std::size_t n) { return (n + kPiece - 1) / kPiece; }

// The items of each bucket in ascending order, bucket after bucket:
// items start[b] .. start[b + 1] - 1 of `order` are bucket b's.  Items of
// no bucket are left out.
void GroupByBucket(const std::vector<std::uint8_t>& bucket, int threads, std::vector<int>& order,
                   std::vector<std::size_t>& start)
{
    const std::size_t n = bucket.size(), pieces = Pieces(n);
    std::vector<std::array<std::size_t, kBuckets>> at(pieces);
    ReForEachPiece(threads, pieces, [&](std::size_t p) {
        at[p].fill(0);
        for (std::size_t i = p * kPiece, e = std::min(n, (p + 1) * kPiece); i < e; ++i)
            if (bucket[i] != kNoBucket)
                ++at[p][bucket[i]];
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
    order.resize(running);
    ReForEachPiece(threads, pieces, [&](std::size_t p) {
        for (std::size_t i = p * kPiece, e = std::min(n, (p + 1) * kPiece); i < e; ++i)
            if (bucket[i] != kNoBucket)
                order[at[p][bucket[i]]++] = static_cast<int>(i);
    });
}

// Open addressing over triples: the index of each distinct triple, in the
// order first met.
class TripleTable {
public:
    explicit TripleTable(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        m_Slots.assign(capacity, -1);
        m_Mask = capacity - 1;
    }
    // Index of the triple; `added` tells whether it is new.
    int Find(const Triple& t, std::uint64_t hash, bool& added)
    {
        for (std::size_t s = hash & m_Mask;; s = (s + 1) & m_Mask) {
            const int i = m_Slots[s];
            if (i < 0) {
                m_Slots[s] = static_cast<int>(m_Keys.size());
                m_Keys.push_back(t);
                added = true;
                return m_Slots[s];
            }
            if (m_Keys[static_cast<std::size_t>(i)] == t) {
                added = false;
                return i;
            }
        }
    }

private:
    std::vector<int> m_Slots;
    std::vector<Triple> m_Keys;
    std::size_t m_Mask = 0;
};

class ClusterCopyBuilder {
public:
    ClusterCopyBuilder(const ReMesh& mesh, const ReClusterCopyParams& params)
        : m_Mesh(mesh), m_dCell(params.dCellSize), m_nv(std::max(mesh.GetNumOfVertices(), 0)),
          m_nf(std::max(mesh.GetNumOfFaces(), 0)),
          m_nThreads(params.nThreads > 0 ? params.nThreads : ReThreadsFor(std::max(m_nv, m_nf)))
    {
    }

    void Run(ReClusterCopyResult& result)
    {
        MarkDrawableFaces();
        result.nLiveFaces = static_cast<int>(std::count(m_Drawable.begin(), m_Drawable.end(), std::uint8_t(1)));
        if (!FindCells()) {
            result.reason = "the cell is too small for the mesh's coordinates";
            return;
        }
        GatherClusters(result.positions);
        MapFaces();
        SumNormals(result.normals);
        KeepDistinctFaces(result.positions, result.normals, result.faces);
        result.status = ReClusterCopyResult::Status::Done;
    }

private:
    const ReVertex& Vertex(int v) const { return m_Mesh.GetVertexAt(v); }

    // Faces with live, in-range, finite corners; their corners are the
    // vertices that take part.
    void MarkDrawableFaces()
    {
        m_Drawable.assign(static_cast<std::size_t>(m_nf), 0);
        m_Used.assign(static_cast<std::size_t>(m_nv), 0);
        ReForEachPiece(m_nThreads, Pieces(static_cast<std::size_t>(m_nf)), [&](std::size_t p) {
            const int e = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(m_nf), (p + 1) * kPiece));
            for (int f = static_cast<int>(p * kPiece); f < e; ++f) {
                const ReTriangle& t = m_Mesh.GetFaceAt(f);
                if (t.m_dwFlag & RE_FLAG_DELETED)
                    continue;
                bool ok = true;
                for (int v : t.m_nVertexID) {
                    if (v < 0 || v >= m_nv) {
                        ok = false;
                        break;
                    }
                    const ReVertex& q = Vertex(v);
                    ok = ok && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
                }
                if (!ok)
                    continue;
                m_Drawable[static_cast<std::size_t>(f)] = 1;
                for (int v : t.m_nVertexID)
                    std::atomic_ref<std::uint8_t>(m_Used[static_cast<std::size_t>(v)]).store(1, std::memory_order_relaxed);
            }
        });
    }

    // Each used vertex's cell and bucket; false when a cell number is out
    // of range.
    bool FindCells()
    {
        m_Cell.resize(static_cast<std::size_t>(m_nv));
        m_Bucket.assign(static_cast<std::size_t>(m_nv), kNoBucket);
        m_Hash.resize(static_cast<std::size_t>(m_nv));
        std::atomic<bool> inRange{true};
        ReForEachPiece(m_nThreads, Pieces(static_cast<std::size_t>(m_nv)), [&](std::size_t p) {
            const int e = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(m_nv), (p + 1) * kPiece));
            for (int v = static_cast<int>(p * kPiece); v < e; ++v) {
                if (!m_Used[static_cast<std::size_t>(v)])
                    continue;
                const ReVertex& q = Vertex(v);
                Triple cell;
                for (int k = 0; k < 3; ++k) {
                    const double c = std::floor(static_cast<double>(q[k]) / m_dCell);
                    if (!(std::abs(c) < kCellLimit)) {
                        inRange.store(false, std::memory_order_relaxed);
                        return;
                    }
                    cell[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(c);
                }
                const std::uint64_t h = Hash(cell);
                m_Cell[static_cast<std::size_t>(v)] = cell;
                m_Hash[static_cast<std::size_t>(v)] = h;
                m_Bucket[static_cast<std::size_t>(v)] = BucketOf(h);
            }
        });
        return inRange.load();
    }

    // Numbers the cells (bucket by bucket, each in the order its vertices
    // come) and places each copy vertex at the mean of its cell's vertices.
    void GatherClusters(std::vector<float>& positions)
    {
        std::vector<int> order;
        std::vector<std::size_t> start;
        GroupByBucket(m_Bucket, m_nThreads, order, start);
        m_Cluster.assign(static_cast<std::size_t>(m_nv), -1);
        std::vector<std::vector<double>> sums(kBuckets);  // x y z count per cell of the bucket
        ReForEachPiece(m_nThreads, kBuckets, [&](std::size_t b) {
            TripleTable table(start[b + 1] - start[b]);
            std::vector<double>& sum = sums[b];
            for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
                const auto v = static_cast<std::size_t>(order[i]);
                bool added = false;
                const int local = table.Find(m_Cell[v], m_Hash[v], added);
                if (added)
                    sum.insert(sum.end(), {0.0, 0.0, 0.0, 0.0});
                const ReVertex& q = Vertex(static_cast<int>(v));
                double* s = &sum[4 * static_cast<std::size_t>(local)];
                s[0] += q[0], s[1] += q[1], s[2] += q[2], s[3] += 1;
                m_Cluster[v] = local;
            }
        });
        std::vector<int> first(kBuckets + 1, 0);
        for (int b = 0; b < kBuckets; ++b)
            first[static_cast<std::size_t>(b) + 1] =
                first[static_cast<std::size_t>(b)] + static_cast<int>(sums[static_cast<std::size_t>(b)].size() / 4);
        m_nClusters = first[kBuckets];
        positions.resize(3 * static_cast<std::size_t>(m_nClusters));
        ReForEachPiece(m_nThreads, kBuckets, [&](std::size_t b) {
            const std::vector<double>& sum = sums[b];
            for (std::size_t c = 0; 4 * c < sum.size(); ++c)
                for (std::size_t k = 0; k < 3; ++k)
                    positions[3 * (static_cast<std::size_t>(first[b]) + c) + k] = static_cast<float>(sum[4 * c + k] / sum[4 * c + 3]);
        });
        ReForEachPiece(m_nThreads, Pieces(static_cast<std::size_t>(m_nv)), [&](std::size_t p) {
            for (std::size_t v = p * kPiece, e = std::min(static_cast<std::size_t>(m_nv), (p + 1) * kPiece); v < e; ++v)
                if (m_Bucket[v] != kNoBucket)
                    m_Cluster[v] += first[m_Bucket[v]];
        });
    }

    // Each drawable face's cells (turned so the lowest comes first) and its
    // cross product, whose length is twice its area; faces with three
    // different cells get the bucket of their set of cells.
    void MapFaces()
    {
        m_FaceCells.resize(static_cast<std::size_t>(m_nf));
        m_FaceCross.resize(static_cast<std::size_t>(m_nf));
        m_FaceBucket.assign(static_cast<std::size_t>(m_nf), kNoBucket);
        m_FaceHash.resize(static_cast<std::size_t>(m_nf));
        ReForEachPiece(m_nThreads, Pieces(static_cast<std::size_t>(m_nf)), [&](std::size_t p) {
            const int e = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(m_nf), (p + 1) * kPiece));
            for (int f = static_cast<int>(p * kPiece); f < e; ++f) {
                if (!m_Drawable[static_cast<std::size_t>(f)])
                    continue;
                const int* id = m_Mesh.GetFaceAt(f).m_nVertexID;
                const ReVertex &a = Vertex(id[0]), &b = Vertex(id[1]), &c = Vertex(id[2]);
                const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
                const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
                m_FaceCross[static_cast<std::size_t>(f)] = {static_cast<float>(u[1] * w[2] - u[2] * w[1]),
                                                            static_cast<float>(u[2] * w[0] - u[0] * w[2]),
                                                            static_cast<float>(u[0] * w[1] - u[1] * w[0])};
                Triple t;
                for (std::size_t k = 0; k < 3; ++k)
                    t[k] = m_Cluster[static_cast<std::size_t>(id[k])];
                m_FaceCells[static_cast<std::size_t>(f)] = t;
                if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
                    continue;
                // Either turning of three cells is one face: the sorted
                // cells name it, the first face met gives its corner order.
                const std::size_t low = static_cast<std::size_t>(std::min_element(t.begin(), t.end()) - t.begin());
                std::rotate(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(low), t.end());
                Triple sorted = t;
                std::sort(sorted.begin(), sorted.end());
                const std::uint64_t h = Hash(sorted);
                m_FaceCells[static_cast<std::size_t>(f)] = t;
                m_FaceHash[static_cast<std::size_t>(f)] = h;
                m_FaceBucket[static_cast<std::size_t>(f)] = BucketOf(h);
            }
        });
    }

    // Per copy vertex: the sum of the cross products of every drawable face
    // at each of its vertices (the mesh's own area-weighted vertex normals,
    // added up over the cell), in face order.
    void SumNormals(std::vector<float>& normals) const
    {
        std::vector<double> sum(3 * static_cast<std::size_t>(m_nClusters), 0.0);
        for (std::size_t f = 0; f < static_cast<std::size_t>(m_nf); ++f) {
            if (!m_Drawable[f])
                continue;
            const std::array<float, 3>& n = m_FaceCross[f];
            for (std::int32_t c : m_FaceCells[f])
                for (std::size_t k = 0; k < 3; ++k)
                    sum[3 * static_cast<std::size_t>(c) + k] += n[k];
        }
        normals.resize(sum.size());
        for (std::size_t c = 0; c < sum.size(); c += 3) {
            const double length = std::sqrt(sum[c] * sum[c] + sum[c + 1] * sum[c + 1] + sum[c + 2] * sum[c + 2]);
            for (std::size_t k = 0; k < 3; ++k)
                normals[c + k] = length > 0 && std::isfinite(length) ? static_cast<float>(sum[c + k] / length) : 0.0f;
        }
    }

    // The first face of each set of three cells, in face order, turned to
    // face the way its corners' normals do (a fold of the grid may have
    // turned it over; lit from both sides, it would show its dark side).
    void KeepDistinctFaces(const std::vector<float>& positions, const std::vector<float>& normals,
                           std::vector<int>& faces)
    {
        std::vector<int> order;
        std::vector<std::size_t> start;
        GroupByBucket(m_FaceBucket, m_nThreads, order, start);
        std::vector<std::uint8_t> keep(static_cast<std::size_t>(m_nf), 0);
        ReForEachPiece(m_nThreads, kBuckets, [&](std::size_t b) {
            TripleTable table(start[b + 1] - start[b]);
            for (std::size_t i = start[b]; i < start[b + 1]; ++i) {
                const auto f = static_cast<std::size_t>(order[i]);
                Triple sorted = m_FaceCells[f];
                std::sort(sorted.begin(), sorted.end());
                bool added = false;
                table.Find(sorted, m_FaceHash[f], added);
                keep[f] = added ? 1 : 0;
            }
        });
        const std::size_t pieces = Pieces(static_cast<std::size_t>(m_nf));
        std::vector<std::size_t> at(pieces + 1, 0);
        ReForEachPiece(m_nThreads, pieces, [&](std::size_t p) {
            at[p + 1] = static_cast<std::size_t>(std::count(keep.begin() + static_cast<std::ptrdiff_t>(p * kPiece),
                                                            keep.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                               static_cast<std::size_t>(m_nf), (p + 1) * kPiece)),
                                                            std::uint8_t(1)));
        });
        for (std::size_t p = 0; p < pieces; ++p)
            at[p + 1] += at[p];
        faces.resize(3 * at[pieces]);
        ReForEachPiece(m_nThreads, pieces, [&](std::size_t p) {
            std::size_t out = 3 * at[p];
            for (std::size_t f = p * kPiece, e = std::min(static_cast<std::size_t>(m_nf), (p + 1) * kPiece); f < e; ++f) {
                if (!keep[f])
                    continue;
                Triple t = m_FaceCells[f];
                const float* a = &positions[3 * static_cast<std::size_t>(t[0])];
                const float* b = &positions[3 * static_cast<std::size_t>(t[1])];
                const float* c = &positions[3 * static_cast<std::size_t>(t[2])];
                const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
                const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
                const double g[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
                double facing = 0;
                for (std::int32_t corner : t)
                    for (std::size_t k = 0; k < 3; ++k)
                        facing += g[k] * normals[3 * static_cast<std::size_t>(corner) + k];
                if (facing < 0)
                    std::swap(t[1], t[2]);
                for (std::int32_t corner : t)
                    faces[out++] = corner;
            }
        });
    }

    const ReMesh& m_Mesh;
    const double m_dCell;
    const int m_nv, m_nf, m_nThreads;
    std::vector<std::uint8_t> m_Drawable, m_Used, m_Bucket, m_FaceBucket;
    std::vector<Triple> m_Cell, m_FaceCells;
    std::vector<std::uint64_t> m_Hash, m_FaceHash;
    std::vector<int> m_Cluster;
    std::vector<std::array<float, 3>> m_FaceCross;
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
