// The surface extraction step of the surface wizard: every region of the
// working mesh becomes an analytic or free-form surface, by the automatic
// run or by the kind the user picks for the selected regions.  The results
// are drawn over the scan until OK hands them to Kestora as surface features
// in one folder; Cancel and Back discard them.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"
#include "pages/uiPageOperation.h"
#include "surface/SurfaceExtraction.h"
#include "surface/uiASEUVMode.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CKestoraREFeatureManager;
class ReSubMesh;

// What the extraction step's Forward keeps for a later Back from the
// completion step: the results (hidden, still in the model's temporary
// objects), the region lists, the name counters, the selection and the
// hidden-surface list.  Dropping it deletes the results.
struct uiExtractionSavedState_s {
    std::unique_ptr<SurfaceExtractionSet> set;
    std::vector<ReSubMesh*> candidates;
    int regionsPresent = 0;
    std::map<ObjectType, int> nameCounters;
    std::vector<ReEntity*> selection;
    std::vector<ReEntity*> hidden;
    std::map<ReEntity*, bool> hostBodies;
    // The network mode's stored networks and Kestora surfaces, by result.
    SurfaceFitStore networks;
    UVHostCurveRefs hostRefs;
};

class uiASEWizardPage_c : public uiBaseWizardPage_c {
public:
    uiASEWizardPage_c();
    ~uiASEWizardPage_c() override;

    int CreatePage() override;
    void OnPageSelectionChanged() override;

    // The free regions of the working area (no result made from them), and
    // those of them that are shown, which the automatic run takes.
    int CountFreeRegions() const;
    int CollectRegions();
    // The automatic run over the collected regions on a worker, with the
    // progress dialog and its Cancel (on the user-interface thread when no
    // worker can be had); a cancelled run leaves the regions and the
    // results as they were.  The page takes the run's end in OnWorkerDone.
    void RunAutomatic();
    bool RunPending() const { return m_pRun != nullptr; }
    void OnWorkerDone() override;
    // The selected regions (and the regions of the selected results) as one
    // surface of the kind; false, with the kind's failure told, when it
    // cannot be fitted.
    bool ExtractSelectedAsType(ObjectType type);
    // Discards the selected results; their regions come back shown and selected.
    void DeleteSelectedSurfaces();
    // Shows the parameters of one result (none: hides them).
    void ShowSurfaceParameters(ReEntity* result);
    void ApplyParameterEdit(long id, double value);
    void UpdatePageMessage();
    // Discards every result, giving the regions back.
    void DiscardResults();
    // Forward: the results and lists go to the part's wizard state; Back
    // from the completion step takes them back (false when nothing was kept).
    void SavePageState();
    bool RestorePageState();
    // Hides the selected results (and their regions) and lists their names
    // in the hidden-surface list.
    void HidePendingSurfaces();
    // Shows every hidden result again, or the one of a row of the list.
    void ShowAllHidden();
    void ShowHidden(long row);
    // The rows chosen in the hidden-surface list mark their results (drawn
    // outlined though hidden); the others lose the mark.
    void HighlightHidden();
    // A result that has a body in Kestora (a surface fitted there, which
    // the set records): the page follows that body's shown state in
    // Kestora's tree, and hiding or showing the result on the page hides or
    // shows the body.
    void BindHostBody(ReEntity* result);
    // The parameter-map view of a result went on or off: the result and its
    // regions hide under the map and come back after it.
    void ShowUnderMap(ReEntity* result, bool mapOn);
    void SyncVisibilityFromHostFaces();
    void OnHostFacesChanged() override { SyncVisibilityFromHostFaces(); }
    // The Fit commands: a surface of the kind fitted to a mesh or region;
    // null when it cannot be fitted.
    ReEntity* FitEntity(ReEntity* entity, ObjectType type);
    // The UV-curve editing of a free-form result is on.
    bool IsUVCurveEditChecked() const { return m_UV.Active(); }

    SurfaceExtractionSet* m_pSet = nullptr;
    std::vector<ReSubMesh*> m_Candidates;
    std::vector<ReEntity*> m_Selection;  // the selected results
    std::vector<ReSubMesh*> m_SelectedRegions;  // selected regions without a result
    std::vector<ReEntity*> m_Hidden;     // results hidden from the view
    ReEntity* m_pShown = nullptr;        // the result whose parameters the boxes show
    // Results with a body in Kestora (the body is the set's record of the
    // result's fitted surface): the shown state the page last gave it or saw.
    std::map<ReEntity*, bool> m_HostBodies;
    int m_bRegionsPresent = 0;
    ExtractionCommitReport m_LastCommit;
    int m_nLastRunOutcome = 0;    // 0 done, 1 stopped, 2 refused
    // What the last automatic run made, kind by kind, for the page message.
    std::wstring m_RunSummary;
    uiASEUVMode_c m_UV;           // the UV-curve network of a free-form result

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnKeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) override;

private:
    // The automatic run in progress: its operation (a worker, or the
    // status bar's progress).
    struct AutomaticRun {
        std::unique_ptr<uiPageOperation_c> op;
        uiPageWorker_c* worker = nullptr;  // op, when the run has a worker
    };
    void FinishAutomatic();
    std::unique_ptr<AutomaticRun> m_pRun;
    bool m_bClosing = false;

    CTalvexModel* Model() const;
    CKestoraREFeatureManager* Features() const;
    ReEntity* WorkingEntity() const;
    bool InWorkingArea(const ReSubMesh& region) const;
    void SetEntityShown(ReEntity* e, bool shown) const;
    void UpdateAutoButton();
    void ShowTypeButtons(bool show);
    void SetTypeButtonsChecked(ObjectType checked);
    void ShowParameterBox(long id, bool show);
    void Redraw() const;
    void SetHostBodyShown(ReEntity* result, bool shown);
    // The result drawn as `object` (itself, or a compound's member), or null.
    ReEntity* ResultDrawnAs(const ReObject* object) const;
    // Makes a click in the view on a result the selection.
    void TakeViewClick();
    int m_nViewClicksSeen = 0;  // the view's selection notices the page has taken

    CComPtr<IKestoraPageGroup> m_pAutoGroup, m_pTypesGroup, m_pHiddenGroup;
public:
    uiPageListBox_c m_HiddenList;  // names of the hidden results, in m_Hidden's order
private:
    CKestoraButton m_btnAuto, m_btnDelete;
    std::map<long, CKestoraBitmapButton> m_TypeButtons;
    std::map<long, CKestoraNumberbox> m_Boxes;
    std::map<long, CKestoraLabel> m_Labels;
    double m_dUnitFactor = 0.001;  // metres per document unit
    long m_nUnit = 0;              // the document's length unit (0 mm ... 4 feet)
};

// Registers the extraction page for its wizard step.
void RegisterSurfaceExtractionPage();
// The open extraction page of a part, or null.
class uiPageSlots_c;
uiASEWizardPage_c* OpenExtractionPage(uiPageSlots_c* pages);
