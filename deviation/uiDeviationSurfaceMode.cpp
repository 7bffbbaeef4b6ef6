// The deviation page's surface mode: how far each vertex of the reference
// mesh lies from the picked host faces, measured perpendicular to the face
// it lies over; the faces painted in bands, the mesh in its vertices'
// colours.
#include "deviation/uiDeviationAnalysisPage.h"

#include <platform/mfc.h>

#include <algorithm>
#include <cmath>

#include "common/ResourceModule.h"
#include "kernel/ReMesh.h"
#include "pages/uiPageOperation.h"

bool uiDeviationAnalysisPage_c::ComputeSurfaceToMesh()
{
    struct WorkMeshScope {
        uiDeviationAnalysisPage_c* page;
        ~WorkMeshScope() { page->EndWorkMesh(); }
    } scope{this};
    ReMesh* ref = BeginWorkMesh();
    if (!ref || ref->GetNumOfVertices() == 0 || ref->GetNumOfFaces() == 0) {
        ShowMessage(kIdsDevNeedReference);
        return false;
    }
    if (m_vecHostFaces.empty()) {
        ShowMessage(kIdsDevStatusPickFaces);
        return false;
    }
    CWaitCursor wait;
    std::vector<IKestoraFace*> faces;
    for (const auto& f : m_vecHostFaces)
        faces.push_back(f);
    // The last result stays on show until the new one is complete: a
    // stopped or refused computation leaves no half-painted view.
    uiPageOperation_c op(kIdsDevProgress, kIdsOutOfMemory, kIdsDevFacesRefused);
    DeviationSurfaceResult result = op.Run([&](const ReProgress& progress) {
        SurfaceToMeshDeviationParams params;
        params.progress = progress;
        params.nSlider = SliderPosition();
        return ComputeSurfaceDeviation(*ref, faces, params);
    });
    op.Finish();
    if (op.Outcome() == uiOperationOutcome::Refused) {
        ShowMessage(kIdsDevFacesRefused, L" " + OperationReasonOf(result));
        return false;
    }
    if (!op.Done())
        return false;
    if (result.nMeasured == 0) {
        ShowMessage(kIdsDevNoVertexOverFaces);
        return false;
    }
    RestoreTargetColours();
    // The per-vertex arrays hold a million entries on a large scan: each is
    // kept once, moved to the member that reads it (the colouring of the
    // faces reads the target's deviations).
    m_vecVertexFace = std::move(result.faceOf);
    // The reference wears the map: it is the one compared mesh (a mesh
    // built from a reference sub-mesh is drawn in the sub-mesh's place).
    if (m_pBuiltWorkMesh)
        ref = ShowInPlaceOf(m_pRefMesh, std::move(m_pBuiltWorkMesh));
    m_vecTargetMeshes = {ref};
    m_vecTargetDeviations.clear();
    m_vecTargetDeviations.push_back(std::move(result.deviations));
    m_vecTargetFootPoints.clear();
    m_vecTargetFootPoints.push_back(std::move(result.footPoints));
    m_vecTargetVertexPoints.clear();
    m_vecTargetVertexPoints.push_back(std::move(result.points));
    m_SurfaceResult = std::move(result);
    ColorTargetMeshes(0);
    m_bHasResult = 1;
    // The page states the figures and how many vertices lie over no face.
    std::wstring summary = StatisticsSummary(kIdsDevSurfaceSummary, static_cast<std::size_t>(std::max(m_SurfaceResult.nOutOfSurface, 0)));
    if (!m_SurfaceResult.unusableFaces.empty()) {
        std::wstring names;
        std::vector<int> named;
        for (int f : m_SurfaceResult.unusableFaces) {
            // Named by the box's item that brought the face, once an item.
            const int item = FaceItemNumber(f);
            if (item > 0 && std::find(named.begin(), named.end(), item) != named.end())
                continue;
            named.push_back(item);
            const std::size_t i = static_cast<std::size_t>(item - 1);
            names += (names.empty() ? L"" : L", ") +
                     (item > 0 && i < m_vecSelectionNames.size() ? m_vecSelectionNames[i] : std::to_wstring(f + 1));
        }
        summary += L" " + mgLoadResourceString(kIdsDevFacesLeftOut) + names;
    }
    ShowMessageText(summary);
    UpdateButtons();
    m_btnCompute.SetEnabled(false);  // until the inputs or the slider change
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
    return true;
}
