#include "view/uiDisplayCache.h"

#include "kernel/ReHugePages.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/MeshClusterCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace {

std::unordered_map<const ReObject*, std::uint64_t>& Generations()
{
    static std::unordered_map<const ReObject*, std::uint64_t> generations;
    return generations;
}
std::uint64_t g_nLastGeneration = 0;

std::unordered_map<const ReObject*, std::uint64_t>& PositionGenerations()
{
    static std::unordered_map<const ReObject*, std::uint64_t> generations;
    return generations;
}

std::uint64_t PositionGeneration(const ReObject* entity)
{
    const auto& generations = PositionGenerations();
    const auto it = generations.find(entity);
    return it == generations.end() ? 0 : it->second;
}

void Free(uiBuffer_s& b)
{
    if (b.id)
        glDeleteBuffers(1, &b.id);
    b = {};
}

// A buffer whose values live in a block of ours gets other storage only as
// a new buffer object: the renderer may write new values of the same size
// into the storage a buffer has, which would then be the block let go.
void DropOwnStorage(uiBuffer_s& b)
{
    if (!b.own)
        return;
    if (b.id)
        glDeleteBuffers(1, &b.id);
    b.id = 0;
    b.own.reset();
}

template <class T, class A>
void Upload(uiBuffer_s& b, GLenum target, const std::vector<T, A>& data, std::size_t perElement)
{
    if (data.empty()) {
        Free(b);
        return;
    }
    const auto bytes = static_cast<GLsizeiptr>(data.size() * sizeof(T));
    if (b.id) {
        // New values of the same size (positions moved) go into the storage
        // the buffer has, ours or the renderer's: nothing is allocated.
        GLint64 size = 0;
        glBindBuffer(target, b.id);
        glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
        if (size == static_cast<GLint64>(bytes)) {
            glBufferSubData(target, 0, bytes, data.data());
            glBindBuffer(target, 0);
            b.count = static_cast<GLsizei>(data.size() / perElement);
            return;
        }
        glBindBuffer(target, 0);
    }
    DropOwnStorage(b);
    if (!b.id)
        glGenBuffers(1, &b.id);
    glBindBuffer(target, b.id);
    glBufferData(target, bytes, data.data(), GL_STATIC_DRAW);
    glBindBuffer(target, 0);
    b.count = static_cast<GLsizei>(data.size() / perElement);
}

// Buffers from this size keep their values in a block of ours that the
// renderer draws from in place, where it can.
constexpr std::size_t kOwnStorageFrom = std::size_t(2) << 20;

// Whether the renderer draws from buffers whose values stay in the
// process's own memory (GL_AMD_pinned_memory).  Asked once: every context
// of the process comes from the same renderer.
bool RendererReadsOwnMemory()
{
    static const bool reads = [] {
        const auto* names = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (!names)
            return false;
        const std::string_view all(names), wanted("GL_AMD_pinned_memory");
        for (std::size_t at = all.find(wanted); at != std::string_view::npos; at = all.find(wanted, at + 1))
            if (at + wanted.size() == all.size() || all[at + wanted.size()] == ' ')
                return true;
        return false;
    }();
    return reads;
}

// The values written once into a large block of ours (pages the process
// already has where it kept some, huge pages otherwise) and drawn from
// there: the renderer's own buffer storage would be zeroed first and
// faulted in page by page, which for a large mesh costs more than writing
// the values.  False (nothing changed) where the renderer cannot do so.
template <class T, class FillFn>
bool FillOwnStorage(uiBuffer_s& b, std::size_t bytes, FillFn& fill)
{
    if (bytes < kOwnStorageFrom || !RendererReadsOwnMemory())
        return false;
    std::shared_ptr<void> own;
    try {
        void* block = ReTakeLargeBlock(bytes);
        own = std::shared_ptr<void>(block, [bytes](void* p) { ReGiveLargeBlock(p, bytes); });
    } catch (const std::bad_alloc&) {
        return false;
    }
    ReAdviseHugePages(own.get(), bytes, kOwnStorageFrom);
    fill(static_cast<T*>(own.get()));
    // A new buffer object for the block (see DropOwnStorage).
    if (b.id)
        glDeleteBuffers(1, &b.id);
    glGenBuffers(1, &b.id);
    constexpr GLenum kOwnMemory = GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD;
    glBindBuffer(kOwnMemory, b.id);
    glBufferData(kOwnMemory, static_cast<GLsizeiptr>(bytes), own.get(), GL_STATIC_DRAW);
    GLint64 size = 0;
    glGetBufferParameteri64v(kOwnMemory, GL_BUFFER_SIZE, &size);
    glBindBuffer(kOwnMemory, 0);
    if (size == static_cast<GLint64>(bytes)) {
        b.own = std::move(own);
        return true;
    }
    // Refused after all: the values written are copied into storage of the
    // renderer's own.
    glBindBuffer(GL_ARRAY_BUFFER, b.id);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), own.get(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    b.own.reset();  // the old block, if any: its buffer object is gone
    return true;
}

// Sizes a buffer object for n values of T and has fill(T*) write all of
// them.  The values go straight into the buffer's storage (a block of ours
// the renderer reads in place, or the renderer's own through a mapping), so
// a large mesh is not held twice while its buffers are made; a vector of
// ours stands in when the buffer cannot be mapped or its contents were lost
// before the unmap.
template <class T, class FillFn>
void Fill(uiBuffer_s& b, GLenum target, std::size_t n, std::size_t perElement, FillFn fill)
{
    if (n == 0) {
        Free(b);
        return;
    }
    b.count = static_cast<GLsizei>(n / perElement);
    if (FillOwnStorage<T>(b, n * sizeof(T), fill))
        return;
    DropOwnStorage(b);
    if (!b.id)
        glGenBuffers(1, &b.id);
    glBindBuffer(target, b.id);
    const auto bytes = static_cast<GLsizeiptr>(n * sizeof(T));
    glBufferData(target, bytes, nullptr, GL_STATIC_DRAW);
    T* mapped = static_cast<T*>(glMapBuffer(target, GL_READ_WRITE));
    bool written = false;
    if (mapped) {
        // A fresh buffer of a large mesh: its whole huge pages are asked for
        // before fill first writes them.
        ReAdviseHugePages(mapped, static_cast<std::size_t>(bytes), std::size_t(2) << 20);
        fill(mapped);
        written = glUnmapBuffer(target) == GL_TRUE;
    }
    if (!written) {
        std::vector<T> data(n);
        fill(data.data());
        glBufferSubData(target, 0, bytes, data.data());
    }
    glBindBuffer(target, 0);
}

// A scratch array of n copies of value; large ones ask for huge pages
// before they are first written (fresh pages are what such arrays cost).
template <class T>
std::vector<T> LargeScratch(std::size_t n, T value)
{
    std::vector<T> v;
    v.reserve(n);
    ReAdviseHugePages(v.data(), n * sizeof(T));
    v.assign(n, value);
    return v;
}

