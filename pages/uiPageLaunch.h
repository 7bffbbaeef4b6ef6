// The pages of the wizard steps: which slot of the part holds each step's
// page, the pick filter it starts with, and the creator its page class
// registers.  A step whose page class is not registered opens nothing.
#pragma once

#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageSlots.h"

using uiPageCreator = CComPtr<uiBaseWizardPage_c> (*)();

struct uiStepPage {
    uiPageSlot slot;
    int mask;           // object-type mask of the pick filter
    int selectionMode;  // host selection switch
    int combineMode;
    int needsModel;     // the step opens nothing on an empty model
    uiPageCreator create;
    uiPageCreator createForMesh;  // a page of its own when the working entity is a mesh; null: `create`
};

// The row of a step 0 to 14; null for any other value.
const uiStepPage* StepPage(int step);
// Whether this build has a page for the step.
inline bool StepBuilt(int step)
{
    const uiStepPage* row = StepPage(step);
    return row && row->create;
}
// Registers the page class of a step, and the class that serves a working
// mesh where the step has one of its own.
void RegisterStepPage(int step, uiPageCreator create, uiPageCreator createForMesh = nullptr);
// The creator of the step's page for the working entity.
inline uiPageCreator StepPageCreator(const uiStepPage& row, bool workingIsMesh)
{
    return workingIsMesh && row.createForMesh ? row.createForMesh : row.create;
}
