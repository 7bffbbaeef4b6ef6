/*
 * Marks noise in the wizard's working entity as deleted while a slider moves, and settles those
 * marks when the page closes. CreatePage binds the page to either a mesh or a point cloud and
 * records which faces or points were already deleted. A slider move goes through OnSliderMoved to
 * the mesh path, which restores the recorded flags and then marks the smallest loose pieces, or to
 * the cloud path, which compares octree scores with a threshold. Both paths keep their costly
 * part, the piece list or the octree, between moves. OnPageClosing then removes the marked parts,
 * leaves the flags for the next step or undoes them, depending on flags that the request handlers
 * set beforehand.
 */
#include "meshprep/uiNoiseRemovePage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "kernel/ReMesh.h"
#include "kernel/ReOctTree.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/ReAlgorithm.h"
#include "meshprep/MeshPrepCommon.h"
#include "meshprep/uiMeshPrepPages.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace meshprep;

namespace {

// Slider moves closer than this to the last one acted on change nothing.
constexpr double kSliderTolerance = 1.0000000116860974e-07;

// Accepts null and answers false for it. CreatePage relies on both point cloud types being usable
// as RePointCloud.
bool IsCloud(const ReEntity* e)
{
    return e && (e->GetObjectType() == OT_POINTCLOUD || e->GetObjectType() == OT_COLORPOINTCLOUD);
}

// Half the length of the cross product of two edge vectors. For corners (0,0,0), (3,0,0) and
// (0,4,0) the product is (0,0,12) and the area 6; a face with collinear corners gives 0.
double FaceArea(const ReMesh& mesh, int f)
{
    const ReTriangle& t = mesh.GetFaceAt(f);
    const ReVertex& a = mesh.GetVertexAt(t.m_nVertexID[0]);
    const ReVertex& b = mesh.GetVertexAt(t.m_nVertexID[1]);
    const ReVertex& c = mesh.GetVertexAt(t.m_nVertexID[2]);
    // The coordinates are widened before the subtraction, so the edge vectors are formed in double
    // precision.
    const double u[3] = {double(b.X()) - a.X(), double(b.Y()) - a.Y(), double(b.Z()) - a.Z()};
    const double v[3] = {double(c.X()) - a.X(), double(c.Y()) - a.Y(), double(c.Z()) - a.Z()};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Splits the pieces into a group of small and a group of large ones by
// two-means on their areas; the small group, smallest first (equal areas
// by piece order).  Empty when there is one piece or the groups are alike.
std::vector<int> SmallPieces(const std::vector<double>& area)
{
    if (area.size() < 2)
        return {};
    // The first two pieces serve as starting centres. With areas 10, 1 and 1.2 the centres start
    // at 10 and 1 and settle at 10 and 1.1, so pieces 1 and 2 form the small group.
    double c1 = area[0], c2 = area[1], m1 = 0, m2 = 0;
    std::vector<char> inA(area.size(), 0);
    // Each round moves the centres towards their groups' means; the rounds
    // are bounded since the assignment takes few distinct values.
    for (int round = 0; round < 1000; ++round) {
        double sa = 0, sb = 0;
        int na = 0, nb = 0;
        for (size_t k = 0; k < area.size(); ++k) {
            // A piece equally far from both centres goes to the second group. If the first two
            // areas are equal, the first group therefore starts out empty.
            inA[k] = std::fabs(area[k] - c2) > std::fabs(area[k] - c1) ? 1 : 0;
            (inA[k] ? sa : sb) += area[k];
            ++(inA[k] ? na : nb);
        }
        // An empty group gets the mean 0 instead of a division by zero.
        m1 = na ? sa / na : 0;
        m2 = nb ? sb / nb : 0;
        // The slider tolerance doubles here as an absolute limit on how far a centre may still
        // move between rounds.
        if (std::fabs(c1 - m1) < kSliderTolerance && std::fabs(c2 - m2) < kSliderTolerance)
            break;
        c1 = m1;
        c2 = m2;
    }
    char small;
    if (m1 < m2) {
        // Means within ten percent of each other count as alike: 95 against 100 yields no small
        // pieces, 80 against 100 does.
        if (m1 > 0.9 * m2)
            return {};
        small = 1;
    } else {
        if (m2 > 0.9 * m1)
            return {};
        small = 0;
    }
    std::vector<int> out;
    for (size_t k = 0; k < area.size(); ++k)
        if (inA[k] == small)
            out.push_back(static_cast<int>(k));
    // DeleteSmallClusters takes pieces from the front of this list, so the order decides which go
    // first. The stable sort keeps equal areas in piece order, which makes the choice repeatable.
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) { return area[a] < area[b]; });
    return out;
}

} // namespace

