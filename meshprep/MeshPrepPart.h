// What the mesh-preparation pages work on of their part document object:
// its model, feature tree and wizard state (handed out by the add-in through
// TalvexServices), and the part's housekeeping a closing page asks for.
#pragma once

#include "features/TalvexServices.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageState.h"
#include "pages/uiPartState.h"

// The base of the mesh-preparation pages: the part's state they read.
class uiMeshPrepPage_c : public uiBaseWizardPage_c {
protected:
    MeshPrepPart State() const { return MeshPrepPartState(m_pPart); }
};

// Registers the wizard's pages in the step table.
void RegisterMeshPrepPages();
