// ReHEMesh: construction from indexed triangles, queries, persistence.
#include "kernel/ReHEMesh.h"

#include <algorithm>
#include <cmath>

#include "../algo/MeshEdgeCore.h"
#include "kernel/ReMesh.h"

RE_REGISTER_OBJECT(ReHEMesh)
RE_REGISTER_OBJECT(ReHESubMesh)

ReHEMesh::ReHEMesh(const ReHEMesh& o)
    : ReEntity(o), m_Vertices(o.m_Vertices), m_HalfEdges(o.m_HalfEdges), m_Faces(o.m_Faces),
      m_FacePatch(o.m_FacePatch), m_nPatchCount(o.m_nPatchCount)
{
    // The copied elements still point to the mesh they came from. Attributes are not copied, so
    // the new mesh starts without any.
    RepointElements();
}

ReHEMesh& ReHEMesh::operator=(const ReHEMesh& o)
{
    // Without this test, assigning a mesh to itself would lose its attributes.
    if (this != &o) {
        ReEntity::operator=(o);
        // Attributes belong to the old faces, so they are deleted rather than carried over to the
        // new ones.
        m_Attributes.clear();
        m_Vertices = o.m_Vertices;
        m_HalfEdges = o.m_HalfEdges;
        m_Faces = o.m_Faces;
        m_FacePatch = o.m_FacePatch;
        m_nPatchCount = o.m_nPatchCount;
        RepointElements();
    }
    return *this;
}

// Half-edges and faces find their neighbours through this pointer. Whatever replaces the element
// arrays has to end with this call, as building, copying and loading do.
void ReHEMesh::RepointElements()
{
    for (ReHalfEdge& h : m_HalfEdges) h.m_pMesh = this;
    for (ReHEFace& f : m_Faces) f.m_pMesh = this;
}

// A half-edge stores only its start; its end is the start of the next half-edge. On failure the
// outputs are left untouched.
bool ReHalfEdge::get_two_vertices(int& from, int& to) const
{
    if (m_pMesh == nullptr || m_nNext < 0 || m_nNext >= m_pMesh->GetNumOfHalfEdges()) return false;
    from = m_nOrigin;
    to = m_pMesh->GetHalfEdge(m_nNext).m_nOrigin;
    return true;
}

// Collects the starts of the face's first half-edge and of the two after it, checking every link
// before following it. For a face with more sides these are just its first three corners.
bool ReHEFace::get_three_vertices(int& a, int& b, int& c) const
{
    if (m_pMesh == nullptr || is_deleted()) return false;
    const int n = m_pMesh->GetNumOfHalfEdges();
    if (m_nHalfEdge < 0 || m_nHalfEdge >= n) return false;
    const ReHalfEdge& h0 = m_pMesh->GetHalfEdge(m_nHalfEdge);
    if (h0.m_nNext < 0 || h0.m_nNext >= n) return false;
    const ReHalfEdge& h1 = m_pMesh->GetHalfEdge(h0.m_nNext);
    if (h1.m_nNext < 0 || h1.m_nNext >= n) return false;
    a = h0.m_nOrigin;
    b = h1.m_nOrigin;
    c = m_pMesh->GetHalfEdge(h1.m_nNext).m_nOrigin;
    return true;
}

// The pointers lead into the mesh's vertex array and go stale when that array is rebuilt. Vertex
// numbers are checked here because the index form does not check them.
bool ReHEFace::get_three_vertices(const ReHEVertex*& a, const ReHEVertex*& b, const ReHEVertex*& c) const
{
    int ia, ib, ic;
    if (!get_three_vertices(ia, ib, ic)) return false;
    const int n = m_pMesh->GetNumOfVertices();
    if (ia < 0 || ib < 0 || ic < 0 || ia >= n || ib >= n || ic >= n) return false;
    a = &m_pMesh->GetVertex(ia);
    b = &m_pMesh->GetVertex(ib);
    c = &m_pMesh->GetVertex(ic);
    return true;
}

// All slots start null, and a negative size is taken as 0.
ReHEObjectAttribute::ReHEObjectAttribute(const std::string& name, DWORD kind, int size)
{
    SetName(name);
    m_nKind = static_cast<int>(kind);
    m_Values.assign(static_cast<size_t>(std::max(0, size)), nullptr);
}