uiNoiseRemovePage_c::uiNoiseRemovePage_c() = default;
uiNoiseRemovePage_c::~uiNoiseRemovePage_c() = default;

// Index 0 holds the cloud slider and index 1 the mesh slider. CreatePage reads the same slots to
// restore the positions on the next visit.
void uiNoiseRemovePage_c::Remember(int slider, double position)
{
    if (const MeshPrepPart s = State(); s.wizard)
        s.wizard->m_NoiseSliderValues[slider] = position;
}

int uiNoiseRemovePage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    ReEntity* working = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    // A missing wizard state also ends up here, since working is then null. The code after this
    // test can therefore use s.wizard without checking it again.
    if (!working || (!IsCloud(working) && working->GetObjectType() != OT_MESH)) {
        TellUser(kIdsSelectEntityFirst);
        ReleaseSlot();
        return 0;
    }
    if (!OpenHostPage(Text(kIdsNoiseTitle), 4119)) {
        ReleaseSlot();
        return 0;
    }
    CComBSTR groupCaption(Text(kIdsNoiseGroup).c_str());
    auto addSlider = [&](IKestoraPageGroup* group, long labelId, CKestoraLabel& label, long sliderId,
                         CKestoraNumberbox& slider, unsigned caption, unsigned tip, double maximum, double remembered) {
        if (!group)
            return;
        CComBSTR text(Text(caption).c_str()), tipText(tip ? Text(tip).c_str() : L"");
        CComPtr<IUnknown> control;
        group->InsertControl(labelId, kestora::kControlLabel, text, 1, 3, tipText, &control);
        label.Attach(control, 1, 1);
        // The pointer must be empty before its address is passed to InsertControl again; otherwise
        // the label's reference would be overwritten without being released.
        control.Release();
        group->InsertControl(sliderId, kestora::kControlSlider, text, 1, 3, tipText, &control);
        // The argument after the maximum is a tenth of it: 20 for the cloud slider, 10 for the
        // mesh slider.
        slider.Attach(control, 1, 1, 1, 0.0, 0.0, maximum, maximum / 10, 0);
        // m_pMesh and m_pCloud are still null here, so even a slider event raised by this call
        // would mark nothing.
        slider.SetValue(remembered);
    };
    m_pHostPage->InsertGroup(kCloudGroup, groupCaption, 8, &m_pCloudGroup);
    addSlider(m_pCloudGroup, kCloudLabel, m_CloudLabel, kCloudSlider, m_CloudSlider, kIdsNoiseCloudLevel,
              kIdsNoiseCloudLevelTip, 200, s.wizard->m_NoiseSliderValues[0]);
    m_pHostPage->InsertGroup(kMeshGroup, groupCaption, 8, &m_pMeshGroup);
    addSlider(m_pMeshGroup, kMeshLabel, m_MeshLabel, kMeshSlider, m_MeshSlider, kIdsNoiseMeshShare, 0, 100,
              s.wizard->m_NoiseSliderValues[1]);

    // What was deleted before the page opened stays deleted whatever the
    // preview does.
    if (working->GetObjectType() == OT_MESH) {
        m_pMesh = static_cast<ReMesh*>(working);
        m_WasDeleted.assign(static_cast<size_t>(m_pMesh->GetNumOfFaces()), 0);
        for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
            if (m_pMesh->GetFaceAt(f).IsDeleted()) {
                m_WasDeleted[static_cast<size_t>(f)] = 1;
                ++m_nDeletedFaces;
            }
        if (m_pCloudGroup)
            m_pCloudGroup->SetExpanded(VARIANT_FALSE);
        if (m_pMeshGroup)
            m_pMeshGroup->SetExpanded(VARIANT_TRUE);
        // The slider of the other kind is switched off; its removal method would return at once
        // anyway, because the pointer it works on stays null.
        m_CloudSlider.SetEnabled(false);
    } else {
        m_pCloud = static_cast<RePointCloud*>(working);
        m_WasDeleted.assign(static_cast<size_t>(m_pCloud->GetNumOfPoints()), 0);
        for (int i = 0; i < m_pCloud->GetNumOfPoints(); ++i)
            m_WasDeleted[static_cast<size_t>(i)] = m_pCloud->GetPointAt(i).IsDeleted() ? 1 : 0;
        if (m_pCloudGroup)
            m_pCloudGroup->SetExpanded(VARIANT_TRUE);
        if (m_pMeshGroup)
            m_pMeshGroup->SetExpanded(VARIANT_FALSE);
        m_MeshSlider.SetEnabled(false);
    }
    UpdateMessage();
    m_pHostPage->Show();
    return 1;
}

