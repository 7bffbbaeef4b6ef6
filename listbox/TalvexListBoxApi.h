// The entity list control's automation interface and its events, with the
// identifiers the control and the add-in's pages share.
#pragma once

#include <platform/atl.h>

// The order of the methods is the binary contract: compiled clients call by position in the table,
// so inserting, removing or moving one breaks them. In the control, methods that return a value
// through a pointer answer E_POINTER when it is null, except that GetSelItems first accepts a
// maxItems of zero or less.
struct ITalvexListBox : IDispatch {
    STDMETHOD(get_Selected)(VARIANT_BOOL* value) PURE;
    // Putting false also deselects the items; RemoveFocus changes the look without doing so.
    STDMETHOD(put_Selected)(VARIANT_BOOL value) PURE;
    STDMETHOD(get_UseCustomMenu)(VARIANT_BOOL* value) PURE;
    STDMETHOD(put_UseCustomMenu)(VARIANT_BOOL value) PURE;
    // Reports the window's actual state, not a stored flag.
    STDMETHOD(get_Visible)(VARIANT_BOOL* value) PURE;
    STDMETHOD(put_Visible)(VARIANT_BOOL value) PURE;
    STDMETHOD(get_ShowItemOfMenu)(VARIANT_BOOL* value) PURE;
    STDMETHOD(put_ShowItemOfMenu)(VARIANT_BOOL value) PURE;
    STDMETHOD(get_NoneRMB)(VARIANT_BOOL* value) PURE;
    STDMETHOD(put_NoneRMB)(VARIANT_BOOL value) PURE;
    STDMETHOD(get_MultiSel)(VARIANT_BOOL* value) PURE;
    STDMETHOD(put_MultiSel)(VARIANT_BOOL value) PURE;
    STDMETHOD(get_Enabled)(VARIANT_BOOL* value) PURE;
    STDMETHOD(put_Enabled)(VARIANT_BOOL value) PURE;
    STDMETHOD(AddString)(BSTR item) PURE;
    // Returns S_OK whether or not an item was removed; GetCount before and after tells the
    // difference.
    STDMETHOD(DeleteString)(LONG index) PURE;
    STDMETHOD(InsertString)(LONG index, BSTR item) PURE;
    STDMETHOD(ResetContent)() PURE;
    // Expects the address of a live CTalvexModel, not a real VARIANT; anything else gives
    // E_INVALIDARG.
    STDMETHOD(SetModel)(VARIANT* model) PURE;
    // The result is the list's own answer, so a miss is told by the index and not by the HRESULT.
    STDMETHOD(FindString)(LONG startAfter, BSTR item, LONG* index) PURE;
    STDMETHOD(SetSel)(LONG index, LONG select) PURE;
    STDMETHOD(SetCurSel)(LONG index) PURE;
    STDMETHOD(GetSelCount)(LONG* count) PURE;
    // Copies at most maxItems indices of the selected items, ascending.
    STDMETHOD(GetSelItems)(LONG maxItems, LONG* items) PURE;
    // Accepted and ignored by the control, so nothing passed here can be read back.
    STDMETHOD(SetItemData)(LONG index, VARIANT* data) PURE;
    STDMETHOD(SetToolTipText)(BSTR text) PURE;
    STDMETHOD(GetCount)(LONG* count) PURE;
    // Returns E_INVALIDARG for a path outside the control's own language folders, as long as no
    // library is loaded yet.
    STDMETHOD(SetResourceDll)(BSTR path) PURE;
    STDMETHOD(Update)() PURE;
    STDMETHOD(RemoveFocus)() PURE;
    // The stock window-handle property, for the container.
    STDMETHOD(get_hWnd)(LONG* window) PURE;
};
// Clients ask for the interface by this identifier, so a changed method table needs a new one.
DEFINE_INTERFACE_IID(ITalvexListBox, "7A3E51C0-2B94-4F1D-8C6A-3E5F7B9D1A01");

