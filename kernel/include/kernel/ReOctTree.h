// The search structure a noise-removal page keeps over one point cloud: the
// cloud's noise scores are computed once, and each RemoveNoise only compares
// them with a new threshold.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReProgress.h"
#include "kernel/ReTypes.h"

class RePointCloud;

class ReOctTree {
public:
    // Scores the cloud's points (see ScoreCloudNoise); 1 on success, 0 when
    // the cloud is too small (Reason() says why) or the callback stopped it.
    // The cloud must outlive the tree and keep its points.
    int SetPointCloud(RePointCloud* cloud, ReProgressCallback cb = nullptr);
    // The same reporting to, and stopped by, `progress`.
    int SetPointCloud(RePointCloud* cloud, const ReProgress& progress);
    // Why the last SetPointCloud scored nothing ("" after success or a stop).
    const std::string& Reason() const { return m_strReason; }
    // Marks the outliers of the given strength (0 .. 1.2) deleted and takes
    // back earlier marks of points that are no longer outliers; returns the
    // number of points marked deleted now, or -1 without a scored cloud.
    // The progress only hears the end: the comparison is quick and not stopped.
    int RemoveNoise(double level, const ReProgress& progress);
    int RemoveNoise(double level, ReProgressCallback cb = nullptr);

private:
    RePointCloud* m_pCloud = nullptr;
    std::vector<float> m_Scores;
    std::string m_strReason;
};