bool Finite(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

const float* Xyz(const RePoint<float>& p) { return &p[0]; }

// Live faces with valid, finite corners.
bool FaceDrawable(const ReMesh& mesh, const ReTriangle& t)
{
    if (t.m_dwFlag & RE_FLAG_DELETED)
        return false;
    const int nv = mesh.GetNumOfVertices();
    for (int v : t.m_nVertexID)
        if (v < 0 || v >= nv || !Finite(Xyz(mesh.GetVertexAt(v))))
            return false;
    return true;
}

std::uint64_t SamplePositions(std::uint64_t seed, const ReMesh& mesh)
{
    const int nv = mesh.GetNumOfVertices();
    for (int k = 0; k < 64 && nv > 0; ++k) {
        const ReVertex& v = mesh.GetVertexAt(static_cast<int>((static_cast<long long>(nv - 1) * k) / 63));
        for (int c = 0; c < 3; ++c)
            seed = MixSignature(seed, static_cast<double>(v[c]));
    }
    return seed;
}

std::uint64_t SampleFaces(std::uint64_t seed, const ReMesh& mesh)
{
    const int nf = mesh.GetNumOfFaces();
    for (int k = 0; k < 64 && nf > 0; ++k) {
        const ReTriangle& t = mesh.GetFaceAt(static_cast<int>((static_cast<long long>(nf - 1) * k) / 63));
        for (int c = 0; c < 3; ++c)
            seed = MixSignature(seed, static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.m_nVertexID[c])));
        seed = MixSignature(seed, static_cast<std::uint64_t>(t.m_dwFlag & RE_FLAG_DELETED));
    }
    return seed;
}

// Everything the face and edge lists depend on.
std::uint64_t MeshLayoutSignature(const ReMesh& mesh)
{
    std::uint64_t s = MixSignature(0x6a09e667f3bcc909ULL, EntityDisplayGeneration(&mesh));
    s = MixSignature(s, mesh.GetDisplayGeneration());
    s = MixSignature(s, static_cast<std::uint64_t>(mesh.GetNumOfVertices()));
    s = MixSignature(s, static_cast<std::uint64_t>(mesh.GetNumOfFaces()));
    s = MixSignature(s, static_cast<std::uint64_t>(mesh.GetNumOfEdges()));
    s = MixSignature(s, reinterpret_cast<std::uintptr_t>(mesh.m_pVertices));
    s = MixSignature(s, reinterpret_cast<std::uintptr_t>(mesh.m_pFaces));
    s = MixSignature(s, reinterpret_cast<std::uintptr_t>(mesh.m_pEdges));
    s = MixSignature(s, static_cast<std::uint64_t>(mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION));
    s = MixSignature(s, static_cast<std::uint64_t>(mesh.m_TextureRecords.size()));
    for (const MeshTextureRecord& r : mesh.m_TextureRecords) {
        s = MixSignature(s, reinterpret_cast<std::uintptr_t>(r.m_pPixels));
        s = MixSignature(s, static_cast<std::uint64_t>(r.m_nWidth) << 32 | static_cast<std::uint32_t>(r.m_nHeight));
    }
    return SampleFaces(s, mesh);
}

std::uint64_t MeshSignature(std::uint64_t layout, const ReMesh& mesh)
{
    return SamplePositions(MixSignature(layout, PositionGeneration(&mesh)), mesh);
}

std::uint64_t CloudSignature(const RePointCloud& cloud)
{
    std::uint64_t s = MixSignature(0xbb67ae8584caa73bULL, EntityDisplayGeneration(&cloud));
    const int n = cloud.GetNumOfPoints();
    s = MixSignature(s, static_cast<std::uint64_t>(n));
    s = MixSignature(s, static_cast<std::uint64_t>(cloud.GetNumOfDeletedPoints()));
    s = MixSignature(s, reinterpret_cast<std::uintptr_t>(cloud.m_Points.data()));
    for (int k = 0; k < 64 && n > 0; ++k) {
        const RePointCloudPoint& p = cloud.GetPointAt(static_cast<int>((static_cast<long long>(n - 1) * k) / 63));
        for (int c = 0; c < 3; ++c)
            s = MixSignature(s, static_cast<double>(p[c]));
        s = MixSignature(s, static_cast<std::uint64_t>(p.m_dwFlag & (RE_FLAG_DELETED | RE_FLAG_COLORED)));
    }
    return s;
}

// Digest of the selected live faces of a mesh that selects elements.
std::uint64_t FaceSelectionDigest(const ReMesh& mesh)
{
    if (!(mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION))
        return 0;
    std::uint64_t s = 0x3c6ef372fe94f82bULL;
    const int nf = mesh.GetNumOfFaces();
    for (int f = 0; f < nf; ++f) {
        const DWORD flag = mesh.GetFaceAt(f).m_dwFlag;
        if ((flag & (RE_FLAG_SELECTED | RE_FLAG_DELETED)) == RE_FLAG_SELECTED)
            s = MixSignature(s, static_cast<std::uint64_t>(f));
    }
    return s;
}

std::uint64_t PointSelectionDigest(const RePointCloud& cloud, int step)
{
    std::uint64_t s = 0xa54ff53a5f1d36f1ULL;
    const int n = cloud.GetNumOfPoints();
    for (int i = 0; i < n; i += step) {
        const DWORD flag = cloud.GetPointAt(i).m_dwFlag;
        if (flag & (RE_FLAG_SELECTED | RE_FLAG_COLORED | RE_FLAG_DELETED))
            s = MixSignature(s, static_cast<std::uint64_t>(i) << 32 | (flag & (RE_FLAG_SELECTED | RE_FLAG_COLORED | RE_FLAG_DELETED)));
    }
    return s;
}

constexpr std::size_t kPiece = 65536;
// Meshes from this many vertices gather their normals on several threads.
constexpr int kMinVerticesToGather = 100000;

bool CornersInRange(const ReTriangle& t, int nv)
{
    return t.m_nVertexID[0] >= 0 && t.m_nVertexID[0] < nv && t.m_nVertexID[1] >= 0 && t.m_nVertexID[1] < nv &&
           t.m_nVertexID[2] >= 0 && t.m_nVertexID[2] < nv;
}

// Whether every vertex position is finite: one pass in order over the
// vertices, after which a face's drawability needs no look at its corners.
bool AllVerticesFinite(const ReMesh& mesh)
{
    const int nv = mesh.GetNumOfVertices();
    for (int i = 0; i < nv; ++i)
        if (!Finite(Xyz(mesh.GetVertexAt(i))))
            return false;
    return true;
}

// FaceDrawable, with allFinite from AllVerticesFinite.
bool FaceDrawable(const ReMesh& mesh, const ReTriangle& t, bool allFinite)
{
    if (!allFinite)
        return FaceDrawable(mesh, t);
    return !(t.m_dwFlag & RE_FLAG_DELETED) && CornersInRange(t, mesh.GetNumOfVertices());
}

// Corner positions read from an array of x, y, z triples.
template <class A>
inline auto InArray(const std::vector<float, A>& positions)
{
    return [&positions](int v) { return &positions[3 * static_cast<std::size_t>(v)]; };
}

// The cross product of a face's sides, its corners' positions given by
// corner(vertex id) -> const float*.
template <class CornerFn>
void FaceCross(CornerFn corner, const ReTriangle& t, float n[3])
{
    const float* a = corner(t.m_nVertexID[0]);
    const float* b1 = corner(t.m_nVertexID[1]);
    const float* c = corner(t.m_nVertexID[2]);
    const float u[3] = {b1[0] - a[0], b1[1] - a[1], b1[2] - a[2]};
    const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = u[1] * w[2] - u[2] * w[1], n[1] = u[2] * w[0] - u[0] * w[2], n[2] = u[0] * w[1] - u[1] * w[0];
}

// How many drawable faces go to the plain and to the selected face list.
struct FaceListCounts {
    std::size_t plain = 0, selected = 0;
};

