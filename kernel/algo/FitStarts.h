// Closed-form starts of the primitive fits that other algorithms reuse with
// neighbourhoods of their own.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <span>

#include "kernel/algo/FitPrimitive.h"

namespace ReFitCore {

// A refusal of a fit or a detection, with its text as the reason.
template <class Result>
void RefuseFit(Result& result, ReFitRefusal why)
{
    result.refusal = why;
    result.Refuse(ReFitRefusalText(why));
}

// A torus from the centres of curvature: the profile circle's curvature is
// the larger one almost everywhere on a ring torus, and the centres of that
// curvature lie on the path circle.  A height quadric over each start
// point's neighbours gives its curvatures; the median radius is the profile
// radius r, and the circle through the centres gives the centre, the axis
// and the path radius R.  at[j] is the j-th start point, normals[j] its unit
// normal and neighbours[j * k .. j * k + k) its neighbours (point indices).
bool TorusFromCurvature(std::span<const Eigen::Vector3d> points, std::span<const std::uint32_t> at,
                        std::span<const Eigen::Vector3d> normals, const std::uint32_t* neighbours, int k,
                        Eigen::Vector3d& centre, Eigen::Vector3d& axis, double& R, double& r);

}  // namespace ReFitCore
