/*
 * Cuts the working mesh or sub-mesh by the selected reference planes into coloured sub-meshes,
 * previews the cut with OpenGL clip planes, and can take a committed cut back. Selection changes
 * rebuild m_Planes, which both the preview and the commit read. Going forward sets m_bForward; the
 * closing handler then commits, and the closed handler deletes the sub-mesh that the pieces
 * replaced. The commit may leave a record in the part's split state, which the page uses on its
 * next creation, if m_bUndoSplit is set, to restore the mesh before a working entity is looked up.
 */
#include "meshprep/uiMeshSplitPage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReAux.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "meshprep/MeshPrepCommon.h"
#include "meshprep/MeshSplitColours.h"
#include "meshprep/MeshSplitPieces.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "talvexres/ResourceIds.h"
#include "view/uiDisplayCache.h"
#include "view/uiGL.h"

#include <algorithm>

using namespace meshprep;

namespace {

constexpr long kPlaneGroup = 10201;
constexpr long kPlaneBox = 10206;

// Null and deleted entities fail both tests, so a true result is enough to allow the static_cast
// to the matching type.
bool IsMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_MESH && !e->IsDeleted(); }
bool IsSubMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_SUBMESH && !e->IsDeleted(); }

} // namespace

// Leaves at most one of m_pMesh and m_pSubMesh set; both stay null when nothing suitable is found,
// and the preview and the commit then do nothing.
void uiMeshSplitPage_c::FindWorkingEntity()
{
    m_pMesh = nullptr;
    m_pSubMesh = nullptr;
    const MeshPrepPart s = State();
    ReEntity* work = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    // Opened on its own (not from a wizard): the selected mesh or sub-mesh,
    // else the first shown mesh.
    if (!IsMesh(work) && !IsSubMesh(work) && s.model) {
        const ReModel& model = s.model->m_Model;
        // The !work condition ends each loop at its first hit and skips the loops after it, so a
        // selected sub-mesh wins over a selected mesh, and both win over a mesh that is merely
        // shown.
        for (int i = 0; !work && i < model.GetNumOfSubMeshes(); ++i)
            if (model.GetSubMesh(i)->IsSelected() && IsSubMesh(model.GetSubMesh(i))) work = model.GetSubMesh(i);
        for (int i = 0; !work && i < model.GetNumOfMeshes(); ++i)
            if (model.GetMesh(i)->IsSelected() && IsMesh(model.GetMesh(i))) work = model.GetMesh(i);
        for (int i = 0; !work && i < model.GetNumOfMeshes(); ++i)
            if (model.GetMesh(i)->IsShown() && IsMesh(model.GetMesh(i))) work = model.GetMesh(i);
    }
    if (IsMesh(work))
        m_pMesh = static_cast<ReMesh*>(work);
    else if (IsSubMesh(work))
        m_pSubMesh = static_cast<ReSubMesh*>(work);
}

int uiMeshSplitPage_c::CreatePage()
{
    // Back from the step after: the split it went on with is taken back
    // first; any record ends here.
    const bool restored = RestorePreviousSplit() != 0;
    if (const MeshPrepPart s = State(); s.split)
        s.split->m_pSplitRecord.reset();
    if (ShowAgain())
        return 1;
    // Without a host page there is nothing to show or to commit from.
    if (!OpenHostPage(Text(kIdsSplitTitle), 4119))
        return 0;
    CComBSTR message((Text(kIdsSplitHeading) + L"\n" + Text(kIdsSplitMessage)).c_str());
    if (!message)
        AtlThrow(E_OUTOFMEMORY);
    m_pHostPage->SetMessageText(message);
    CComBSTR groupCaption(Text(kIdsSplitGroup).c_str());
    m_pHostPage->InsertGroup(kPlaneGroup, groupCaption, 12, &m_pPlaneGroup);
    if (m_pPlaneGroup) {
        CComPtr<IUnknown> control;
        CComBSTR caption(Text(kIdsSplitPlane).c_str());
        m_pPlaneGroup->InsertControl(kPlaneBox, kestora::kControlSelectionbox, caption, 1, 3, caption, &control);
        if (control && m_PlaneBox.Attach(control, 1, 1) && m_PlaneBox.Typed_()) {
            // The filter covers this box only. OnPageSelectionChanged reads the document's whole
            // selection list, so it tests the kind of each item again.
            long kinds[] = {kestora::kSelRefPlane};
            m_PlaneBox.Typed_()->SetFilter(1, kinds);
        }
    }
    m_pHostPage->Show();
    // The order matters: the restore above may have changed the wizard's working entity, and the
    // remembered planes must be selected before OnPageSelectionChanged reads the selection into
    // m_Planes.
    FindWorkingEntity();
    if (restored)
        SelectRememberedPlanes();
    OnPageSelectionChanged();
    return 1;
}

