// Triangle mesh builder: loose triangles become one welded, indexed ReMesh
// with face normals, edges and adjacency.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/ReParallel.h"

class ReMesh;
struct ioImportContext;

// Result of welding loose triangles.
struct ioWeldResult {
    std::vector<float> positions;  // unique scaled positions, x y z each, in order of first appearance
    std::vector<int> faces;        // three vertex numbers per kept triangle, in input order
    long long droppedDegenerate = 0;  // corners welded into fewer than three vertices
    long long droppedNonFinite = 0;   // a corner with a NaN or infinite coordinate
};

// Threads worth using for `items` units of work when each thread should get
// at least `perThread` of them: 1 for small work, else up to the machine's
// cores (at most eight).
inline int ioWorkerThreads(size_t items, size_t perThread)
{
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    return int(std::clamp<size_t>(items / std::max<size_t>(perThread, 1), 1, cores));
}

// Corners closer than this in each of x, y and z (after scaling) are one vertex.
constexpr double kWeldTolerance = 1e-7;

// Welds triangleCount triangles given as nine floats each (three corners,
// x y z).  Every corner is multiplied by unitFactor and rounded to float;
// corners whose scaled coordinates differ by at most kWeldTolerance in each
// axis become one vertex, numbered by first appearance and placed at that
// first position.  A triangle whose three numbers are not pairwise different
// is dropped.  progress, when given, runs 0..80.  threads: 0 picks by size,
// 1 welds on the calling thread only; the result is the same for any count.
void WeldTriangleCorners(const float* corners, size_t triangleCount, double unitFactor, ioWeldResult& out,
                         std::atomic<int>* progress = nullptr, int threads = 0);

// The same weld over binary STL records (50 bytes each, corners at byte 12),
// read in place.
void WeldStlRecords(const char* records, size_t count, double unitFactor, ioWeldResult& out,
                    std::atomic<int>* progress = nullptr, int threads = 0);

// The same weld over triangles given by corner numbers (three per triangle)
// into pointCount points (x y z each); every number must name a point.  The
// result is that of WeldTriangleCorners over the triangles written out:
// points no kept triangle names are not in it.
void WeldIndexedTriangles(const float* points, size_t pointCount, const int* corners, size_t triangleCount,
                          double unitFactor, ioWeldResult& out, std::atomic<int>* progress = nullptr,
                          int threads = 0);

// Makes a mesh from unique positions and triangles whose corners are known to
// be in range: vertices in order, faces with unit normals of (b - a) x (c - a),
// then edges and adjacency.  progress, when given, runs from 80 to 100.
// threads as for the weld (the records are filled on several threads).
ReMesh* MakeIndexedMesh(const std::vector<float>& positions, const std::vector<int>& faces,
                        std::atomic<int>* progress = nullptr, int threads = 0);

// The builder the STL and VRML Switch readers share: welds the triangles (nine
// floats each, file units; the list is emptied), scales by the context's unit
// factor and returns a new mesh owned by the caller, or null for an empty
// list.  Non-finite corners are reported in the context's message.
ReMesh* BuildMeshFromTriangles(ioImportContext& ctx, std::vector<float>& triangles);
// As BuildMeshFromTriangles for triangleCount triangles given by corner
// numbers into points (see WeldIndexedTriangles); the corner list is freed
// once welded.
ReMesh* BuildMeshFromIndexedTriangles(ioImportContext& ctx, const std::vector<float>& points,
                                      std::unique_ptr<int[]> corners, size_t triangleCount);
