// The mesh-merge page and its merge operation.
#include "meshprep/uiMergeMeshPage.h"
#include "meshprep/MeshPrepCommon.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"
#include "view/uiDisplayCache.h"

#include <algorithm>

using namespace meshprep;

namespace {

constexpr long kMeshGroup = 12001;
// The two selection callbacks compare the id they are given with this one, so the control has to
// be inserted under the same number.
constexpr long kMeshBox = 12002;
constexpr long kHelpTopic = 185405;

// A null entity gives false, so callers can pass what the model returns without testing it first.
// A hidden, unselected or deleted entity takes no part in the merge.
bool ShownAndSelected(const ReEntity* e)
{
    return e && (e->m_dwFlag & RE_FLAG_SHOWN) && (e->m_dwFlag & RE_FLAG_SELECTED) && !(e->m_dwFlag & RE_FLAG_DELETED);
}

} // namespace

int uiMergeMeshPage_c::CreatePage()
{
    // When ShowAgain succeeds, the method ends with success before anything is inserted, so the
    // controls are not added twice and no new detection starts from here.
    if (ShowAgain())
        return 1;
    IKestoraApp* app = Services().Application();
    if (!OpenHostPage(Text(kIdsMergePageTitle), 4615))
        return 0;
    CComBSTR message((Text(kIdsMergeHeading) + L"\n" + Text(kIdsMergeMessage)).c_str());
    m_pHostPage->SetMessageText(message);
    CComBSTR groupCaption(Text(kIdsMergeGroup).c_str());
    m_pHostPage->InsertGroup(kMeshGroup, groupCaption, 12, &m_pMeshGroup);
    if (m_pMeshGroup) {
        CComPtr<IUnknown> control;
        CComBSTR caption(Text(kIdsMergeList).c_str());
        m_pMeshGroup->InsertControl(kMeshBox, kestora::kControlSelectionbox, caption, 1, 3, caption, &control);
        if (control && m_MeshBox.Attach(control, 1, 1)) {
            CComQIPtr<IKestoraPageSelectionbox> box(control);
            // The filter narrows the box to features in general; OnSelectionOffered then looks up
            // the entity behind each feature and turns down what is not a shown mesh or sub-mesh.
            long kinds[1] = {kestora::kSelFeature};
            if (box)
                box->SetFilter(1, kinds);
        }
    }
    m_pHostPage->Show();
    if (app) {
        CComPtr<IKestoraFrame> frame;
        app->QueryMainFrame(&frame);
        CComBSTR status(Text(kIdsMergeStatus).c_str());
        if (frame)
            frame->SetStatusText(status);
    }
    // Detection reads the selected flags of the model's entities, not the box, so meshes already
    // selected when the page opens are compared at once.
    DetectOverlap();
    return 1;
}

// Paints the overlay straight into the vertex colours of the input meshes, after copying their own
// colours to m_SavedColours for HideOverlap. Call it with no overlay showing, as DetectOverlap
// does by clearing first; a second call would save the overlay colours as if they were the mesh's
// own.
void uiMergeMeshPage_c::ShowOverlap()
{
    // Entry k of faceClasses belongs to input k, because DetectOverlap hands the meshes over in
    // the order of m_MergeInputs. An empty result ends the loop at once and paints nothing.
    for (std::size_t k = 0; k < m_MergeInputs.size() && k < m_Overlap.faceClasses.size(); ++k) {
        auto [mesh, sub] = m_MergeInputs[k];
        if (sub)
            continue;  // a mesh built from a sub-mesh is not drawn
        std::vector<ReColor> own(static_cast<std::size_t>(mesh->GetNumOfVertices()));
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v) {
            own[static_cast<std::size_t>(v)] = mesh->GetVertexAt(v).GetColor();
            mesh->GetVertexAt(v).SetColor(m_FreeColor);
        }
        const std::vector<std::uint8_t>& classes = m_Overlap.faceClasses[k];
        // Runs after all vertices have the free colour, so a vertex shared by an overlapping and a
        // free face ends in the overlap colour. With faces (0,1,2) free and (1,2,3) overlapping,
        // vertices 1, 2 and 3 are marked and 0 stays free.
        for (int f = 0; f < mesh->GetNumOfFaces() && f < static_cast<int>(classes.size()); ++f)
            if (classes[static_cast<std::size_t>(f)] != kOverlapFree)
                for (int v : mesh->GetFaceAt(f).m_nVertexID)
                    if (v >= 0 && v < mesh->GetNumOfVertices())
                        mesh->GetVertexAt(v).SetColor(m_OverlapColor);
        m_SavedColours.emplace_back(mesh, std::move(own));
        SetMeshVertexColoured(mesh, true);
        MarkEntityDisplayChanged(mesh);
    }
}

