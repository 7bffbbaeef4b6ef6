// Local shape of a set of mesh faces: gathering, adjacency, quadric fits.
#include "MeshLocalShape.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"

namespace ReLocalShape {

int ThreadsFor(int requested, std::int64_t n)
{
    return requested > 0 ? requested : ReThreadsFor(n, 16, 50000);
}

bool RunBlocks(int threads, std::int64_t n, const std::function<void(int, std::int64_t, std::int64_t)>& fn,
               const std::function<bool(std::int64_t)>& report)
{
    const int T = std::max(threads, 1);
    const std::int64_t blocks = (n + kBlockSize - 1) / kBlockSize;
    const std::int64_t perRound = std::int64_t(T) * 4;
    for (std::int64_t first = 0; first < blocks; first += perRound) {
        const std::int64_t last = std::min(blocks, first + perRound);
        std::atomic<std::int64_t> next{first};
        const int parts = static_cast<int>(std::min<std::int64_t>(T, last - first));
        ReRunParts(parts, [&](int worker) {
            for (std::int64_t k = next.fetch_add(1); k < last; k = next.fetch_add(1))
                fn(worker, k * kBlockSize, std::min(n, (k + 1) * kBlockSize));
        });
        if (report && !report(std::min(n, last * kBlockSize))) return false;
    }
    return true;
}

namespace {

// Normals, areas, neighbours, vertex rows and scales once corners and
// positions are in place.
void FinishFaceSet(FaceSet& fs, int threads)
{
    const int nF = fs.NumFaces(), nV = fs.NumVertices();
    fs.normal.assign(static_cast<size_t>(nF), Vec3::Zero());
    fs.area.assign(static_cast<size_t>(nF), 0.0);
    fs.adj.assign(static_cast<size_t>(nF), {-1, -1, -1});

    fs.vfStart.assign(static_cast<size_t>(nV) + 1, 0);
    for (const auto& c : fs.corner)
        for (int v : c) ++fs.vfStart[v + 1];
    for (int v = 0; v < nV; ++v) fs.vfStart[v + 1] += fs.vfStart[v];
    fs.vfList.assign(static_cast<size_t>(fs.vfStart[nV]), 0);
    {
        std::vector<int> fill(fs.vfStart.begin(), fs.vfStart.end() - 1);
        for (int f = 0; f < nF; ++f)
            for (int v : fs.corner[f]) fs.vfList[fill[v]++] = f;
    }

    const std::int64_t blocks = (nF + kBlockSize - 1) / kBlockSize;
    std::vector<double> edgeSum(static_cast<size_t>(std::max<std::int64_t>(blocks, 1)), 0.0);
    RunBlocks(threads, nF, [&](int, std::int64_t b, std::int64_t e) {
        double sum = 0.0;
        for (std::int64_t f = b; f < e; ++f) {
            const auto& c = fs.corner[f];
            const Vec3 n = (fs.pos[c[1]] - fs.pos[c[0]]).cross(fs.pos[c[2]] - fs.pos[c[0]]);
            const double len = n.norm();
            fs.area[f] = 0.5 * len;
            if (len > 0.0) fs.normal[f] = n / len;
            for (int k = 0; k < 3; ++k) {
                const int a = c[k], bb = c[(k + 1) % 3];
                sum += (fs.pos[a] - fs.pos[bb]).norm();
                int found = -1, count = 0;
                for (int i = fs.vfStart[a]; i < fs.vfStart[a + 1]; ++i) {
                    const int g = fs.vfList[i];
                    if (g == f) continue;
                    const auto& cg = fs.corner[g];
                    if (cg[0] == bb || cg[1] == bb || cg[2] == bb) {
                        found = g;
                        ++count;
                    }
                }
                fs.adj[f][k] = (count == 1 && a != bb) ? found : -1;
            }
        }
        edgeSum[static_cast<size_t>(b / kBlockSize)] = sum;
    }, nullptr);
    double total = 0.0;
    for (double s : edgeSum) total += s;
    fs.meanEdge = nF > 0 ? total / (3.0 * nF) : 0.0;

    Vec3 lo = Vec3::Constant(std::numeric_limits<double>::max()), hi = -lo;
    for (const Vec3& p : fs.pos) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    fs.diagonal = nV > 0 ? (hi - lo).norm() : 0.0;
}

}  // namespace

bool BuildFaceSet(const ReMesh& mesh, const std::vector<int>* faces, int threads, FaceSet& out, std::string& reason)
{
    out = FaceSet();
    const int nF = mesh.GetNumOfFaces(), nV = mesh.GetNumOfVertices();
    std::vector<char> seen(static_cast<size_t>(std::max(nF, 0)), 0);
    std::vector<int> list;
    if (faces == nullptr) {
        list.reserve(static_cast<size_t>(nF));
        for (int f = 0; f < nF; ++f)
            if (!mesh.GetFaceAt(f).IsDeleted()) list.push_back(f);
    } else {
        list.reserve(faces->size());
        for (int f : *faces) {
            if (f < 0 || f >= nF) {
                reason = "face id " + std::to_string(f) + " is out of range";
                return false;
            }
            if (seen[f] || mesh.GetFaceAt(f).IsDeleted()) continue;
            seen[f] = 1;
            list.push_back(f);
        }
    }
    // Corners checked and vertices numbered in one pass; nothing is kept on
    // a refusal.
    std::vector<int> local(static_cast<size_t>(std::max(nV, 0)), -1);
    out.corner.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const ReTriangle& t = mesh.GetFaceAt(list[i]);
        for (int k = 0; k < 3; ++k) {
            const int v = t.m_nVertexID[k];
            if (v < 0 || v >= nV) {
                reason = "face " + std::to_string(list[i]) + " names vertex " + std::to_string(v) + " out of range";
                out = FaceSet();
                return false;
            }
            if (local[v] < 0) {
                local[v] = static_cast<int>(out.meshVertex.size());
                out.meshVertex.push_back(v);
            }
            out.corner[i][k] = local[v];
        }
    }
    out.meshFace = std::move(list);
    out.pos.resize(out.meshVertex.size());
    for (size_t i = 0; i < out.meshVertex.size(); ++i) {
        const ReVertex& p = mesh.GetVertexAt(out.meshVertex[i]);
        out.pos[i] = Vec3(p.X(), p.Y(), p.Z());
    }
    FinishFaceSet(out, threads);
    return true;
}

