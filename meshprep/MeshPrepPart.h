// What the mesh-preparation pages work on of their part document object:
// its model, feature tree and wizard state (handed out by the add-in through
// TalvexServices), and the part's housekeeping a closing page asks for.
#pragma once

#include "features/TalvexServices.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageState.h"
#include "pages/uiPartState.h"

// The base of the mesh-preparation pages: the part's state they read.
// A mesh-preparation page works on the part's working entity (and the one
// it stands in for) and on the entities it holds itself.
class uiMeshPrepPage_c : public uiBaseWizardPage_c {
public:
    bool WorksOn(const ReEntity* entity) const override
    {
        const MeshPrepPart s = State();
        if (s.wizard && (EntityTouches(entity, s.wizard->m_pWorkingEntity) ||
                         EntityTouches(entity, s.wizard->m_pWorkingSubEntity)))
            return true;
        return Holds(entity);
    }

protected:
    MeshPrepPart State() const { return MeshPrepPartState(m_pPart); }
    // Opens the first step from `step` on, in the direction of travel, whose
    // page is in this build and that has something to do for the working
    // entity; the steps passed over are noted in the wizard state.  Going
    // back from a step before the alignment opens the start page.
    void OpenWizardStep(WizardStep_e step, uiStepDirection direction) override;
    // The entities the page keeps pointers to beside the part's working ones.
    virtual bool Holds(const ReEntity*) const { return false; }
};

// Registers the wizard's pages in the step table.
void RegisterMeshPrepPages();
