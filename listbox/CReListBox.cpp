/*
 * Keeps the entity list as a vector of texts with selected flags and answers the list-box messages
 * from it through WindowProc. A left press changes the selection and caret; the release applies a
 * Shift range or sets the anchor, and reports to the owning control. A right press remembers the
 * item that the release then opens a menu for. Deleting and showing entities is left to the owner,
 * which is told through events, while clearing empties the list here first. Caret and anchor are
 * indices into the vector, with -1 for none, so they have to be kept in step when items come and
 * go.
 */
#include "CReListBox.h"

#include "CTalvexListBoxCtrl.h"
#include "TalvexListBoxApi.h"
#include "common/TalvexModel.h"

#include <algorithm>
#include <cwctype>

CReListBox::~CReListBox()
{
    if (m_Font)
        DeleteObject(m_Font);
}

void CReListBox::SetItemFontFrom(HMODULE resources)
{
    // The dialog is created only to be asked for its font and is destroyed again below.
    const HWND dialog =
        resources ? CreateDialogParamW(resources, MAKEINTRESOURCEW(kListFontDialogId), nullptr, nullptr, 0) : nullptr;
    if (!dialog)
        return;
    LOGFONTW logical{};
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
    // The reported font belongs to the dialog, so its description is copied and a new font made
    // from it before the dialog goes. The old font is deleted only once a description has been
    // read; until then it stays in use.
    if (font && GetObjectW(font, sizeof logical, &logical)) {
        if (m_Font)
            DeleteObject(m_Font);
        m_Font = CreateFontIndirectW(&logical);
    }
    ::DestroyWindow(dialog);
}

void CReListBox::SetToolTipText(const std::wstring& text)
{
    const HWND list = GetSafeHwnd();
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes the tool the whole window given in uId. The pair hwnd and uId identifies
    // the tool, so an update must pass the same pair that was used to add it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = list;
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    tool.lpszText = const_cast<LPWSTR>(text.c_str());
    if (m_hToolTip) {
        ::SendMessageW(m_hToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        return;
    }
    // The tooltip window class must be registered before a window of it can be created. If
    // creation fails, m_hToolTip stays null and the next call tries again.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    m_hToolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, L"", WS_POPUP, 0, 0, 0, 0, list, nullptr, nullptr, nullptr);
    if (!m_hToolTip)
        return;
    ::SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_hToolTip, TTM_ACTIVATE, TRUE, 0);
}

std::vector<int> CReListBox::SelectedIndices() const
{
    std::vector<int> out;
    for (int i = 0; i < Count(); ++i)
        if (m_Items[static_cast<size_t>(i)].selected)
            out.push_back(i);
    return out;
}

std::uint32_t CReListBox::BackgroundColor() const
{
    // The disabled look comes first: a greyed list stays grey even when m_bSelectedLook is set.
    if (!m_bEnabledLook)
        return kListGrey;
    return m_bSelectedLook ? kListSelectedLook : kListWhite;
}

CReListBox::ItemLook CReListBox::LookOf(int index) const
{
    // An index outside the list gets the look of an unselected item. The range test has to come
    // first because IsSelected does not check its index.
    const bool selected = index >= 0 && index < Count() && IsSelected(index);
    if (selected && m_bEnabledLook)
        return {kListHighlight, kListWhite};
    // Greyed, a selected item keeps white text on the background.
    return {kListNoFill, selected ? kListWhite : kListBlack};
}

int CReListBox::ItemAt(LPARAM point) const
{
    // The coordinate is signed: a position just above the list arrives as 0xFFFF, which the cast
    // turns into -1 instead of 65535. Negative values must be rejected before the division, since
    // -5 / 16 is 0 and would name the first item.
    const int y = static_cast<short>(HIWORD(point));
    if (y < 0)
        return -1;
    // Rows have a fixed height and x is not looked at: y = 40 gives 40 / 16 = 2, the third item,
    // or -1 if the list has only two.
    const int index = y / kItemHeight;
    return index < Count() ? index : -1;
}

// No item has the index -1, so SelectOnly(-1) clears the whole selection.
void CReListBox::SelectOnly(int index)
{
    for (int i = 0; i < Count(); ++i)
        m_Items[static_cast<size_t>(i)].selected = i == index;
}

void CReListBox::Fire(DISPID id, int index)
{
    if (!m_pOwnerCtrl)
        return;
    // Callers pass -1 for events that concern no single item; these go out without arguments.
    if (index < 0 || index >= Count()) {
        m_pOwnerCtrl->FireEvent(id);
        return;
    }
    CComBSTR name(Text(index).c_str());
    m_pOwnerCtrl->FireEvent(id, static_cast<LONG>(index), name);
}

