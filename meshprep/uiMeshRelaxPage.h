// The sampling and reconstruction step of the mesh-preparation wizard.  A
// point cloud is thinned to a chosen number of points (previewed as deleted
// flags) and Forward builds a triangle mesh from the points kept, which then
// replaces the cloud; large clouds are built on a worker thread behind the
// add-in's progress dialog, whose Cancel leaves the cloud as it was.  A
// working mesh has the decimation page of its own (uiMeshDecimatePage_c).
#pragma once

#include "meshprep/CloudReconstruction.h"
#include "meshprep/MeshPrepPart.h"
#include "meshprep/uiRelaxOperation.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageOperation.h"

#include <memory>
#include <vector>

class ReEntity;
class ReMesh;
class RePointCloud;

enum SampleMethod_e { SAMPLE_RANDOM = 0, SAMPLE_UNIFORM = 1, SAMPLE_CURVATURE = 2, SAMPLE_CURVATURE_MODE1 = 3 };

class uiMeshRelaxPage_c : public uiMeshPrepPage_c {
public:
    static constexpr long kMainGroup = 10153, kPercentLabel = 10154, kPercentBox = 10155, kPercentSlider = 10156;
    static constexpr long kTargetLabel = 10157, kTargetBox = 10158, kReconstructOption = 10159;
    static constexpr long kOptionRandom = 10141, kOptionUniform = 10142, kOptionCurvature = 10143,
                          kOptionCurvatureEven = 10144;
    // Below this many points the mesh is built at once on the user-interface
    // thread; from it on, on a worker.
    static constexpr int kSynchronousLimit = 15000;

    uiMeshRelaxPage_c();
    ~uiMeshRelaxPage_c() override;

    int CreatePage() override;
    void UpdateMessage(int flag);
    void ApplyOperation();
    int SampleCloud();
    void DecimateMesh();
    // Puts the entity back as it was when the page opened.
    void RestoreInitialState();
    void StartReconstruction();
    // The build itself: on the user-interface thread or on the worker.
    void ReconstructMesh(const ReProgress& progress);
    // On the user-interface thread once the build ended.
    void OnReconstructionDone();
    void OnWorkerDone() override;

    // The percentage to remove as a count kept, and back.
    int KeptFor(int percent) const;
    int PercentFor(int kept) const;

    RelaxOperation_e m_nOperation = RELAX_IDLE;
    CComPtr<IKestoraPageGroup> m_pMainGroup;
    CKestoraNumberbox m_PercentSlider;
    CKestoraLabel m_lblPercent;
    CKestoraNumberbox m_numPercent;
    CKestoraLabel m_lblTarget;
    CKestoraNumberbox m_numTarget;
    CKestoraCheckbox m_chkReconstructOption;
    int m_nLastPercent = 0;
    CKestoraOption m_optRandom, m_optUniform, m_optCurvature, m_optCurvatureMode1;
    SampleMethod_e m_nSampleMethod = SAMPLE_RANDOM;
    RePointCloud* m_pCloud = nullptr;
    int m_bFirstOperation = 1;
    // The cloud's curvature, computed by the first curvature sampling and
    // kept for the following ones.
    std::vector<float> m_Curvature;
    int m_bOutOfMemory = 0;
    int m_nPercent = 0;
    int m_nTargetCount = 0;
    int m_bReconstructed = 0;
    std::unique_ptr<ReMesh> m_pResultMesh;
    int m_bSynchronous = 0;
    int m_bClosing = 0;
    RePoint<float> m_ptCentre;
    double m_dScale = 1.0;
    int m_bWorkerRunning = 0;
    int m_bLastCancelled = 0;  // the last build was cancelled
    int m_nReconstructOption = 0;  // check box 10159 as the build started

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnOptionChosen(long id) override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnSliderMoved(long id, double position) override;
    HRESULT OnSliderReleased(long id, double position) override;

private:
    int BaseCount() const;
    void ApplyPendingEdits(bool anyOperation);

    // The running build: on a worker (m_pWorker) or here.
    std::unique_ptr<uiPageOperation_c> m_pOperation;
    uiPageWorker_c* m_pWorker = nullptr;
    CloudMeshBuild m_Build;
    int m_bForwardPressed = 0;
};
