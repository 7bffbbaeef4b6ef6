/*
 * Previews and commits moves, turns, scalings and offsets of chosen meshes and sub-meshes. An
 * update adopts the pending entities and keeps m_Entities, m_Copies and m_OwnedSources matched
 * index by index. Translate and Rotate show uiMeshInstance_c objects, which draw a shared source
 * under a map; Scale and Offset fill real mesh copies, and changing from one kind to the other
 * discards the old previews. Previews stay registered with the model as temporary objects until
 * Commit withdraws them, turns instances into meshes and either adds the copies as new entities or
 * lets the first one replace the original.
 */
#include "meshprep/mgEntityTransformer.h"

#include <algorithm>
#include <cmath>

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSubMesh.h"
#include "view/uiDisplayCache.h"

namespace {

bool IsMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_MESH; }
bool IsSubMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_SUBMESH; }

// to.vertex(i) = f(from.vertex(i)) for every vertex, on several threads for
// large meshes; the box of `to` is gathered on the way.
template <class F>
void MapVertices(const ReMesh& from, ReMesh& to, F f)
{
    // Only the index links a source vertex to its copy, so both meshes must number their vertices
    // alike; with unequal counts the surplus is left untouched.
    const int n = std::min(from.GetNumOfVertices(), to.GetNumOfVertices());
    const std::size_t chunk = 65536;
    // Rounded up, so that a remainder gets a piece of its own: 65537 vertices make two pieces, the
    // second with one vertex.
    const std::size_t pieces = (static_cast<std::size_t>(n) + chunk - 1) / chunk;
    struct Bounds {
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    };
    // Each piece has its own bounds and its own range of vertices, so the threads need no lock;
    // the bounds are merged once they are done.
    std::vector<Bounds> bounds(pieces);
    ReForEachPiece(ReThreadsFor(n), pieces, [&](std::size_t p) {
        const int b = static_cast<int>(p * chunk), e = static_cast<int>(std::min<std::size_t>(n, (p + 1) * chunk));
        Bounds& box = bounds[p];
        for (int i = b; i < e; ++i) {
            const ReVertex& v = from.GetVertexAt(i);
            double q[3];
            f(i, double(v.X()), double(v.Y()), double(v.Z()), q);
            // The box is gathered from the rounded floats, not the doubles, so that it encloses
            // the vertices as they are stored.
            const float x = float(q[0]), y = float(q[1]), z = float(q[2]);
            to.GetVertexAt(i).Set(x, y, z);
            const double c[3] = {x, y, z};
            for (int k = 0; k < 3; ++k) box.lo[k] = std::min(box.lo[k], c[k]), box.hi[k] = std::max(box.hi[k], c[k]);
        }
    });
    Bounds all;
    for (const Bounds& b : bounds)
        for (int k = 0; k < 3; ++k) all.lo[k] = std::min(all.lo[k], b.lo[k]), all.hi[k] = std::max(all.hi[k], b.hi[k]);
    ReBox box;
    // The start bounds are inverted, low above high. If no vertex has narrowed them, the box is
    // set empty instead of getting infinite corners.
    if (n > 0 && all.lo[0] <= all.hi[0])
        box.SetMinMax(all.lo, all.hi);
    else
        box.SetEmpty();
    to.SetMinMaxBox(box);
    // Only the positions moved: views keep the face lists they have.
    MarkEntityPositionsChanged(&to);
}