namespace {

// The remembered pointer may refer to a mesh that no longer exists, so it is only compared by
// address until the model is found to hold it, and dereferenced after that.
bool LiveMesh(const ReModel& model, const ReMesh* mesh)
{
    for (int i = 0; i < model.GetNumOfMeshes(); ++i)
        if (model.GetMesh(i) == mesh)
            return !mesh->IsDeleted();
    return false;
}

bool LiveSubMesh(const ReModel& model, const ReSubMesh* sub)
{
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
        if (model.GetSubMesh(i) == sub)
            return IsSubMesh(sub);
    return false;
}

} // namespace

int uiMeshSplitPage_c::RestorePreviousSplit()
{
    const MeshPrepPart s = State();
    if (!s.split || !s.split->m_bUndoSplit)
        return 0;
    // Cleared before the checks below, so a restore that cannot be done is not tried again on a
    // later opening.
    s.split->m_bUndoSplit = 0;
    // Moving the pointer out empties the part's record, while r keeps the data alive until this
    // method returns.
    const std::shared_ptr<uiSplitRecord_s> r = std::move(s.split->m_pSplitRecord);
    if (!r || !r->before || !s.model || !LiveMesh(s.model->m_Model, r->pMesh))
        return 0;
    const ReModel& model = s.model->m_Model;
    // Only pieces still in the model and still belonging to this mesh are deleted; those removed
    // since the commit are passed over.
    std::vector<ReEntity*> pieces;
    for (ReSubMesh* piece : r->pieces)
        if (LiveSubMesh(model, piece) && piece->GetParentMesh() == r->pMesh)
            pieces.push_back(piece);
    if (s.features)
        s.features->DeleteEntities(pieces);
    // Read before the assignment, which overwrites the mesh with the copy taken before Commit hid
    // it. If the mesh is hidden now and bMeshShown is 1, the two differ and the feature is told to
    // show it.
    const bool shownNow = r->pMesh->IsShown();
    *r->pMesh = *r->before;
    // These face lists use the numbering of the mesh before the cut, so they can go back only once
    // the mesh itself has been restored.
    for (auto& [sub, faces] : r->siblings)
        if (LiveSubMesh(model, sub) && sub->GetParentMesh() == r->pMesh) {
            sub->ResetFaces(faces);
            sub->ConstructTopology();
        }
    // Kestora's feature shows the mesh again as it did.
    if (s.features && shownNow != (r->bMeshShown != 0))
        s.features->SetEntityShown(r->pMesh, r->bMeshShown);
    ReEntity* working = r->pMesh;
    if (r->bSubMesh) {
        // The working sub-mesh the pieces replaced comes back, named as it was.
        auto* sub = new ReSubMesh(r->subFaces, r->pMesh);
        sub->ConstructTopology();
        sub->SetColor(r->subColour);
        sub->SetShown(r->bSubShown);
        sub->m_nMark = static_cast<int>(r->subMark);
        sub->CalculateBox();
        s.model->AddEntityIntoModel(sub, L"", r->pMesh->GetName(), 1, 1);
        if (s.features) {
            s.features->AddEntityFeature(sub, r->pMesh, 1);
            s.features->RenameEntity(sub, r->subName);
        }
        // This is a new object, since OnPageClosed deleted the replaced sub-mesh. The wizard has
        // to be given the new address.
        working = sub;
    }
    if (s.wizard)
        s.wizard->m_pWorkingEntity = working;
    MarkEntityDisplayChanged(r->pMesh);
    if (s.features)
        s.features->UpdateModelBox(0);
    return 1;
}

// Planes are looked up by name, so one that was renamed or deleted since is silently left out. The
// list is cleared at the end and serves one return only.
void uiMeshSplitPage_c::SelectRememberedPlanes()
{
    const MeshPrepPart s = State();
    if (!s.split)
        return;
    CComQIPtr<IKestoraPartDoc> doc(m_pHostDoc);
    for (const std::wstring& name : s.split->m_SplitPlaneNames) {
        CComPtr<IKestoraFeature> feature;
        CComBSTR text(name.c_str());
        if (doc && SUCCEEDED(doc->FindFeatureByName(text, &feature)) && feature) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            feature->Select(VARIANT_TRUE, 0, &ok);
        }
    }
    s.split->m_SplitPlaneNames.clear();
}