// Late-bound callers reach the methods through these ids and names. A property's get and put share
// one id and are told apart by the kind of call. Id 17 is published as "GetSel" though it runs
// GetSelItems, so scripts must use the shorter name. The id -515 is the stock DISPID_HWND, by
// which containers look for the window without knowing this interface.
BEGIN_DISPATCH_MAP(ITalvexListBox)
DISP_PROPGET(1, L"Selected", &ITalvexListBox::get_Selected)
DISP_PROPPUT(1, L"Selected", &ITalvexListBox::put_Selected)
DISP_PROPGET(2, L"UseCustomMenu", &ITalvexListBox::get_UseCustomMenu)
DISP_PROPPUT(2, L"UseCustomMenu", &ITalvexListBox::put_UseCustomMenu)
DISP_PROPGET(3, L"Visible", &ITalvexListBox::get_Visible)
DISP_PROPPUT(3, L"Visible", &ITalvexListBox::put_Visible)
DISP_PROPGET(4, L"ShowItemOfMenu", &ITalvexListBox::get_ShowItemOfMenu)
DISP_PROPPUT(4, L"ShowItemOfMenu", &ITalvexListBox::put_ShowItemOfMenu)
DISP_PROPGET(5, L"NoneRMB", &ITalvexListBox::get_NoneRMB)
DISP_PROPPUT(5, L"NoneRMB", &ITalvexListBox::put_NoneRMB)
DISP_PROPGET(6, L"MultiSel", &ITalvexListBox::get_MultiSel)
DISP_PROPPUT(6, L"MultiSel", &ITalvexListBox::put_MultiSel)
DISP_PROPGET(7, L"Enabled", &ITalvexListBox::get_Enabled)
DISP_PROPPUT(7, L"Enabled", &ITalvexListBox::put_Enabled)
DISP_METHOD(8, L"AddString", &ITalvexListBox::AddString)
DISP_METHOD(9, L"DeleteString", &ITalvexListBox::DeleteString)
DISP_METHOD(10, L"InsertString", &ITalvexListBox::InsertString)
DISP_METHOD(11, L"ResetContent", &ITalvexListBox::ResetContent)
DISP_METHOD(12, L"SetModel", &ITalvexListBox::SetModel)
DISP_METHOD(13, L"FindString", &ITalvexListBox::FindString)
DISP_METHOD(14, L"SetSel", &ITalvexListBox::SetSel)
DISP_METHOD(15, L"SetCurSel", &ITalvexListBox::SetCurSel)
DISP_METHOD(16, L"GetSelCount", &ITalvexListBox::GetSelCount)
DISP_METHOD(17, L"GetSel", &ITalvexListBox::GetSelItems)
DISP_METHOD(18, L"SetItemData", &ITalvexListBox::SetItemData)
DISP_METHOD(19, L"SetToolTipText", &ITalvexListBox::SetToolTipText)
DISP_METHOD(20, L"GetCount", &ITalvexListBox::GetCount)
DISP_METHOD(21, L"SetResourceDll", &ITalvexListBox::SetResourceDll)
DISP_METHOD(22, L"Update", &ITalvexListBox::Update)
DISP_METHOD(23, L"RemoveFocus", &ITalvexListBox::RemoveFocus)
DISP_PROPGET(-515, L"hWnd", &ITalvexListBox::get_hWnd)
END_DISPATCH_MAP()

// The events, by dispatch id.
DEFINE_GUID_STR(DIID_ITalvexListBoxEvents, "7A3E51C0-2B94-4F1D-8C6A-3E5F7B9D1A02");
// Sinks tell the events apart by these numbers and read the arguments by the signatures beside
// them, so both must stay in step with the code that fires them.
enum TalvexListBoxEvent : DISPID {
    kListOnSetFocus = 1,             // ()
    kListOnSelectItem = 2,           // (long index, BSTR name)
    kListOnCustomContextMenu = 3,    // (long index, BSTR name, long window)
    kListOnClearSelection = 4,       // ()
    kListOnDeleteSelection = 5,      // (long index, BSTR name)
    kListOnReverseCurve = 6,         // (BSTR name), never fired
    kListOnShow = 7,                 // (long index, BSTR name)
    kListOnKillFocus = 8,            // (), never fired
};

// CTalvexListBoxCtrl registers under this class id, and the object map pairs the two for creation.
DEFINE_GUID_STR(CLSID_TalvexListBox, "7A3E51C0-2B94-4F1D-8C6A-3E5F7B9D1A03");
DEFINE_GUID_STR(CLSID_TalvexListBoxPropPage, "7A3E51C0-2B94-4F1D-8C6A-3E5F7B9D1A04");
DEFINE_GUID_STR(LIBID_TALVEXLISTBOXLib, "7A3E51C0-2B94-4F1D-8C6A-3E5F7B9D1A05");

// Must equal the versioned name that CTalvexListBoxCtrl::UpdateRegistry writes, which is spelled
// out there separately; change both together.
inline constexpr const wchar_t* kTalvexListBoxProgId = L"TALVEXLISTBOX.TalvexListBoxCtrl.6";

// Commands of the list's menus.
constexpr UINT ID_LIST_CLEAR = 40008;
// The command ids must match those in the menus of the resource library, or a chosen item would
// not be recognised.
constexpr UINT ID_LIST_DELETE = 40009;
constexpr UINT ID_LIST_CURVE_ITEM = 40010;
constexpr UINT ID_LIST_SHOW = 40012;

// List messages the list window answers besides the common ones.
constexpr UINT LB_SETSEL_ = 0x0185;
// These carry the numbers of the Win32 messages of the same names without the underscore, so
// arguments and results follow the Win32 conventions, LB_ERR included.
constexpr UINT LB_GETSEL_ = 0x0187;
constexpr UINT LB_FINDSTRING_ = 0x018F;
constexpr UINT LB_GETSELCOUNT_ = 0x0190;
// wParam is the room in items and lParam an array of int; the result is the number filled in.
constexpr UINT LB_GETSELITEMS_ = 0x0191;
constexpr UINT LB_GETCARETINDEX_ = 0x019F;
constexpr UINT LB_GETITEMHEIGHT_ = 0x01A1;
