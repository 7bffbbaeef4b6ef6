/*
 * Words a refused operation's reason through a short-lived page operation, and ties three wizard
 * steps to the template functions that create their pages.
 */
#include "surface/SurfaceCommon.h"
#include "pages/uiPageOperation.h"
#include "surface/uiCompletionWizardPage.h"
#include "surface/uiMeshDecoWizardPage.h"
#include "surface/uiSurfacePage.h"

namespace surface {

std::wstring RefusalText(unsigned head, const std::string& reason)
{
    uiPageOperation_c words(0, 0, head);
    // The reason has to be noted before RefusalText is read from the same object.
    words.Note(uiOperationOutcome::Refused, FromUtf8(reason));
    return words.RefusalText();
}

} // namespace surface

void RegisterSurfacePages()
{
    RegisterStepPage(WS_SURFACE, &CreateWizardPage<uiSurfacePage_c>);
    RegisterStepPage(WS_DECOMPOSE, &CreateWizardPage<uiMeshDecoWizardPage_c>);
    RegisterStepPage(WS_COMPLETION, &CreateWizardPage<uiCompletionWizardPage_c>);
}
