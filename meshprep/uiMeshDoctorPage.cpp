// The hole-repair step: finding, showing, choosing and filling holes.
#include "meshprep/uiMeshDoctorPage.h"
#include "meshprep/MeshPrepCommon.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/MeshAnalysisUpdate.h"
#include "kernel/algo/MeshHoleFill.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"
#include "view/uiDisplayCache.h"

#include <algorithm>
#include <cwchar>

using namespace meshprep;

namespace {

constexpr long kListGroup = 10203;
constexpr long kListBox = 10209;
constexpr long kHelpTopic = 184824;
// Holes listed whatever their size; beyond them only holes of more than
// ten polyline points (at least ten boundary vertices) are listed.
constexpr int kListedAlways = 30;

// Accepts null, and guards the casts to ReMesh in this file.
bool IsMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_MESH; }

// A loop is a hole to fill unless it is the border of an open scan: a loop
// that spans much of the mesh (the area it encloses, measured as its vector
// area, above a quarter of the mesh's area) is the scan's edge, not a gap.
std::vector<int> RealHoles(const ReMesh& m, const std::vector<std::vector<int>>& holes)
{
    // Sums the triangle areas, half the length of each cross product. Deleted faces would make the
    // mesh look larger and let a border pass as a hole.
    double meshArea = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        const ReVertex &a = m.GetVertexAt(t.m_nVertexID[0]), &b = m.GetVertexAt(t.m_nVertexID[1]),
                       &c = m.GetVertexAt(t.m_nVertexID[2]);
        // Widened to double before the subtraction, so that short edges far from the origin keep
        // their digits.
        const ReVector<double> u(double(b.X()) - a.X(), double(b.Y()) - a.Y(), double(b.Z()) - a.Z());
        const ReVector<double> v(double(c.X()) - a.X(), double(c.Y()) - a.Y(), double(c.Z()) - a.Z());
        meshArea += 0.5 * u.Cross(v).Length();
    }
    // One entry per loop in the same order, 1 for a hole to fill; callers index it alongside the
    // loops.
    std::vector<int> real(holes.size(), 1);
    for (std::size_t i = 0; i < holes.size(); ++i) {
        ReVector<double> sum(0, 0, 0);
        const std::vector<int>& loop = holes[i];
        for (std::size_t k = 0; k < loop.size(); ++k) {
            // The modulo joins the last vertex to the first, which closes the sum.
            const ReVertex &p = m.GetVertexAt(loop[k]), &q = m.GetVertexAt(loop[(k + 1) % loop.size()]);
            // For a closed loop this sum is twice the vector area, wherever the origin lies. The
            // unit square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2, so its area is 1.
            sum = sum + ReVector<double>(p.X(), p.Y(), p.Z()).Cross(ReVector<double>(q.X(), q.Y(), q.Z()));
        }
        // A flat sheet of 10 by 10 has an outer border enclosing 100, well above a quarter of its
        // area, so the border is left out; a gap of 1 by 1 inside it stays a hole.
        if (0.5 * sum.Length() > 0.25 * meshArea)
            real[i] = 0;
    }
    return real;
}

// The closed boundary loops (a pinched border comes back as an open chain),
// largest first, equal sizes in the kernel's order.
void ClosedLoops(ReMesh& m, std::vector<std::vector<int>>& holes)
{
    holes.clear();
    // The edge lookup below needs the topology; it is built here only when missing.
    if (!m.HasTopology())
        m.CalculateEdgesFromFacesAndVertices(nullptr, false);
    std::vector<std::vector<int>> found;
    m.FindHoles(found);
    // A chain is kept when it has at least three vertices and an edge joins its last vertex to its
    // first; an open chain has no such edge.
    for (auto& hole : found)
        if (hole.size() >= 3 && m.GetEdgeIDFromVertices(hole.front(), hole.back()) != -1)
            holes.push_back(std::move(hole));
    std::stable_sort(holes.begin(), holes.end(),
                     [](const std::vector<int>& a, const std::vector<int>& b) { return a.size() > b.size(); });
}

} // namespace

