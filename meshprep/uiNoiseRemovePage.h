// The noise-removal step of the mesh-preparation wizard: one slider removes
// outlying points of a point cloud, or the small loose pieces of a mesh.
// Each move previews the removal as deleted flags on the entity itself; OK
// makes it physical, Forward hands the flags on to the culling step, Back
// and Cancel take them back.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "meshprep/MeshPrepPart.h"

#include <memory>
#include <vector>

class ReEntity;
class ReMesh;
class ReOctTree;
class RePointCloud;

class uiNoiseRemovePage_c : public uiMeshPrepPage_c {
public:
    static constexpr long kCloudGroup = 100301, kCloudLabel = 100302, kCloudSlider = 100304;
    static constexpr long kMeshGroup = 100305, kMeshLabel = 100306, kMeshSlider = 100307;

    uiNoiseRemovePage_c();
    ~uiNoiseRemovePage_c() override;

    int CreatePage() override;
    void UpdateMessage();
    // Puts the entity's deleted flags back as they were when the page opened.
    void ClearPreview();
    void RemoveCloudNoise();
    void RemoveMeshNoise();
    // Marks the smallest `fraction` of the small pieces deleted (the pieces
    // are found on first use and kept for the page's life).
    void DeleteSmallClusters(double fraction);

    CComPtr<IKestoraPageGroup> m_pCloudGroup;
    CKestoraLabel m_CloudLabel;
    CKestoraNumberbox m_CloudSlider;
    CComPtr<IKestoraPageGroup> m_pMeshGroup;
    CKestoraLabel m_MeshLabel;
    CKestoraNumberbox m_MeshSlider;
    std::unique_ptr<ReOctTree> m_pOctTree;
    ReMesh* m_pMesh = nullptr;
    int m_bClustersPending = 1;
    std::vector<std::vector<int>> m_SmallClusters;
    int m_nDeletedFaces = 0;
    RePointCloud* m_pCloud = nullptr;
    double m_dLastSliderValue = 0.0;
    // Faces or points already deleted when the page opened: the preview
    // never clears them.
    std::vector<char> m_WasDeleted;

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnSliderMoved(long id, double position) override;

private:
    void Remember(int slider, double position);
};