// The attribute owns the objects in its slots, so an object must not be placed in two slots.
ReHEObjectAttribute::~ReHEObjectAttribute()
{
    for (ReObject* o : m_Values) delete o;
}

void ReHEObjectAttribute::Resize(int n)
{
    n = std::max(0, n);
    // Objects in the slots about to be cut off are deleted first, as shrinking the vector would
    // drop only their pointers.
    for (size_t i = static_cast<size_t>(n); i < m_Values.size(); ++i) delete m_Values[i];
    m_Values.resize(static_cast<size_t>(n), nullptr);
}

ReObject* ReHEObjectAttribute::GetValue(int i) const
{
    return i >= 0 && i < GetSize() ? m_Values[static_cast<size_t>(i)] : nullptr;
}

// Takes ownership of value and deletes the object it replaces, unless both are the same object.
// For an index out of range nothing is taken and the caller still owns value.
void ReHEObjectAttribute::SetValue(int i, ReObject* value)
{
    if (i < 0 || i >= GetSize()) return;
    if (m_Values[static_cast<size_t>(i)] != value) delete m_Values[static_cast<size_t>(i)];
    m_Values[static_cast<size_t>(i)] = value;
}

// Empties the slot without deleting the object, so ownership passes to the caller, who has to
// fetch the pointer with GetValue beforehand.
void ReHEObjectAttribute::ClearValue(int i)
{
    if (i >= 0 && i < GetSize()) m_Values[static_cast<size_t>(i)] = nullptr;
}

bool ReHEMesh::is_defined(const std::string& name, DWORD kind) const
{
    return resolve_named_attribute(name, kind) != nullptr;
}

ReHEObjectAttribute* ReHEMesh::resolve_named_attribute(const std::string& name, DWORD kind) const
{
    for (const auto& a : m_Attributes)
        if (a->GetKind() == kind && a->GetName() == name) return a.get();
    return nullptr;
}

// Supports face attributes only; other kinds give null. Registering a name again returns the
// existing attribute with its values. A new one gets a slot per current face, and its address
// stays valid while others are added, because the list holds pointers.
ReHEObjectAttribute* ReHEMesh::register_attribute(const std::string& name, DWORD kind)
{
    if (kind != RE_HE_FACE_ATTRIBUTE) return nullptr;
    if (ReHEObjectAttribute* a = resolve_named_attribute(name, kind)) return a;
    m_Attributes.push_back(std::make_unique<ReHEObjectAttribute>(name, kind, GetNumOfFaces()));
    return m_Attributes.back().get();
}

bool ReHEMesh::unregister_attribute(const std::string& name, DWORD kind)
{
    for (auto it = m_Attributes.begin(); it != m_Attributes.end(); ++it)
        if ((*it)->GetKind() == kind && (*it)->GetName() == name) {
            // Erasing the entry also destroys the attribute and every object it still holds, so
            // pointers to them end here.
            m_Attributes.erase(it);
            return true;
        }
    return false;
}

// Turns an address back into an index by its distance from the start of the array; null or a
// vertex outside this array gives -1.
int ReHEMesh::GetVertexIndex(const ReHEVertex* v) const
{
    if (v == nullptr || m_Vertices.empty() || v < m_Vertices.data() || v >= m_Vertices.data() + m_Vertices.size())
        return -1;
    return static_cast<int>(v - m_Vertices.data());
}

void ReHEMesh::Clear()
{
    m_Attributes.clear();
    m_FacePatch.clear();
    m_nPatchCount = 0;
    m_Vertices.clear();
    m_HalfEdges.clear();
    m_Faces.clear();
}

