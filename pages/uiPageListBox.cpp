/*
 * Hosts the list control inside a page's group box and passes its events to the page. Create
 * builds the chain from holder to control to event sink, and Disconnect takes it down starting
 * with the sink. The row methods forward to the control and do nothing, or answer a default, when
 * none is held. PostToPageManager stands apart: it finds the page-manager window through Kestora's
 * frame and queues a message for it.
 */
#include "pages/uiPageListBox.h"

#include "common/ResourceModule.h"
#include "features/TalvexServices.h"
#include "pages/uiPageManager.h"

#include <platform/dll.h>
#include <platform/message.h>

// Posting returns before the message is handled, so whatever a pointer in wParam or lParam refers
// to must stay alive until then.
bool PostToPageManager(UINT message, WPARAM wParam, LPARAM lParam)
{
    IKestoraApp* app = Services().Application();
    CComPtr<IKestoraFrame> frame;
    HWND window = nullptr;
    if (!app || FAILED(app->QueryMainFrame(&frame)) || !frame || FAILED(frame->QueryWindow(&window)) || !window)
        return false;
    // GetDlgItem looks only among the frame's direct children, which is where
    // uiPageManager::CreateUnder puts the window.
    HWND manager = ::GetDlgItem(window, ID_PAGE_MANAGER_WND);
    return manager && ::PostMessageW(manager, message, wParam, lParam);
}

uiPageListBox_c::~uiPageListBox_c() { Disconnect(); }

bool uiPageListBox_c::Create(IKestoraPageGroup* group, long holderId, const std::wstring& caption,
                             const std::wstring& tip, CTalvexModel* model, long sinkId, Handler handler)
{
    // A second Create replaces the first control: the old sink is cut off before anything new is
    // inserted.
    Disconnect();
    if (!group)
        return false;
    CComPtr<IUnknown> control;
    CComBSTR captionText(caption.c_str()), tipText(tip.c_str());
    group->InsertControl(holderId, kestora::kControlActiveX, captionText, 1, 3, tipText, &control);
    CComQIPtr<IKestoraPageActiveX> holder(control);
    if (!holder)
        return false;
    VARIANT_BOOL created = VARIANT_FALSE;
    CComBSTR progId(kTalvexListBoxProgId);
    if (FAILED(holder->SetClassId(progId, &created)) || !created)
        return false;
    CComPtr<IUnknown> object;
    holder->QueryObject(&object);
    CComQIPtr<ITalvexListBox> list(object);
    if (!list)
        return false;
    // The members are set only once the control answers as ITalvexListBox, so each earlier return
    // leaves the object empty, as Disconnect left it.
    m_pHolder = CComQIPtr<IKestoraPageControl>(control);
    m_pList = list;
    m_nSinkId = sinkId;

    // The list's menus and font come from the add-in's resource library.
    CComBSTR resources(s_hResourceDll ? platform::ModuleFileName(s_hResourceDll).c_str() : L"");
    m_pList->SetResourceDll(resources);
    if (model)
        m_pList->SetModel(reinterpret_cast<VARIANT*>(model));  // borrowed: the control never frees it
    CComBSTR tooltip(tip.c_str());
    m_pList->SetToolTipText(tooltip);

    // Every event handler of a page answers S_OK; a failure inside it is
    // told to the user here.
    m_pSink = CEventSink::Create(DIID_ITalvexListBoxEvents, sinkId,
                                 [handler = std::move(handler)](DISPID id, DISPPARAMS* params) -> HRESULT {
                                     ComBarrier([&] {
                                         long row = -1;
                                         std::wstring name;
                                         // Only these four events have a row and a name read from
                                         // their arguments; for the others the handler gets -1 and
                                         // an empty string.
                                         if (id == kListOnSelectItem || id == kListOnDeleteSelection ||
                                             id == kListOnShow || id == kListOnCustomContextMenu) {
                                             row = DispLong(params, 0, -1);
                                             name = DispText(params, 1);
                                         }
                                         handler(id, row, name);
                                     });
                                     return S_OK;
                                 });
    if (FAILED(m_pSink->Advise(m_pList)))
        AtlThrow(E_FAIL);
    return true;
}

void uiPageListBox_c::Disconnect()
{
    // The control's connection point holds its own reference to the sink, so releasing m_pSink
    // alone would let events go on arriving; Unadvise has to come first.
    if (m_pSink)
        m_pSink->Unadvise();
    m_pSink.Release();
    m_pList.Release();
    m_pHolder.Release();
}

void uiPageListBox_c::Add(const std::wstring& text)
{
    if (!m_pList)
        return;
    // By convention a null BSTR reads as an empty string, so a failed allocation throws here and
    // cannot show up as a blank row.
    CComBSTR item(text.c_str());
    if (!item)
        AtlThrow(E_OUTOFMEMORY);
    m_pList->AddString(item);
}

void uiPageListBox_c::Reset()
{
    if (m_pList)
        m_pList->ResetContent();
}

void uiPageListBox_c::DeleteRow(long row)
{
    if (m_pList)
        m_pList->DeleteString(row);
}

long uiPageListBox_c::Find(const std::wstring& text, long startAfter) const
{
    if (!m_pList)
        return -1;
    CComBSTR item(text.c_str());
    LONG found = -1;
    m_pList->FindString(startAfter, item, &found);
    return found;
}

long uiPageListBox_c::Count() const
{
    LONG count = 0;
    if (m_pList)
        m_pList->GetCount(&count);
    return count;
}

std::vector<long> uiPageListBox_c::SelectedRows() const
{
    if (!m_pList)
        return {};
    LONG count = 0;
    m_pList->GetSelCount(&count);
    if (count <= 0)
        return {};
    // Filled with -1 beforehand: if the control counts 3 rows but writes only 4 and 7, the result
    // is 4, 7, -1.
    std::vector<LONG> rows(static_cast<std::size_t>(count), -1);
    m_pList->GetSelItems(count, rows.data());
    return std::vector<long>(rows.begin(), rows.end());
}

void uiPageListBox_c::SelectRow(long row, bool select)
{
    if (m_pList)
        m_pList->SetSel(row, select ? 1 : 0);
}

void uiPageListBox_c::SetSelectedLook(bool on)
{
    if (m_pList)
        m_pList->put_Selected(on ? VARIANT_TRUE : VARIANT_FALSE);
}

void uiPageListBox_c::RemoveFocus()
{
    if (m_pList)
        m_pList->RemoveFocus();
}

void uiPageListBox_c::SetVisible(bool visible)
{
    if (m_pList)
        m_pList->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE);
}

bool uiPageListBox_c::IsEnabled() const
{
    // Without a control, or when the call writes nothing, the answer is true.
    VARIANT_BOOL enabled = VARIANT_TRUE;
    if (m_pList)
        m_pList->get_Enabled(&enabled);
    return enabled != VARIANT_FALSE;
}

void uiPageListBox_c::SetEnabled(bool enabled)
{
    if (m_pList)
        m_pList->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE);
}
