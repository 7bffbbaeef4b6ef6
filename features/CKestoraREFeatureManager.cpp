/*
 * Keeps the model's meshes, sub-meshes and point clouds in step with macro features in the host's
 * feature tree. An entity and its feature are tied by name: GetEntityFeature asks the host for the
 * feature bearing the entity's name, and FindEntityByFeature goes the other way through a name
 * index over m_TreeEntities. New features are inserted, named, coloured and given a persistent id,
 * and the attach methods bind entities to features that already exist. Display, selection and
 * colour changes are made on the entity and then passed to its feature. Host events are muted by
 * scoped guards meanwhile, so the manager's own calls do not come back as user actions.
 */
#include "features/CKestoraREFeatureManager.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <platform/atl.h>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "features/FeatureGuards.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"

namespace {

// Kestora's document setting holding its default item colour (0x00BBGGRR).
constexpr long kDocumentColourSetting = 185;

// None marks an entity type that gets no feature in the tree; callers test for it before inserting
// or changing icons.
enum class FeatureKind { None, Mesh, SubMesh, PointCloud };

// Reads the entity without a null test, so callers check the pointer first. Plain and coloured
// point clouds fall into one kind and so share icons, base name and name counter.
FeatureKind KindOf(const ReEntity* entity)
{
    switch (entity->GetObjectType()) {
    case OT_MESH:
        return FeatureKind::Mesh;
    case OT_SUBMESH:
        return FeatureKind::SubMesh;
    case OT_POINTCLOUD:
    case OT_COLORPOINTCLOUD:
        return FeatureKind::PointCloud;
    default:
        return FeatureKind::None;
    }
}

struct IconFiles {
    const wchar_t* shown;
    const wchar_t* hidden;
    const wchar_t* highlighted;
};

// The default branch also answers for None, so callers must rule that kind out first or the entity
// would get point cloud icons.
IconFiles IconsOf(FeatureKind kind)
{
    switch (kind) {
    case FeatureKind::Mesh:
        return {L"mesh_display.bmp", L"mesh_hide.bmp", L"mesh_select.bmp"};
    case FeatureKind::SubMesh:
        return {L"submesh_display.bmp", L"submesh_hide.bmp", L"submesh_select.bmp"};
    default:
        return {L"pointcloud_display.bmp", L"pointcloud_hide.bmp", L"pointcloud_select.bmp"};
    }
}

std::wstring LoadText(unsigned id)
{
    return Services().LoadText(id);
}

std::wstring BitmapPath(const wchar_t* file)
{
    return Services().BitmapPath(file);
}

// The type is tested before the cast, so any entity may be passed; one that is not a sub-mesh
// answers false.
bool IsMarked(const ReEntity* subMesh)
{
    return subMesh->GetObjectType() == OT_SUBMESH &&
           (static_cast<const ReSubMesh*>(subMesh)->m_nMark & RE_SUBMESH_MARKED) != 0;
}

// Overwrites the variant without clearing it, so it must hold nothing that needs freeing. On
// success the variant owns the new array, which a CComVariant frees in its destructor; on failure
// the variant is left as it was.
bool PutDoubles(VARIANT& v, const double* values, unsigned count)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, count);
    if (!array)
        return false;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::copy(values, values + count, static_cast<double*>(data));
    SafeArrayUnaccessData(array);
    v.vt = VT_ARRAY | VT_R8;
    v.parray = array;
    return true;
}

// Icon paths as a string array; the array owns the strings.
bool PutStrings(VARIANT& v, const std::array<std::wstring, 3>& texts)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    if (!array)
        return false;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    BSTR* items = static_cast<BSTR*>(data);
    for (std::size_t i = 0; i < texts.size(); ++i)
        items[i] = SysAllocString(texts[i].c_str());
    // Only the lock on the data ends here; the strings now belong to the array and are freed when
    // it is destroyed.
    SafeArrayUnaccessData(array);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = array;
    return true;
}

// A zero or negative length gives an empty byte array, not a failure, so the variant still has the
// byte-array type. The bytes are read only for a positive length and may be null otherwise.
bool PutBytes(VARIANT& v, const BYTE* bytes, long length)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(std::max(length, 0L)));
    if (!array)
        return false;
    if (length > 0) {
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::copy(bytes, bytes + length, static_cast<BYTE*>(data));
        SafeArrayUnaccessData(array);
    }
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    return true;
}

// Elements of a one-dimensional array variant of the given type; empty for anything else.
template <class T>
std::vector<T> ArrayItems(const VARIANT& v, VARTYPE type)
{
    std::vector<T> out;
    if (v.vt != (VT_ARRAY | type) || !v.parray || SafeArrayGetDim(v.parray) != 1)
        return out;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    // An empty array reports an upper bound one below its lower bound, so it leaves here with no
    // items.
    if (upper < lower)
        return out;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, &data)))
        return out;
    const T* items = static_cast<const T*>(data);
    // Both bounds are inclusive: 0 and 7 make eight items. Elements are copied as they stand, so
    // interface pointers gain no reference and are good only while the variant keeps its array.
    out.assign(items, items + (upper - lower + 1));
    SafeArrayUnaccessData(v.parray);
    return out;
}

// Kestora's nine material values of an entity: colour, the fixed lighting
// values and the transparency from the entity's opacity.
std::array<double, 9> MaterialValuesOf(const ReEntity& entity)
{
    // Slot 7 is transparency, the opposite of the entity's alpha: alpha 255 gives 0.0 and alpha 0
    // gives 1.0. SyncEntityColorsFromHost reads the slots back by the same positions, so both must
    // change together.
    const ReColor& c = entity.GetColor();
    return {c.GetRed() / 255.0, c.GetGreen() / 255.0, c.GetBlue() / 255.0, 1.0, 1.0, 1.0, 0.3,
            1.0 - entity.GetAlpha() / 255.0, 0.0};
}

// The entity's colour and alpha must be set before this call, since the values are taken from the
// entity now. If the array cannot be made the feature keeps the material it had.
void SendMaterial(IKestoraFeature* feature, const ReEntity& entity)
{
    const auto values = MaterialValuesOf(entity);
    CComVariant v;
    if (!PutDoubles(v, values.data(), static_cast<unsigned>(values.size())))
        return;
    CComVariant noNames;
    VARIANT_BOOL ok = VARIANT_FALSE;
    feature->SetMaterialValues(v, 2, noNames, &ok);
}