void CReListBox::OnLButtonDown(WPARAM flags, LPARAM point)
{
    // The keys are stored at the press because OnLButtonUp receives no flags and decides from
    // these whether to build a range.
    m_bCtrlDown = (flags & MK_CONTROL) ? 1 : 0;
    m_bShiftDown = (flags & MK_SHIFT) ? 1 : 0;
    // A plain click, or any click in single-selection mode, clears everything first, so the toggle
    // below leaves the clicked item selected even if it was selected before.
    if ((!m_bCtrlDown && !m_bShiftDown) || !m_bMultiSel)
        SelectOnly(-1);
    // The multiple-selection list toggles the clicked item and moves its caret there.
    const int index = ItemAt(point);
    if (index >= 0) {
        m_Items[static_cast<size_t>(index)].selected = !m_Items[static_cast<size_t>(index)].selected;
        m_nCaret = index;
    }
    if (!m_bMultiSel) {
        m_bCtrlDown = 0;
        m_bShiftDown = 0;
    }
}

void CReListBox::OnLButtonUp()
{
    const int caret = m_nCaret;
    if (caret < 0 || Count() == 0)
        return;
    // The press has already toggled the caret item, so more than one selected item means another
    // was selected too. Otherwise a Shift click is handled like a plain one and sets the anchor.
    if (m_bShiftDown && m_bMultiSel && SelectedIndices().size() > 1) {
        // A Shift range starts at the anchor; before any plain click the
        // first item is the anchor.
        const int anchor = m_nAnchor >= 0 && m_nAnchor < Count() ? m_nAnchor : 0;
        // With anchor 5 and caret 2 the range is 2 to 5, and the event names item 5, the higher
        // end, not the clicked one. The anchor is left alone, so a further Shift click spans from
        // the same item.
        const int lo = std::min(anchor, caret), hi = std::max(anchor, caret);
        for (int i = 0; i < Count(); ++i)
            m_Items[static_cast<size_t>(i)].selected = i >= lo && i <= hi;
        Fire(kListOnSelectItem, hi);
        return;
    }
    Fire(kListOnSelectItem, caret);
    m_nAnchor = caret;
}

void CReListBox::OnRButtonDown(LPARAM point)
{
    if (m_bNoneRMB)
        return;
    // The item is added to the selection without clearing the others, and the press itself sends
    // no event.
    m_nMenuItem = ItemAt(point);
    if (m_nMenuItem >= 0)
        m_Items[static_cast<size_t>(m_nMenuItem)].selected = true;
}

bool CReListBox::IsCurveEntity(const std::wstring& name) const
{
    if (!m_pModel)
        return false;
    // The model's own entities are searched by name first; the temporary objects are tried only
    // when that finds nothing. A name found in neither place counts as no curve.
    ReEntity* entity = m_pModel->m_ModelProperty.mgGetEntity(name);
    if (!entity)
        for (ReObject* object : m_pModel->m_TempObjects)
            if (object && object->IsKindOf(OT_ENTITY)) {
                // The cast relies on the OT_ENTITY test just made.
                auto* e = static_cast<ReEntity*>(object);
                if (e->GetName() == name) {
                    entity = e;
                    break;
                }
            }
    return entity && (entity->IsKindOf(OT_BCURVE) || entity->IsKindOf(OT_LINE));
}

void CReListBox::TrackMenu(HMENU menu, LPARAM point)
{
    // The ids are appended, so the caller must have emptied m_ShownMenu beforehand.
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        m_ShownMenu.push_back(GetMenuItemID(menu, i));
    // The chosen command comes back to this window as WM_COMMAND.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, static_cast<short>(LOWORD(point)),
                   static_cast<short>(HIWORD(point)), 0, GetSafeHwnd(), nullptr);
}

