// What the layers below the add-in object need of it: Kestora's application
// object, resource texts, messages and progress, the part document objects
// and their views, pages and wizard state.  The add-in implements this once
// and registers it when its module starts; a layer never includes what lies
// above it, it calls Services().
//
// Each operation's body here is what a layer does without the add-in (a
// layer's own tests): nothing shown, nothing found.  Types of the layers
// above are only named, never used, so this header stays at the bottom.
#pragma once

#include "common/ComBarrier.h"
#include "kernel/ReProgress.h"
#include "kernel/ReTypes.h"
#include "kestora/kestora.h"

#include <functional>
#include <list>
#include <string>
#include <vector>

class CDocView;
class CKestoraDocument;
class CKestoraPart;
class CKestoraREFeatureManager;
class CReveng;
class CTalvexModel;
class ReEntity;
class ReObject;
struct DocViewModel;
struct DocViewPartSettings;
struct MeshPrepPart;
struct uiPagePart;
struct ViewPoint;

// The fields of a part's working state that the deletion and roll-back
// paths read and write; null pointers when the part has no such state.
struct FeatureWizardRefs {
    ReEntity** pWorkingEntity = nullptr;
    ReEntity** pWorkingSubEntity = nullptr;
    bool* pModelChangedByPage = nullptr;
    int bMergePageOpen = 0;
};

class TalvexServices {
public:
    virtual ~TalvexServices() = default;

    // ---- Kestora, texts, messages and progress
    // Kestora's application object; null: no add-in box is declared.
    virtual IKestoraApp* Application() { return nullptr; }
    // String `id` of the add-in's resource library.
    virtual std::wstring LoadText(unsigned id);
    // Full path of a file of the bitmap folder.
    virtual std::wstring BitmapPath(const std::wstring& file) { return file; }
    // Shows resource string `id` in an OK message box.
    virtual void TellUser(unsigned) {}
    // Shows `text` (a page operation's refusal in the kernel's words) in
    // an OK message box.
    virtual void TellUserText(const std::wstring&) {}
    // Tells the user that a call into the add-in failed (the exception
    // barrier's message): E_OUTOFMEMORY as running out of memory, anything
    // else as an unexpected failure.
    virtual void ReportFailure(HRESULT) noexcept {}
    // Kestora's status-bar progress; the callback answers 0 once the user
    // cancelled.
    virtual void StartProgress(const std::wstring&, int, int) {}
    virtual ReProgressCallback ProgressCallback() { return nullptr; }
    virtual void EndProgress() {}

    // ---- Part documents (feature tree)
    // The part object registered for a Kestora document.
    virtual CKestoraPart* FindPart(IKestoraDoc*) { return nullptr; }
    // The part's active configuration, used as an opaque key.
    virtual const void* ActiveConfiguration(CKestoraPart*) { return nullptr; }
    // Whether one of the part's pages that hide entities is open (surface,
    // automatic surfacing, decomposition, extraction, mesh split).
    virtual bool HidingPageOpen(CKestoraPart*) { return false; }
    virtual FeatureWizardRefs WizardRefs(CKestoraPart*) { return {}; }

    // ---- View controllers
    using EventHandler = std::function<HRESULT(DISPID, DISPPARAMS*)>;
    // A sink advised on the view's events that passes each one to the
    // handler, with one reference for the caller; null: no view events.
    virtual IDispatch* AdviseViewEvents(IKestoraModelView*, EventHandler) { return nullptr; }
    // Cuts a sink of AdviseViewEvents off its view and releases it.
    virtual void UnadviseViewEvents(IDispatch* sink)
    {
        if (sink)
            sink->Release();
    }
    // The document object forgets the view and releases it with its
    // controller; without the add-in the controller stays with the document.
    virtual void RemoveView(CKestoraDocument*, IKestoraModelView*) {}
    // The settings of the document's part that all its views share; `out`
    // stays empty when the document is no part.
    virtual void PartSettings(CKestoraDocument*, DocViewPartSettings&) {}
    // The scan models the document's views draw.
    virtual void ModelsToDraw(CKestoraDocument*, std::vector<DocViewModel>&) {}
    // The document's Kestora document (borrowed).
    virtual IKestoraDoc* HostDocument(CKestoraDocument*) { return nullptr; }
    // Whether a page of the part or of Kestora is open.
    virtual bool PartBusy(CKestoraDocument*) { return false; }
    // Selects or deselects an entity together with its feature in Kestora's
    // tree; without the add-in only the entity's flag changes.
    virtual void SelectEntity(CKestoraDocument* doc, ReEntity* entity, bool select);
    // Tells the user that a pick named more than the largest selection
    // buffer holds, so nothing was picked.
    virtual void PickTooLarge(CKestoraDocument*) {}
    // An open page of the part that shows its results in the views: told of
    // every mouse move over a view without a button held, and asked to draw
    // at the end of every frame (the view's matrices current).
    virtual void PageMouseMove(CKestoraDocument*, CDocView*, int, int) {}
    virtual void PageDraw(CKestoraDocument*, CDocView*) {}
    // The open pages that take the left button in a view.  PageLButtonDown:
    // true when a page takes the press; the view's own tool then starts
    // nothing, and the moves with the button held go to PageMouseDrag until
    // the release.  PageLButtonUp is told of every release that followed a
    // press in the view; true when a page used it, and the view then neither
    // picks nor selects.
    virtual bool PageLButtonDown(CKestoraDocument*, CDocView*, int, int) { return false; }
    virtual void PageMouseDrag(CKestoraDocument*, CDocView*, int, int) {}
    virtual bool PageLButtonUp(CKestoraDocument*, CDocView*, int, int) { return false; }
    // Whether a mesh is drawn dimmed while a page is open: it is not what
    // the page works on.
    virtual bool EntityDimmed(CKestoraDocument*, const ReEntity*) { return false; }
    // The Delete key in a view: the add-in's delete command on the
    // document's selection.
    virtual void DeleteSelection(CReveng*, CKestoraDocument*) {}
    // The view's selection of faces or points changed; the part's open
    // pages that work on it are told.
    virtual void SelectionChanged(CKestoraDocument*) {}
    // Kestora cleared its selection while a page of the part is open: the
    // working entity's element selection and the open pages' lists follow.
    virtual void HostClearedSelection(CReveng*, CKestoraDocument*) {}
    // A finished lasso or polygon, or a dragged rectangle as its closed
    // five-point outline in the window, offered to an open page that works
    // on screen regions itself; true when the page took it (the view then
    // selects nothing).  add: Ctrl was held.
    virtual bool PageRegionTool(CKestoraDocument*, CDocView*, const std::vector<ViewPoint>&, bool /*add*/,
                                bool /*rectangle*/)
    {
        return false;
    }
    // Whether Kestora's drawing preferences let the views draw in full while
    // its view tools are used.
    virtual bool ViewDrawingAllowed() { return true; }
    // The deviation analysis's colour of a distance band (0 .. 32), which
    // the surface pages' distance maps paint with too; grey without it.
    virtual void DistanceBandColour(int /*band*/, unsigned char rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 160; }