// A copy of the mesh's vertices and faces without its edges: previews are
// only drawn, and a copy gets its edges when it is committed.
ReMesh* CopyWithoutEdges(const ReMesh& src)
{
    // Vertices and faces keep their source numbers, which MapVertices relies on. Both arrays get
    // their full size before the threads start, so the pieces fill slots that no longer move.
    auto* m = new ReMesh;
    m->SetColor(src.GetColor());
    m->SetMaterial(src.GetMaterial());
    const int nv = src.GetNumOfVertices(), nf = src.GetNumOfFaces();
    m->SetVertexArraySize(nv);
    m->SetFaceArraySize(nf);
    const std::size_t chunk = 65536;
    ReForEachPiece(ReThreadsFor(nv), (static_cast<std::size_t>(nv) + chunk - 1) / chunk, [&](std::size_t p) {
        const int e = static_cast<int>(std::min<std::size_t>(nv, (p + 1) * chunk));
        for (int i = static_cast<int>(p * chunk); i < e; ++i) {
            const ReVertex& v = src.GetVertexAt(i);
            ReVertex& d = m->GetVertexAt(i);
            // The cast assigns through the point base; number, parent and texture coordinates
            // follow separately, with the new mesh as parent.
            d = static_cast<const RePoint<float>&>(v);
            d.SetID(i);
            d.SetParentMesh(m);
            if (const VertexTexCoord_s* t = v.GetTexCoord()) *d.GetOrCreateTexCoord() = *t;
        }
    });
    ReForEachPiece(ReThreadsFor(nf), (static_cast<std::size_t>(nf) + chunk - 1) / chunk, [&](std::size_t p) {
        const int e = static_cast<int>(std::min<std::size_t>(nf, (p + 1) * chunk));
        for (int f = static_cast<int>(p * chunk); f < e; ++f) {
            const ReTriangle& t = src.GetFaceAt(f);
            ReTriangle& d = m->GetFaceAt(f);
            d.m_dwFlag = t.m_dwFlag;
            d.m_nID = f;
            d.SetParentMesh(m);
            d.SetThreeVerticesID(t.m_nVertexID[0], t.m_nVertexID[1], t.m_nVertexID[2]);
            d.SetNormal(t.GetNormal());
        }
    });
    m->CopyTexture(src);
    m->SetManifoldTag(src.GetManifoldTag());
    return m;
}

}  // namespace

// A model that was set must still exist at this point, because Clear calls it to drop the
// previews.
mgEntityTransformer_c::~mgEntityTransformer_c() { Clear(1); }

void mgEntityTransformer_c::SetPart(CTalvexModel* model, CKestoraREFeatureManager* features)
{
    m_pModel = model;
    m_pFeatures = features;
}

void mgEntityTransformer_c::GetEntities(std::vector<ReEntity*>& entities) const
{
    // Entities with previews come first and pending ones after them, the order in which
    // AdoptPending will join them.
    entities = m_Entities;
    entities.insert(entities.end(), m_Pending.begin(), m_Pending.end());
}

int mgEntityTransformer_c::GetCentre(RePoint<double>& centre) const
{
    std::vector<ReEntity*> all;
    GetEntities(all);
    const auto chosen = [&](const ReEntity* e) { return std::find(all.begin(), all.end(), e) != all.end(); };
    bool any = false;
    double lo[3], hi[3];
    for (ReEntity* e : all) {
        // A sub-mesh counts only if its parent is neither in the list nor selected; entities other
        // than meshes and sub-meshes are passed over.
        if (!IsMesh(e) && !(IsSubMesh(e) && !(chosen(e->GetParentEntity()) ||
                                              (e->GetParentEntity() && e->GetParentEntity()->IsSelected()))))
            continue;
        RePoint<double> a, b;
        e->GetMinMaxBox(a, b);
        for (int d = 0; d < 3; ++d) {
            // The first box found starts the bounds, which hold no values before it.
            lo[d] = any ? std::min(lo[d], a[d]) : a[d];
            hi[d] = any ? std::max(hi[d], b[d]) : b[d];
        }
        any = true;
    }
    if (!any) {
        centre = RePoint<double>(0, 0, 0);
        return 0;
    }
    // This is the middle of the joint box, not the mean of the centres: boxes from 0 to 2 and from
    // 6 to 10 along x give 5, not 4.5.
    centre = RePoint<double>(0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), 0.5 * (lo[2] + hi[2]));
    return 1;
}