// The low eight bits of value × 255 truncated towards zero.
BYTE LowByteOfScaled(double value)
{
    // 1.0 gives 255 and 0.5 gives 127, from 127.5. A value above the range wraps instead of being
    // clamped: 2.0 gives 510, whose low byte is 254.
    const double scaled = std::trunc(value * 255.0);
    // Converting NaN, an infinity or a number too large for long long is undefined in C++, so such
    // values answer 0 before the cast.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15)
        return 0;
    return static_cast<BYTE>(static_cast<long long>(scaled) & 0xFF);
}

// False only for an OT_MESH entity whose m_nMeshData is zero; every other type answers true. The
// callers take false as the sign that the document needs a rebuild.
bool HasMeshData(const ReEntity* entity)
{
    return entity->GetObjectType() != OT_MESH || static_cast<const ReMesh*>(entity)->m_nMeshData != 0;
}

void SelectFeature(IKestoraFeature* feature)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    feature->Select(VARIANT_TRUE, 0, &ok);
}

void DeselectFeature(IKestoraFeature* feature)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    feature->Deselect(&ok);
}

// Goes through the feature's IKestoraEntity interface instead of its own Select; a feature without
// that interface is passed over silently.
void SelectAsEntity(IKestoraFeature* feature)
{
    CComQIPtr<IKestoraEntity> entity(feature);
    if (entity) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        entity->Select(VARIANT_TRUE, &ok);
    }
}

// The length comes from the BSTR itself, and a null name becomes an empty string, so callers need
// no null test on the result.
std::wstring FeatureName(IKestoraFeature* feature)
{
    CComBSTR name;
    feature->QueryName(&name);
    return name ? std::wstring(name.m_str, SysStringLen(name.m_str)) : std::wstring();
}

// Inserts a macro feature of the add-in's class with three icons.
CComPtr<IKestoraFeature> InsertFeature(IKestoraFeatureManager* manager, const std::wstring& baseName, BSTR progId,
                                       const VARIANT& icons)
{
    // Stays null when there is no manager or the host hands nothing back; callers must test it
    // before use.
    CComPtr<IKestoraFeature> feature;
    if (!manager)
        return feature;
    CComBSTR base(baseName.c_str());
    const CComVariant zero(0);
    manager->InsertMacroFeature(base, progId, zero, zero, zero, zero, zero, zero, zero, zero, zero, 3, icons, 0,
                                &feature);
    return feature;
}

// Throws instead of returning an empty string, so no insertion is made without a class id; the
// exception passes through the inserting methods.
CComBSTR MacroFeatureProgId()
{
    CComBSTR progId(kTalvexMacroFeatureProgId);
    if (!progId)
        AtlThrow(E_OUTOFMEMORY);
    return progId;
}

// The order is the one the host receives: normal, hidden, highlighted. A hidden entity has the
// hidden bitmap in the first slot too, so it is drawn as hidden in its normal state.
std::array<std::wstring, 3> IconPaths(FeatureKind kind, bool shown)
{
    const IconFiles files = IconsOf(kind);
    return {BitmapPath(shown ? files.shown : files.hidden), BitmapPath(files.hidden),
            BitmapPath(files.highlighted)};
}

} // namespace

CKestoraREFeatureManager::CKestoraREFeatureManager() = default;

CKestoraREFeatureManager::~CKestoraREFeatureManager()
{
    // The model belongs to the part and is left alone; only what the manager
    // holds itself goes.
    for (ReEntity* entity : m_RemovedEntities)
        delete entity;
    // These lists hold plain interface pointers that each carry a reference, so the references are
    // given back by hand; null entries are skipped.
    auto release = [](auto& list) {
        for (auto* object : list)
            if (object)
                object->Release();
    };
    release(m_CreatedFeatures);
    release(m_CreatedObjects);
    release(m_SnapshotFeatures);
    RemoveBackupFiles();
}

void CKestoraREFeatureManager::SetDocument(IKestoraDoc* doc) { m_pHostDoc = doc; }

// The key is an opaque pointer under which an entity files its properties for one configuration.
// It is null when there is no document or no part is found for it, and callers pass it on in that
// case too.
const void* CKestoraREFeatureManager::DocumentConfigKey() const
{
    if (!m_pHostDoc)
        return nullptr;
    CKestoraPart* part = Services().FindPart(m_pHostDoc);
    return part ? Services().ActiveConfiguration(part) : nullptr;
}

// Takes the part the manager holds instead of looking one up from the document, so it works
// without m_pHostDoc.
const void* CKestoraREFeatureManager::PartConfigKey() const
{
    return m_pPart ? Services().ActiveConfiguration(m_pPart) : nullptr;
}

void CKestoraREFeatureManager::ClearHostSelection()
{
    if (!m_pHostDoc)
        return;
    // The guard must outlive the ClearSelection call, as the host may raise its event from inside
    // that call.
    GuardOff quiet(g_bHostClearSelectionEvents);
    m_pHostDoc->ClearSelection(1);
}

// Needs m_pHostDoc, which both callers test beforehand. The caller owns the manager reference it
// receives, and the pointer may still be null.
void CKestoraREFeatureManager::BeginFeatureInsert(IKestoraFeatureManager** manager)
{
    m_pHostDoc->QueryFeatureManager(manager);
    ClearHostSelection();
    // During a batch the flags were cleared once by AddEntityFeatures, so walking the whole model
    // again for each insertion is skipped.
    if (m_pModel && !m_bInsertBatch)
        m_pModel->m_Model.ClearSelectedFlag();
}

// The number is appended to the base name, so a base of "Mesh" with 3 asks for "Mesh3". The entity
// must end up with the same name as the feature, because GetEntityFeature finds the feature by the
// entity's name alone.
void CKestoraREFeatureManager::NameNewFeature(IKestoraFeature* feature, ReEntity* entity, const std::wstring& baseName,
                                              int number)
{
    CComBSTR name((baseName + std::to_wstring(number)).c_str());
    feature->SetName(name);
    // Kestora may have adjusted the name; the entity takes the final one.
    const std::wstring finalName = FeatureName(feature);
    // With a model the rename goes through its property object; the direct SetName serves only a
    // manager without a model.
    if (m_pModel)
        m_pModel->m_ModelProperty.mgUpdateName(entity, finalName);
    else
        entity->SetName(finalName);
}