// The faces' cross products summed at their corners, face by face; with
// counts, the drawable faces are counted for the face lists on the way.
template <class CornerFn>
void AccumulateNormals(const ReMesh& mesh, CornerFn corner, bool allFinite, float* normals,
                       FaceListCounts* counts = nullptr)
{
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    const bool elements = (mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION) != 0;
    FaceListCounts n;
    // The faces come in order, their corners in no order: the corners of a
    // face a few places ahead are asked for while this one is summed.
    constexpr int kAhead = 8;
    for (int f = 0; f < nf; ++f) {
        if (f + kAhead < nf)
            for (int v : mesh.GetFaceAt(f + kAhead).m_nVertexID)
                if (v >= 0 && v < nv) {
                    __builtin_prefetch(corner(v));
                    __builtin_prefetch(normals + 3 * static_cast<std::size_t>(v), 1);
                }
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (allFinite ? (t.m_dwFlag & RE_FLAG_DELETED) || !CornersInRange(t, nv) : !FaceDrawable(mesh, t))
            continue;
        ++(elements && (t.m_dwFlag & RE_FLAG_SELECTED) ? n.selected : n.plain);
        float cross[3];
        FaceCross(corner, t, cross);
        for (int v : t.m_nVertexID)
            for (int k = 0; k < 3; ++k)
                normals[3 * v + k] += cross[k];
    }
    if (counts)
        *counts = n;
}

// A vertex normal's sum made unit length; a zero or unusable sum becomes +Z.
inline void UnitNormal(float* n)
{
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0 && std::isfinite(len)) {
        n[0] /= len, n[1] /= len, n[2] /= len;
    } else {
        n[0] = 0, n[1] = 0, n[2] = 1;
    }
}

// Each vertex normal made unit length on several threads (UnitNormal).
void NormaliseNormals(float* normals, int nv)
{
    const std::size_t pieces = (static_cast<std::size_t>(nv) + kPiece - 1) / kPiece;
    ReForEachPiece(ReThreadsFor(nv), pieces, [&](std::size_t piece) {
        const int e = static_cast<int>(std::min<std::size_t>(nv, (piece + 1) * kPiece));
        for (int i = static_cast<int>(piece * kPiece); i < e; ++i)
            UnitNormal(&normals[3 * static_cast<std::size_t>(i)]);
    });
}

// The same sums (every position finite) from each vertex's list of faces,
// made on first use and kept with the buffers while the faces stay; each
// made unit length as it is written (UnitNormal), without a pass of its own.
void GatherNormals(const ReMesh& mesh, const ReLargeArray<float>& positions, uiMeshBuffers_s& b,
                   ReLargeArray<float>& cross, ReLargeArray<float>& normals)
{
    const int nv = mesh.GetNumOfVertices(), nf = mesh.GetNumOfFaces();
    const auto live = [&](const ReTriangle& t) { return !(t.m_dwFlag & RE_FLAG_DELETED) && CornersInRange(t, nv); };
    if (!b.vertexFacesBuilt) {
        b.vertexFaceStart.assign(static_cast<std::size_t>(nv) + 1, 0);
        for (int f = 0; f < nf; ++f)
            if (const ReTriangle& t = mesh.GetFaceAt(f); live(t))
                for (int v : t.m_nVertexID) ++b.vertexFaceStart[static_cast<std::size_t>(v) + 1];
        for (int v = 0; v < nv; ++v) b.vertexFaceStart[v + 1] += b.vertexFaceStart[v];
        b.vertexFaces.resize(static_cast<std::size_t>(b.vertexFaceStart[nv]));
        std::vector<int> fill(b.vertexFaceStart.begin(), b.vertexFaceStart.end() - 1);
        for (int f = 0; f < nf; ++f)
            if (const ReTriangle& t = mesh.GetFaceAt(f); live(t))
                for (int v : t.m_nVertexID) b.vertexFaces[static_cast<std::size_t>(fill[v]++)] = f;
        b.vertexFacesBuilt = true;
    }
    cross.resize(static_cast<std::size_t>(nf) * 3);  // read only where written
    const std::size_t facePieces = (static_cast<std::size_t>(nf) + kPiece - 1) / kPiece;
    ReForEachPiece(ReThreadsFor(nf), facePieces, [&](std::size_t piece) {
        const int e = static_cast<int>(std::min<std::size_t>(nf, (piece + 1) * kPiece));
        for (int f = static_cast<int>(piece * kPiece); f < e; ++f)
            if (const ReTriangle& t = mesh.GetFaceAt(f); live(t))
                FaceCross(InArray(positions), t, &cross[3 * static_cast<std::size_t>(f)]);
    });
    const std::size_t pieces = (static_cast<std::size_t>(nv) + kPiece - 1) / kPiece;
    ReForEachPiece(ReThreadsFor(nv), pieces, [&](std::size_t piece) {
        const int e = static_cast<int>(std::min<std::size_t>(nv, (piece + 1) * kPiece));
        for (int v = static_cast<int>(piece * kPiece); v < e; ++v) {
            float sum[3] = {0, 0, 0};
            for (int j = b.vertexFaceStart[v]; j < b.vertexFaceStart[v + 1]; ++j) {
                const float* n = &cross[3 * static_cast<std::size_t>(b.vertexFaces[static_cast<std::size_t>(j)])];
                for (int k = 0; k < 3; ++k)
                    sum[k] += n[k];
            }
            UnitNormal(sum);
            for (int k = 0; k < 3; ++k)
                normals[3 * static_cast<std::size_t>(v) + k] = sum[k];
        }
    });
}

// knownFinite: AllVerticesFinite(mesh), when the caller already knows it;
// knownCounts: the lists' sizes, when a pass over the faces as they are
// has just counted them.
void BuildFaceLists(const ReMesh& mesh, uiMeshBuffers_s& b, std::optional<bool> knownFinite = std::nullopt,
                    const FaceListCounts* knownCounts = nullptr)
{
    const bool elements = (mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION) != 0;
    const int nf = mesh.GetNumOfFaces();
    b.sortFaces.clear();
    b.centroids.clear();
    b.sortedCorners.clear();
    // Counted first, so that each list is written once into its buffer.
    const bool allFinite = knownFinite ? *knownFinite : AllVerticesFinite(mesh);
    std::size_t plain = 0, selected = 0;
    if (knownCounts) {
        plain = knownCounts->plain;
        selected = knownCounts->selected;
    } else {
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (FaceDrawable(mesh, t, allFinite))
                ++(elements && (t.m_dwFlag & RE_FLAG_SELECTED) ? selected : plain);
        }
    }
    auto corners = [&](bool wantSelected) {
        return [&, wantSelected](GLuint* out) {
            for (int f = 0; f < nf; ++f) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                if (!FaceDrawable(mesh, t, allFinite) || (elements && (t.m_dwFlag & RE_FLAG_SELECTED)) != wantSelected)
                    continue;
                for (int v : t.m_nVertexID)
                    *out++ = static_cast<GLuint>(v);
            }
        };
    };
    Fill<GLuint>(b.faces, GL_ELEMENT_ARRAY_BUFFER, plain * 3, 1, corners(false));
    Fill<GLuint>(b.selectedFaces, GL_ELEMENT_ARRAY_BUFFER, selected * 3, 1, corners(true));
    b.selectionDigest = FaceSelectionDigest(mesh);
    b.edgesBuilt = false;
}