int uiMeshDoctorPage_c::CountHolesToFill(ReEntity* entity)
{
    // Uses the same two steps as the page, so the count agrees with the holes the page selects at
    // first. It may build the mesh's topology on the way.
    if (!IsMesh(entity))
        return 0;
    auto& mesh = *static_cast<ReMesh*>(entity);
    std::vector<std::vector<int>> holes;
    ClosedLoops(mesh, holes);
    const std::vector<int> real = RealHoles(mesh, holes);
    return static_cast<int>(std::count(real.begin(), real.end(), 1));
}

// Covers a page destroyed without being closed. After a normal close the list is already empty and
// this does nothing.
uiMeshDoctorPage_c::~uiMeshDoctorPage_c() { DropHoleLines(); }

int uiMeshDoctorPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    if (!s.wizard)
        return 0;
    TalvexServices& services = Services();
    if (!OpenHostPage(Text(kIdsHoleTitle), 4119))
        return 0;  // no host page: nothing else is touched
    CComBSTR message((Text(kIdsHoleHeading) + L"\n" + Text(kIdsHoleMessage)).c_str());
    m_pHostPage->SetMessageText(message);

    // Runs before the list control is created; FillList leaves the names in m_ListNames, from
    // which the list is filled below.
    if (IsMesh(s.wizard->m_pWorkingEntity)) {
        FindHoles();
    } else {
        m_pMesh = nullptr;
        services.TellUser(kIdsNotAMesh);
    }
    CComBSTR groupCaption(Text(kIdsHoleGroup).c_str());
    m_pHostPage->InsertGroup(kListGroup, groupCaption, 12, &m_pListGroup);
    // The callback holds this page's pointer, so the list has to be disconnected before the page
    // goes, as OnPageClosed does.
    if (m_HoleList.Create(m_pListGroup, kListBox, Text(kIdsHoleList), Text(kIdsHoleListTip), s.model, 10050,
                          [this](DISPID event, long row, const std::wstring& name) {
                              if (event == kListOnSelectItem)
                                  OnSelectItem10050();
                              else if (event == kListOnClearSelection)
                                  OnClearSelection10050();
                              else if (event == kListOnDeleteSelection)
                                  OnDeleteSelection10050(row, name);
                          })) {
        m_HoleList.SetSelectedLook(true);
        for (const std::wstring& name : m_ListNames)
            m_HoleList.Add(name);
    }
    m_pHostPage->Show();
    return 1;
}

void uiMeshDoctorPage_c::FindHoles()
{
    const MeshPrepPart s = State();
    // Relies on the caller having checked that there is a wizard and that its entity is a mesh.
    m_pMesh = static_cast<ReMesh*>(s.wizard->m_pWorkingEntity);
    uiWizardState_s& wizard = *s.wizard;
    // The search runs to its end: its steps repair the boundaries in place.
    uiPageOperation_c op(kIdsHoleFindProgress, kIdsOutOfMemory, 0);
    const ReProgress& progress = op.Progress();
    progress.Report(10);

    // Take out an earlier filling: its faces, then the vertices it appended.
    if (!wizard.m_FilledFaces.empty()) {
        // The filling is remembered by vertex triples, so a face is found even if its index has
        // changed. A triple that no longer exists is skipped.
        for (const auto& f : wizard.m_FilledFaces) {
            const int id = m_pMesh->GetFaceIDFromVertices(f[0], f[1], f[2]);
            if (id >= 0)
                m_pMesh->GetFaceAt(id).SetDeleted(1);
        }
        wizard.m_FilledFaces.clear();
        // Slides the live faces down in order: with faces 0 to 3 and 1 deleted, 2 moves to 1, 3
        // moves to 2, and 3 faces are kept. Every deleted face goes, not just the filling.
        int kept = 0;
        for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
            if (!m_pMesh->GetFaceAt(f).IsDeleted()) {
                if (kept != f)
                    m_pMesh->SetFaceAt(kept, m_pMesh->GetFaceAt(f));
                ++kept;
            }
        m_pMesh->SetFaceArraySize(kept);
        // The filling's vertices lie at the end, so cutting back to the stored count removes them.
        // It comes after the faces, which would otherwise refer to vertices that are gone. A count
        // outside the array is ignored.
        if (wizard.m_nHoleVertexCount >= 0 && wizard.m_nHoleVertexCount <= m_pMesh->GetNumOfVertices())
            m_pMesh->SetVertexArraySize(wizard.m_nHoleVertexCount);
        // Faces have moved and vertices are gone, so edges, normals and analysis are all rebuilt
        // before the holes are searched.
        m_pMesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
        m_pMesh->ReCalculateFaceNormal();
        m_pMesh->Analysis(0);
        MarkEntityDisplayChanged(m_pMesh);
    }
    // The vertex count to trim back to on a later visit.
    wizard.m_nHoleVertexCount = m_pMesh->GetNumOfVertices();

    RepairBoundaries();
    progress.Report(40);
    const std::vector<int> real = RealHoles(*m_pMesh, m_Holes);
    progress.Report(80);

    const std::wstring prefix = Text(kIdsHoleName);
    const MeshPrepPart st = State();
    // Line i belongs to m_Holes[i], and FillSelectedHoles relies on it: every loop gets a line,
    // even a border that is not to be filled.
    for (std::size_t i = 0; i < m_Holes.size(); ++i) {
        const std::vector<int>& hole = m_Holes[i];
        // Owned by m_HoleLines and deleted in DropHoleLines; the model holds it just as a
        // temporary object.
        auto* line = new ReScanLine;
        for (int v : hole) {
            const ReVertex& p = m_pMesh->GetVertexAt(v);
            line->AddPoint(RePoint<double>(p.X(), p.Y(), p.Z()));
        }
        // Repeats the first point to close the polyline, so a hole of 10 vertices has 11 points.
        line->AddPoint(line->GetPoint(0));
        // The selected flag is what decides whether a hole is filled. Borders start without it but
        // are still drawn.
        if (real[i])
            line->m_dwFlag |= RE_FLAG_SELECTED;
        else
            line->m_dwFlag &= ~RE_FLAG_SELECTED;
        wchar_t name[128];
        // The number is the loop's index, so the name is unique and a deleted row can be found by
        // it. Borders use up numbers too, so the list may have gaps.
        std::swprintf(name, 128, L"%ls <%d>", prefix.c_str(), static_cast<int>(i));
        line->SetName(name);
        if (st.model)
            st.model->AddTemporaryObject(line);
        m_HoleLines.push_back(line);
    }
    FillList();
}