void uiNoiseRemovePage_c::UpdateMessage()
{
    if (!m_pHostPage)
        return;
    // The count line gives the total and what is left after the current marks. Callers therefore
    // refresh the message after changing flags, not before.
    std::wstring text = Text(kIdsNoiseMessage);
    if (m_pCloud)
        text += Format(kIdsPointCounts, {m_pCloud->GetNumOfPoints(),
                                         m_pCloud->GetNumOfPoints() - m_pCloud->GetNumOfDeletedPoints()});
    else if (m_pMesh)
        text += Format(kIdsTriangleCounts, {m_pMesh->GetNumOfFaces(), m_pMesh->GetNumOfFaces() - m_nDeletedFaces});
    CComBSTR message((Text(kIdsNoiseHeading) + L"\n" + text).c_str());
    m_pHostPage->SetMessageText(message);
}

void uiNoiseRemovePage_c::ClearPreview()
{
    if (m_pMesh) {
        int deleted = 0;
        for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f) {
            // An index beyond the recorded flags counts as not deleted before, so that element
            // comes back to life.
            const bool was = f < static_cast<int>(m_WasDeleted.size()) && m_WasDeleted[static_cast<size_t>(f)];
            m_pMesh->GetFaceAt(f).SetFlag(RE_FLAG_DELETED, was ? 1 : 0);
            deleted += was ? 1 : 0;
        }
        // Edges and vertices have no record of their own. Their flags are cleared completely and,
        // if recorded faces stay deleted, DeleteEdgeAndVertex is run again to work them out from
        // the faces.
        for (int e = 0; e < m_pMesh->GetNumOfEdges(); ++e)
            m_pMesh->GetEdgeAt(e).SetFlag(RE_FLAG_DELETED, 0);
        for (int v = 0; v < m_pMesh->GetNumOfVertices(); ++v)
            m_pMesh->GetVertexAt(v).SetFlag(RE_FLAG_DELETED, 0);
        if (deleted)
            m_pMesh->DeleteEdgeAndVertex();
        // The counter is set to the recorded faces alone, so DeleteSmallClusters can go on
        // counting from it.
        m_nDeletedFaces = deleted;
    } else if (m_pCloud && m_pCloud->GetNumOfDeletedPoints() > 0) {
        for (int i = 0; i < m_pCloud->GetNumOfPoints(); ++i) {
            const bool was = i < static_cast<int>(m_WasDeleted.size()) && m_WasDeleted[static_cast<size_t>(i)];
            m_pCloud->GetPointAt(i).SetFlag(RE_FLAG_DELETED, was ? 1 : 0);
        }
        m_pCloud->UpdateAfterDeletion();
    }
}

