#include "meshprep/MeshPrepPart.h"
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/uiAutoAlignPage.h"
#include "meshprep/uiMeshDoctorPage.h"
#include "meshprep/uiCullDataPage.h"
#include "meshprep/uiMeshDecimatePage.h"
#include "meshprep/uiMeshSmoothPage.h"
#include "meshprep/uiMeshSplitPage.h"
#include "meshprep/uiMeshRelaxPage.h"
#include "meshprep/uiNoiseRemovePage.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "features/TalvexServices.h"
#include "kernel/ReEntity.h"

namespace {

// Going forward into hole repair: shown only when the working mesh has holes
// to fill.
bool DoctorStepWanted(uiWizardState_s& wizard)
{
    const int holes = uiMeshDoctorPage_c::CountHolesToFill(wizard.m_pWorkingEntity);
    if (holes == 0) {
        wizard.m_nHoleVertexCount = -1;
        wizard.m_FilledFaces.clear();
    }
    return holes > 0;
}

bool IsMesh(const ReEntity* e) { return e && e->GetObjectType() == OT_MESH; }

// Smoothing works on a mesh only; another working entity passes it over
// like a step without a page.
bool StepTakes(int step, const ReEntity* working)
{
    return step != WS_SMOOTH || IsMesh(working);
}

} // namespace

void RegisterMeshPrepPages()
{
    RegisterStepPage(WS_START, &CreateWizardPage<uiREWizardPage_c>);
    RegisterStepPage(WS_MESHPREP_COMPLETE, &CreateWizardPage<uiMeshPrepCompPage_c>);
    RegisterStepPage(WS_ALIGN, &CreateWizardPage<uiAutoAlignPage_c>);
    RegisterStepPage(WS_DOCTOR, &CreateWizardPage<uiMeshDoctorPage_c>);
    RegisterStepPage(WS_CULL, &CreateWizardPage<uiCullDataPage_c>);
    RegisterStepPage(WS_SMOOTH, &CreateWizardPage<uiMeshSmoothPage_c>);
    RegisterStepPage(WS_SPLIT, &CreateWizardPage<uiMeshSplitPage_c>);
    RegisterStepPage(WS_NOISE, &CreateWizardPage<uiNoiseRemovePage_c>);
    // Sampling: a cloud is thinned and rebuilt as a mesh, a mesh decimated.
    RegisterStepPage(WS_RELAX, &CreateWizardPage<uiMeshRelaxPage_c>, &CreateWizardPage<uiMeshDecimatePage_c>);
}

void uiMeshPrepPage_c::OpenWizardStep(WizardStep_e step, uiStepDirection direction)
{
    const bool forward = direction == uiStepDirection::Forward;
    uiWizardState_s* wizard = State().wizard;
    int open = step;
    while (open > WS_START && open < WS_MESHPREP_COMPLETE) {
        const uiStepPage* row = StepPage(open);
        if (row && row->create && StepTakes(open, wizard ? wizard->m_pWorkingEntity : nullptr) &&
            !(open == WS_DOCTOR && forward && wizard && !DoctorStepWanted(*wizard)))
            break;
        if (wizard)
            wizard->m_nSkippedSteps |= 1u << open;
        open += forward ? 1 : -1;
    }
    Services().OpenStep(m_pPart, open);
}