void mgEntityTransformer_c::AdoptPending()
{
    m_Entities.insert(m_Entities.end(), m_Pending.begin(), m_Pending.end());
    m_Pending.clear();
    // Adopted entities get an empty copy list and no owned source, so the update loop treats them
    // like any list that has to grow.
    m_Copies.resize(m_Entities.size());
    m_OwnedSources.resize(m_Entities.size());
}

void mgEntityTransformer_c::Register(ReEntity* copy)
{
    if (m_pModel) m_pModel->AddTemporaryObject(copy);
}

void mgEntityTransformer_c::Unregister(ReEntity* copy)
{
    // The model lets go of the copy first, so that it is not left with a pointer to a deleted
    // object.
    if (m_pModel) m_pModel->RemoveTemporaryObject(copy);
    delete copy;
}

RePoint<double> mgEntityTransformer_c::CopyVertex(int i, int k, int v) const
{
    // Instances and mesh copies give their positions in different ways, hence the type test. The
    // indices are not checked here and must be in range.
    const ReEntity* copy = m_Copies[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
    if (const auto* instance = dynamic_cast<const uiMeshInstance_c*>(copy)) return instance->VertexAt(v);
    const ReVertex& p = static_cast<const ReMesh*>(copy)->GetVertexAt(v);
    return RePoint<double>(p.X(), p.Y(), p.Z());
}

void mgEntityTransformer_c::DropUnselected()
{
    // Going from the back, an erase shifts only entries already checked. The copies go before the
    // owned source of the same index, because instances may draw from it.
    for (std::size_t i = m_Entities.size(); i-- > 0;) {
        if (m_Entities[i]->IsSelected()) continue;
        for (ReEntity* c : m_Copies[i]) Unregister(c);
        m_Entities.erase(m_Entities.begin() + static_cast<std::ptrdiff_t>(i));
        m_Copies.erase(m_Copies.begin() + static_cast<std::ptrdiff_t>(i));
        m_OwnedSources.erase(m_OwnedSources.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::erase_if(m_Pending, [](ReEntity* e) { return !e->IsSelected(); });
}

void mgEntityTransformer_c::DiscardPreviews()
{
    // The lists are emptied but keep their places, so they still match the entities. The next
    // update that asks for copies makes them anew.
    for (auto& list : m_Copies) list.clear();
    if (m_pModel) m_pModel->RemoveAllTempObjects(1);
}

void mgEntityTransformer_c::Clear(int deleteObjects)
{
    m_Pending.clear();
    m_Entities.clear();
    m_Copies.clear();
    if (m_pModel) m_pModel->RemoveAllTempObjects(deleteObjects);
    m_OwnedSources.clear();  // after the instances drawn from them
}

const ReMesh* mgEntityTransformer_c::Source(ReEntity* entity, ReMesh*& owned) const
{
    // Null unless a sub-mesh is built below, so the caller can delete `owned` without asking which
    // case it got. A mesh entity is only borrowed.
    owned = nullptr;
    if (IsMesh(entity)) return static_cast<ReMesh*>(entity);
    if (IsSubMesh(entity)) owned = static_cast<ReSubMesh*>(entity)->BuildMeshFromSubMesh();
    return owned;
}

ReMesh* mgEntityTransformer_c::NewCopy(ReEntity* entity) const
{
    ReMesh* copy = nullptr;
    // An entity of another kind yields null, and the callers have to expect that.
    if (IsMesh(entity))
        copy = CopyWithoutEdges(*static_cast<ReMesh*>(entity));
    else if (IsSubMesh(entity))
        copy = static_cast<ReSubMesh*>(entity)->BuildMeshFromSubMesh();
    if (copy) {
        // Shown in the entity's colour, whatever the entity's own state (a
        // mesh split into pieces is hidden behind them).
        copy->SetShown(1);
        copy->SetSelected(0);
        copy->SetColor(entity->GetColor());
    }
    return copy;
}

// `fill` writes the positions of copy k from the source, with copy k - 1 at hand for chained
// changes. Scale and Offset ask for a single copy and ignore that argument.
template <class Fill>
void mgEntityTransformer_c::Update(int n, int rebuild, Fill fill)
{
    n = std::max(n, 0);
    for (std::size_t i = 0; i < m_Entities.size(); ++i) {
        std::vector<ReEntity*>& list = m_Copies[i];
        // Instances of a move or turn give way to mesh copies.
        if (std::any_of(list.begin(), list.end(), [](ReEntity* c) { return !IsMesh(c); })) {
            for (ReEntity* c : list) Unregister(c);
            list.clear();
        }
        const bool grow = static_cast<int>(list.size()) != n;
        // With the right count and no rebuild wanted, the entity is left before Source is called,
        // which spares a sub-mesh from being built into a mesh.
        if (!grow && !rebuild) continue;
        while (static_cast<int>(list.size()) > n) {
            Unregister(list.back());
            list.pop_back();
        }
        ReMesh* owned = nullptr;
        const ReMesh* source = Source(m_Entities[i], owned);
        if (!source) continue;
        // Growing keeps the copies there are; a rebuild rewrites them all.
        const int from = grow ? static_cast<int>(list.size()) : 0;
        for (int k = from; k < n; ++k) {
            ReMesh* copy = k < static_cast<int>(list.size()) ? static_cast<ReMesh*>(list[k]) : NewCopy(m_Entities[i]);
            if (!copy) break;
            // Filled before it is registered, so the model does not receive a preview that still
            // lies at the source's place.
            fill(*copy, *source, k > 0 ? static_cast<ReMesh*>(list[k - 1]) : nullptr, k);
            if (k >= static_cast<int>(list.size())) {
                Register(copy);
                list.push_back(copy);
            }
        }
        delete owned;
    }
    // Pending entities have no copies to keep. List and entity are appended together, so their
    // indices stay matched.
    for (ReEntity* e : m_Pending) {
        std::vector<ReEntity*> list;
        ReMesh* owned = nullptr;
        const ReMesh* source = Source(e, owned);
        for (int k = 0; source && k < n; ++k) {
            ReMesh* copy = NewCopy(e);
            if (!copy) break;
            fill(*copy, *source, k > 0 ? static_cast<ReMesh*>(list[k - 1]) : nullptr, k);
            Register(copy);
            list.push_back(copy);
        }
        delete owned;
        m_Copies.push_back(std::move(list));
        m_Entities.push_back(e);
    }
    m_Pending.clear();
    // The new entries are null; SourceOf fills them if a later move or turn needs instances.
    m_OwnedSources.resize(m_Entities.size());
}

const ReMesh* mgEntityTransformer_c::SourceOf(std::size_t i)
{
    ReEntity* e = m_Entities[i];
    if (IsMesh(e)) return static_cast<ReMesh*>(e);
    if (!IsSubMesh(e)) return nullptr;
    // Built once and kept, unlike the mesh from Source, because the instances go on drawing from
    // it after this call.
    if (!m_OwnedSources[i]) m_OwnedSources[i].reset(static_cast<ReSubMesh*>(e)->BuildMeshFromSubMesh());
    return m_OwnedSources[i].get();
}

namespace {

bool IsTranslation(const uiMeshInstance_c::Map& m)
{
    const double one[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The comparison is exact, so even a tiny turn counts as one and has its box measured from the
    // vertices.
    return std::equal(m.a, m.a + 9, one);
}

// The box of the source's vertices under each map: shifted boxes for
// moves, one pass over the vertices (on several threads) otherwise.
std::vector<ReBox> MappedBoxes(const ReMesh& source, const std::vector<uiMeshInstance_c::Map>& maps)
{
    const int nv = source.GetNumOfVertices();
    const bool moves = std::all_of(maps.begin(), maps.end(), IsTranslation);
    // Moves share one box of the unmoved source, which is shifted for each map at the end: four
    // moves need one pass over the vertices, four turns need four.
    const std::size_t boxes = moves ? 1 : maps.size();
    const std::size_t chunk = 65536;
    const std::size_t pieces = (static_cast<std::size_t>(nv) + chunk - 1) / chunk;
    // Per piece and box: low x y z, high x y z.
    std::vector<double> bounds(pieces * boxes * 6);
    for (std::size_t p = 0; p < pieces * boxes; ++p)
        for (int k = 0; k < 3; ++k) bounds[6 * p + k] = HUGE_VAL, bounds[6 * p + 3 + k] = -HUGE_VAL;
    ReForEachPiece(ReThreadsFor(nv * static_cast<int>(boxes)), pieces, [&](std::size_t p) {
        const int b = static_cast<int>(p * chunk), e = static_cast<int>(std::min<std::size_t>(nv, (p + 1) * chunk));
        for (std::size_t m = 0; m < boxes; ++m) {
            // Each piece has a group of six numbers per box, so threads do not write to the same
            // group. With two boxes, piece 1 and map 1 start at 6 * (1 * 2 + 1) = 18.
            double* box = &bounds[6 * (p * boxes + m)];
            for (int i = b; i < e; ++i) {
                const ReVertex& v = source.GetVertexAt(i);
                double q[3] = {v.X(), v.Y(), v.Z()};
                // Turning the corners of the source's box could give a box larger than the turned
                // vertices need, so the vertices themselves are mapped.
                if (!moves) maps[m].Apply(v.X(), v.Y(), v.Z(), q);
                for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], q[k]), box[3 + k] = std::max(box[3 + k], q[k]);
            }
        }
    });
    std::vector<ReBox> out(maps.size());
    for (std::size_t m = 0; m < maps.size(); ++m) {
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        const std::size_t from = moves ? 0 : m;
        for (std::size_t p = 0; p < pieces; ++p) {
            const double* box = &bounds[6 * (p * boxes + from)];
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], box[k]), hi[k] = std::max(hi[k], box[3 + k]);
        }
        if (nv == 0 || !(lo[0] <= hi[0])) {
            // No vertex was measured, so the bounds are still inverted and a shift would not make
            // a box of them.
            out[m].SetEmpty();
            continue;
        }
        if (moves)
            for (int k = 0; k < 3; ++k) lo[k] += maps[m].t[k], hi[k] += maps[m].t[k];
        out[m].SetMinMax(lo, hi);
    }
    return out;
}

}  // namespace

