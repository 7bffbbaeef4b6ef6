// The curve page's lists: what each shows, and what the user's focus,
// clearing and deleting in them do to the page.
#include "curve/uiCurveSectionPage.h"

#include "common/ResourceModule.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "pages/uiPageManager.h"
#include "talvexres/ResourceIds.h"

#include <algorithm>

namespace {

// A list's position here is its slot. kSinkIds, m_ListRows and the row sets in RefreshLists use
// the same order, so adding or moving a list means changing all of them, and the loops that run to
// 5.
constexpr long kListCodes[5] = {IDC_CRV_ENTITY_LIST, IDC_CRV_DIRECTION_LIST, IDC_CRV_REFPOINT_LIST,
                                IDC_CRV_CURVE_LIST, IDC_CRV_EDIT_POINT_LIST};
constexpr long kSinkIds[5] = {10500, 10600, 10700, 10800, 10900};

// Callers index arrays with the result unchecked, so they must pass a code from kListCodes; any
// other gives -1.
int Slot(long code)
{
    for (int i = 0; i < 5; ++i)
        if (kListCodes[i] == code)
            return i;
    return -1;
}

// The list that shows a pick target: what a click in the view fills.
long ListOfTarget(long target)
{
    switch (target) {
    case IDC_CRV_DIRECTION: return IDC_CRV_DIRECTION_LIST;
    case IDC_CRV_REFPOINT: return IDC_CRV_REFPOINT_LIST;
    case IDC_CRV_CURVE_LIST: return IDC_CRV_CURVE_LIST;
    case IDC_CRV_EDIT_POINT_LIST: return IDC_CRV_EDIT_POINT_LIST;
    // Pick target 0, which the entity list's focus sets, ends up here.
    default: return IDC_CRV_ENTITY_LIST;
    }
}

} // namespace

// Null for a code outside the five; the callers in these functions use the result without a test.
uiPageListBox_c* uiCurveSectionPage_c::ListOf(long code)
{
    switch (code) {
    case IDC_CRV_ENTITY_LIST: return &m_EntityList;
    case IDC_CRV_DIRECTION_LIST: return &m_DirectionList;
    case IDC_CRV_REFPOINT_LIST: return &m_RefPointList;
    case IDC_CRV_CURVE_LIST: return &m_CurveList;
    case IDC_CRV_EDIT_POINT_LIST: return &m_EditPointList;
    default: return nullptr;
    }
}

// Creates all five lists before filling them, because RefreshLists and ShowFocusLook walk the
// whole table. The section group is read from the member, so it has to be set before this call.
void uiCurveSectionPage_c::CreateLists(IKestoraPageGroup* entity, IKestoraPageGroup* curves)
{
    CTalvexModel* model = Services().Model(m_pPart);
    const auto make = [&](IKestoraPageGroup* group, long code, unsigned caption, unsigned tip) {
        const int slot = Slot(code);
        // The callback keeps its own copy of the code, as it runs long after make has returned. It
        // also holds the page pointer, so it must not fire once the page is gone.
        ListOf(code)->Create(group, code, mgLoadResourceString(caption), mgLoadResourceString(tip), model,
                             kSinkIds[slot], [this, code](DISPID event, long row, const std::wstring& name) {
                                 OnListEvent(code, event, row, name);
                             });
    };
    make(entity, IDC_CRV_ENTITY_LIST, kIdsWorkEntityCaption, kIdsWorkEntityTip);
    make(m_pSectionGroup, IDC_CRV_DIRECTION_LIST, kIdsCurveDirection, kIdsCurveDirection);
    make(m_pSectionGroup, IDC_CRV_REFPOINT_LIST, kIdsCurveReferencePoint, kIdsCurveReferencePoint);
    make(curves, IDC_CRV_CURVE_LIST, kIdsCurveCurvesGroup, kIdsCurveCurvesGroup);
    make(curves, IDC_CRV_EDIT_POINT_LIST, kIdsCurveEditTools, kIdsCurveEditTools);
    RefreshLists();
    ShowFocusLook(ListOfTarget(m_nPickTarget));
}

