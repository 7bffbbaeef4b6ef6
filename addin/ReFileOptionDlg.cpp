/*
 * Runs a modal set of import choices whose results stay in public members for the caller to read.
 * SetUp must come before the dialog opens, because OnInitDialog fills and hides controls from the
 * members it sets. While the dialog is open, the radio and check handlers write their members at
 * once, whereas the unit and the folder travel through DoDataExchange. Cancel puts the unit and
 * target back to their starting values.
 */
#include "addin/ReFileOptionDlg.h"

#include <platform/ui.h>

#include "addin/AddinCom.h"
#include "addin/ResourceLibrary.h"
#include "addin/TalvexGlobals.h"

namespace {

// These numbers tie the template, the message map and the handlers together.
constexpr int IDC_UNIT = 40013;
constexpr int IDC_CAPTION_TREE = 1030;
constexpr int IDC_TAB = 1031;
constexpr int IDC_HELP_BUTTON = 1033;
constexpr int IDC_NEW_PART = 1036;
constexpr int IDC_ACTIVE_PART = 1042;
constexpr int IDC_MERGE = 40014;
constexpr int IDC_BROWSE = 1704;
constexpr int IDC_FOLDER_LABEL = 1705;
constexpr int IDC_FOLDER = 1706;

// Runs during static initialisation, so the template is known before a dialog is opened by its
// number.
const bool kLayoutRegistered = [] {
    using platform::DialogItem;
    platform::RegisterDialogTemplate(
        ReFileOptionDlg::IDD,
        {
            DialogItem{IDC_UNIT, WC_COMBOBOX, 0, L""},
            DialogItem{IDC_CAPTION_TREE, WC_TREEVIEWW, 0, L""},
            DialogItem{IDC_TAB, WC_TABCONTROLW, 0, L""},
            DialogItem{IDC_NEW_PART, WC_BUTTON, BS_AUTORADIOBUTTON, L""},
            DialogItem{IDC_ACTIVE_PART, WC_BUTTON, BS_AUTORADIOBUTTON, L""},
            DialogItem{IDC_MERGE, WC_BUTTON, BS_AUTOCHECKBOX, L""},
            DialogItem{IDC_BROWSE, WC_BUTTON, BS_PUSHBUTTON, L""},
            DialogItem{IDC_FOLDER_LABEL, WC_STATIC, 0, L""},
            DialogItem{IDC_FOLDER, WC_EDIT, 0, L""},
            DialogItem{IDC_HELP_BUTTON, WC_BUTTON, BS_PUSHBUTTON, L""},
            DialogItem{IDOK, WC_BUTTON, BS_PUSHBUTTON, L"OK"},
            DialogItem{IDCANCEL, WC_BUTTON, BS_PUSHBUTTON, L"Cancel"},
        });
    return true;
}();

bool EndsInSeparator(const std::wstring& path)
{
    return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

} // namespace

BEGIN_MESSAGE_MAP(ReFileOptionDlg, CDialog)
ON_CBN_SELCHANGE(IDC_UNIT, &ReFileOptionDlg::OnSelChangeUnit)
ON_BN_CLICKED(IDC_NEW_PART, &ReFileOptionDlg::OnRadio1036)
ON_BN_CLICKED(IDC_ACTIVE_PART, &ReFileOptionDlg::OnRadio1042)
ON_BN_CLICKED(IDC_MERGE, &ReFileOptionDlg::OnCheckMerge)
ON_BN_CLICKED(IDC_BROWSE, &ReFileOptionDlg::OnBrowseTextureFolder)
ON_BN_CLICKED(IDC_HELP_BUTTON, &ReFileOptionDlg::OnHelp)
END_MESSAGE_MAP()

ReFileOptionDlg::ReFileOptionDlg(int mode, CWnd* parent) : CDialog(IDD, parent), m_nMode(mode)
{
    (void)kLayoutRegistered;
}

// Current and initial values are set together, so a Cancel without changes is harmless to both.
void ReFileOptionDlg::SetUp(int unit, int target, int targetShown, int folderShown)
{
    m_nUnit = m_nInitialUnit = unit;
    m_nTarget = m_nInitialTarget = target;
    m_bTargetShown = targetShown;
    m_bFolderShown = folderShown;
}

void ReFileOptionDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // Stores the list index itself as the unit, so the order in which OnInitDialog adds the names
    // defines the unit numbers.
    DDX_CBIndex(dx, IDC_UNIT, m_nUnit);
    DDX_Text(dx, IDC_FOLDER, m_strFolder);
}