void CReListBox::OnRButtonUp(LPARAM point)
{
    // Emptied before any return, so ShownMenu() is empty after a release that shows no menu.
    m_ShownMenu.clear();
    if (m_bNoneRMB)
        return;
    // The list menu does not depend on an item, so it is offered for an empty list as well.
    if (m_bShowItemOfMenu) {
        if (HMENU menu = g_hResourceDll ? LoadMenuW(g_hResourceDll, MAKEINTRESOURCEW(kListMenuId)) : nullptr) {
            // The submenu belongs to the loaded menu, so the single DestroyMenu frees both, and it
            // must wait until TrackMenu has returned.
            TrackMenu(GetSubMenu(menu, 1), point);
            DestroyMenu(menu);
        }
        return;
    }
    if (Count() == 0 || !m_pModel)
        return;
    // The menu acts on the item the right button was pressed on; a release
    // away from any item falls back to the caret item.
    const int item = m_nMenuItem >= 0 && m_nMenuItem < Count() ? m_nMenuItem : m_nCaret;
    // The remembered item serves one release; a later release without its own press on an item
    // uses the caret.
    m_nMenuItem = -1;
    if (item < 0)
        return;
    // With a custom menu the owner gets this event in place of kListOnSelectItem, and no menu is
    // loaded here.
    if (m_bUseCustomMenu) {
        if (m_pOwnerCtrl) {
            CComBSTR name(Text(item).c_str());
            m_pOwnerCtrl->FireEvent(kListOnCustomContextMenu, static_cast<LONG>(item), name,
                                    static_cast<LONG>(reinterpret_cast<std::intptr_t>(GetSafeHwnd())));
        }
        return;
    }
    HMENU menu = g_hResourceDll ? LoadMenuW(g_hResourceDll, MAKEINTRESOURCEW(kListMenuId)) : nullptr;
    if (!menu)
        return;
    // This is a copy because a handler of the event fired next may change the list that Text
    // refers into.
    const std::wstring name = Text(item);
    Fire(kListOnSelectItem, item);
    HMENU entityMenu = GetSubMenu(menu, 0);
    // The third entry is kept for curves and lines only. The menu is loaded anew for each release,
    // so the removal does not carry over to the next one.
    if (!IsCurveEntity(name))
        RemoveMenu(entityMenu, 2, MF_BYPOSITION);
    TrackMenu(entityMenu, point);
    DestroyMenu(menu);
}

void CReListBox::OnDeleteSelected()
{
    // Nothing is erased here; the owner is told and decides. Indices and names are collected
    // before the first event because a handler may change the list: with items 1 and 3 selected,
    // the events carry 1 and 3 even if item 1 has been removed in between.
    const std::vector<int> selected = SelectedIndices();
    std::vector<std::wstring> names;
    for (int i : selected)
        names.push_back(Text(i));
    // The owner pointer is tested on each pass, so the loop ends if a handler clears it.
    for (size_t k = 0; k < selected.size() && m_pOwnerCtrl; ++k) {
        CComBSTR name(names[k].c_str());
        m_pOwnerCtrl->FireEvent(kListOnDeleteSelection, static_cast<LONG>(selected[k]), name);
    }
}

void CReListBox::OnShowSelected()
{
    // Takes the same snapshot as OnDeleteSelected, so handlers may change the list between events.
    const std::vector<int> selected = SelectedIndices();
    std::vector<std::wstring> names;
    for (int i : selected)
        names.push_back(Text(i));
    for (size_t k = 0; k < selected.size() && m_pOwnerCtrl; ++k) {
        CComBSTR name(names[k].c_str());
        m_pOwnerCtrl->FireEvent(kListOnShow, static_cast<LONG>(selected[k]), name);
    }
}

void CReListBox::OnClearList()
{
    // The list is emptied before the event, so a handler already sees a count of 0.
    m_Items.clear();
    m_nCaret = -1;
    m_nAnchor = -1;
    Fire(kListOnClearSelection, -1);
}

