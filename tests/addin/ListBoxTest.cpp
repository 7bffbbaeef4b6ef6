// The entity list control on a page of the add-in, created by its ProgID in
// Kestora's ActiveX holder: registration, its automation interface and
// events, the selection rules and colours, its menus, the safety of its
// model and resource calls, and selection kept in step with the tree.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "listbox/CTalvexListBoxCtrl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageLaunch.h"
#include "tests/support/AddinHarness.h"

#include <platform/gdi.h>
#include <platform/registry.h>
#include <platform/ui.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <filesystem>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("listbox", true));

const fs::path kListLibrary = fs::path(OMBRIX_BIN_DIR) / "TalvexListBox.so";

constexpr long kListId = 20;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The default value of a key of the classes root, or "(missing)".
std::wstring DefaultValue(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"(missing)";
    wchar_t buffer[512] = L"";
    DWORD size = sizeof buffer;
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(buffer) : L"(missing)";
}

// A page with the entity list, as the wizard start page has it: the list
// names the part's meshes and clouds, and selection travels between the
// list and the tree.
class ListPage : public uiBaseWizardPage_c {
public:
    static CComPtr<uiBaseWizardPage_c> Create()
    {
        CComObject<ListPage>* page = nullptr;
        CComObject<ListPage>::CreateInstance(&page);
        s_pLast = page;
        return CComPtr<uiBaseWizardPage_c>(page);
    }

    int CreatePage() override
    {
        CComBSTR title(L"Entities");
        CreateHostPage(g_pKestoraApp, static_cast<IKestoraPageHandler5*>(this), title, &m_pHostPage, 4119);
        if (!m_pHostPage)
            return 0;
        CComPtr<IUnknown> control;
        CComBSTR caption(L"List"), none;
        m_pHostPage->InsertControl(kListId, kestora::kControlActiveX, caption, 1, 3, none, &control);
        CComQIPtr<IKestoraPageActiveX> holder(control);
        VARIANT_BOOL ok = VARIANT_FALSE;
        CComBSTR progId(kTalvexListBoxProgId);
        if (!holder || FAILED(holder->SetClassId(progId, &ok)) || !ok)
            return 0;
        CComPtr<IUnknown> object;
        holder->QueryObject(&object);
        m_pList = object;
        if (!m_pList)
            return 0;
        m_pSink = CEventSink::Create(DIID_ITalvexListBoxEvents, 10005,
                                     [this](DISPID id, DISPPARAMS* params) { return OnListEvent(id, params); });
        m_pSink->Advise(m_pList);
        auto* part = static_cast<CKestoraPart*>(m_pPart);
        m_pList->SetModel(reinterpret_cast<VARIANT*>(&part->m_ScanModel));
        CComBSTR resources(g_strResourceLibPath.c_str());
        m_hrResources = m_pList->SetResourceDll(resources);
        Fill();
        m_pHostPage->Show();
        return 1;
    }

    void Fill()
    {
        auto* part = static_cast<CKestoraPart*>(m_pPart);
        const ReModel& model = part->m_ScanModel.m_Model;
        m_pList->ResetContent();
        for (ReModel::EntityKind kind : {ReModel::EK_MESH, ReModel::EK_POINTCLOUD})
            for (int i = 0; i < model.GetNumOf(kind); ++i) {
                CComBSTR name(model.GetEntityOf(kind, i)->GetName().c_str());
                m_pList->AddString(name);
            }
    }

    // The tree's selection onto the list.
    void OnPageSelectionChanged() override
    {
        auto* part = static_cast<CKestoraPart*>(m_pPart);
        LONG count = 0;
        m_pList->GetCount(&count);
        for (LONG i = 0; i < count; ++i) {
            ReEntity* entity = EntityAt(i);
            m_pList->SetSel(i, entity && entity->IsSelected() ? 1 : 0);
        }
        (void)part;
    }

    ReEntity* EntityAt(LONG index) const
    {
        auto* part = static_cast<CKestoraPart*>(m_pPart);
        const ReModel& model = part->m_ScanModel.m_Model;
        LONG i = index;
        for (ReModel::EntityKind kind : {ReModel::EK_MESH, ReModel::EK_POINTCLOUD}) {
            if (i < model.GetNumOf(kind))
                return model.GetEntityOf(kind, static_cast<int>(i));
            i -= model.GetNumOf(kind);
        }
        return nullptr;
    }