// `mapOf` returns the map of copy k from its index and the map of copy k - 1, which is null for
// the first copy.
void mgEntityTransformer_c::UpdateInstances(int n, int rebuild, const std::function<Map(int, const Map*)>& mapOf)
{
    n = std::max(n, 0);
    // Adopting first lets one loop serve both new entities and those that already have previews.
    AdoptPending();
    for (std::size_t i = 0; i < m_Entities.size(); ++i) {
        std::vector<ReEntity*>& list = m_Copies[i];
        // Mesh copies of a scale or offset give way to instances.
        if (std::any_of(list.begin(), list.end(), [](ReEntity* c) { return IsMesh(c); })) {
            for (ReEntity* c : list) Unregister(c);
            list.clear();
        }
        const bool grow = static_cast<int>(list.size()) != n;
        if (!grow && !rebuild) continue;
        while (static_cast<int>(list.size()) > n) {
            Unregister(list.back());
            list.pop_back();
        }
        const ReMesh* source = SourceOf(i);
        if (!source) continue;
        // Growing keeps the copies there are; a rebuild gives them all new maps.
        const int from = rebuild ? 0 : static_cast<int>(list.size());
        while (static_cast<int>(list.size()) < n) {
            auto* copy = new uiMeshInstance_c(source);
            // Shown whatever the entity's own state (a mesh split into
            // pieces is hidden behind them).
            copy->SetShown(1);
            copy->SetSelected(0);
            copy->SetColor(m_Entities[i]->GetColor());
            Register(copy);
            list.push_back(copy);
        }
        std::vector<Map> maps;
        for (int k = from; k < n; ++k) {
            // Growing from 3 to 5 copies, `from` is 3: copy 3 continues from the map stored in
            // list[2], copy 4 from the one just added to `maps`.
            const Map* previous = k == 0 ? nullptr : k == from ? &static_cast<uiMeshInstance_c*>(list[k - 1])->GetMap()
                                                               : &maps.back();
            // `previous` may point into `maps`. The new map is complete before push_back can move
            // the storage, so the pointer is still good when it is read.
            maps.push_back(mapOf(k, previous));
        }
        // `maps` and `boxes` start at copy `from`, not at copy 0, hence the index k - from below.
        const std::vector<ReBox> boxes = MappedBoxes(*source, maps);
        for (int k = from; k < n; ++k) {
            auto* copy = static_cast<uiMeshInstance_c*>(list[static_cast<std::size_t>(k)]);
            copy->SetMap(maps[static_cast<std::size_t>(k - from)]);
            copy->SetMinMaxBox(boxes[static_cast<std::size_t>(k - from)]);
        }
    }
}