LRESULT CReListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case LB_ADDSTRING:
        // A null text pointer is stored as an empty string. Items stay in the order they were
        // added, so the new index is the last one.
        m_Items.push_back({reinterpret_cast<LPCWSTR>(lParam) ? reinterpret_cast<LPCWSTR>(lParam) : L"", false});
        return Count() - 1;
    case LB_INSERTSTRING: {
        const auto index = static_cast<int>(static_cast<WPARAM>(wParam));
        const std::wstring text = reinterpret_cast<LPCWSTR>(lParam) ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        // An index of -1 appends. An index equal to Count() is accepted below and has the same
        // effect.
        if (index == -1) {
            m_Items.push_back({text, false});
            return Count() - 1;
        }
        if (index < 0 || index > Count())
            return LB_ERR;
        m_Items.insert(m_Items.begin() + index, {text, false});
        // Caret and anchor follow their items: with the caret at 3, an insertion at 3 or before
        // moves it to 4. A value of -1 stays, as index is not negative here.
        if (m_nCaret >= index)
            ++m_nCaret;
        if (m_nAnchor >= index)
            ++m_nAnchor;
        return index;
    }
    case LB_DELETESTRING: {
        const auto index = static_cast<int>(wParam);
        if (index < 0 || index >= Count())
            return LB_ERR;
        m_Items.erase(m_Items.begin() + index);
        if (m_nCaret >= Count())
            m_nCaret = Count() - 1;
        // With the anchor at 4, deleting item 2 moves it to 3. Deleting item 4 itself forgets the
        // anchor, and the next Shift range then starts at the first item.
        if (m_nAnchor == index)
            m_nAnchor = -1;
        else if (m_nAnchor > index)
            --m_nAnchor;
        return Count();
    }
    case LB_RESETCONTENT:
        m_Items.clear();
        m_nCaret = m_nAnchor = -1;
        return 0;
    case LB_GETCOUNT:
        return Count();
    case LB_GETTEXTLEN: {
        const auto index = static_cast<int>(wParam);
        return index >= 0 && index < Count() ? static_cast<LRESULT>(Text(index).size()) : LB_ERR;
    }
    case LB_GETTEXT: {
        // The caller's buffer holds the text and its terminating zero.
        const auto index = static_cast<int>(wParam);
        // The buffer's size is not passed, so the caller must provide room for the LB_GETTEXTLEN
        // result plus one character.
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        if (index < 0 || index >= Count() || !out)
            return LB_ERR;
        const std::wstring& text = Text(index);
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = L'\0';
        return static_cast<LRESULT>(text.size());
    }
    case LB_SETCURSEL:
        return LB_ERR;  // a multiple-selection list takes no single selection
    case LB_SETSEL_: {
        // Here lParam holds the index and wParam the new state; -1 sets all items at once. Unlike
        // a click, this sends no event.
        const auto index = static_cast<int>(lParam);
        if (index == -1) {
            for (Item& item : m_Items)
                item.selected = wParam != 0;
            return 0;
        }
        if (index < 0 || index >= Count())
            return LB_ERR;
        m_Items[static_cast<size_t>(index)].selected = wParam != 0;
        return 0;
    }
    case LB_GETSEL_: {
        const auto index = static_cast<int>(wParam);
        return index >= 0 && index < Count() ? (IsSelected(index) ? 1 : 0) : LB_ERR;
    }
    case LB_GETSELCOUNT_:
        return static_cast<LRESULT>(SelectedIndices().size());
    case LB_GETSELITEMS_: {
        const auto selected = SelectedIndices();
        const auto room = static_cast<size_t>(wParam);
        auto* out = reinterpret_cast<int*>(lParam);
        // With three items selected and room for two, the first two indices are written and 2 is
        // returned.
        const size_t n = std::min(room, selected.size());
        for (size_t i = 0; i < n && out; ++i)
            out[i] = selected[i];
        return static_cast<LRESULT>(n);
    }
    case LB_GETCARETINDEX_:
        return m_nCaret;
    case LB_GETITEMHEIGHT_:
        return kItemHeight;
    case LB_FINDSTRING_: {
        const std::wstring prefix = reinterpret_cast<LPCWSTR>(lParam) ? reinterpret_cast<LPCWSTR>(lParam) : L"";
        const int n = Count();
        if (n == 0)
            return LB_ERR;
        int start = static_cast<int>(static_cast<WPARAM>(wParam));
        // The search begins after the given item, so -1 begins at the first one; an index outside
        // the list is treated the same way.
        if (start < -1 || start >= n)
            start = -1;
        auto lower = [](std::wstring s) {
            for (auto& c : s)
                c = static_cast<wchar_t>(std::towlower(c));
            return s;
        };
        const std::wstring want = lower(prefix);
        for (int k = 1; k <= n; ++k) {
            // The search wraps around and tests the starting item last: with 5 items and start 3
            // the order is 4, 0, 1, 2, 3.
            const int i = (start + k) % n;
            // A match at position 0 means the text begins with the wanted prefix, both in lower
            // case. An empty prefix matches the first item tested.
            if (lower(Text(i)).rfind(want, 0) == 0)
                return i;
        }
        return LB_ERR;
    }
    case WM_SETFOCUS:
        m_bSelectedLook = 1;
        Fire(kListOnSetFocus, -1);
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(wParam, lParam);
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp();
        return 0;
    case WM_RBUTTONDOWN:
        OnRButtonDown(lParam);
        return 0;
    case WM_RBUTTONUP:
        OnRButtonUp(lParam);
        return 0;
    case WM_MOUSEMOVE:
        if (m_hToolTip) {
            MSG move{GetSafeHwnd(), WM_MOUSEMOVE, wParam, lParam, 0, {0, 0}};
            ::SendMessageW(m_hToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
        }
        return 0;
    case WM_KEYDOWN:
        // The Delete key takes the same path as the menu's delete command.
        if (static_cast<int>(wParam) == VK_DELETE)
            OnDeleteSelected();
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case ID_LIST_CLEAR: OnClearList(); break;
        case ID_LIST_DELETE: OnDeleteSelected(); break;
        case ID_LIST_SHOW: OnShowSelected(); break;
        default: break;
        }
        // The menu is gone once a command arrives, whichever command it was.
        m_ShownMenu.clear();
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}
