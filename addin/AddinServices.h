// The add-in's TalvexServices (see features/TalvexServices.h): one object,
// put in use when the module starts.
#pragma once

#include "features/TalvexServices.h"

// Answers the questions of the lower layers by reaching into the part, assembly or global object
// concerned. The class declares no data of its own: state lives in the documents and in the
// add-in's globals, so one object serves every document. Methods that take a part or document
// accept null and then do nothing or return an empty answer.
class AddinServices : public TalvexServices {
public:
    IKestoraApp* Application() override;
    std::wstring LoadText(unsigned id) override;
    std::wstring BitmapPath(const std::wstring& file) override;
    void TellUser(unsigned id) override;
    void TellUserText(const std::wstring& text) override;
    void ReportFailure(HRESULT hr) noexcept override;
    void StartProgress(const std::wstring& title, int lower, int upper) override;
    ReProgressCallback ProgressCallback() override;
    void EndProgress() override;

    CKestoraPart* FindPart(IKestoraDoc* doc) override;
    const void* ActiveConfiguration(CKestoraPart* part) override;
    bool HidingPageOpen(CKestoraPart* part) override;
    FeatureWizardRefs WizardRefs(CKestoraPart* part) override;

    // These two belong together: the sink returned by the first carries a reference that only the
    // second gives back.
    IDispatch* AdviseViewEvents(IKestoraModelView* view, EventHandler handler) override;
    void UnadviseViewEvents(IDispatch* sink) override;
    void RemoveView(CKestoraDocument* doc, IKestoraModelView* view) override;
    // Hands out addresses inside the document, so the result must not outlive it.
    void PartSettings(CKestoraDocument* doc, DocViewPartSettings& out) override;
    void ModelsToDraw(CKestoraDocument* doc, std::vector<DocViewModel>& out) override;
    IKestoraDoc* HostDocument(CKestoraDocument* doc) override;
    bool PartBusy(CKestoraDocument* doc) override;
    void SelectEntity(CKestoraDocument* doc, ReEntity* entity, bool select) override;
    void PickTooLarge(CKestoraDocument* doc) override;
    void PageMouseMove(CKestoraDocument* doc, CDocView* view, int x, int y) override;
    void PageDraw(CKestoraDocument* doc, CDocView* view) override;
    // The three button methods follow one gesture: press, drag, release. The press stops at the
    // first page that takes it, whereas drag and release are offered to both pages that draw with
    // the mouse.
    bool PageLButtonDown(CKestoraDocument* doc, CDocView* view, int x, int y) override;
    void PageMouseDrag(CKestoraDocument* doc, CDocView* view, int x, int y) override;
    bool PageLButtonUp(CKestoraDocument* doc, CDocView* view, int x, int y) override;
    bool EntityDimmed(CKestoraDocument* doc, const ReEntity* entity) override;
    void DeleteSelection(CReveng* addin, CKestoraDocument* doc) override;
    void SelectionChanged(CKestoraDocument* doc) override;
    void HostClearedSelection(CReveng* addin, CKestoraDocument* doc) override;
    // True means the culling page has used the outline and the view must not select with it as
    // well.
    bool PageRegionTool(CKestoraDocument* doc, CDocView* view, const std::vector<ViewPoint>& outline, bool add,
                        bool rectangle) override;
    bool ViewDrawingAllowed() override;
    void DistanceBandColour(int band, unsigned char rgb[3]) override;

    // The entry point for the pages: the structure it fills carries the part that the methods
    // below take as their argument.
    bool ActivePart(uiPagePart& out) override;
    void OpenStep(CKestoraPart* part, int step) override;
    void UpdatePopupMenus(CKestoraPart* part) override;
    void ImportScan(CReveng* addin) override;
    void AbandonWorkerResult(CKestoraPart* part) override;
    void DestroyProgressDialog() override;
    void ShowWorkingEntity(CKestoraPart* part) override;
    bool GestureOrigin(CKestoraPart* part, int& x, int& y) override;
    void RedrawViews(IKestoraDoc* doc) override;
    CKestoraREFeatureManager* FeatureManager(CKestoraPart* part) override;
    CTalvexModel* Model(CKestoraPart* part) override;
    int* PickFilter(CKestoraPart* part) override;
    std::list<ReObject*>* TempObjects(CKestoraPart* part) override;
    void MeshPrepState(CKestoraPart* part, MeshPrepPart& out) override;
    CDocView* ActiveView(CKestoraPart* part) override;
    void ResetSelection(CKestoraPart* part) override;
    void RestoreTextureFlags(CKestoraPart* part) override;
    void DeletePendingObjects(CKestoraPart* part) override;
    bool HasWorkerFrame() override;
    // Order of a worker's calls: begin, then the progress callback while it runs, then
    // PostWorkerDone, then end. Beginning disables Kestora's main window, so a path that skips the
    // end leaves the user locked out.
    void BeginWorkerProgress(const std::wstring& title) override;
    ReProgressCallback WorkerProgressCallback() override;
    void PostWorkerDone() override;
    void EndWorkerProgress() override;
    // Shared by all jobs, since there is only one flag in the process.
    ReCancelFlag* CancelFlag() override;
};
