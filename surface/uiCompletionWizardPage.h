// uiCompletionWizardPage_c: the surface wizard's last page.  It tells the
// user what the wizard made; OK keeps it, Cancel rolls the wizard's changes
// back, Back returns to the route's last step (taking automatic surfacing's
// objects away first).
#pragma once

#include "pages/uiBaseWizardPage.h"

class uiCompletionWizardPage_c : public uiBaseWizardPage_c {
public:
    int CreatePage() override;

    int m_bBackEnabled = 1;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;

private:
    // Deletes the Kestora objects automatic surfacing made.
    void DeleteCreatedObjects();
    // Deletes the configuration the wizard made to show the scan.
    void DeleteWizardConfiguration();
};
