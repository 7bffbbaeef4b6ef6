/*
 * Holds the fixed table of wizard steps and hands out its rows. The table starts without creators;
 * page classes add theirs through RegisterStepPage, and until then StepBuilt answers false for the
 * step.
 */
#include "pages/uiPageLaunch.h"

#include <iterator>

namespace {

using S = uiPageSlots_c;

// A row's position is its step number, so rows must not be reordered: step 4 reads the fifth row,
// the relax page.
uiStepPage g_Steps[] = {
    {&S::m_pREWizardPage, 113, 1, 2, 0, nullptr, nullptr},  // mask 48 in the surface wizard
    {&S::m_pAutoAlignPage, 0, 1, 0, 0, nullptr, nullptr},
    {&S::m_pNoiseRemovePage, 0, 0, 0, 0, nullptr, nullptr},
    {&S::m_pCullDataPage, 0x11000000, 0, 0, 0, nullptr, nullptr},
    {&S::m_pMeshRelaxPage, 0x10000000, 0, 0, 0, nullptr, nullptr},  // 0 unless the working entity is a mesh
    {&S::m_pMeshSmoothPage, 0x10000000, 0, 0, 0, nullptr, nullptr},
    {&S::m_pMeshDoctorPage, 0x80000, 0, 2, 0, nullptr, nullptr},
    {&S::m_pMeshPrepCompPage, 0, 0, 0, 0, nullptr, nullptr},
    {&S::m_pSurfacePage, 0, 0, 0, 0, nullptr, nullptr},
    {&S::m_pAutoSurfacePage, 0, 0, 0, 0, nullptr, nullptr},
    {&S::m_pMeshSplitPage, 0, 1, 0, 0, nullptr, nullptr},
    {&S::m_pMeshDecoPage, 32, 1, 0, 0, nullptr, nullptr},
    {&S::m_pExtractionPage, 12320, 1, 0, 1, nullptr, nullptr},
    {&S::m_pAutoTrimPage, 0, 1, 0, 0, nullptr, nullptr},
    {&S::m_pCompletionPage, 0, 0, 0, 1, nullptr, nullptr},
};

} // namespace

const uiStepPage* StepPage(int step)
{
    return step >= 0 && step < static_cast<int>(std::size(g_Steps)) ? &g_Steps[step] : nullptr;
}

void RegisterStepPage(int step, uiPageCreator create, uiPageCreator createForMesh)
{
    // A step outside the table is ignored without a report; registering a step again replaces both
    // creators, createForMesh included.
    if (step >= 0 && step < static_cast<int>(std::size(g_Steps))) {
        g_Steps[step].create = create;
        g_Steps[step].createForMesh = createForMesh;
    }
}
