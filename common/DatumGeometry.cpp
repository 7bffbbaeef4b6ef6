/*
 * Builds a fixed set of three planes, three axes and an origin marker, and keeps their picked and
 * selected states in step. The constructor gives the planes and axes their geometry, standard mark
 * and resource names. The objects are members of the class, so the pointers given out are valid
 * only while it lives and must not be deleted. Selection works on all seven through one shared
 * list: picks are merged into the selection, and each state is cleared separately.
 */
#include "common/DatumGeometry.h"

#include "common/ResourceModule.h"
#include "common/mgModelProperty.h"

namespace {

// Names of the standard planes and axes in the resource library.
constexpr unsigned kPlaneNames[3] = {kIdsFrontPlaneName, kIdsTopPlaneName, kIdsRightPlaneName};
// Matched by index with the end points in the constructor, so both must keep the same order.
constexpr unsigned kAxisNames[3] = {kIdsXAxisName, kIdsYAxisName, kIdsZAxisName};

} // namespace

DatumGeometry::DatumGeometry() : m_Origin(RePoint<double>(0.0, 0.0, 0.0), UT_FLAG_ORIGIN)
{
    const RePlane planes[3] = {RePlane(0, 0, 1, 0), RePlane(0, 1, 0, 0), RePlane(1, 0, 0, 0)};
    // Each direction lies in its own plane. The third plane has its normal along X, so it takes Z
    // instead.
    const ReVector<double> refDirs[3] = {ReVector<double>(1, 0, 0), ReVector<double>(1, 0, 0), ReVector<double>(0, 0, 1)};
    // A cube of edge 0.4 centred on the origin, from which each plane's corner points are
    // calculated.
    const ReBox box(RePoint<double>(-0.2, -0.2, -0.2), RePoint<double>(0.2, 0.2, 0.2));
    for (int i = 0; i < 3; ++i) {
        m_Planes[i].SetPlane(planes[i]);
        m_Planes[i].CalculateFourCornerPoints(box, refDirs[i]);
        m_Planes[i].SetStandard(1);
        m_Planes[i].SetName(mgLoadResourceString(kPlaneNames[i]));
    }
    const RePoint<double> ends[3] = {RePoint<double>(0.1, 0.0, 0.0), RePoint<double>(0.0, 0.2, 0.0),
                                     RePoint<double>(0.0, 0.0, 0.15)};
    for (int i = 0; i < 3; ++i) {
        m_Axes[i].SetTwoEndPoints(RePoint<double>(0.0, 0.0, 0.0), ends[i]);
        m_Axes[i].SetStandard(1);
        m_Axes[i].SetName(mgLoadResourceString(kAxisNames[i]));
    }
}

void DatumGeometry::InsertPlanes(mgModelProperty_c& names)
{
    for (ReAuxPlane& plane : m_Planes)
        names.mgInsertEntity(&plane, nullptr, MG_NODE_ENTITY);
}

void DatumGeometry::GetPlanes(std::vector<ReAuxPlane*>& planes)
{
    // Appends without clearing, so entries already in the caller's list stay.
    for (ReAuxPlane& plane : m_Planes)
        planes.push_back(&plane);
}

void DatumGeometry::GetAxes(std::vector<ReAuxAxis*>& axes)
{
    for (ReAuxAxis& axis : m_Axes)
        axes.push_back(&axis);
}

std::vector<ReObject*> DatumGeometry::Objects()
{
    return {&m_Planes[0], &m_Planes[1], &m_Planes[2], &m_Axes[0], &m_Axes[1], &m_Axes[2], &m_Origin};
}

int DatumGeometry::CombinePickWithSelection(int combineMode)
{
    for (ReObject* object : Objects()) {
        const int picked = object->IsPicked();
        const int selected = object->IsSelected();
        // For an object both picked and selected, modes 0 and 1 give 1 and mode 2 gives 0; for one
        // selected but not picked, they give 0, 1 and 1.
        int result = picked;
        if (combineMode == 1)
            result = picked | selected;
        else if (combineMode == 2)
            result = picked ^ selected;
        // The picked state is left as it was, so repeating mode 2 with the same picks undoes the
        // first call.
        object->SetSelected(result);
    }
    return m_Origin.IsSelected();
}

void DatumGeometry::ClearPicked()
{
    for (ReObject* object : Objects())
        object->SetPicked(0);
}

void DatumGeometry::ClearSelected()
{
    for (ReObject* object : Objects())
        object->SetSelected(0);
}