void CKestoraREFeatureManager::StorePersistId(ReEntity* entity, IKestoraFeature* feature)
{
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    if (!extension)
        return;
    // The size is asked first because QueryPersistId takes it as an argument.
    long size = 0;
    extension->QueryPersistIdSize(feature, &size);
    CComVariant bytes;
    extension->QueryPersistId(feature, size, &bytes);
    // An answer that is not a one-dimensional byte array comes out empty here, and the entity then
    // gets an id of length zero.
    const std::vector<BYTE> id = ArrayItems<BYTE>(bytes, VT_UI1);
    entity->SetKestoraPersistID(id.data(), static_cast<int>(id.size()));
}

// An existing record for the configuration is left untouched. A new one copies the entity's
// present flags, colour and name, which is why callers give the entity its final name first.
void CKestoraREFeatureManager::EnsureConfigProperty(ReEntity* entity, const void* config)
{
    if (!entity->FindConfigureProperty(config))
        entity->AddConfigProperty(config, ReEntityProperty(entity->m_dwFlag, entity->GetColor(), entity->GetName()));
}

// --- entity features ------------------------------------------------------------

ReEntity* CKestoraREFeatureManager::FindEntityByFeature(IKestoraFeature* feature) const
{
    if (!feature)
        return nullptr;
    const std::wstring name = FeatureName(feature);
    // The index is built at the first lookup after it was marked invalid. Later additions and
    // removals keep it current, so a run of lookups does not scan the list each time.
    if (!m_bEntityIndexValid) {
        m_EntityByName.clear();
        m_IndexedName.clear();
        m_EntityByName.reserve(m_TreeEntities.size());
        m_IndexedName.reserve(m_TreeEntities.size());
        // Set before the loop, because NoteTreeEntityAdded does nothing while the index is invalid
        // and would leave both maps empty.
        m_bEntityIndexValid = true;
        for (ReEntity* entity : m_TreeEntities)
            NoteTreeEntityAdded(entity);
    }
    const auto it = m_EntityByName.find(name);
    // The index is not told of renames, so a hit counts only if the entity still bears the name.
    // This reads the entity, so one that is destroyed must have been taken out of the index by
    // then.
    if (it != m_EntityByName.end() && it->second->GetName() == name)
        return it->second;
    // Not under that name in the index: an entity renamed since is found
    // in the list itself, and the index is made again.
    for (ReEntity* entity : m_TreeEntities)
        if (entity && entity->GetName() == name) {
            m_bEntityIndexValid = false;
            return entity;
        }
    return nullptr;
}

// Of several entities with one name the first added keeps the entry, which matches the list scan
// in FindEntityByFeature. Does nothing while the index is invalid, since the next build reads the
// whole list anyway.
void CKestoraREFeatureManager::NoteTreeEntityAdded(ReEntity* entity) const
{
    if (!m_bEntityIndexValid || !entity)
        return;
    const auto [it, added] = m_EntityByName.emplace(entity->GetName(), entity);
    // Only the entity that owns the name entry gets a reverse entry. NoteTreeEntityRemoved relies
    // on this to leave a namesake's entry alone.
    if (added)
        m_IndexedName.emplace(entity, it->first);
}

void CKestoraREFeatureManager::NoteTreeEntityRemoved(ReEntity* entity)
{
    if (!m_bEntityIndexValid || !entity)
        return;
    // The entity may be destroyed already: it is found by its address and
    // never read.  Another entity of the same name is found by the lookup's
    // scan.
    const auto named = m_IndexedName.find(entity);
    if (named == m_IndexedName.end())
        return;
    // The name entry goes first, because its key is read from the reverse entry erased next.
    m_EntityByName.erase(named->second);
    m_IndexedName.erase(named);
}

// Returns a reference the caller owns, so callers here take it with Attach, which adds no second
// one. Null when the entity or document is missing, the document is not a part, or no feature has
// the entity's current name.
IKestoraFeature* CKestoraREFeatureManager::GetEntityFeature(ReEntity* entity) const
{
    if (!entity || !m_pHostDoc)
        return nullptr;
    CComQIPtr<IKestoraPartDoc> partDoc(m_pHostDoc);
    if (!partDoc)
        return nullptr;
    CComBSTR name(entity->GetName().c_str());
    IKestoraFeature* feature = nullptr;
    partDoc->FindFeatureByName(name, &feature);
    return feature;
}

// Inserts a bare macro feature with no icons and an empty base name, tied to no entity and not
// entered in m_TreeEntities. The caller owns the returned reference; a null result means nothing
// was inserted.
void CKestoraREFeatureManager::NewMacroFeature(IKestoraFeature** feature)
{
    if (!feature)
        return;
    *feature = nullptr;
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraFeatureManager> manager;
    m_pHostDoc->QueryFeatureManager(&manager);
    if (!manager)
        return;
    CComBSTR progId = MacroFeatureProgId();
    CComBSTR base(L"");
    const CComVariant zero(0);
    manager->InsertMacroFeature(base, progId, zero, zero, zero, zero, zero, zero, zero, zero, zero, 0, zero, 0,
                                feature);
    if (*feature)
        (*feature)->SetTreeState(1, VARIANT_TRUE);
    manager->UpdateTree();
}

// The path for a single entity: the box is brought up to date, and a mesh without data triggers
// its rebuild at once. AddEntityFeatures does the same for many with one box update and at most
// one rebuild.
void CKestoraREFeatureManager::AddEntityFeature(ReEntity* entity, ReEntity* parentMesh, int analyse)
{
    if (!entity)
        return;
    UpdateModelBox(1);
    if (KindOf(entity) != FeatureKind::None)
        InsertEntityFeature(entity, parentMesh, analyse);
    // A hidden entity gets its hidden icon and the hidden state of this configuration.
    if (!entity->IsShown())
        SetEntityShown(entity, 0);
}

