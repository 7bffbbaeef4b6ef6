// The import options dialog behind the options button of the add-in's two
// file-open items: length unit, target part, mesh merge and texture folder.
#pragma once

#include <platform/mfc.h>

#include <string>

class ReFileOptionDlg : public CDialog {
public:
    static constexpr UINT IDD = 583;
    enum Mode { MODE_MESH = 1, MODE_POINTS = 2 };

    explicit ReFileOptionDlg(int mode, CWnd* parent = nullptr);

    // The values the dialog starts from: unit and target (the initial values
    // too, restored on Cancel), whether the target and the folder controls
    // are shown.
    void SetUp(int unit, int target, int targetShown, int folderShown);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnCancel() override;

    void OnSelChangeUnit();
    void OnRadio1036();
    void OnRadio1042();
    void OnCheckMerge();
    void OnBrowseTextureFolder();
    void OnHelp();

    int m_nUnit = 0;
    int m_nInitialUnit = 0;
    int m_nInitialTarget = 1;
    int m_nMode;
    int m_nTarget = 1;
    int m_bTargetShown = 0;
    int m_bMerge = 0;
    int m_bFolderShown = 0;
    int m_bFolderChosen = 0;
    std::wstring m_strFolder;

    DECLARE_MESSAGE_MAP()
};