void BuildFaceSet(const std::vector<Vec3>& points, const std::vector<std::array<int, 3>>& triangles, int threads,
                  FaceSet& out)
{
    out = FaceSet();
    out.pos = points;
    out.corner = triangles;
    out.meshFace.resize(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) out.meshFace[i] = static_cast<int>(i);
    out.meshVertex.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) out.meshVertex[i] = static_cast<int>(i);
    FinishFaceSet(out, threads);
}

double LocalQuadric::Distance(const Vec3& p) const
{
    const Vec3 d = p - origin;
    const double x = d.dot(e1), y = d.dot(e2), z = d.dot(n);
    const double fx = 2 * c[0] * x + c[1] * y + c[3], fy = c[1] * x + 2 * c[2] * y + c[4];
    return std::abs(z - Height(x, y)) / std::sqrt(1.0 + fx * fx + fy * fy);
}

Vec3 LocalQuadric::NormalAt(const Vec3& p) const
{
    const Vec3 d = p - origin;
    const double x = d.dot(e1), y = d.dot(e2);
    const double fx = 2 * c[0] * x + c[1] * y + c[3], fy = c[1] * x + 2 * c[2] * y + c[4];
    return (n - fx * e1 - fy * e2).normalized();
}

namespace {

// Any unit vector perpendicular to n, and the third one completing the frame.
void Frame(const Vec3& n, Vec3& e1, Vec3& e2)
{
    const Vec3 t = std::abs(n.x()) < 0.6 ? Vec3::UnitX() : (std::abs(n.y()) < 0.6 ? Vec3::UnitY() : Vec3::UnitZ());
    e1 = (t - t.dot(n) * n).normalized();
    e2 = n.cross(e1);
}

}  // namespace