namespace {

// Half-edges of nF triangles with twins from the shared edge table.
template <class TriFn>
bool BuildHalfEdges(int nV, int nF, TriFn tri, std::vector<ReHalfEdge>& halves, std::vector<ReHEFace>& faces,
                    std::vector<ReHEVertex>& vertices)
{
    // A triangle that names a vertex twice would have a half-edge from a vertex to itself. One
    // such triangle refuses the whole input before any array is sized.
    for (int f = 0; f < nF; ++f) {
        const int a = tri(f, 0), b = tri(f, 1), c = tri(f, 2);
        if (a == b || b == c || a == c) return false;
    }
    halves.resize(static_cast<size_t>(nF) * 3);
    faces.resize(static_cast<size_t>(nF));
    for (int f = 0; f < nF; ++f) {
        // Face f owns half-edges 3f to 3f + 2, in corner order. For face 2 these are 6, 7 and 8;
        // half-edge 6 has 7 as next and 8 as previous.
        faces[f].m_nHalfEdge = 3 * f;
        for (int k = 0; k < 3; ++k) {
            ReHalfEdge& h = halves[3 * f + k];
            h.m_nOrigin = tri(f, k);
            h.m_nNext = 3 * f + (k + 1) % 3;
            h.m_nPrev = 3 * f + (k + 2) % 3;
            h.m_nFace = f;
        }
    }
    // The two half-edges of one edge become twins.
    struct TwinSink {
        std::vector<ReHalfEdge>& halves;
        // Per edge, the first half-edge seen, or -1 while none has come.
        std::vector<int> waiting;
        void Begin(int n, const ReMeshCore::ScratchVector<int>&, bool) { waiting.assign(static_cast<size_t>(n), -1); }
        void End(int) {}
        void Edge(int, int, int, int, int, bool, bool) {}
        void FaceEdge(int he, int id)
        {
            // If half-edges 1 and 3 lie on edge 4, the first call stores 1 in waiting[4] and the
            // second links 3 with 1 both ways. A half-edge that waits in vain keeps no twin, which
            // marks it as boundary.
            if (waiting[id] < 0) {
                waiting[id] = he;
            } else {
                halves[he].m_nTwin = waiting[id];
                halves[waiting[id]].m_nTwin = he;
            }
        }
    } sink{halves, {}};
    ReMeshCore::Progress none;
    // This also has to succeed before the loop below, which indexes the vertices by the triangles'
    // numbers: a number out of range ends the build here.
    if (ReMeshCore::BuildEdges(nV, nF, tri, [](int) { return true; }, sink, none, ReMeshCore::ThreadsFor(nF)) !=
        ReMeshCore::BuildStatus::Ok)
        return false;
    // Outgoing half-edge per vertex, a boundary one where there is one.
    for (int h = 0; h < nF * 3; ++h) {
        ReHEVertex& v = vertices[halves[h].m_nOrigin];
        // A half-edge without a twin replaces one that has a twin, and the first such one stays.
        // get_adj_faces turns in one direction only, so on a border it has to start at this end of
        // the fan to reach every face.
        if (v.m_nHalfEdge < 0 || (halves[h].m_nTwin < 0 && halves[v.m_nHalfEdge].m_nTwin >= 0)) v.m_nHalfEdge = h;
    }
    return true;
}

}  // namespace

// Takes three coordinates per vertex and three vertex numbers per face. A failure leaves the mesh
// without elements, whatever it held before.
bool ReHEMesh::BuildFromTriangles(int nV, const double* xyz, int nF, const int* idx)
{
    Clear();
    if (nV < 0 || nF < 0 || (nV > 0 && xyz == nullptr) || (nF > 0 && idx == nullptr)) return false;
    m_Vertices.resize(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v) m_Vertices[v].SetPoint(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]);
    if (!BuildHalfEdges(nV, nF, [idx](int f, int k) { return idx[3 * f + k]; }, m_HalfEdges, m_Faces, m_Vertices)) {
        Clear();
        return false;
    }
    // Only now are the element arrays in their final state, so back pointers and box come last.
    RepointElements();
    CalculateBox();
    return true;
}

bool ReHEMesh::BuildFromMesh(const ReMesh& mesh)
{
    Clear();
    // Deleted faces are left out, so faces are renumbered: with face 1 of three deleted, live is
    // 0, 2 and face 1 here is face 2 of the source. Vertices all keep their numbers, even those no
    // face uses.
    std::vector<int> live;
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f)
        if (!mesh.GetFaceAt(f).IsDeleted()) live.push_back(f);
    const int nV = mesh.GetNumOfVertices();
    m_Vertices.resize(static_cast<size_t>(nV));
    for (int v = 0; v < nV; ++v) {
        const ReVertex& x = mesh.GetVertexAt(v);
        m_Vertices[v].SetPoint(x.X(), x.Y(), x.Z());
    }
    const auto tri = [&](int f, int k) { return mesh.GetFaceAt(live[f]).m_nVertexID[k]; };
    if (!BuildHalfEdges(nV, static_cast<int>(live.size()), tri, m_HalfEdges, m_Faces, m_Vertices)) {
        Clear();
        return false;
    }
    RepointElements();
    CalculateBox();
    return true;
}

