/*
 * Holds a model's entities and its datum planes and axes, and writes them to archives and to
 * backup files. The model owns what it holds: AddEntity takes an entity over, RemoveEntity hands
 * it back, and DeleteAllEntities destroys the rest. Entities sit in one list per kind, chosen by
 * KindOf, while m_Members repeats them as a set for quick lookups, so the lists and the set must
 * change together. Whole models and single-entity backups share SaveEntityList and LoadEntityList,
 * which store parent links as list positions because pointers mean nothing in a file.
 */
#include "kernel/ReModel.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include <platform/text.h>
#include <unistd.h>

#include "kernel/ReSerialize.h"

#include "kernel/ReHEMesh.h"
#include "kernel/ReProgress.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

namespace {
constexpr std::uint16_t kVersion = 1;
constexpr std::uint32_t kBackupMagic = 0x4B425852;  // "RXBK"
// Counted apart from kVersion: this one covers the backup file, and RestoreEntity refuses anything
// newer.
constexpr std::uint16_t kBackupVersion = 1;

// A unit without a case of its own, millimetres included, counts as 0.001 metres.
double MetresPerUnit(int unit)
{
    switch (unit) {
    case UT_CENTIMETRE:
        return 0.01;
    case UT_METRE:
        return 1.0;
    case UT_INCH:
        return 0.0254;
    case UT_FOOT:
        return 0.3048;
    default:
        return 0.001;
    }
}

}  // namespace

// ---------------------------------------------------------------- ReDatumGeo

ReDatumGeo::ReDatumGeo()
{
    // The three arrays run in parallel: entry 0 is the plane with normal Z, called XY Plane, with
    // X as its reference direction. UpdateDatumGeo repeats the same directions and relies on this
    // order.
    const RePlane planes[3] = {RePlane(0, 0, 1, 0), RePlane(0, 1, 0, 0), RePlane(1, 0, 0, 0)};
    const wchar_t* planeNames[3] = {L"XY Plane", L"XZ Plane", L"YZ Plane"};
    const ReVector<double> refDirs[3] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const ReBox box(RePoint<double>(-0.2, -0.2, -0.2), RePoint<double>(0.2, 0.2, 0.2));
    for (int i = 0; i < 3; ++i) {
        m_Planes[i].SetPlane(planes[i]);
        m_Planes[i].SetName(planeNames[i]);
        m_Planes[i].CalculateFourCornerPoints(box, refDirs[i]);
        m_Planes[i].SetStandard(1);
        m_Planes[i].SetShown(1);
    }
    // Starting lengths only; UpdateDatumGeo replaces the ends once there is a box to cover.
    const RePoint<double> ends[3] = {{0.1, 0.0, 0.0}, {0.0, 0.2, 0.0}, {0.0, 0.0, 0.15}};
    const wchar_t* axisNames[3] = {L"X Axis", L"Y Axis", L"Z Axis"};
    for (int i = 0; i < 3; ++i) {
        m_Axes[i].SetTwoEndPoints(RePoint<double>(0, 0, 0), ends[i]);
        m_Axes[i].SetName(axisNames[i]);
        m_Axes[i].SetStandard(1);
        m_Axes[i].SetShown(1);
        m_Axes[i].CalculateBox();
    }
}

// The pointers lead into this object's own arrays, so they last only as long as it does and must
// not be deleted.
void ReDatumGeo::GetThreeDatumPlanes(ReAuxPlane* planes[3])
{
    for (int i = 0; i < 3; ++i)
        planes[i] = &m_Planes[i];
}

// Appends to the vector without clearing it, so planes gathered from elsewhere are kept.
void ReDatumGeo::GetThreeDatumPlanes(std::vector<ReAuxPlane*>& planes)
{
    for (auto& p : m_Planes)
        planes.push_back(&p);
}