// Puts the saved colours back and forgets them, so a second call does nothing. The loop also stops
// at the saved count, in case the mesh now has a different number of vertices.
void uiMergeMeshPage_c::HideOverlap()
{
    for (auto& [mesh, own] : m_SavedColours) {
        for (int v = 0; v < mesh->GetNumOfVertices() && v < static_cast<int>(own.size()); ++v)
            mesh->GetVertexAt(v).SetColor(own[static_cast<std::size_t>(v)]);
        SetMeshVertexColoured(mesh, false);
        MarkEntityDisplayChanged(mesh);
    }
    m_SavedColours.clear();
}

// The order matters: the merge marks are reset through the raw pointers in m_MergeInputs while
// m_BuiltMeshes still owns the meshes built from sub-meshes. After that the pointers are dropped,
// and then their owners.
void uiMergeMeshPage_c::ClearDetection()
{
    HideOverlap();
    for (const auto& [mesh, sub] : m_MergeInputs)
        if (mesh)
            mesh->m_bInMerge = 0;
    m_MergeInputs.clear();
    m_BuiltMeshes.clear();
    m_Overlap = ReOverlapResult();
}

// Rebuilds the inputs from the current selection, compares them and shows the result. Each input
// is a pair: a mesh of the model with a null sub-mesh, or a temporary mesh with the sub-mesh it
// was built from. The null second member is how the other methods tell the two apart.
void uiMergeMeshPage_c::DetectOverlap()
{
    ClearDetection();
    const MeshPrepPart s = State();
    if (!s.model)
        return;
    const ReModel& model = s.model->m_Model;
    for (int i = 0; i < model.GetNumOf(ReModel::EK_MESH); ++i) {
        auto* mesh = static_cast<ReMesh*>(model.GetEntityOf(ReModel::EK_MESH, i));
        mesh->m_bInMerge = 0;
        if (ShownAndSelected(mesh))
            m_MergeInputs.emplace_back(mesh, nullptr);
    }
    for (int i = 0; i < model.GetNumOf(ReModel::EK_SUBMESH); ++i) {
        auto* sub = static_cast<ReSubMesh*>(model.GetEntityOf(ReModel::EK_SUBMESH, i));
        if (!ShownAndSelected(sub))
            continue;
        std::unique_ptr<ReMesh> built(sub->BuildMeshFromSubMesh());
        if (!built)
            continue;
        // The raw pointer is taken before the move empties the unique_ptr; the mesh itself stays
        // at the same address under m_BuiltMeshes.
        m_MergeInputs.emplace_back(built.get(), sub);
        m_BuiltMeshes.push_back(std::move(built));
    }
    // A single input has nothing to overlap with. Clearing here also frees a mesh just built from
    // a sub-mesh and leaves MergeMeshes with nothing to do.
    if (m_MergeInputs.size() < 2) {
        ClearDetection();
        return;
    }
    std::vector<const ReMesh*> meshes;
    for (const auto& [mesh, sub] : m_MergeInputs) {
        mesh->m_bInMerge = 1;
        meshes.push_back(mesh);
    }
    // A stopped or refused detection shows no overlay; OK then merges
    // without the view's classes, which the merge finds again itself.
    uiPageOperation_c op(kIdsMergeOverlapProgress, kIdsOutOfMemory, kIdsMergeOverlapRefused);
    m_Overlap = op.Run([&](const ReProgress& progress) {
        ReOverlapParams params;
        params.progress = progress;
        return DetectMeshOverlap(meshes, params);
    });
    op.Finish();
    if (op.Done())
        ShowOverlap();
}