void uiMeshSplitPage_c::OnPageSelectionChanged()
{
    // Once closing has begun the planes must stay as they are for Commit. OnPageClosing makes its
    // own last call here before it sets m_bClosing.
    if (m_bClosing)
        return;
    m_Planes.clear();
    m_PlaneNames.clear();
    m_Pieces.clear();
    CComPtr<IKestoraSelectionList> list;
    if (m_pHostDoc)
        m_pHostDoc->QuerySelectionList(&list);
    long count = 0;
    if (list)
        list->QuerySelectedCount(&count);
    // The selection list counts from 1, so the last item is at count itself.
    for (long i = 1; i <= count; ++i) {
        long kind = 0;
        list->QuerySelectedKind(i, &kind);
        if (kind != kestora::kSelRefPlane)
            continue;
        CComPtr<IUnknown> object;
        list->QuerySelectedObject(i, &object);
        CComQIPtr<IKestoraRefPlane> plane(object);
        CComQIPtr<IKestoraFeature> feature(object);
        // The plane object made by the conversion belongs to this loop: it is deleted on the
        // failure path as well as after its plane has been copied out.
        ReAuxPlane* aux = nullptr;
        if (!plane || !AuxPlaneFromHostRefPlane(plane, aux) || !aux) {
            delete aux;
            continue;
        }
        m_Planes.push_back(aux->GetPlane());
        delete aux;
        CComBSTR name;
        if (feature)
            feature->QueryName(&name);
        // A plane without a name still adds an entry, which keeps m_PlaneNames in step with
        // m_Planes index by index.
        m_PlaneNames.emplace_back(name ? static_cast<const wchar_t*>(name) : L"");
    }
    m_bPreviewShown = m_Planes.empty() ? 0 : 1;
}

// The casts are unchecked, so the caller must pass a page that really is a split page. The view is
// only tested for null.
void MeshSplitPageDraw(IKestoraPageHandler5* page, CDocView* view)
{
    if (page && view)
        static_cast<uiMeshSplitPage_c*>(static_cast<uiBaseWizardPage_c*>(page))->DrawSplitPreview();
}

