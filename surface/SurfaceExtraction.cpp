// Surface extraction per region: the automatic two-pass run, the fit of one
// chosen kind, naming, and the result lists with their regions.
#include "surface/SurfaceExtraction.h"

#include <algorithm>
#include <memory>
#include <string>

#include "common/TalvexModel.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionSurfaceExtraction.h"
#include "surface/SurfaceCommon.h"
#include "talvexres/ResourceIds.h"

// Shared by NextSurfaceName and every extraction set, so numbering runs on across sets. A kind not
// seen before starts at zero and its first name gets 1.
std::map<ObjectType, int> g_surfaceNameCounters;

namespace {

// Tells the two kinds whose member surfaces go to the model one by one from those added as a
// single object. Null counts as not compound.
bool IsCompound(const ReEntity* e)
{
    return e != nullptr &&
           (e->GetObjectType() == OT_COMPOUNDEXTRUDESURFACE || e->GetObjectType() == OT_COMPOUNDREVOLVESURFACE);
}

}  // namespace

unsigned SurfaceNameStringId(ObjectType type)
{
    const SurfaceKindRow* row = FindSurfaceKind(type);
    return row ? row->nameText : 0;
}

unsigned SurfaceFailureStringId(ObjectType type)
{
    const SurfaceKindRow* row = FindSurfaceKind(type);
    return row ? row->failureText : 0;
}

// A kind without a table row yields message id 0, so RefusalText then words the reason without a
// heading.
std::wstring ExtractionFailureText(const ExtractionFailure& failure)
{
    return surface::RefusalText(SurfaceFailureStringId(failure.kind), failure.reason);
}

// Raises the counter before using it: with the counter at 2 the result is the kind's name text
// followed by 3. A kind without a name text gets the bare number, and its counter still moves. It
// loads the text on each call, unlike SetName, which uses the texts cached by the constructor.
std::wstring NextSurfaceName(ObjectType type)
{
    const int n = ++g_surfaceNameCounters[type];
    const unsigned id = SurfaceNameStringId(type);
    return (id ? Services().LoadText(id) : std::wstring()) + std::to_wstring(n);
}

SurfaceExtractionSet::SurfaceExtractionSet(CTalvexModel* model) : m_pModel(model)
{
    // The kinds' name texts, read here on the user-interface thread: the
    // automatic run names its results on a worker.
    for (const SurfaceKindRow& row : SurfaceKindRows())
        if (row.nameText != 0) m_NameTexts[row.kind] = Services().LoadText(row.nameText);
}

// Const only as far as the set goes: it advances the global counter, so calling it twice for one
// result uses up two numbers.
void SurfaceExtractionSet::SetName(ReEntity* result, ObjectType kind) const
{
    const auto text = m_NameTexts.find(kind);
    const int n = ++g_surfaceNameCounters[kind];
    result->SetName((text != m_NameTexts.end() ? text->second : std::wstring()) + std::to_wstring(n));
}

// The results are owned through raw pointers, so they are deleted here. Removing them also takes
// them off the model, which means a non-null model must still exist at this point.
SurfaceExtractionSet::~SurfaceExtractionSet()
{
    DiscardResults();
}

// The compound classes are tried first so that the call goes through their own SetShown; the plain
// entity setter is the fallback. A null result passes through both casts and does nothing, which
// AddTemporary relies on.
void SurfaceExtractionSet::SetResultShown(ReEntity* result, bool shown)
{
    if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result)) c->SetShown(shown ? 1 : 0);
    else if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result)) c->SetShown(shown ? 1 : 0);
    else if (result) result->SetShown(shown ? 1 : 0);
}

void SurfaceExtractionSet::SetResultSelected(ReEntity* result, bool selected)
{
    if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result)) c->SetSelected(selected ? 1 : 0);
    else if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result)) c->SetSelected(selected ? 1 : 0);
    else if (result) result->SetSelected(selected ? 1 : 0);
}