void ReDatumGeo::UpdateDatumGeo(const ReBox& box)
{
    ReBox cover = box;
    // The axes start at the origin, so the origin is taken in even when the data lies far from it.
    cover.AddPoint(0, 0, 0);
    // A little margin so the planes frame the data rather than cut its edge.
    cover.Shrink(-0.05 * cover.DiagonalLength());
    const ReVector<double> refDirs[3] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        m_Planes[i].CalculateFourCornerPoints(cover, refDirs[i]);
    for (int i = 0; i < 3; ++i) {
        // The axis always points the positive way but is as long as the farther side: a padded
        // range of -3 to 1 puts its end at +3. A flat range at zero falls back to 0.1 so that the
        // axis keeps a length.
        const double reach = std::max(std::abs(cover.m_Min[i]), std::abs(cover.m_Max[i]));
        RePoint<double> end(0, 0, 0);
        end[i] = reach > 0 ? reach : 0.1;
        m_Axes[i].SetEndPoint(end);
        m_Axes[i].CalculateBox();
    }
}

int ReDatumGeo::Save(ReArchiveWriter& ar) const
{
    for (const auto& p : m_Planes)
        p.Save(ar);
    for (const auto& a : m_Axes)
        a.Save(ar);
    return 1;
}

// Reads planes and then axes, in the order Save wrote them. A failure leaves the object partly
// overwritten, which is why ReModel::Load reads into a temporary.
int ReDatumGeo::Load(ReArchiveReader& ar)
{
    for (auto& p : m_Planes)
        if (!p.Load(ar))
            return 0;
    for (auto& a : m_Axes)
        if (!a.Load(ar))
            return 0;
    return 1;
}

// ---------------------------------------------------------------- ReModel

ReModel::EntityKind ReModel::KindOf(const ReEntity& e)
{
    // Exact types are tried first, then IsKindOf sorts the classes derived from point clouds,
    // curves and surfaces. The answer must stay the same while a model holds the entity, since
    // RemoveEntity and GetEntityIndex use it to find the right list again.
    const ObjectType t = e.GetObjectType();
    if (ReIsQuadricType(t))
        return EK_QUADRIC;
    switch (t) {
    case OT_AUXAXIS:
        return EK_AUXAXIS;
    case OT_AUXPLANE:
        return EK_AUXPLANE;
    case OT_MESH:
        return EK_MESH;
    case OT_SUBMESH:
        return EK_SUBMESH;
    case OT_SCANLINE:
        return EK_SCANLINE;
    case OT_HEMESH:
        return EK_HEMESH;
    case OT_HESUBMESH:
        return EK_HESUBMESH;
    default:
        break;
    }
    if (e.IsKindOf(OT_POINTCLOUD))
        return EK_POINTCLOUD;
    if (e.IsKindOf(OT_BCURVE))
        return EK_BCURVE;
    if (e.IsKindOf(OT_BSURFACE))
        return EK_BSURFACE;
    return EK_OTHER;
}

ReModel::ReModel() = default;

ReModel::ReModel(const ReModel& o) : ReEntity(o), m_DatumGeo(o.m_DatumGeo)
{
    CopyFrom(o);
}

ReModel& ReModel::operator=(const ReModel& o)
{
    // Without this test, assigning a model to itself would delete the very entities about to be
    // copied.
    if (this != &o) {
        DeleteAllEntities();
        ReEntity::operator=(o);
        m_DatumGeo = o.m_DatumGeo;
        CopyFrom(o);
    }
    return *this;
}

ReModel::~ReModel()
{
    DeleteAllEntities();
}

void ReModel::CopyFrom(const ReModel& o)
{
    // Maps each source entity to its clone. Links are set in a second pass because a parent may
    // stand in a later list than its child and not be cloned yet.
    std::unordered_map<const ReEntity*, ReEntity*> copies;
    for (int k = 0; k < EK_COUNT; ++k)
        for (const ReEntity* e : o.m_Entities[k]) {
            ReEntity* c = static_cast<ReEntity*>(e->Clone());
            copies[e] = c;
            m_Entities[k].push_back(c);
            m_Members.insert(c);
        }
    // Links between entities of the model follow the copies; links to
    // anything outside stay as they were.
    for (auto& [from, to] : copies) {
        ReEntity* parent = from->GetParentEntity();
        auto it = copies.find(parent);
        if (it != copies.end())
            to->SetParentEntity(it->second);
    }
}