// Returns how many entries were dealt with, counting null ones and kinds that get no feature.
// After a stop it is therefore the index of the first untouched entry, and after a full run the
// size of the list.
size_t CKestoraREFeatureManager::AddEntityFeatures(const std::vector<ReEntity*>& entities, int analyse,
                                                   const ReProgress& progress)
{
    // Every entity is in the model already: one box serves them all.
    UpdateModelBox(1);
    CComPtr<IKestoraFeatureManager> manager;
    CComPtr<IKestoraModelView> view;
    if (m_pHostDoc) {
        m_pHostDoc->QueryFeatureManager(&manager);
        m_pHostDoc->QueryActiveView(&view);
    }
    // Tree and view stop refreshing during the loop. A stop by the user only leaves the loop, so
    // the lines after it still switch both on again.
    if (manager)
        manager->EnableTreeUpdate(VARIANT_FALSE);
    if (view)
        view->EnableGraphicsUpdate(VARIANT_FALSE);
    // A rebuild validates every feature of the part: one per new mesh made
    // adding n entities quadratic, so the batch rebuilds once at its end.
    // Likewise the model's selection is cleared once, not over every
    // entity before each insertion.
    bool rebuildDue = false;
    if (m_pModel)
        m_pModel->m_Model.ClearSelectedFlag();
    // Tells BeginFeatureInsert to leave the model's selection flags alone. The small scope object
    // resets it even if an insertion throws, for instance from MacroFeatureProgId.
    m_bInsertBatch = true;
    struct BatchEnd {
        bool& flag;
        ~BatchEnd() { flag = false; }
    } batchEnd{m_bInsertBatch};
    size_t done = 0;
    for (; done < entities.size(); ++done) {
        // The share is taken before the entry is handled: index 10 of 250 reports 4, and the last
        // one 99. An empty list never enters the loop, so there is no division by zero.
        if (!progress.ReportShare(static_cast<int>(done * 100 / entities.size())))
            break;
        ReEntity* entity = entities[done];
        if (!entity)
            continue;
        if (KindOf(entity) != FeatureKind::None)
            InsertEntityFeature(entity, nullptr, analyse, &rebuildDue);
        if (!entity->IsShown())
            SetEntityShown(entity, 0);
    }
    // Reached after a stop as well, so meshes inserted before it still get their rebuild.
    if (rebuildDue && m_pHostDoc) {
        // Quiet as each insertion's own rebuild was.
        GuardOff syncOff(g_bHostSelectionSync);
        GuardOff selectionOff(g_bHostSelectionEvents);
        GuardOff treeOff(g_bFeatureTreeEvents);
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_pHostDoc->Rebuild(1, &ok);
    }
    if (manager) {
        manager->EnableTreeUpdate(VARIANT_TRUE);
        manager->UpdateTree();
    }
    if (view)
        view->EnableGraphicsUpdate(VARIANT_TRUE);
    return done;
}

// Inserts, names and registers one feature. With rebuildDue given, a needed rebuild is only noted
// there for the caller to do; with null it is done here.
void CKestoraREFeatureManager::InsertEntityFeature(ReEntity* entity, ReEntity* parentMesh, int analyse,
                                                   bool* rebuildDue)
{
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraFeature> parentFeature;
    if (parentMesh)
        parentFeature.Attach(GetEntityFeature(parentMesh));

    // The guards are locals of the whole method, so they also cover the naming, the material and
    // the rebuild further down, not just the insertion.
    GuardOff syncOff(g_bHostSelectionSync);
    GuardOff selectionOff(g_bHostSelectionEvents);
    CComPtr<IKestoraFeatureManager> manager;
    BeginFeatureInsert(&manager);
    CComBSTR progId = MacroFeatureProgId();
    const void* config = DocumentConfigKey();
    GuardOff treeOff(g_bFeatureTreeEvents);

    const FeatureKind kind = KindOf(entity);
    if (kind == FeatureKind::None)
        return;
    // Starts with the point cloud's counter and name; the two branches below redirect them for
    // meshes and sub-meshes.
    int* counter = &m_nPointCloudNameCounter;
    unsigned baseId = kIdsPointCloudName;
    if (kind == FeatureKind::Mesh) {
        counter = &m_nMeshNameCounter;
        baseId = kIdsMeshName;
        if (analyse)
            static_cast<ReMesh*>(entity)->Analysis(0);
    } else if (kind == FeatureKind::SubMesh) {
        // Marked and unmarked sub-meshes are numbered separately, so each sort has its own running
        // series of names.
        const bool marked = IsMarked(entity);
        counter = marked ? &m_nMarkedSubMeshNameCounter : &m_nSubMeshNameCounter;
        baseId = marked ? kIdsMarkedSubMeshName : kIdsSubMeshName;
        // The new feature is placed at the selected parent.
        if (parentFeature)
            SelectFeature(parentFeature);
    }
    // Counted up before the insertion, so a number is used up even if the host returns no feature:
    // after 4, a failed 5 is followed by 6.
    ++*counter;
    const std::wstring baseName = LoadText(baseId);
    CComVariant icons;
    PutStrings(icons, IconPaths(kind, true));
    CComPtr<IKestoraFeature> feature = InsertFeature(manager, baseName, progId, icons);
    if (!feature)
        return;
    DeselectFeature(feature);
    if (kind == FeatureKind::SubMesh && parentFeature) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        parentFeature->AttachChildFeature(feature, &ok);
    }
    // Naming comes before the entity joins the list, because the index files it under the name it
    // has at that moment.
    NameNewFeature(feature, entity, baseName, *counter);
    m_TreeEntities.push_back(entity);
    NoteTreeEntityAdded(entity);
    // Only a mesh with m_nMeshData at zero gets here.
    if (!HasMeshData(entity)) {
        if (rebuildDue) {
            *rebuildDue = true;
        } else {
            VARIANT_BOOL ok = VARIANT_FALSE;
            m_pHostDoc->Rebuild(1, &ok);
        }
    }
    SendMaterial(feature, *entity);
    EnsureConfigProperty(entity, config);
    StorePersistId(entity, feature);
}