bool ReHEMesh::get_three_vertices(int f, int& a, int& b, int& c) const
{
    if (f < 0 || f >= GetNumOfFaces()) return false;
    return m_Faces[f].get_three_vertices(a, b, c);
}

bool ReHEMesh::get_two_vertices(int h, int& from, int& to) const
{
    if (h < 0 || h >= GetNumOfHalfEdges()) return false;
    from = m_HalfEdges[h].m_nOrigin;
    // The next link is followed unchecked; building and loading both guarantee that it lies within
    // the array.
    to = m_HalfEdges[m_HalfEdges[h].m_nNext].m_nOrigin;
    return true;
}

void ReHEMesh::get_adj_faces(int v, std::vector<int>& faces) const
{
    faces.clear();
    if (v < 0 || v >= GetNumOfVertices()) return;
    // A vertex without faces has a negative half-edge here, so the loop does not start and the
    // list stays empty.
    const int start = m_Vertices[v].m_nHalfEdge;
    int h = start;
    // Each step turns to the next face around v; a fan has at most as many
    // faces as there are half-edges.
    for (int guard = 0; h >= 0 && guard < GetNumOfHalfEdges(); ++guard) {
        faces.push_back(m_HalfEdges[h].m_nFace);
        // The previous half-edge ends at v, so its twin starts at v in the neighbouring face. A
        // missing twin ends an open fan; coming back to the start ends a closed one.
        h = m_HalfEdges[m_HalfEdges[h].m_nPrev].m_nTwin;
        if (h == start) break;
    }
}

// Unit length, directed by the right-hand rule through the corner order. A face that cannot be
// read or has no area gives a default vector instead of a division by zero.
ReVector<double> ReHEMesh::GetFaceNormal(int f) const
{
    int a, b, c;
    if (!get_three_vertices(f, a, b, c)) return ReVector<double>();
    const double* p = m_Vertices[a].m_Point;
    const double* q = m_Vertices[b].m_Point;
    const double* r = m_Vertices[c].m_Point;
    ReVector<double> u(q[0] - p[0], q[1] - p[1], q[2] - p[2]), w(r[0] - p[0], r[1] - p[1], r[2] - p[2]);
    ReVector<double> n = u.Cross(w);
    const double len = n.Length();
    return len > 0 ? n / len : ReVector<double>();
}

bool ReHEMesh::IsFacesSelected() const
{
    for (const ReHEFace& f : m_Faces)
        if (f.is_selected() && !f.is_deleted()) return true;
    return false;
}

int ReHEMesh::CountBoundaryHalfEdges() const
{
    int n = 0;
    for (const ReHalfEdge& h : m_HalfEdges) n += (h.m_nTwin < 0 && !h.is_deleted()) ? 1 : 0;
    return n;
}

// Starts over from an empty box, so it can also get smaller; if every vertex is deleted it stays
// empty.
void ReHEMesh::CalculateBox()
{
    m_Box.SetEmpty();
    for (const ReHEVertex& v : m_Vertices)
        if (!v.is_deleted()) m_Box.AddPoint(v.m_Point[0], v.m_Point[1], v.m_Point[2]);
}

// --- Persistence: version 1, three arrays of fixed-size rows ------------------------

namespace {

struct VRow {
    double p[3];
    DWORD flag;
    int he;
};
struct HRow {
    DWORD flag;
    int origin, next, prev, twin, face;
};
struct FRow {
    DWORD flag;
    int he, inner;
};
// Rows are stored as they lie in memory, so their sizes are part of the format: 3 * 8 + 4 + 4 =
// 32, 6 * 4 = 24 and 3 * 4 = 12 bytes leave no room for padding.
static_assert(sizeof(VRow) == 32 && sizeof(HRow) == 24 && sizeof(FRow) == 12);

}  // namespace

