// The host objects of a legacy model: for every entity of the model tree the
// feature, reference plane, body or sketch that shows it, and a folder for
// each group holding what was made for its members.
#include "addin/ioPartFileReadWrite.h"

#include <platform/atl.h>

#include "addin/TalvexGlobals.h"
#include "common/mgModelTree.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/FeatureGuards.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReSurface.h"

namespace {

// Used right after a creator that reports only success, to pick up the feature it has just added.
// The call must come before anything else is created, or a later feature is returned. A null
// extension gives a null pointer.
CComPtr<IKestoraFeature> LastFeature(IKestoraDocExtension* extension)
{
    CComPtr<IKestoraFeature> feature;
    if (extension)
        extension->QueryLastFeature(&feature);
    return feature;
}

}  // namespace

// Siblings are walked in the loop and children by recursion. Two members carry the group state
// across the levels: m_pGroupEnd, the node at which the folder is made, and m_pFirstGroupFeature,
// the first feature made for a member.
void ioPartFileReadWrite_c::RebuildHostFeatures(mgTreeNode_s* first, int inGroup)
{
    for (mgTreeNode_s* node = first; node; ) {
        CComPtr<IKestoraDoc> doc;
        if (g_pKestoraApp)
            g_pKestoraApp->QueryActiveDocument(&doc);
        CComPtr<IKestoraDocExtension> extension;
        if (doc)
            doc->QueryExtension(&extension);
        ReEntity* entity = node->pEntity;
        CComPtr<IKestoraFeature> made;
        // Without an active document nothing is made for the node, but its children are still
        // visited.
        if (entity && doc) {
            switch (entity->GetObjectType()) {
            case OT_MESH:
            case OT_SUBMESH:
            case OT_POINTCLOUD:
            case OT_COLORPOINTCLOUD:
                if (m_pFeatureManager) {
                    m_pFeatureManager->AddEntityFeature(entity, nullptr, 1);
                    made = LastFeature(extension);
                }
                break;
            case OT_AUXPLANE:
                if (CreateHostRefPlaneFrom3Points(g_pKestoraApp, static_cast<ReAuxPlane*>(entity)))
                    made = LastFeature(extension);
                break;
            case OT_BSURFACE:
            case OT_BSURFACE2: {
                CComPtr<IKestoraFeature> body;
                if (CreateHostBSplineSurfaceBody(g_pKestoraApp, static_cast<ReBSurface*>(entity), &body))
                    made = LastFeature(extension);
                break;
            }
            case OT_QUADRICCONE:
            case OT_QUADRICPLANE:
            case OT_QUADRICSPHERE: {
                CComPtr<IKestoraBody> body;
                if (CreateHostQuadricSurfaceBody(g_pKestoraApp, entity, &body))
                    made = LastFeature(extension);
                break;
            }
            case OT_QUADRICCYLINDER:
                if (CreateHostCylinderSurface(g_pKestoraApp, static_cast<ReQuadricCylinder*>(entity)))
                    made = LastFeature(extension);
                break;
            case OT_CIRCLEARC: {
                CComPtr<IKestoraFeature> plane;
                if (CreateHostSketchOfCircleArc(g_pKestoraApp, static_cast<ReCircleArc*>(entity), &plane))
                    made = plane;
                break;
            }
            case OT_ELLIPSEARC: {
                CComPtr<IKestoraFeature> plane;
                if (CreateHostSketchOfEllipseArc(g_pKestoraApp, static_cast<ReEllipseArc*>(entity), &plane))
                    made = plane;
                break;
            }
            case OT_LINESEG: {
                CComPtr<IKestoraFeature> plane;
                if (CreateHostSketchOfLineSeg(g_pKestoraApp, static_cast<ReLineSeg*>(entity), &plane)) {
                    made = plane;
                } else {
                    // A segment without a plane of its own goes into a 3D sketch.
                    CComPtr<IKestoraFeature> sketch;
                    if (CreateHostSketchFromCurves(g_pKestoraApp, {static_cast<ReBCurve*>(entity)}, &sketch, 0))
                        made = sketch;
                }
                break;
            }
            case OT_LINE: {
                CComPtr<IKestoraFeature> plane;
                if (CreateHostSketchOfLine(g_pKestoraApp, static_cast<ReLine*>(entity), &plane))
                    made = plane;
                break;
            }
            case OT_BCURVE:
                if (CreateHostSplineFromBCurve(g_pKestoraApp, static_cast<ReBCurve*>(entity), 1, 0))
                    made = LastFeature(extension);
                break;
            case OT_ENTITY:
                // A group makes no feature of its own. It records its next sibling: for group G
                // followed by X, the folder is made when the loop steps from G to X, after all of
                // G's children are done.
                m_pGroupEnd = node->pNextSibling;
                break;
            default:
                break;
            }
        }
        if (inGroup && made && !m_pFirstGroupFeature)
            m_pFirstGroupFeature = made.Detach();

        // Only direct children of an OT_ENTITY node count as group members; nodes below another
        // kind of entity get 0. The recursion must come before the step to the next sibling, which
        // may trigger the folder.
        RebuildHostFeatures(node->pFirstChild, entity && entity->GetObjectType() == OT_ENTITY ? 1 : 0);

        node = node->pNextSibling;
        // Null matches null, so when m_pGroupEnd is null the end of a sibling list passes this
        // test too. With no first feature recorded, only the selection is cleared.
        if (static_cast<void*>(node) == m_pGroupEnd && doc) {
            const int events = g_bHostClearSelectionEvents;
            g_bHostClearSelectionEvents = 0;
            doc->ClearSelection(1);
            // The earlier value is put back instead of a fixed 1, so a caller that had already
            // switched the flag off keeps it off.
            g_bHostClearSelectionEvents = events;
            if (m_pFirstGroupFeature) {
                CComQIPtr<IKestoraFeature> feature(m_pFirstGroupFeature);
                // Selects the recorded feature and every one after it, until the host returns no
                // next feature.
                while (feature) {
                    CComQIPtr<IKestoraEntity> selectable(feature);
                    VARIANT_BOOL ok = 0;
                    if (selectable)
                        selectable->Select(VARIANT_TRUE, &ok);
                    CComPtr<IKestoraFeature> next;
                    feature->QueryNextFeature(&next);
                    feature = next;
                }
                CComPtr<IKestoraSelectionList> selection;
                doc->QuerySelectionList(&selection);
                long count = 0;
                if (selection)
                    selection->QuerySelectedCount(&count);
                if (count > 0) {
                    CComPtr<IKestoraFeatureManager> manager;
                    doc->QueryFeatureManager(&manager);
                    CComPtr<IKestoraFeature> folder;
                    if (manager)
                        manager->InsertFolder(2, &folder);
                }
                m_pFirstGroupFeature->Release();
                // Clearing the pointer lets the next group record its own first feature and keeps
                // the destructor from releasing this one again.
                m_pFirstGroupFeature = nullptr;
            }
        }
    }
}