    // ---- Pages (a part is the page's borrowed part object)
    // The part of Kestora's active document; false without one.
    virtual bool ActivePart(uiPagePart&) { return false; }
    // Opens the page of a wizard step on the active part, through the
    // launcher of the add-in the part names.
    virtual void OpenStep(CKestoraPart* /*part*/, int /*step*/) {}
    virtual void UpdatePopupMenus(CKestoraPart*) {}
    // Imports the scan the scanning application handed to this add-in.
    virtual void ImportScan(CReveng*) {}
    // A page worker finished after its page closed: the part's temporary
    // objects go, the cancel flag clears and the progress dialog goes.
    virtual void AbandonWorkerResult(CKestoraPart*) {}
    virtual void DestroyProgressDialog() {}
    virtual void ShowWorkingEntity(CKestoraPart*) {}
    // Where the view controller's current mouse gesture began; false
    // without a controller.
    virtual bool GestureOrigin(CKestoraPart*, int&, int&) { return false; }
    // Redraws the document's views.
    virtual void RedrawViews(IKestoraDoc*) {}
    // What the part holds that the pages work on.
    virtual CKestoraREFeatureManager* FeatureManager(CKestoraPart*) { return nullptr; }
    virtual CTalvexModel* Model(CKestoraPart*) { return nullptr; }
    // The pick filter the part's views pick with.
    virtual int* PickFilter(CKestoraPart*) { return nullptr; }
    // The part's list of objects its views draw beside the model.
    virtual std::list<ReObject*>* TempObjects(CKestoraPart*) { return nullptr; }
    // The state of the part object the mesh-preparation pages work on; `out`
    // stays empty without one.
    virtual void MeshPrepState(CKestoraPart*, MeshPrepPart&) {}
    // The controller of the part's active view.
    virtual CDocView* ActiveView(CKestoraPart*) { return nullptr; }
    // Ends the part's pick operation and clears its selection.
    virtual void ResetSelection(CKestoraPart*) {}
    // Puts back the texture switches saved when the page set its pick filter.
    virtual void RestoreTextureFlags(CKestoraPart*) {}
    // Deletes the entities kept for Kestora's undo that a page may drop.
    virtual void DeletePendingObjects(CKestoraPart*) {}
    // A page worker's frame: BeginWorkerProgress shows the add-in's progress
    // dialog with the title and disables Kestora's main window, so that only
    // the dialog takes input; WorkerProgressCallback reports into the dialog
    // from the worker (0 once the user cancelled); PostWorkerDone, called by
    // the worker as it ends, has the open page's OnWorkerDone run on the
    // user-interface thread; EndWorkerProgress enables the main window and
    // destroys the dialog.  CancelFlag is the flag the dialog's Cancel sets.
    // Without the add-in there is no worker frame: pages run on the caller.
    virtual bool HasWorkerFrame() { return false; }
    virtual void BeginWorkerProgress(const std::wstring&) {}
    virtual ReProgressCallback WorkerProgressCallback() { return nullptr; }
    virtual void PostWorkerDone() {}
    virtual void EndWorkerProgress() {}
    virtual ReCancelFlag* CancelFlag() { return nullptr; }
};

// The services in use: the add-in's once its module started, else the
// defaults above.
TalvexServices& Services();
// Puts `services` in use (null: the defaults); the caller keeps it alive.
// Returns the services in use before.
TalvexServices* SetServices(TalvexServices* services);

// Runs `body` behind the exception barrier; a failure is told to the user
// through the services in use.
template <class Body>
HRESULT ComBarrier(Body&& body) noexcept
{
    return ComBarrier(std::forward<Body>(body), [](HRESULT hr) noexcept { Services().ReportFailure(hr); });
}