// Copies the elements into plain rows, because half-edges and faces also hold a pointer to the
// mesh that means nothing in an archive. Attributes and face patches are not written.
int ReHEMesh::Save(ReArchiveWriter& ar) const
{
    if (!ReEntity::Save(ar)) return 0;
    ReWriteVersion(ar, 1);
    std::vector<VRow> v(m_Vertices.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const ReHEVertex& x = m_Vertices[i];
        v[i] = VRow{{x.m_Point[0], x.m_Point[1], x.m_Point[2]}, x.m_dwFlag, x.m_nHalfEdge};
    }
    std::vector<HRow> h(m_HalfEdges.size());
    for (size_t i = 0; i < h.size(); ++i) {
        const ReHalfEdge& x = m_HalfEdges[i];
        h[i] = HRow{x.m_dwFlag, x.m_nOrigin, x.m_nNext, x.m_nPrev, x.m_nTwin, x.m_nFace};
    }
    std::vector<FRow> f(m_Faces.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = FRow{m_Faces[i].m_dwFlag, m_Faces[i].m_nHalfEdge, m_Faces[i].m_nInnerLoop};
    ar.WriteVector(v);
    ar.WriteVector(h);
    ar.WriteVector(f);
    return 1;
}

int ReHEMesh::Load(ReArchiveReader& ar)
{
    Clear();
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, 1)) return 0;
    std::vector<VRow> v;
    std::vector<HRow> h;
    std::vector<FRow> f;
    // Everything is read into local rows first, so the mesh gets no elements until all links have
    // been checked.
    if (!ar.ReadVector(v) || !ar.ReadVector(h) || !ar.ReadVector(f)) return 0;
    const int nV = static_cast<int>(v.size()), nH = static_cast<int>(h.size()), nF = static_cast<int>(f.size());
    // Accepts -1 as no link, as for a boundary half-edge's twin or an unused vertex.
    const auto in = [](int id, int n) { return id >= -1 && id < n; };
    bool ok = true;
    for (const VRow& r : v) ok = ok && in(r.he, nH);
    // Next and previous must stay inside the half-edge array: walks follow them.
    for (const HRow& r : h)
        ok = ok && r.origin >= 0 && r.origin < nV && r.next >= 0 && r.next < nH && r.prev >= 0 && r.prev < nH &&
             in(r.twin, nH) && in(r.face, nF);
    for (const FRow& r : f) ok = ok && in(r.he, nH) && in(r.inner, nH);
    if (!ok) {
        // The rows were read without trouble, so the reader has to be told that their content is
        // unusable.
        ar.Fail();
        return 0;
    }
    m_Vertices.resize(v.size());
    for (int i = 0; i < nV; ++i) {
        m_Vertices[i].SetPoint(v[i].p[0], v[i].p[1], v[i].p[2]);
        m_Vertices[i].m_dwFlag = v[i].flag;
        m_Vertices[i].m_nHalfEdge = v[i].he;
    }
    m_HalfEdges.resize(h.size());
    for (int i = 0; i < nH; ++i) {
        ReHalfEdge& x = m_HalfEdges[i];
        x.m_dwFlag = h[i].flag;
        x.m_nOrigin = h[i].origin;
        x.m_nNext = h[i].next;
        x.m_nPrev = h[i].prev;
        x.m_nTwin = h[i].twin;
        x.m_nFace = h[i].face;
    }
    m_Faces.resize(f.size());
    for (int i = 0; i < nF; ++i) {
        m_Faces[i].m_dwFlag = f[i].flag;
        m_Faces[i].m_nHalfEdge = f[i].he;
        m_Faces[i].m_nInnerLoop = f[i].inner;
    }
    // The box is not recalculated, since it came with the entity part.
    RepointElements();
    return 1;
}

// --- ReHESubMesh -----------------------------------------------------------------------