    CReListBox& Window() { return static_cast<CTalvexListBoxCtrl*>(m_pList.p)->List(); }

    CComQIPtr<ITalvexListBox> m_pList;
    CComPtr<CEventSink> m_pSink;
    HRESULT m_hrResources = E_FAIL;
    std::vector<std::pair<DISPID, long>> m_Events;
    static inline ListPage* s_pLast = nullptr;

protected:
    HRESULT OnListEvent(DISPID id, DISPPARAMS* params)
    {
        const long index = params && params->cArgs >= 1 ? DispLong(params, 0, -1) : -1;
        m_Events.emplace_back(id, index);
        auto* part = static_cast<CKestoraPart*>(m_pPart);
        ReEntity* entity = index >= 0 ? part->m_ScanModel.m_ModelProperty.mgGetEntity(DispText(params, 1)) : nullptr;
        if (id == kListOnSelectItem) {
            // The list's selection onto the tree.
            std::vector<LONG> selected(static_cast<size_t>(64));
            LONG count = 0;
            m_pList->GetSelCount(&count);
            m_pList->GetSelItems(static_cast<LONG>(selected.size()), selected.data());
            for (LONG i = 0, n = 0; i < 64; ++i) {
                ReEntity* e = EntityAt(i);
                if (!e)
                    break;
                const bool on = n < count && selected[static_cast<size_t>(n)] == i;
                n += on ? 1 : 0;
                if (e->IsSelected() != on)
                    part->m_FeatureManager.SelectEntity(e, on ? 1 : 0);
            }
        } else if (id == kListOnDeleteSelection && entity) {
            part->m_FeatureManager.DeleteEntity(entity);
        } else if (id == kListOnShow && entity) {
            part->m_FeatureManager.SetEntityShown(entity, 1);
        }
        return S_OK;
    }
    HRESULT OnPageClosed() override
    {
        if (m_pSink)
            m_pSink->Unadvise();
        return S_OK;
    }
    HRESULT OnButtonPressed(long) override
    {
        if (m_Throw)
            m_Throw();
        return S_OK;
    }

public:
    std::function<void()> m_Throw;  // what a button's handler throws
};

class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = StartHost();
        ASSERT_TRUE(host->RegisterServer(kListLibrary, &error)) << error;
        ASSERT_TRUE(host->NewPart(&error)) << error;
        part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
    }

    ReMesh* AddMesh(const std::wstring& name)
    {
        auto* mesh = new ReMesh;
        mesh->AddVertex(RePoint<float>(0, 0, 0));
        mesh->AddVertex(RePoint<float>(1, 0, 0));
        mesh->AddVertex(RePoint<float>(0, 1, 0));
        mesh->AddFace(0, 1, 2);
        return AddMeshFeature(*part, mesh, name);
    }

    ListPage* OpenListPage(int meshes)
    {
        for (int i = 1; i <= meshes; ++i)
            AddMesh(L"Mesh" + std::to_wstring(i));
        RegisterStepPage(WS_START, &ListPage::Create);
        ListPage::s_pLast = nullptr;
        part->m_pAddin->EnsurePageManager();
        part->m_pAddin->m_PageManager.PostMessage(WM_GOTO_WIZARD_STEP, WS_ALL, WS_START);
        host->PumpMessages();
        return ListPage::s_pLast;
    }

    std::vector<int> Selected(ListPage* page) { return page->Window().SelectedIndices(); }

    std::unique_ptr<kestora::Host> host;
    CKestoraPart* part = nullptr;
    std::string error;
};

TEST(ListBoxLibrary, ARefusedResourcePathLoadsNothing)
{
    // A fresh control in a process where no library was loaded yet.
    const HMODULE before = g_hResourceDll;
    if (before)
        GTEST_SKIP() << "the resource library is loaded already";
    CComObject<CTalvexListBoxCtrl>* control = nullptr;
    ASSERT_EQ(S_OK, CComObject<CTalvexListBoxCtrl>::CreateInstance(&control));
    CComPtr<ITalvexListBox> list(control);
    for (const wchar_t* path : {L"/tmp/TalvexRes.so", L"/lib/x86_64-linux-gnu/libc.so.6", L""}) {
        CComBSTR text(path);
        EXPECT_EQ(E_INVALIDARG, list->SetResourceDll(text));
        EXPECT_EQ(nullptr, g_hResourceDll);
    }
}

