// The geometry of measuring a mesh against faces, kept apart from the faces
// themselves: the (u, v) grid of a face and where a projection is filed in
// it, the side a vertex lies on, the cell counts of a face's grid, the
// voxel grid that picks the candidate faces of each vertex, and the band of
// every grid node from the deviations filed under it.
//
// Lengths are in model units, (u, v) in the face's own parameters.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/algo/MeshDeviation.h"

// The direction of offset d against the normal n: 0 along it, 1 against it,
// -1 neither (the two leave each other by more than about 0.11 degrees).
int ReClassifyDirections(const std::array<double, 3>& d, const std::array<double, 3>& n);

// A regular grid over a face's parameter box: nu x nv cells, (nu + 1) x
// (nv + 1) nodes, node (iu, iv) at iu + (nu + 1) * iv, a cell numbered by
// its lower-left node.
struct ReFaceGrid {
    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    int nu = 3, nv = 3;
    // Per node: the surface point and whether the node lies on the trimmed face.
    std::vector<std::array<double, 3>> points;
    std::vector<std::uint8_t> onFace;

    double Du() const { return (u1 - u0) / nu; }
    double Dv() const { return (v1 - v0) / nv; }
    int NodeCount() const { return (nu + 1) * (nv + 1); }
    double U(int iu) const { return u0 + iu * Du(); }
    double V(int iv) const { return v0 + iv * Dv(); }
    // The node nearest (u, v), held inside the grid.  Inline: asked once
    // or twice for every measured vertex.
    int NearestNode(double u, double v) const
    {
        const auto index = [](double t, double t0, double step, int n) {
            const double x = t - t0 - step / 2;
            if (!(x >= 0) || !(step > 0))
                return 0;
            const double i = std::floor(x / step) + 1;
            return i >= n ? n : static_cast<int>(i);
        };
        return index(u, u0, Du(), nu) + (nu + 1) * index(v, v0, Dv(), nv);
    }
    // The cell holding (u, v), held inside the grid.
    int CellOf(double u, double v) const
    {
        const auto index = [](double t, double t0, double step, int n) {
            const double x = t - t0;
            if (!(x >= 0) || !(step > 0))
                return 0;
            const double i = std::floor(x / step);
            return i >= n - 1 ? n - 1 : static_cast<int>(i);
        };
        return index(u, u0, Du(), nu) + (nu + 1) * index(v, v0, Dv(), nv);
    }
};

// Cell counts (nu, nv) of a face's grid from the face's share of the
// mesh, its aspect (length along u over length along v), the number of its
// candidate vertices, the face count and the sampling slider (0..100):
// 3 to 120 cells a direction, neither direction above five times the other.
struct ReGridCountInput {
    double faceArea = 0, meshArea = 0, aspect = 1;
    int budget = 0;      // vertices the grids share
    int candidates = 0;  // candidate vertices of the face
    int faceCount = 1;
    int slider = 50;
};
std::array<int, 2> ReFaceGridCounts(const ReGridCountInput& in);

// Candidate vertices of each face from a voxel grid over the faces: a vertex
// takes every face with a sample in its cell or the cells around it; a
// vertex whose neighbourhood holds no sample takes the face of the nearest
// sample in the nearest ring of cells that holds any.  Vertices outside
// the grid (the faces' box grown by `margin`) take none.  The vertices are
// shared among params.threads threads (0: by count); the lists are the same
// for any count.  Stopped: no lists.
struct ReCandidateFaces : ReAlgoResult {
    std::vector<std::vector<int>> faceVertices; // per face, ascending
    std::array<int, 3> cells{0, 0, 0};          // grid size in x, y, z
};
ReCandidateFaces ReBuildCandidateFaces(const std::vector<std::array<double, 3>>& vertices,
                                       const std::vector<std::vector<std::array<double, 3>>>& faceSamples,
                                       double margin, const ReAlgoParams& params = {});

// The cells (nx, ny, nz) of a voxel grid over a box of sides (x, y, z)
// for `faces` faces: 20 cells a face, 1000 to 10000, near-cubic cells.
std::array<int, 3> ReVoxelGridCells(double x, double y, double z, int faces);

// Bands of a face's grid nodes (DeviationBand_e numbers; 28 none) from the
// signed deviations of the vertices filed under each node: the mean of a
// node's vertices gives its band; empty nodes between measured ones take a
// band interpolated along their row and column; nodes of no cell holding
// vertices (beyond the scan's edge), nodes off the face and faces with
// fewer than two vertices show none.
struct ReFaceNodeBands {
    std::vector<double> nodeDeviations;  // mean per node, ReNoDeviation where none
    std::vector<int> bands;              // per node
    std::vector<std::uint8_t> covered;   // per node: a corner of a cell holding vertices
    // Per node: the deviation its band stands for (the mean, or the value
    // interpolated for an empty node); ReNoDeviation where the band is none.
    std::vector<double> shown;
};
// `band(d)` gives the band of deviation d.
// `meshAlong`, when not empty, says per node whether the line along the
// face's normal there meets the mesh: 1 such nodes count as covered too;
// 2 it was tried and missed, and the node counts as not covered even as
// the corner of a cell holding vertices (beyond the mesh's edge).
template <class BandOf>
ReFaceNodeBands ReColourFaceNodes(const ReFaceGrid& grid, const std::vector<std::vector<int>>& nodeVertices,
                                  const std::vector<std::vector<int>>& cellVertices, const std::vector<double>& deviations,
                                  int hits, BandOf&& band, const std::vector<std::uint8_t>& meshAlong = {});