// Plans the merge, runs it on meshes outside the model, then swaps the results for the inputs. For
// example, with mesh A, its sub-mesh S and mesh B selected, S is covered and A and B are merged;
// if they come back as one group with faces, one mesh is added and three inputs are removed.
void uiMergeMeshPage_c::MergeMeshes()
{
    // Reset before the early returns, so a call that does nothing reports zero and not the counts
    // of an earlier merge.
    m_nMergedMeshes = m_nRemovedInputs = 0;
    const MeshPrepPart s = State();
    if (m_MergeInputs.size() < 2 || !s.model || !s.features)
        return;
    TalvexServices& services = Services();

    // The plan, made without touching the model: a sub-mesh inside a mesh
    // that is itself an input goes (the mesh covers it), and that mesh is
    // merged as it is; inputs built from sub-meshes are merged as they are.
    struct Input {
        ReMesh* mesh;
        ReSubMesh* sub;
        int processing;
    };
    std::vector<Input> inputs;
    std::vector<ReSubMesh*> covered;
    // True for an entity that is an input in its own right; the temporary meshes are left out by
    // their non-null sub-mesh.
    const auto isWholeInput = [&](const ReEntity* e) {
        return std::any_of(m_MergeInputs.begin(), m_MergeInputs.end(),
                           [&](const auto& p) { return !p.second && p.first == e; });
    };
    for (const auto& [mesh, sub] : m_MergeInputs) {
        if (sub && sub->GetParentMesh() && isWholeInput(sub->GetParentMesh()) &&
            !(sub->GetParentMesh()->m_dwFlag & RE_FLAG_DELETED)) {
            covered.push_back(sub);
            continue;
        }
        // The plan starts with 1 for a mesh of the model and 0 for one built from a sub-mesh. The
        // loop below lowers a mesh to 0 when one of its sub-meshes is covered, which needs the
        // complete covered list.
        inputs.push_back({mesh, sub, sub ? 0 : 1});
    }
    for (Input& in : inputs)
        if (!in.sub && std::any_of(covered.begin(), covered.end(),
                                   [&](const ReSubMesh* c) { return c->GetParentMesh() == in.mesh; }))
            in.processing = 0;

    ReMeshMergeResult result;
    // Fewer than two inputs can remain when a mesh was selected with just its own sub-meshes.
    // Nothing is merged then, but the covered sub-meshes are still deleted below.
    if (inputs.size() >= 2) {
        // Other sub-meshes of an input mesh that take no part: a warning only.
        const ReModel& model = s.model->m_Model;
        for (const Input& in : inputs) {
            bool others = false;
            for (int i = 0; i < model.GetNumOf(ReModel::EK_SUBMESH) && !others; ++i) {
                const auto* sub = static_cast<const ReSubMesh*>(model.GetEntityOf(ReModel::EK_SUBMESH, i));
                // Sub-meshes that are selected do not count, and neither do inputs that are
                // sub-meshes themselves. One hit is enough: both loops end, so the user is told
                // once.
                others = !in.sub && sub->GetParentMesh() == in.mesh && !(sub->m_dwFlag & RE_FLAG_SELECTED);
            }
            if (others) {
                services.TellUser(kIdsMergeOtherSubMeshes);
                break;
            }
        }
        // Meshes and processing values are filled side by side in the order of inputs. The indices
        // in result.groups refer to this order, and the removal below relies on it.
        std::vector<const ReMesh*> meshes;
        ReMeshMergeParams params;
        for (const Input& in : inputs) {
            meshes.push_back(in.mesh);
            params.processing.push_back(in.processing);
        }
        uiPageOperation_c op(kIdsMergeMeshesProgress, kIdsOutOfMemory, kIdsMergeFailed);
        result = op.Run([&](const ReProgress& progress) {
            params.progress = progress;
            return ::MergeMeshes(meshes, params);
        });
        // A refusal is told in the kernel's words; a stop is the user's.
        op.Finish();
        if (!op.Done()) {
            // Nothing has changed: the inputs stay as they were.
            if (m_pHostDoc)
                m_pHostDoc->Refresh();
            return;
        }
    } else if (covered.empty()) {
        return;
    }

    // From here on the model changes, inside one named host step.
    CComPtr<IKestoraDocExtension> recorder;
    if (m_pHostDoc)
        m_pHostDoc->QueryExtension(&recorder);
    // From here to EndNamedStep there is no return, so a step that was begun is also ended. An
    // early exit added in between would leave it open.
    if (recorder)
        recorder->BeginNamedStep();
    for (ReSubMesh* sub : covered) {
        s.features->DeleteEntity(sub);
        ++m_nRemovedInputs;
    }
    // Inputs are collected per result and deleted after all results are in the model. A group
    // whose merged mesh has no faces adds nothing to this list.
    std::vector<ReEntity*> removed;
    for (std::size_t g = 0; g < result.merged.size(); ++g) {
        std::unique_ptr<ReMesh>& mesh = result.merged[g];
        if (mesh->GetNumOfFaces() == 0)
            continue;  // nothing to add, and the inputs stay
        // The unique_ptr gives up the mesh here, so that result does not destroy it at the end of
        // the method while the model is using it.
        ReMesh* added = mesh.release();
        added->SetShown(1);
        s.model->AddEntityIntoModel(added, L"", L"", 1, 1);
        s.features->AddEntityFeature(added, nullptr, 1);
        ++m_nMergedMeshes;
        // For an input built from a sub-mesh the entity to remove is the sub-mesh, since its
        // temporary mesh belongs to m_BuiltMeshes and was never added to the model.
        for (int k : result.groups[g])
            removed.push_back(inputs[static_cast<std::size_t>(k)].sub
                                  ? static_cast<ReEntity*>(inputs[static_cast<std::size_t>(k)].sub)
                                  : inputs[static_cast<std::size_t>(k)].mesh);
    }
    // The merged inputs go, last first.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        ReEntity* e = *it;
        if (e->GetObjectType() == OT_MESH)
            static_cast<ReMesh*>(e)->m_bInMerge = 0;
        e->m_dwFlag |= RE_FLAG_SHOWN;
        s.features->DeleteEntity(e);
        ++m_nRemovedInputs;
    }
    s.features->UpdateModelBox(1);
    if (recorder) {
        CComBSTR name(L"Merge Mesh");
        recorder->EndNamedStep(name);
    }
}