BOOL ReFileOptionDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    auto* units = static_cast<CComboBox*>(GetDlgItem(IDC_UNIT));
    units->EnableWindow(TRUE);
    // The string ids must be consecutive and in unit order: the first one becomes index 0, the
    // next index 1.
    for (unsigned id = kIdsUnitMillimetre; id <= kIdsUnitFoot; ++id)
        units->AddString(ResString(id).c_str());
    // Selected explicitly because the base OnInitDialog exchanged data while the list was still
    // empty.
    units->SetCurSel(m_nInitialUnit);

    static_cast<CTreeCtrl*>(GetDlgItem(IDC_CAPTION_TREE))
        ->InsertItem(ResString(m_nMode == MODE_MESH ? kIdsOptionsMeshItem : kIdsOptionsPointItem).c_str());
    static_cast<CTabCtrl*>(GetDlgItem(IDC_TAB))->InsertItem(0, ResString(kIdsOptionsTab).c_str());

    // Target 0 means the active part; other values check the new-part button, so exactly one radio
    // button starts checked.
    CheckDlgButton(IDC_NEW_PART, m_nTarget != 0 ? 1 : 0);
    CheckDlgButton(IDC_ACTIVE_PART, m_nTarget == 0 ? 1 : 0);
    if (!m_bTargetShown) {
        GetDlgItem(IDC_NEW_PART)->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_ACTIVE_PART)->ShowWindow(SW_HIDE);
    }
    CheckDlgButton(IDC_MERGE, 0);
    if (m_nMode != MODE_MESH)
        GetDlgItem(IDC_MERGE)->ShowWindow(SW_HIDE);
    // The three folder controls are hidden together, label included.
    if (!m_bFolderShown)
        for (int id : {IDC_BROWSE, IDC_FOLDER_LABEL, IDC_FOLDER})
            GetDlgItem(id)->ShowWindow(SW_HIDE);
    // No theme library on this system: the dialog stays unthemed.
    Invalidate();
    return TRUE;
}

void ReFileOptionDlg::OnSelChangeUnit() { UpdateData(TRUE); }
void ReFileOptionDlg::OnRadio1036() { m_nTarget = 1; }
void ReFileOptionDlg::OnRadio1042() { m_nTarget = 0; }
void ReFileOptionDlg::OnCheckMerge() { m_bMerge = IsDlgButtonChecked(IDC_MERGE) ? 1 : 0; }

void ReFileOptionDlg::OnBrowseTextureFolder()
{
    // Saves the unit and typed folder into the members first; otherwise the UpdateData(FALSE) at
    // the end would overwrite them on screen with older values.
    UpdateData(TRUE);
    std::wstring displayName(4096, L'\0');
    BROWSEINFOW info{};
    CWnd* owner = GetSafeOwner();
    info.hwndOwner = owner ? owner->GetSafeHwnd() : GetSafeHwnd();
    info.pszDisplayName = displayName.data();
    info.lpszTitle = L"Select texture file(s) directory";
    info.ulFlags = 0;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (item) {
        wchar_t path[4096] = {};
        // Fails for an item that is no file-system folder, and the previous folder is then kept.
        if (SHGetPathFromIDListW(item, path)) {
            m_strFolder = path;
            // The folder is kept ending in a separator; one that ends in one
            // already (a root) leaves the chosen flag as it was.
            if (!EndsInSeparator(m_strFolder)) {
                // For example, "C:\scans" becomes "C:\scans/" and sets the flag, while "D:\" is
                // stored unchanged.
                m_strFolder += L'/';
                m_bFolderChosen = 1;
            }
        }
    }
    UpdateData(FALSE);
    // The shell hands over ownership of the item list, so it is freed here, whether or not a path
    // came out of it.
    if (item)
        ILFree(item);
}

void ReFileOptionDlg::OnHelp()
{
    if (!g_pKestoraApp)
        return;
    CComBSTR file(L"Ombrix.chm");
    VARIANT_BOOL ok = 0;
    g_pKestoraApp->OpenHelpTopic(file, 184830, &ok);
}

// The members are restored before the base class closes the dialog, so the caller finds the
// starting unit and target and no merge.
void ReFileOptionDlg::OnCancel()
{
    m_nUnit = m_nInitialUnit;
    m_nTarget = m_nInitialTarget;
    m_bMerge = 0;
    CDialog::OnCancel();
}