int ReModel::AddEntity(ReEntity* e)
{
    // Null, the model itself and an entity already held are refused with -1, and ownership then
    // stays with the caller. On success the result is the position within the entity's kind, not
    // the index that GetEntityAt takes.
    if (e == nullptr || e == this || Contains(e))
        return -1;
    auto& list = m_Entities[KindOf(*e)];
    list.push_back(e);
    m_Members.insert(e);
    return static_cast<int>(list.size()) - 1;
}

int ReModel::RemoveEntity(ReEntity* e)
{
    // The entity is not deleted; the caller owns it from here on. Those behind it in its list move
    // down one place, so indices kept from before are out of date.
    if (e == nullptr || m_Members.erase(e) == 0)
        return 0;
    auto& list = m_Entities[KindOf(*e)];
    // The search result is used unchecked, which holds because membership in m_Members implies a
    // place in this list.
    list.erase(std::find(list.begin(), list.end(), e));
    return 1;
}

void ReModel::DeleteAllEntities()
{
    // Dependants (sub-meshes) go before the entities they belong to.
    m_Members.clear();
    for (int k = EK_COUNT - 1; k >= 0; --k) {
        std::vector<ReEntity*> list;
        // The list is detached before its entities are destroyed, and m_Members is already empty,
        // so code reached from a destructor cannot find an entity of this kind through the model.
        list.swap(m_Entities[k]);
        for (ReEntity* e : list)
            delete e;
    }
}

bool ReModel::Contains(const ReEntity* e) const
{
    return m_Members.count(e) != 0;
}

int ReModel::IsEmpty() const
{
    return GetNumOfEntities() == 0 ? 1 : 0;
}

int ReModel::GetNumOfEntities() const
{
    std::size_t n = 0;
    for (const auto& list : m_Entities)
        n += list.size();
    return static_cast<int>(n);
}

ReEntity* ReModel::GetEntityAt(int i) const
{
    // Treats the lists as one sequence in kind order. With list sizes 2, 0 and 3, index 3 becomes
    // 1 after the first list, stays 1 after the empty one, and gives the second entity of the
    // third.
    if (i < 0)
        return nullptr;
    for (const auto& list : m_Entities) {
        if (static_cast<std::size_t>(i) < list.size())
            return list[i];
        i -= static_cast<int>(list.size());
    }
    return nullptr;
}

ReEntity* ReModel::GetEntityOf(EntityKind k, int i) const
{
    if (k < 0 || k >= EK_COUNT || i < 0 || static_cast<std::size_t>(i) >= m_Entities[k].size())
        return nullptr;
    return m_Entities[k][i];
}