// Interpolates the band of empty covered nodes from the nearest measured
// node in each of the four grid directions (weights falling with the
// distance); a node far from data on most sides stays empty.
void ReInterpolateEmptyNodes(const ReFaceGrid& grid, ReFaceNodeBands& nodes, const auto& band)
{
    const int nu = grid.nu, nv = grid.nv;
    const auto dev = [&](int iu, int iv) { return nodes.nodeDeviations[static_cast<std::size_t>(iu + (nu + 1) * iv)]; };
    for (int iv = 0; iv <= nv; ++iv)
        for (int iu = 0; iu <= nu; ++iu) {
            const std::size_t k = static_cast<std::size_t>(iu + (nu + 1) * iv);
            if (nodes.nodeDeviations[k] < ReNoDeviationLimit || !nodes.covered[k] || !grid.onFace[k])
                continue;
            const int step[4][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
            int dist[4];
            double value[4];
            bool has[4];
            for (int d = 0; d < 4; ++d) {
                int i = iu, j = iv, n = 0;
                has[d] = false;
                while (true) {
                    const int ni = i + step[d][0], nj = j + step[d][1];
                    if (ni < 0 || ni > nu || nj < 0 || nj > nv)
                        break;
                    i = ni, j = nj, ++n;
                    if (dev(i, j) < ReNoDeviationLimit) {
                        has[d] = true;
                        value[d] = dev(i, j);
                        break;
                    }
                }
                dist[d] = n;
            }
            int farthest = 0, total = 0, close = 0;
            for (int d = 0; d < 4; ++d) {
                if (has[d])
                    farthest = dist[d] > farthest ? dist[d] : farthest;
                total += dist[d];
                close += dist[d] < 2 ? 1 : 0;
            }
            if (farthest <= 0 || (total >= 10 && close <= 1))
                continue;
            int weights = 0;
            double sum = 0;
            for (int d = 0; d < 4; ++d)
                if (has[d] && dist[d] > 0) {
                    const int w = farthest / dist[d];
                    weights += w;
                    sum += value[d] * w;
                }
            if (weights < 1)
                continue;
            nodes.shown[k] = sum / weights;
            nodes.bands[k] = band(nodes.shown[k]);
        }
}

template <class BandOf>
ReFaceNodeBands ReColourFaceNodes(const ReFaceGrid& grid, const std::vector<std::vector<int>>& nodeVertices,
                                  const std::vector<std::vector<int>>& cellVertices, const std::vector<double>& deviations,
                                  int hits, BandOf&& band, const std::vector<std::uint8_t>& meshAlong)
{
    constexpr int kNone = 28;
    ReFaceNodeBands r;
    const std::size_t n = static_cast<std::size_t>(grid.NodeCount());
    r.nodeDeviations.assign(n, ReNoDeviation);
    r.bands.assign(n, kNone);
    r.covered.assign(n, 0);
    r.shown.assign(n, ReNoDeviation);
    if (grid.onFace.size() != n || nodeVertices.size() != n || cellVertices.size() != n)
        return r;
    for (std::size_t k = 0; k < n; ++k) {
        if (nodeVertices[k].empty() || !grid.onFace[k])
            continue;
        double sum = 0;
        for (int v : nodeVertices[k])
            sum += deviations[static_cast<std::size_t>(v)];
        r.nodeDeviations[k] = sum / static_cast<double>(nodeVertices[k].size());
        r.shown[k] = r.nodeDeviations[k];
        r.bands[k] = band(r.nodeDeviations[k]);
    }
    if (meshAlong.size() == n)
        for (std::size_t k = 0; k < n; ++k)
            r.covered[k] = meshAlong[k] == 1 ? 1 : 0;
    const int nu = grid.nu;
    for (int cv = 0; cv < grid.nv; ++cv)
        for (int cu = 0; cu < nu; ++cu) {
            const std::size_t c = static_cast<std::size_t>(cu + (nu + 1) * cv);
            if (cellVertices[c].empty())
                continue;
            for (std::size_t corner : {c, c + 1, c + nu + 1, c + nu + 2})
                r.covered[corner] = 1;
        }
    // Nodes whose normal line was tried and missed the mesh (2) lie beyond
    // its edge, whatever cells they are corners of.
    if (meshAlong.size() == n)
        for (std::size_t k = 0; k < n; ++k)
            if (meshAlong[k] == 2)
                r.covered[k] = 0;
    ReInterpolateEmptyNodes(grid, r, band);
    for (std::size_t k = 0; k < n; ++k)
        if (!r.covered[k] || hits < 2 || !grid.onFace[k]) {
            r.bands[k] = kNone;
            r.shown[k] = ReNoDeviation;
        }
    return r;
}
