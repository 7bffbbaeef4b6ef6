/*
 * Implements the automation side of the list control: calls arrive through ITalvexListBox and are
 * turned into list-box messages or member changes on the control's one CReListBox window. Nearly
 * all of them run inside ListBarrier, which keeps C++ exceptions from crossing the COM boundary
 * and names TellListFailure as the way to tell the user. Property changes are noted in
 * m_bModified, and those that alter the look also raise m_nRedraws. The resource library is shared
 * by the controls of the process: the first successful SetResourceDll loads it, and later failure
 * messages take their words from it.
 */
#include "CTalvexListBoxCtrl.h"

#include "common/ComBarrier.h"
#include "common/TalvexModel.h"
#include "talvexres/ResourceIds.h"
#include "talvexres/StringLoader.h"

#include <platform/dll.h>
#include <platform/path.h>
#include <platform/registry.h>

#include <algorithm>
#include <filesystem>

// Shared by all controls in the process, so no single control may free it; the module object in
// TalvexListBox.cpp frees it when it is destroyed.
HMODULE g_hResourceDll = nullptr;

namespace {

// Automation's true is -1, not 1, so the list's int flags must be mapped and not merely cast: 1
// becomes VARIANT_TRUE (-1), 0 stays VARIANT_FALSE.
VARIANT_BOOL Vb(int value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// This library's file, and its folder.
std::wstring OwnFile()
{
    // A static variable lives inside this library's image, so its address identifies this library
    // and not the host program that loaded it.
    static int anchor = 0;
    return platform::ModuleFileName(platform::ModuleFromAddress(&anchor));
}

std::filesystem::path OwnFolder() { return platform::ToFsPath(OwnFile()).parent_path(); }

// Only the add-in's own resource library is loaded: TalvexRes (".dll"
// names the library of the same base name) in a language folder of the
// "lang" folder beside this library.
bool IsOwnResourceLibrary(const std::wstring& path)
{
    // The error_code overloads report a missing or unreadable path as a plain refusal instead of
    // throwing.
    std::error_code ec;
    std::filesystem::path file = platform::ToFsPath(path);
    // The extension is swapped before the path is resolved, so that a caller's "TalvexRes.dll" is
    // checked against the TalvexRes.so that lies on disk.
    if (file.extension() == ".dll" || file.extension() == ".DLL")
        file.replace_extension(".so");
    // Resolving links and ".." first makes the folder comparison below work on the real location
    // and not on the spelling of the path.
    file = std::filesystem::weakly_canonical(file, ec);
    if (ec || file.filename() != "TalvexRes.so" || !std::filesystem::is_regular_file(file, ec))
        return false;
    const std::filesystem::path lang = std::filesystem::weakly_canonical(OwnFolder() / "lang", ec);
    // Exactly one folder must lie between "lang" and the file: lang/enu/TalvexRes.so passes, while
    // lang/TalvexRes.so and lang/a/b/TalvexRes.so do not.
    return !ec && file.parent_path().parent_path() == lang;
}

// Tells the user that a call into the control failed, in the resource
// library's words once the control has it.
void TellListFailure(HRESULT hr) noexcept
{
    // The function is noexcept, so an exception leaving it, for instance from building the text,
    // would end the process.
    try {
        const bool memory = hr == E_OUTOFMEMORY;
        std::wstring text;
        // The built-in English words serve until a resource library is loaded, and also when the
        // library lacks the string.
        if (!g_hResourceDll ||
            !talvexres::LoadModuleString(g_hResourceDll, memory ? kIdsOutOfMemory : kIdsUnexpectedFailure, text))
            text = memory ? L"Out of memory." : L"An unexpected error occurred.";
        MessageBoxW(nullptr, text.c_str(), L"Ombrix", MB_OK | MB_ICONERROR);
    } catch (...) {
        // Nothing more can be told when even the message cannot be made.
    }
}

// Every method of the control runs behind the exception barrier.
template <class Body>
HRESULT ListBarrier(Body&& body) noexcept
{
    // Bodies may return an HRESULT or nothing at all; the put half of LIST_BOOL_PROPERTY relies on
    // the latter.
    return ComBarrier(std::forward<Body>(body), &TellListFailure);
}

} // namespace

// Registers or unregisters the class through the module, then, on registration only, adds the keys
// that mark the class as a control. The first key that cannot be written stops the rest and yields
// SELFREG_E_CLASS; keys already written stay.
HRESULT CTalvexListBoxCtrl::UpdateRegistry(BOOL doRegister)
{
    CComModule* module = AtlComModule();
    if (!module)
        return E_UNEXPECTED;
    HRESULT hr = module->UpdateRegistryClass(GetObjectCLSID(), L"TALVEXLISTBOX.TalvexListBoxCtrl.6",
                                             L"TALVEXLISTBOX.TalvexListBoxCtrl", L"TalvexListBox Control",
                                             THREADFLAGS_APARTMENT | REGFLAG_TYPELIB, doRegister);
    if (FAILED(hr) || !doRegister)
        return hr;
    // A control: its status bits for the content aspect, and its toolbox bitmap.
    const std::wstring key = L"CLSID\\" + platform::GuidToString(GetObjectCLSID());
    // The registry holds the bits as decimal text: 0x20191 is written as "131473".
    const std::wstring status = std::to_wstring(kMiscStatus);
    const std::wstring bitmap = OwnFile() + L", 1";
    auto set = [](const std::wstring& path, const std::wstring& value) {
        HKEY opened = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr) !=
            ERROR_SUCCESS)
            return false;
        // The byte count includes the terminating null, as REG_SZ requires: "0" is stored as two
        // wchar_t.
        const bool written = RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(opened);
        return written;
    };
    // MiscStatus itself is the default for all aspects, and its subkey 1 overrides it for
    // DVASPECT_CONTENT.
    const bool ok = set(key + L"\\Control", L"") && set(key + L"\\MiscStatus", L"0") &&
                    set(key + L"\\MiscStatus\\1", status) && set(key + L"\\ToolboxBitmap32", bitmap);
    return ok ? S_OK : SELFREG_E_CLASS;
}