void uiMeshDoctorPage_c::RepairBoundaries()
{
    m_Holes.clear();
    if (!m_pMesh)
        return;
    ClosedLoops(*m_pMesh, m_Holes);
    // OnPageClosing compares with this count to see whether the filling changed the mesh.
    m_nFacesAfterRepair = m_pMesh->GetNumOfFaces();
}

void uiMeshDoctorPage_c::FillList()
{
    m_ListedHoles.clear();
    m_ListNames.clear();
    m_HoleList.Reset();
    for (ReScanLine* line : m_HoleLines) {
        line->m_dwFlag &= ~RE_FLAG_SELECTED_HIDDEN;
        // The loops come largest first, so the large holes take the first places. With 40 selected
        // holes of 5 vertices, 30 are listed; the other 10 keep their flag and are filled as well.
        if ((line->m_dwFlag & RE_FLAG_SELECTED) &&
            (line->GetNumOfPoints() > 10 || static_cast<int>(m_ListedHoles.size()) < kListedAlways)) {
            // Kept in step with m_ListNames and the control, so that a row number finds its
            // polyline.
            m_ListedHoles.push_back(line);
            m_ListNames.push_back(line->GetName());
            m_HoleList.Add(line->GetName());
        }
    }
}

void uiMeshDoctorPage_c::OnSelectItem10050()
{
    const std::vector<long> rows = m_HoleList.SelectedRows();
    // All marks are cleared first, so that rows no longer chosen lose theirs.
    for (ReScanLine* line : m_ListedHoles)
        line->m_dwFlag &= ~RE_FLAG_SELECTED_HIDDEN;
    for (long row : rows)
        if (row >= 0 && row < static_cast<long>(m_ListedHoles.size()))
            m_ListedHoles[static_cast<std::size_t>(row)]->m_dwFlag |= RE_FLAG_SELECTED_HIDDEN;
    RedrawViews(m_pHostDoc);
}

void uiMeshDoctorPage_c::OnClearSelection10050()
{
    // No hole is filled any more; the polylines stay in the view, where a
    // pick puts a hole back.
    m_HoleList.Reset();
    m_ListNames.clear();
    for (ReScanLine* line : m_HoleLines)
        line->m_dwFlag &= ~(RE_FLAG_SELECTED | RE_FLAG_SELECTED_HIDDEN);
    RedrawViews(m_pHostDoc);
}