// Inserts many sub-meshes under one parent, sharing a single icon array, class id and parent
// lookup. Unlike InsertEntityFeature it asks for no rebuild, since HasMeshData is true for
// sub-meshes; the document is refreshed once at the end.
void CKestoraREFeatureManager::AddSubMeshFeatures(std::vector<ReEntity*> subMeshes, ReEntity* parentMesh)
{
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraFeature> parentFeature;
    if (parentMesh)
        parentFeature.Attach(GetEntityFeature(parentMesh));

    GuardOff syncOff(g_bHostSelectionSync);
    GuardOff selectionOff(g_bHostSelectionEvents);
    CComPtr<IKestoraFeatureManager> manager;
    BeginFeatureInsert(&manager);
    CComBSTR progId = MacroFeatureProgId();
    CComVariant icons;
    PutStrings(icons, IconPaths(FeatureKind::SubMesh, true));
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    const void* config = DocumentConfigKey();

    TalvexServices& services = Services();
    services.StartProgress(LoadText(kIdsSubMeshFeaturesProgress), 0, 100);
    const ReProgressCallback progress = services.ProgressCallback();
    CComPtr<IKestoraModelView> view;
    m_pHostDoc->QueryActiveView(&view);
    if (manager)
        manager->EnableTreeUpdate(VARIANT_FALSE);
    if (view)
        view->EnableGraphicsUpdate(VARIANT_FALSE);
    {
        // Both guards last to the end of this block, so the tree update and the refresh after it
        // run outside them.
        GuardOff callbacksOff(g_bFeatureCallbacksLive);
        GuardOff treeOff(g_bFeatureTreeEvents);
        const std::size_t n = subMeshes.size();
        for (std::size_t i = 0; i < n; ++i) {
            ReEntity* subMesh = subMeshes[i];
            // Reports the entry being started, counted from one: the third of eight gives 37, the
            // last gives 100. Null entries count too.
            if (progress)
                progress(static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(n) * 100.0), {});
            // The parent is selected anew for each sub-mesh, because a new feature is placed at
            // the selection and the previous round deselected its own feature.
            if (parentFeature) {
                GuardOff quiet(g_bHostSelectionEvents);
                SelectFeature(parentFeature);
            }
            if (!subMesh)
                continue;
            const bool marked = IsMarked(subMesh);
            int& counter = marked ? m_nMarkedSubMeshNameCounter : m_nSubMeshNameCounter;
            ++counter;
            const std::wstring baseName = LoadText(marked ? kIdsMarkedSubMeshName : kIdsSubMeshName);
            CComPtr<IKestoraFeature> feature = InsertFeature(manager, baseName, progId, icons);
            if (!feature)
                continue;
            {
                GuardOff quiet(g_bHostSelectionEvents);
                DeselectFeature(feature);
                if (parentFeature) {
                    VARIANT_BOOL ok = VARIANT_FALSE;
                    parentFeature->AttachChildFeature(feature, &ok);
                }
            }
            NameNewFeature(feature, subMesh, baseName, counter);
            SendMaterial(feature, *subMesh);
            EnsureConfigProperty(subMesh, config);
            StorePersistId(subMesh, feature);
            m_TreeEntities.push_back(subMesh);
            NoteTreeEntityAdded(subMesh);
        }
        if (manager)
            manager->EnableTreeUpdate(VARIANT_TRUE);
        if (view)
            view->EnableGraphicsUpdate(VARIANT_TRUE);
    }
    if (manager)
        manager->UpdateTree();
    m_pHostDoc->Refresh();
    services.EndProgress();
}

// Binds an entity to a feature already in the tree; nothing is inserted and no name counter moves.
// Without a feature of that name the entity stays out of m_TreeEntities.
void CKestoraREFeatureManager::AttachEntityByName(ReEntity* entity, const std::wstring& name)
{
    if (!entity || !m_pHostDoc)
        return;
    CComQIPtr<IKestoraPartDoc> partDoc(m_pHostDoc);
    if (!partDoc)
        return;
    CComPtr<IKestoraFeature> feature;
    CComBSTR featureName(name.c_str());
    partDoc->FindFeatureByName(featureName, &feature);
    if (!feature)
        return;
    StorePersistId(entity, feature);
    EnsureConfigProperty(entity, DocumentConfigKey());
    SendMaterial(feature, *entity);
    m_TreeEntities.push_back(entity);
    NoteTreeEntityAdded(entity);
}

// Binds the model's entities to the features the document already has. A stored persistent id is
// preferred to the name because it still finds a feature the user has renamed.
void CKestoraREFeatureManager::AddModelFeatures()
{
    if (!m_pModel)
        return;
    const ReModel& model = m_pModel->m_Model;
    for (int i = 0; i < model.GetNumOfEntities(); ++i) {
        ReEntity* entity = model.GetEntityAt(i);
        if (!entity || KindOf(entity) == FeatureKind::None)
            continue;
        if (entity->HasKestoraPersistID()) {
            // A copy of its own, since AttachEntityByPersistID writes the id back to the entity
            // from these same bytes.
            const std::vector<BYTE> id = entity->GetKestoraPersistID();
            AttachEntityByPersistID(entity, static_cast<long>(id.size()), id.data());
        } else {
            AttachEntityByName(entity, entity->GetName());
        }
    }
}

// Returns 1 when the entity was bound and 0 otherwise; on 0 the entity is unchanged and not in the
// tree list.
int CKestoraREFeatureManager::AttachEntityByPersistID(ReEntity* entity, long length, const BYTE* bytes)
{
    if (!entity || !m_pHostDoc || length < 0 || (length > 0 && !bytes))
        return 0;
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    if (!extension)
        return 0;
    CComVariant id;
    if (!PutBytes(id, bytes, length))
        return 0;
    long status = kestora::kPersistUnknown;
    CComPtr<IUnknown> object;
    extension->ObjectFromPersistId(length, id, &status, &object);
    // A feature Kestora only keeps for its undo is deleted: nothing to bind to.
    if (!object || status != kestora::kPersistExists)
        return 0;
    CComQIPtr<IKestoraFeature> feature(object);
    if (!feature)
        return 0;
    // A name the user gave the feature in Kestora passes to the entity.
    const std::wstring name = FeatureName(feature);
    if (m_pModel)
        m_pModel->m_ModelProperty.mgUpdateName(entity, name);
    else
        entity->SetName(name);
    entity->SetKestoraPersistID(bytes, static_cast<int>(length));
    EnsureConfigProperty(entity, DocumentConfigKey());
    SendMaterial(feature, *entity);
    m_TreeEntities.push_back(entity);
    NoteTreeEntityAdded(entity);
    if (!HasMeshData(entity)) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_pHostDoc->Rebuild(1, &ok);
    }
    return 1;
}

