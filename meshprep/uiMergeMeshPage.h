// The mesh-merge page: while it is open, the shown and selected meshes and
// sub-meshes are checked for overlap (the view colours the overlapping
// faces); closing it with OK merges them into new meshes, one named host
// step that Kestora can undo.
#pragma once

#include "kernel/ReObject.h"
#include "kernel/algo/MeshMerge.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "meshprep/MeshPrepPart.h"

#include <memory>
#include <utility>
#include <vector>

class ReEntity;
class ReMesh;
class ReSubMesh;

class uiMergeMeshPage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;
    // Collects the inputs and finds their overlap.
    void DetectOverlap();
    // Merges the inputs of the last detection (after OK).  The model changes
    // only once the kernel merge has succeeded.
    void MergeMeshes();
    void OnPageSelectionChanged() override { DetectOverlap(); }

    CComPtr<IKestoraPageGroup> m_pMeshGroup;
    CKestoraSelectionbox m_MeshBox;
    // The inputs of the last detection in model order: the mesh, and the
    // sub-mesh it was built from (null for a whole mesh).
    std::vector<std::pair<ReMesh*, ReSubMesh*>> m_MergeInputs;
    // The meshes built from sub-meshes (not in the model).
    std::vector<std::unique_ptr<ReMesh>> m_BuiltMeshes;
    // One overlap class per face of each input (kOverlapFree, ...Dropped, ...Kept).
    ReOverlapResult m_Overlap;
    // The view shows the inputs in the colours of their overlap: a vertex of
    // an overlapping face in m_OverlapColor, the others in m_FreeColor.
    ReColor m_OverlapColor{255, 0, 0}, m_FreeColor{0, 255, 0};
    int m_bMergeOnClose = 0;
    // What the last merge did: meshes added, inputs removed (for the report
    // and the tests).
    int m_nMergedMeshes = 0;
    int m_nRemovedInputs = 0;

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnSelectionBoxChanged(long id, long count) override;
    HRESULT OnSelectionOffered(long id, IUnknown* object, long kind, long value, VARIANT_BOOL* take) override;

private:
    void ClearDetection();
    // Colours the whole-mesh inputs by their face classes, keeping their
    // own vertex colours to give back.
    void ShowOverlap();
    void HideOverlap();
    std::vector<std::pair<ReMesh*, std::vector<ReColor>>> m_SavedColours;
};