// Focus is handled first and alike for every list. After that the curve list only changes the
// selection, the edit-point list changes the pending edit's points and recomputes, and the
// remaining three lists just post a message with their code.
void uiCurveSectionPage_c::OnListEvent(long code, DISPID event, long row, const std::wstring& name)
{
    // Focus, and changes that reach the page's inputs, run after the list's
    // event has returned; the curve and edit-point lists act at once.
    const auto post = [&](UINT message, long value) {
        PostToPageManager(message, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
    };
    if (event == kListOnSetFocus) {
        post(WM_LIST_SETFOCUS, 0);
        return;
    }
    if (code == IDC_CRV_CURVE_LIST) {
        if (event == kListOnSelectItem) {
            std::vector<int> picked;
            // Rows are used directly as curve indices, so one outside the current curves is
            // dropped.
            for (long r : m_CurveList.SelectedRows())
                if (r >= 0 && r < m_Curves.GetCurveCount())
                    picked.push_back(static_cast<int>(r));
            SelectCurvesAndShow(picked);
        } else if (event == kListOnClearSelection) {
            // Only the selection is cleared, the curves stay. Forgetting the remembered rows makes
            // the next RefreshLists see a difference and fill the list again.
            m_ListRows[Slot(code)].clear();
            SelectCurvesAndShow({});
        }
        return;
    }
    if (code == IDC_CRV_EDIT_POINT_LIST) {
        if (event == kListOnSelectItem) {
            // The selected rows' points are marked in the view.
            m_bShowMarkedRows = 1;
            m_HoveredElement.Reset();
            m_MarkedRows.clear();
            for (long r : m_EditPointList.SelectedRows()) {
                const auto index = static_cast<std::size_t>(r);
                if (r < 0)
                    continue;
                // Added points are marked by their row, whereas the delete and break tools mark
                // the value stored for the row: with m_DeletePoints {12, 40}, row 1 marks 40.
                if (m_Curves.m_eEditMode == CEM_ADDPOINT && index < m_Curves.m_AddedPoints.size())
                    m_MarkedRows.push_back(static_cast<int>(r));
                else if (m_Curves.m_eEditMode == CEM_DELETEPOINT && index < m_Curves.m_DeletePoints.size())
                    m_MarkedRows.push_back(m_Curves.m_DeletePoints[index]);
                else if (m_Curves.m_eEditMode == CEM_BREAK && index < m_Curves.m_BreakPoints.size())
                    m_MarkedRows.push_back(m_Curves.m_BreakPoints[index]);
            }
            Redraw();
            return;
        }
        if (event != kListOnClearSelection && event != kListOnDeleteSelection)
            return;
        m_bShowMarkedRows = 0;
        m_MarkedRows.clear();
        std::vector<std::wstring>& rows = m_ListRows[Slot(code)];
        std::size_t first = 0, count = 0;
        if (event == kListOnClearSelection) {
            count = rows.size();
        } else {
            // The position is found by name among the rows last shown; the row number only serves
            // to reject -1. This relies on the names being distinct, which the kept point numbers
            // provide.
            const auto at = std::find(rows.begin(), rows.end(), name);
            if (row == -1 || at == rows.end())
                return;
            first = static_cast<std::size_t>(at - rows.begin());
            count = 1;
        }
        // Points and numbers must have equal length here, since the same range is then erased from
        // both.
        m_Curves.SyncEditPointNumbers();
        // The range comes from the rows shown, so it is checked against each vector, and one that
        // runs past the end erases nothing. Deleting the second of three points numbered 1, 2, 3
        // gives first = 1 and count = 1, leaving the numbers {1, 3}.
        const auto erase = [&](auto& points) {
            if (first + count <= points.size())
                points.erase(points.begin() + static_cast<long>(first), points.begin() + static_cast<long>(first + count));
        };
        switch (m_Curves.m_eEditMode) {
        case CEM_ADDPOINT: erase(m_Curves.m_AddedPoints); break;
        case CEM_DELETEPOINT: erase(m_Curves.m_DeletePoints); break;
        case CEM_BREAK: erase(m_Curves.m_BreakPoints); break;
        default: break;
        }
        // Numbers go with their points; otherwise the rows after the deleted one would show the
        // wrong numbers.
        erase(m_Curves.m_EditPointNumbers);
        // The emptied list numbers its next point 1 again.
        if (event == kListOnClearSelection)
            m_Curves.m_nPointNameCounter = 0;
        Recompute();
        return;
    }
    // The entity and reference point lists show at most one row, so deleting that row amounts to
    // clearing the list. Only the direction list needs the row number.
    if (event == kListOnClearSelection)
        post(WM_LIST_ITEMS_REMOVED, 0);
    else if (event == kListOnDeleteSelection && code == IDC_CRV_DIRECTION_LIST)
        post(WM_LIST_ITEM_DELETED, row);
    else if (event == kListOnDeleteSelection)
        post(WM_LIST_ITEMS_REMOVED, 0);
}

// Changes looks only, not the pick target. One list gets the selected look and the others lose it;
// a code outside the table leaves none with it.
void uiCurveSectionPage_c::ShowFocusLook(long code)
{
    for (long c : kListCodes) {
        uiPageListBox_c* list = ListOf(c);
        if (c == code)
            list->SetSelectedLook(true);
        else if (c == IDC_CRV_CURVE_LIST)
            list->RemoveFocus();  // the curve list keeps its rows selected
        else
            list->SetSelectedLook(false);
    }
}

// Turns a list's focus into the pick target for the view. Focusing the direction, reference point
// or curve list ends a pending edit and discards its previews; the edit-point list has to leave
// both alone, or its tool would lose its points.
void uiCurveSectionPage_c::OnListFocus(long code)
{
    switch (code) {
    case IDC_CRV_ENTITY_LIST:
        // With no curve selected, the edit state is left as it is and only the pick target
        // changes.
        if (!m_Curves.m_SelectedCurves.empty()) {
            m_Curves.RemoveEditPreviews();
            m_Curves.SetEditMode(CEM_NONE);
            m_Curves.SelectCurves({});
            m_Curves.m_nPreviewFailed = 0;
        }
        SetPickTarget(0);
        break;
    case IDC_CRV_DIRECTION_LIST:
    case IDC_CRV_REFPOINT_LIST:
        // A disabled reference point list refuses the focus: it loses the look again, and the pick
        // target, the previews and the edit mode stay as they were.
        if (code == IDC_CRV_REFPOINT_LIST && !m_RefPointList.IsEnabled()) {
            m_RefPointList.SetSelectedLook(false);
            UpdateControls();
            return;
        }
        m_Curves.RemoveEditPreviews();
        m_Curves.SetEditMode(CEM_NONE);
        // Directions and reference points are picked only in section mode; in the other source
        // modes clicks go to the curves instead.
        SetPickTarget(m_Curves.m_eSourceMode != CSM_SECTION   ? long(IDC_CRV_CURVE_LIST)
                      : code == IDC_CRV_DIRECTION_LIST ? long(IDC_CRV_DIRECTION)
                                                       : long(IDC_CRV_REFPOINT));
        break;
    case IDC_CRV_CURVE_LIST:
        m_Curves.RemoveEditPreviews();
        m_Curves.SetEditMode(CEM_NONE);
        SetPickTarget(IDC_CRV_CURVE_LIST);
        break;
    case IDC_CRV_EDIT_POINT_LIST:
        // The edit tool keeps its mode and its picks; clicks in the view
        // now give the tool's points.
        SetPickTarget(IDC_CRV_EDIT_POINT_LIST);
        UpdateControls();
        return;
    default:
        break;
    }
    UpdateControls();
    Redraw();
}

// Each case first drops the page's inputs, then recomputes from what is left, and last calls
// OnListFocus so that the emptied list takes the next pick. The curve and edit-point lists need no
// case, as OnListEvent handles their clearing directly.
void uiCurveSectionPage_c::OnListCleared(long code)
{
    switch (code) {
    case IDC_CRV_REFPOINT_LIST:
        // The point, its object, its kind and the definition bit go together. RefPointRows tests
        // the point but takes the name from the object, so a partial reset would leave them
        // disagreeing.
        m_pReferencePoint.reset();
        m_pRefPointObject.Release();
        m_nRefPointKind = 0;
        SetDefinitionBit(CD_REFPOINT, false);
        m_Curves.RemoveEditPreviews();
        m_Curves.SetEditMode(CEM_NONE);
        UpdateControls();
        Recompute();
        OnListFocus(IDC_CRV_REFPOINT_LIST);
        break;
    case IDC_CRV_ENTITY_LIST:
        // The page lets the entity go: its references picked on it go too,
        // and Kestora's selection (the entity's feature) is cleared.
        if (m_pHostDoc)
            m_pHostDoc->ClearSelection(1);
        m_DirectionRefs.clear();
        SetWorkingEntity(nullptr);
        DirectionFromReferences(false);
        UpdateControls();
        Recompute();
        OnListFocus(IDC_CRV_ENTITY_LIST);
        break;
    case IDC_CRV_DIRECTION_LIST:
        // The references are emptied before DirectionFromReferences runs, the same order as in
        // every other change to them here.
        m_DirectionRefs.clear();
        DirectionFromReferences(false);
        m_Curves.RemoveEditPreviews();
        m_Curves.SetEditMode(CEM_NONE);
        UpdateControls();
        Recompute();
        OnListFocus(IDC_CRV_DIRECTION_LIST);
        break;
    default:
        break;
    }
}

// Unlike clearing, this leaves the focus, the pick target and the pending edit alone.
void uiCurveSectionPage_c::OnListItemDeleted(long code, long item)
{
    if (code != IDC_CRV_DIRECTION_LIST)
        return;
    // An item out of range removes nothing, yet the direction and the curves are still brought up
    // to date.
    if (item >= 0 && item < static_cast<long>(m_DirectionRefs.size()))
        m_DirectionRefs.erase(m_DirectionRefs.begin() + item);
    DirectionFromReferences(false);
    UpdateControls();
    Recompute();
}

std::vector<std::wstring> uiCurveSectionPage_c::EntityRows() const
{
    if (!m_pWorkingEntity)
        return {};
    return {m_pWorkingEntity->GetName()};
}

std::vector<std::wstring> uiCurveSectionPage_c::RefPointRows() const
{
    // With a guide curve definition the row is hidden even though a reference point may still be
    // held.
    if (!m_pReferencePoint || m_nDefinition == CD_GUIDECURVE)
        return {};
    // A reference plane shows its name in Kestora's tree; a point
    // picked on the data shows where it lies.
    if (CComQIPtr<IKestoraFeature> feature(m_pRefPointObject); feature) {
        // A failed call or an empty name falls through to the fixed text below.
        CComBSTR name;
        if (SUCCEEDED(feature->QueryName(&name)) && name && name.Length() > 0)
            return {std::wstring(name, name.Length())};
    }
    return {m_pWorkingCloud ? L"Point@Point Cloud" : L"Point@Mesh"};
}

// Row i is curve i. OnListEvent and RefreshLists both depend on this when they turn rows into
// curve indices and back.
std::vector<std::wstring> uiCurveSectionPage_c::CurveRows() const
{
    std::vector<std::wstring> rows;
    for (int i = 0; i < m_Curves.GetCurveCount(); ++i)
        rows.push_back(m_Curves.GetCurveName(i));
    return rows;
}

std::vector<std::wstring> uiCurveSectionPage_c::EditPointRows() const
{
    std::vector<std::wstring> rows;
    const wchar_t* prefix = nullptr;
    switch (m_Curves.m_eEditMode) {
    case CEM_ADDPOINT: prefix = L"Add-Point"; break;
    case CEM_DELETEPOINT: prefix = L"Delete-Point"; break;
    case CEM_BREAK: prefix = L"Break-Point"; break;
    // Modes without points show no rows at all.
    default: return rows;
    }
    const std::vector<int>& numbers = m_Curves.m_EditPointNumbers;
    // After the middle of three points is deleted the rows end in 1 and 3, not 1 and 2. A point
    // that has no number yet falls back to its position plus one.
    for (std::size_t i = 0; i < m_Curves.EditPointCount(); ++i)
        rows.push_back(std::wstring(prefix) + L" <" +
                       std::to_wstring(i < numbers.size() ? numbers[i] : static_cast<int>(i) + 1) + L">");
    return rows;
}

void uiCurveSectionPage_c::RefreshLists()
{
    // Has to come before the rows are built, because EditPointRows is const and only reads the
    // numbers.
    m_Curves.SyncEditPointNumbers();
    const std::vector<std::wstring> rows[5] = {EntityRows(), DirectionItems(), RefPointRows(), CurveRows(),
                                               EditPointRows()};
    for (int i = 0; i < 5; ++i) {
        uiPageListBox_c* list = ListOf(kListCodes[i]);
        // A closed list keeps its old remembered rows, so a change made meanwhile is still noticed
        // once it is open.
        if (!list->IsOpen())
            continue;
        // Only a list whose rows changed is refilled. m_ListRows then records what it shows, which
        // OnListEvent searches when a row is deleted.
        if (rows[i] != m_ListRows[i]) {
            list->Reset();
            for (const std::wstring& row : rows[i])
                list->Add(row);
            m_ListRows[i] = rows[i];
        }
    }
    // The curve list shows the curves selected in the view.
    if (m_CurveList.IsOpen()) {
        std::vector<long> want(m_Curves.m_SelectedCurves.begin(), m_Curves.m_SelectedCurves.end());
        // The comparison below depends on order, so a copy is sorted: curves selected as 5, 2 are
        // compared as {2, 5}, while m_SelectedCurves keeps its own order.
        std::sort(want.begin(), want.end());
        // Rows are touched only when the selection differs, so a list that already agrees with the
        // page is left undisturbed.
        if (m_CurveList.SelectedRows() != want) {
            m_CurveList.SelectRow(-1, false);
            for (long r : want)
                m_CurveList.SelectRow(r, true);
        }
    }
}
