// What the mesh-preparation pages need of the part document object above
// them: its model, feature tree and wizard state, the step launcher and a few
// of its housekeeping operations.  The add-in fills the table when it links
// its page manager; entries left null do nothing.
#pragma once

#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageState.h"
#include "kernel/ReProgress.h"

#include <string>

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

struct MeshPrepLinks {
    // The state of a part object (the page's borrowed part pointer).
    MeshPrepPart (*Part)(void* part) = nullptr;
    // Opens the page of a wizard step on the active part (whose add-in the
    // part object names).
    void (*OpenStep)(void* part, int step) = nullptr;
    // Ends the part's pick operation and clears its selection.
    void (*ResetSelection)(void* part) = nullptr;
    // Puts back the texture switches saved when the page set its pick filter.
    void (*RestoreTextureFlags)(void* part) = nullptr;
    // Deletes the entities kept for Kestora's undo that a page may drop.
    void (*DeletePendingObjects)(void* part) = nullptr;

    // Redraws the document's views.
    void (*RedrawViews)(IKestoraDoc* doc) = nullptr;
    // The controller of the part's active view; null: none.
    CDocView* (*ActiveView)(void* part) = nullptr;
};

void SetMeshPrepLinks(const MeshPrepLinks& links);
const MeshPrepLinks& GetMeshPrepLinks();

// A closing page ends the part's pick operation and clears its selection;
// when the wizard ends with it, the texture switches saved as the page set
// its pick filter go back too.
inline void EndPageSelection(void* part, bool wizardEnds)
{
    const MeshPrepLinks& links = GetMeshPrepLinks();
    if (links.ResetSelection)
        links.ResetSelection(part);
    if (wizardEnds && links.RestoreTextureFlags)
        links.RestoreTextureFlags(part);
}

// A closed page drops the entities kept for Kestora's undo that it may drop.
inline void DeletePendingObjects(void* part)
{
    if (const MeshPrepLinks& links = GetMeshPrepLinks(); links.DeletePendingObjects)
        links.DeletePendingObjects(part);
}

// The state of a part object; empty before the add-in linked the pages.
inline MeshPrepPart MeshPrepPartState(void* part)
{
    const MeshPrepLinks& links = GetMeshPrepLinks();
    return links.Part ? links.Part(part) : MeshPrepPart{};
}

// The base of the mesh-preparation pages: the part's state they read.
class uiMeshPrepPage_c : public uiBaseWizardPage_c {
protected:
    MeshPrepPart State() const { return MeshPrepPartState(m_pPart); }
};

// Registers the wizard's pages in the step table.
void RegisterMeshPrepPages();
