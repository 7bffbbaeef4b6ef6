/*
 * Hands the page's curves to the host as one sketch. The pending edit must go in before the
 * pointers are collected, and the curves stay owned by the page.
 */
#include "curve/CurveCommit.h"

#include <platform/atl.h>

#include "kestora/kestora.h"

#include "features/TalvexServices.h"
#include "hostgeometry/HostGeometry.h"
#include "talvexres/ResourceIds.h"

int CommitCurves(CurvePageCurves& curves, IKestoraApp* app)
{
    curves.ApplyPendingEdit();
    std::vector<ReBCurve*> list;
    list.reserve(curves.m_Curves.size());
    for (auto& c : curves.m_Curves)
        list.push_back(c.get());
    CComPtr<IKestoraFeature> sketch;
    const int ok = CreateHostSketchFromCurves(app, list, &sketch, 0);
    if (!ok) {
        Services().TellUser(kIdsCurveSketchFailed);
    }
    return ok;
}
