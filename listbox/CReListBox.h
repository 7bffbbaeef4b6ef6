// CReListBox: the list window inside the entity list control.  An
// owner-drawn, multiple-selection list of entity names with the selection
// rules the pages rely on (a plain click selects one item, Ctrl toggles,
// Shift selects a range from the anchor), its colours, and the menu and key
// input that become the control's events.
#pragma once

#include <platform/atl.h>
#include <platform/gdi.h>
#include <platform/mfc.h>

#include <cstdint>
#include <string>
#include <vector>

class CTalvexListBoxCtrl;
class CTalvexModel;

// RGB colours as 0x00BBGGRR.
constexpr std::uint32_t ListRgb(int r, int g, int b)
{
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}
inline constexpr std::uint32_t kListGrey = ListRgb(224, 224, 224);
inline constexpr std::uint32_t kListSelectedLook = ListRgb(207, 228, 247);
inline constexpr std::uint32_t kListWhite = ListRgb(255, 255, 255);
inline constexpr std::uint32_t kListBlack = ListRgb(0, 0, 0);
inline constexpr std::uint32_t kListHighlight = ListRgb(0, 120, 215);  // the system highlight colour
inline constexpr std::uint32_t kListNoFill = 0xFFFFFFFFu;

// The list's resources in the add-in's resource library: the dialog whose
// font the items are drawn in, and the menu with the entity menu (submenu 0)
// and the list menu (submenu 1).
inline constexpr UINT kListFontDialogId = 704;
inline constexpr UINT kListMenuId = 110;

class CReListBox : public CWnd {
public:
    CReListBox() = default;
    ~CReListBox() override;

    struct ItemLook {
        std::uint32_t fill;  // kListNoFill: the background shows
        std::uint32_t text;
    };
    // The colours one item is drawn with, and the list's background.
    ItemLook LookOf(int index) const;
    std::uint32_t BackgroundColor() const;

    // The list's contents and selection (what the list-box messages answer).
    int Count() const { return static_cast<int>(m_Items.size()); }
    const std::wstring& Text(int index) const { return m_Items[static_cast<size_t>(index)].text; }
    bool IsSelected(int index) const { return m_Items[static_cast<size_t>(index)].selected; }
    std::vector<int> SelectedIndices() const;
    int Caret() const { return m_nCaret; }
    int Anchor() const { return m_nAnchor; }
    // The commands of the menu the last right-button release showed (empty: none).
    const std::vector<UINT>& ShownMenu() const { return m_ShownMenu; }
    // The items' font (null: the list's default font) and the tooltip window
    // (null until a tooltip text is given).
    HFONT ItemFont() const { return m_Font; }
    HWND ToolTipWindow() const { return m_hToolTip; }

    // Takes a copy of the font of the resource library's list dialog as the
    // items' font; without the library or the dialog the font stays.
    void SetItemFontFrom(HMODULE resources);
    // Creates the tooltip with one tool covering the list, or changes its text.
    void SetToolTipText(const std::wstring& text);
    static constexpr int kItemHeight = 16;

    CTalvexListBoxCtrl* m_pOwnerCtrl = nullptr;
    CTalvexModel* m_pModel = nullptr;
    int m_bShowItemOfMenu = 0;
    int m_bNoneRMB = 0;
    int m_bMultiSel = 1;
    int m_bCtrlDown = 0;
    int m_bShiftDown = 0;
    int m_nAnchor = -1;  // no plain click yet
    int m_bSelectedLook = 0;
    int m_bUseCustomMenu = 0;
    int m_bEnabledLook = 1;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Item {
        std::wstring text;
        bool selected = false;
    };
    int ItemAt(LPARAM point) const;
    void SelectOnly(int index);
    void OnLButtonDown(WPARAM flags, LPARAM point);
    void OnLButtonUp();
    void OnRButtonDown(LPARAM point);
    void OnRButtonUp(LPARAM point);
    void TrackMenu(HMENU menu, LPARAM point);
    void OnDeleteSelected();
    void OnShowSelected();
    void OnClearList();
    void Fire(DISPID id, int index);
    bool IsCurveEntity(const std::wstring& name) const;

    std::vector<Item> m_Items;
    int m_nCaret = -1;
    int m_nMenuItem = -1;  // the item under the last right-button press
    std::vector<UINT> m_ShownMenu;
    HFONT m_Font = nullptr;
    HWND m_hToolTip = nullptr;
};