int ReModel::GetEntityIndex(const ReEntity* e) const
{
    if (e == nullptr || !Contains(e))
        return -1;
    const auto& list = m_Entities[KindOf(*e)];
    auto it = std::find(list.begin(), list.end(), e);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

ReAuxPlane* ReModel::GetAuxPlane(int i) const
{
    // The cast here and in the getters below relies on KindOf having sorted the list. An index out
    // of range gives null, which the cast passes on.
    return static_cast<ReAuxPlane*>(GetEntityOf(EK_AUXPLANE, i));
}
RePointCloud* ReModel::GetPointCloud(int i) const
{
    return static_cast<RePointCloud*>(GetEntityOf(EK_POINTCLOUD, i));
}
ReBCurve* ReModel::GetBCurve(int i) const
{
    return static_cast<ReBCurve*>(GetEntityOf(EK_BCURVE, i));
}
ReBSurface* ReModel::GetBSurface(int i) const
{
    return static_cast<ReBSurface*>(GetEntityOf(EK_BSURFACE, i));
}
ReQuadric* ReModel::GetQuadric(int i) const
{
    return static_cast<ReQuadric*>(GetEntityOf(EK_QUADRIC, i));
}
ReScanLine* ReModel::GetScanLine(int i) const
{
    return static_cast<ReScanLine*>(GetEntityOf(EK_SCANLINE, i));
}
ReMesh* ReModel::GetMesh(int i) const
{
    return static_cast<ReMesh*>(GetEntityOf(EK_MESH, i));
}
int ReModel::GetMeshIndex(const ReMesh* mesh) const
{
    return mesh == nullptr ? -1 : GetEntityIndex(mesh);
}
ReSubMesh* ReModel::GetSubMesh(int i) const
{
    return static_cast<ReSubMesh*>(GetEntityOf(EK_SUBMESH, i));
}
ReHEMesh* ReModel::GetHEMesh(int i) const
{
    return static_cast<ReHEMesh*>(GetEntityOf(EK_HEMESH, i));
}
ReHESubMesh* ReModel::GetHESubMesh(int i) const
{
    return static_cast<ReHESubMesh*>(GetEntityOf(EK_HESUBMESH, i));
}

// Recalculates the box of each entity it counts, so it changes them and cannot be const. Entities
// marked deleted are left out, and with nothing to count the box stays as constructed.
ReBox ReModel::GetEntitiesBox()
{
    ReBox box;
    for (auto& list : m_Entities)
        for (ReEntity* e : list) {
            if (e->IsDeleted())
                continue;
            e->CalculateBox();
            box.UniteWith(e->GetMinMaxBox());
        }
    return box;
}

void ReModel::CalculateBox()
{
    m_Box = GetEntitiesBox();
}

ReBox ReModel::CalculateBoxForAddIn()
{
    CalculateBox();
    return m_Box;
}

void ReModel::MoveBy(const ReVector<double>& v)
{
    // The datum planes and axes are not moved along with the entities.
    for (auto& list : m_Entities)
        for (ReEntity* e : list)
            e->MoveBy(v);
    ReEntity::MoveBy(v);
}

void ReModel::ClearCertainFlag(DWORD mask, int, int)
{
    // Clears the bits on the entities and the datum geometry, not on the model's own flag word.
    for (auto& list : m_Entities)
        for (ReEntity* e : list)
            e->m_dwFlag &= ~mask;
    for (auto& p : m_DatumGeo.m_Planes)
        p.m_dwFlag &= ~mask;
    for (auto& a : m_DatumGeo.m_Axes)
        a.m_dwFlag &= ~mask;
}

void ReModel::ClearSelectedFlag()
{
    ClearCertainFlag(RE_FLAG_SELECTED);
    // ClearCertainFlag touches only an entity's own flag word, so point clouds and meshes get a
    // further call to their own version.
    for (ReEntity* e : m_Entities[EK_POINTCLOUD])
        static_cast<RePointCloud*>(e)->ClearSelectedFlag();
    for (ReEntity* e : m_Entities[EK_MESH])
        static_cast<ReMesh*>(e)->ClearSelectedFlag();
}

void ReModel::ClearHighlightedFlag()
{
    ClearCertainFlag(RE_FLAG_HIGHLIGHTED);
}

double ReModel::s_UnitConversionForAddIn(int from, int to)
{
    return MetresPerUnit(from) / MetresPerUnit(to) * MetresPerUnit(UT_MILLIMETRE);
}

void ReModel::SaveEntityList(ReArchiveWriter& ar, const std::vector<const ReEntity*>& list)
{
    // Written as the count, then all objects, then one link per object, so that a reader has every
    // entity before it resolves a link. A parentless mesh followed by its two sub-meshes gets the
    // links -1, 0, 0.
    std::unordered_map<const ReEntity*, std::int64_t> index;
    for (std::size_t i = 0; i < list.size(); ++i)
        index[list[i]] = static_cast<std::int64_t>(i);
    ar.Write<std::uint64_t>(list.size());
    for (const ReEntity* e : list)
        ReSaveObject(ar, *e);
    // Parent links by position in the list; -1 for none or one outside it.
    for (const ReEntity* e : list) {
        auto it = index.find(e->GetParentEntity());
        ar.Write<std::int64_t>(it == index.end() ? -1 : it->second);
    }
}

bool ReModel::LoadEntityList(ReArchiveReader& ar, std::vector<ReEntity*>& out, ReProgressCallback cb)
{
    // Appends to out. On failure the entities read so far stay there and belong to the caller, who
    // has to delete them.
    const ReProgress progress(cb);
    // Links in the file count from the start of this list, so they are offset by whatever out held
    // before.
    const std::size_t first = out.size();
    const std::size_t n = ar.ReadCount(1);
    for (std::size_t i = 0; i < n && ar.Ok(); ++i) {
        // A false answer from the callback cancels the load, and it is reported as a failed read.
        // The division is sound because the loop body runs only when n is above zero.
        if (!progress.Report(static_cast<int>(100 * i / n))) {
            ar.Fail();
            break;
        }
        // Held by a smart pointer until its type is known, so an object that is not an entity is
        // freed on the way out.
        std::unique_ptr<ReObject> obj(ReLoadObject(ar));
        if (!obj || !obj->IsKindOf(OT_ENTITY)) {
            ar.Fail();
            break;
        }
        out.push_back(static_cast<ReEntity*>(obj.release()));
    }
    if (!ar.Ok())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t p = ar.Read<std::int64_t>();
        // A link must be -1 or a position within the list, and an entity may not be its own
        // parent.
        if (!ar.Ok() || p < -1 || p >= static_cast<std::int64_t>(n) || p == static_cast<std::int64_t>(i)) {
            ar.Fail();
            return false;
        }
        out[first + i]->SetParentEntity(p < 0 ? nullptr : out[first + static_cast<std::size_t>(p)]);
    }
    progress.Done();
    return true;
}