LocalQuadric FitVertex(const FaceSet& fs, int v, double radius, std::vector<int>& stamp, int mark,
                       std::vector<int>& scratch)
{
    LocalQuadric q;
    const Vec3& p0 = fs.pos[v];
    q.origin = p0;
    Vec3 n0 = Vec3::Zero();
    for (int i = fs.vfStart[v]; i < fs.vfStart[v + 1]; ++i) {
        const int f = fs.vfList[i];
        n0 += fs.area[f] * fs.normal[f];
    }
    if (n0.norm() <= 0.0) return q;
    n0.normalize();
    q.n = n0;
    Frame(n0, q.e1, q.e2);

    // Neighbours ring by ring, never past the radius.
    constexpr int kMaxRings = 8;
    constexpr size_t kMaxCount = 160;
    const double r2 = radius * radius;
    scratch.clear();
    scratch.push_back(v);
    stamp[v] = mark;
    size_t ringBegin = 0;
    for (int ring = 0; ring < kMaxRings && scratch.size() < kMaxCount; ++ring) {
        const size_t ringEnd = scratch.size();
        if (ringBegin == ringEnd) break;
        for (size_t i = ringBegin; i < ringEnd; ++i) {
            const int u = scratch[i];
            for (int j = fs.vfStart[u]; j < fs.vfStart[u + 1]; ++j)
                for (int w : fs.corner[fs.vfList[j]]) {
                    if (stamp[w] == mark) continue;
                    stamp[w] = mark;
                    if ((fs.pos[w] - p0).squaredNorm() <= r2) scratch.push_back(w);
                }
        }
        ringBegin = ringEnd;
    }

    // Normal equations, upper triangle only, in units of the radius so the
    // system is well conditioned whatever the model units.
    const double inv = radius > 0.0 ? 1.0 / radius : 0.0;
    double up[21] = {}, atb[6] = {}, zz = 0.0, wsum = 0.0;
    for (int w : scratch) {
        const Vec3 d = (fs.pos[w] - p0) * inv;
        const double x = d.dot(q.e1), y = d.dot(q.e2), z = d.dot(n0);
        const double wt = std::max(0.05, 1.0 - d.squaredNorm());
        const double row[6] = {x * x, x * y, y * y, x, y, 1.0};
        int k = 0;
        for (int i = 0; i < 6; ++i) {
            const double wr = wt * row[i];
            for (int j = i; j < 6; ++j) up[k++] += wr * row[j];
            atb[i] += wr * z;
        }
        zz += wt * z * z;
        wsum += wt;
    }
    q.count = static_cast<int>(scratch.size());
    if (q.count < 7 || radius <= 0.0) {
        q.ok = false;
        return q;
    }
    Eigen::Matrix<double, 6, 6> A;
    Eigen::Matrix<double, 6, 1> b;
    for (int i = 0, k = 0; i < 6; ++i) {
        b[i] = atb[i];
        for (int j = i; j < 6; ++j, ++k) A(i, j) = A(j, i) = up[k];
    }
    A.diagonal().array() += 1e-9 * A.trace();
    Eigen::LDLT<Eigen::Matrix<double, 6, 6>> ldlt(A);
    if (ldlt.info() != Eigen::Success) return q;
    const Eigen::Matrix<double, 6, 1> sol = ldlt.solve(b);
    if (!sol.allFinite()) return q;
    // Back to model units: z = r Z(x / r, y / r).
    q.c[0] = sol[0] * inv;
    q.c[1] = sol[1] * inv;
    q.c[2] = sol[2] * inv;
    q.c[3] = sol[3];
    q.c[4] = sol[4];
    q.c[5] = sol[5] * radius;
    // Residual sum of squares at the optimum: z'Wz - sol'A'Wz.
    const double rss = std::max(0.0, zz - sol.dot(b)) * radius * radius;
    q.residual = std::sqrt(rss / wsum * double(q.count) / double(q.count - 6));
    q.ok = true;
    return q;
}

bool FitAllVertices(const FaceSet& fs, double radius, int threads, std::vector<VertexShape>& out,
                    const std::function<bool(std::int64_t)>& report)
{
    const int nV = fs.NumVertices();
    out.assign(static_cast<size_t>(nV), VertexShape());
    const int T = std::max(threads, 1);
    std::vector<std::vector<int>> stamps(static_cast<size_t>(T)), scratch(static_cast<size_t>(T));
    return RunBlocks(threads, nV, [&](int slot, std::int64_t b, std::int64_t e) {
        std::vector<int>& stamp = stamps[slot];
        if (stamp.size() != static_cast<size_t>(nV)) stamp.assign(static_cast<size_t>(nV), -1);
        for (std::int64_t v = b; v < e; ++v) {
            const LocalQuadric q = FitVertex(fs, static_cast<int>(v), radius, stamp, static_cast<int>(v), scratch[slot]);
            VertexShape& s = out[v];
            if (!q.ok) {
                for (int k = 0; k < 3; ++k) s.normal[k] = static_cast<float>(q.n[k]);
                s.residual = -1.0f;  // unknown
                continue;
            }
            const double fx = q.c[3], fy = q.c[4];
            const Vec3 n = (q.n - fx * q.e1 - fy * q.e2).normalized();
            for (int k = 0; k < 3; ++k) s.normal[k] = static_cast<float>(n[k]);
            // Shape operator of the graph at the origin.
            const double E = 1 + fx * fx, F = fx * fy, G = 1 + fy * fy, W = std::sqrt(1 + fx * fx + fy * fy);
            const double L = 2 * q.c[0] / W, M = q.c[1] / W, N = 2 * q.c[2] / W;
            const double det = E * G - F * F;
            const double H = (E * N - 2 * F * M + G * L) / (2 * det), K = (L * N - M * M) / det;
            const double root = std::sqrt(std::max(H * H - K, 0.0));
            s.k1 = static_cast<float>(H + root);
            s.k2 = static_cast<float>(H - root);
            s.residual = static_cast<float>(q.residual);
        }
    }, report);
}

