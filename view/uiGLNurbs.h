// Kernel NURBS handed to GLU: the checks GLU needs (it takes no NaN and no
// decreasing knots) and the homogeneous arrays it draws from. Shared by the
// renderer and the pick pass, so a curve or surface is drawn where it is picked.
#pragma once

#include "view/uiGL.h"

#include <memory>
#include <vector>

class ReBCurve;
class ReBSurface;

struct GLNurbsDeleter {
    void operator()(GLUnurbs* n) const { gluDeleteNurbsRenderer(n); }
};
using GLNurbsRenderer = std::unique_ptr<GLUnurbs, GLNurbsDeleter>;

// A knot vector GLU accepts: finite and not decreasing.
bool GLKnotsValid(const std::vector<float>& knots);

// The control net as homogeneous floats (x w, y w, z w, w) and the knots;
// false for a surface GLU cannot take (counts that do not match, NaN).
bool GLSurfaceArrays(const ReBSurface& s, std::vector<float>& net, std::vector<float>& ku, std::vector<float>& kv);

// Draws a B-spline curve through GLU; nothing for one GLU cannot take.
void GLDrawBCurve(const ReBCurve& curve);
