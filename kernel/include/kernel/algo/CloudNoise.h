// Outlier removal for point clouds: points far from their neighbours are
// marked deleted.
//
// Each point gets a score: the mean distance to its k nearest neighbours
// plus six times its distance from their least-squares plane, divided by
// the median of that sum over the cloud (so 1 is a typical surface point,
// whatever the units or the density).  Scoring is the costly
// part and is done once; thresholding the scores is linear and cheap, so a
// slider can ask for a new threshold on every move.
#pragma once

#include <vector>

#include "kernel/algo/ReAlgorithm.h"

class RePointCloud;

struct ReCloudNoiseParams : ReAlgoParams {
    // Neighbours per point for the score; values below 2 become 2.
    int nNeighbours = 16;
};

struct ReCloudNoiseScores : ReAlgoResult {
    using Status = ReAlgoStatus;
    // One per cloud point; points deleted when scored get -1 (never chosen
    // as neighbours, and left alone by ApplyCloudNoise).
    std::vector<float> scores;
};

// Scores the live points of the cloud; the cloud is not changed.  Refused
// when fewer than nNeighbours + 1 live points exist.  Stopped: scores empty.
ReCloudNoiseScores ScoreCloudNoise(const RePointCloud& cloud, const ReCloudNoiseParams& params = {});

// The strength of a noise filter in [0, 1.2]: 0 removes nothing; larger
// values lower the score threshold, which is 1 + 1 / strength times the
// median neighbour distance (strength 0.6: points more than 2.7 times as
// far from their neighbours as a typical point).
double NoiseScoreThreshold(double strength);

struct ReCloudNoiseResult : ReAlgoResult {
    int nMarked = 0;    // points newly marked deleted
    int nUnmarked = 0;  // points whose earlier mark was taken back
};

// Marks deleted exactly the points whose score exceeds the threshold and
// clears the mark of the other scored points (so a lower strength takes
// back an earlier removal); then updates the cloud's deleted count.
// `scores` must come from ScoreCloudNoise on this cloud.
ReCloudNoiseResult ApplyCloudNoise(RePointCloud& cloud, const std::vector<float>& scores, double threshold);