void FreeMesh(uiMeshBuffers_s& b)
{
    for (uiBuffer_s* buffer : {&b.positions, &b.normals, &b.colours, &b.faces, &b.selectedFaces, &b.edges,
                               &b.selectedEdges, &b.overlayPoints, &b.overlayLines, &b.untexturedFaces,
                               &b.simplifiedFaces, &b.simplifiedEdges, &b.simplifiedPositions,
                               &b.simplifiedNormals})
        Free(*buffer);
    for (auto& g : b.textureGroups) {
        if (g.texture)
            glDeleteTextures(1, &g.texture);
        Free(g.vertices);
        Free(g.corners);
    }
    for (auto& c : b.clusterCopies)
        for (uiBuffer_s* buffer : {&c.positions, &c.normals, &c.faces})
            Free(*buffer);
    b = {};
}

void FreeCloud(uiCloudBuffers_s& b)
{
    for (uiBuffer_s* buffer : {&b.positions, &b.colours, &b.selected, &b.marked})
        Free(*buffer);
    b = {};
}

}  // namespace

void MarkEntityDisplayChanged(const ReObject* entity)
{
    if (entity)
        Generations()[entity] = ++g_nLastGeneration;
}

void MarkEntityPositionsChanged(const ReObject* entity)
{
    if (entity)
        PositionGenerations()[entity] = ++g_nLastGeneration;
}

namespace {

std::unordered_set<const ReMesh*>& VertexColouredMeshes()
{
    static std::unordered_set<const ReMesh*> meshes;
    return meshes;
}

std::unordered_map<const ReMesh*, std::uint64_t>& ColourGenerations()
{
    static std::unordered_map<const ReMesh*, std::uint64_t> generations;
    return generations;
}

std::uint64_t ColourGeneration(const ReMesh* mesh)
{
    const auto& generations = ColourGenerations();
    const auto it = generations.find(mesh);
    return it == generations.end() ? 0 : it->second;
}

}  // namespace

void MarkMeshColoursChanged(const ReMesh* mesh)
{
    if (mesh)
        ColourGenerations()[mesh] = ++g_nLastGeneration;
}

void SetMeshVertexColoured(const ReMesh* mesh, bool on)
{
    if (!mesh)
        return;
    if (on)
        VertexColouredMeshes().insert(mesh);
    else
        VertexColouredMeshes().erase(mesh);
    MarkMeshColoursChanged(mesh);
}

bool IsMeshVertexColoured(const ReMesh* mesh)
{
    return VertexColouredMeshes().count(mesh) != 0;
}

std::uint64_t CloudContentSignature(const RePointCloud& cloud) { return CloudSignature(cloud); }

std::uint64_t EntityDisplayGeneration(const ReObject* entity)
{
    const auto& generations = Generations();
    const auto it = generations.find(entity);
    return it == generations.end() ? 0 : it->second;
}

std::uint64_t MixSignature(std::uint64_t seed, std::uint64_t value)
{
    std::uint64_t x = seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return x;
}

std::uint64_t MixSignature(std::uint64_t seed, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return MixSignature(seed, bits);
}

std::uint64_t MeshDrawingSignature(const ReMesh& mesh)
{
    return MeshSignature(MeshLayoutSignature(mesh), mesh);
}

uiDisplayCache_c::~uiDisplayCache_c() { Clear(false); }

uiMeshBuffers_s& uiDisplayCache_c::Mesh(const ReMesh& mesh)
{
    auto& entry = m_Meshes[&mesh];
    entry.frame = m_nFrame;
    uiMeshBuffers_s& b = entry.data;
    const std::uint64_t layout = MeshLayoutSignature(mesh);
    const std::uint64_t signature = MeshSignature(layout, mesh);
    const std::uint64_t positionsGeneration = PositionGeneration(&mesh);
    if (signature != b.signature || !b.built) {
        // Whoever changed the mesh may not have told the kernel: its lighter
        // copy (derived display data) is checked against the faces too.
        if (b.built)
            const_cast<ReMesh&>(mesh).RefreshSimplifiedCopy();
        const int nv = mesh.GetNumOfVertices();
        // A mesh prepared again for the same faces (its positions moved)
        // works on several threads in the cache's arrays kept for that: no
        // fresh pages to fill.  A first preparation writes straight into the
        // renderer's buffers, so a large mesh is not held twice.
        const bool again = b.built && layout == b.layout;
        ReLargeArray<float>& positions = m_ScratchPositions;
        ReLargeArray<float>& normals = m_ScratchNormals;
        const std::size_t pieces = (static_cast<std::size_t>(nv) + kPiece - 1) / kPiece;
        bool allFinite = true;
        if (again) {
            positions.resize(static_cast<std::size_t>(nv) * 3);
            normals.resize(positions.size());
            std::vector<char> finitePieces(pieces, 1);
            ReForEachPiece(ReThreadsFor(nv), pieces, [&](std::size_t piece) {
                // The piece's flag is written once at its end: neighbouring
                // pieces' flags share a cache line, which threads writing
                // them for every coordinate would pass to and fro.
                const int e = static_cast<int>(std::min<std::size_t>(nv, (piece + 1) * kPiece));
                bool pieceFinite = true;
                for (int i = static_cast<int>(piece * kPiece); i < e; ++i) {
                    const float* p = Xyz(mesh.GetVertexAt(i));
                    for (int c = 0; c < 3; ++c) {
                        const bool finite = std::isfinite(p[c]);
                        positions[3 * static_cast<std::size_t>(i) + c] = finite ? p[c] : 0.0f;
                        pieceFinite = pieceFinite && finite;
                    }
                }
                finitePieces[piece] = pieceFinite ? 1 : 0;
            });
            allFinite = std::all_of(finitePieces.begin(), finitePieces.end(), [](char f) { return f != 0; });
        }
        // A first preparation finds whether every position is finite while
        // it copies them (below): it never keeps the face and edge lists.
        // Only the positions moved (the caller said so, and no position was
        // or is infinite, so the same faces are drawable): the face and edge
        // lists stay; what depends on positions is made again.
        const bool moved = b.built && layout == b.layout && positionsGeneration != b.positionsGeneration &&
                           b.allFinite && allFinite && !b.texturesBuilt;
        if (moved) {
            for (uiBuffer_s* buffer : {&b.overlayPoints, &b.overlayLines})
                Free(*buffer);
            b.overlayBuilt = false;
            b.sortFaces.clear();
            b.centroids.clear();
            b.sortedCorners.clear();
        } else {
            FreeMesh(b);
        }
        b.built = true;
        b.signature = signature;
        b.layout = layout;
        b.positionsGeneration = positionsGeneration;
        b.allFinite = allFinite;
        FaceListCounts counted;
        bool facesCounted = false;
        if (again) {
            // Area-weighted vertex normals: the sum of the faces' cross products.
            // Once the positions move a second time for the same faces, each
            // vertex keeps the list of its faces and gathers their cross
            // products on several threads (in face order: the same sums).
            if (moved && allFinite && nv >= kMinVerticesToGather) {
                GatherNormals(mesh, positions, b, m_ScratchCross, normals);
            } else {
                std::fill(normals.begin(), normals.end(), 0.0f);
                AccumulateNormals(mesh, InArray(positions), allFinite, normals.data());
                NormaliseNormals(normals.data(), nv);
            }
            Upload(b.positions, GL_ARRAY_BUFFER, positions, 3);
            Upload(b.normals, GL_ARRAY_BUFFER, normals, 3);
        } else {
            const std::size_t values = static_cast<std::size_t>(nv) * 3;
            Fill<float>(b.positions, GL_ARRAY_BUFFER, values, 3, [&](float* positions) {
                bool finite = true;
                for (int i = 0; i < nv; ++i) {
                    const float* p = Xyz(mesh.GetVertexAt(i));
                    for (int c = 0; c < 3; ++c) {
                        const bool ok = std::isfinite(p[c]);
                        positions[3 * i + c] = ok ? p[c] : 0.0f;
                        finite = finite && ok;
                    }
                }
                allFinite = finite;
            });
            b.allFinite = allFinite;
            // Area-weighted vertex normals: the sum of the faces' cross
            // products; the same pass counts the faces for the face lists.
            Fill<float>(b.normals, GL_ARRAY_BUFFER, values, 3, [&](float* normals) {
                std::fill(normals, normals + values, 0.0f);
                AccumulateNormals(mesh, [&mesh](int v) { return Xyz(mesh.GetVertexAt(v)); }, allFinite, normals,
                                  &counted);
                facesCounted = true;
                NormaliseNormals(normals, nv);
            });
        }
        if (!moved || (((mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION) || b.selectionDigest != 0) &&
                       FaceSelectionDigest(mesh) != b.selectionDigest))
            BuildFaceLists(mesh, b, allFinite, facesCounted ? &counted : nullptr);
    } else if ((mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION) || b.selectionDigest != 0) {
        if (FaceSelectionDigest(mesh) != b.selectionDigest)
            BuildFaceLists(mesh, b);
    }
    return b;
}