void mgEntityTransformer_c::MakeInstancesMeshes()
{
    // Instances are deleted directly here, so the model must have let go of them before, as Commit
    // sees to.
    for (std::size_t i = 0; i < m_Entities.size(); ++i)
        for (ReEntity*& c : m_Copies[i]) {
            auto* instance = dynamic_cast<uiMeshInstance_c*>(c);
            if (!instance) continue;
            ReMesh* copy = NewCopy(m_Entities[i]);
            // Instances of a sub-mesh draw from the mesh in m_OwnedSources, which therefore has to
            // live until its positions are mapped into the new copy.
            if (copy && instance->Source()) {
                const Map map = instance->GetMap();
                MapVertices(*instance->Source(), *copy,
                            [&](int, double x, double y, double z, double* q) { map.Apply(x, y, z, q); });
            }
            delete instance;
            // The slot is overwritten even when NewCopy gave null; such slots are removed after
            // the loop, so that Commit meets only meshes.
            c = copy;
        }
    for (auto& list : m_Copies) std::erase(list, nullptr);
}

void mgEntityTransformer_c::Translate(const double t[3], int n, int rebuild)
{
    const double tx = t[0], ty = t[1], tz = t[2];
    UpdateInstances(n, rebuild, [&](int k, const Map*) {
        // Copy k is moved k + 1 times the step, since the entity itself stands at zero: a step of
        // 10 along x puts three copies at 10, 20 and 30.
        const double s = k + 1;
        Map m;
        m.t[0] = s * tx, m.t[1] = s * ty, m.t[2] = s * tz;
        return m;
    });
}

