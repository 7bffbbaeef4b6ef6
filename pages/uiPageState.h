// The working state that the wizard steps and tool pages of a part share.
// The part owns one of each; the pages read and write the members directly.
// Entity pointers point into the part's scan model and are never deleted
// through these objects.
#pragma once

#include "kestora/kestora.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class ReEntity;
struct uiExtractionSavedState_s;  // the extraction step's results, kept past its Forward

// Which wizard a wizard command started.
enum class uiWizardKind { Surface = 0, MeshPreparation = 1 };

// How the surface wizard's completion step was reached, which its Back
// follows: from automatic surfacing, from the extraction step (or past it,
// where this build has no extraction page), or neither known because the
// completion step went back into the wizard.  The values are the markers
// the steps have always kept.
enum class uiSurfacingRoute { None = 0, Automatic = 10, Extraction = 13, WentBack = 15 };

// The running wizard and the page that is open on the part.
struct uiWizardState_s {
    uiWizardKind m_Kind = uiWizardKind::Surface;
    int m_nWizardState = 0;  // cleared when a wizard starts
    // Set by page operations that changed the model; cleared when a wizard starts.
    bool m_bModelChangedByPage = false;
    // The entity the open page works on, and the entity it stands in for
    // when the page works on a copy (a roll-back shows that one again).
    ReEntity* m_pWorkingEntity = nullptr;
    ReEntity* m_pWorkingSubEntity = nullptr;
    // The document's state flag as recorded when a wizard or tool page opened.
    VARIANT_BOOL m_bDocumentFlag = 0;
    // Set by the page manager when a step change goes back.
    bool m_bWizardBackward = false;
    // Mesh preparation: set when the working mesh had sub-meshes as the start
    // page went forward; the mesh being prepared and the working sub-mesh's
    // position among its parent's sub-meshes (-1 for a whole mesh); set when
    // the sampling step ended with a point cloud and no mesh; the vertex
    // count of the working mesh when the hole check found holes (-1: none);
    // the steps skipped because their pages are not in this build (bit per step).
    bool m_bHasSubMeshes = false;
    ReEntity* m_pPrepMesh = nullptr;
    int m_nSubMeshIndex = -1;
    bool m_bCloudResult = false;
    int m_nHoleVertexCount = -1;
    unsigned m_nSkippedSteps = 0;
    // The faces the hole-repair step added (three vertex ids each), taken
    // out again when the step is visited once more.
    std::vector<std::array<int, 3>> m_FilledFaces;
    // The noise page's slider positions, one per slider (point cloud, mesh),
    // shown again when the page reopens.
    double m_NoiseSliderValues[2] = {0.0, 0.0};
    // Surface wizard: automatic surfacing chosen on its start page; the
    // decomposition still to run (set as a run starts, cleared as the
    // decomposition step moves on); the completion page went back into
    // extraction; how the completion step was reached; the vertex count of
    // the mesh the split step works in; mesh preparation handed over a
    // mesh without triangles (the completion step then has no Back).
    bool m_bAutoSurfacing = false;
    bool m_bDecompositionPending = false;
    bool m_bGoingBack = false;
    uiSurfacingRoute m_SurfacingRoute = uiSurfacingRoute::None;
    int m_nSplitVertexCount = 0;
    bool m_bEmptyMeshHandedOver = false;
    // The regions the extraction step's Forward left without a surface in
    // the part (none fitted, or Kestora refused the one fitted).
    int m_nRegionsWithoutSurface = 0;
    // The Kestora objects automatic surfacing made (one reference each,
    // dropped by the completion step as the wizard ends) and the count it
    // reports; the completion step deletes them on Back.
    std::vector<IUnknown*> m_CreatedHostObjects;
    int m_nCreatedObjectCount = 0;
    // The extraction step's results and lists as its Forward left them:
    // the completion step's Back gives them back to the step; the wizard's
    // end drops them (and deletes the results).
    std::shared_ptr<uiExtractionSavedState_s> m_pExtractionState;
    // The configuration automatic surfacing made to show the scan in place
    // of its bodies (one reference; null when the wizard made none) and the
    // configuration that was active then: the completion step deletes it
    // on Back and on Cancel, and lets go of it when the wizard ends.
    IKestoraConfiguration* m_pWizardConfiguration = nullptr;
    std::wstring m_strWorkConfiguration;

    // The references held are the part's: the state is never copied.
    uiWizardState_s() = default;
    uiWizardState_s(const uiWizardState_s&) = delete;
    uiWizardState_s& operator=(const uiWizardState_s&) = delete;

    // A wizard of `kind` starts: nothing of an earlier run's working entity,
    // model change, sub-meshes, point-cloud result or skipped steps stays.
    void Start(uiWizardKind kind)
    {
        m_Kind = kind;
        m_nWizardState = 0;
        m_bModelChangedByPage = false;
        m_pWorkingEntity = nullptr;
        m_pWorkingSubEntity = nullptr;
        m_bHasSubMeshes = false;
        m_bCloudResult = false;
        m_nSkippedSteps = 0;
    }

    // Holds a reference to each of `objects` (those held before are let
    // go) and the count of objects reported made.
    template <class Object>
    void HoldCreatedHostObjects(const std::vector<Object*>& objects, int count)
    {
        ReleaseCreatedHostObjects();
        for (Object* o : objects) {
            o->AddRef();
            m_CreatedHostObjects.push_back(o);
        }
        m_nCreatedObjectCount = count;
    }
    void ReleaseCreatedHostObjects()
    {
        for (IUnknown* o : m_CreatedHostObjects)
            if (o)
                o->Release();
        m_CreatedHostObjects.clear();
        m_nCreatedObjectCount = 0;
    }

    // Holds `configuration` (one reference) as the one the wizard made, and
    // the name of the configuration that was active then.
    void HoldWizardConfiguration(IKestoraConfiguration* configuration, std::wstring workConfiguration)
    {
        ReleaseWizardConfiguration();
        m_pWizardConfiguration = configuration;
        if (configuration)
            configuration->AddRef();
        m_strWorkConfiguration = std::move(workConfiguration);
    }
    void ReleaseWizardConfiguration()
    {
        if (m_pWizardConfiguration)
            m_pWizardConfiguration->Release();
        m_pWizardConfiguration = nullptr;
        m_strWorkConfiguration.clear();
    }
};

// Sampling and reconstruction page (also read by the commit page).
struct uiMeshRelaxState_s {
    int m_nRelaxState = 0;
};

// Hole-repair page (also the commit and smoothing pages).
struct uiMeshDoctorState_s {
    int m_nHoleIndex = -1;
};

// Culling page.
struct uiCullDataState_s {
    int m_nCullState = 0;
};

// Mesh split page (the surface and wizard start pages read its indices).
struct uiSplitRecord_s;  // the mesh-preparation pages' record of a split
struct uiMeshSplitState_s {
    int m_nSplitIndexB = -1;
    int m_nSplitIndex = -1;
    // The last split the split step committed, kept while a step after it
    // can go back; the step sets m_bUndoSplit as it goes back, and the split
    // step, opening again, takes the split back and selects its planes
    // (by name) again.
    std::shared_ptr<uiSplitRecord_s> m_pSplitRecord;
    int m_bUndoSplit = 0;
    std::vector<std::wstring> m_SplitPlaneNames;
};

// Surface wizard completion page (also the mesh-preparation commit and the
// automatic-surfacing pages).
struct uiCompletionState_s {
    int m_nCompletionA = 0, m_nCompletionB = 0;
    int m_nCompletionMode = 0;
};