// The feature is looked up first, which also covers a null sub-mesh: GetEntityFeature then returns
// null and the type is never read. Without a feature neither the mark nor the counter changes.
void CKestoraREFeatureManager::MarkSubMesh(ReEntity* subMesh)
{
    CComPtr<IKestoraFeature> feature;
    feature.Attach(GetEntityFeature(subMesh));
    if (!feature || subMesh->GetObjectType() != OT_SUBMESH)
        return;
    static_cast<ReSubMesh*>(subMesh)->m_nMark |= RE_SUBMESH_MARKED;
    ++m_nMarkedSubMeshNameCounter;
    RenameEntity(subMesh, LoadText(kIdsMarkedSubMeshName) + std::to_wstring(m_nMarkedSubMeshNameCounter));
}

// The sub-mesh takes the next number of the unmarked series, not the name it had before marking.
// Sub-mesh 2 marked and then unmarked after five have been named becomes number 6.
void CKestoraREFeatureManager::UnmarkSubMesh(ReEntity* subMesh)
{
    CComPtr<IKestoraFeature> feature;
    feature.Attach(GetEntityFeature(subMesh));
    if (!feature || subMesh->GetObjectType() != OT_SUBMESH)
        return;
    static_cast<ReSubMesh*>(subMesh)->m_nMark &= ~RE_SUBMESH_MARKED;
    ++m_nSubMeshNameCounter;
    RenameEntity(subMesh, LoadText(kIdsSubMeshName) + std::to_wstring(m_nSubMeshNameCounter));
}

// The feature must be fetched before the entity changes its name, since the old name is the only
// way to it. Without a feature the entity keeps its name. The index is not updated here;
// FindEntityByFeature notices the change and rebuilds it.
void CKestoraREFeatureManager::RenameEntity(ReEntity* entity, const std::wstring& name)
{
    CComPtr<IKestoraFeature> feature;
    feature.Attach(GetEntityFeature(entity));
    if (!feature)
        return;
    CComBSTR newName(name.c_str());
    feature->SetName(newName);
    if (m_pModel)
        m_pModel->m_ModelProperty.mgUpdateName(entity, name);
    else
        entity->SetName(name);
}

// Compares the address only and never reads the entity, so it may be called for one already
// destroyed. It does not delete the entity.
void CKestoraREFeatureManager::RemoveFromTree(ReEntity* entity)
{
    auto it = std::find(m_TreeEntities.begin(), m_TreeEntities.end(), entity);
    if (it != m_TreeEntities.end()) {
        m_TreeEntities.erase(it);
        NoteTreeEntityRemoved(entity);
    }
}

void CKestoraREFeatureManager::UpdateModelBox(int withTemporaries)
{
    if (!m_pModel)
        return;
    m_pModel->m_Model.CalculateBoxForAddIn();
    ReBox box = m_pModel->m_Model.GetMinMaxBox();
    if (withTemporaries) {
        for (ReObject* object : m_pModel->m_TempObjects) {
            // The cast gives null both for a null entry and for an object that is not an entity;
            // neither has a box to add.
            auto* temporary = dynamic_cast<ReEntity*>(object);
            if (!temporary)
                continue;
            temporary->CalculateBox();
            box.UniteWith(temporary->GetMinMaxBox());
        }
    }
    if (!m_pHostDoc)
        return;
    CComPtr<IKestoraDocExtension> extension;
    m_pHostDoc->QueryExtension(&extension);
    if (!extension)
        return;
    // The old box goes first, so every early return below leaves the host without one instead of
    // with an outdated one.
    extension->ClearAddinBox();

    // An empty model has an all-zero box: Kestora is left without an add-in box.
    double corners[2][3] = {};
    if (!box.IsEmpty()) {
        RePoint<double> low, high;
        box.GetMinMax(low, high);
        for (int i = 0; i < 3; ++i) {
            corners[0][i] = low[i];
            corners[1][i] = high[i];
        }
    }
    bool any = false;
    // At least one of the six coordinates must reach 1e-9 in size for a box to be set; this is
    // what catches the zeros left by an empty box.
    for (const auto& corner : corners)
        for (double c : corner)
            any = any || std::fabs(c) >= 1e-9;
    IKestoraApp* app = Services().Application();
    if (!any || !app)
        return;
    CComPtr<IKestoraGeometryFactory> factory;
    app->QueryGeometryFactory(&factory);
    if (!factory)
        return;
    CComPtr<IKestoraMathPoint> points[2];
    for (int i = 0; i < 2; ++i) {
        CComVariant xyz;
        if (!PutDoubles(xyz, corners[i], 3))
            return;
        factory->NewPoint(xyz, &points[i]);
        if (!points[i])
            return;
    }
    // The casts select the variant constructor for IUnknown, which takes its own reference to each
    // point.
    const CComVariant p1(static_cast<IUnknown*>(points[0])), p2(static_cast<IUnknown*>(points[1]));
    extension->SetAddinBox(p1, p2);
}

// Empties the manager and its model. With releaseHostObjects false the host pointers in the three
// lists are dropped without Release; everything else is the same.
void CKestoraREFeatureManager::Clear(bool releaseHostObjects)
{
    if (m_pModel) {
        m_pModel->m_ModelProperty.CleanUp();
        m_pModel->m_Model.DeleteAllEntities();
    }
    // The list points at the model's entities, which were deleted just above, so it must be
    // emptied before anything walks it again.
    m_TreeEntities.clear();
    TreeEntitiesChanged();
    // The entities hidden for an open page were the model's and are gone now.
    m_PageHiddenEntities.clear();
    // These entities were taken out of the model and belong to the manager, so DeleteAllEntities
    // does not reach them.
    for (ReEntity* entity : m_RemovedEntities)
        delete entity;
    m_RemovedEntities.clear();
    auto drop = [releaseHostObjects](auto& list) {
        if (releaseHostObjects)
            for (auto* object : list)
                if (object)
                    object->Release();
        list.clear();
    };
    drop(m_CreatedFeatures);
    drop(m_CreatedObjects);
    drop(m_SnapshotFeatures);
    m_SnapshotNames.clear();
    m_bSnapshotTaken = false;
    RemoveBackupFiles();
    m_pFolderFeature.Release();
}

void CKestoraREFeatureManager::ClearAll() { Clear(true); }

void CKestoraREFeatureManager::ResetAll() { Clear(false); }

// --- display, selection and colour ---------------------------------------------

