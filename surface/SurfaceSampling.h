// The sampling of a free-form surface against the scan where the surface is
// a host face: the face's parameter box, its surface's points and its own
// closest point stand in where the kernel surface has no answer.
#pragma once

#include "kernel/algo/SurfaceMeshSampling.h"

struct IKestoraFace;

namespace surfsampling {

// Parameters of the surface point nearest to p with the kernel surface
// first and, where it has none or its search fails, the host face's own
// closest point (in the face's parameters).  False when neither answers.
bool InvertPoint(const ReBSurface* surface, IKestoraFace* face, const ParameterDomain& domain, double u0, double v0,
                 const RePoint<double>& p, RePoint<double>& out, double& u, double& v);

// SampleSurfaceAgainstMesh on a host face: the domain is the face's
// parameter box and, without a kernel surface, the grid is evaluated on the
// face's surface; the inversion falls back on the face.
bool SampleSurfaceAgainstMesh(const ReBSurface* surface, const ReMesh* mesh, int nu, int nv, DistanceRange& range,
                              double& mean, ParameterDomain& domain, std::vector<ParameterSample>* grid,
                              std::vector<ParameterSample>* vertices, IKestoraFace* face);

}  // namespace surfsampling