void SurfaceExtractionSet::HoldTemporaries(bool hold)
{
    // The flag has to drop before the loop below, or AddTemporary would put each result straight
    // back into m_Held.
    m_bHold = hold;
    if (hold) return;
    std::vector<ReEntity*> held;
    // Swapping empties m_Held as well. An entry left behind would make RemoveTemporary take the
    // result for one the model never received and leave it in the model.
    held.swap(m_Held);
    for (ReEntity* r : held)
        if (IsResult(r)) AddTemporary(r);
}

void SurfaceExtractionSet::AddTemporary(ReEntity* result)
{
    // A result is shown from its extraction on.
    SetResultShown(result, true);
    if (m_pModel == nullptr || result == nullptr) return;
    // While held, a result is already marked as shown, but the model learns of it only when
    // HoldTemporaries(false) is called.
    if (m_bHold) {
        m_Held.push_back(result);
        return;
    }
    // The model receives the members of a compound, not the compound itself, so RemoveTemporary
    // has to walk the same members to undo this.
    if (IsCompound(result)) {
        if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->AddTemporaryObject(c->GetSurfaceAt(i));
        if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->AddTemporaryObject(c->GetSurfaceAt(i));
    } else {
        m_pModel->AddTemporaryObject(result);
    }
}

void SurfaceExtractionSet::RemoveTemporary(ReEntity* result)
{
    if (m_pModel == nullptr || result == nullptr) return;
    // A result still waiting in m_Held was not passed to the model, so dropping it from the list
    // is all that is needed.
    const auto held = std::find(m_Held.begin(), m_Held.end(), result);
    if (held != m_Held.end()) {
        m_Held.erase(held);
        return;
    }
    if (IsCompound(result)) {
        if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->RemoveTemporaryObject(c->GetSurfaceAt(i));
        if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->RemoveTemporaryObject(c->GetSurfaceAt(i));
    } else {
        m_pModel->RemoveTemporaryObject(result);
    }
}

// Returns null so that a caller can record the failure and leave in one statement. ExtractAsType
// later copies m_LastFailure to each region it tried.
ReEntity* SurfaceExtractionSet::Failed(ObjectType kind, std::string reason)
{
    m_LastFailure = {kind, std::move(reason)};
    return nullptr;
}

namespace {

// A result the fit left without a colour of its own (black) wears its
// region's: it is drawn, and goes to Kestora, in the colour the user sees
// the region in.
void ColourFromRegion(ReEntity* result, const ReSubMesh* region)
{
    if (result != nullptr && region != nullptr && result->GetColor() == ReColor())
        result->SetColor(region->GetColor());
}

}  // namespace

// Takes ownership out of `made` and files the surface in exactly one of the three result lists.
// From here on RemoveResult is what deletes it. The surface must not be null, since its type is
// read at once.
ReEntity* SurfaceExtractionSet::List(ReExtractedSurface& made)
{
    ReEntity* s = made.surface.release();
    const ReSurfaceKindFitter* fitter = FindSurfaceKindFitter(s->GetObjectType());
    // The fitter table decides what counts as a quadric, not the object's class. A kind with no
    // fitter, or one not fitted from points, goes on to the compound test.
    if (fitter != nullptr && fitter->fromPoints) {
        m_Quadrics.push_back(s);
        if (s->GetObjectType() == OT_QUADRICPLANE) m_PlaneOffsets[s] = 0.0;
    } else if (!IsCompound(s)) {
        m_Others.push_back(s);
        // These three vectors share their index with m_Others, so each push here needs its
        // partners, and RemoveResult erases the same index from all four.
        m_OtherTolerance.push_back(made.tolerance);
        m_OtherSecond.push_back(made.second);
        m_OtherFirst.push_back(made.first);
    } else {
        m_Compounds.push_back(s);
    }
    // The last entry of m_Others being s means its figures were just stored in the parallel
    // vectors. Other results get an entry in m_Figures, but only when the largest distance is
    // above zero, that is, when the fit measured one.
    if (m_Others.empty() || m_Others.back() != s)
        if (made.second > 0.0) m_Figures[s] = {made.first, made.second};
    AddTemporary(s);
    return s;
}