void CKestoraREFeatureManager::SetEntityShown(ReEntity* entity, int shown)
{
    if (!entity)
        return;
    GuardOff selectionOff(g_bHostSelectionEvents);
    // Changed before the configuration's record is looked at, so that a record added below is
    // taken from the entity after the change. All this happens even if the entity turns out to
    // have no feature.
    entity->SetShown(shown != 0);
    const void* config = DocumentConfigKey();
    if (entity->FindConfigureProperty(config))
        entity->SetShown_conf(config, shown);
    else
        entity->AddConfigProperty(config, ReEntityProperty(entity->m_dwFlag, entity->GetColor(), entity->GetName()));

    CComPtr<IKestoraFeature> feature;
    feature.Attach(GetEntityFeature(entity));
    if (!feature)
        return;
    // Raises the global flag while the icons are exchanged and lowers it on every way out, the
    // early returns included.
    struct StateChanging {
        StateChanging() { g_bFeatureStateChanging = 1; }
        ~StateChanging() { g_bFeatureStateChanging = 0; }
    } changing;
    CComPtr<IKestoraMacroDefinition> definition;
    feature->QueryMacroDefinition(&definition);
    if (!definition)
        return;
    const FeatureKind kind = KindOf(entity);
    if (kind == FeatureKind::None)
        return;
    const auto paths = IconPaths(kind, shown == 1);
    // The three CComBSTR objects own the strings; the raw array only borrows them for the SetIcons
    // call, so they must stay alive until it returns.
    CComBSTR icons[3] = {CComBSTR(paths[0].c_str()), CComBSTR(paths[1].c_str()), CComBSTR(paths[2].c_str())};
    BSTR raw[3] = {icons[0].m_str, icons[1].m_str, icons[2].m_str};
    definition->SetIcons(3, raw);
}

void CKestoraREFeatureManager::SelectEntity(ReEntity* entity, int select)
{
    if (!entity)
        return;
    // Kestora's selection-change event is left on: the part maps the
    // selection back to the entities, so selection travels both ways.
    GuardOff syncOff(g_bHostSelectionSync);
    // The entity's own flag is set even when no feature is found for it.
    entity->SetSelected(select != 0);
    CComPtr<IKestoraFeature> feature;
    feature.Attach(GetEntityFeature(entity));
    if (!feature)
        return;
    if (select == 1)
        SelectFeature(feature);
    else
        DeselectFeature(feature);
}

// Copies the host's suppression state into the entity flags. An entity without a feature keeps the
// flag it had.
void CKestoraREFeatureManager::UpdateSuppressedFlags()
{
    for (ReEntity* entity : m_TreeEntities) {
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        if (!feature)
            continue;
        VARIANT_BOOL suppressed = VARIANT_FALSE;
        feature->QuerySuppressed(&suppressed);
        entity->SetFlag(RE_FLAG_SUPPRESSED, suppressed != VARIANT_FALSE);
    }
}

void CKestoraREFeatureManager::SyncEntityColorsFromHost()
{
    // The kernel's default colours of new meshes and point clouds.
    static const ReColor meshDefault = ReMesh().GetColor();
    static const ReColor cloudDefault = RePointCloud().GetColor();
    // Colours are read into the configuration of the held part, whereas SetEntityColor files them
    // under the document's.
    const void* config = PartConfigKey();
    for (ReEntity* entity : m_TreeEntities) {
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        if (!feature)
            continue;
        // Zeros stand for no answer: if the host returns anything but a one-dimensional array of
        // doubles, they stay and the default colour branch is taken.
        double values[9] = {};
        CComVariant answer;
        feature->QueryMaterialValues(&answer);
        if (answer.vt == (VT_ARRAY | VT_R8) && answer.parray && SafeArrayGetDim(answer.parray) == 1) {
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(answer.parray, 1, &lower);
            SafeArrayGetUBound(answer.parray, 1, &upper);
            void* data = nullptr;
            if (upper >= lower && SUCCEEDED(SafeArrayAccessData(answer.parray, &data))) {
                // At most nine values are taken; a shorter answer leaves the rest at zero.
                const LONG count = std::min<LONG>(upper - lower + 1, 9);
                std::copy(static_cast<const double*>(data), static_cast<const double*>(data) + count, values);
                SafeArrayUnaccessData(answer.parray);
            }
        }
        // A material counts as set as soon as one of the nine values reaches 1e-7, so a black
        // entity still qualifies through its lighting values.
        const bool hasMaterial = std::any_of(std::begin(values), std::end(values),
                                             [](double v) { return std::fabs(v) >= 1e-7; });
        if (hasMaterial) {
            const ReColor colour(LowByteOfScaled(values[0]), LowByteOfScaled(values[1]), LowByteOfScaled(values[2]));
            Material material;
            // Turns transparency back into opacity, the reverse of MaterialValuesOf: 0.5 scales to
            // 127 and gives 128.
            material.m_Opacity = static_cast<BYTE>(255 - LowByteOfScaled(values[7]));
            // The order differs from the host's: slot 8 comes third, then 6, then 5. Slot 7 is
            // missing because it went into the opacity.
            const double floats[5] = {values[3], values[4], values[8], values[6], values[5]};
            for (int i = 0; i < 5; ++i)
                material.m_Values[i] = static_cast<float>(floats[i]);
            entity->SetColor_conf(config, colour);
            entity->SetMaterial_conf(config, material);
            entity->SetColor(colour);
            entity->SetMaterial(material);
        } else {
            long setting = 0;
            if (m_pHostDoc)
                m_pHostDoc->ReadSettingNumber(kDocumentColourSetting, &setting);
            // Red is in the lowest byte: 0x00C08040 gives red 64, green 128 and blue 192. Meshes
            // and plain point clouds replace this by their kernel defaults just below, so it stays
            // for the other types, such as sub-meshes.
            ReColor colour(static_cast<BYTE>(setting & 0xFF), static_cast<BYTE>((setting >> 8) & 0xFF),
                           static_cast<BYTE>((setting >> 16) & 0xFF));
            if (entity->GetObjectType() == OT_MESH)
                colour = meshDefault;
            else if (entity->GetObjectType() == OT_POINTCLOUD)
                colour = cloudDefault;
            // Only the colour is replaced here; the entity's material is left as it was.
            entity->SetColor_conf(config, colour);
            entity->SetColor(colour);
        }
    }
}