TEST_F(ListBoxTest, RegistrationEntersTheControlAndItsTypeLibrary)
{
    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(kTalvexListBoxProgId, &clsid));
    EXPECT_EQ(CLSID_TalvexListBox, clsid);
    ASSERT_EQ(S_OK, CLSIDFromProgID(L"TALVEXLISTBOX.TalvexListBoxPropPage.1", &clsid));
    EXPECT_EQ(CLSID_TalvexListBoxPropPage, clsid);
    HKEY key = nullptr;
    const std::wstring lib = L"TypeLib\\" + platform::GuidToString(LIBID_TALVEXLISTBOXLib);
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, lib.c_str(), 0, KEY_READ, &key));
    if (key)
        RegCloseKey(key);
    // A control, with its status bits for the content aspect and its toolbox bitmap.
    const std::wstring cls = L"CLSID\\" + platform::GuidToString(CLSID_TalvexListBox);
    EXPECT_EQ(std::to_wstring(0x20191), DefaultValue(cls + L"\\MiscStatus\\1"));
    EXPECT_EQ(L"0", DefaultValue(cls + L"\\MiscStatus"));
    const std::wstring bitmap = DefaultValue(cls + L"\\ToolboxBitmap32");
    EXPECT_TRUE(bitmap.ends_with(L"TalvexListBox.so, 1")) << Narrow(bitmap);
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, (cls + L"\\Control").c_str(), 0, KEY_READ, &key));
    if (key)
        RegCloseKey(key);
}

TEST_F(ListBoxTest, TheItemFontIsACopyOfTheResourceLibrarysDialogFont)
{
    ListPage* page = OpenListPage(2);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(nullptr, g_hResourceDll);
    const platform::ModuleResources* resources = platform::FindModuleResources(g_hResourceDll);
    ASSERT_NE(nullptr, resources);
    const platform::DialogTemplate& dialog = resources->dialogs.at(kListFontDialogId);
    const HFONT font = page->Window().ItemFont();
    ASSERT_NE(nullptr, font);
    LOGFONTW logical{};
    ASSERT_EQ(static_cast<int>(sizeof logical), GetObjectW(font, sizeof logical, &logical));
    EXPECT_EQ(dialog.fontFace, std::wstring(logical.lfFaceName));
    EXPECT_EQ(dialog.weight, logical.lfWeight);
    EXPECT_NEAR(dialog.pointSize * 96.0 / 72.0, -logical.lfHeight, 0.5);
    // A control that was not given the library yet draws with the default font.
    CComObject<CTalvexListBoxCtrl>* fresh = nullptr;
    ASSERT_EQ(S_OK, CComObject<CTalvexListBoxCtrl>::CreateInstance(&fresh));
    CComPtr<ITalvexListBox> keep(fresh);
    EXPECT_EQ(nullptr, fresh->List().ItemFont());
    // A second call makes a new copy of the same font.
    CComBSTR path(g_strResourceLibPath.c_str());
    ASSERT_EQ(S_OK, page->m_pList->SetResourceDll(path));
    LOGFONTW again{};
    ASSERT_EQ(static_cast<int>(sizeof again), GetObjectW(page->Window().ItemFont(), sizeof again, &again));
    EXPECT_EQ(0, std::memcmp(&logical, &again, sizeof again));
}