void uiMeshDoctorPage_c::OnDeleteSelection10050(long row, const std::wstring& name)
{
    if (row != -1) {
        // Rows go one event at a time: the row is found again by its whole
        // name ("Hole <1>" must not take "Hole <10>").
        const auto listed = std::find(m_ListNames.begin(), m_ListNames.end(), name);
        if (listed != m_ListNames.end()) {
            // The row is computed from the name's position, as the event's own number may be out
            // of date after earlier deletions. The control goes first, while the iterator is still
            // valid.
            m_HoleList.DeleteRow(static_cast<long>(listed - m_ListNames.begin()));
            m_ListNames.erase(listed);
        }
        const auto hole = std::find_if(m_ListedHoles.begin(), m_ListedHoles.end(),
                                       [&](const ReScanLine* line) { return line->GetName() == name; });
        // Without the flag the hole is not filled. Its polyline stays in m_HoleLines, which keeps
        // the indices matching m_Holes.
        if (hole != m_ListedHoles.end()) {
            (*hole)->m_dwFlag &= ~(RE_FLAG_SELECTED | RE_FLAG_SELECTED_HIDDEN);
            m_ListedHoles.erase(hole);
        }
    }
    RedrawViews(m_pHostDoc);
}

void uiMeshDoctorPage_c::OnSelectionChanged()
{
    // While the page closes, selection changes must not rebuild the list.
    if (m_bClosing)
        return;
    FillList();
}

void uiMeshDoctorPage_c::FillSelectedHoles()
{
    m_FilledHoles.clear();
    m_bFillStopped = 0;
    if (!m_pMesh)
        return;
    m_nFacesBeforeFill = m_pMesh->GetNumOfFaces();
    ReHoleFillParams params;
    // Goes by the flags of all the polylines, not by the list, so holes left off the list are
    // included.
    for (std::size_t k = 0; k < m_HoleLines.size(); ++k)
        if (m_HoleLines[k]->m_dwFlag & RE_FLAG_SELECTED) {
            m_FilledHoles.push_back(static_cast<int>(k));
            params.holes.push_back(m_Holes[k]);
        }
    if (params.holes.empty())
        return;
    // The fill appends its faces and vertices, so these two counts are enough to undo it.
    const int faces = m_pMesh->GetNumOfFaces(), vertices = m_pMesh->GetNumOfVertices();
    // The fill changes the mesh only around the rims: the analysis is
    // brought up to date there, not over the whole mesh.
    std::vector<int> rims;
    for (const std::vector<int>& hole : params.holes)
        rims.insert(rims.end(), hole.begin(), hole.end());
    // Has to be measured before the fill, while the surroundings of the rims are still in their
    // old state.
    const ReAnalysisShare before = AnalysisShareAround(*m_pMesh, rims);
    uiPageOperation_c op(kIdsHoleFillProgress, kIdsOutOfMemory, kIdsHoleFillRefused);
    // The holes were found once; the filler takes them all in one pass.
    ReHoleFillResult r = op.Run([&](const ReProgress& progress) {
        params.progress = progress;
        return FillMeshHoles(*m_pMesh, params);
    });
    m_bFillStopped = op.Stopped();
    if (!op.Done()) {
        // Stopped, refused or out of memory: the mesh goes back to as it
        // was, without the holes filled before the stop.
        if (m_pMesh->GetNumOfFaces() != faces || m_pMesh->GetNumOfVertices() != vertices) {
            // Cutting both arrays to their old sizes removes just what was appended. The analysis
            // is then redone in full, since the share measured before the fill is not used here.
            m_pMesh->SetFaceArraySize(faces);
            m_pMesh->SetVertexArraySize(vertices);
            m_pMesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
            m_pMesh->ReCalculateFaceNormal();
            m_pMesh->CalculateBox();
            m_pMesh->Analysis(0);
            MarkEntityDisplayChanged(m_pMesh);
        }
        // The list names filled holes, and none remain after the undo.
        m_FilledHoles.clear();
        return;
    }
    // The filled holes' polylines go; their holes are gone.
    const MeshPrepPart s = State();
    // The polylines are emptied, not deleted: the model still refers to them, and the indices must
    // keep matching m_Holes until DropHoleLines.
    for (int k : m_FilledHoles) {
        ReScanLine* line = m_HoleLines[static_cast<std::size_t>(k)];
        line->m_dwFlag &= ~RE_FLAG_SELECTED;
        line->SetNumOfPoints(0);
    }
    if (s.wizard)
        for (int f = r.nFirstNewFace; f < m_pMesh->GetNumOfFaces(); ++f) {
            // Stored as vertex triples for FindHoles, which takes this filling out again if the
            // step is visited once more.
            const auto& id = m_pMesh->GetFaceAt(f).m_nVertexID;
            s.wizard->m_FilledFaces.push_back({id[0], id[1], id[2]});
        }
    m_pMesh->CalculateBox();
    UpdateAnalysisAfterAppend(*m_pMesh, before, r.nFirstNewFace, r.nFirstNewVertex);
    MarkEntityDisplayChanged(m_pMesh);
}

