// What the wizard pages work on of their part document object: its model,
// feature tree and wizard state (handed out by the add-in through
// TalvexServices), and the part's housekeeping a closing page asks for.
#pragma once

#include "features/TalvexServices.h"
#include "pages/uiPageState.h"

class CTalvexModel;
class CKestoraREFeatureManager;
class CDocView;
struct DocViewSelectionBox;

struct MeshPrepPart {
    CTalvexModel* model = nullptr;
    CKestoraREFeatureManager* features = nullptr;
    uiWizardState_s* wizard = nullptr;
    int* toolMode = nullptr;  // the region tool of the part's views
    DocViewSelectionBox* selectionBox = nullptr;  // the box a rectangle selection leaves
    uiMeshSplitState_s* split = nullptr;  // the split step's record
};

// A closing page ends the part's pick operation and clears its selection;
// when the wizard ends with it, the texture switches saved as the page set
// its pick filter go back too.
inline void EndPageSelection(CKestoraPart* part, bool wizardEnds)
{
    Services().ResetSelection(part);
    if (wizardEnds)
        Services().RestoreTextureFlags(part);
}

// A closed page drops the entities kept for Kestora's undo that it may drop.
inline void DeletePendingObjects(CKestoraPart* part)
{
    Services().DeletePendingObjects(part);
}

// The state of a part object; empty without the add-in.
inline MeshPrepPart MeshPrepPartState(CKestoraPart* part)
{
    MeshPrepPart state;
    Services().MeshPrepState(part, state);
    return state;
}

