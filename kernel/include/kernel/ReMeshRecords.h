// Element records of triangle meshes: vertices, edges and triangles, the short
// lists a vertex keeps its incident edges in, and the per-vertex texture
// coordinates.
//
// Ids are array indices into the owning mesh; -1 stands for "none".  Every
// record is a kernel object with a flag word of its own (0x2 selected, 0x4
// deleted, plus the bits below), so picking can hold elements and entities
// alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/RePoint.h"
#include "kernel/ReVector.h"

class ReMesh;
class ReLine;

// Element flag bits.
constexpr DWORD RE_ELEM_SELECTED = 0x2;
constexpr DWORD RE_ELEM_DELETED = 0x4;
constexpr DWORD RE_VERTEX_LOOP_MARK = 0x100;
// Left by ReMesh::DetectNonManifold and read by the defect overlay: a vertex
// whose faces form one fan (disc or half-disc) carries 0x2000000; an edge with
// one face, or two faces walking it in opposite directions, carries 0x1000;
// every edge of a vertex pair shared by more than two faces carries 0x800.
constexpr DWORD RE_VERTEX_MANIFOLD = 0x2000000;
constexpr DWORD RE_EDGE_NONMANIFOLD = 0x800;
constexpr DWORD RE_EDGE_MANIFOLD = 0x1000;
constexpr DWORD RE_FACE_ADD_MARK = 0x1000;
constexpr DWORD RE_FACE_UNASSIGNED = 0x4000000;
constexpr DWORD RE_FACE_WALK_MARK = 0x08000000;
constexpr DWORD RE_FACE_MARKED = 0x20000000;

// Type codes the elements answer (the bits of the pick filter that select
// them): faces 0x10000000, edges 0x40000000.
constexpr ObjectType OT_MESHFACE_ELEMENT = static_cast<ObjectType>(OT_PICK_MESHFACE);
constexpr ObjectType OT_MESHEDGE_ELEMENT = static_cast<ObjectType>(OT_PICK_ANYMESH);
constexpr ObjectType OT_HEVERTEX_ELEMENT = static_cast<ObjectType>(OT_PICK_MESHELEMENT);

// A small growable array: 16-bit count and capacity and an element array,
// either its own (released with array delete) or a slice of a block that
// its mesh keeps for all of its vertices' lists (m_bPooled: never released
// by the list; the first growth moves the elements into an array of the
// list's own, and a copy always has its own).  Grows in steps of eight.
template <class T>
struct ShortList {
    SHORT m_nCount = 0;
    SHORT m_nCapacity = 0;
    bool m_bPooled = false;
    T* m_pData = nullptr;

    ShortList() = default;
    ShortList(const ShortList& o) { CopyFrom(o); }
    ShortList(ShortList&& o) noexcept { Swap(o); }
    ShortList& operator=(const ShortList& o)
    {
        if (this != &o) {
            Release();
            CopyFrom(o);
        }
        return *this;
    }
    ShortList& operator=(ShortList&& o) noexcept
    {
        if (this != &o) {
            Release();
            Swap(o);
        }
        return *this;
    }
    void Swap(ShortList& o) noexcept
    {
        std::swap(m_nCount, o.m_nCount);
        std::swap(m_nCapacity, o.m_nCapacity);
        std::swap(m_bPooled, o.m_bPooled);
        std::swap(m_pData, o.m_pData);
    }
    ~ShortList() { Release(); }

    int GetSize() const { return m_nCount; }
    T& operator[](int i) { return m_pData[i]; }
    const T& operator[](int i) const { return m_pData[i]; }
    const T* begin() const { return m_pData; }
    const T* end() const { return m_pData + m_nCount; }

