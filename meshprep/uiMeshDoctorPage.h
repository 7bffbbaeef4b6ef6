// The hole-repair step of the mesh-preparation wizard: the working mesh's
// holes are shown as closed polylines and listed; the user picks polylines
// to add or drop holes, and going forward (or OK) fills the selected holes.
// A later visit takes the filling out again first.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"
#include "meshprep/MeshPrepPart.h"

#include <string>
#include <vector>

class ReEntity;
class ReMesh;
class ReScanLine;

class uiMeshDoctorPage_c : public uiMeshPrepPage_c {
public:
    // The holes of a mesh that the step would fill (0 for anything else).
    static int CountHolesToFill(ReEntity* entity);
    ~uiMeshDoctorPage_c() override;

    int CreatePage() override;
    // Takes out an earlier filling, finds the holes and shows them.
    void FindHoles();
    // The boundary loops that are closed loops of at least three vertices,
    // largest first.
    void RepairBoundaries();
    // Rebuilds the list from the polylines' selected flags (after a pick).
    void OnSelectionChanged();
    void OnPageSelectionChanged() override { OnSelectionChanged(); }
    // Fills the holes whose polylines are selected; a cancel stops between
    // two holes and keeps those filled.
    void FillSelectedHoles();
    // The hole list's events: choosing rows highlights their holes, Delete
    // or Clear takes holes out of the repair.
    void OnSelectItem10050();
    void OnClearSelection10050();
    void OnDeleteSelection10050(long row, const std::wstring& name);

    CComPtr<IKestoraPageGroup> m_pListGroup;
    // The holes to fill (holder 10209, sink 10050).
    uiPageListBox_c m_HoleList;
    ReMesh* m_pMesh = nullptr;
    std::vector<std::vector<int>> m_Holes;
    std::vector<ReScanLine*> m_HoleLines;   // hole i's polyline (owned while temporary)
    std::vector<ReScanLine*> m_ListedHoles; // in list order
    std::vector<std::wstring> m_ListNames;  // what the list shows
    std::vector<int> m_FilledHoles;
    int m_nFacesBeforeFill = 0;
    int m_nFacesAfterRepair = 0;
    int m_bClosing = 0;
    int m_bFillStopped = 0;  // the last filling was cancelled part-way

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;

private:
    void FillList();
    void DropHoleLines();
};
