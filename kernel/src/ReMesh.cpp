// ReMesh and its element records: arrays, copies, persistence, normals.
#include "kernel/ReMesh.h"
#include "kernel/ReLargeArray.h"
#include "kernel/ReLargeBlocks.h"
#include "kernel/ReCurve.h"
#include "kernel/algo/TriangleTree.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <cmath>
#include <mutex>
#include <new>

#include "../algo/MeshEdgeCore.h"
#include "../algo/MeshMemory.h"

RE_REGISTER_OBJECT(ReMesh)

// --- Mesh handles ----------------------------------------------------------------
//
// Triangles name their mesh by a 32-bit handle, and edges by nothing at all:
// a slot per living mesh holds the mesh and the address range of its edge
// array.  A handle is the slot's number plus one in its low 24 bits and the
// slot's generation in the high 8, so a handle kept past its mesh's end
// finds nothing when the slot is reused (until its generation comes round
// again, 256 meshes later).  Look-ups take no lock.

namespace {

class MeshSlots {
public:
    static constexpr std::uint32_t kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr std::uint32_t kSlotBits = 24;
    static constexpr std::uint32_t kMaxSlots = (1u << kSlotBits) - 1;
    static constexpr std::uint32_t kMaxChunks = (kMaxSlots + kChunkSize - 1) / kChunkSize;

    // A fresh handle for the mesh; 0 when every slot is taken (its triangles
    // then find no mesh).
    std::uint32_t Acquire(ReMesh* mesh)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::uint32_t slot;
        if (!m_Free.empty()) {
            slot = m_Free.back();
            m_Free.pop_back();
        } else {
            if (m_nUsed == kMaxSlots) return 0;
            slot = m_nUsed;
            if (slot % kChunkSize == 0) m_Chunks[slot >> kChunkBits].store(new Slot[kChunkSize], std::memory_order_release);
            m_nUsed = slot + 1;
            m_nPublished.store(m_nUsed, std::memory_order_release);
        }
        Slot& s = At(slot);
        const std::uint32_t handle = (std::uint32_t(s.generation) << kSlotBits) | (slot + 1);
        s.mesh.store(mesh, std::memory_order_relaxed);
        s.handle.store(handle, std::memory_order_release);
        return handle;
    }
    void Release(std::uint32_t handle)
    {
        if (handle == 0) return;
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::uint32_t slot = (handle & kMaxSlots) - 1;
        Slot& s = At(slot);
        s.handle.store(0, std::memory_order_release);
        s.mesh.store(nullptr, std::memory_order_relaxed);
        s.edgesBegin.store(0, std::memory_order_relaxed);
        s.edgesEnd.store(0, std::memory_order_relaxed);
        ++s.generation;
        m_Free.push_back(slot);
    }
    ReMesh* Find(std::uint32_t handle) const
    {
        if (handle == 0) return nullptr;
        const std::uint32_t slot = (handle & kMaxSlots) - 1;
        if (slot >= m_nPublished.load(std::memory_order_acquire)) return nullptr;
        const Slot& s = At(slot);
        return s.handle.load(std::memory_order_acquire) == handle ? s.mesh.load(std::memory_order_relaxed) : nullptr;
    }
    void SetEdges(std::uint32_t handle, const ReEdge* edges, int capacity)
    {
        if (handle == 0) return;
        Slot& s = At((handle & kMaxSlots) - 1);
        const auto begin = reinterpret_cast<std::uintptr_t>(edges);
        s.edgesBegin.store(begin, std::memory_order_relaxed);
        s.edgesEnd.store(begin + sizeof(ReEdge) * std::size_t(std::max(capacity, 0)), std::memory_order_release);
    }
    // Walks the slots: edges ask for their mesh rarely (their length).
    const ReMesh* FindByEdge(const ReEdge* edge) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(edge);
        const std::uint32_t n = m_nPublished.load(std::memory_order_acquire);
        for (std::uint32_t slot = 0; slot < n; ++slot) {
            const Slot& s = At(slot);
            const std::uintptr_t end = s.edgesEnd.load(std::memory_order_acquire);
            if (at < end && at >= s.edgesBegin.load(std::memory_order_relaxed) && s.handle.load(std::memory_order_acquire) != 0)
                return s.mesh.load(std::memory_order_relaxed);
        }
        return nullptr;
    }

private:
    struct Slot {
        std::atomic<std::uint32_t> handle{0};
        std::uint8_t generation = 0;  // changed under the lock only
        std::atomic<ReMesh*> mesh{nullptr};
        std::atomic<std::uintptr_t> edgesBegin{0};
        std::atomic<std::uintptr_t> edgesEnd{0};
    };
    Slot& At(std::uint32_t slot) const
    {
        return m_Chunks[slot >> kChunkBits].load(std::memory_order_acquire)[slot & (kChunkSize - 1)];
    }

    std::mutex m_Mutex;
    std::vector<std::uint32_t> m_Free;
    std::uint32_t m_nUsed = 0;
    std::atomic<std::uint32_t> m_nPublished{0};
    std::unique_ptr<std::atomic<Slot*>[]> m_Chunks{new std::atomic<Slot*>[kMaxChunks]()};
};

// Never destroyed: meshes that outlive static destruction still release
// their handles.
MeshSlots& Slots()
{
    static MeshSlots* slots = new MeshSlots;
    return *slots;
}

}  // namespace

ReMesh* ReMesh::FromHandle(std::uint32_t handle) { return Slots().Find(handle); }

const ReMesh* ReMesh::OwnerOfEdge(const ReEdge* edge) { return edge ? Slots().FindByEdge(edge) : nullptr; }

void ReTriangle::SetParentMesh(ReMesh* mesh) { m_nParentMesh = mesh ? mesh->GetHandle() : 0; }

ReMesh* ReTriangle::GetParentMesh() const { return Slots().Find(m_nParentMesh); }

// --- ReVertex ------------------------------------------------------------------

ReVertex::ReVertex(const ReVertex& o)
    : RePoint<float>(o), m_nID(o.m_nID), m_EdgeList(o.m_EdgeList), m_pParentMesh(o.m_pParentMesh)
{
    if (o.m_pTexCoord != nullptr) m_pTexCoord = new VertexTexCoord_s(*o.m_pTexCoord);
}

ReVertex::ReVertex(ReVertex&& o) noexcept
    : RePoint<float>(o), m_nID(o.m_nID), m_pTexCoord(o.m_pTexCoord), m_EdgeList(std::move(o.m_EdgeList)),
      m_pParentMesh(o.m_pParentMesh)
{
    o.m_pTexCoord = nullptr;
}