void uiDisplayCache_c::EnsureEdges(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    if (b.edgesBuilt)
        return;
    b.edgesBuilt = true;
    const bool elements = (mesh.m_dwFlag & RE_FLAG_ELEMENT_SELECTION) != 0;
    const int nv = mesh.GetNumOfVertices(), ne = mesh.GetNumOfEdges(), nf = mesh.GetNumOfFaces();
    if (ne > 0) {
        // 0 not drawn, 1 plain, 2 selected; counted first, so that each list
        // is written once into its buffer.
        auto kind = [&](const ReEdge& edge) {
            const int a = edge.m_nVertexID[0], c = edge.m_nVertexID[1];
            if ((edge.m_dwFlag & RE_FLAG_DELETED) || a < 0 || c < 0 || a >= nv || c >= nv ||
                !Finite(Xyz(mesh.GetVertexAt(a))) || !Finite(Xyz(mesh.GetVertexAt(c))))
                return 0;
            return elements && (edge.m_dwFlag & RE_FLAG_SELECTED) ? 2 : 1;
        };
        std::size_t count[3] = {0, 0, 0};
        for (int e = 0; e < ne; ++e)
            ++count[kind(mesh.GetEdgeAt(e))];
        auto ends = [&](int wanted) {
            return [&, wanted](GLuint* out) {
                for (int e = 0; e < ne; ++e) {
                    const ReEdge& edge = mesh.GetEdgeAt(e);
                    if (kind(edge) != wanted)
                        continue;
                    *out++ = static_cast<GLuint>(edge.m_nVertexID[0]);
                    *out++ = static_cast<GLuint>(edge.m_nVertexID[1]);
                }
            };
        };
        Fill<GLuint>(b.edges, GL_ELEMENT_ARRAY_BUFFER, count[1] * 2, 1, ends(1));
        Fill<GLuint>(b.selectedEdges, GL_ELEMENT_ARRAY_BUFFER, count[2] * 2, 1, ends(2));
    } else {
        // No edge records (topology not built): the faces' sides.
        std::size_t drawable = 0;
        for (int f = 0; f < nf; ++f)
            drawable += FaceDrawable(mesh, mesh.GetFaceAt(f)) ? 1 : 0;
        Fill<GLuint>(b.edges, GL_ELEMENT_ARRAY_BUFFER, drawable * 6, 1, [&](GLuint* out) {
            for (int f = 0; f < nf; ++f) {
                const ReTriangle& t = mesh.GetFaceAt(f);
                if (!FaceDrawable(mesh, t))
                    continue;
                for (int k = 0; k < 3; ++k) {
                    *out++ = static_cast<GLuint>(t.m_nVertexID[k]);
                    *out++ = static_cast<GLuint>(t.m_nVertexID[(k + 1) % 3]);
                }
            }
        });
        Free(b.selectedEdges);
    }
}

void uiDisplayCache_c::EnsureOverlay(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    if (b.overlayBuilt)
        return;
    b.overlayBuilt = true;
    // Worked out from the faces themselves rather than from the element
    // flags, which may predate the last orientation change: edges on the
    // open boundary, edges of more than two faces and edges whose two faces
    // walk them the same way; vertices whose faces do not form one fan.
    std::vector<GLuint> points, lines;
    const int nv = mesh.GetNumOfVertices(), ne = mesh.GetNumOfEdges(), nf = mesh.GetNumOfFaces();
    if (ne > 0) {
        // The buffers were just made for the mesh as it is: whether all its
        // positions are finite is known.
        const bool allFinite = b.built ? b.allFinite : AllVerticesFinite(mesh);
        // Whether each face is drawn, found once: the edges below ask twice
        // for each face they hold.  Every entry is written below, so the
        // array is not zeroed first.
        const std::unique_ptr<std::uint8_t[]> drawn(new std::uint8_t[static_cast<std::size_t>(nf)]);
        auto liveFace = [&](int f) { return f >= 0 && f < nf && drawn[static_cast<std::size_t>(f)] != 0; };
        // Whether face f walks from a to b.
        auto walks = [&](int f, int a, int c) {
            const int* v = mesh.GetFaceAt(f).m_nVertexID;
            return (v[0] == a && v[1] == c) | (v[1] == a && v[2] == c) | (v[2] == a && v[0] == c);
        };
        // Per vertex: its live faces less its edges with two live faces;
        // and in one byte whether it has a live face (0x80) and its edges
        // with one live face, counted up to 3 (a fan has 0 or 2).  One fan:
        // 0 and 0, or 1 and 2.
        std::vector<int> facesLessInner(static_cast<std::size_t>(nv), 0);
        std::vector<std::uint8_t> open(static_cast<std::size_t>(nv), 0);
        constexpr std::uint8_t kHasFace = 0x80, kOpenCount = 0x03;
        // One read of the faces: whether each is drawn, and its corners counted.
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            const bool live = FaceDrawable(mesh, t, allFinite);
            drawn[static_cast<std::size_t>(f)] = live ? 1 : 0;
            if (live)
                for (int v : t.m_nVertexID) {
                    ++facesLessInner[static_cast<std::size_t>(v)];
                    open[static_cast<std::size_t>(v)] |= kHasFace;
                }
        }
        // The edges come in order, their faces in no order: the corners of
        // the faces of an edge a few places ahead are asked for while this
        // one is looked at.
        constexpr int kAhead = 16;
        for (int e = 0; e < ne; ++e) {
            if (e + kAhead < ne) {
                const ReEdge& ahead = mesh.GetEdgeAt(e + kAhead);
                for (int f : ahead.m_nFaceID)
                    if (f >= 0 && f < nf)
                        __builtin_prefetch(mesh.GetFaceAt(f).m_nVertexID);
            }
            const ReEdge& edge = mesh.GetEdgeAt(e);
            const int a = edge.m_nVertexID[0], c = edge.m_nVertexID[1];
            if ((edge.m_dwFlag & RE_FLAG_DELETED) || a < 0 || c < 0 || a >= nv || c >= nv)
                continue;
            const int f0 = edge.m_nFaceID[0], f1 = edge.m_nFaceID[1];
            const bool live0 = liveFace(f0), live1 = liveFace(f1);
            if (!live0 && !live1)
                continue;
            bool defect = (edge.m_dwFlag & 0x800) != 0 || live0 != live1;
            if (live0 && live1) {
                defect = defect || walks(f0, a, c) == walks(f1, a, c);
                --facesLessInner[static_cast<std::size_t>(a)], --facesLessInner[static_cast<std::size_t>(c)];
            } else {
                for (int v : {a, c})
                    if (std::uint8_t& o = open[static_cast<std::size_t>(v)]; (o & kOpenCount) < 3)
                        ++o;
            }
            if (defect) {
                lines.push_back(static_cast<GLuint>(a));
                lines.push_back(static_cast<GLuint>(c));
            }
        }
        for (int v = 0; v < nv; ++v) {
            const int d = facesLessInner[static_cast<std::size_t>(v)], o = open[static_cast<std::size_t>(v)] & kOpenCount;
            const bool oneFan = (o == 0 && d == 0) || (o == 2 && d == 1);
            if ((open[static_cast<std::size_t>(v)] & kHasFace) && !oneFan && !(mesh.GetVertexAt(v).m_dwFlag & RE_FLAG_DELETED))
                points.push_back(static_cast<GLuint>(v));
        }
    }
    Upload(b.overlayPoints, GL_ELEMENT_ARRAY_BUFFER, points, 1);
    Upload(b.overlayLines, GL_ELEMENT_ARRAY_BUFFER, lines, 1);
}

