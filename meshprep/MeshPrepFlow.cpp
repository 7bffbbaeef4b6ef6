#include "meshprep/MeshPrepLinks.h"
#include "meshprep/uiMeshPrepPages.h"
#include "meshprep/uiMeshRelaxPage.h"
#include "meshprep/uiNoiseRemovePage.h"
#include "pages/uiPageLaunch.h"
#include "pages/uiPageManager.h"
#include "features/FeaturePartLinks.h"

namespace {

MeshPrepLinks g_Links;

} // namespace

void SetMeshPrepLinks(const MeshPrepLinks& links) { g_Links = links; }
const MeshPrepLinks& GetMeshPrepLinks() { return g_Links; }

void RegisterMeshPrepPages()
{
    RegisterStepPage(WS_START, &uiREWizardPage_c::Create);
    RegisterStepPage(WS_MESHPREP_COMPLETE, &uiMeshPrepCompPage_c::Create);
    RegisterStepPage(WS_NOISE, &uiNoiseRemovePage_c::Create);
    RegisterStepPage(WS_RELAX, &uiMeshRelaxPage_c::Create);
}

void OpenMeshPrepStep(void* part, int step, int forward)
{
    uiWizardState_s* wizard = g_Links.Part ? g_Links.Part(part).wizard : nullptr;
    while (step > WS_START && step < WS_MESHPREP_COMPLETE) {
        const uiStepPage* row = StepPage(step);
        if (row && row->create)
            break;
        if (wizard)
            wizard->m_nSkippedSteps |= 1u << step;
        step += forward ? 1 : -1;
    }
    if (g_Links.OpenStep)
        g_Links.OpenStep(part, step);
}

void OpenMeshPrepHelp(long topic)
{
    const FeaturePartLinks& links = GetFeaturePartLinks();
    IKestoraApp* app = links.Application ? links.Application() : nullptr;
    if (!app)
        return;
    CComBSTR file(L"Ombrix.chm");
    VARIANT_BOOL ok = VARIANT_FALSE;
    app->OpenHelpTopic(file, topic, &ok);
}