ReVertex& ReVertex::operator=(const ReVertex& o)
{
    if (this == &o) return *this;
    RePoint<float>::operator=(o);
    m_nID = o.m_nID;
    m_EdgeList = o.m_EdgeList;
    m_pParentMesh = o.m_pParentMesh;
    VertexTexCoord_s* tex = o.m_pTexCoord != nullptr ? new VertexTexCoord_s(*o.m_pTexCoord) : nullptr;
    FreeVertexExtraRecord(m_pTexCoord);
    m_pTexCoord = tex;
    return *this;
}

void ReVertex::AssignPooled(const ReVertex& o, int* slot)
{
    if (this == &o) return;
    RePoint<float>::operator=(o);
    m_nID = o.m_nID;
    m_pParentMesh = o.m_pParentMesh;
    VertexTexCoord_s* tex = o.m_pTexCoord != nullptr ? new VertexTexCoord_s(*o.m_pTexCoord) : nullptr;
    FreeVertexExtraRecord(m_pTexCoord);
    m_pTexCoord = tex;
    std::copy(o.m_EdgeList.begin(), o.m_EdgeList.end(), slot);
    m_EdgeList.UsePooled(slot, o.m_EdgeList.GetSize());
}

ReVertex& ReVertex::operator=(ReVertex&& o) noexcept
{
    if (this == &o) return *this;
    RePoint<float>::operator=(o);
    m_nID = o.m_nID;
    m_EdgeList = std::move(o.m_EdgeList);
    m_pParentMesh = o.m_pParentMesh;
    FreeVertexExtraRecord(m_pTexCoord);
    m_pTexCoord = o.m_pTexCoord;
    o.m_pTexCoord = nullptr;
    return *this;
}

ReVertex::~ReVertex()
{
    FreeVertexExtraRecord(m_pTexCoord);
}

void ReVertex::GetAdjacentFacesID(std::vector<int>& faces) const
{
    faces.clear();
    if (m_pParentMesh == nullptr) return;
    const ReMesh& m = *m_pParentMesh;
    for (int i = 0; i < m_EdgeList.m_nCount; ++i) {
        const int e = m_EdgeList[i];
        if (e < 0 || e >= m.GetNumOfEdges()) continue;
        for (int f : m.GetEdgeAt(e).m_nFaceID)
            if (f >= 0 && f < m.GetNumOfFaces() && !m.GetFaceAt(f).IsDeleted()) faces.push_back(f);
    }
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
}

void ReVertex::GetAdjacentVerticesID(std::vector<int>& vertices) const
{
    vertices.clear();
    if (m_pParentMesh == nullptr) return;
    const ReMesh& m = *m_pParentMesh;
    for (int i = 0; i < m_EdgeList.m_nCount; ++i) {
        const int e = m_EdgeList[i];
        if (e < 0 || e >= m.GetNumOfEdges() || m.GetEdgeAt(e).IsDeleted()) continue;
        const int w = m.GetEdgeAt(e).GetAnotherVertex(m_nID);
        if (w >= 0 && std::find(vertices.begin(), vertices.end(), w) == vertices.end()) vertices.push_back(w);
    }
}

bool ReVertex::IsBoundaryVertex() const
{
    if (m_pParentMesh == nullptr) return false;
    const ReMesh& m = *m_pParentMesh;
    for (int i = 0; i < m_EdgeList.m_nCount; ++i) {
        const int e = m_EdgeList[i];
        if (e < 0 || e >= m.GetNumOfEdges()) continue;
        const ReEdge& ed = m.GetEdgeAt(e);
        if (!ed.IsDeleted() && ed.IsBoundaryEdge()) return true;
    }
    return false;
}

ReVector<float> ReVertex::Normal() const
{
    ReVector<float> n;
    if (m_pParentMesh == nullptr) return n;
    std::vector<int> faces;
    GetAdjacentFacesID(faces);
    for (int f : faces) {
        const ReTriangle& t = m_pParentMesh->GetFaceAt(f);
        n += t.GetNormal() * t.TriangleArea();
    }
    return n.Normalize();
}

// --- ReEdge, ReTriangle ----------------------------------------------------------

namespace {

bool ValidVertex(const ReMesh* m, int v)
{
    return m != nullptr && v >= 0 && v < m->GetNumOfVertices();
}

// Cross product of (b - a) and (c - a) in double precision.
void FaceCross(const ReVertex& a, const ReVertex& b, const ReVertex& c, double out[3])
{
    const double ux = double(b.X()) - a.X(), uy = double(b.Y()) - a.Y(), uz = double(b.Z()) - a.Z();
    const double vx = double(c.X()) - a.X(), vy = double(c.Y()) - a.Y(), vz = double(c.Z()) - a.Z();
    out[0] = uy * vz - uz * vy;
    out[1] = uz * vx - ux * vz;
    out[2] = ux * vy - uy * vx;
}

}  // namespace