// The position only serves to filter out repeated events; the removal methods read the value from
// the slider itself. Clouds with fewer than four points are left alone.
HRESULT uiNoiseRemovePage_c::OnSliderMoved(long id, double position)
{
    if (std::fabs(position - m_dLastSliderValue) < kSliderTolerance)
        return S_OK;
    if (m_pCloud && m_pCloud->GetNumOfPoints() < 4)
        return S_OK;
    m_dLastSliderValue = position;
    if (id == kMeshSlider)
        RemoveMeshNoise();
    else if (id == kCloudSlider)
        RemoveCloudNoise();
    return S_OK;
}

void uiNoiseRemovePage_c::RemoveCloudNoise()
{
    if (!m_pCloud || m_pCloud->GetNumOfPoints() < 1)
        return;
    const double p = m_CloudSlider.GetValue();
    Remember(0, p);
    {
        uiPageOperation_c op(kIdsNoiseProgress, kIdsOutOfMemory, 0);
        // The scores are computed once per page; each move only compares
        // them with a new threshold, which also takes back earlier marks.
        if (!m_pOctTree) {
            // The tree is stored only after SetPointCloud succeeds. After a stop or a refusal
            // m_pOctTree stays null, so the next slider move tries to build it again.
            op.Run([&](const ReProgress& progress) {
                auto tree = std::make_unique<ReOctTree>();
                ReAlgoResult r;
                if (tree->SetPointCloud(m_pCloud, progress)) {
                    m_pOctTree = std::move(tree);
                    r.status = ReAlgoStatus::Done;
                } else if (progress.Stopped()) {
                    r.Stop();
                } else {
                    // Too few live points to score: the user is told why
                    // nothing is previewed.
                    r.Refuse(tree->Reason());
                }
                return r;
            });
        }
        if (m_pOctTree) {
            // The slider value becomes a threshold of 0.006 per unit: position 50 gives 0.3 and
            // the maximum of 200 gives 1.2.
            m_pOctTree->RemoveNoise(p * 0.01 * 0.6, op.Progress());
        } else {
            ClearPreview();  // too small to score, or stopped: nothing removed
        }
    }
    UpdateMessage();
    RedrawViews(m_pHostDoc);
}

void uiNoiseRemovePage_c::RemoveMeshNoise()
{
    if (!m_pMesh)
        return;
    // DeleteSmallClusters only adds marks, so the earlier preview has to go first; without this,
    // moving the slider down would bring no piece back. It also means the pieces are found on the
    // mesh without preview marks.
    ClearPreview();
    const double p = m_MeshSlider.GetValue();
    Remember(1, p);
    if (p != 0)
        DeleteSmallClusters(p / 100);
    UpdateMessage();
    RedrawViews(m_pHostDoc);
}

void uiNoiseRemovePage_c::DeleteSmallClusters(double fraction)
{
    if (m_bClustersPending) {
        // Cleared before the search, so a mesh without small pieces is not clustered again on each
        // move.
        m_bClustersPending = 0;
        std::vector<std::vector<int>> clusters;
        m_pMesh->ClusterByFaceConnectivity(clusters);
        m_SmallClusters.clear();
        // With fewer than two pieces the list stays empty, so a mesh in one piece is never marked
        // as a whole.
        if (clusters.size() < 2)
            return;
        std::vector<double> area(clusters.size(), 0.0);
        for (size_t k = 0; k < clusters.size(); ++k)
            for (int f : clusters[k])
                area[k] += FaceArea(*m_pMesh, f);
        // The chosen clusters are moved, not copied. The indices are distinct, so no cluster is
        // taken twice, and m_SmallClusters keeps the smallest-first order.
        for (int k : SmallPieces(area))
            m_SmallClusters.push_back(std::move(clusters[static_cast<size_t>(k)]));
    }
    const int m = static_cast<int>(m_SmallClusters.size());
    if (m == 0)
        return;
    // Rounds to the nearest count: six small pieces at 40 percent give 2.4 and two are marked, at
    // 5 percent they give 0.3 and none is.
    const int n = static_cast<int>(std::floor(fraction * m + 0.5));
    for (int k = 0; k < std::min(n, m); ++k) {
        for (int f : m_SmallClusters[static_cast<size_t>(k)]) {
            ReTriangle& t = m_pMesh->GetFaceAt(f);
            // Faces that are already deleted are skipped, so m_nDeletedFaces counts each face
            // once.
            if (!t.IsDeleted()) {
                t.SetFlag(RE_FLAG_DELETED, 1);
                ++m_nDeletedFaces;
            }
        }
    }
    // Called once after all faces are marked, so edges and vertices are worked out from the final
    // set of faces.
    if (n > 0)
        m_pMesh->DeleteEdgeAndVertex();
}