void uiMeshDoctorPage_c::DropHoleLines()
{
    const MeshPrepPart s = State();
    // The model lets go of each polyline before it is deleted, or it would keep a dangling
    // pointer. m_ListedHoles points to the same objects and is emptied with them.
    for (ReScanLine* line : m_HoleLines) {
        if (s.model)
            s.model->RemoveTemporaryObject(line);
        delete line;
    }
    m_HoleLines.clear();
    m_ListedHoles.clear();
}

long uiMeshDoctorPage_c::HelpTopic() const
{
    return kHelpTopic;
}

HRESULT uiMeshDoctorPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    // A zero makes commit 0 in OnPageClosing, so going back fills nothing.
    m_bForward = 0;
    return LeaveForStep(WS_SMOOTH, uiStepDirection::Back, handled);
}

HRESULT uiMeshDoctorPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    // Keeps OnPageClosing from ending the wizard: a mesh built from a sub-mesh is then not made an
    // entity yet.
    m_bClosedForward = 1;
    m_bClosing = 1;
    return LeaveForStep(WS_MESHPREP_COMPLETE, uiStepDirection::Forward, handled);
}

HRESULT uiMeshDoctorPage_c::OnPageClosing(long reason)
{
    m_bClosing = 1;
    const MeshPrepPart s = State();
    int commit = 0;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply)
        commit = m_bForward;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    if (commit && s.wizard) {
        uiWizardState_s& wizard = *s.wizard;
        // The one place where holes are filled; until then the page just collects the choice. It
        // must run before DropHoleLines, which deletes the flags it reads.
        FillSelectedHoles();
        // A stopped or refused fill has put the old count back, so the model is not marked as
        // changed.
        if (m_pMesh && m_pMesh->GetNumOfFaces() != m_nFacesAfterRepair)
            wizard.m_bModelChangedByPage = 1;
        if (!m_bClosedForward && wizard.m_pWorkingSubEntity && s.features) {
            // OK here ends the wizard: the mesh built from the sub-mesh
            // becomes an entity of its own.
            s.features->DeleteEntity(wizard.m_pWorkingSubEntity);
            s.features->AddEntityFeature(wizard.m_pWorkingEntity, nullptr, 1);
            // Both pointers are cleared, as the mesh is no longer the wizard's working entity.
            wizard.m_pWorkingSubEntity = nullptr;
            wizard.m_pWorkingEntity = nullptr;
        }
    }
    if (m_bCancelled && s.wizard && s.features &&
        (s.wizard->m_bModelChangedByPage || s.wizard->m_pWorkingSubEntity))
        s.features->RollBack(s.wizard->m_bModelChangedByPage);
    DropHoleLines();
    // The last argument is true when the wizard ends here, by a cancel or a plain OK, and false
    // when it moves to another step.
    EndPageSelection(m_pPart, m_bCancelled || (commit && !m_bClosedForward));
    if (!m_bCancelled && m_pHostDoc)
    {
        VARIANT_BOOL rebuilt = VARIANT_FALSE;
        m_pHostDoc->Rebuild(1, &rebuilt);
    }
    return S_OK;
}

HRESULT uiMeshDoctorPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    // Disconnected before its group is released, so that no list event reaches a page that has
    // given up its slot.
    m_HoleList.Disconnect();
    m_pListGroup.Release();
    ReleaseSlot();
    return S_OK;
}

bool uiMeshDoctorPage_c::Holds(const ReEntity* entity) const
{
    return EntityTouches(entity, m_pMesh);
}