namespace {

// The median of the residuals that `counts` takes, 0 when it takes none.
template <class Counts>
double MedianResidual(const std::vector<VertexShape>& shape, Counts&& counts)
{
    std::vector<float> r;
    r.reserve(shape.size());
    for (const VertexShape& s : shape)
        if (counts(s.residual)) r.push_back(s.residual);
    if (r.empty()) return 0.0;
    auto mid = r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2);
    std::nth_element(r.begin(), mid, r.end());
    return *mid;
}

}  // namespace

double NoiseLevel(const std::vector<VertexShape>& shape)
{
    return MedianResidual(shape, [](float r) { return r >= 0.0f; });
}

double AutomaticAngle(const FaceSet& fs, const std::vector<VertexShape>& shape, int threads)
{
    const int nF = fs.NumFaces();
    if (nF == 0) return 40.0;
    std::vector<float> dev(static_cast<size_t>(nF), 0.0f);
    RunBlocks(threads, nF, [&](int, std::int64_t b, std::int64_t e) {
        for (std::int64_t f = b; f < e; ++f) {
            Vec3 n = Vec3::Zero();
            for (int v : fs.corner[f]) n += Vec3(shape[v].normal[0], shape[v].normal[1], shape[v].normal[2]);
            const double c = n.norm() > 0.0 ? std::abs(n.normalized().dot(fs.normal[f])) : 1.0;
            dev[f] = static_cast<float>(std::acos(std::min(1.0, c)) * 180.0 / std::numbers::pi);
        }
    }, nullptr);
    auto mid = dev.begin() + nF / 2;
    std::nth_element(dev.begin(), mid, dev.end());
    return std::clamp(3.0 * double(*mid) + 8.0, 15.0, 40.0);
}

namespace {

// Exactly in one plane: within a few roundings of the largest float
// coordinate.
double FlatWithin(const FaceSet& fs)
{
    double reach = 0.0;
    for (const Vec3& p : fs.pos) reach = std::max(reach, p.cwiseAbs().maxCoeff());
    return 8.0 * std::numeric_limits<float>::epsilon() * reach;
}

}  // namespace

// The residuals of the local fits measure the noise where the fits stay on
// one surface; on a coarse mesh every fit spans edges and the residual
// measures the edges instead.  The bends between neighbouring faces tell the
// two apart: on noise a quarter of them reach about two thirds of the
// residual, on faces that are flat between edges they stay at nothing,
// however few triangles a face has; four times that quarter bounds the
// noise.  Faces lying exactly in one plane with their neighbour (a facet
// split into several triangles, a flat side of an exact mesh) show neither
// noise nor the mesh's own faceting: their edges do not count, and nor do
// the vertices whose fits lie exactly in one plane, however many of them an
// exact mesh has.  So a smooth shape tessellated without noise keeps the
// departure of its facets from the surface as its noise however its facets
// were split and however much of it is flat, while a box whose sides are
// flat grids has none.
double MeasureNoise(const FaceSet& fs, const std::vector<VertexShape>& shape, double angle)
{
    const double flat = FlatWithin(fs);
    return std::min(MedianResidual(shape, [flat](float r) { return r > flat; }), 4.0 * EdgeBend(fs, angle, 0.25));
}

double EdgeBend(const FaceSet& fs, double angle, double quantile)
{
    const double flat = FlatWithin(fs);
    const double cosTol = std::cos(angle * std::numbers::pi / 180.0);
    constexpr float kSharp = std::numeric_limits<float>::infinity();
    std::vector<float> h;
    const int nF = fs.NumFaces();
    for (int f = 0; f < nF; ++f)
        for (int k = 0; k < 3; ++k) {
            const int g = fs.adj[f][k];
            if (g <= f) continue;
            int o = -1;
            for (int v : fs.corner[g])
                if (v != fs.corner[f][k] && v != fs.corner[f][(k + 1) % 3]) o = v;
            if (o < 0) continue;
            const int of = fs.corner[f][(k + 2) % 3];
            const Vec3& a = fs.pos[fs.corner[f][k]];
            const double d = 0.5 * (std::abs(fs.normal[f].dot(fs.pos[o] - a)) + std::abs(fs.normal[g].dot(fs.pos[of] - a)));
            if (!(d > flat)) continue;
            h.push_back(std::abs(fs.normal[f].dot(fs.normal[g])) < cosTol ? kSharp : static_cast<float>(d));
        }
    if (h.empty()) return 0.0;
    auto at = h.begin() + static_cast<std::ptrdiff_t>(quantile * (h.size() - 1));
    std::nth_element(h.begin(), at, h.end());
    return *at == kSharp ? 0.0 : *at;
}

}  // namespace ReLocalShape