long uiNoiseRemovePage_c::HelpTopic() const
{
    return 184820;
}

HRESULT uiNoiseRemovePage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    // With m_bForward at 0 OnPageClosing does not commit, even on an OK or Apply reason, and
    // clears the preview instead.
    m_bForward = 0;
    return LeaveForStep(WS_ALIGN, uiStepDirection::Back, handled);
}

HRESULT uiNoiseRemovePage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    m_bForward = 1;
    m_bClosedForward = 1;
    // Tells OnPageClosing that the wizard goes on: the flags stay on the entity, nothing is
    // physically removed, and the working entity is kept.
    m_bContinueWizard = 1;
    return LeaveForStep(WS_CULL, uiStepDirection::Forward, handled);
}

HRESULT uiNoiseRemovePage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.features)
        return S_OK;
    uiWizardState_s& wizard = *s.wizard;
    bool commit = false;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply)
        commit = m_bForward == 1;
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    // Forward leaves the flags for the next step; OK removes what they mark.
    const bool forward = m_bContinueWizard != 0;
    if (commit) {
        if (m_pMesh && m_nDeletedFaces != 0) {
            // Recorded even when only flags have changed, so that a later cancel goes through
            // RollBack instead of just clearing the preview.
            wizard.m_bModelChangedByPage = 1;
            if (!forward) {
                m_pMesh->ReleaseMemoryAndRebuildMeshTop();
                // A sub-entity means that the wizard worked on a mesh built from a sub-mesh. On OK
                // that mesh gets its own feature and takes the place of the sub-mesh, which is
                // deleted.
                if (ReEntity* sub = wizard.m_pWorkingSubEntity) {
                    s.features->DeleteEntity(sub);
                    s.features->AddEntityFeature(wizard.m_pWorkingEntity, nullptr, 1);
                    wizard.m_pWorkingSubEntity = nullptr;
                }
            }
        } else if (m_pCloud && m_pCloud->GetNumOfDeletedPoints() > 0) {
            if (!forward)
                m_pCloud->RemoveDeletedPoints();
            wizard.m_bModelChangedByPage = 1;
        }
    } else if (m_bCancelled) {
        // Clearing the preview undoes only this page's marks. Changes by earlier steps, or a mesh
        // built from a sub-mesh, need the rollback.
        if (wizard.m_bModelChangedByPage || wizard.m_pWorkingSubEntity)
            s.features->RollBack(wizard.m_bModelChangedByPage);
        else
            ClearPreview();
    } else {
        ClearPreview();
    }
    if (commit && !forward)
        m_bClosedForward = 1;
    // The second argument is true when the wizard ends here, by cancel or by OK without a next
    // step. The working entity is dropped under the same condition.
    EndPageSelection(m_pPart, m_bCancelled || (commit && !forward));
    if (m_bCancelled || (commit && !forward))
        wizard.m_pWorkingEntity = nullptr;
    return S_OK;
}

HRESULT uiNoiseRemovePage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    m_pOctTree.reset();
    m_CloudSlider.Detach();
    m_MeshSlider.Detach();
    m_CloudLabel.Detach();
    m_MeshLabel.Detach();
    m_pCloudGroup.Release();
    m_pMeshGroup.Release();
    ReleaseSlot();
    return S_OK;
}

bool uiNoiseRemovePage_c::Holds(const ReEntity* entity) const
{
    // At most one of the two pointers is set, so at least one of these calls compares with null.
    return EntityTouches(entity, m_pMesh) || EntityTouches(entity, m_pCloud);
}