CTalvexListBoxCtrl::CTalvexListBoxCtrl()
{
    // The owner is set before the window is created, so that messages sent during creation already
    // find it.
    m_List.m_pOwnerCtrl = this;
    const RECT empty{};
    m_List.Create(L"CReListBox", L"", WS_CHILD | WS_VISIBLE, empty, nullptr, 8535);
}

CTalvexListBoxCtrl::~CTalvexListBoxCtrl()
{
    // The owner is cleared before the window is destroyed, so that messages sent during
    // destruction no longer lead back to a control that is going away.
    m_List.m_pOwnerCtrl = nullptr;
    m_List.DestroyWindow();
}

// Generates the get and put pair of a flag kept in the list window object. Any non-zero value is
// stored as 1, so a later get returns VARIANT_TRUE whatever the caller passed. The redraw argument
// decides whether a put also counts a redraw; each put counts as a modification, even when the
// value stays the same.
#define LIST_BOOL_PROPERTY(Name, member, redraw)                  \
    HRESULT CTalvexListBoxCtrl::get_##Name(VARIANT_BOOL* value)   \
    {                                                             \
        return ListBarrier([&]() -> HRESULT {                     \
            if (!value)                                           \
                return E_POINTER;                                 \
            *value = Vb(m_List.member);                           \
            return S_OK;                                          \
        });                                                       \
    }                                                             \
    HRESULT CTalvexListBoxCtrl::put_##Name(VARIANT_BOOL value)    \
    {                                                             \
        return ListBarrier([&] {                                  \
            m_List.member = value ? 1 : 0;                        \
            m_bModified = 1;                                      \
            if (redraw)                                           \
                ++m_nRedraws;                                     \
        });                                                       \
    }

// Of these flags only Enabled changes the look at once, so it alone passes true for redraw.
LIST_BOOL_PROPERTY(UseCustomMenu, m_bUseCustomMenu, false)
LIST_BOOL_PROPERTY(ShowItemOfMenu, m_bShowItemOfMenu, false)
LIST_BOOL_PROPERTY(NoneRMB, m_bNoneRMB, false)
LIST_BOOL_PROPERTY(MultiSel, m_bMultiSel, false)
LIST_BOOL_PROPERTY(Enabled, m_bEnabledLook, true)