void mgEntityTransformer_c::Rotate(int n, const RePoint<double>& c, const ReMatrix& m, int rebuild)
{
    // A count of zero or less, or a matrix that is not 3 by 3, leaves the present previews as they
    // are.
    if (n <= 0 || m.GetRowNum() != 3 || m.GetColNum() != 3) return;
    // One turn: p' = c + (p - c) * m.
    Map turn;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) turn.a[3 * i + j] = m(i, j);
    // The shift that keeps c in place, c - c * m. For c = (1, 0, 0) and a quarter turn about z
    // that takes x to y, c * m is (0, 1, 0) and the shift (1, -1, 0).
    for (int j = 0; j < 3; ++j) turn.t[j] = c[j] - (c[0] * m(0, j) + c[1] * m(1, j) + c[2] * m(2, j));
    // Copy k is copy k - 1 turned once more.
    UpdateInstances(n, rebuild, [&](int, const Map* previous) { return previous ? previous->Then(turn) : turn; });
}

void mgEntityTransformer_c::Scale(int kind, const double f[3], int rebuild, const ReMatrix* m,
                                  const RePoint<double>* c)
{
    // Kind 0 scales about the mean of the vertices, kind 2 about c along the axes of m, and other
    // kinds about the origin. Only kind 2 needs m and c.
    if (kind == 2 && (!m || !c || m->GetRowNum() != 3 || m->GetColNum() != 3)) return;
    ReMatrix inverse;
    if (kind == 2) {
        inverse = m->GetInverseMatrix();
        // An inverse without three rows is taken as a failed one, and the previews are left alone.
        if (inverse.GetRowNum() != 3) return;
    }
    Update(1, rebuild, [&](ReMesh& copy, const ReMesh& source, const ReMesh*, int) {
        double g[3] = {0, 0, 0};
        if (kind == 0) {
            const int nv = source.GetNumOfVertices();
            for (int i = 0; i < nv; ++i) {
                const ReVertex& v = source.GetVertexAt(i);
                g[0] += v.X(), g[1] += v.Y(), g[2] += v.Z();
            }
            // A plain mean of the vertices, so densely meshed areas weigh more than coarse ones.
            // An empty mesh divides by 1 instead of 0.
            for (double& x : g) x /= std::max(nv, 1);
        } else if (kind == 2) {
            g[0] = (*c)[0], g[1] = (*c)[1], g[2] = (*c)[2];
        }
        MapVertices(source, copy, [&](int, double x, double y, double z, double* q) {
            const double d[3] = {x - g[0], y - g[1], z - g[2]};
            if (kind != 2) {
                // With a centre of 10 and a factor of 2, a vertex at 13 lies 3 away and goes to
                // 16. The centre itself does not move.
                for (int j = 0; j < 3; ++j) q[j] = g[j] + f[j] * d[j];
                return;
            }
            // Into the frame (its rows are the axes), scaled, and back.
            double l[3];
            for (int r = 0; r < 3; ++r) l[r] = f[r] * ((*m)(r, 0) * d[0] + (*m)(r, 1) * d[1] + (*m)(r, 2) * d[2]);
            // The true inverse leads back, not the transpose, so factors of 1 return the point
            // even if the axes are not at right angles or of unit length.
            for (int j = 0; j < 3; ++j) q[j] = g[j] + inverse(j, 0) * l[0] + inverse(j, 1) * l[1] + inverse(j, 2) * l[2];
        });
    });
}

