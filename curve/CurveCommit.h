// The curve page's curves into the part: one Kestora sketch of splines.
#pragma once

#include "curve/CurvePageCurves.h"

struct IKestoraApp;

// Applies the pending edit, then sends every curve, in list order, as one 3D
// sketch of the active part.  A failure is told to the user; an empty list
// makes no sketch and counts as done.  Returns 1 when done.
int CommitCurves(CurvePageCurves& curves, IKestoraApp* app);