void CKestoraREFeatureManager::SetEntityColor(ReEntity* entity, const ReColor& color)
{
    if (!entity)
        return;
    entity->SetColor(color);
    CComPtr<IKestoraFeature> feature;
    feature.Attach(GetEntityFeature(entity));
    if (!feature)
        return;
    CComPtr<IKestoraModelView> view;
    // The document needs no test here: a feature was found, and GetEntityFeature finds none
    // without a document.
    m_pHostDoc->QueryActiveView(&view);
    VARIANT_BOOL updating = VARIANT_FALSE;
    if (view)
        view->QueryGraphicsUpdate(&updating);
    // Only a view that was updating is paused and resumed, so a caller that had already switched
    // updates off finds them still off. Without a view the flag stays false, which also protects
    // the pointer.
    if (updating)
        view->EnableGraphicsUpdate(VARIANT_FALSE);
    SendMaterial(feature, *entity);
    if (updating)
        view->EnableGraphicsUpdate(VARIANT_TRUE);
    entity->SetColor_conf(DocumentConfigKey(), color);
}

// Clears the flags in the entities only; the host's selection is not touched.
void CKestoraREFeatureManager::ClearPickFlags()
{
    for (ReEntity* entity : m_TreeEntities)
        if (entity)
            entity->m_dwFlag &= ~(RE_FLAG_SELECTED | RE_FLAG_SELECTED_HIDDEN);
}

// Flips the selection of shown entities, then treats meshes in element selection apart, because
// there the selection lives in the faces. Only flags change; nothing is sent to the host.
void CKestoraREFeatureManager::InvertSelection()
{
    for (ReEntity* entity : m_TreeEntities)
        if (entity && entity->IsShown())
            entity->SetSelected(!entity->IsSelected());
    if (!m_pModel)
        return;
    const ReModel& model = m_pModel->m_Model;
    for (int i = 0; i < model.GetNumOfMeshes(); ++i) {
        ReMesh* mesh = model.GetMesh(i);
        if (!mesh || !mesh->IsShown() || !mesh->TestFlag(RE_FLAG_ELEMENT_SELECTION))
            continue;
        // Undoes the flip the first loop may have given the whole mesh, so that only its faces
        // carry the selection.
        mesh->SetSelected(0);
        // The exclusive or toggles the selection bit alone and keeps the other face flags.
        for (int f = 0; f < mesh->m_nNumOfFaces; ++f)
            mesh->m_pFaces[f].m_dwFlag ^= RE_FLAG_SELECTED;
    }
}

// Entities already in the wanted state are skipped, which saves a feature lookup and an icon
// exchange for each.
void CKestoraREFeatureManager::ShowAllEntities(int shown)
{
    for (ReEntity* entity : m_TreeEntities)
        if (entity && entity->IsShown() != shown)
            SetEntityShown(entity, shown);
}

// Hides and deselects every selected entity, and remembers it for ShowPageHiddenEntities. This is
// done for entities without a feature as well; only the sub-features and the host's deselection
// need one.
void CKestoraREFeatureManager::HideSelectedEntities(int withSubFeatures)
{
    GuardOff syncOff(g_bHostSelectionSync);
    for (ReEntity* entity : m_TreeEntities) {
        if (!entity || !entity->IsSelected())
            continue;
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        SetEntityShown(entity, 0);
        SelectEntity(entity, 0);
        RememberPageHiddenEntity(entity);
        if (!feature)
            continue;
        if (withSubFeatures)
            SetSubFeaturesShown(feature, 0);
        GuardOff quiet(g_bHostSelectionEvents);
        DeselectFeature(feature);
    }
}

void CKestoraREFeatureManager::ShowSelectedEntities(int withSubFeatures)
{
    GuardOff syncOff(g_bHostSelectionSync);
    for (ReEntity* entity : m_TreeEntities) {
        if (!entity || !entity->IsSelected())
            continue;
        CComPtr<IKestoraFeature> feature;
        feature.Attach(GetEntityFeature(entity));
        // Cleared before showing, as the flag applies to an entity that is selected while hidden.
        entity->m_dwFlag &= ~RE_FLAG_SELECTED_HIDDEN;
        SetEntityShown(entity, 1);
        if (!feature)
            continue;
        if (withSubFeatures)
            SetSubFeaturesShown(feature, 1);
        GuardOff quiet(g_bHostSelectionEvents);
        // The feature is deselected and then selected again through its entity interface, so the
        // shown entity ends up selected in the host. The guard keeps both steps quiet.
        DeselectFeature(feature);
        SelectAsEntity(feature);
    }
}

// Works depth first: a child's own children are handled before the child. A child that belongs to
// no entity is not shown or hidden itself, but its descendants still are.
void CKestoraREFeatureManager::SetSubFeaturesShown(IKestoraFeature* feature, int shown)
{
    if (!feature)
        return;
    long count = 0;
    feature->CountChildren(&count);
    if (count == 0)
        return;
    CComVariant list;
    feature->ListChildren(&list);
    // The items are bare pointers kept alive by the list variant, which therefore has to outlast
    // the loop; the smart pointer below takes a reference of its own.
    for (IUnknown* item : ArrayItems<IUnknown*>(list, VT_UNKNOWN)) {
        CComQIPtr<IKestoraFeature> child(item);
        if (!child)
            continue;
        SetSubFeaturesShown(child, shown);
        if (ReEntity* entity = FindEntityByFeature(child)) {
            SetEntityShown(entity, shown);
            if (!shown)
                RememberPageHiddenEntity(entity);
        }
        GuardOff quiet(g_bHostSelectionEvents);
        SelectAsEntity(child);
        DeselectFeature(child);
    }
}

// Records an entity only while the part has a hiding page open, and only once, so
// ShowPageHiddenEntities does not handle it twice.
void CKestoraREFeatureManager::RememberPageHiddenEntity(ReEntity* entity)
{
    if (!m_pPart || !Services().HidingPageOpen(m_pPart))
        return;
    if (std::find(m_PageHiddenEntities.begin(), m_PageHiddenEntities.end(), entity) == m_PageHiddenEntities.end())
        m_PageHiddenEntities.push_back(entity);
}

// Shows each remembered entity again and leaves it deselected. The list itself stays as it is, and
// showing adds nothing to it, so walking it directly works.
void CKestoraREFeatureManager::ShowPageHiddenEntities()
{
    for (ReEntity* entity : m_PageHiddenEntities) {
        SetEntityShown(entity, 1);
        SelectEntity(entity, 0);
    }
}
