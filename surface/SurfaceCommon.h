// Small helpers the surface wizard's pages share: resource texts, the part
// state they work on and the moves between the wizard's steps.
#pragma once

#include "features/TalvexServices.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "pages/uiPartState.h"

#include <string>

namespace surface {

inline std::wstring Text(unsigned id)
{
    return Services().LoadText(id);
}

inline MeshPrepPart PartState(CKestoraPart* part)
{
    return MeshPrepPartState(part);
}

// The user's text of a refusal in the kernel's words, as a page operation
// words it: the message `head` (a resource id; 0 for none), then the
// reason as a sentence of its own.
std::wstring RefusalText(unsigned head, const std::string& reason);

} // namespace surface

// Registers the surface wizard's pages in the step table.
void RegisterSurfacePages();
