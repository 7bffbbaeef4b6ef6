// The mesh split step: the user selects reference planes in Kestora, and on
// Next (or OK) the working mesh, or the working sub-mesh, is cut by them
// into pieces that become sub-meshes of the mesh, each in a colour that
// differs from the regions next to it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/ReMesh.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "meshprep/MeshPrepPart.h"

class CDocView;
class ReMesh;
class ReSubMesh;
class ReEntity;

// The view's end-of-frame drawing for a part's split page (none: nothing).
void MeshSplitPageDraw(IKestoraPageHandler5* page, CDocView* view);

// What a committed split changed, kept so that the split step, opened again
// from the step after it, can take the split back exactly: the split mesh as
// it was, its other sub-meshes' face lists, and the working sub-mesh that
// the pieces replaced.  Entities are found again in the model by address
// before they are touched.
struct uiSplitRecord_s {
    ReMesh* pMesh = nullptr;
    std::unique_ptr<ReMesh> before;
    int bMeshShown = 1;
    std::vector<std::pair<ReSubMesh*, std::vector<int>>> siblings;
    std::vector<ReSubMesh*> pieces;
    // The replaced working sub-mesh (none: the split was of the whole mesh).
    int bSubMesh = 0;
    std::vector<int> subFaces;
    std::wstring subName;
    ReColor subColour;
    int bSubShown = 1;
    unsigned subMark = 0;
};

class uiMeshSplitPage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;
    // Rebuilds the plane list from Kestora's selection (reference planes in
    // selection order; other items are passed over).
    void OnPageSelectionChanged() override;
    // The preview, drawn by the view at the end of each frame: the working
    // mesh clipped by the selected planes, each side (each combination of
    // sides, for up to four planes) in its own piece colour, over the mesh
    // as the model pass drew it.
    void DrawSplitPreview();

    CComPtr<IKestoraPageGroup> m_pPlaneGroup;
    CKestoraSelectionbox m_PlaneBox;
    std::vector<RePlane> m_Planes;
    std::vector<std::wstring> m_PlaneNames;
    ReMesh* m_pMesh = nullptr;        // the working mesh, or
    ReSubMesh* m_pSubMesh = nullptr;  // the working sub-mesh
    std::vector<std::vector<int>> m_Pieces;
    std::vector<int> m_PieceColours;
    std::vector<ReSubMesh*> m_NewSubMeshes;  // made by the last commit
    int m_bClosing = 0;
    int m_bSubMeshReplaced = 0;
    int m_bPreviewShown = 0;  // set while a plane is selected

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnSelectionBoxChanged(long id, long count) override;

    // Takes the last committed split back when the step after it asked for
    // it (the part's m_bUndoSplit): the mesh as it was, its sub-meshes, the
    // working entity; 1 when it did.
    int RestorePreviousSplit();

private:
    void FindWorkingEntity();
    void Commit();
    // Selects the planes of the split taken back again in Kestora.
    void SelectRememberedPlanes();
};