TEST_F(ListBoxTest, TheRightButtonMenuComesFromTheResourceLibraryAndItsChoiceActs)
{
    ListPage* page = OpenListPage(4);
    ASSERT_NE(page, nullptr);
    std::vector<std::wstring> shown;
    std::wstring choose;
    auto previous = platform::SetPopupMenuHandler([&](const platform::PopupMenuRequest& menu) -> UINT {
        shown.clear();
        UINT chosen = 0;
        for (const auto& [command, text] : menu.items) {
            shown.push_back(text);
            if (text == choose)
                chosen = command;
        }
        return chosen;
    });
    ASSERT_TRUE(host->ListInput(L"List", L"click", 1, &error)) << error;
    page->m_Events.clear();
    choose = ResString(kIdsListMenuDelete);
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 3, &error)) << error;
    EXPECT_EQ((std::vector<std::wstring>{ResString(kIdsListMenuShow), ResString(kIdsListMenuDelete),
                                         ResString(kIdsListMenuClear)}),
              shown);
    // The item is named before the menu shows; the choice deletes both selected items.
    const std::vector<std::pair<DISPID, long>> events = {
        {kListOnSelectItem, 3}, {kListOnDeleteSelection, 1}, {kListOnDeleteSelection, 3}};
    EXPECT_EQ(events, page->m_Events);
    EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfMeshes());

    // Dismissed: nothing happens.
    choose.clear();
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 0, &error)) << error;
    EXPECT_EQ((std::vector<std::pair<DISPID, long>>{{kListOnSelectItem, 0}}), page->m_Events);

    // The list menu needs no model and fires nothing before it shows.
    page->m_pList->put_ShowItemOfMenu(VARIANT_TRUE);
    page->m_Events.clear();
    choose = ResString(kIdsListMenuClear);
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 0, &error)) << error;
    EXPECT_EQ((std::vector<std::wstring>{ResString(kIdsListMenuShow), ResString(kIdsListMenuClear)}), shown);
    EXPECT_EQ((std::vector<std::pair<DISPID, long>>{{kListOnClearSelection, -1}}), page->m_Events);
    LONG count = -1;
    page->m_pList->GetCount(&count);
    EXPECT_EQ(0, count);
    platform::SetPopupMenuHandler(previous);
}

TEST_F(ListBoxTest, TheTooltipShowsItsTextWhileTheMouseIsOverTheList)
{
    ListPage* page = OpenListPage(2);
    ASSERT_NE(page, nullptr);
    const HWND list = page->Window().GetSafeHwnd();
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));  // no tooltip yet: nothing to relay to
    EXPECT_EQ(nullptr, page->Window().ToolTipWindow());
    CComBSTR text(L"Pick the meshes to work on");
    ASSERT_EQ(S_OK, page->m_pList->SetToolTipText(text));
    const HWND tip = page->Window().ToolTipWindow();
    ASSERT_NE(nullptr, tip);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(3, 20));
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(L"Pick the meshes to work on", platform::GetWindowString(tip));
    // A new text changes the one tool.
    CComBSTR other(L"Pick a cloud");
    ASSERT_EQ(S_OK, page->m_pList->SetToolTipText(other));
    EXPECT_EQ(tip, page->Window().ToolTipWindow());
    EXPECT_EQ(1, SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));
    EXPECT_EQ(L"Pick a cloud", platform::GetWindowString(tip));
}

TEST_F(ListBoxTest, ClicksSelectWithAnchorAndFireOnSelectItem)
{
    ListPage* page = OpenListPage(6);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->HasOpenPage());
    LONG count = 0;
    page->m_pList->GetCount(&count);
    EXPECT_EQ(6, count);

    // A Shift-click before any plain click (the page selected two items)
    // ranges from the first item.
    page->m_pList->SetSel(4, 1);
    page->m_pList->SetSel(5, 1);
    ASSERT_TRUE(host->ListInput(L"List", L"shift-click", 2, &error)) << error;
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Selected(page));

    ASSERT_TRUE(host->ListInput(L"List", L"click", 2, &error)) << error;
    EXPECT_EQ((std::vector<int>{2}), Selected(page));
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"shift-click", 5, &error)) << error;
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), Selected(page));
    ASSERT_EQ(kListOnSelectItem, page->m_Events.back().first);
    EXPECT_EQ(5, page->m_Events.back().second);
    // Upwards: the higher end is reported; the anchor stays.
    ASSERT_TRUE(host->ListInput(L"List", L"shift-click", 0, &error)) << error;
    EXPECT_EQ((std::vector<int>{0, 1, 2}), Selected(page));
    EXPECT_EQ(2, page->m_Events.back().second);
    // Ctrl toggles one item and keeps the rest.
    ASSERT_TRUE(host->ListInput(L"List", L"ctrl-click", 1, &error)) << error;
    EXPECT_EQ((std::vector<int>{0, 2}), Selected(page));
    EXPECT_EQ(1, page->m_Events.back().second);  // still the caret item
    // Without multiple selection Ctrl and Shift are plain clicks.
    page->m_pList->put_MultiSel(VARIANT_FALSE);
    ASSERT_TRUE(host->ListInput(L"List", L"ctrl-click", 4, &error)) << error;
    EXPECT_EQ((std::vector<int>{4}), Selected(page));
    ASSERT_TRUE(host->ListInput(L"List", L"shift-click", 1, &error)) << error;
    EXPECT_EQ((std::vector<int>{1}), Selected(page));
}