    // Room for one more element: an empty list gets 8, a full one the count
    // rounded down to a multiple of 8, plus 8.
    bool GrowWhenFull()
    {
        if (m_nCount != m_nCapacity) return true;
        const int cap = m_nCapacity == 0 ? 8 : (m_nCount / 8) * 8 + 8;
        if (cap > 32767) return false;
        Reallocate(cap);
        return true;
    }
    // Inserts n copies of value at index (clamped to the count).  False when
    // the list would exceed what a 16-bit count can hold.
    bool InsertAt(int index, const T& value, int n = 1)
    {
        if (index < 0) index = 0;
        if (index > m_nCount) index = m_nCount;
        for (int k = 0; k < n; ++k) {
            if (!GrowWhenFull()) return false;
            const int at = index + k;
            for (int i = m_nCount; i > at; --i) m_pData[i] = m_pData[i - 1];
            m_pData[at] = value;
            ++m_nCount;
        }
        return true;
    }
    // Appends and returns the index of the new element, -1 when full.
    int Add(const T& value)
    {
        const int at = m_nCount;
        return InsertAt(at, value) ? at : -1;
    }
    int Append(const ShortList& o)
    {
        const int at = m_nCount;
        for (int i = 0; i < o.m_nCount; ++i)
            if (Add(o.m_pData[i]) < 0) break;
        return at;
    }
    // Sets the count; new elements are zero.
    void SetSize(int n)
    {
        if (n <= 0) {
            Release();
            return;
        }
        if (n > 32767) n = 32767;
        if (m_pData == nullptr) {
            m_pData = new T[n]();
            m_nCapacity = static_cast<SHORT>(n);
        } else if (n > m_nCapacity) {
            int cap = std::max(m_nCapacity + 8, n);
            if (cap > 32767) cap = 32767;
            Reallocate(cap);
            for (int i = m_nCount; i < cap; ++i) m_pData[i] = T();
        } else {
            for (int i = m_nCount; i < n; ++i) m_pData[i] = T();
        }
        m_nCount = static_cast<SHORT>(n);
    }
    void ShrinkToFit()
    {
        if (m_nCount == m_nCapacity || m_bPooled) return;
        if (m_nCount == 0) {
            Release();
            return;
        }
        Reallocate(m_nCount);
    }
    // Removes the first element equal to value; true when found.
    bool Remove(const T& value)
    {
        for (int i = 0; i < m_nCount; ++i)
            if (m_pData[i] == value) {
                for (int j = i + 1; j < m_nCount; ++j) m_pData[j - 1] = m_pData[j];
                --m_nCount;
                return true;
            }
        return false;
    }
    int Find(const T& value) const
    {
        for (int i = 0; i < m_nCount; ++i)
            if (m_pData[i] == value) return i;
        return -1;
    }
    void Release()
    {
        if (!m_bPooled) delete[] m_pData;
        m_bPooled = false;
        m_pData = nullptr;
        m_nCount = 0;
        m_nCapacity = 0;
    }
    // Uses n elements of a block owned elsewhere (the mesh's list block),
    // already holding the values.
    void UsePooled(T* data, int n)
    {
        Release();
        if (n <= 0) return;
        m_pData = data;
        m_nCount = m_nCapacity = static_cast<SHORT>(std::min(n, 32767));
        m_bPooled = true;
    }
    // Takes exactly n elements of storage, count n, values left to the caller.
    void AllocateExact(int n)
    {
        Release();
        if (n <= 0) return;
        if (n > 32767) n = 32767;
        m_pData = new T[n];
        m_nCount = m_nCapacity = static_cast<SHORT>(n);
    }

