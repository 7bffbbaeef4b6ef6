/*
 * Stands between Kestora's page events and the pages derived from this base. OpenHostPage asks for
 * a host page with this object as its handler; Kestora's calls then arrive at the handler entries,
 * which either run their On... operation inside ComBarrier or just answer S_OK. The part's slot
 * holds a reference to the page: PageClosed gives it up, and LeaveForStep takes one of its own
 * while it closes the host page and opens the next step.
 */
#include "pages/uiBaseWizardPage.h"

#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"

bool EntityTouches(const ReEntity* doomed, const ReEntity* held)
{
    if (!doomed || !held)
        return false;
    if (doomed == held)
        return true;
    // Gives null for anything but a sub-mesh. Both arguments are non-null here, so a null parent
    // matches neither. Two sub-meshes of the same mesh do not touch each other: each one's parent
    // is the mesh, not the other sub-mesh.
    auto parentOf = [](const ReEntity* e) -> const ReEntity* {
        return e->GetObjectType() == OT_SUBMESH ? static_cast<const ReSubMesh*>(e)->GetParentMesh() : nullptr;
    };
    return parentOf(held) == doomed || parentOf(doomed) == held;
}

bool uiBaseWizardPage_c::WorksOn(const ReEntity* entity) const
{
    return entity != nullptr;
}

uiBaseWizardPage_c::uiBaseWizardPage_c() = default;

uiBaseWizardPage_c::~uiBaseWizardPage_c()
{
    m_pHostDoc.Release();
    m_pHostPage.Release();
}

bool uiBaseWizardPage_c::ShowAgain()
{
    if (!m_pHostPage)
        return false;
    m_pHostPage->Show();
    return true;
}

bool uiBaseWizardPage_c::OpenHostPage(const std::wstring& title, long options)
{
    CComBSTR text(title.c_str());
    // The cast picks one base, since the class reaches IUnknown through both the handler interface
    // and IDispatch and a plain conversion would be ambiguous. The return value is passed over
    // because it is 1 even when Kestora made no page; the pointer decides.
    CreateHostPage(Services().Application(), static_cast<IKestoraPageHandler5*>(this), text, &m_pHostPage, options);
    return m_pHostPage != nullptr;
}

void uiBaseWizardPage_c::ClosePage()
{
    if (m_pHostPage)
        m_pHostPage->Close(1);
}

HRESULT uiBaseWizardPage_c::PageClosing(long reason)
{
    return ComBarrier([&] { return OnPageClosing(reason); });
}
HRESULT uiBaseWizardPage_c::PageClosed()
{
    // ReleaseSlot may drop the last other reference, so this one keeps the object alive until the
    // method returns.
    CComPtr<IKestoraPageHandler5> alive(this);
    const HRESULT hr = ComBarrier([&] { return OnPageClosed(); });
    // Runs after the barrier, so the slot is emptied even when OnPageClosed fails or throws.
    ReleaseSlot();
    return hr;
}

void uiBaseWizardPage_c::ReleaseSlot()
{
    if (!m_pSlots || !m_Slot)
        return;
    // m_Slot is a pointer to member, so this refers to the slot itself and clearing it empties the
    // part's entry. A slot that by now holds another page is left alone, with that page's
    // reference.
    IKestoraPageHandler5*& held = m_pSlots->*m_Slot;
    if (held == static_cast<IKestoraPageHandler5*>(this)) {
        held = nullptr;
        m_pSlots = nullptr;
        // Comes last because it may destroy the object. With m_pSlots cleared before it, a second
        // call returns early and cannot release twice.
        Release();
    }
}
HRESULT uiBaseWizardPage_c::HelpRequested(VARIANT_BOOL* handled)
{
    return ComBarrier([&] { return OnHelpRequested(handled); });
}

HRESULT uiBaseWizardPage_c::OnHelpRequested(VARIANT_BOOL* handled)
{
    // Topic 0 returns with *handled unwritten, which leaves Help to Kestora.
    const long topic = HelpTopic();
    if (topic == 0)
        return S_OK;
    if (IKestoraApp* app = Services().Application()) {
        CComBSTR file(L"Ombrix.chm");
        VARIANT_BOOL ok = VARIANT_FALSE;
        app->OpenHelpTopic(file, topic, &ok);
    }
    if (handled)
        *handled = VARIANT_TRUE;
    return S_OK;
}

// The order matters: close, afterClose, next step, then the answer to Kestora. There is no barrier
// here, so an exception from afterClose travels on to the caller, which is a handler entry's
// barrier when an On... operation made the call.
HRESULT uiBaseWizardPage_c::LeaveForStep(WizardStep_e step, uiStepDirection direction, VARIANT_BOOL* handled,
                                         const uiStepLeave& how)
{
    // Closing the host page may drop the last reference to this page.
    CComPtr<uiBaseWizardPage_c> keep(this);
    // 1 accepts the page, as in ClosePage; the default uiStepLeave gives -1, leaving without
    // accepting.
    if (m_pHostPage)
        m_pHostPage->Close(how.accept ? 1 : -1);
    if (how.afterClose)
        how.afterClose();
    // With WS_NONE no step opens, but afterClose has still run and the request is still reported
    // as handled.
    if (step != WS_NONE)
        OpenWizardStep(step, direction);
    if (handled)
        *handled = VARIANT_TRUE;
    return S_OK;
}

// The base ignores the direction; an override that needs it receives it here. m_pPart must be set
// by then.
void uiBaseWizardPage_c::OpenWizardStep(WizardStep_e step, uiStepDirection)
{
    Services().OpenStep(m_pPart, step);
}