TEST_F(ListBoxTest, SelectionFollowsBetweenListAndTree)
{
    ListPage* page = OpenListPage(3);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->ListInput(L"List", L"click", 1, &error)) << error;
    auto selectedFeatures = [&] {
        std::vector<std::wstring> names;
        for (const auto& f : host->Features())
            if (f.selected)
                names.push_back(f.name);
        return names;
    };
    EXPECT_EQ(std::vector<std::wstring>{L"Mesh2"}, selectedFeatures());
    // The tree's selection comes back to the list through the page manager.
    host->ClearSelection();
    ASSERT_TRUE(host->SelectFeature(L"Mesh3", &error)) << error;
    EXPECT_EQ((std::vector<int>{2}), Selected(page));
    ASSERT_TRUE(host->SelectFeature(L"Mesh1", &error)) << error;
    EXPECT_EQ((std::vector<int>{0, 2}), Selected(page));
}

TEST_F(ListBoxTest, RightButtonMenusActOnTheClickedItem)
{
    ListPage* page = OpenListPage(4);
    ASSERT_NE(page, nullptr);
    auto* curve = new ReBCurve;
    curve->SetName(L"Section1");
    part->m_ScanModel.AddTemporaryObject(curve);
    CComBSTR name(L"Section1");
    page->m_pList->AddString(name);

    ASSERT_TRUE(host->ListInput(L"List", L"click", 0, &error)) << error;
    page->m_Events.clear();
    // The right button on item 3 adds it to the selection; the menu is about
    // item 3, not the caret item 0.
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 3, &error)) << error;
    EXPECT_EQ((std::vector<int>{0, 3}), Selected(page));
    ASSERT_EQ(1u, page->m_Events.size());
    EXPECT_EQ((std::pair<DISPID, long>{kListOnSelectItem, 3}), page->m_Events[0]);
    const std::vector<UINT> meshMenu = {ID_LIST_SHOW, ID_LIST_DELETE, ID_LIST_CLEAR};
    EXPECT_EQ(meshMenu, page->Window().ShownMenu());
    // The curve item shows only for a curve found by name.
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 4, &error)) << error;
    const std::vector<UINT> curveMenu = {ID_LIST_SHOW, ID_LIST_DELETE, ID_LIST_CURVE_ITEM, ID_LIST_CLEAR};
    EXPECT_EQ(curveMenu, page->Window().ShownMenu());

    // A custom menu names the clicked item and the list window.
    page->m_pList->put_UseCustomMenu(VARIANT_TRUE);
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 2, &error)) << error;
    ASSERT_EQ(1u, page->m_Events.size());
    EXPECT_EQ((std::pair<DISPID, long>{kListOnCustomContextMenu, 2}), page->m_Events[0]);
    // NoneRMB ignores the right button entirely.
    page->m_pList->put_NoneRMB(VARIANT_TRUE);
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"right-click", 1, &error)) << error;
    EXPECT_TRUE(page->m_Events.empty());
    part->m_ScanModel.RemoveTemporaryObject(curve);
    delete curve;
}

TEST_F(ListBoxTest, DeleteAndShowFireOncePerSelectedItemAndTheListStays)
{
    ListPage* page = OpenListPage(4);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(host->ListInput(L"List", L"click", 1, &error)) << error;
    ASSERT_TRUE(host->ListInput(L"List", L"ctrl-click", 3, &error)) << error;
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"command", ID_LIST_SHOW, &error)) << error;
    const std::vector<std::pair<DISPID, long>> shown = {{kListOnShow, 1}, {kListOnShow, 3}};
    EXPECT_EQ(shown, page->m_Events);
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"delete", 0, &error)) << error;
    const std::vector<std::pair<DISPID, long>> deleted = {{kListOnDeleteSelection, 1}, {kListOnDeleteSelection, 3}};
    EXPECT_EQ(deleted, page->m_Events);
    LONG count = 0;
    page->m_pList->GetCount(&count);
    EXPECT_EQ(4, count);  // the page removes items itself
    EXPECT_EQ(2, part->m_ScanModel.m_Model.GetNumOfMeshes());  // the page deleted both entities
    // The clear command empties the list and says so.
    page->m_Events.clear();
    ASSERT_TRUE(host->ListInput(L"List", L"command", ID_LIST_CLEAR, &error)) << error;
    page->m_pList->GetCount(&count);
    EXPECT_EQ(0, count);
    EXPECT_EQ((std::vector<std::pair<DISPID, long>>{{kListOnClearSelection, -1}}), page->m_Events);
}