HRESULT CTalvexListBoxCtrl::get_Selected(VARIANT_BOOL* value)
{
    return ListBarrier([&]() -> HRESULT {
        if (!value)
            return E_POINTER;
        *value = Vb(m_List.m_bSelectedLook);
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::put_Selected(VARIANT_BOOL value)
{
    return ListBarrier([&]() -> HRESULT {
        m_List.m_bSelectedLook = value ? 1 : 0;
        // Turning the look off also drops the selection: index -1 addresses all items in
        // LB_SETSEL. Turning it on selects nothing.
        if (!value)
            m_List.SendMessage(LB_SETSEL_, FALSE, -1);
        m_bModified = 1;
        ++m_nRedraws;
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::get_Visible(VARIANT_BOOL* value)
{
    // IsWindowVisible is also false while a parent window is hidden, so the answer may differ from
    // the last value put.
    return ListBarrier([&]() -> HRESULT {
        if (!value)
            return E_POINTER;
        *value = Vb(m_List.IsWindowVisible());
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::put_Visible(VARIANT_BOOL value)
{
    return ListBarrier([&]() -> HRESULT {
        m_List.ShowWindow(value ? SW_SHOW : SW_HIDE);
        m_bModified = 1;
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::AddString(BSTR item)
{
    return ListBarrier([&]() -> HRESULT {
        // A null BSTR is COM's other form of the empty string, so it adds an empty item. The
        // list's answer is dropped, so the caller gets S_OK even if the list refuses.
        m_List.SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item ? item : L""));
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::DeleteString(LONG index)
{
    return ListBarrier([&]() -> HRESULT {
        m_List.SendMessage(LB_DELETESTRING, static_cast<WPARAM>(index), 0);  // an index the list lacks does nothing
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::InsertString(LONG index, BSTR item)
{
    return ListBarrier([&]() -> HRESULT {
        // In the Win32 message, index -1 appends at the end; the cast to WPARAM keeps that value
        // by sign extension.
        m_List.SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item ? item : L""));
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::ResetContent()
{
    return ListBarrier([&]() -> HRESULT {
        m_List.SendMessage(LB_RESETCONTENT, 0, 0);
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::SetModel(VARIANT* model)
{
    return ListBarrier([&]() -> HRESULT {
        // The caller hands the model's address in place of a VARIANT: it is taken
        // only when it is a model container alive in this process.
        if (!CTalvexModel::IsLiveModel(model))
            return E_INVALIDARG;
        m_List.m_pModel = reinterpret_cast<CTalvexModel*>(model);
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::FindString(LONG startAfter, BSTR item, LONG* index)
{
    // A search without a match is still S_OK; the caller must look at the index, which is LB_ERR
    // (-1) for a miss in the Win32 message. A startAfter of -1 begins at the first item.
    return ListBarrier([&]() -> HRESULT {
        if (!index)
            return E_POINTER;
        *index = static_cast<LONG>(
            m_List.SendMessage(LB_FINDSTRING_, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(item ? item : L"")));
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::SetSel(LONG index, LONG select)
{
    return ListBarrier([&]() -> HRESULT {
        // LB_SETSEL takes its arguments the other way round from the neighbouring messages: the
        // state goes in wParam and the index in lParam.
        m_List.SendMessage(LB_SETSEL_, select ? TRUE : FALSE, index);
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::SetCurSel(LONG index)
{
    return ListBarrier([&]() -> HRESULT {
        m_List.SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index), 0);  // refused by a multiple-selection list
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::GetSelCount(LONG* count)
{
    return ListBarrier([&]() -> HRESULT {
        if (!count)
            return E_POINTER;
        *count = static_cast<LONG>(m_List.SendMessage(LB_GETSELCOUNT_, 0, 0));
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::GetSelItems(LONG maxItems, LONG* items)
{
    return ListBarrier([&]() -> HRESULT {
        // Tested before the pointer, so a caller with no room may pass null and still gets S_OK.
        if (maxItems <= 0)
            return S_OK;
        if (!items)
            return E_POINTER;
        // The caller's room may be far larger than the selection: only the
        // selected items are held here.
        const auto count = static_cast<LONG>(m_List.SendMessage(LB_GETSELCOUNT_, 0, 0));
        // With room for 100 and 3 items selected, room is 3; with room for 2 it is 2. A negative
        // count, such as LB_ERR from a single-selection list, becomes 0.
        const LONG room = std::min(maxItems, std::max(count, LONG(0)));
        // The message fills an array of int while the caller's array is of LONG, hence the copy.
        // Entries past the copied ones stay untouched and the number copied is not returned, so
        // callers ask GetSelCount for it.
        std::vector<int> selected(static_cast<size_t>(room));
        const auto n = static_cast<size_t>(
            m_List.SendMessage(LB_GETSELITEMS_, static_cast<WPARAM>(room), reinterpret_cast<LPARAM>(selected.data())));
        for (size_t i = 0; i < n; ++i)
            items[i] = selected[i];
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::SetItemData(LONG, VARIANT*)
{
    return S_OK;  // the list keeps no item data
}

HRESULT CTalvexListBoxCtrl::SetToolTipText(BSTR text)
{
    return ListBarrier([&]() -> HRESULT {
        m_List.SetToolTipText(text ? text : L"");
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::GetCount(LONG* count)
{
    return ListBarrier([&]() -> HRESULT {
        if (!count)
            return E_POINTER;
        *count = static_cast<LONG>(m_List.SendMessage(LB_GETCOUNT, 0, 0));
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::SetResourceDll(BSTR path)
{
    return ListBarrier([&]() -> HRESULT {
        // Once a library is loaded, later calls ignore their path, without even checking it, and
        // only give this control's list its font.
        if (!g_hResourceDll) {
            const std::wstring file = path ? path : L"";
            if (!IsOwnResourceLibrary(file))
                return E_INVALIDARG;
            g_hResourceDll = LoadLibraryW(file.c_str());
        }
        // The list's menus come from the resource library, and so does its font.
        m_List.SetItemFontFrom(g_hResourceDll);
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::Update()
{
    return ListBarrier([&]() -> HRESULT {
        ++m_nRedraws;
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::RemoveFocus()
{
    // Unlike put_Selected with false, this leaves the selected items and m_bModified alone; only
    // the look changes.
    return ListBarrier([&]() -> HRESULT {
        m_List.m_bSelectedLook = 0;
        ++m_nRedraws;
        return S_OK;
    });
}

HRESULT CTalvexListBoxCtrl::get_hWnd(LONG* window)
{
    return ListBarrier([&]() -> HRESULT {
        if (!window)
            return E_POINTER;
        *window = static_cast<LONG>(reinterpret_cast<std::intptr_t>(m_List.GetSafeHwnd()));
        return S_OK;
    });
}