void ReHESubMesh::SetFaces(const std::vector<int>& faces)
{
    // Rebuilds both lists: the faces that pass the checks, and the half-edges of their outer
    // loops, face by face in the given order.
    m_Faces.clear();
    m_HalfEdges.clear();
    // With no parent there is nothing to check against, so the numbers are kept as given, without
    // half-edges or a new box.
    if (m_pParentMesh == nullptr) {
        m_Faces = faces;
        return;
    }
    const ReHEMesh& m = *m_pParentMesh;
    std::vector<char> seen(static_cast<size_t>(m.GetNumOfFaces()), 0);
    for (int f : faces) {
        // Skips numbers out of range, repeats and deleted faces: with faces 1 and 3 live, the list
        // 3, 3, -1, 1 becomes 3, 1.
        if (f < 0 || f >= m.GetNumOfFaces() || seen[f] || m.GetFace(f).is_deleted()) continue;
        seen[f] = 1;
        m_Faces.push_back(f);
        // Walk the outer loop; a loop is never longer than the half-edge array.
        const int start = m.GetFace(f).m_nHalfEdge;
        int h = start;
        // Stops on returning to the start; the count only matters for links that never lead back
        // there.
        for (int guard = 0; h >= 0 && h < m.GetNumOfHalfEdges() && guard < m.GetNumOfHalfEdges(); ++guard) {
            m_HalfEdges.push_back(h);
            h = m.GetHalfEdge(h).m_nNext;
            if (h == start) break;
        }
    }
    CalculateBox();
}

// Gives access to the parent's own face, so changes show in the parent. The index i must lie
// within the list; the stored number is checked again because Load and a missing parent let
// numbers in unchecked.
ReHEFace* ReHESubMesh::GetInnerFaceAt(int i) const
{
    if (m_pParentMesh == nullptr || m_Faces[i] < 0 || m_Faces[i] >= m_pParentMesh->GetNumOfFaces()) return nullptr;
    return &m_pParentMesh->m_Faces[m_Faces[i]];
}

ReHalfEdge* ReHESubMesh::GetInnerEdgeAt(int i) const
{
    if (m_pParentMesh == nullptr || m_HalfEdges[i] < 0 || m_HalfEdges[i] >= m_pParentMesh->GetNumOfHalfEdges())
        return nullptr;
    return &m_pParentMesh->m_HalfEdges[m_HalfEdges[i]];
}

bool ReHESubMesh::IsFacesSelected() const
{
    // Selection is kept on the parent's faces, so without a parent the answer is false.
    for (int i = 0; i < GetNumOfFaces(); ++i) {
        const ReHEFace* f = GetInnerFaceAt(i);
        if (f != nullptr && f->is_selected() && !f->is_deleted()) return true;
    }
    return false;
}

// Covers the first three corners of each listed face, not the whole parent. Faces that can't be
// resolved are passed over, and without a parent the box is empty.
void ReHESubMesh::CalculateBox()
{
    m_Box.SetEmpty();
    if (m_pParentMesh == nullptr) return;
    for (int i = 0; i < GetNumOfFaces(); ++i) {
        int a, b, c;
        if (!m_pParentMesh->get_three_vertices(m_Faces[i], a, b, c)) continue;
        for (int v : {a, b, c})
            if (v >= 0 && v < m_pParentMesh->GetNumOfVertices()) {
                const double* p = m_pParentMesh->GetVertex(v).m_Point;
                m_Box.AddPoint(p[0], p[1], p[2]);
            }
    }
}

// Only numbers are stored, not the parent they refer to; the link has to be set again after
// loading.
int ReHESubMesh::Save(ReArchiveWriter& ar) const
{
    if (!ReEntity::Save(ar)) return 0;
    ReWriteVersion(ar, 1);
    ar.WriteVector(m_Faces);
    ar.WriteVector(m_HalfEdges);
    return 1;
}

int ReHESubMesh::Load(ReArchiveReader& ar)
{
    m_Faces.clear();
    m_HalfEdges.clear();
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, 1)) return 0;
    if (!ar.ReadVector(m_Faces) || !ar.ReadVector(m_HalfEdges)) {
        m_Faces.clear();
        m_HalfEdges.clear();
        return 0;
    }
    return 1;
}

ReEntity* ReHESubMesh::GetParentEntity() const
{
    return m_pParentMesh;
}

void ReHESubMesh::SetParentEntity(ReEntity* parent)
{
    // An entity of another type, or null, detaches the submesh. The lists stay as they are and are
    // not checked against the new parent.
    m_pParentMesh = dynamic_cast<ReHEMesh*>(parent);
}
