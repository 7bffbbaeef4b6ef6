// The rules the view's picks share: what can be picked, and how a pick
// combines with what was selected.
#pragma once

#include "kernel/ReEntity.h"
#include "kernel/ReTypes.h"
#include "view/CDocView.h"
#include "view/uiOpenGLSelection.h"

#include <array>

// A point of a model's own space in the view's space (the model's placement
// in an assembly; the point itself for an unplaced model).
inline std::array<double, 3> PlacedPoint(const DocViewModel& m, double x, double y, double z)
{
    if (!m.bPlaced)
        return {x, y, z};
    const double* p = m.adPlacement;
    return {p[0] * x + p[4] * y + p[8] * z + p[12], p[1] * x + p[5] * y + p[9] * z + p[13],
            p[2] * x + p[6] * y + p[10] * z + p[14]};
}

// Shown, not suppressed and not deleted.
inline bool PickableEntity(const ReEntity* e)
{
    return e && e->IsShown() && !e->TestFlag(RE_FLAG_SUPPRESSED) && !e->IsDeleted();
}

// The new selected state of an element: `mode` is the view's selection
// mode (SCM_ADD, SCM_TOGGLE, else replace); subtract takes picked elements
// away whatever the mode.
inline int CombineSelection(int selected, int picked, int mode, bool subtract)
{
    if (subtract)
        return selected && !picked;
    switch (mode) {
    case SCM_ADD: return selected || picked;
    case SCM_TOGGLE: return selected != picked;
    default: return picked;
    }
}

// Whether a pick filter lets meshes (whole or by their faces), or point
// clouds (whole or by their points), be picked: a region selection changes
// the faces or points of those kinds only, as a click picks only them.
inline bool FilterTakesMeshFaces(int filter) { return (filter & (OT_MESH | kPickMeshFaces)) != 0; }
inline bool FilterTakesCloudPoints(int filter) { return (filter & (OT_POINTCLOUD | kPickCloudPoints)) != 0; }