void uiMeshSplitPage_c::DrawSplitPreview()
{
    m_bPreviewShown = m_Planes.empty() || m_bClosing ? 0 : 1;
    if (!m_bPreviewShown)
        return;
    const ReMesh* mesh = m_pMesh ? m_pMesh : m_pSubMesh ? m_pSubMesh->GetParentMesh() : nullptr;
    if (!mesh)
        return;
    // Each plane doubles the number of passes, so four planes mean 16 passes with colour indices 0
    // to 15. Further planes are left out of the preview, although Commit passes all of them to the
    // split.
    const int planes = static_cast<int>(std::min<std::size_t>(m_Planes.size(), 4));
    // The saved groups cover what is changed below, including the clip plane equations and
    // enables, the material and the polygon offset. The early returns all come before this push,
    // so it is always matched by the pop at the end.
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_TRANSFORM_BIT | GL_POLYGON_BIT | GL_DEPTH_BUFFER_BIT |
                 GL_CURRENT_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    // Over the mesh the model pass drew: the same depth wins.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The negative offset pulls the preview slightly towards the viewer, so that it wins over the
    // same triangles already in the depth buffer instead of flickering against them.
    glPolygonOffset(-1, -1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Called between glBegin and glEnd, where few GL calls are allowed, so it issues only a normal
    // and vertices. One normal per triangle gives flat shading.
    auto drawFace = [&](int f) {
        if (f < 0 || f >= mesh->GetNumOfFaces())
            return;
        const ReTriangle& t = mesh->GetFaceAt(f);
        if (t.IsDeleted())
            return;
        const ReVector<float>& n = t.GetNormal();
        glNormal3f(n[0], n[1], n[2]);
        for (int v : t.m_nVertexID) {
            const ReVertex& p = mesh->GetVertexAt(v);
            glVertex3f(p.X(), p.Y(), p.Z());
        }
    };
    // Pass k keeps the negative side of plane j when bit j of k is set.
    for (int pass = 0; pass < (1 << planes); ++pass) {
        for (int j = 0; j < planes; ++j) {
            const RePlane& plane = m_Planes[static_cast<std::size_t>(j)];
            // With two planes, pass 2 is binary 10: bit 0 is clear, so plane 0 keeps its positive
            // side, and bit 1 is set, so plane 1 keeps its negative side.
            const double sign = (pass >> j) & 1 ? -1.0 : 1.0;
            const ReVector<double> normal = plane.GetNormal();
            // OpenGL keeps points where ax + by + cz + d is at least 0. Negating all four numbers
            // keeps the plane in place and swaps the side that survives.
            const GLdouble equation[4] = {sign * normal[0], sign * normal[1], sign * normal[2], sign * plane.m_D};
            // The equation is transformed by the modelview matrix current at this call, so the
            // view's model transform must already be in force.
            glClipPlane(GL_CLIP_PLANE0 + j, equation);
            glEnable(GL_CLIP_PLANE0 + j);
        }
        // The preview colour follows from the combination of sides alone. Commit takes its colours
        // from the split's result, so a finished piece can look different.
        const ReColor& c = s_PieceColors[pass];
        const GLfloat colour[4] = {c.GetRed() / 255.0f, c.GetGreen() / 255.0f, c.GetBlue() / 255.0f, 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
        glBegin(GL_TRIANGLES);
        if (m_pSubMesh)
            for (int f : m_pSubMesh->GetFaceIDs())
                drawFace(f);
        else
            for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
                drawFace(f);
        glEnd();
    }
    glPopAttrib();
}

HRESULT uiMeshSplitPage_c::OnSelectionBoxChanged(long id, long)
{
    if (id == kPlaneBox)
        OnPageSelectionChanged();
    return S_OK;
}

// Changes the mesh in place. It needs m_Planes filled and returns without touching anything when
// there is no mesh, model or plane.
void uiMeshSplitPage_c::Commit()
{
    const MeshPrepPart s = State();
    ReMesh* prep = m_pMesh ? m_pMesh : m_pSubMesh ? m_pSubMesh->GetParentMesh() : nullptr;
    if (!prep || !s.model || m_Planes.empty())
        return;
    // The mesh's other sub-meshes keep their surfaces whole across the cut
    // and take part in the colouring.
    std::vector<ReSubMesh*> siblings;
    // The three sibling vectors share one index. The face lists are copies that go through the
    // split and are written back to the sub-meshes afterwards.
    std::vector<std::vector<int>> siblingFaces;
    std::vector<int> siblingColours;
    const ReModel& model = s.model->m_Model;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        ReSubMesh* sub = model.GetSubMesh(i);
        if (!IsSubMesh(sub) || sub->GetParentMesh() != prep || sub == m_pSubMesh)
            continue;
        siblings.push_back(sub);
        siblingFaces.push_back(sub->GetFaceIDs());
        // A marked sub-mesh keeps its faces but takes no part in the colours.
        siblingColours.push_back(sub->m_nMark & RE_SUBMESH_MARKED ? -1 : PieceColourIndex(sub->GetColor()));
    }
    // The record that lets the step after this one take the split back:
    // kept only when such a step is there to go back from.
    std::shared_ptr<uiSplitRecord_s> record;
    if (s.split && StepBuilt(WS_DECOMPOSE)) {
        record = std::make_shared<uiSplitRecord_s>();
        record->pMesh = prep;
        // A full copy of the mesh, which has to be taken before SplitMeshWithPlanes changes it.
        // The face lists below are copied here for the same reason.
        record->before = std::make_unique<ReMesh>(*prep);
        record->bMeshShown = prep->IsShown() ? 1 : 0;
        for (std::size_t j = 0; j < siblings.size(); ++j)
            record->siblings.emplace_back(siblings[j], siblingFaces[j]);
        if (m_pSubMesh) {
            record->bSubMesh = 1;
            record->subFaces = m_pSubMesh->GetFaceIDs();
            record->subName = m_pSubMesh->GetName();
            record->subColour = m_pSubMesh->GetColor();
            record->bSubShown = m_pSubMesh->IsShown() ? 1 : 0;
            record->subMark = static_cast<unsigned>(m_pSubMesh->m_nMark);
        }
    }
    // An empty region stands for the whole mesh; otherwise only the working sub-mesh's faces are
    // to be cut.
    const std::vector<int> region = m_pSubMesh ? m_pSubMesh->GetFaceIDs() : std::vector<int>{};
    SplitPiecesResult r = SplitMeshWithPlanes(*prep, m_Planes, region, siblingFaces, siblingColours);
    for (std::size_t j = 0; j < siblings.size(); ++j) {
        siblings[j]->ResetFaces(siblingFaces[j]);
        siblings[j]->ConstructTopology();
    }
    m_Pieces = std::move(r.pieces);
    m_PieceColours = std::move(r.colours);
    std::vector<ReEntity*> made;
    for (std::size_t i = 0; i < m_Pieces.size(); ++i) {
        auto* sub = new ReSubMesh(m_Pieces[i], prep);
        sub->ConstructTopology();
        // The colours run parallel to the pieces, each entry being an index into s_PieceColors.
        sub->SetColor(s_PieceColors[m_PieceColours[i]]);
        sub->SetShown(1);
        if (m_pSubMesh)
            sub->m_nMark |= RE_SUBMESH_WORKING_REGION;
        sub->CalculateBox();
        s.model->AddEntityIntoModel(sub, L"", prep->GetName(), 1, 0);
        made.push_back(sub);
        m_NewSubMeshes.push_back(sub);
    }
    prep->Analysis(0);
    if (s.features) {
        s.features->UpdateModelBox(0);
        if (!made.empty())
            s.features->AddSubMeshFeatures(made, prep);
    }
    m_Pieces.clear();
    // The record is stored only if pieces were made, so a split without a result leaves nothing to
    // take back.
    if (record && !made.empty()) {
        for (ReEntity* e : made)
            record->pieces.push_back(static_cast<ReSubMesh*>(e));
        s.split->m_pSplitRecord = record;
    }
    if (made.empty())
        return;
    // The pieces now stand in for the whole mesh, so it is hidden. When a sub-mesh was split, the
    // parent mesh's visibility is left alone.
    if (m_pMesh && s.features)
        s.features->SetEntityShown(m_pMesh, 0);
    if (m_pSubMesh) {
        // The wizard must let go of the sub-mesh here, because OnPageClosed deletes it.
        // m_bSubMeshReplaced carries that request over to the second handler.
        if (s.wizard && s.wizard->m_pWorkingEntity == m_pSubMesh)
            s.wizard->m_pWorkingEntity = nullptr;
        m_bSubMeshReplaced = 1;
    }
    if (s.wizard)
        s.wizard->m_bModelChangedByPage = 1;
}

HRESULT uiMeshSplitPage_c::OnPageClosing(long reason)
{
    // The planes as Kestora has them selected now.
    OnPageSelectionChanged();
    m_bClosing = 1;
    if ((reason == kestora::kCloseOk || reason == kestora::kCloseApply) && m_bForward == 1)
        m_bClosedForward = 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    // Must run before m_Planes is cleared below. Going back sets m_bForward to 0, so that way out
    // never reaches the commit.
    if (m_bClosedForward)
        Commit();
    m_Planes.clear();
    m_bPreviewShown = 0;
    EndPageSelection(m_pPart, m_bCancelled || m_bClosedForward);
    return S_OK;
}

HRESULT uiMeshSplitPage_c::OnPageClosed()
{
    const MeshPrepPart s = State();
    if (m_bClosedForward && m_bSubMeshReplaced && s.features) {
        s.features->DeleteEntity(m_pSubMesh);
        m_pSubMesh = nullptr;  // gone: the redraw below must not reach it
    }
    if (!m_bClosedForward)
        m_Pieces.clear();
    DeletePendingObjects(m_pPart);
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    // The control and its group are let go before ReleaseSlot, after which no member of the page
    // is used.
    m_PlaneBox.Detach();
    m_pPlaneGroup.Release();
    ReleaseSlot();
    return S_OK;
}

long uiMeshSplitPage_c::HelpTopic() const
{
    return 184826;
}

HRESULT uiMeshSplitPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    m_bForward = 0;
    return LeaveForStep(StepBuilt(WS_SURFACE) ? WS_SURFACE : WS_NONE, uiStepDirection::Back, handled);
}

HRESULT uiMeshSplitPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    // The planes are remembered by name, for a return that takes the split
    // back.
    if (const MeshPrepPart s = State(); s.split) {
        // Reads the selection afresh, so the stored names match the planes as they are selected at
        // this moment.
        OnPageSelectionChanged();
        s.split->m_SplitPlaneNames = m_PlaneNames;
        // Drops an earlier request to undo, which would otherwise take back the split about to be
        // committed the next time the page is created.
        s.split->m_bUndoSplit = 0;
    }
    return LeaveForStep(StepBuilt(WS_DECOMPOSE) ? WS_DECOMPOSE : WS_NONE, uiStepDirection::Forward, handled);
}

// Counts the pieces made by the commit as well as the working mesh and sub-mesh, since the page
// keeps pointers to all of them.
bool uiMeshSplitPage_c::Holds(const ReEntity* entity) const
{
    if (EntityTouches(entity, m_pMesh) || EntityTouches(entity, m_pSubMesh))
        return true;
    return std::any_of(m_NewSubMeshes.begin(), m_NewSubMeshes.end(),
                       [&](const ReSubMesh* piece) { return EntityTouches(entity, piece); });
}