void uiDisplayCache_c::EnsureTextures(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    if (b.texturesBuilt)
        return;
    b.texturesBuilt = true;
    const int nf = mesh.GetNumOfFaces(), nv = mesh.GetNumOfVertices();
    // The vertex normals again, for the textured corners: read in place
    // from the mesh's normal buffer through a mapping, or copied out where
    // it cannot be mapped (zeros where there is none).
    const std::size_t normalBytes = static_cast<std::size_t>(nv) * 3 * sizeof(float);
    std::vector<float> normalCopy;
    const float* normals = nullptr;
    bool normalsMapped = false;
    if (b.normals.id && nv > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, b.normals.id);
        GLint size = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        if (static_cast<std::size_t>(size) >= normalBytes) {
            normals = static_cast<const float*>(glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY));
            normalsMapped = normals != nullptr;
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (!normalsMapped) {
        normalCopy.resize(static_cast<std::size_t>(nv) * 3);
        glBindBuffer(GL_ARRAY_BUFFER, b.normals.id);
        if (b.normals.id && !normalCopy.empty())
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(normalBytes), normalCopy.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        normals = normalCopy.data();
    }
    // Each face is drawn with the lowest loaded texture in which all three
    // corners have coordinates; the faces are sorted into one list a texture
    // in a single pass, however many textures the mesh has.
    const int textures = static_cast<int>(mesh.m_TextureRecords.size()) - 1;
    auto loaded = [&](int t) {
        if (t < 0 || t >= textures)
            return false;
        const MeshTextureRecord& record = mesh.m_TextureRecords[static_cast<std::size_t>(t)];
        return record.m_pPixels && record.m_nWidth > 0 && record.m_nHeight > 0;
    };
    std::vector<int> faceTexture = LargeScratch(static_cast<std::size_t>(nf), -1);
    std::vector<int> start(static_cast<std::size_t>(std::max(textures, 0)) + 1, 0);
    std::size_t untextured = 0;
    for (int f = 0; f < nf; ++f) {
        const ReTriangle& tri = mesh.GetFaceAt(f);
        if (!FaceDrawable(mesh, tri) || (tri.m_dwFlag & RE_FLAG_SELECTED))
            continue;
        const VertexTexCoord_s* tc = mesh.GetVertexAt(tri.m_nVertexID[0]).GetTexCoord();
        int best = textures;
        auto consider = [&](int t) {
            float u, v;
            if (t < best && loaded(t) && mesh.GetVertexAt(tri.m_nVertexID[1]).GetTexCoordIn(t, u, v) &&
                mesh.GetVertexAt(tri.m_nVertexID[2]).GetTexCoordIn(t, u, v))
                best = t;
        };
        if (tc) {
            consider(tc->texture);
            for (int k = 0; k < tc->extraTextures.GetSize(); ++k)
                if (2 * k + 1 < tc->extraCoords.GetSize())
                    consider(tc->extraTextures[k]);
        }
        if (best < textures) {
            faceTexture[static_cast<std::size_t>(f)] = best;
            ++start[static_cast<std::size_t>(best) + 1];
        } else {
            ++untextured;
        }
    }
    for (int t = 0; t < textures; ++t)
        start[static_cast<std::size_t>(t) + 1] += start[static_cast<std::size_t>(t)];
    std::vector<int> byTexture = LargeScratch(static_cast<std::size_t>(textures > 0 ? start.back() : 0), 0);
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int f = 0; f < nf; ++f)
            if (const int t = faceTexture[static_cast<std::size_t>(f)]; t >= 0)
                byTexture[static_cast<std::size_t>(fill[static_cast<std::size_t>(t)]++)] = f;
    }
    // Each texture draws over its own vertex array (the vertices its faces
    // use, with their coordinates in that texture) and a list of corner ids
    // into it: a vertex is sent once per texture, not once per corner.  Both
    // are written straight into the renderer's buffers.
    std::vector<int> local = LargeScratch(static_cast<std::size_t>(nv), -1);
    std::vector<int> usedVertices;
    for (int t = 0; t < textures; ++t) {
        const MeshTextureRecord& record = mesh.m_TextureRecords[static_cast<std::size_t>(t)];
        const int from = start[static_cast<std::size_t>(t)], to = start[static_cast<std::size_t>(t) + 1];
        if (from == to)
            continue;
        uiMeshBuffers_s::TextureGroup group;
        group.record = t;
        glGenTextures(1, &group.texture);
        glBindTexture(GL_TEXTURE_2D, group.texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB, record.m_nWidth, record.m_nHeight, GL_RGB, GL_UNSIGNED_BYTE,
                          record.m_pPixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The corner ids number the texture's vertices in order of first use
        // (a second call, should the buffer be filled again, numbers them
        // the same).
        Fill<GLuint>(group.corners, GL_ELEMENT_ARRAY_BUFFER, static_cast<std::size_t>(to - from) * 3, 1, [&](GLuint* corners) {
            for (const int v : usedVertices)
                local[static_cast<std::size_t>(v)] = -1;
            usedVertices.clear();
            for (int i = from; i < to; ++i) {
                const ReTriangle& tri = mesh.GetFaceAt(byTexture[static_cast<std::size_t>(i)]);
                for (int k = 0; k < 3; ++k) {
                    const int v = tri.m_nVertexID[k];
                    int& id = local[static_cast<std::size_t>(v)];
                    if (id < 0) {
                        id = static_cast<int>(usedVertices.size());
                        usedVertices.push_back(v);
                    }
                    *corners++ = static_cast<GLuint>(id);
                }
            }
        });
        Fill<float>(group.vertices, GL_ARRAY_BUFFER, usedVertices.size() * 8, 8, [&](float* out) {
            for (const int v : usedVertices) {
                const ReVertex& vertex = mesh.GetVertexAt(v);
                float u = 0.0f, w = 0.0f;
                vertex.GetTexCoordIn(t, u, w);
                const float* p = Xyz(vertex);
                const float* n = normals + 3 * static_cast<std::size_t>(v);
                const float values[8] = {p[0], p[1], p[2], n[0], n[1], n[2], u, w};
                out = std::copy(values, values + 8, out);
            }
        });
        for (const int v : usedVertices)
            local[static_cast<std::size_t>(v)] = -1;
        usedVertices.clear();
        b.textureGroups.push_back(group);
    }
    if (normalsMapped) {
        glBindBuffer(GL_ARRAY_BUFFER, b.normals.id);
        glUnmapBuffer(GL_ARRAY_BUFFER);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    Fill<GLuint>(b.untexturedFaces, GL_ELEMENT_ARRAY_BUFFER, untextured * 3, 1, [&](GLuint* out) {
        for (int f = 0; f < nf; ++f) {
            const ReTriangle& tri = mesh.GetFaceAt(f);
            if (faceTexture[static_cast<std::size_t>(f)] < 0 && FaceDrawable(mesh, tri) && !(tri.m_dwFlag & RE_FLAG_SELECTED))
                for (int v : tri.m_nVertexID)
                    *out++ = static_cast<GLuint>(v);
        }
    });
    Fill<unsigned char>(b.colours, GL_ARRAY_BUFFER, static_cast<std::size_t>(nv) * 4, 4, [&](unsigned char* out) {
        for (int v = 0; v < nv; ++v) {
            const ReColor& c = mesh.GetVertexAt(v).GetColor();
            out[4 * v] = c.m_r, out[4 * v + 1] = c.m_g, out[4 * v + 2] = c.m_b, out[4 * v + 3] = 255;
        }
    });
}

void uiDisplayCache_c::EnsureVertexColours(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    const std::uint64_t generation = ColourGeneration(&mesh);
    if (b.coloursBuilt && b.coloursGeneration == generation)
        return;
    b.coloursBuilt = true;
    b.coloursGeneration = generation;
    const int nv = mesh.GetNumOfVertices();
    std::vector<unsigned char> colours(static_cast<std::size_t>(nv) * 4);
    const std::size_t pieces = (static_cast<std::size_t>(nv) + kPiece - 1) / kPiece;
    ReForEachPiece(ReThreadsFor(nv), pieces, [&](std::size_t piece) {
        const int e = static_cast<int>(std::min<std::size_t>(nv, (piece + 1) * kPiece));
        for (int v = static_cast<int>(piece * kPiece); v < e; ++v) {
            const ReColor& c = mesh.GetVertexAt(v).GetColor();
            colours[4 * v] = c.m_r, colours[4 * v + 1] = c.m_g, colours[4 * v + 2] = c.m_b, colours[4 * v + 3] = 255;
        }
    });
    Upload(b.colours, GL_ARRAY_BUFFER, colours, 4);
}

bool uiDisplayCache_c::EnsureSimplified(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    if (!mesh.GetSimplifiedValidity())
        return false;
    std::uint64_t key = MixSignature(b.signature, reinterpret_cast<std::uintptr_t>(mesh.m_SimplifiedFaces.data()));
    key = MixSignature(key, static_cast<std::uint64_t>(mesh.m_SimplifiedFaces.size()));
    key = MixSignature(key, reinterpret_cast<std::uintptr_t>(mesh.m_SimplifiedPairs.data()));
    key = MixSignature(key, static_cast<std::uint64_t>(mesh.m_SimplifiedPairs.size()));
    if (key == b.simplifiedKey && b.simplifiedKey != 0)
        return b.simplifiedFaces.count > 0;
    b.simplifiedKey = key;
    const int nv = mesh.GetNumOfVertices();
    auto state = [&](int v) -> int {  // 0 unusable, 1 live, 2 live and selected
        if (v < 0 || v >= nv)
            return 0;
        const ReVertex& p = mesh.GetVertexAt(v);
        if ((p.m_dwFlag & RE_FLAG_DELETED) || !Finite(Xyz(p)))
            return 0;
        return (p.m_dwFlag & RE_FLAG_SELECTED) ? 2 : 1;
    };
    // The vertices the copy uses, numbered anew in the order met.
    std::vector<int> local(static_cast<std::size_t>(nv), -1);
    std::vector<float> positions;
    auto id = [&](int v) {
        int& r = local[static_cast<std::size_t>(v)];
        if (r < 0) {
            r = static_cast<int>(positions.size() / 3);
            const float* p = Xyz(mesh.GetVertexAt(v));
            positions.insert(positions.end(), {p[0], p[1], p[2]});
        }
        return static_cast<GLuint>(r);
    };
    std::vector<GLuint> faces, edges;
    faces.reserve(mesh.m_SimplifiedFaces.size());
    for (std::size_t i = 0; i + 2 < mesh.m_SimplifiedFaces.size(); i += 3) {
        const int* t = &mesh.m_SimplifiedFaces[i];
        const int s0 = state(t[0]), s1 = state(t[1]), s2 = state(t[2]);
        if (!s0 || !s1 || !s2 || (s0 == 2 && s1 == 2 && s2 == 2))
            continue;
        faces.insert(faces.end(), {id(t[0]), id(t[1]), id(t[2])});
    }
    edges.reserve(mesh.m_SimplifiedPairs.size());
    for (std::size_t i = 0; i + 1 < mesh.m_SimplifiedPairs.size(); i += 2) {
        const int a = mesh.m_SimplifiedPairs[i], c = mesh.m_SimplifiedPairs[i + 1];
        if (state(a) && state(c))
            edges.insert(edges.end(), {id(a), id(c)});
    }
    // Area-weighted normals from the copy's own faces.
    std::vector<float> normals(positions.size(), 0.0f);
    for (std::size_t i = 0; i < faces.size(); i += 3) {
        const float* a = &positions[3 * faces[i]];
        const float* b1 = &positions[3 * faces[i + 1]];
        const float* c = &positions[3 * faces[i + 2]];
        const float u[3] = {b1[0] - a[0], b1[1] - a[1], b1[2] - a[2]};
        const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                normals[3 * faces[i + static_cast<std::size_t>(k)] + static_cast<std::size_t>(j)] += n[j];
    }
    for (std::size_t v = 0; v < normals.size(); v += 3) {
        float* n = &normals[v];
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0 && std::isfinite(len))
            n[0] /= len, n[1] /= len, n[2] /= len;
        else
            n[0] = 0, n[1] = 0, n[2] = 1;
    }
    Upload(b.simplifiedPositions, GL_ARRAY_BUFFER, positions, 3);
    Upload(b.simplifiedNormals, GL_ARRAY_BUFFER, normals, 3);
    Upload(b.simplifiedFaces, GL_ELEMENT_ARRAY_BUFFER, faces, 1);
    Upload(b.simplifiedEdges, GL_ELEMENT_ARRAY_BUFFER, edges, 1);
    return b.simplifiedFaces.count > 0;
}

