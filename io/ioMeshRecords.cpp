/*
 * Works on mesh vertices and points: it merges one vertex into another with its texture records
 * and faces, copies vertex records, transforms and projects points, and boxes a loop of vertices.
 * The merge depends on per-vertex face lists that the caller keeps from one merge to the next.
 * Merging and boxing pass over invalid vertex numbers and deleted vertices. The matrices are
 * applied to row vectors.
 */
#include "io/ioMeshRecords.h"

namespace {

bool ValidVertex(const ReMesh& m, int v)
{
    return v >= 0 && v < m.GetNumOfVertices();
}

} // namespace

// Moves the merged vertex's faces to the kept one, whose position does not change. The merged
// vertex is not marked deleted here. The two numbers must differ, or the vertex's extra texture
// entries and face list would be doubled.
void MergeVertexInto(ReMesh& mesh, int kept, int merged, const RePoint<float>&, std::vector<std::vector<int>>& faceLists)
{
    if (!ValidVertex(mesh, kept) || !ValidVertex(mesh, merged)) return;
    ReVertex& k = mesh.GetVertexAt(kept);
    ReVertex& m = mesh.GetVertexAt(merged);
    if (k.IsDeleted() || m.IsDeleted()) return;

    if (const VertexTexCoord_s* mt = m.GetTexCoord()) {
        if (mt->texture != -1) {
            VertexTexCoord_s* kt = k.GetTexCoord();
            if (kt == nullptr || kt->texture == -1) {
                kt = k.GetOrCreateTexCoord();
                kt->texture = mt->texture;
                kt->u = mt->u;
                kt->v = mt->v;
            } else {
                kt->extraTextures.Add(mt->texture);
                kt->extraCoords.Add(mt->u);
                kt->extraCoords.Add(mt->v);
            }
        }
        VertexTexCoord_s* kt = k.GetOrCreateTexCoord();
        kt->extraTextures.Append(mt->extraTextures);
        kt->extraCoords.Append(mt->extraCoords);
    }

    if (merged >= static_cast<int>(faceLists.size())) return;
    if (kept >= static_cast<int>(faceLists.size())) faceLists.resize(kept + 1);
    const std::vector<int> faces = faceLists[merged];  // the kept list may grow below
    for (int f : faces) {
        if (f < 0 || f >= mesh.GetNumOfFaces()) continue;
        ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted()) continue;
        int ids[3];
        t.GetThreeVerticesID(ids[0], ids[1], ids[2]);
        bool replaced = false;
        for (int& id : ids)
            if (id == merged) {
                id = kept;
                replaced = true;
            }
        if (!replaced) continue;
        // Added before the collapse test, so a list may name deleted faces; the IsDeleted check
        // above skips them in a later merge.
        faceLists[kept].push_back(f);
        // Merging 9 into 7 turns face (9, 2, 4) into (7, 2, 4), while (7, 9, 4) becomes (7, 7, 4)
        // and is deleted.
        if (ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2] && ids[0] != -1 && ids[1] != -1 && ids[2] != -1)
            t.SetThreeVerticesID(ids[0], ids[1], ids[2]);
        else
            t.SetDeleted(1);
    }
}

void CopyVertexRecord(const ReVertex& source, ReVertex& target)
{
    target.SetParentMesh(source.GetParentMesh());
    target.SetID(source.GetID());
    target.SetDeleted(source.IsDeleted());
    target.Set(source[0], source[1], source[2]);
    target.SetColor(source.GetColor());
    const VertexTexCoord_s* s = source.GetTexCoord();
    if (s == nullptr) {
        target.FreeTexCoord();
        return;
    }
    VertexTexCoord_s* t = target.GetOrCreateTexCoord();
    // Copying a vertex onto itself ends here, before Release would empty the arrays that are to be
    // appended.
    if (t == s) return;
    t->texture = s->texture;
    t->u = s->u;
    t->v = s->v;
    t->extraTextures.Release();
    t->extraCoords.Release();
    t->extraTextures.Append(s->extraTextures);
    t->extraCoords.Append(s->extraCoords);
}

// The translation is in m[12] to m[14]. The fourth column is not read, so the matrix must be
// affine.
void TransformPointByMatrix(RePoint<float>& p, const float* m)
{
    const double x = p[0], y = p[1], z = p[2];
    p.Set(static_cast<float>(x * m[0] + y * m[4] + z * m[8] + m[12]),
          static_cast<float>(x * m[1] + y * m[5] + z * m[9] + m[13]),
          static_cast<float>(x * m[2] + y * m[6] + z * m[10] + m[14]));
}

void ScalePointBy(RePoint<float>& p, double factor)
{
    p.Set(static_cast<float>(p[0] * factor), static_cast<float>(p[1] * factor), static_cast<float>(p[2] * factor));
}

// Leaves out the translation and does not normalise, so a scaling matrix changes the vector's
// length.
ReVector<float>& RotateVectorByMatrix(ReVector<float>& v, const float* m)
{
    const double x = v[0], y = v[1], z = v[2];
    v = ReVector<float>(static_cast<float>(x * m[0] + y * m[4] + z * m[8]),
                        static_cast<float>(x * m[1] + y * m[5] + z * m[9]),
                        static_cast<float>(x * m[2] + y * m[6] + z * m[10]));
    return v;
}

RePoint<float> ProjectPointToPlane(double x, double y, double z, const RePlane& plane, double& distance)
{
    // Signed, and a true distance when (A, B, C) has unit length. For the plane (0, 0, 1, -2) a
    // point at z = 5 gives 3 and lands at z = 2.
    distance = plane.m_A * x + plane.m_B * y + plane.m_C * z + plane.m_D;
    return RePoint<float>(x - distance * plane.m_A, y - distance * plane.m_B, z - distance * plane.m_C);
}

RePoint<float> ProjectVertexToPlane(const ReVertex& vertex, const RePlane& plane)
{
    double d;
    return ProjectPointToPlane(vertex[0], vertex[1], vertex[2], plane, d);
}

// The first usable vertex starts the box afresh, so its earlier content does not count; on false
// the box is untouched.
bool LoopBoundingBox(const ReMesh& mesh, const std::vector<int>& loop, ReBox& box, bool roundToFloat)
{
    bool any = false;
    for (int v : loop) {
        if (!ValidVertex(mesh, v) || mesh.GetVertexAt(v).IsDeleted()) continue;
        const ReVertex& p = mesh.GetVertexAt(v);
        const RePoint<double> q(p[0], p[1], p[2]);
        if (!any)
            box.SetMinMax(q, q);
        else
            box.AddPoint(q);
        any = true;
    }
    if (!any) return false;
    if (roundToFloat) {
        const RePoint<double> lo = box.GetMinPoint(), hi = box.GetMaxPoint();
        const RePoint<double> a(static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(lo[2]));
        const RePoint<double> b(static_cast<float>(hi[0]), static_cast<float>(hi[1]), static_cast<float>(hi[2]));
        box.SetMinMax(a, b);
    }
    return true;
}

// The node owns its children and entities, so deleting it frees the whole subtree. A pointer must
// not stand in two nodes, and an entity handed on has to be taken out of the list first.
ScanGroupNode::~ScanGroupNode()
{
    for (ScanGroupNode* c : m_Children) delete c;
    for (ReObject* e : m_Entities) delete e;
}