    // Empties the list keeping room for at least n elements (storage is
    // reused when large enough).
    void ResetWithRoom(int n)
    {
        if (n > 32767) n = 32767;
        if (n <= 0) {
            Release();
            return;
        }
        if (m_pData == nullptr || m_nCapacity < n || m_bPooled) {
            Release();
            m_pData = new T[n];
            m_nCapacity = static_cast<SHORT>(n);
        }
        m_nCount = 0;
    }
    // Appends when there is room; false otherwise.
    bool PushWithinCapacity(const T& value)
    {
        if (m_nCount >= m_nCapacity) return false;
        m_pData[m_nCount++] = value;
        return true;
    }

private:
    void Reallocate(int cap)
    {
        T* p = new T[cap];
        for (int i = 0; i < m_nCount; ++i) p[i] = m_pData[i];
        if (!m_bPooled) delete[] m_pData;
        m_bPooled = false;
        m_pData = p;
        m_nCapacity = static_cast<SHORT>(cap);
    }
    void CopyFrom(const ShortList& o)
    {
        m_nCount = m_nCapacity = 0;
        m_bPooled = false;
        m_pData = nullptr;
        if (o.m_nCount > 0) {
            m_pData = new T[o.m_nCount];
            for (int i = 0; i < o.m_nCount; ++i) m_pData[i] = o.m_pData[i];
            m_nCount = m_nCapacity = o.m_nCount;
        }
    }
};

// Texture coordinates of one vertex: the main texture and any further
// textures the vertex belongs to (u then v per extra entry).  A record is
// either allocated on its own or a slot of a block its mesh keeps
// (m_bPooled, see ReMesh::CreatePooledTexCoords); a copy is always a record
// of its own, and assigning one keeps the target where it is.
struct VertexTexCoord_s {
    float u = 0.0f;
    float v = 0.0f;
    SHORT texture = -1;
    bool m_bPooled = false;
    ShortList<SHORT> extraTextures;
    ShortList<float> extraCoords;

    VertexTexCoord_s() = default;
    VertexTexCoord_s(const VertexTexCoord_s& o)
        : u(o.u), v(o.v), texture(o.texture), extraTextures(o.extraTextures), extraCoords(o.extraCoords)
    {
    }
    VertexTexCoord_s& operator=(const VertexTexCoord_s& o)
    {
        u = o.u;
        v = o.v;
        texture = o.texture;
        extraTextures = o.extraTextures;
        extraCoords = o.extraCoords;
        return *this;
    }

    bool operator==(const VertexTexCoord_s& o) const
    {
        if (u != o.u || v != o.v || texture != o.texture) return false;
        if (extraTextures.m_nCount != o.extraTextures.m_nCount || extraCoords.m_nCount != o.extraCoords.m_nCount)
            return false;
        for (int i = 0; i < extraTextures.m_nCount; ++i)
            if (extraTextures[i] != o.extraTextures[i]) return false;
        for (int i = 0; i < extraCoords.m_nCount; ++i)
            if (extraCoords[i] != o.extraCoords[i]) return false;
        return true;
    }
};

// Frees a vertex's edge list.
inline void ClearShortIndexList(ShortList<int>& list)
{
    if (list.m_nCount != 0 || list.m_pData != nullptr) list.Release();
}
// Destroys a vertex texture record and the two arrays it holds; a pooled
// record only lets go of its arrays (its slot stays with the mesh's block).
inline void FreeVertexExtraRecord(VertexTexCoord_s*& rec)
{
    if (rec != nullptr && rec->m_bPooled) {
        rec->extraTextures.Release();
        rec->extraCoords.Release();
    } else {
        delete rec;
    }
    rec = nullptr;
}

class ReVertex final : public RePoint<float> {
public:
    ReVertex() = default;
    ReVertex(float x, float y, float z) : RePoint<float>(x, y, z) {}
    ReVertex(const ReVertex& o);
    ReVertex(ReVertex&& o) noexcept;
    ReVertex& operator=(const ReVertex& o);
    // As the copy, the edge list's elements going into `slot` (room for the
    // other's count, in a block the mesh keeps) in place of an array of the
    // list's own.
    void AssignPooled(const ReVertex& o, int* slot);
    // Takes over the other vertex's texture record and edge list.
    ReVertex& operator=(ReVertex&& o) noexcept;
    // Takes the position, flag word and colour of a point; keeps id, links
    // and texture record.
    ReVertex& operator=(const RePoint<float>& p)
    {
        RePoint<float>::operator=(p);
        return *this;
    }
    ~ReVertex() override;