void mgEntityTransformer_c::Offset(double d, int rebuild)
{
    Update(1, rebuild, [&](ReMesh& copy, const ReMesh& source, const ReMesh*, int) {
        std::vector<ReVector<float>> normals;
        // The normals come from the source, not from the copy, so repeated rebuilds do not add up;
        // they are looked up by vertex number.
        source.CalculateVertexNormals(normals);
        MapVertices(source, copy, [&](int i, double x, double y, double z, double* q) {
            const ReVector<float>& nv = normals[static_cast<std::size_t>(i)];
            // With d = 2 and a normal of (0, 0, 1), the vertex (1, 1, 5) goes to (1, 1, 7); a
            // negative d moves it against the normal.
            q[0] = x + d * nv[0], q[1] = y + d * nv[1], q[2] = z + d * nv[2];
        });
    });
}

void mgEntityTransformer_c::AddAsEntity(ReMesh* copy)
{
    // Face normals taken over from the source date from before the vertices were mapped, so they
    // are worked out again before the model gets the mesh.
    copy->ReCalculateFaceNormal();
    copy->SetTemporary(0);
    if (m_pModel) m_pModel->AddEntityIntoModel(copy, L"", L"", 1, 1);
    if (m_pFeatures) m_pFeatures->AddEntityFeature(copy, nullptr, 0);
}

