// Thinning of a point cloud to a number of points, as deleted flags: each
// call marks exactly the requested number of points deleted and clears the
// marks of the others, so a new call starts again from the whole cloud.
#pragma once

#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class RePointCloud;

struct ReCloudSampleParams : ReAlgoParams {
    enum class Method {
        Random,   // a random subset (fixed seed: the same call, the same points)
        Uniform,  // about one point per cell of a grid sized to the target: even spacing
        // Points kept with odds that grow with the local curvature: curved
        // regions stay dense, flat ones thin out.
        Curvature,
        // As Curvature, with a floor of the mean curvature in the odds, so
        // that flat regions keep an even share.
        CurvatureEven,
    };
    Method method = Method::Random;
    int nRemove = 0;  // points to mark deleted (0 .. point count)
    unsigned seed = 12345u;
    // The curvature methods: one value per point from CloudCurvature
    // (computed once, kept by the caller for the following calls).
    const std::vector<float>* curvature = nullptr;
};

struct ReCloudSampleResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    int nMarked = 0;
};

// Surface variation of each point: the smallest eigenvalue of its k
// nearest neighbours' covariance over their sum (0 flat .. 1/3 isotropic).
// Empty when stopped or for fewer than k + 1 points.
std::vector<float> CloudCurvature(const RePointCloud& cloud, int k = 12, const ReProgress& progress = {});

// Refused (cloud unchanged) for a count below 0 or above the point count,
// or for a curvature method without one value per point.
// Stopped: the cloud's marks are as they were.
ReCloudSampleResult SampleCloud(RePointCloud& cloud, const ReCloudSampleParams& params);
