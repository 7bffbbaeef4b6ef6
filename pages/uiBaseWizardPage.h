// uiBaseWizardPage_c: the base of every property page of the add-in.
// Kestora shows the page and reports what the user does on it through the
// page-handler interface; the base answers every call with a harmless
// default, so a page overrides only the events it cares about.  It also
// carries the members every page shares and the hooks through which the
// page manager hands deferred work to the open pages.
#pragma once

#include "features/TalvexServices.h"
#include "kestora/kestora.h"
#include "pages/uiPageSlots.h"
#include "pages/uiWizardSteps.h"

#include <platform/atl.h>

#include <functional>

class CKestoraPart;
class CTalvexModel;
class ReEntity;

// True when deleting `doomed` takes `held` with it or changes it: the same
// entity, the mesh of a held sub-mesh, or a sub-mesh of a held mesh.
bool EntityTouches(const ReEntity* doomed, const ReEntity* held);

// How a page leaves its wizard step: Kestora's page closes accepted (the
// page's results are committed) or left for another step, and `afterClose`,
// when set, runs once it closed and before the next step opens.
struct uiStepLeave {
    bool accept = false;
    std::function<void()> afterClose;
};

class uiBaseWizardPage_c : public CComObjectRootEx<CComSingleThreadModel>,
                           public IKestoraPageHandler5,
                           public IDispatch {
public:
    uiBaseWizardPage_c();
    virtual ~uiBaseWizardPage_c();
    uiBaseWizardPage_c(const uiBaseWizardPage_c&) = delete;
    uiBaseWizardPage_c& operator=(const uiBaseWizardPage_c&) = delete;

    BEGIN_COM_MAP(uiBaseWizardPage_c)
    COM_INTERFACE_ENTRY(IKestoraPageHandler5)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // IKestoraPageHandler5: each entry runs the like-named On... operation
    // behind an exception barrier.
    HRESULT STDMETHODCALLTYPE PageClosing(long reason) override;
    HRESULT STDMETHODCALLTYPE PageClosed() override;
    HRESULT STDMETHODCALLTYPE HelpRequested(VARIANT_BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE GroupToggled(long id, VARIANT_BOOL state) override;
    HRESULT STDMETHODCALLTYPE GroupNotified(long id, long value) override;
    HRESULT STDMETHODCALLTYPE CheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT STDMETHODCALLTYPE OptionChosen(long id) override;
    HRESULT STDMETHODCALLTYPE ButtonPressed(long id) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedA(long id, long value) override;
    HRESULT STDMETHODCALLTYPE NumberEdited(long id, double value) override;
    HRESULT STDMETHODCALLTYPE ComboChosen(long id, long item) override;
    HRESULT STDMETHODCALLTYPE ListChosen(long id, long item) override;
    HRESULT STDMETHODCALLTYPE SelectionBoxFocused(long id) override;
    HRESULT STDMETHODCALLTYPE SelectionBoxChanged(long id, long count) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedB(long id) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedC(long id) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedD(long id, long value) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedE(long id, long a, long b) override;
    HRESULT STDMETHODCALLTYPE BackRequested(VARIANT_BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE ForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedF(long value) override;
    HRESULT STDMETHODCALLTYPE SelectionOffered(long id, IUnknown* object, long kind, long value,
                                               VARIANT_BOOL* take) override;
    HRESULT STDMETHODCALLTYPE ControlNotifiedG(long id, long value) override;
    HRESULT STDMETHODCALLTYPE SliderMoved(long id, double position) override;
    HRESULT STDMETHODCALLTYPE WhatsNewRequested() override;
    HRESULT STDMETHODCALLTYPE UndoRequested() override;
    HRESULT STDMETHODCALLTYPE SliderReleased(long id, double position) override;
    HRESULT STDMETHODCALLTYPE KeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE MenuEntryChosen(long id) override;
    HRESULT STDMETHODCALLTYPE MenuEntryState(long id, long* state) override;
    HRESULT STDMETHODCALLTYPE PageNotifiedH() override;

    // IDispatch: one type-information record (the handler interface), no
    // dispatch members of its own.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    virtual HRESULT PageExtension(long, long, long, long) { return S_OK; }

    // Closes the Kestora page, accepting it.
    void ClosePage();
    // Builds the page in Kestora (CreateHostPage, controls, Show); 1 when it shows.
    virtual int CreatePage() { return 0; }
    // The first step of CreatePage: true, with the host page shown again,
    // when it exists already.
    bool ShowAgain();
    // Asks Kestora for this page's host page, titled `title`; false when
    // Kestora made none.
    bool OpenHostPage(const std::wstring& title, long options);
    // Empties the part's slot that holds this page and drops its reference.
    void ReleaseSlot();

    // Leaves this page for wizard step `step` (WS_NONE: the wizard ends
    // here): Kestora's page closes, then the step opens; the page object
    // stays alive to the end of the call.  `handled`, when given, tells
    // Kestora that the request was handled.
    HRESULT LeaveForStep(WizardStep_e step, uiStepDirection direction, VARIANT_BOOL* handled = nullptr,
                         const uiStepLeave& how = {});

    // Hooks of the page manager's deferred messages; defaults do nothing.
    virtual void OnPageSelectionChanged() {}
    virtual void OnPagePointPick(int, int) {}
    virtual int PointPickInProgress() const { return 0; }
    virtual void ApplyRegionTool() {}
    virtual int RegionPickStep() const { return 0; }
    virtual void OnListFocus(long) {}
    virtual void OnListCleared(long) {}
    virtual void OnListItemDeleted(long, long) {}
    virtual void OnDeferredShow() {}
    virtual void OnWorkerDone() {}
    // Kestora changed the visibility of faces the page shows.
    virtual void OnHostFacesChanged() {}

    // True when the page works on `entity`, so that it may not be deleted
    // (or lose elements) while the page is open.  A page that does not say
    // what it holds claims every scan entity of its part.
    virtual bool WorksOn(const ReEntity* entity) const;

    CComPtr<IKestoraPage> m_pHostPage;
    int m_bClosedForward = 0;
    int m_bForward = 1;
    int m_bCancelled = 0;
    int m_bContinueWizard = 0;
    // Set when Kestora deleted an entity the page works on: the page is
    // cancelled when the deletion is over (the entity is kept until then).
    int m_bEntityGone = 0;
    CKestoraPart* m_pPart = nullptr;  // the part document object (borrowed), set by the launcher
    CComPtr<IKestoraDoc> m_pHostDoc;
    // The part's slot holding this page, set by the launcher.
    uiPageSlots_c* m_pSlots = nullptr;
    uiPageSlot m_Slot = nullptr;

protected:
    // The topic of the add-in's help file that the page's Help opens; 0:
    // the page has none, and Help is left to Kestora.
    virtual long HelpTopic() const { return 0; }
    // Opens wizard step `step` on the page's part as the page leaves for it
    // (through the add-in's launcher).
    virtual void OpenWizardStep(WizardStep_e step, uiStepDirection direction);

    // The handler operations a page overrides.
    virtual HRESULT OnPageClosing(long) { return S_OK; }
    virtual HRESULT OnPageClosed() { return S_OK; }
    virtual HRESULT OnHelpRequested(VARIANT_BOOL* handled);
    virtual HRESULT OnCheckboxToggled(long, VARIANT_BOOL) { return S_OK; }
    virtual HRESULT OnOptionChosen(long) { return S_OK; }
    virtual HRESULT OnButtonPressed(long) { return S_OK; }
    virtual HRESULT OnNumberEdited(long, double) { return S_OK; }
    virtual HRESULT OnComboChosen(long, long) { return S_OK; }
    virtual HRESULT OnListChosen(long, long) { return S_OK; }
    virtual HRESULT OnSelectionBoxFocused(long) { return S_OK; }
    virtual HRESULT OnSelectionBoxChanged(long, long) { return S_OK; }
    virtual HRESULT OnBackRequested(VARIANT_BOOL*) { return S_OK; }
    virtual HRESULT OnForwardRequested(VARIANT_BOOL*) { return S_OK; }
    virtual HRESULT OnSelectionOffered(long, IUnknown*, long, long, VARIANT_BOOL*) { return S_OK; }
    virtual HRESULT OnSliderMoved(long, double) { return S_OK; }
    virtual HRESULT OnSliderReleased(long, double) { return S_OK; }
    virtual HRESULT OnKeyPressed(long, long, long, long, VARIANT_BOOL* handled)
    {
        if (handled)
            *handled = VARIANT_FALSE;
        return S_OK;
    }
    virtual HRESULT OnUndoRequested() { return S_OK; }
    virtual HRESULT OnMenuEntryChosen(long) { return S_OK; }
    virtual HRESULT OnMenuEntryState(long, long*) { return S_OK; }
};

// Asks Kestora for a property page run by `page`.  0 for a missing
// application, page object or out pointer, or a page object without the
// handler interface; 1 otherwise, whether or not Kestora made the page (the
// caller tests *hostPage).
int CreateHostPage(IKestoraApp* app, IUnknown* page, BSTR title, IKestoraPage** hostPage, long options);

// A new page object of class `Page`, held by the returned reference; null
// when it cannot be made.
template <class Page>
CComPtr<uiBaseWizardPage_c> CreateWizardPage()
{
    CComObject<Page>* page = nullptr;
    CComObject<Page>::CreateInstance(&page);
    return CComPtr<uiBaseWizardPage_c>(page);
}
