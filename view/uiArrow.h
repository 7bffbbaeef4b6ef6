// A 3D arrow the view can show over its picture: a base point, a direction
// and a length in model units; its thickness and head keep their size on
// screen.  Never part of a model: it answers no entity kind.
#pragma once

#include "kernel/RePoint.h"
#include "kernel/ReVector.h"

class uiArrow_c : public ReObject {
public:
    // Length 0.1 along +x from the origin, with the class-specific flag.
    uiArrow_c() { SetFlag(RE_FLAG_CLASS_SPECIFIC, 1); }
    uiArrow_c(const uiArrow_c&) = default;
    uiArrow_c& operator=(const uiArrow_c&) = default;

    // Arrows are never written or read.
    int Save(ReArchiveWriter&) const override { return 1; }
    int Load(ReArchiveReader&) override { return 1; }
    ObjectType GetObjectType() const override { return OT_OBJECT; }
    bool IsKindOf(ObjectType type) const override { return type == OT_OBJECT; }
    uiArrow_c* Clone() const override { return new uiArrow_c(*this); }

    double m_dLength = 0.1;
    RePoint<double> m_BasePoint;
    ReVector<double> m_Direction{1, 0, 0};
};

// The angle from a to b in radians, in [0, 2 pi), turning about axis: the
// unsigned angle, or 2 pi minus it when a x b points against the axis.
// Parallel, opposite and zero vectors give 0, pi and 0 whatever the axis.
double SignedAngleBetween(const ReVector<double>& a, const ReVector<double>& b, const ReVector<double>& axis);

// The two turns that bring the local +z axis onto the unit direction d:
// alpha about x (radians, from the direction's projection on the yz plane
// to +z), then beta about y.
void ArrowTurns(const ReVector<double>& d, double& alpha, double& beta);
