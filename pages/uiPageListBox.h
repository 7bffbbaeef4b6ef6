// uiPageListBox_c: the entity list control on a page.  The page inserts an
// ActiveX holder into one of its group boxes; Kestora creates the control
// in it by its ProgID; the control gets the part's model container, the
// resource library and a tooltip; one event sink hands the control's events
// to the page.  The page keeps what its rows stand for; the control only
// shows names and reports what the user does with them.
#pragma once

#include "features/EventSink.h"
#include "kestora/kestora.h"
#include "listbox/TalvexListBoxApi.h"

#include <platform/atl.h>

#include <functional>
#include <string>
#include <vector>

class CTalvexModel;

// Posts a message to the add-in's page-manager window (the hidden child
// ID_PAGE_MANAGER_WND of Kestora's frame), so that it runs after the
// current callback; false when there is no such window.
bool PostToPageManager(UINT message, WPARAM wParam, LPARAM lParam);

class uiPageListBox_c {
public:
    // One event of the control: its id (kListOnSetFocus ...), the row and
    // the row's text where the event names one (-1 and empty otherwise).
    using Handler = std::function<void(DISPID event, long row, const std::wstring& name)>;

    uiPageListBox_c() = default;
    ~uiPageListBox_c();
    uiPageListBox_c(const uiPageListBox_c&) = delete;
    uiPageListBox_c& operator=(const uiPageListBox_c&) = delete;

    // Inserts holder `holderId` (caption and tip as given) into `group`,
    // has Kestora create the control in it, gives the control `model`, the
    // resource library and `tip`, and connects the sink `sinkId` to
    // `handler`.  False, with nothing held, when Kestora made no holder or
    // cannot create the control (it is not registered).
    bool Create(IKestoraPageGroup* group, long holderId, const std::wstring& caption, const std::wstring& tip,
                CTalvexModel* model, long sinkId, Handler handler);
    // Cuts the sink off (no event reaches the page afterwards) and releases
    // the control and its holder.
    void Disconnect();

    bool IsOpen() const { return m_pList != nullptr; }
    long SinkId() const { return m_nSinkId; }
    ITalvexListBox* List() const { return m_pList; }
    IKestoraPageControl* Holder() const { return m_pHolder; }

    // Row operations; all do nothing without a control.
    void Add(const std::wstring& text);
    void Reset();
    void DeleteRow(long row);
    // The first row from `startAfter` on whose text begins with `text`; -1: none.
    long Find(const std::wstring& text, long startAfter = -1) const;
    long Count() const;
    // The selected rows, ascending.
    std::vector<long> SelectedRows() const;
    void SelectRow(long row, bool select);
    // The highlighted look of the list area (Selected); switching it off
    // also deselects the rows, RemoveFocus keeps them.
    void SetSelectedLook(bool on);
    void RemoveFocus();
    void SetVisible(bool visible);
    bool IsEnabled() const;
    void SetEnabled(bool enabled);

private:
    CComPtr<IKestoraPageControl> m_pHolder;
    CComPtr<ITalvexListBox> m_pList;
    CComPtr<CEventSink> m_pSink;
    long m_nSinkId = 0;
};