double SurfaceExtractionSet::FreeformReach() const
{
    // A free-form surface is cut to its region grown by the trim margin;
    // where its square holds no points it may reach no further past the
    // region's box than that (and its fit's tolerance).
    return m_TrimMargin + m_FreeformTolerance;
}

// Takes only a region or a whole mesh; other entities give null without touching m_LastFailure.
// The result has no region entry yet, so IsExtracted does not see it until a caller such as
// ExtractAsType adds the mapping.
ReEntity* SurfaceExtractionSet::ExtractSurface(ReEntity* source, ObjectType type)
{
    if (source == nullptr) return nullptr;
    if (dynamic_cast<const ReSubMesh*>(source) == nullptr && dynamic_cast<const ReMesh*>(source) == nullptr) return nullptr;
    ReRegionExtractionParams params;
    params.maxIterations = m_nFitIterations;
    params.dFreeformTolerance = m_FreeformTolerance;
    params.dFreeformReach = FreeformReach();
    ReSurfaceOfKindResult r = ExtractSurfaceOfKind(*source, type, params);
    if (!r.IsDone() || !r.made.surface) return Failed(type, r.reason);
    m_LastFailure = {};
    SetName(r.made.surface.get(), type);
    return List(r.made);
}

ReAlgoStatus SurfaceExtractionSet::RunAutomatic(const std::vector<ReSubMesh*>& regions, const ReProgress& progress)
{
    // m_RunMap describes the latest run alone, whereas m_RegionMap keeps the regions of every
    // listed result.
    m_RunMap.clear();
    ReRegionExtractionParams params;
    params.progress = progress;
    params.maxIterations = m_nFitIterations;
    params.dFreeformTolerance = m_FreeformTolerance;
    params.dFreeformReach = FreeformReach();
    // Regions that already have a result are filtered out first, so a repeated run adds to the
    // lists without fitting the same region twice.
    ReRegionExtractionResult r = ExtractRegionSurfaces(FreeRegions(regions), params);
    // A surface fitted to several regions stands for each of them.
    const auto map = [this](ReEntity* s, const ReRegionExtractionResult::Made& m) {
        for (ReSubMesh* region : m.also) {
            m_Failed.erase(region);
            m_RegionMap.emplace(s, region);
            m_RunMap.emplace(s, region);
        }
    };
    for (ReRegionExtractionResult::Made& m : r.quadrics) {
        m_Failed.erase(m.region);
        ReEntity* s = List(m.made);
        SetResultSelected(s, false);
        ColourFromRegion(s, m.region);
        m_RegionMap.emplace(s, m.region);
        m_RunMap.emplace(s, m.region);
        map(s, m);
    }
    // Goes over the whole quadric list, including results of earlier runs. With three planes
    // listed and the plane counter at 2, they become numbers 3, 4 and 5.
    for (ReEntity* q : m_Quadrics) SetName(q, q->GetObjectType());
    for (ReRegionExtractionResult::Made& m : r.others) {
        m_Failed.erase(m.region);
        // The name follows the kind recorded with the fit, while the quadrics above are named by
        // their object type.
        const ObjectType requested = m.made.kind;
        ReEntity* s = List(m.made);
        SetResultSelected(s, false);
        ColourFromRegion(s, m.region);
        m_RunMap.emplace(s, m.region);
        m_RegionMap.emplace(s, m.region);
        map(s, m);
        SetName(s, requested);
    }
    // The free-form kind is entered as the one that failed, so the user's text for such a region
    // uses that kind's message.
    for (const ReRegionExtractionResult::Failure& f : r.failed) m_Failed[f.region] = {OT_BSURFACE, f.reason};
    return r.status;
}