int ReModel::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    m_DatumGeo.Save(ar);
    std::vector<const ReEntity*> list;
    for (const auto& kind : m_Entities)
        list.insert(list.end(), kind.begin(), kind.end());
    SaveEntityList(ar, list);
    return 1;
}

int ReModel::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    // Datums and entities are read into temporaries, and the model's present ones are replaced
    // only once everything has been read.
    ReDatumGeo datums;
    if (!datums.Load(ar))
        return 0;
    std::vector<ReEntity*> list;
    const bool ok = LoadEntityList(ar, list);
    if (!ok) {
        for (ReEntity* e : list)
            delete e;
        return 0;
    }
    DeleteAllEntities();
    m_DatumGeo = datums;
    // AddEntity sorts each entity by kind again, so the kinds themselves need not be stored.
    for (ReEntity* e : list)
        AddEntity(e);
    return 1;
}

int ReModel::SaveEntity(ReEntity* e, std::wstring& path, int index, int multi)
{
    if (e == nullptr)
        return 0;
    // An empty path asks for a new file in the temporary directory, and its name is handed back
    // through path. The process id keeps processes apart and the atomic counter keeps calls within
    // one process apart, even across threads.
    if (path.empty()) {
        static std::atomic<unsigned> counter{0};
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        if (ec)
            dir = "/tmp";
        const std::string name = "ombrix-backup-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(multi ? index : 0) + ".rxb";
        path = platform::FromUtf8((dir / name).string());
    }
    // The entity goes first, so it is also the first one RestoreEntity appends. Its own parent is
    // not in the list and is saved as -1, so a sub-mesh backed up alone comes back without a
    // parent.
    std::vector<const ReEntity*> list{e};
    // A mesh takes its sub-meshes along, so they come back attached to it.
    for (const ReEntity* s : m_Entities[EK_SUBMESH])
        if (s->GetParentEntity() == e)
            list.push_back(s);
    for (const ReEntity* s : m_Entities[EK_HESUBMESH])
        if (s->GetParentEntity() == e)
            list.push_back(s);
    ReArchiveWriter ar;
    ar.Write(kBackupMagic);
    ar.Write(kBackupVersion);
    SaveEntityList(ar, list);
    return ar.SaveToFile(platform::ToUtf8(path)) ? 1 : 0;
}

int ReModel::RestoreEntity(const std::wstring& path, std::vector<ReEntity*>& out, ReProgressCallback cb)
{
    // Restored entities are not added to the model; the caller owns them, including any left in
    // out after a failure.
    ReArchiveReader ar = ReArchiveReader::FromFile(platform::ToUtf8(path));
    const std::uint32_t magic = ar.Read<std::uint32_t>();
    const std::uint16_t version = ar.Read<std::uint16_t>();
    if (!ar.Ok() || magic != kBackupMagic || version == 0 || version > kBackupVersion)
        return 0;
    // Bytes left over after the list also make the restore fail.
    if (!LoadEntityList(ar, out, cb) || !ar.AtEnd())
        return 0;
    return 1;
}

RE_REGISTER_OBJECT(ReModel)
