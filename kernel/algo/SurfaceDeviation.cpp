// Grid, side and candidate-face geometry of the surface-to-mesh deviation.
#include "kernel/algo/SurfaceDeviation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "kernel/ReParallel.h"

namespace {

// Offsets whose directions agree to this cosine count as along the normal.
constexpr double kParallelCosine = 0.999998000001;

}  // namespace

// Returns 0 when d points along n, 1 when it points against n and -1 otherwise. The cosine limit
// leaves a cone of about 0.002 radians, roughly 0.11 degrees, either way.
int ReClassifyDirections(const std::array<double, 3>& d, const std::array<double, 3>& n)
{
    const double ld = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as negated comparisons so that a NaN length is turned away along with a zero one,
    // before the division below.
    if (!(ld > 0) || !(ln > 0))
        return -1;
    const double c = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / (ld * ln);
    if (c > kParallelCosine)
        return 0;
    if (c < -kParallelCosine)
        return 1;
    return -1;
}

// Turns a face's share of the sampling budget into a total line count, splits that between u and v
// by the aspect (u over v), then bounds both counts and their ratio.
std::array<int, 2> ReFaceGridCounts(const ReGridCountInput& in)
{
    const int p = std::clamp(in.slider, 0, 100);
    // Up to 50 the scale is continuous, from 0.5 at 0 to 1.0 at 50. Above that the integer
    // division makes steps: 51 to 59 give 1, 60 gives 2 and 100 gives 6.
    const double s = p <= 50 ? p / 100.0 + 0.5 : static_cast<double>((p - 40) / 10);
    double share = in.meshArea > 0 ? in.faceArea / in.meshArea * in.budget * 1.1 : 0.0;
    if (!std::isfinite(share) || share < 0)
        share = 0;
    const double f = std::min(std::floor(share), static_cast<double>(in.candidates));
    // The fraction drops at 2000, so the result is not monotonic: 1999 gives 799 points, 2000
    // gives 500.
    double x = f >= 2000 ? std::floor(0.25 * f) : std::floor(0.4 * f);
    if (x > 3000)
        x = 3000;
    else if (x < 100 && in.faceCount < 10)
        x = 100;
    const int length = 2 * static_cast<int>(std::floor(std::sqrt(x)));
    const double aspect = std::isfinite(in.aspect) && in.aspect > 0 ? in.aspect : 1.0;
    // With f = 1000 and aspect 3, x is 400 and length 40, so nv is 10 and nu 30.
    int nv = static_cast<int>(std::floor(length / (aspect + 1)));
    int nu = length - nv;
    // The slider acts on small budgets only; from 6000 up the counts stay as the share gave them.
    if (in.budget < 6000) {
        nu = static_cast<int>(std::floor(nu * s));
        nv = static_cast<int>(std::floor(nv * s));
    }
    // The lower bound also keeps the integer divisions below from dividing by zero when a long
    // face left nv at 0.
    nu = std::clamp(nu, 3, 120);
    nv = std::clamp(nv, 3, 120);
    // Integer division, so this acts from a ratio of 6 on: nv = 120 with nu = 3 raises nu to 24.
    if (nv / nu > 5)
        nu = static_cast<int>(nv * 0.2);
    if (nu / nv > 5)
        nv = static_cast<int>(nu * 0.2);
    return {nu, nv};
}

// Picks cell counts for a box so that the cells are nearly cubes and their product is near the
// target. With 50 faces the target is 1000; a 2 x 1 x 1 box then gets 16 x 8 x 8 = 1024 cells.
std::array<int, 3> ReVoxelGridCells(double x, double y, double z, int faces)
{
    const double target = std::clamp(20.0 * faces, 1000.0, 10000.0);
    const double eps = 1e-300;
    x = std::max(x, eps), y = std::max(y, eps), z = std::max(z, eps);
    const double nx = std::floor(std::pow(target * x * x / (y * z), 0.33333) + 0.5);
    const auto clampCells = [](double c) { return static_cast<int>(std::clamp(c, 1.0, 4096.0)); };
    const int ix = clampCells(nx);
    // y and z follow from the rounded and clamped ix, not from nx, which keeps the cell edges
    // alike. The clamp gives a thin box at least one cell per axis.
    return {ix, clampCells(std::floor(ix * y / x)), clampCells(std::floor(ix * z / x))};
}

