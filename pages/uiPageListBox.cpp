#include "pages/uiPageListBox.h"

#include "common/ComBarrier.h"
#include "common/ResourceModule.h"
#include "features/TalvexServices.h"
#include "pages/uiPageManager.h"

#include <platform/dll.h>
#include <platform/message.h>

namespace {

VARIANT* Argument(DISPPARAMS* p, UINT i)
{
    // Dispatch arguments arrive last first.
    return p && i < p->cArgs ? &p->rgvarg[p->cArgs - 1 - i] : nullptr;
}

long LongArgument(DISPPARAMS* p, UINT i)
{
    const VARIANT* v = Argument(p, i);
    if (!v)
        return -1;
    switch (v->vt) {
    case VT_I4: return v->lVal;
    case VT_I2: return v->iVal;
    default: return -1;
    }
}

std::wstring TextArgument(DISPPARAMS* p, UINT i)
{
    const VARIANT* v = Argument(p, i);
    if (!v || v->vt != VT_BSTR || !v->bstrVal)
        return {};
    return std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
}

} // namespace

// The dispatch sink on the control's event interface.  Unadvise cuts the
// handler off, so a control that still holds the sink reaches nobody.
class uiPageListBox_c::Sink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    HRESULT _InternalQueryInterface(REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != DIID_ITalvexListBoxEvents)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        if (!m_Handler)
            return S_OK;
        CComPtr<IDispatch> alive(this);  // the handler may close the page and drop this sink
        const Handler handler = m_Handler;
        // Every event handler of a page answers S_OK; a failure inside it is
        // told to the user here.
        ComBarrier(
            [&] {
                long row = -1;
                std::wstring name;
                if (id == kListOnSelectItem || id == kListOnDeleteSelection || id == kListOnShow ||
                    id == kListOnCustomContextMenu) {
                    row = LongArgument(params, 0);
                    name = TextArgument(params, 1);
                }
                handler(id, row, name);
            },
            [](HRESULT hr) { Services().ReportFailure(hr); });
        return S_OK;
    }

    HRESULT Advise(IUnknown* source)
    {
        CComQIPtr<IConnectionPointContainer> container(source);
        if (!container)
            return E_NOINTERFACE;
        container->FindConnectionPoint(DIID_ITalvexListBoxEvents, &m_pPoint);
        DWORD cookie = 0;
        if (!m_pPoint || FAILED(m_pPoint->Advise(static_cast<IDispatch*>(this), &cookie))) {
            m_pPoint.Release();
            return E_FAIL;
        }
        m_dwCookie = cookie;
        return S_OK;
    }
    void Unadvise()
    {
        m_Handler = nullptr;
        if (m_pPoint)
            m_pPoint->Unadvise(m_dwCookie);
        m_pPoint.Release();
    }

    Handler m_Handler;

private:
    CComPtr<IConnectionPoint> m_pPoint;
    DWORD m_dwCookie = 0;
};

bool PostToPageManager(UINT message, WPARAM wParam, LPARAM lParam)
{
    IKestoraApp* app = Services().Application();
    CComPtr<IKestoraFrame> frame;
    HWND window = nullptr;
    if (!app || FAILED(app->QueryMainFrame(&frame)) || !frame || FAILED(frame->QueryWindow(&window)) || !window)
        return false;
    HWND manager = ::GetDlgItem(window, ID_PAGE_MANAGER_WND);
    return manager && ::PostMessageW(manager, message, wParam, lParam);
}

uiPageListBox_c::~uiPageListBox_c() { Disconnect(); }

bool uiPageListBox_c::Create(IKestoraPageGroup* group, long holderId, const std::wstring& caption,
                             const std::wstring& tip, CTalvexModel* model, long sinkId, Handler handler)
{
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

    CComObject<Sink>* sink = nullptr;
    CComObject<Sink>::CreateInstance(&sink);
    if (!sink)
        AtlThrow(E_OUTOFMEMORY);
    m_pSink = sink;
    sink->m_Handler = std::move(handler);
    if (FAILED(sink->Advise(m_pList)))
        AtlThrow(E_FAIL);
    return true;
}

void uiPageListBox_c::Disconnect()
{
    if (m_pSink)
        static_cast<CComObject<Sink>*>(m_pSink.p)->Unadvise();
    m_pSink.Release();
    m_pList.Release();
    m_pHolder.Release();
}

void uiPageListBox_c::Add(const std::wstring& text)
{
    if (!m_pList)
        return;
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