double uiDisplayCache_c::MeshArea(const ReMesh& mesh, uiMeshBuffers_s& b)
{
    if (b.areaKey == b.signature && b.areaKey != 0)
        return b.area;
    const int nf = mesh.GetNumOfFaces();
    const std::size_t pieces = (static_cast<std::size_t>(nf) + kPiece - 1) / kPiece;
    std::vector<double> sums(pieces, 0.0);
    ReForEachPiece(ReThreadsFor(nf), pieces, [&](std::size_t p) {
        const int e = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(nf), (p + 1) * kPiece));
        for (int f = static_cast<int>(p * kPiece); f < e; ++f) {
            const ReTriangle& t = mesh.GetFaceAt(f);
            if (!FaceDrawable(mesh, t))
                continue;
            float n[3];
            FaceCross([&mesh](int v) { return Xyz(mesh.GetVertexAt(v)); }, t, n);
            sums[p] += 0.5 * std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        }
    });
    b.area = 0;
    for (double s : sums)
        b.area += s;
    b.areaKey = b.signature;
    return b.area;
}

const uiMeshBuffers_s::ClusterCopy* uiDisplayCache_c::EnsureClusterCopy(const ReMesh& mesh, uiMeshBuffers_s& b,
                                                                         int level)
{
    using ClusterCopy = uiMeshBuffers_s::ClusterCopy;
    auto found = std::find_if(b.clusterCopies.begin(), b.clusterCopies.end(),
                              [level](const ClusterCopy& c) { return c.level == level; });
    if (found == b.clusterCopies.end()) {
        if (b.clusterCopies.size() >= kClusterCopiesKept) {
            found = std::min_element(b.clusterCopies.begin(), b.clusterCopies.end(),
                                     [](const ClusterCopy& x, const ClusterCopy& y) { return x.frame < y.frame; });
        } else {
            b.clusterCopies.emplace_back();
            found = b.clusterCopies.end() - 1;
        }
        for (uiBuffer_s* buffer : {&found->positions, &found->normals, &found->faces})
            Free(*buffer);
        *found = {};
        found->level = level;
    }
    ClusterCopy& c = *found;
    c.frame = m_nFrame;
    if (c.key != b.signature || c.key == 0) {
        c.key = b.signature;
        const ReClusterCopyResult copy = BuildMeshClusterCopy(mesh, {{}, std::exp2(0.5 * level)});
        // Worth drawing only with far fewer faces than the mesh.
        c.worthwhile = copy.status == ReClusterCopyResult::Status::Done && !copy.faces.empty() &&
                       2 * (copy.faces.size() / 3) <= static_cast<std::size_t>(copy.nLiveFaces);
        if (c.worthwhile) {
            Upload(c.positions, GL_ARRAY_BUFFER, copy.positions, 3);
            Upload(c.normals, GL_ARRAY_BUFFER, copy.normals, 3);
            Upload(c.faces, GL_ELEMENT_ARRAY_BUFFER, copy.faces, 1);  // ids are not negative
            c.forwardCorners = 3 * copy.nForwardFaces;
            c.reversedCorners = 3 * copy.nReversedFaces;
            c.closedOrientation = copy.closedOrientation;
        } else {
            for (uiBuffer_s* buffer : {&c.positions, &c.normals, &c.faces})
                Free(*buffer);
        }
    }
    return c.worthwhile ? &c : nullptr;
}

