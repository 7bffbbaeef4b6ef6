// The standard datum set as a class of its own: three reference planes,
// three reference axes and the origin marker.
#pragma once

#include <vector>

#include "common/utFlag.h"
#include "kernel/ReAux.h"

class mgModelProperty_c;

class DatumGeometry {
public:
    DatumGeometry();
    virtual ~DatumGeometry() = default;

    // Registers the three planes, in order, with no parent and node type 0.
    void InsertPlanes(mgModelProperty_c& names);
    void GetPlanes(std::vector<ReAuxPlane*>& planes);
    void GetAxes(std::vector<ReAuxAxis*>& axes);
    // Selected bit := picked (mode 0 and unknown modes), picked or selected
    // (1), picked xor selected (2), on all seven objects; returns the origin
    // marker's new selected state.
    int CombinePickWithSelection(int combineMode);
    void ClearPicked();
    void ClearSelected();

    ReAuxPlane m_Planes[3];
    ReAuxAxis m_Axes[3];
    utFlag_c m_Origin;

private:
    std::vector<ReObject*> Objects();
};