double ReEdge::Length() const
{
    const ReMesh* m = ReMesh::OwnerOfEdge(this);
    if (!ValidVertex(m, m_nVertexID[0]) || !ValidVertex(m, m_nVertexID[1])) return 0.0;
    const ReVertex& a = m->GetVertexAt(m_nVertexID[0]);
    const ReVertex& b = m->GetVertexAt(m_nVertexID[1]);
    const double dx = double(a.X()) - b.X(), dy = double(a.Y()) - b.Y(), dz = double(a.Z()) - b.Z();
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void ReTriangle::CalculateNormal()
{
    const ReMesh* m = GetParentMesh();
    for (int v : m_nVertexID)
        if (!ValidVertex(m, v)) {
            m_Normal = ReVector<float>();
            return;
        }
    double c[3];
    FaceCross(m->GetVertexAt(m_nVertexID[0]), m->GetVertexAt(m_nVertexID[1]), m->GetVertexAt(m_nVertexID[2]), c);
    const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (len > 0.0)
        m_Normal = ReVector<float>(float(c[0] / len), float(c[1] / len), float(c[2] / len));
    else
        m_Normal = ReVector<float>();
}

double ReTriangle::TriangleArea() const
{
    const ReMesh* m = GetParentMesh();
    for (int v : m_nVertexID)
        if (!ValidVertex(m, v)) return 0.0;
    double c[3];
    FaceCross(m->GetVertexAt(m_nVertexID[0]), m->GetVertexAt(m_nVertexID[1]), m->GetVertexAt(m_nVertexID[2]), c);
    return 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

int ReTriangle::IntersectWithLine(const ReLine& line, RePoint<double>& out) const
{
    const ReMesh* m = GetParentMesh();
    for (int v : m_nVertexID)
        if (!ValidVertex(m, v)) return 0;
    double c[3][3];
    for (int k = 0; k < 3; ++k) {
        const ReVertex& v = m->GetVertexAt(m_nVertexID[k]);
        c[k][0] = v.X(), c[k][1] = v.Y(), c[k][2] = v.Z();
    }
    const RePoint<double>& b = line.GetBasePoint();
    const ReVector<double>& d = line.GetDirection();
    const double o[3] = {b.X(), b.Y(), b.Z()}, dir[3] = {d[0], d[1], d[2]};
    double t = 0;
    if (!ReIntersectLineTriangle(o, dir, c[0], c[1], c[2], t)) return 0;
    out.Set(o[0] + t * dir[0], o[1] + t * dir[1], o[2] + t * dir[2]);
    return 1;
}

void ReTriangle::GetAdjacentFacesID(std::vector<int>& faces) const
{
    faces.assign(3, -1);
    const ReMesh* m = GetParentMesh();
    if (m == nullptr) return;
    for (int k = 0; k < 3; ++k) {
        const int e = m_nEdgeID[k];
        if (e < 0 || e >= m->GetNumOfEdges()) continue;
        const int other = m->GetEdgeAt(e).GetAnotherFace(m_nID);
        if (other >= 0 && other < m->GetNumOfFaces() && !m->GetFaceAt(other).IsDeleted())
            faces[k] = other;
    }
}

// --- Array sizing ------------------------------------------------------------------

namespace {

// Storage of capacity elements of which [0, built) are constructed.  Growing
// the count into raw storage constructs the new elements by default, so
// every element a caller can reach is a default-constructed or assigned one,
// while capacity that is never used is never touched.  Arrays of 1 MB and
// more are large blocks (ReTakeLargeBlock): while an import reuses blocks,
// the records fill pages its earlier passes had.
constexpr size_t kLargeRecordBytes = size_t(1) << 20;
constexpr size_t kFaultInRecordBytes = size_t(64) << 10;

template <class T>
void FreeArray(T*& arr, int& built, int capacity)
{
    // Large arrays are torn down on several threads (vertices free their
    // edge lists one by one).
    T* a = arr;
    ReMeshCore::RunRanges(built >= 200000 ? ReMeshCore::ThreadsFor(built) : 1, built, [a](int, int b, int e) {
        for (int i = b; i < e; ++i) a[i].~T();
    });
    const size_t bytes = sizeof(T) * static_cast<size_t>(std::max(capacity, 0));
    if (arr != nullptr && bytes >= kLargeRecordBytes)
        ReGiveLargeBlock(arr, bytes);
    else
        ::operator delete(static_cast<void*>(arr), std::align_val_t(alignof(T)));
    arr = nullptr;
    built = 0;
}

// Default-constructs arr[from, to).  Large ranges are split over threads:
// the first touch of fresh pages (the kernel's faulting and zeroing) then
// runs on several cores instead of one.  The element records' default
// constructors only set fields and never throw.
template <class T>
void ConstructRange(T* arr, int from, int to, int threads)
{
    const int n = to - from;
    if (threads <= 1 || n < 200000) {
        for (int i = from; i < to; ++i) new (arr + i) T();
        return;
    }
    ReMeshCore::RunParts(threads, [&](int t) {
        const int b = from + int(int64_t(n) * t / threads), e = from + int(int64_t(n) * (t + 1) / threads);
        for (int i = b; i < e; ++i) new (arr + i) T();
    });
}

// threads: as m_nBuildThreads (0 picks by size, 1 is serial).  With
// construct false, the elements past those constructed before are left raw
// for the caller to construct (built counts them all the same).  Returns
// the first element new to the array (n when none is).
template <class T>
int SizeArray(T*& arr, int& count, int& capacity, int& built, int n, int threads, bool construct = true)
{
    if (n <= 0) {
        FreeArray(arr, built, capacity);
        count = capacity = 0;
        return 0;
    }
    if (n > capacity) {
        long long cap = 16;
        while (cap < n) cap *= 2;
        if (cap > INT_MAX) cap = n;
        const size_t bytes = sizeof(T) * static_cast<size_t>(cap);
        T* p = nullptr;
        if (bytes >= kLargeRecordBytes) {
            // Only the records in use are written: only they take kept pages.
            p = static_cast<T*>(ReTakeLargeBlock(bytes, sizeof(T) * static_cast<size_t>(n)));
        } else {
            p = static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
            ReMeshCore::AdviseHugePages(p, bytes);
            // The records in use are written next (moved or constructed
            // below, or filled by the caller): from some tens of kilobytes,
            // fresh pages are faulted in at once.
            if (bytes >= kFaultInRecordBytes) ReFaultInPages(p, sizeof(T) * static_cast<size_t>(n));
        }
        // The used elements move over on several threads when there are many.
        const int moveThreads = threads > 0 ? threads : ReMeshCore::ThreadsFor(count);
        ReMeshCore::RunRanges(count >= 200000 ? moveThreads : 1, count, [&](int, int b, int e) {
            for (int i = b; i < e; ++i) new (p + i) T(std::move(arr[i]));
        });
        const int moved = count;
        FreeArray(arr, built, capacity);
        arr = p;
        built = moved;
        capacity = static_cast<int>(cap);
    }
    const int firstNew = std::min(built, n);
    if (built < n) {
        if (construct) ConstructRange(arr, built, n, threads > 0 ? threads : ReMeshCore::ThreadsFor(n - built));
        built = n;
    }
    count = n;
    return firstNew;
}

}  // namespace

// The block is a large array's storage: a large block of its own from 1 MB.
void ReMesh::EdgeListBlockFree::operator()(int* block) const { ReLargeArrayAllocator<int>().deallocate(block, count); }

ReMesh::EdgeListBlock ReMesh::TakeEdgeListBlock(std::size_t count)
{
    if (count == 0) return EdgeListBlock();
    return EdgeListBlock(ReLargeArrayAllocator<int>().allocate(count), EdgeListBlockFree(count));
}

namespace {

// Records a run of fill constructs at a time: small enough to stay in the
// cache between their construction and their filling.
constexpr int kFillRun = 2048;

// SizeArray, then fill over [0, n) on `threads` parts, the new elements
// constructed run by run just before fill sets them.
template <class T>
void SizeAndFill(T*& arr, int& count, int& capacity, int& built, int n, int threads,
                 void (*fill)(void*, int, int, int), void* context)
{
    const int firstNew = SizeArray(arr, count, capacity, built, n, threads, false);
    if (n <= 0) return;
    T* a = arr;
    const int parts = std::max(threads, 1);
    const auto run = [&](int t) {
        const auto [b, e] = RePartRange(static_cast<size_t>(n), parts, t);
        for (int from = static_cast<int>(b); from < static_cast<int>(e); from += kFillRun) {
            const int to = std::min(static_cast<int>(e), from + kFillRun);
            for (int i = std::max(from, firstNew); i < to; ++i) new (a + i) T();
            fill(context, t, from, to);
        }
    };
    if (parts == 1)
        run(0);
    else
        ReRunParts(parts, run);
}

}  // namespace

// A new mesh is light grey until it is given a colour of its own.
ReMesh::ReMesh() : m_nHandle(Slots().Acquire(this)) { m_Color = ReColor(190, 190, 198); }

ReMesh::ReMesh(const ReMesh& o) : ReEntity(o), m_nHandle(Slots().Acquire(this))
{
    *this = o;
}

ReMesh& ReMesh::operator=(const ReMesh& o)
{
    if (this == &o) return *this;
    ReEntity::operator=(o);
    SetFaceArraySize(0);
    SetVertexArraySize(0);
    ResizeEdgeArray(0);
    SetFaceArraySize(o.m_nNumOfFaces);
    SetVertexArraySize(o.m_nNumOfVertices);
    ResizeEdgeArray(o.m_nNumOfEdges);
    CopyRecords(o);
    m_nManifoldTag = o.m_nManifoldTag;
    m_bNormalOutward = o.m_bNormalOutward;
    m_nTextureShown = o.m_nTextureShown;
    m_nMeshData = o.m_nMeshData;
    CopyTexture(o);
    m_nTextureImageMark = o.m_nTextureImageMark;
    m_bTextureReload = o.m_bTextureReload;
    m_bTexturePending = o.m_bTexturePending;
    m_bTextureReady = o.m_bTextureReady;
    m_nMergeParticipation = o.m_nMergeParticipation;
    m_nReconstructionOption = o.m_nReconstructionOption;
    m_bInMerge = o.m_bInMerge;
    m_nBuildThreads = o.m_nBuildThreads;
    m_dSliderFactor = o.m_dSliderFactor;
    m_pParentEntity = o.m_pParentEntity;
    m_nParentData = o.m_nParentData;
    m_bTopologyValid = o.m_bTopologyValid;
    m_Analysis = o.m_Analysis;
    SetSimplifiedValidity(0);  // the lighter copy is not carried over
    ++m_nDisplayGeneration;
    return *this;
}

ReMesh::~ReMesh()
{
    FreeArray(m_pFaces, m_nFacesBuilt, m_nFaceCapacity);
    FreeArray(m_pVertices, m_nVerticesBuilt, m_nVertexCapacity);
    FreeArray(m_pEdges, m_nEdgesBuilt, m_nEdgeCapacity);
    Slots().Release(m_nHandle);
}

// The other mesh's faces, vertices and edges into this one's arrays (sized
// to match), each element taking this mesh as its parent.  Large meshes are
// copied on several threads.  The vertices' edge lists become slices of one
// block of this mesh, as after an edge build, in place of an allocation
// each.
void ReMesh::CopyRecords(const ReMesh& o)
{
    const int nF = o.m_nNumOfFaces, nV = o.m_nNumOfVertices, nE = o.m_nNumOfEdges;
    const int threads = m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(std::max({nF, nV, nE}));
    // Each range of vertices counts its lists' elements, then takes its
    // share of the block from the ranges before it.
    std::vector<std::size_t> listStart(static_cast<std::size_t>(threads) + 1, 0);
    ReMeshCore::RunRanges(threads, nV, [&](int t, int b, int e) {
        std::size_t n = 0;
        for (int v = b; v < e; ++v) n += static_cast<std::size_t>(o.m_pVertices[v].m_EdgeList.GetSize());
        listStart[t + 1] = n;
    });
    for (int t = 0; t < threads; ++t) listStart[t + 1] += listStart[t];
    // The mesh holds the block before any list points into it.
    m_pEdgeListBlock = TakeEdgeListBlock(listStart.back());
    int* const block = m_pEdgeListBlock.get();
    const std::uint32_t handle = m_nHandle;
    ReMeshCore::RunRanges(threads, nF, [&](int, int b, int e) {
        for (int f = b; f < e; ++f) {
            m_pFaces[f] = o.m_pFaces[f];
            m_pFaces[f].m_nParentMesh = handle;
        }
    });
    ReMeshCore::RunRanges(threads, nV, [&](int t, int b, int e) {
        int* slot = block + listStart[t];
        for (int v = b; v < e; ++v) {
            m_pVertices[v].AssignPooled(o.m_pVertices[v], slot);
            m_pVertices[v].m_pParentMesh = this;
            slot += o.m_pVertices[v].m_EdgeList.GetSize();
        }
    });
    ReMeshCore::RunRanges(threads, nE, [&](int, int b, int e) { std::copy(o.m_pEdges + b, o.m_pEdges + e, m_pEdges + b); });
}

void ReMesh::SwapRecords(ReMesh& o)
{
    if (this == &o) return;
    std::swap(m_pFaces, o.m_pFaces);
    std::swap(m_nNumOfFaces, o.m_nNumOfFaces);
    std::swap(m_nFaceCapacity, o.m_nFaceCapacity);
    std::swap(m_nFacesBuilt, o.m_nFacesBuilt);
    std::swap(m_pVertices, o.m_pVertices);
    std::swap(m_nNumOfVertices, o.m_nNumOfVertices);
    std::swap(m_nVertexCapacity, o.m_nVertexCapacity);
    std::swap(m_nVerticesBuilt, o.m_nVerticesBuilt);
    std::swap(m_pEdges, o.m_pEdges);
    std::swap(m_nNumOfEdges, o.m_nNumOfEdges);
    std::swap(m_nEdgeCapacity, o.m_nEdgeCapacity);
    std::swap(m_nEdgesBuilt, o.m_nEdgesBuilt);
    std::swap(m_pEdgeListBlock, o.m_pEdgeListBlock);
    std::swap(m_TexCoordBlocks, o.m_TexCoordBlocks);
    std::swap(m_bTopologyValid, o.m_bTopologyValid);
    std::swap(m_Analysis, o.m_Analysis);
    std::swap(m_nManifoldTag, o.m_nManifoldTag);
    for (ReMesh* mesh : {this, &o}) {
        Slots().SetEdges(mesh->m_nHandle, mesh->m_pEdges, mesh->m_nEdgeCapacity);
        // Faces name their mesh by handle, vertices by address.
        const std::uint32_t handle = mesh->m_nHandle;
        ReTriangle* faces = mesh->m_pFaces;
        ReVertex* vertices = mesh->m_pVertices;
        const int nF = mesh->m_nFacesBuilt, nV = mesh->m_nVerticesBuilt;
        const int threads = ReMeshCore::ThreadsFor(std::max(nF, nV));
        ReMeshCore::RunRanges(nF >= 200000 ? threads : 1, nF, [&](int, int b, int e) {
            for (int f = b; f < e; ++f) faces[f].m_nParentMesh = handle;
        });
        ReMeshCore::RunRanges(nV >= 200000 ? threads : 1, nV, [&](int, int b, int e) {
            for (int v = b; v < e; ++v) vertices[v].m_pParentMesh = mesh;
        });
        mesh->SetSimplifiedValidity(0);
        ++mesh->m_nDisplayGeneration;
    }
}

void ReMesh::SetFaceArraySize(int n)
{
    SizeArray(m_pFaces, m_nNumOfFaces, m_nFaceCapacity, m_nFacesBuilt, n, m_nBuildThreads);
    m_bTopologyValid = false;
}

void ReMesh::FillRecords(bool faces, int n, int threads, void (*fill)(void*, int, int, int), void* context)
{
    if (faces)
        SizeAndFill(m_pFaces, m_nNumOfFaces, m_nFaceCapacity, m_nFacesBuilt, n, threads, fill, context);
    else
        SizeAndFill(m_pVertices, m_nNumOfVertices, m_nVertexCapacity, m_nVerticesBuilt, n, threads, fill, context);
    if (!faces)
        ReleaseVertexBlocksWhenNoneBuilt();
    m_bTopologyValid = false;
}

void ReMesh::SetVertexArraySize(int n)
{
    SizeArray(m_pVertices, m_nNumOfVertices, m_nVertexCapacity, m_nVerticesBuilt, n, m_nBuildThreads);
    ReleaseVertexBlocksWhenNoneBuilt();
    m_bTopologyValid = false;
}

void ReMesh::ReleaseVertexBlocksWhenNoneBuilt()
{
    if (m_nVerticesBuilt == 0) {
        m_pEdgeListBlock.reset();
        m_TexCoordBlocks.clear();
    }
}

namespace {

// Texture record blocks start on a 2 MB boundary and fill whole 2 MB pages,
// so that all of a block can be backed by huge pages: a scan's records then
// take a few page faults in place of one per 4 kB.
constexpr std::size_t kTexCoordBlockAlign = std::size_t(2) << 20;

} // namespace

void ReMesh::TexCoordBlockFree::operator()(VertexTexCoord_s* block) const
{
    ::operator delete(static_cast<void*>(block), std::align_val_t(kTexCoordBlockAlign));
}

void ReMesh::CreatePooledTexCoords(int first, int count)
{
    first = std::max(first, 0);
    const int end = static_cast<int>(std::min<long long>(static_cast<long long>(first) + std::max(count, 0), m_nNumOfVertices));
    if (end <= first) return;
    const std::size_t n = static_cast<std::size_t>(end - first);
    const std::size_t bytes = (n * sizeof(VertexTexCoord_s) + kTexCoordBlockAlign - 1) / kTexCoordBlockAlign * kTexCoordBlockAlign;
    auto* block = static_cast<VertexTexCoord_s*>(::operator new(bytes, std::align_val_t(kTexCoordBlockAlign)));
#ifdef MADV_HUGEPAGE
    ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
    m_TexCoordBlocks.emplace_back(block);
    // Large runs are set on several threads, each touching its own pages.
    const int threads = m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(static_cast<std::int64_t>(n));
    ReMeshCore::RunRanges(threads, static_cast<std::int64_t>(n), [&](int, int b, int e) {
        for (int i = b; i < e; ++i) {
            ReVertex& v = m_pVertices[static_cast<std::size_t>(first) + static_cast<std::size_t>(i)];
            v.FreeTexCoord();
            v.m_pTexCoord = new (block + i) VertexTexCoord_s;
            v.m_pTexCoord->m_bPooled = true;
        }
    });
}

void ReMesh::ResizeEdgeArray(int n)
{
    SizeArray(m_pEdges, m_nNumOfEdges, m_nEdgeCapacity, m_nEdgesBuilt, n, m_nBuildThreads);
    Slots().SetEdges(m_nHandle, m_pEdges, m_nEdgeCapacity);
    m_bTopologyValid = false;
}

void ReMesh::ResizeEdgeArrayUnbuilt(int n)
{
    SizeArray(m_pEdges, m_nNumOfEdges, m_nEdgeCapacity, m_nEdgesBuilt, n, m_nBuildThreads, false);
    Slots().SetEdges(m_nHandle, m_pEdges, m_nEdgeCapacity);
    m_bTopologyValid = false;
}

bool ReMesh::SetVertexAt(int i, const ReVertex& v)
{
    if (i < 0 || i >= m_nNumOfVertices) return false;
    m_pVertices[i] = v;
    m_pVertices[i].m_pParentMesh = this;
    return true;
}

bool ReMesh::SetFaceAt(int i, const ReTriangle& t)
{
    if (i < 0 || i >= m_nNumOfFaces) return false;
    m_pFaces[i] = t;
    m_pFaces[i].m_nParentMesh = m_nHandle;
    m_bTopologyValid = false;
    return true;
}

int ReMesh::AddVertex(const RePoint<float>& p)
{
    const int i = m_nNumOfVertices;
    SetVertexArraySize(i + 1);
    ReVertex& v = m_pVertices[i];
    v = ReVertex();
    v.Set(p.X(), p.Y(), p.Z());
    v.SetColor(p.GetColor());
    v.m_nID = i;
    v.m_pParentMesh = this;
    return i;
}

int ReMesh::AddFace(int a, int b, int c)
{
    if (a < 0 || b < 0 || c < 0 || a >= m_nNumOfVertices || b >= m_nNumOfVertices || c >= m_nNumOfVertices ||
        a == b || b == c || a == c)
        return -1;
    const int i = m_nNumOfFaces;
    SetFaceArraySize(i + 1);
    ReTriangle& t = m_pFaces[i];
    t = ReTriangle();
    t.m_nID = i;
    t.SetThreeVerticesID(a, b, c);
    t.m_nParentMesh = m_nHandle;
    t.CalculateNormal();
    return i;
}

int ReMesh::GetEdgeIDFromVertices(int a, int b) const
{
    if (a < 0 || b < 0 || a >= m_nNumOfVertices || b >= m_nNumOfVertices || a == b) return -1;
    // Both ends are searched: an edge list holds at most 32767 edges, so a
    // vertex of higher valence may miss some of its own.
    for (int from : {a, b}) {
        const ShortList<int>& list = m_pVertices[from].m_EdgeList;
        const int to = from == a ? b : a;
        for (int i = 0; i < list.m_nCount; ++i) {
            const int e = list[i];
            if (e < 0 || e >= m_nNumOfEdges) continue;
            const ReEdge& ed = m_pEdges[e];
            if (!ed.IsDeleted() && ed.GetAnotherVertex(from) == to) return e;
        }
    }
    return -1;
}

int ReMesh::GetFaceIDFromVertices(int a, int b, int c) const
{
    if (a < 0 || a >= m_nNumOfVertices) return -1;
    const ReVertex& va = m_pVertices[a];
    for (int i = 0; i < va.m_EdgeList.m_nCount; ++i) {
        const int e = va.m_EdgeList[i];
        if (e < 0 || e >= m_nNumOfEdges) continue;
        for (int f : m_pEdges[e].m_nFaceID) {
            if (f < 0 || f >= m_nNumOfFaces || m_pFaces[f].IsDeleted()) continue;
            const ReTriangle& t = m_pFaces[f];
            if (t.GetVertexIndex(a) >= 0 && t.GetVertexIndex(b) >= 0 && t.GetVertexIndex(c) >= 0) return f;
        }
    }
    return -1;
}

void ReMesh::CopyTexture(const ReMesh& other)
{
    if (&other == this) return;
    m_TextureRecords.clear();
    m_TextureRecords.reserve(other.m_TextureRecords.size());
    for (const MeshTextureRecord& r : other.m_TextureRecords) {
        MeshTextureRecord copy(r);
        if (r.m_pPixels != nullptr && r.m_nWidth > 0 && r.m_nHeight > 0) {
            const size_t n = size_t(r.m_nWidth) * size_t(r.m_nHeight) * 3;
            auto* pixels = new unsigned char[n];
            std::copy(r.m_pPixels, r.m_pPixels + n, pixels);
            copy.SetPixels(pixels, r.m_nWidth, r.m_nHeight);
        }
        copy.m_Extra = r.m_Extra;
        m_TextureRecords.push_back(std::move(copy));
    }
    m_nTextureShown = other.m_nTextureShown;
    SetFlag(RE_FLAG_TEXTURED, other.TestFlag(RE_FLAG_TEXTURED));
}

void ReMesh::CalculateBox()
{
    m_Box.SetEmpty();
    // Bounds of the live vertices per range of vertices (several threads on
    // large meshes), then combined in range order.  Each coordinate's bound
    // starts at the first live vertex and takes a later value only when it
    // is strictly beyond: a NaN there stays, a later NaN is passed over.
    struct Bounds {
        bool any = false;
        double first[3] = {0, 0, 0};
        bool has[3] = {false, false, false};  // a value that is not NaN seen
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    };
    const int n = m_nNumOfVertices;
    const int threads = m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(n);
    std::vector<Bounds> parts(static_cast<size_t>(std::max(threads, 1)));
    ReMeshCore::RunRanges(threads, n, [&](int t, int b, int e) {
        // Gathered on the thread's own stack (the parts share cache lines),
        // in single precision: the coordinates are floats, and a float's
        // bound is the same value in double.  A bound starting at infinity
        // takes the first value that is not NaN as the first test would,
        // and a NaN never passes a comparison.
        Bounds r;
        constexpr float inf = std::numeric_limits<float>::infinity();
        float lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
        int i = b;
        while (i < e && m_pVertices[i].IsDeleted()) ++i;
        if (i < e) {
            r.any = true;
            for (int k = 0; k < 3; ++k) r.first[k] = m_pVertices[i][k];
        }
        for (; i < e; ++i) {
            const ReVertex& v = m_pVertices[i];
            if (v.IsDeleted()) continue;
            for (int k = 0; k < 3; ++k) {
                const float x = v[k];
                lo[k] = x < lo[k] ? x : lo[k];
                hi[k] = x > hi[k] ? x : hi[k];
            }
        }
        for (int k = 0; k < 3; ++k)
            if (lo[k] <= hi[k]) {  // some value that is not NaN
                r.has[k] = true;
                r.lo[k] = lo[k];
                r.hi[k] = hi[k];
            }
        parts[t] = r;
    });
    Bounds all;
    for (const Bounds& r : parts) {
        if (!r.any) continue;
        if (!all.any) std::copy(r.first, r.first + 3, all.first);
        all.any = true;
        for (int k = 0; k < 3; ++k) {
            if (!r.has[k]) continue;
            if (!all.has[k] || r.lo[k] < all.lo[k]) all.lo[k] = r.lo[k];
            if (!all.has[k] || r.hi[k] > all.hi[k]) all.hi[k] = r.hi[k];
            all.has[k] = true;
        }
    }
    if (!all.any) return;
    for (int k = 0; k < 3; ++k)
        if (std::isnan(all.first[k])) all.lo[k] = all.hi[k] = all.first[k];
    m_Box.SetMinMax(all.lo, all.hi);
}

void ReMesh::MoveBy(const ReVector<double>& d)
{
    for (int i = 0; i < m_nNumOfVertices; ++i) {
        ReVertex& v = m_pVertices[i];
        v.Set(float(v.X() + d[0]), float(v.Y() + d[1]), float(v.Z() + d[2]));
    }
    CalculateBox();
}

void ReMesh::ReCalculateFaceNormal()
{
    // Each face's normal from its own corners: ranges of faces on several
    // threads for large meshes, the same normals either way.
    const int n = m_nNumOfFaces;
    const int threads = m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(n);
    ReMeshCore::RunRanges(n >= 200000 ? threads : 1, n, [this](int, int b, int e) {
        for (int i = b; i < e; ++i) {
            m_pFaces[i].m_nParentMesh = m_nHandle;
            m_pFaces[i].CalculateNormal();
        }
    });
}

void ReMesh::CalculateVertexNormals(std::vector<ReVector<float>>& normals) const
{
    std::vector<double> acc(static_cast<size_t>(m_nNumOfVertices) * 3, 0.0);
    for (int f = 0; f < m_nNumOfFaces; ++f) {
        const ReTriangle& t = m_pFaces[f];
        if (t.IsDeleted()) continue;
        bool ok = true;
        for (int v : t.m_nVertexID) ok = ok && v >= 0 && v < m_nNumOfVertices;
        if (!ok) continue;
        double c[3];  // length = twice the area: area weighting for free
        FaceCross(m_pVertices[t.m_nVertexID[0]], m_pVertices[t.m_nVertexID[1]], m_pVertices[t.m_nVertexID[2]], c);
        for (int v : t.m_nVertexID)
            for (int k = 0; k < 3; ++k) acc[size_t(v) * 3 + k] += c[k];
    }
    normals.resize(static_cast<size_t>(m_nNumOfVertices));
    for (int v = 0; v < m_nNumOfVertices; ++v) {
        const double* a = &acc[size_t(v) * 3];
        const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        normals[v] = len > 0 ? ReVector<float>(float(a[0] / len), float(a[1] / len), float(a[2] / len))
                             : ReVector<float>();
    }
}

void ReMesh::ClearCertainFlag(DWORD mask, int)
{
    // Every vertex, edge and face record is read: large meshes split each
    // array over several threads.  Only records with a flag to clear are
    // written (mostly none: a fresh scan has no selection).
    const auto clear = [this, mask](auto* records, int n) {
        const int threads = m_nBuildThreads > 0 ? m_nBuildThreads : ReMeshCore::ThreadsFor(n);
        ReMeshCore::RunRanges(threads, n, [records, mask](int, int b, int e) {
            for (int i = b; i < e; ++i)
                if (records[i].m_dwFlag & mask) records[i].m_dwFlag &= ~mask;
        });
    };
    clear(m_pVertices, m_nNumOfVertices);
    clear(m_pEdges, m_nNumOfEdges);
    clear(m_pFaces, m_nNumOfFaces);
}

void ReMesh::ClearSelectedFlag()
{
    ClearCertainFlag(RE_ELEM_SELECTED);
    m_dwFlag &= ~RE_FLAG_ELEMENT_SELECTION;
}

// --- Persistence ----------------------------------------------------------------------
//
// Version 1: entity data; counts; vertex records; concatenated vertex edge
// lists; texture records of the vertices that have one; edge records; face
// records; the mesh's own words.  Every id is checked on load.

namespace {

struct VertexRow {
    DWORD flag;
    float xyz[3];
    BYTE rgb[3];
    BYTE hasTex;
    int id;
    int nEdges;
};
struct EdgeRowIO {
    DWORD flag;
    int id;
    int v[2];
    int f[2];
};
struct FaceRow {
    DWORD flag;
    int id;
    int v[3];
    int e[3];
    float n[3];
};
static_assert(sizeof(VertexRow) == 28 && sizeof(EdgeRowIO) == 24 && sizeof(FaceRow) == 44);

constexpr std::uint16_t kMeshVersion = 1;

void WriteShortList16(ReArchiveWriter& ar, const ShortList<SHORT>& l)
{
    ar.Write<std::int32_t>(l.m_nCount);
    for (int i = 0; i < l.m_nCount; ++i) ar.Write<std::int16_t>(l[i]);
}
void WriteShortListF(ReArchiveWriter& ar, const ShortList<float>& l)
{
    ar.Write<std::int32_t>(l.m_nCount);
    for (int i = 0; i < l.m_nCount; ++i) ar.Write<float>(l[i]);
}
template <class T>
bool ReadShortList(ReArchiveReader& ar, ShortList<T>& l)
{
    const int n = ar.Read<std::int32_t>();
    if (!ar.Ok() || n < 0 || n > 32767 || static_cast<size_t>(n) * sizeof(T) > ar.Remaining()) {
        ar.Fail();
        return false;
    }
    l.SetSize(n);
    for (int i = 0; i < n; ++i) l[i] = ar.Read<T>();
    return ar.Ok();
}

}  // namespace

int ReMesh::Save(ReArchiveWriter& ar) const
{
    if (!ReEntity::Save(ar)) return 0;
    ReWriteVersion(ar, kMeshVersion);
    ar.Write<std::int32_t>(m_nNumOfVertices);
    ar.Write<std::int32_t>(m_nNumOfEdges);
    ar.Write<std::int32_t>(m_nNumOfFaces);

    // The records go straight into the archive, in chunks through a small
    // buffer, into room reserved once for all of them (with some over for
    // what follows the mesh in the same archive).
    const size_t nV = static_cast<size_t>(m_nNumOfVertices), nE = static_cast<size_t>(m_nNumOfEdges),
                 nF = static_cast<size_t>(m_nNumOfFaces);
    size_t listed = 0;
    int nTex = 0;
    for (size_t i = 0; i < nV; ++i) {
        listed += static_cast<size_t>(m_pVertices[i].m_EdgeList.m_nCount);
        nTex += m_pVertices[i].m_pTexCoord != nullptr ? 1 : 0;
    }
    const size_t rows = nV * sizeof(VertexRow) + listed * sizeof(int) + nE * sizeof(EdgeRowIO) + nF * sizeof(FaceRow);
    ar.Reserve(rows + rows / 16 + (size_t(1) << 16) + static_cast<size_t>(nTex) * 16);
    constexpr size_t kChunk = 16384;
    const auto writeRows = [&ar]<class Row>(size_t count, auto fill) {
        ar.Write<std::uint64_t>(count);
        Row chunk[kChunk / sizeof(Row) + 1];
        const size_t per = kChunk / sizeof(Row);
        for (size_t b = 0; b < count; b += per) {
            const size_t e = std::min(count, b + per);
            for (size_t i = b; i < e; ++i) fill(i, chunk[i - b]);
            ar.WriteBytes(chunk, (e - b) * sizeof(Row));
        }
    };
    writeRows.template operator()<VertexRow>(nV, [this](size_t i, VertexRow& r) {
        const ReVertex& v = m_pVertices[i];
        r.flag = v.m_dwFlag;
        r.xyz[0] = v.X();
        r.xyz[1] = v.Y();
        r.xyz[2] = v.Z();
        r.rgb[0] = v.GetColor().m_r;
        r.rgb[1] = v.GetColor().m_g;
        r.rgb[2] = v.GetColor().m_b;
        r.hasTex = v.m_pTexCoord != nullptr ? 1 : 0;
        r.id = v.m_nID;
        r.nEdges = v.m_EdgeList.m_nCount;
    });
    ar.Write<std::uint64_t>(listed);
    for (size_t i = 0; i < nV; ++i) {
        const ShortList<int>& l = m_pVertices[i].m_EdgeList;
        if (l.m_nCount > 0) ar.WriteBytes(l.m_pData, static_cast<size_t>(l.m_nCount) * sizeof(int));
    }
    ar.Write<std::int32_t>(nTex);
    for (size_t i = 0; i < nV; ++i) {
        const VertexTexCoord_s* t = m_pVertices[i].m_pTexCoord;
        if (t == nullptr) continue;
        ar.Write<float>(t->u);
        ar.Write<float>(t->v);
        ar.Write<std::int16_t>(t->texture);
        WriteShortList16(ar, t->extraTextures);
        WriteShortListF(ar, t->extraCoords);
    }
    writeRows.template operator()<EdgeRowIO>(nE, [this](size_t i, EdgeRowIO& r) {
        const ReEdge& e = m_pEdges[i];
        r = EdgeRowIO{e.m_dwFlag, e.m_nID, {e.m_nVertexID[0], e.m_nVertexID[1]}, {e.m_nFaceID[0], e.m_nFaceID[1]}};
    });
    writeRows.template operator()<FaceRow>(nF, [this](size_t i, FaceRow& r) {
        const ReTriangle& t = m_pFaces[i];
        r.flag = t.m_dwFlag;
        r.id = t.m_nID;
        for (int k = 0; k < 3; ++k) {
            r.v[k] = t.m_nVertexID[k];
            r.e[k] = t.m_nEdgeID[k];
            r.n[k] = t.m_Normal[k];
        }
    });

    ar.Write<std::int32_t>(m_nManifoldTag);
    ar.Write<std::int32_t>(m_bNormalOutward);
    ar.Write<std::int32_t>(m_nTextureShown);
    ar.Write<std::int32_t>(m_nMeshData);
    ar.WriteBool(m_bTopologyValid);
    ar.Write<std::int32_t>(m_nTextureImageMark);
    ar.Write<std::int32_t>(m_nMergeParticipation);
    ar.Write<std::int32_t>(m_nReconstructionOption);
    ar.Write<std::uint32_t>(static_cast<std::uint32_t>(m_TextureRecords.size()));
    for (const MeshTextureRecord& r : m_TextureRecords) ReSaveTextureRecord(ar, r);
    return 1;
}

int ReMesh::Load(ReArchiveReader& ar)
{
    SetFaceArraySize(0);
    SetVertexArraySize(0);
    ResizeEdgeArray(0);
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kMeshVersion)) return 0;
    const int nV = ar.Read<std::int32_t>();
    const int nE = ar.Read<std::int32_t>();
    const int nF = ar.Read<std::int32_t>();
    if (!ar.Ok() || nV < 0 || nE < 0 || nF < 0) {
        ar.Fail();
        return 0;
    }
    std::vector<VertexRow> vrows;
    std::vector<int> edgeLists;
    if (!ar.ReadVector(vrows) || vrows.size() != static_cast<size_t>(nV) || !ar.ReadVector(edgeLists)) {
        ar.Fail();
        return 0;
    }
    const auto inRange = [](int id, int n) { return id >= -1 && id < n; };

    // Vertices and their edge lists.
    SetVertexArraySize(nV);
    size_t at = 0;
    for (int i = 0; i < nV; ++i) {
        const VertexRow& r = vrows[i];
        ReVertex& v = m_pVertices[i];
        v.m_dwFlag = r.flag;
        v.Set(r.xyz[0], r.xyz[1], r.xyz[2]);
        v.SetColor(r.rgb[0], r.rgb[1], r.rgb[2]);
        v.m_nID = r.id;
        v.m_pParentMesh = this;
        if (r.nEdges < 0 || r.nEdges > 32767 || at + r.nEdges > edgeLists.size()) {
            ar.Fail();
            break;
        }
        v.m_EdgeList.AllocateExact(r.nEdges);
        for (int k = 0; k < r.nEdges; ++k) {
            const int e = edgeLists[at++];
            if (!inRange(e, nE)) ar.Fail();
            v.m_EdgeList[k] = e;
        }
    }
    if (at != edgeLists.size()) ar.Fail();
    const int nTex = ar.Read<std::int32_t>();
    int seen = 0;
    for (int i = 0; i < nV && ar.Ok(); ++i) {
        if (!vrows[i].hasTex) continue;
        VertexTexCoord_s* t = m_pVertices[i].GetOrCreateTexCoord();
        t->u = ar.Read<float>();
        t->v = ar.Read<float>();
        t->texture = ar.Read<std::int16_t>();
        ReadShortList(ar, t->extraTextures);
        ReadShortList(ar, t->extraCoords);
        ++seen;
    }
    if (seen != nTex) ar.Fail();

    std::vector<EdgeRowIO> erows;
    std::vector<FaceRow> frows;
    if (ar.Ok()) ar.ReadVector(erows);
    if (ar.Ok()) ar.ReadVector(frows);
    if (!ar.Ok() || erows.size() != static_cast<size_t>(nE) || frows.size() != static_cast<size_t>(nF)) {
        ar.Fail();
        SetVertexArraySize(0);
        return 0;
    }
    ResizeEdgeArray(nE);
    for (int i = 0; i < nE; ++i) {
        const EdgeRowIO& r = erows[i];
        ReEdge& e = m_pEdges[i];
        e.m_dwFlag = r.flag;
        e.m_nID = r.id;
        for (int k = 0; k < 2; ++k) {
            if (!inRange(r.v[k], nV) || !inRange(r.f[k], nF)) ar.Fail();
            e.m_nVertexID[k] = r.v[k];
            e.m_nFaceID[k] = r.f[k];
        }
    }
    SetFaceArraySize(nF);
    for (int i = 0; i < nF; ++i) {
        const FaceRow& r = frows[i];
        ReTriangle& t = m_pFaces[i];
        t.m_dwFlag = r.flag;
        t.m_nID = r.id;
        for (int k = 0; k < 3; ++k) {
            if (!inRange(r.v[k], nV) || !inRange(r.e[k], nE)) ar.Fail();
            t.m_nVertexID[k] = r.v[k];
            t.m_nEdgeID[k] = r.e[k];
            t.m_Normal[k] = r.n[k];
        }
        t.m_nParentMesh = m_nHandle;
    }
    m_nManifoldTag = ar.Read<std::int32_t>();
    m_bNormalOutward = ar.Read<std::int32_t>();
    m_nTextureShown = ar.Read<std::int32_t>();
    m_nMeshData = ar.Read<std::int32_t>();
    const bool topo = ar.ReadBool();
    m_nTextureImageMark = ar.Read<std::int32_t>();
    m_nMergeParticipation = ar.Read<std::int32_t>();
    m_nReconstructionOption = ar.Read<std::int32_t>();
    m_TextureRecords.clear();
    const std::uint32_t nTextures = ar.Read<std::uint32_t>();
    // Each record takes at least a few bytes: a count the rest cannot hold is corrupt.
    if (nTextures > ar.Remaining()) ar.Fail();
    for (std::uint32_t i = 0; i < nTextures && ar.Ok(); ++i) {
        MeshTextureRecord r;
        if (!ReLoadTextureRecord(ar, r)) ar.Fail();
        m_TextureRecords.push_back(std::move(r));
    }
    if (!ar.Ok()) {
        m_TextureRecords.clear();
        SetFaceArraySize(0);
        SetVertexArraySize(0);
        ResizeEdgeArray(0);
        return 0;
    }
    m_bTopologyValid = topo;
    return 1;
}

// Scans of millions of faces pay for every byte of these records.
static_assert(sizeof(ReVertex) == 64 && sizeof(ReTriangle) == 56 && sizeof(ReEdge) == 32,
              "a mesh record grew");
