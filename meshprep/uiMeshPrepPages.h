// The frame of the mesh-preparation wizard: its start page, on which the
// user picks the scan to prepare, and its completion page, which commits the
// result or hands it on to the surface wizard.  The steps between them open
// through the step table; a step whose page is not in this build is passed
// over in the direction of travel.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"
#include "meshprep/MeshPrepPart.h"

#include <string>
#include <vector>

class ReEntity;
class ReSubMesh;

class uiREWizardPage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;
    // Takes the current selection as the working entity.
    void OnSelectionChanged();
    void OnPageSelectionChanged() override { OnSelectionChanged(); }
    void UpdateMessage();
    // The list was emptied or its row deleted from its menu (deferred):
    // the working entity is let go.
    void OnEntityListCleared();
    void OnListCleared(long) override { OnEntityListCleared(); }

    // The entity list (holder 10007, sink 10005).
    uiPageListBox_c m_EntityList;
    // The names the page lists (the working entity's), and whether Next is on.
    std::vector<std::wstring> m_ListNames;
    int m_bNextEnabled = 0;
    std::vector<ReSubMesh*> m_SubMeshes;
    int m_bClosing = 0;
    ReEntity* m_pOpenedEntity = nullptr;

protected:
    bool Holds(const ReEntity* entity) const override;
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    long HelpTopic() const override;

private:
    int Mode() const;
    // The rows of the list, shown in the control.
    void SetListNames(std::vector<std::wstring> names);
    void OnListEvent(DISPID event);
};

class uiMeshPrepCompPage_c : public uiMeshPrepPage_c {
public:
    int CreatePage() override;

    CComPtr<IKestoraPageGroup> m_pOptionGroup;
    CKestoraCheckbox m_GoOnCheckbox;
    int m_bNextEnabled = 0;
    int m_bBackEnabled = 0;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    HRESULT OnCheckboxToggled(long id, VARIANT_BOOL checked) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    long HelpTopic() const override;

};