TEST_F(ListBoxTest, AutomationMembersAndColours)
{
    ListPage* page = OpenListPage(3);
    ASSERT_NE(page, nullptr);
    ITalvexListBox* list = page->m_pList;
    CReListBox& window = page->Window();
    // FindString: prefix, case-insensitive, after the start, wrapping.
    CComBSTR prefix(L"mesh");
    LONG index = -2;
    list->FindString(0, prefix, &index);
    EXPECT_EQ(1, index);
    list->FindString(2, prefix, &index);
    EXPECT_EQ(0, index);
    CComBSTR nothing(L"cloud");
    list->FindString(-1, nothing, &index);
    EXPECT_EQ(-1, index);
    // Out-of-range indices do nothing.
    list->DeleteString(7);
    list->DeleteString(-3);
    list->SetSel(9, 1);
    LONG count = 0;
    list->GetCount(&count);
    EXPECT_EQ(3, count);
    // GetSelItems writes no more than the caller's room, nothing when none is selected.
    LONG items[2] = {-7, -7};
    list->GetSelItems(2, items);
    EXPECT_EQ(-7, items[0]);
    list->SetSel(-1, 1);
    list->GetSelCount(&count);
    EXPECT_EQ(3, count);
    LONG room[3] = {-7, -7, -7};
    list->GetSelItems(2, room);
    EXPECT_EQ(0, room[0]);
    EXPECT_EQ(1, room[1]);
    EXPECT_EQ(-7, room[2]);
    list->SetCurSel(0);  // a multiple-selection list refuses it
    list->GetSelCount(&count);
    EXPECT_EQ(3, count);

    // Colours: selected items highlighted, a grey list without highlight.
    EXPECT_EQ(kListHighlight, window.LookOf(0).fill);
    EXPECT_EQ(kListWhite, window.LookOf(0).text);
    list->put_Enabled(VARIANT_FALSE);
    EXPECT_EQ(kListGrey, window.BackgroundColor());
    EXPECT_EQ(kListNoFill, window.LookOf(0).fill);
    EXPECT_EQ(kListWhite, window.LookOf(0).text);
    list->put_Enabled(VARIANT_TRUE);
    EXPECT_EQ(kListWhite, window.BackgroundColor());
    // Focus: the highlighted look and OnSetFocus; RemoveFocus keeps the selection.
    page->m_Events.clear();
    SendMessageW(window.GetSafeHwnd(), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(kListSelectedLook, window.BackgroundColor());
    EXPECT_EQ(kListOnSetFocus, page->m_Events.back().first);
    list->RemoveFocus();
    list->GetSelCount(&count);
    EXPECT_EQ(3, count);
    // Selected set to false deselects every item.
    list->put_Selected(VARIANT_FALSE);
    list->GetSelCount(&count);
    EXPECT_EQ(0, count);
    // Visible.
    VARIANT_BOOL visible = VARIANT_FALSE;
    list->get_Visible(&visible);
    EXPECT_TRUE(visible);
    list->put_Visible(VARIANT_FALSE);
    list->get_Visible(&visible);
    EXPECT_FALSE(visible);
    // ResetContent fires nothing.
    page->m_Events.clear();
    list->ResetContent();
    EXPECT_TRUE(page->m_Events.empty());
}

TEST_F(ListBoxTest, ModelAndResourceLibraryAreOnlyTakenFromThisProcessAndTheAddin)
{
    ListPage* page = OpenListPage(1);
    ASSERT_NE(page, nullptr);
    ITalvexListBox* list = page->m_pList;
    EXPECT_EQ(S_OK, page->m_hrResources) << Narrow(g_strResourceLibPath);
    // Anything that is not a model container of this process is refused.
    VARIANT bogus;
    VariantInit(&bogus);
    EXPECT_EQ(E_INVALIDARG, list->SetModel(&bogus));
    EXPECT_EQ(E_INVALIDARG, list->SetModel(nullptr));
    // A model container that is gone is refused too.
    void* goneAddress = nullptr;
    {
        auto gone = std::make_unique<CTalvexModel>();
        goneAddress = gone.get();
        EXPECT_EQ(S_OK, list->SetModel(static_cast<VARIANT*>(goneAddress)));
    }
    EXPECT_EQ(E_INVALIDARG, list->SetModel(static_cast<VARIANT*>(goneAddress)));
    EXPECT_EQ(S_OK, list->SetModel(reinterpret_cast<VARIANT*>(&part->m_ScanModel)));
    // Only the add-in's own resource library; once loaded, later paths change nothing.
    CComBSTR elsewhere(L"/tmp/TalvexRes.so");
    EXPECT_EQ(S_OK, list->SetResourceDll(elsewhere));  // loaded already by the page
    EXPECT_NE(nullptr, g_hResourceDll);
}

// The list window's procedure, replaced so that the list control's own work
// throws what the test asks.
std::function<void()> g_listThrow;
WNDPROC g_listProc = nullptr;
LRESULT ThrowingListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == LB_ADDSTRING && g_listThrow)
        g_listThrow();
    return g_listProc(window, message, wParam, lParam);
}