// Fits one surface to all the regions together. The old results are touched only after the fit
// succeeded, so a failed attempt leaves the lists and mappings as they were and only marks the
// regions failed.
ReEntity* SurfaceExtractionSet::ExtractAsType(const std::vector<ReSubMesh*>& regions,
                                              const std::vector<ReEntity*>& replaced, ObjectType type)
{
    if (type == 0 || regions.empty() || regions.front()->GetParentMesh() == nullptr) return nullptr;
    ReSubMesh merged;
    merged.SetParent(regions.front()->GetParentMesh());
    merged.MergeSubMeshes(regions);
    ReEntity* s = ExtractSurface(&merged, type);
    if (s == nullptr) {
        for (ReSubMesh* region : regions) m_Failed[region] = m_LastFailure;
        return nullptr;
    }
    for (ReSubMesh* region : regions) m_Failed.erase(region);
    ColourFromRegion(s, regions.front());
    // The IsResult test skips pointers that are no longer listed, such as one named twice in
    // `replaced`, whose first turn already deleted it.
    for (ReEntity* old : replaced)
        if (old != s && IsResult(old)) RemoveResult(old);
    for (ReSubMesh* region : regions) {
        m_RegionMap.emplace(s, region);
        // Only a quadric without a source region gets one, so of several regions the first is
        // kept.
        if (auto* q = dynamic_cast<ReQuadric*>(s); q && q->m_pSourceRegion == nullptr) q->m_pSourceRegion = region;
    }
    return s;
}

std::vector<ReSubMesh*> SurfaceExtractionSet::FreeRegions(const std::vector<ReSubMesh*>& regions) const
{
    std::vector<ReSubMesh*> free;
    for (ReSubMesh* r : regions)
        if (r != nullptr && !r->IsDeleted() && !IsExtracted(r)) free.push_back(r);
    return free;
}

// The map is keyed by result, so finding a region means scanning every entry.
bool SurfaceExtractionSet::IsExtracted(const ReSubMesh* region) const
{
    for (const auto& [s, r] : m_RegionMap)
        if (r == region) return true;
    return false;
}

std::vector<ReSubMesh*> SurfaceExtractionSet::RegionsOf(const ReEntity* result) const
{
    std::vector<ReSubMesh*> out;
    const auto [a, b] = m_RegionMap.equal_range(const_cast<ReEntity*>(result));
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
}

std::vector<ReEntity*> SurfaceExtractionSet::Results() const
{
    std::vector<ReEntity*> all(m_Quadrics);
    all.insert(all.end(), m_Others.begin(), m_Others.end());
    all.insert(all.end(), m_Compounds.begin(), m_Compounds.end());
    return all;
}

// Compares addresses only and does not read the entity.
bool SurfaceExtractionSet::IsResult(const ReEntity* e) const
{
    const auto has = [e](const std::vector<ReEntity*>& v) { return std::find(v.begin(), v.end(), e) != v.end(); };
    return e != nullptr && (has(m_Quadrics) || has(m_Others) || has(m_Compounds));
}

ObjectType SurfaceExtractionSet::KindOf(const ReEntity* result)
{
    return result ? result->GetObjectType() : OT_UNKNOWN;
}

// Unlisted pointers are ignored. The regions are read before their mapping is erased, and `freed`
// runs while that mapping still stands, so IsExtracted is still true for the region inside the
// callback. The object is deleted last because RemoveTemporary has to inspect its type and
// members.
void SurfaceExtractionSet::RemoveResult(ReEntity* result, const std::function<void(ReSubMesh*)>& freed)
{
    if (!IsResult(result)) return;
    for (ReSubMesh* r : RegionsOf(result))
        if (freed) freed(r);
    m_RegionMap.erase(result);
    m_RunMap.erase(result);
    m_PlaneOffsets.erase(result);
    m_Figures.erase(result);
    m_HostFitted.erase(result);
    RemoveTemporary(result);
    if (auto it = std::find(m_Quadrics.begin(), m_Quadrics.end(), result); it != m_Quadrics.end()) m_Quadrics.erase(it);
    if (auto it = std::find(m_Others.begin(), m_Others.end(), result); it != m_Others.end()) {
        // The index is taken before the erase invalidates the iterator. Removing the second of
        // three results gives i = 1, and entry 1 leaves each parallel vector.
        const auto i = it - m_Others.begin();
        m_Others.erase(it);
        m_OtherTolerance.erase(m_OtherTolerance.begin() + i);
        m_OtherSecond.erase(m_OtherSecond.begin() + i);
        m_OtherFirst.erase(m_OtherFirst.begin() + i);
    }
    if (auto it = std::find(m_Compounds.begin(), m_Compounds.end(), result); it != m_Compounds.end())
        m_Compounds.erase(it);
    delete result;
}

