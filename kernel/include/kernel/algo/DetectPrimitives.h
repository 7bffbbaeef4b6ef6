// Detection of primitives (planes, spheres, cylinders, cones, tori) in a
// point set: the points are split into shapes, each fitted by least squares,
// and the rest left unassigned.
//
// Shapes grow over the nearest-neighbour graph from the flattest free point:
// a small patch about it picks the simplest kind that explains it, the shape
// takes in neighbours within the distance and normal tolerances and is
// refitted as it doubles; when it stops, a more general kind that explains
// it and grows it notably takes over, and a simpler kind that explains it
// as well replaces it.  Shapes next to each other that one shape explains as
// well as the two do apart then become one (a shape found early on part of a
// surface must not cut the surface's own shape into pieces), and each shape
// ends with a full Levenberg-Marquardt fit (FitPrimitive) of its points.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/algo/FitPrimitive.h"

struct DetectPrimitivesParams : ReAlgoParams {
    // Largest distance of a point from its shape, model units; 0 takes three
    // times the points' own noise (the median RMS of the planes through each
    // point's nearest neighbours), at least 1e-5 of the diagonal of their box.
    double epsilon = 0.0;
    // Largest angle between a point's normal and its shape's normal there,
    // radians (either sign of the normal).
    double normalAngle = 0.45;
    // Fewest points of a shape; 0 takes 0.1 % of the points, at least 30.
    int minPoints = 0;
    // Neighbours of each point in the graph shapes grow over (4 .. 64).
    int neighbours = 10;
    // Kinds looked for; simpler kinds win ties.
    bool planes = true;
    bool spheres = true;
    bool cylinders = true;
    bool cones = true;
    bool tori = true;
    // progress is asked between shapes; a stop keeps the shapes found so
    // far (status Stopped).
};

struct DetectedPrimitive {
    RePrimitive shape;
    std::vector<std::uint32_t> points;  // ascending
    double rms = 0.0;                   // model units
    double maxDeviation = 0.0;
};

struct DetectPrimitivesResult : ReAlgoResult {
    // Why a refusal: TooFewPoints (fewer than minPoints), BadInput (a value
    // that is not finite, normals of another count); reason holds its text.
    ReFitRefusal refusal = ReFitRefusal::None;
    std::vector<DetectedPrimitive> shapes;  // in the order found
    std::vector<int> labels;                // per point: its shape, or -1
    double epsilon = 0.0;                   // the distance tolerance used
    bool Ok() const { return IsDone(); }
};

// samples.normals, when given, are trusted (unit, either sign); otherwise
// the call estimates them.  samples.weights are ignored.
DetectPrimitivesResult DetectPrimitives(const ReFitSamples& samples, const DetectPrimitivesParams& params = {});