HRESULT uiBaseWizardPage_c::GroupToggled(long, VARIANT_BOOL) { return S_OK; }
HRESULT uiBaseWizardPage_c::GroupNotified(long, long) { return S_OK; }
// Exceptions must not cross the COM boundary into Kestora, so entries that run page code go
// through ComBarrier. Those that only return S_OK have nothing to guard.
HRESULT uiBaseWizardPage_c::CheckboxToggled(long id, VARIANT_BOOL checked)
{
    return ComBarrier([&] { return OnCheckboxToggled(id, checked); });
}
HRESULT uiBaseWizardPage_c::OptionChosen(long id)
{
    return ComBarrier([&] { return OnOptionChosen(id); });
}
HRESULT uiBaseWizardPage_c::ButtonPressed(long id)
{
    return ComBarrier([&] { return OnButtonPressed(id); });
}
HRESULT uiBaseWizardPage_c::ControlNotifiedA(long, long) { return S_OK; }
HRESULT uiBaseWizardPage_c::NumberEdited(long id, double value)
{
    return ComBarrier([&] { return OnNumberEdited(id, value); });
}
HRESULT uiBaseWizardPage_c::ComboChosen(long id, long item)
{
    return ComBarrier([&] { return OnComboChosen(id, item); });
}
HRESULT uiBaseWizardPage_c::ListChosen(long id, long item)
{
    return ComBarrier([&] { return OnListChosen(id, item); });
}
HRESULT uiBaseWizardPage_c::SelectionBoxFocused(long id)
{
    return ComBarrier([&] { return OnSelectionBoxFocused(id); });
}
HRESULT uiBaseWizardPage_c::SelectionBoxChanged(long id, long count)
{
    return ComBarrier([&] { return OnSelectionBoxChanged(id, count); });
}
HRESULT uiBaseWizardPage_c::ControlNotifiedB(long) { return S_OK; }
HRESULT uiBaseWizardPage_c::ControlNotifiedC(long) { return S_OK; }
HRESULT uiBaseWizardPage_c::ControlNotifiedD(long, long) { return S_OK; }
HRESULT uiBaseWizardPage_c::ControlNotifiedE(long, long, long) { return S_OK; }
// The default operation leaves *handled unwritten, and so does the one for ForwardRequested. An
// override that ends in LeaveForStep can pass the pointer on to have it set.
HRESULT uiBaseWizardPage_c::BackRequested(VARIANT_BOOL* handled)
{
    return ComBarrier([&] { return OnBackRequested(handled); });
}
HRESULT uiBaseWizardPage_c::ForwardRequested(VARIANT_BOOL* handled)
{
    return ComBarrier([&] { return OnForwardRequested(handled); });
}
HRESULT uiBaseWizardPage_c::ControlNotifiedF(long) { return S_OK; }
// The default operation does not write *take; a page that accepts or refuses selections does so in
// its override.
HRESULT uiBaseWizardPage_c::SelectionOffered(long id, IUnknown* object, long kind, long value, VARIANT_BOOL* take)
{
    return ComBarrier([&] { return OnSelectionOffered(id, object, kind, value, take); });
}
HRESULT uiBaseWizardPage_c::ControlNotifiedG(long, long) { return S_OK; }
HRESULT uiBaseWizardPage_c::SliderMoved(long id, double position)
{
    return ComBarrier([&] { return OnSliderMoved(id, position); });
}
HRESULT uiBaseWizardPage_c::WhatsNewRequested() { return S_OK; }
HRESULT uiBaseWizardPage_c::UndoRequested()
{
    return ComBarrier([&] { return OnUndoRequested(); });
}
HRESULT uiBaseWizardPage_c::SliderReleased(long id, double position)
{
    return ComBarrier([&] { return OnSliderReleased(id, position); });
}
// Here the default does write its answer: *handled becomes VARIANT_FALSE.
HRESULT uiBaseWizardPage_c::KeyPressed(long key, long message, long a, long b, VARIANT_BOOL* handled)
{
    return ComBarrier([&] { return OnKeyPressed(key, message, a, b, handled); });
}
HRESULT uiBaseWizardPage_c::MenuEntryChosen(long id)
{
    return ComBarrier([&] { return OnMenuEntryChosen(id); });
}
HRESULT uiBaseWizardPage_c::MenuEntryState(long id, long* state)
{
    return ComBarrier([&] { return OnMenuEntryState(id, state); });
}
HRESULT uiBaseWizardPage_c::PageNotifiedH() { return S_OK; }

HRESULT uiBaseWizardPage_c::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}
HRESULT uiBaseWizardPage_c::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;  // Kestora's published type library is not on this system
}
HRESULT uiBaseWizardPage_c::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }
// GetIDsOfNames gives out no ids, so there is no member an id could name.
HRESULT uiBaseWizardPage_c::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return DISP_E_MEMBERNOTFOUND;
}

int CreateHostPage(IKestoraApp* app, IUnknown* page, BSTR title, IKestoraPage** hostPage, long options)
{
    if (!app || !page || !hostPage)
        return 0;
    *hostPage = nullptr;
    // Checks that the page answers the handler interface before Kestora is asked for anything. The
    // reference taken for this is dropped on return.
    CComQIPtr<IKestoraPageHandler5> handler(page);
    if (!handler)
        return 0;
    long error = 0;
    // *hostPage was set to null above, so it stays null if Kestora writes no page. The error code
    // is not passed on, which leaves that pointer as the caller's only sign of failure.
    app->NewPropertyPage(title, options, page, &error, hostPage);
    return 1;
}