    void SetParentMesh(ReMesh* mesh) { m_pParentMesh = mesh; }
    ReMesh* GetParentMesh() const { return m_pParentMesh; }
    int GetID() const { return m_nID; }
    void SetID(int id) { m_nID = id; }

    int GetNumOfEdges() const { return m_EdgeList.m_nCount; }
    int GetEdgeIDAt(int i) const { return m_EdgeList[i]; }

    // Faces around the vertex (through its edges), each once, ascending.
    void GetAdjacentFacesID(std::vector<int>& faces) const;
    // Vertices joined to this one by an edge, in edge-list order.
    void GetAdjacentVerticesID(std::vector<int>& vertices) const;
    // True when one of its edges has exactly one live face.
    bool IsBoundaryVertex() const;
    // Area-weighted mean of the adjacent faces' normals, unit length.
    ReVector<float> Normal() const;

    VertexTexCoord_s* GetTexCoord() const { return m_pTexCoord; }
    VertexTexCoord_s* GetOrCreateTexCoord()
    {
        if (m_pTexCoord == nullptr) m_pTexCoord = new VertexTexCoord_s;
        return m_pTexCoord;
    }
    void FreeTexCoord() { FreeVertexExtraRecord(m_pTexCoord); }
    // The vertex's coordinates in texture `texture`; false when it has none
    // there.
    bool GetTexCoordIn(int texture, float& u, float& v) const
    {
        const VertexTexCoord_s* tc = m_pTexCoord;
        if (tc == nullptr) return false;
        if (tc->texture == texture) {
            u = tc->u;
            v = tc->v;
            return true;
        }
        for (int k = 0; k < tc->extraTextures.GetSize(); ++k)
            if (tc->extraTextures[k] == texture && 2 * k + 1 < tc->extraCoords.GetSize()) {
                u = tc->extraCoords[2 * k];
                v = tc->extraCoords[2 * k + 1];
                return true;
            }
        return false;
    }

    int m_nID = -1;
    VertexTexCoord_s* m_pTexCoord = nullptr;  // owned, null when untextured
    ShortList<int> m_EdgeList;                // incident edge ids
    ReMesh* m_pParentMesh = nullptr;
};

class ReEdge final : public ReObject {
    RE_OBJECT_CLASS(ReEdge, ReObject, OT_MESHEDGE_ELEMENT)

public:
    ReEdge() = default;

    void GetTwoVerticesID(int& a, int& b) const
    {
        a = m_nVertexID[0];
        b = m_nVertexID[1];
    }
    void SetTwoVerticesID(int a, int b)
    {
        m_nVertexID[0] = a;
        m_nVertexID[1] = b;
    }
    void GetAdjacentFacesID(int& f0, int& f1) const
    {
        f0 = m_nFaceID[0];
        f1 = m_nFaceID[1];
    }
    void SetAdjacentFacesID(int f0, int f1)
    {
        m_nFaceID[0] = f0;
        m_nFaceID[1] = f1;
    }
    // The other end, or -1 when v is not on the edge.
    int GetAnotherVertex(int v) const
    {
        if (m_nVertexID[0] == v) return m_nVertexID[1];
        if (m_nVertexID[1] == v) return m_nVertexID[0];
        return -1;
    }
    bool IsVertexOnEdge(int v) const { return m_nVertexID[0] == v || m_nVertexID[1] == v; }
    // The other face, or -1.
    int GetAnotherFace(int f) const
    {
        if (m_nFaceID[0] == f) return m_nFaceID[1];
        if (m_nFaceID[1] == f) return m_nFaceID[0];
        return -1;
    }
    // Exactly one adjacent face.
    bool IsBoundaryEdge() const { return (m_nFaceID[0] < 0) != (m_nFaceID[1] < 0); }
    // The distance between the two ends in the mesh whose edge array holds
    // this record (an edge keeps no pointer to its mesh: the mesh is found
    // by the record's address); 0 for a record outside every mesh's array.
    double Length() const;

    int m_nID = -1;
    int m_nVertexID[2] = {-1, -1};
    int m_nFaceID[2] = {-1, -1};
};