// Lists, for each face, the vertices it is a candidate for, ascending. Samples are binned into a
// grid; a vertex takes the faces sampled in its own and adjoining cells, or failing that one face
// from the nearest ring that has samples. A vertex outside the widened sample box gets no face.
ReCandidateFaces ReBuildCandidateFaces(const std::vector<std::array<double, 3>>& vertices,
                                       const std::vector<std::vector<std::array<double, 3>>>& faceSamples,
                                       double margin, const ReAlgoParams& params)
{
    ReCandidateFaces r;
    const std::size_t nFaces = faceSamples.size();
    r.faceVertices.assign(nFaces, {});
    // The box starts inverted and stays so when no finite coordinate is met, which the test after
    // the loop relies on.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& samples : faceSamples)
        for (const auto& p : samples)
            for (int k = 0; k < 3; ++k)
                if (std::isfinite(p[static_cast<std::size_t>(k)])) {
                    lo[k] = std::min(lo[k], p[static_cast<std::size_t>(k)]);
                    hi[k] = std::max(hi[k], p[static_cast<std::size_t>(k)]);
                }
    if (!(lo[0] <= hi[0])) {
        r.status = ReAlgoStatus::Done;  // no face sample: no candidate anywhere
        return r;
    }
    margin = std::isfinite(margin) && margin > 0 ? margin : 0.0;
    const double span = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // A least margin gives flat samples some thickness to divide into cells: a span of 10 with no
    // margin asked for is widened by about 1e-5 on each side.
    margin = std::max(margin, span * 1e-6 + 1e-12);
    for (int k = 0; k < 3; ++k)
        lo[k] -= margin, hi[k] += margin;
    r.cells = ReVoxelGridCells(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], static_cast<int>(nFaces));
    const int nx = r.cells[0], ny = r.cells[1], nz = r.cells[2];
    const double size[3] = {(hi[0] - lo[0]) / nx, (hi[1] - lo[1]) / ny, (hi[2] - lo[2]) / nz};
    const auto cellOf = [&](const std::array<double, 3>& p, int c[3]) {
        const int n[3] = {nx, ny, nz};
        for (int k = 0; k < 3; ++k) {
            const double t = (p[static_cast<std::size_t>(k)] - lo[k]) / size[k];
            // A NaN coordinate fails these tests too, so it never reaches the cast to int.
            if (!(t >= 0) || !(t <= n[k]))
                return false;
            // A point exactly on the upper side has t equal to n[k] and belongs to the last cell,
            // not one past it.
            c[k] = std::min(static_cast<int>(t), n[k] - 1);
        }
        return true;
    };
    const std::size_t nCells = static_cast<std::size_t>(nx) * ny * nz;
    const auto index = [&](int x, int y, int z) { return static_cast<std::size_t>(x + (z * ny + y) * nx); };
    // Faces with samples in each cell, and the samples themselves for the
    // nearest-sample search.
    std::vector<std::vector<int>> cellFaces(nCells);
    std::vector<std::vector<std::pair<std::array<double, 3>, int>>> cellSamples(nCells);
    for (std::size_t f = 0; f < nFaces; ++f)
        for (const auto& p : faceSamples[f]) {
            int c[3];
            if (!cellOf(p, c))
                continue;
            const std::size_t k = index(c[0], c[1], c[2]);
            cellSamples[k].push_back({p, static_cast<int>(f)});
            // Faces are visited in ascending order, so a repeat of f can only be at the back of
            // the list.
            if (cellFaces[k].empty() || cellFaces[k].back() != static_cast<int>(f))
                cellFaces[k].push_back(static_cast<int>(f));
        }
    for (auto& faces : cellFaces) {
        std::sort(faces.begin(), faces.end());
        faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    }
    const int maxRing = std::max({nx, ny, nz});
    // Per cell: the faces with samples in it or the cells around it,
    // ascending, each once (what each vertex of the cell takes).
    std::vector<std::vector<int>> aroundFaces(nCells);
    {
        const int cellParts = params.threads > 0 ? params.threads : ReThreadsForItems(nCells, 256);
        ReRunRanges(cellParts, nCells, [&](int, std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
                // Undoes index(): with nx = 16 and ny = 8, k = 300 gives x = 12, y = 2, z = 2, and
                // 12 + (2 * 8 + 2) * 16 is 300 again.
                const int cx = static_cast<int>(k % static_cast<std::size_t>(nx));
                const int cy = static_cast<int>(k / static_cast<std::size_t>(nx) % static_cast<std::size_t>(ny));
                const int cz = static_cast<int>(k / (static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)));
                std::vector<int>& around = aroundFaces[k];
                for (int z = std::max(0, cz - 1); z <= std::min(nz - 1, cz + 1); ++z)
                    for (int y = std::max(0, cy - 1); y <= std::min(ny - 1, cy + 1); ++y)
                        for (int x = std::max(0, cx - 1); x <= std::min(nx - 1, cx + 1); ++x) {
                            const auto& faces = cellFaces[index(x, y, z)];
                            around.insert(around.end(), faces.begin(), faces.end());
                        }
                // A face often has samples in several of these cells. Left in twice, it would be
                // counted twice and list the same vertex twice.
                std::sort(around.begin(), around.end());
                around.erase(std::unique(around.begin(), around.end()), around.end());
            }
        });
    }
    // The vertices in contiguous ranges on several threads.  A first pass
    // finds each vertex's cell (and, for a cell with no face around it, the
    // face of the nearest sample) and counts each range's vertices per face;
    // the second writes every range's share straight into the lists, in
    // range order: the lists stay ascending and the same for any thread count.
    const std::size_t nVertices = vertices.size();
    const int parts = params.threads > 0 ? params.threads : ReThreadsFor(static_cast<std::int64_t>(nVertices));
    constexpr int kOutside = -1;
    std::vector<int> cellOfVertex(nVertices, kOutside);
    // Each range appends in ascending vertex order; the second pass depends on that to read the
    // pairs with a single cursor.
    std::vector<std::vector<std::pair<int, int>>> ringFaces(static_cast<std::size_t>(parts));  // (vertex, face)
    std::vector<std::vector<std::size_t>> counts(static_cast<std::size_t>(parts));
    std::atomic<bool> stopped{false};
    const auto keepGoing = [&](int part, std::size_t i, std::size_t n) {
        // The stop is looked at once every 4096 vertices, the first included, to keep its cost out
        // of the loop.
        if ((i & 4095) != 0)
            return true;
        if (stopped.load(std::memory_order_relaxed))
            return false;
        // Only part 0 reports progress, measured over its own range; the other parts just ask
        // whether to stop.
        const bool carryOn = part == 0 ? params.progress.Tick(static_cast<std::int64_t>(i), static_cast<std::int64_t>(n))
                                       : !params.progress.Stopped();
        if (!carryOn)
            stopped = true;
        return carryOn;
    };
    ReRunRanges(parts, nVertices, [&](int part, std::size_t from, std::size_t to) {
        std::vector<std::size_t>& count = counts[static_cast<std::size_t>(part)];
        count.assign(nFaces, 0);
        for (std::size_t j = from; j < to; ++j) {
            if (!keepGoing(part, j - from, to - from))
                return;
            int c[3];
            if (!cellOf(vertices[j], c))
                continue;
            const std::size_t k = index(c[0], c[1], c[2]);
            cellOfVertex[j] = static_cast<int>(k);
            // The cell and its neighbours: a face crossing near the vertex has
            // a sample within one cell of it.
            if (!aroundFaces[k].empty()) {
                for (int f : aroundFaces[k])
                    ++count[static_cast<std::size_t>(f)];
                continue;
            }
            // The nearest ring of cells with samples; the face of the
            // nearest sample in it.
            for (int d = 2; d < maxRing; ++d) {
                double best = std::numeric_limits<double>::infinity();
                int bestFace = -1;
                for (int z = std::max(0, c[2] - d); z <= std::min(nz - 1, c[2] + d); ++z)
                    for (int y = std::max(0, c[1] - d); y <= std::min(ny - 1, c[1] + d); ++y)
                        for (int x = std::max(0, c[0] - d); x <= std::min(nx - 1, c[0] + d); ++x) {
                            if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != d)
                                continue;  // inside the ring: searched before
                            for (const auto& [p, f] : cellSamples[index(x, y, z)]) {
                                const double dx = p[0] - vertices[j][0], dy = p[1] - vertices[j][1],
                                             dz = p[2] - vertices[j][2];
                                const double dd = dx * dx + dy * dy + dz * dz;
                                // The strict comparison keeps the first of equally near samples;
                                // the scan order is fixed, so ties do not depend on the threads.
                                if (dd < best)
                                    best = dd, bestFace = f;
                            }
                        }
                if (bestFace >= 0) {
                    ringFaces[static_cast<std::size_t>(part)].push_back({static_cast<int>(j), bestFace});
                    ++count[static_cast<std::size_t>(bestFace)];
                    break;
                }
            }
        }
    });
    // After a stop the counts are incomplete and cannot size the lists, so the result goes back
    // without any.
    if (stopped || params.progress.Stopped()) {
        r.faceVertices.clear();
        r.Stop();
        return r;
    }
    // Where each range starts in each face's list.
    std::vector<std::vector<std::size_t>> start(static_cast<std::size_t>(parts), std::vector<std::size_t>(nFaces, 0));
    std::vector<std::size_t> totals(nFaces, 0);
    for (std::size_t f = 0; f < nFaces; ++f) {
        std::size_t total = 0;
        for (std::size_t t = 0; t < static_cast<std::size_t>(parts); ++t) {
            // A running sum over the ranges: counts of 3, 0 and 2 for a face give starts 0, 3 and
            // 3 and a total of 5.
            start[t][f] = total;
            total += counts[t][f];
        }
        totals[f] = total;
    }
    // The lists' memory first touched on the threads, face by face.
    ReForEachPiece(parts, nFaces, [&](std::size_t f) { r.faceVertices[f].resize(totals[f]); });
    // Needs the same parts and nVertices as the counting pass, so that each range meets the
    // vertices it counted. The ranges then write to separate slots of the shared lists and need no
    // lock.
    ReRunRanges(parts, nVertices, [&](int part, std::size_t from, std::size_t to) {
        // The starts serve as write positions from here on and are used up by this pass.
        std::vector<std::size_t>& at = start[static_cast<std::size_t>(part)];
        const auto& ring = ringFaces[static_cast<std::size_t>(part)];
        std::size_t next = 0;
        for (std::size_t j = from; j < to; ++j) {
            const int k = cellOfVertex[j];
            if (k == kOutside)
                continue;
            const std::vector<int>& around = aroundFaces[static_cast<std::size_t>(k)];
            if (!around.empty()) {
                for (int f : around)
                    r.faceVertices[static_cast<std::size_t>(f)][at[static_cast<std::size_t>(f)]++] = static_cast<int>(j);
            } else if (next < ring.size() && ring[next].first == static_cast<int>(j)) {
                // The cursor moves only when its vertex comes up, so a vertex whose ring search
                // found nothing is passed over without shifting the later pairs.
                const std::size_t f = static_cast<std::size_t>(ring[next++].second);
                r.faceVertices[f][at[f]++] = static_cast<int>(j);
            }
        }
    });
    r.status = ReAlgoStatus::Done;
    return r;
}