// Whatever a page handler or a method of the list control throws stays on
// our side of COM: the caller gets E_OUTOFMEMORY or E_FAIL and the user
// reads the resource library's text, from Kestora for the page and from the
// list control's own message box.
TEST_F(ListBoxTest, AThrowingPageHandlerOrListMethodAnswersAnHResultAndTellsTheUser)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        HRESULT code;
        unsigned text;
    };
    const Case cases[] = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, kIdsOutOfMemory},
        {"framework memory exception", [] { throw new CMemoryException; }, E_OUTOFMEMORY, kIdsOutOfMemory},
        {"std::runtime_error", [] { throw std::runtime_error("broke"); }, E_FAIL, kIdsUnexpectedFailure},
    };
    ListPage* page = OpenListPage(1);
    ASSERT_NE(page, nullptr);
    CComPtr<IKestoraPageHandler5> handler(part->m_Pages.m_pREWizardPage);
    ASSERT_EQ(handler.p, static_cast<IKestoraPageHandler5*>(page));
    LONG window = 0;
    ASSERT_EQ(S_OK, page->m_pList->get_hWnd(&window));
    const HWND list = reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
    g_listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ThrowingListProc)));
    ASSERT_NE(g_listProc, nullptr);
    std::vector<platform::MessageBoxRequest> boxes;
    platform::UiHandlers handlers;
    handlers.messageBox = [&](const platform::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    };
    const platform::UiHandlers previous = platform::SetUiHandlers(handlers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page->m_Throw = c.raise;
        const size_t told = host->Messages().size();
        EXPECT_EQ(c.code, handler->ButtonPressed(1));
        ASSERT_EQ(told + 1, host->Messages().size());
        EXPECT_EQ(ResString(c.text), host->Messages().back().text);
        EXPECT_EQ(kestora::kIconStop, host->Messages().back().icon);
        page->m_Throw = nullptr;

        g_listThrow = c.raise;
        LONG before = 0, after = 0;
        page->m_pList->GetCount(&before);
        CComBSTR item(L"Mesh9");
        EXPECT_EQ(c.code, page->m_pList->AddString(item));
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(ResString(c.text), boxes.back().text);
        EXPECT_EQ(MB_ICONERROR, boxes.back().type & MB_ICONERROR);
        boxes.clear();
        g_listThrow = nullptr;
        // The list and the page carry on.
        page->m_pList->GetCount(&after);
        EXPECT_EQ(before, after);
        EXPECT_EQ(S_OK, page->m_pList->AddString(item));
        EXPECT_EQ(S_OK, handler->ButtonPressed(1));
    }
    platform::SetUiHandlers(previous);
    SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_listProc));
}

} // namespace
