// uiSurfacePage_c: the surface wizard's first page.  The user chooses
// automatic surfacing or the guided route (split, decomposition into
// regions, a surface per region) for the working mesh; Next opens the
// route's first step, Back returns to where the wizard came from.
#pragma once

#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"

class uiSurfacePage_c : public uiBaseWizardPage_c {
public:
    int CreatePage() override;

    CComPtr<IKestoraPageGroup> m_pGroup;
    CKestoraOption m_AutomaticOption;
    CKestoraOption m_GuidedOption;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnBackRequested(VARIANT_BOOL* handled) override;
    HRESULT OnForwardRequested(VARIANT_BOOL* handled) override;
};