// A triangle: corners in counter-clockwise order seen from the side its
// normal points to.  Edge k joins corner k and corner k + 1.
class ReTriangle final : public ReObject {
    RE_OBJECT_CLASS(ReTriangle, ReObject, OT_MESHFACE_ELEMENT)

public:
    ReTriangle() = default;

    // The mesh is kept as its 32-bit handle (see ReMesh::GetHandle); a
    // triangle whose mesh is gone answers null.
    void SetParentMesh(ReMesh* mesh);
    ReMesh* GetParentMesh() const;
    void SetThreeVerticesID(int a, int b, int c)
    {
        m_nVertexID[0] = a;
        m_nVertexID[1] = b;
        m_nVertexID[2] = c;
    }
    void GetThreeVerticesID(int& a, int& b, int& c) const
    {
        a = m_nVertexID[0];
        b = m_nVertexID[1];
        c = m_nVertexID[2];
    }
    void SetThreeEdgesID(int a, int b, int c)
    {
        m_nEdgeID[0] = a;
        m_nEdgeID[1] = b;
        m_nEdgeID[2] = c;
    }
    void GetThreeEdgesID(int& a, int& b, int& c) const
    {
        a = m_nEdgeID[0];
        b = m_nEdgeID[1];
        c = m_nEdgeID[2];
    }
    const ReVector<float>& GetNormal() const { return m_Normal; }
    void SetNormal(const ReVector<float>& n) { m_Normal = n; }
    // Recomputes the unit normal from the parent mesh's vertices.
    void CalculateNormal();
    // Reverses the corner order (and the edges with it) and the normal.
    void Flip()
    {
        std::swap(m_nVertexID[1], m_nVertexID[2]);
        std::swap(m_nEdgeID[0], m_nEdgeID[2]);
        m_Normal = -m_Normal;
    }
    // The faces across the three edges (-1 where none), in edge order.
    void GetAdjacentFacesID(std::vector<int>& faces) const;
    // Corner position (0..2) of vertex v, -1 when not a corner.
    int GetVertexIndex(int v) const
    {
        for (int k = 0; k < 3; ++k)
            if (m_nVertexID[k] == v) return k;
        return -1;
    }
    // Position (0..2) of edge e, -1 when not one of the three.
    int GetEdgeIndex(int e) const
    {
        for (int k = 0; k < 3; ++k)
            if (m_nEdgeID[k] == e) return k;
        return -1;
    }
    // The corner not on edge e, -1 when e is not an edge of this triangle.
    int GetOppositeVertexAccordEdge(int e) const
    {
        const int k = GetEdgeIndex(e);
        return k < 0 ? -1 : m_nVertexID[(k + 2) % 3];
    }
    // The edge not touching vertex v, -1 when v is not a corner.
    int GetOppositeEdgeAccordVer(int v) const
    {
        const int k = GetVertexIndex(v);
        return k < 0 ? -1 : m_nEdgeID[(k + 1) % 3];
    }
    // The two edges other than e; false when e is not one of them.
    bool GetAnotherTwoEdgeID(int e, int& a, int& b) const
    {
        const int k = GetEdgeIndex(e);
        if (k < 0) return false;
        a = m_nEdgeID[(k + 1) % 3];
        b = m_nEdgeID[(k + 2) % 3];
        return true;
    }
    double TriangleArea() const;
    // Where the unbounded line meets this triangle (either side facing, an
    // edge or corner included): 1 with the point in out, 0 when it misses,
    // lies in the triangle's plane, or the triangle has no mesh or a corner
    // out of range (out untouched).
    int IntersectWithLine(const ReLine& line, RePoint<double>& out) const;

    int m_nID = -1;
    int m_nVertexID[3] = {-1, -1, -1};
    int m_nEdgeID[3] = {-1, -1, -1};
    ReVector<float> m_Normal;
    std::uint32_t m_nParentMesh = 0;  // handle of the parent mesh, 0 for none
};