void mgEntityTransformer_c::Commit(int keep)
{
    // The 0 has the model release the previews without deleting them, as they are used from here
    // on. This must come before the instances are replaced, or the model would keep pointers to
    // deleted ones.
    if (m_pModel) m_pModel->RemoveAllTempObjects(0);
    MakeInstancesMeshes();
    const auto held = [&](const ReEntity* e) { return std::find(m_Entities.begin(), m_Entities.end(), e) != m_Entities.end(); };
    // A sub-mesh chosen with its mesh follows the mesh: its own copies go.
    std::vector<std::pair<ReEntity*, std::size_t>> followers;
    // A pass of its own, so that the copies of these sub-meshes are gone before the main loop
    // could add them as separate meshes.
    for (std::size_t i = 0; i < m_Entities.size(); ++i) {
        ReEntity* e = m_Entities[i];
        if (!IsSubMesh(e) || !held(e->GetParentEntity())) continue;
        for (ReEntity* c : m_Copies[i]) delete c;
        m_Copies[i].clear();
        const auto parent = std::find(m_Entities.begin(), m_Entities.end(), e->GetParentEntity());
        // The parent is kept as an index, which stays valid because nothing is erased from
        // m_Entities until the end.
        followers.emplace_back(e, static_cast<std::size_t>(parent - m_Entities.begin()));
    }
    for (std::size_t i = 0; i < m_Entities.size(); ++i) {
        ReEntity* e = m_Entities[i];
        std::vector<ReMesh*> list;
        for (ReEntity* c : m_Copies[i]) list.push_back(static_cast<ReMesh*>(c));
        m_Copies[i].clear();
        if (list.empty()) continue;
        if (keep) {
            m_Copies[i].assign(list.begin(), list.end());  // the followers' parents
            for (ReMesh* copy : list) {
                // Copies of a mesh were made without edges and get them here; meshes built from a
                // sub-mesh go through Analysis instead.
                if (IsMesh(e))
                    copy->CalculateEdgesFromFacesAndVertices(nullptr, true);
                else
                    copy->Analysis(0);
                AddAsEntity(copy);
            }
            continue;
        }
        if (IsMesh(e)) {
            auto* mesh = static_cast<ReMesh*>(e);
            // Only the positions are written back, so the mesh stays the same object in the model
            // and the feature tree. The first copy supplies them and any others are discarded.
            MapVertices(*list[0], *mesh, [](int, double x, double y, double z, double* q) {
                q[0] = x, q[1] = y, q[2] = z;
            });
            for (ReMesh* copy : list) delete copy;
            mesh->ReCalculateFaceNormal();
            mesh->CalculateBox();
            if (m_pModel)
                for (int s = 0; s < m_pModel->m_Model.GetNumOfSubMeshes(); ++s) {
                    // The sub-meshes of the moved mesh need new boxes whether they were chosen or
                    // not.
                    ReSubMesh* sub = m_pModel->m_Model.GetSubMesh(s);
                    if (sub && sub->GetParentMesh() == mesh) sub->CalculateBox();
                }
        } else {
            // A sub-mesh moved without its mesh becomes a mesh of its own.
            for (std::size_t k = 1; k < list.size(); ++k) delete list[k];
            // What is needed of the sub-mesh is already in list[0], so it can be deleted before
            // its replacement enters the model.
            if (m_pFeatures) m_pFeatures->DeleteEntity(e);
            list[0]->Analysis(0);
            AddAsEntity(list[0]);
        }
        list.clear();
    }
    // Copies mode: every copy of a mesh gets its own copy of each sub-mesh
    // chosen with it.
    if (keep)
        for (const auto& [sub, parent] : followers)
            for (ReEntity* parentEntity : m_Copies[parent]) {
                // A mesh with three copies and two chosen sub-meshes gets six new sub-meshes here.
                // The main loop has already added the parents to the model, so their names can be
                // passed on.
                auto* parentCopy = static_cast<ReMesh*>(parentEntity);
                auto* copy = new ReSubMesh(*static_cast<ReSubMesh*>(sub));
                // The parent is set before the box is calculated, so that the box is that of the
                // copied mesh's vertices.
                copy->SetParent(parentCopy);
                copy->SetTemporary(0);
                copy->CalculateBox();
                if (m_pModel) m_pModel->AddEntityIntoModel(copy, L"", parentCopy->GetName(), 1, 1);
                if (m_pFeatures) m_pFeatures->AddEntityFeature(copy, parentCopy, 1);
            }
    if (m_pFeatures) m_pFeatures->UpdateModelBox(1);
    // The lists are cleared without deleting anything: the copies have been handed over as
    // entities or were deleted above.
    m_Entities.clear();
    m_Copies.clear();
    m_OwnedSources.clear();
}