HRESULT uiMergeMeshPage_c::OnSelectionBoxChanged(long id, long)
{
    // A change in another control leaves the detection as it is, which spares a needless run over
    // the meshes.
    if (id != kMeshBox)
        return 1;
    DetectOverlap();
    return S_OK;
}

// Takes only features of shown meshes and sub-meshes of the part.
HRESULT uiMergeMeshPage_c::OnSelectionOffered(long id, IUnknown* object, long kind, long, VARIANT_BOOL* take)
{
    if (id != kMeshBox)
        return S_OK;
    // Refusal is the default, so each early return below turns the object down. For another
    // control's id, the check above leaves the answer untouched.
    if (take)
        *take = VARIANT_FALSE;
    if (kind != kestora::kSelFeature)
        return S_OK;
    CComQIPtr<IKestoraFeature> feature(object);
    const MeshPrepPart s = State();
    ReEntity* entity = feature && s.features ? s.features->FindEntityByFeature(feature) : nullptr;
    if (!entity || !(entity->m_dwFlag & RE_FLAG_SHOWN))
        return S_OK;
    const int type = entity->GetObjectType();
    if ((type == OT_MESH || type == OT_SUBMESH) && take)
        *take = VARIANT_TRUE;
    return S_OK;
}

long uiMergeMeshPage_c::HelpTopic() const
{
    return kHelpTopic;
}

// Notes how the page is being closed; the merge itself waits for OnPageClosed. A reason that is
// none of these four sets neither flag, and the page then closes without merging.
HRESULT uiMergeMeshPage_c::OnPageClosing(long reason)
{
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply)
        m_bMergeOnClose = 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    return S_OK;
}

HRESULT uiMergeMeshPage_c::OnPageClosed()
{
    // Holds a reference until the method returns, so that releases made during the teardown cannot
    // destroy the page while its members are still in use.
    CComPtr<uiBaseWizardPage_c> keep(this);
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    // The overlay has to go before the merge, which would otherwise read the overlay colours from
    // the input meshes in place of their own.
    HideOverlap();
    if (m_bMergeOnClose)
        MergeMeshes();
    ClearDetection();
    const MeshPrepPart s = State();
    Services().ResetSelection(m_pPart);
    if (s.model)
        s.model->RemoveAllTempObjects(1);
    m_MeshBox.Detach();
    m_pMeshGroup.Release();
    ReleaseSlot();
    return S_OK;
}

// Tells whether the page still refers to the entity, as an input or through saved colours. An
// input built from a sub-mesh is matched by that sub-mesh, because its temporary mesh is not in
// the model.
bool uiMergeMeshPage_c::Holds(const ReEntity* entity) const
{
    for (const auto& [mesh, sub] : m_MergeInputs)
        if (EntityTouches(entity, sub) || (!sub && EntityTouches(entity, mesh)))
            return true;
    // The saved colours are checked as well because HideOverlap writes through these mesh
    // pointers.
    return std::any_of(m_SavedColours.begin(), m_SavedColours.end(),
                       [&](const auto& saved) { return EntityTouches(entity, saved.first); });
}
