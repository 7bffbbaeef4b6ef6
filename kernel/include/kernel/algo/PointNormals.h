// Normals of a point set from its nearest neighbours (principal component
// analysis), with the local noise and flatness that come with them.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <span>
#include <vector>

#include "kernel/algo/ReAlgorithm.h"

struct EstimatePointNormalsParams : ReAlgoParams {
    // Neighbours of each point, the point itself included (3 .. 256).
    int neighbours = 12;
    // Keep each point's neighbour list in the result (neighbours per point,
    // nearest first: the point itself, or a copy of it, first).
    bool keepNeighbours = false;
    // Points to work out the answers at (indices into the points; every
    // point when empty).  The neighbours come from all points either way;
    // the result's arrays follow this list.
    std::span<const std::uint32_t> at;
    // progress is asked between blocks of points; a stop leaves the
    // result's arrays empty (status Stopped).
};

struct EstimatePointNormalsResult : ReAlgoResult {
    using Status = ReAlgoStatus;
    // Why a refusal: "too few points" (fewer than 3), "neighbours out of
    // range", "a coordinate is not finite", "a point index out of range".
    // Per point: the unit normal (sign arbitrary but fixed for the same
    // input), the surface variation l0 / (l0 + l1 + l2) of the neighbours'
    // covariance (0 on a plane, 1/3 for isotropic scatter), and the RMS
    // distance of the neighbours from their plane and the distance of the
    // farthest neighbour (both model units).
    std::vector<Eigen::Vector3d> normals;
    std::vector<float> variation;
    std::vector<float> planeRms;
    std::vector<float> reach;
    // With keepNeighbours: the i-th point's neighbours at [i * k, (i + 1) * k),
    // k = neighboursPerPoint (fewer points than asked: k = point count).
    std::vector<std::uint32_t> neighbourIds;
    int neighboursPerPoint = 0;
    bool Ok() const { return IsDone(); }
};

EstimatePointNormalsResult EstimatePointNormals(std::span<const Eigen::Vector3d> points,
                                                const EstimatePointNormalsParams& params = {});