uiCloudBuffers_s& uiDisplayCache_c::Cloud(const RePointCloud& cloud)
{
    auto& entry = m_Clouds[&cloud];
    entry.frame = m_nFrame;
    uiCloudBuffers_s& b = entry.data;
    const std::uint64_t signature = CloudSignature(cloud);
    const int n = cloud.GetNumOfPoints();
    const int step = n / 525010 + 1;
    if (b.built && signature == b.signature) {
        // Selected and marked points change without notice while elements
        // are being picked: look again only then.
        const bool watch = (cloud.m_dwFlag & RE_FLAG_ELEMENT_SELECTION) || b.selected.count || b.marked.count;
        if (!watch || PointSelectionDigest(cloud, step) == b.selectionDigest)
            return b;
    }
    FreeCloud(b);
    b.built = true;
    b.signature = signature;
    b.step = step;
    b.selectionDigest = PointSelectionDigest(cloud, step);
    std::vector<float> positions, selected, marked;
    std::vector<unsigned char> colours;
    positions.reserve(static_cast<std::size_t>(n / step + 1) * 3);
    colours.reserve(static_cast<std::size_t>(n / step + 1) * 4);
    for (int i = 0; i < n; i += step) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        if ((p.m_dwFlag & RE_FLAG_DELETED) || !Finite(Xyz(p)))
            continue;
        if (p.m_dwFlag & (RE_FLAG_SELECTED | RE_FLAG_COLORED)) {
            auto& into = (p.m_dwFlag & RE_FLAG_COLORED) ? marked : selected;
            into.insert(into.end(), {p[0], p[1], p[2]});
            continue;
        }
        positions.insert(positions.end(), {p[0], p[1], p[2]});
        const ReColor& c = p.GetColor();
        colours.insert(colours.end(), {c.m_r, c.m_g, c.m_b, 255});
    }
    Upload(b.positions, GL_ARRAY_BUFFER, positions, 3);
    Upload(b.colours, GL_ARRAY_BUFFER, colours, 4);
    Upload(b.selected, GL_ARRAY_BUFFER, selected, 3);
    Upload(b.marked, GL_ARRAY_BUFFER, marked, 3);
    return b;
}

GLuint uiDisplayCache_c::List(const void* key, int variant, std::uint64_t signature, bool& compiled)
{
    const std::uint64_t id = MixSignature(reinterpret_cast<std::uintptr_t>(key), static_cast<std::uint64_t>(variant));
    ListEntry& entry = m_Lists[id];
    entry.frame = m_nFrame;
    compiled = false;
    if (entry.list && entry.signature == signature)
        return entry.list;
    if (!entry.list)
        entry.list = glGenLists(1);
    entry.signature = signature;
    compiled = entry.list != 0;
    return entry.list;
}

uiBuffer_s& uiDisplayCache_c::Array(const void* key, int variant, std::uint64_t signature, bool& fill)
{
    const std::uint64_t id = MixSignature(reinterpret_cast<std::uintptr_t>(key), static_cast<std::uint64_t>(variant));
    ArrayEntry& entry = m_Arrays[id];
    entry.frame = m_nFrame;
    fill = !entry.buffer.id || entry.signature != signature;
    if (fill) {
        if (!entry.buffer.id)
            glGenBuffers(1, &entry.buffer.id);
        entry.buffer.count = 0;
        entry.signature = signature;
    }
    return entry.buffer;
}

void uiDisplayCache_c::BeginFrame() { m_bInFrame = true; }

void uiDisplayCache_c::EndFrame()
{
    if (!m_bInFrame)
        return;
    m_bInFrame = false;
    for (auto it = m_Meshes.begin(); it != m_Meshes.end();)
        if (it->second.frame != m_nFrame) {
            FreeMesh(it->second.data);
            it = m_Meshes.erase(it);
        } else {
            ++it;
        }
    for (auto it = m_Clouds.begin(); it != m_Clouds.end();)
        if (it->second.frame != m_nFrame) {
            FreeCloud(it->second.data);
            it = m_Clouds.erase(it);
        } else {
            ++it;
        }
    for (auto it = m_Lists.begin(); it != m_Lists.end();)
        if (it->second.frame != m_nFrame) {
            if (it->second.list)
                glDeleteLists(it->second.list, 1);
            it = m_Lists.erase(it);
        } else {
            ++it;
        }
    for (auto it = m_Arrays.begin(); it != m_Arrays.end();)
        if (it->second.frame != m_nFrame) {
            Free(it->second.buffer);
            it = m_Arrays.erase(it);
        } else {
            ++it;
        }
    ++m_nFrame;
}

void uiDisplayCache_c::Clear(bool contextCurrent)
{
    if (contextCurrent) {
        for (auto& [mesh, entry] : m_Meshes)
            FreeMesh(entry.data);
        for (auto& [cloud, entry] : m_Clouds)
            FreeCloud(entry.data);
        for (auto& [id, entry] : m_Lists)
            if (entry.list)
                glDeleteLists(entry.list, 1);
        for (auto& [id, entry] : m_Arrays)
            Free(entry.buffer);
    }
    m_Meshes.clear();
    m_Clouds.clear();
    m_Lists.clear();
    m_Arrays.clear();
}
