// The page slots of a part: one per page class.  A slot holds a reference to
// its page while the page exists; the page's launcher fills it and the page's
// close path releases and clears it.
#pragma once

#include "kestora/kestora.h"

class uiPageSlots_c {
public:
    uiPageSlots_c() = default;
    ~uiPageSlots_c() { ReleaseAll(); }
    uiPageSlots_c(const uiPageSlots_c&) = delete;
    uiPageSlots_c& operator=(const uiPageSlots_c&) = delete;

    // Releases the pages still held and clears their slots.
    void ReleaseAll();

    IKestoraPageHandler5* m_pREWizardPage = nullptr;          // wizard start page
    IKestoraPageHandler5* m_pAutoAlignPage = nullptr;         // alignment
    IKestoraPageHandler5* m_pMeshRelaxPage = nullptr;         // sampling and reconstruction
    IKestoraPageHandler5* m_pMeshSmoothPage = nullptr;        // smoothing
    IKestoraPageHandler5* m_pMeshDoctorPage = nullptr;        // hole repair
    IKestoraPageHandler5* m_pSurfacePage = nullptr;           // surface wizard start
    IKestoraPageHandler5* m_pAutoSurfacePage = nullptr;       // automatic surfacing
    IKestoraPageHandler5* m_pMeshDecoPage = nullptr;          // decomposition
    IKestoraPageHandler5* m_pExtractionPage = nullptr;        // surface extraction
    IKestoraPageHandler5* m_pAutoTrimPage = nullptr;          // automatic trimming
    IKestoraPageHandler5* m_pCompletionPage = nullptr;        // surface wizard completion
    IKestoraPageHandler5* m_pCullDataPage = nullptr;          // culling
    IKestoraPageHandler5* m_pMeshPrepCompPage = nullptr;      // mesh-preparation commit
    IKestoraPageHandler5* m_pNoiseRemovePage = nullptr;       // noise removal
    IKestoraPageHandler5* m_pMeshSplitPage = nullptr;         // mesh split
    IKestoraPageHandler5* m_pDeviationPage = nullptr;         // deviation analysis
    IKestoraPageHandler5* m_pCurvePage = nullptr;             // section curves
    IKestoraPageHandler5* m_pMergeMeshPage = nullptr;         // mesh merge
    IKestoraPageHandler5* m_pMeshManipulationPage = nullptr;  // mesh manipulation
};

using uiPageSlot = IKestoraPageHandler5* uiPageSlots_c::*;

// Every slot in page-class order, the order in which the part walks its pages.
inline constexpr uiPageSlot kPageSlotOrder[] = {
    &uiPageSlots_c::m_pREWizardPage,     &uiPageSlots_c::m_pAutoAlignPage,    &uiPageSlots_c::m_pMeshRelaxPage,
    &uiPageSlots_c::m_pMeshSmoothPage,   &uiPageSlots_c::m_pMeshDoctorPage,   &uiPageSlots_c::m_pSurfacePage,
    &uiPageSlots_c::m_pAutoSurfacePage,  &uiPageSlots_c::m_pMeshDecoPage,     &uiPageSlots_c::m_pExtractionPage,
    &uiPageSlots_c::m_pAutoTrimPage,     &uiPageSlots_c::m_pCompletionPage,   &uiPageSlots_c::m_pCullDataPage,
    &uiPageSlots_c::m_pMeshPrepCompPage, &uiPageSlots_c::m_pNoiseRemovePage,  &uiPageSlots_c::m_pMeshSplitPage,
    &uiPageSlots_c::m_pDeviationPage,    &uiPageSlots_c::m_pCurvePage,        &uiPageSlots_c::m_pMergeMeshPage,
    &uiPageSlots_c::m_pMeshManipulationPage,
};