void SurfaceExtractionSet::SetHostFitted(const ReEntity* result, std::vector<CComPtr<IKestoraFeature>> features)
{
    // The first entry is the surface feature, so a list whose first entry is null counts as empty
    // and drops the record.
    if (features.empty() || !features.front())
        m_HostFitted.erase(result);
    else
        m_HostFitted[result] = std::move(features);
}

// The pointer leads into the map's own entry, so it must not be kept past a SetHostFitted or
// RemoveResult call for the same result.
const std::vector<CComPtr<IKestoraFeature>>* SurfaceExtractionSet::HostFitted(const ReEntity* result) const
{
    const auto it = m_HostFitted.find(result);
    return it == m_HostFitted.end() ? nullptr : &it->second;
}

void SurfaceExtractionSet::DiscardResults(const std::function<void(ReSubMesh*)>& freed)
{
    // Results() returns a copy, which lets RemoveResult shrink the member lists during the loop.
    for (ReEntity* s : Results()) RemoveResult(s, freed);
    m_RegionMap.clear();
    m_RunMap.clear();
    m_PlaneOffsets.clear();
}

std::vector<int> SurfaceExtractionSet::ResultFaces(const ReEntity* result, ReMesh*& parent) const
{
    parent = nullptr;
    const std::vector<ReSubMesh*> regions = RegionsOf(result);
    if (regions.empty() || regions.front()->GetParentMesh() == nullptr) return {};
    parent = regions.front()->GetParentMesh();
    const int nf = parent->GetNumOfFaces();
    std::vector<int> faces;
    // One flag per face of the parent keeps the first occurrence and the order: regions with faces
    // 4, 7 and 7, 9 give 4, 7, 9. Face ids outside the mesh are dropped.
    std::vector<char> taken(static_cast<std::size_t>(std::max(nf, 0)), 0);
    for (const ReSubMesh* region : regions) {
        // Face ids mean something only within their own mesh, so regions of a mesh other than the
        // first region's are left out.
        if (region == nullptr || region->GetParentMesh() != parent) continue;
        for (const int f : region->GetFaceIDs())
            if (f >= 0 && f < nf && !taken[static_cast<std::size_t>(f)]) {
                taken[static_cast<std::size_t>(f)] = 1;
                faces.push_back(f);
            }
    }
    return faces;
}

ReMesh* SurfaceExtractionSet::BuildResultMesh(const ReEntity* result) const
{
    ReMesh* parent = nullptr;
    const std::vector<int> faces = ResultFaces(result, parent);
    return BuildFacesMesh(faces, parent);
}

ReMesh* SurfaceExtractionSet::BuildFacesMesh(const std::vector<int>& faces, ReMesh* parent)
{
    // The copy makes its own edges, so the merged region needs none of the
    // parent's.
    if (parent == nullptr || faces.empty()) return nullptr;
    const ReSubMesh merged(faces, parent);
    // Held by a smart pointer so that a mesh that turns out to have no faces is freed before null
    // is returned.
    std::unique_ptr<ReMesh> mesh(merged.BuildMeshFromSubMesh());
    if (!mesh || mesh->GetNumOfFaces() == 0) return nullptr;
    return mesh.release();
}
