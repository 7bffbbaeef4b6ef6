// Free-form B-spline surface fitting: parameterisation, faired least
// squares, parameter correction and knot refinement.
#include "kernel/algo/SurfaceFitting.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "kernel/ReEdgeIndex.h"
#include "kernel/ReMesh.h"
#include "kernel/ReNurbsBasis.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/ReSurfaceFitting.h"
#include "kernel/algo/SurfaceClosestPoint.h"
#include "SurfaceFitAsking.h"
#include "StoppableLDLT.h"
#include "MeshLocalShape.h"

ReSurfaceFitResult::ReSurfaceFitResult() = default;
ReSurfaceFitResult::ReSurfaceFitResult(ReSurfaceFitResult&&) noexcept = default;
ReSurfaceFitResult& ReSurfaceFitResult::operator=(ReSurfaceFitResult&&) noexcept = default;
ReSurfaceFitResult::~ReSurfaceFitResult() = default;

namespace {

using Vec = ReVector<double>;
using UV = std::array<double, 2>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The plane map is kept when the faces' images cover at least this share of
// the parameter square.
constexpr double kMinPlaneCover = 0.85;
// The fairing of a knot cell that holds no point weighs this many times the
// others' (see Fitter::Solve).
constexpr double kEmptyCellFairing = 300.0;

// Gauss-Legendre nodes and weights on [-1, 1], 1 to 6 nodes.
void GaussLegendre(int n, const double*& x, const double*& w)
{
    static const double x1[] = {0.0}, w1[] = {2.0};
    static const double x2[] = {-0.5773502691896257, 0.5773502691896257}, w2[] = {1.0, 1.0};
    static const double x3[] = {-0.7745966692414834, 0.0, 0.7745966692414834},
                        w3[] = {0.5555555555555556, 0.8888888888888888, 0.5555555555555556};
    static const double x4[] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526},
                        w4[] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
    static const double x5[] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                0.9061798459386640},
                        w5[] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                                0.2369268850561891};
    static const double x6[] = {-0.9324695142031521, -0.6612093864662645, -0.2386191860831969,
                                0.2386191860831969,  0.6612093864662645,  0.9324695142031521},
                        w6[] = {0.1713244923791704, 0.3607615730481386, 0.4679139345726910,
                                0.4679139345726910, 0.3607615730481386, 0.1713244923791704};
    static const double* xs[] = {x1, x2, x3, x4, x5, x6};
    static const double* ws[] = {w1, w2, w3, w4, w5, w6};
    n = std::clamp(n, 1, 6);
    x = xs[n - 1];
    w = ws[n - 1];
}

// One direction of the tensor-product basis: degree, breakpoints from 0 to
// 1, the clamped knot vector they make.
struct Direction {
    int p = 3;
    std::vector<double> breaks;
    std::vector<double> knots;

    int Spans() const { return static_cast<int>(breaks.size()) - 1; }
    int Count() const { return Spans() + p; }
    void MakeKnots()
    {
        knots.assign(static_cast<std::size_t>(p), 0.0);
        knots.insert(knots.end(), breaks.begin(), breaks.end());
        knots.insert(knots.end(), static_cast<std::size_t>(p), 1.0);
    }
    int SpanOf(double t) const { return ReNurbs::FindSpan(knots.data(), p, Count(), t); }
};

Direction UniformDirection(int p, int spans)
{
    Direction d;
    d.p = p;
    for (int i = 0; i <= spans; ++i)
        d.breaks.push_back(static_cast<double>(i) / spans);
    d.breaks.back() = 1.0;
    d.MakeKnots();
    return d;
}

// Gram matrices of the basis and its first and second derivatives over
// [0, 1], dense n x n: M = int N N, K1 = int N' N', K2 = int N'' N''.
struct Gram {
    int n = 0;
    std::vector<double> M, K1, K2;
    double At(const std::vector<double>& a, int i, int k) const { return a[static_cast<std::size_t>(i) * n + k]; }
};

// fn(s, i, k, m, k1, k2) at every Gauss point of every span s, for every
// pair i, k of the basis functions s .. s + p that do not vanish on it
// (numbered 0 .. p): the point's shares of the integrals of their products,
// of their first and of their second derivatives.
template <class Fn>
void ForGaussProducts(const Direction& d, Fn&& fn)
{
    const int p = d.p;
    const double *gx, *gw;
    GaussLegendre(p + 1, gx, gw);
    std::vector<double> ders(static_cast<std::size_t>(3) * (p + 1));
    for (int s = 0; s < d.Spans(); ++s) {
        const double a = d.breaks[s], b = d.breaks[s + 1];
        if (!(b > a))
            continue;
        for (int q = 0; q <= p; ++q) {
            const double t = 0.5 * (a + b) + 0.5 * (b - a) * gx[q];
            const double wq = 0.5 * (b - a) * gw[q];
            ReNurbs::BasisDerivs(d.knots.data(), s + p, t, p, 2, ders.data());
            for (int i = 0; i <= p; ++i)
                for (int k = 0; k <= p; ++k)
                    fn(s, i, k, wq * ders[i] * ders[k], wq * ders[(p + 1) + i] * ders[(p + 1) + k],
                       wq * ders[2 * (p + 1) + i] * ders[2 * (p + 1) + k]);
        }
    }
}

Gram GramOf(const Direction& d)
{
    Gram g;
    g.n = d.Count();
    const std::size_t nn = static_cast<std::size_t>(g.n) * g.n;
    g.M.assign(nn, 0.0);
    g.K1.assign(nn, 0.0);
    g.K2.assign(nn, 0.0);
    ForGaussProducts(d, [&](int s, int i, int k, double m, double k1, double k2) {
        const std::size_t at = static_cast<std::size_t>(s + i) * g.n + (s + k);
        g.M[at] += m;
        g.K1[at] += k1;
        g.K2[at] += k2;
    });
    return g;
}

// The same integrals span by span: for span s, the (p + 1) x (p + 1)
// matrices over the basis functions s .. s + p that do not vanish on it.
struct SpanGrams {
    int p = 0;
    std::vector<double> M, K1, K2;  // span s at s * (p + 1)^2, row a, column c
    double At(const std::vector<double>& a, int s, int i, int k) const
    {
        return a[static_cast<std::size_t>(s) * (p + 1) * (p + 1) + static_cast<std::size_t>(i) * (p + 1) + k];
    }
};

SpanGrams SpanGramsOf(const Direction& d)
{
    SpanGrams g;
    g.p = d.p;
    const int p = d.p, w = (p + 1) * (p + 1);
    const std::size_t n = static_cast<std::size_t>(d.Spans()) * w;
    g.M.assign(n, 0.0);
    g.K1.assign(n, 0.0);
    g.K2.assign(n, 0.0);
    ForGaussProducts(d, [&](int s, int i, int k, double m, double k1, double k2) {
        const std::size_t at = static_cast<std::size_t>(s) * w + static_cast<std::size_t>(i) * (p + 1) + k;
        g.M[at] += m;
        g.K1[at] += k1;
        g.K2[at] += k2;
    });
    return g;
}

// The points to fit with their weights and parameters.
struct FitInput {
    std::vector<Vec> pts;
    std::vector<double> weight;
    std::vector<UV> uv;
    // Parameters held by the correction: bit 0 keeps u, bit 1 keeps v (the
    // mesh boundary on the square's edges slides along them only).
    std::vector<unsigned char> hold;
    // The mesh's triangles over the points (null for a point set): the noise
    // is measured over them.
    const std::vector<std::array<int, 3>>* faces = nullptr;
};

// Basis of one point: spans and the non-zero basis values in both directions.
struct PointBasis {
    int su = 0, sv = 0;
    std::array<double, 6> nu{}, nv{};
};

int ThreadsFor(int requested, std::size_t n)
{
    return requested > 0 ? requested : ReThreadsFor(static_cast<std::int64_t>(n), 16, 20000);
}

template <class Fn>
void ForRanges(int threads, std::size_t n, Fn fn)
{
    const int parts = std::max(1, std::min<int>(threads, static_cast<int>((n + 1023) / 1024)));
    ReRunParts(parts, [&](int t) {
        const auto [b, e] = RePartRange(n, parts, t);
        fn(b, e);
    });
}

// The stop as the fit asks it between and inside the steps of a round:
// the progress's as last seen (not reported: its callback is called only
// between rounds) or the caller's own.  Asked only on the thread that runs
// the fit.
class StopAsk {
public:
    StopAsk(const ReProgress& progress, const std::function<bool()>& own) : m_Progress(progress), m_Own(own) {}
    bool operator()() const
    {
        if (!m_Stopped) m_Stopped = m_Progress.Stopped() || (m_Own && m_Own());
        return m_Stopped;
    }
    // Before a round: reports, then asks the caller.
    bool Report(int percent) const
    {
        if (!m_Stopped) m_Stopped = !m_Progress.Report(percent) || (m_Own && m_Own());
        return !m_Stopped;
    }
    bool Seen() const { return m_Stopped; }

private:
    const ReProgress& m_Progress;
    const std::function<bool()>& m_Own;
    mutable bool m_Stopped = false;
};

// What a knot refinement did: split spans; found only spans whose distances
// the points' noise explains; or wanted to split spans but had no room left.
enum class RefineOutcome { Split, NoiseOnly, NoRoom };

class Fitter {
public:
    Fitter(FitInput& in, const ReSurfaceFitParams& params, double tol, const StopAsk& stop)
        : m_In(in), m_Params(params), m_dTol(tol), m_nThreads(ThreadsFor(params.threads, in.pts.size())), m_Stop(stop)
    {
    }

    ReAlgoStatus Run(ReSurfaceFitResult& out);

private:
    void ComputeBases();
    bool Solve(double lambdaFactor);
    void Residuals();
    void CorrectParameters();
    void MeasureNoise();
    bool CellNeedsSplit(int count, double sumSq, double worst, double noiseSq) const;
    RefineOutcome Refine();
    std::unique_ptr<ReBSurface> MakeSurface() const;

    FitInput& m_In;
    const ReSurfaceFitParams& m_Params;
    double m_dTol;
    double m_dNoise = 0.0;              // median noise of the points; 0 unknown
    std::vector<float> m_LocalNoise;    // noise about each point (empty: unknown)
    int m_nThreads;
    const StopAsk& m_Stop;
    Direction m_U, m_V;
    Direction m_SolvedU, m_SolvedV;  // the knots of m_Ctrl
    std::vector<PointBasis> m_Basis;
    std::vector<Vec> m_Ctrl;  // index i * nV + j
    std::vector<double> m_Res;
};

void Fitter::ComputeBases()
{
    m_Basis.resize(m_In.pts.size());
    ForRanges(m_nThreads, m_In.pts.size(), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            PointBasis& pb = m_Basis[i];
            const double u = std::clamp(m_In.uv[i][0], 0.0, 1.0), v = std::clamp(m_In.uv[i][1], 0.0, 1.0);
            pb.su = m_U.SpanOf(u);
            pb.sv = m_V.SpanOf(v);
            ReNurbs::BasisFuns(m_U.knots.data(), pb.su, u, m_U.p, pb.nu.data());
            ReNurbs::BasisFuns(m_V.knots.data(), pb.sv, v, m_V.p, pb.nv.data());
        }
    });
}

// Normal equations (A + lambda F) X = B, A = N^T W N from the points, F the
// thin-plate energy of the control net.  Each row of A is summed over the
// points of the spans that reach it, spans in order, points in order, so the
// sums do not depend on how the rows are split over threads.
bool Fitter::Solve(double lambdaFactor)
{
    const int p = m_U.p, q = m_V.p;
    const int nU = m_U.Count(), nV = m_V.Count();
    const int nc = nU * nV;
    const int bw = 2 * q + 1, band = (2 * p + 1) * bw;
    std::vector<double> A(static_cast<std::size_t>(nc) * band, 0.0);
    std::vector<Vec> B(static_cast<std::size_t>(nc));

    // Points by u span.
    std::vector<std::vector<int>> bySpan(static_cast<std::size_t>(m_U.Spans()));
    for (int i = 0; i < static_cast<int>(m_Basis.size()); ++i)
        bySpan[static_cast<std::size_t>(m_Basis[i].su - p)].push_back(i);

    const int parts = std::max(1, std::min(m_nThreads, nU / 4));
    ReRunParts(parts, [&](int t) {
        const auto [r0, r1] = RePartRange(static_cast<std::size_t>(nU), parts, t);
        const int i0 = static_cast<int>(r0), i1 = static_cast<int>(r1);
        // Spans s (index s + p) reach rows s .. s + p.
        const int sFirst = std::max(0, i0 - p), sLast = std::min(m_U.Spans() - 1, i1 - 1);
        for (int s = sFirst; s <= sLast; ++s)
            for (int idx : bySpan[static_cast<std::size_t>(s)]) {
                const PointBasis& pb = m_Basis[static_cast<std::size_t>(idx)];
                const double w = m_In.weight[static_cast<std::size_t>(idx)];
                const Vec& P = m_In.pts[static_cast<std::size_t>(idx)];
                for (int a = 0; a <= p; ++a) {
                    const int row = pb.su - p + a;
                    if (row < i0 || row >= i1)
                        continue;
                    for (int b = 0; b <= q; ++b) {
                        const double c = w * pb.nu[a] * pb.nv[b];
                        const int r = row * nV + pb.sv - q + b;
                        double* Ar = A.data() + static_cast<std::size_t>(r) * band;
                        for (int c2 = 0; c2 <= p; ++c2) {
                            const double cu = c * pb.nu[c2];
                            double* slot = Ar + (c2 - a + p) * bw + (q - b);
                            for (int d = 0; d <= q; ++d)
                                slot[d] += cu * pb.nv[d];
                        }
                        B[static_cast<std::size_t>(r)] += P * c;
                    }
                }
            }
    });

    if (m_Stop())
        return false;
    const Gram gu = GramOf(m_U), gv = GramOf(m_V);
    double traceA = 0.0, traceF = 0.0;
    auto fair = [&](int i, int j, int k, int l) {
        return gu.At(gu.K2, i, k) * gv.At(gv.M, j, l) + 2.0 * gu.At(gu.K1, i, k) * gv.At(gv.K1, j, l) +
               gu.At(gu.M, i, k) * gv.At(gv.K2, j, l);
    };
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            traceA += A[static_cast<std::size_t>(i * nV + j) * band + p * bw + q];
            traceF += fair(i, j, i, j);
        }
    const double lambda = traceF > 0.0 && traceA > 0.0 ? lambdaFactor * traceA / traceF : 0.0;
    // Knot cells that hold no point get their share of the fairing
    // kEmptyCellFairing times over.  The fairing weight above follows the
    // knots (it shrinks with every split, so that refined spans can follow
    // the shape), and once the cells are finer than the points are dense the
    // control points over the gaps are held by almost nothing: the surface
    // bends hard through the few points about a gap and swings far off the
    // region across it.  Stiffer there, it runs on across the gap as the
    // points beside it do; cells with points keep the fit they had.
    std::vector<double> emptyFair;
    {
        const int nSu = m_U.Spans(), nSv = m_V.Spans();
        std::vector<char> held(static_cast<std::size_t>(nSu) * nSv, 0);
        for (const PointBasis& pb : m_Basis)
            held[static_cast<std::size_t>(pb.su - p) * nSv + (pb.sv - q)] = 1;
        if (std::find(held.begin(), held.end(), 0) != held.end()) {
            const SpanGrams su = SpanGramsOf(m_U), sv = SpanGramsOf(m_V);
            const double extra = kEmptyCellFairing - 1.0;
            emptyFair.assign(A.size(), 0.0);
            for (int s = 0; s < nSu; ++s)
                for (int t = 0; t < nSv; ++t) {
                    if (held[static_cast<std::size_t>(s) * nSv + t])
                        continue;
                    // The cell's thin-plate energy over the (p + 1) x (q + 1)
                    // control points it reaches.
                    for (int a = 0; a <= p; ++a)
                        for (int b = 0; b <= q; ++b) {
                            double* row = emptyFair.data() + static_cast<std::size_t>((s + a) * nV + (t + b)) * band;
                            for (int c = 0; c <= p; ++c)
                                for (int d = 0; d <= q; ++d)
                                    row[(c - a + p) * bw + (d - b + q)] +=
                                        extra * (su.At(su.K2, s, a, c) * sv.At(sv.M, t, b, d) +
                                                 2.0 * su.At(su.K1, s, a, c) * sv.At(sv.K1, t, b, d) +
                                                 su.At(su.M, s, a, c) * sv.At(sv.K2, t, b, d));
                        }
                }
        }
    }
    // A vanishing ridge keeps the system regular where neither term reaches.
    const double ridge = 1e-14 * (traceA > 0.0 ? traceA / nc : 1.0);

    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(nc) * band);
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            const int r = i * nV + j;
            for (int di = -p; di <= p; ++di) {
                const int k = i + di;
                if (k < 0 || k >= nU)
                    continue;
                for (int dj = -q; dj <= q; ++dj) {
                    const int l = j + dj;
                    if (l < 0 || l >= nV)
                        continue;
                    double val = A[static_cast<std::size_t>(r) * band + (di + p) * bw + (dj + q)] + lambda * fair(i, j, k, l);
                    if (!emptyFair.empty())
                        val += lambda * emptyFair[static_cast<std::size_t>(r) * band + (di + p) * bw + (dj + q)];
                    if (di == 0 && dj == 0)
                        val += ridge;
                    if (val != 0.0)
                        entries.emplace_back(r, k * nV + l, val);
                }
            }
        }
    if (m_Stop())
        return false;
    Eigen::SparseMatrix<double> M(nc, nc);
    M.setFromTriplets(entries.begin(), entries.end());
    StoppableLDLT solver;
    if (!solver.Compute(M, m_Stop))
        return false;
    Eigen::MatrixXd rhs(nc, 3);
    for (int r = 0; r < nc; ++r)
        for (int a = 0; a < 3; ++a)
            rhs(r, a) = B[static_cast<std::size_t>(r)][a];
    const Eigen::MatrixXd X = solver.solve(rhs);
    if (solver.info() != Eigen::Success || !X.allFinite())
        return false;
    m_Ctrl.resize(static_cast<std::size_t>(nc));
    for (int r = 0; r < nc; ++r)
        m_Ctrl[static_cast<std::size_t>(r)] = Vec(X(r, 0), X(r, 1), X(r, 2));
    m_SolvedU = m_U;
    m_SolvedV = m_V;
    return true;
}

void Fitter::Residuals()
{
    const int p = m_U.p, q = m_V.p, nV = m_V.Count();
    m_Res.resize(m_In.pts.size());
    ForRanges(m_nThreads, m_In.pts.size(), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const PointBasis& pb = m_Basis[i];
            Vec s;
            for (int a = 0; a <= p; ++a)
                for (int c = 0; c <= q; ++c)
                    s += m_Ctrl[static_cast<std::size_t>((pb.su - p + a) * nV + pb.sv - q + c)] * (pb.nu[a] * pb.nv[c]);
            m_Res[i] = (s - m_In.pts[i]).Length();
        }
    });
}

std::unique_ptr<ReBSurface> Fitter::MakeSurface() const
{
    auto s = std::make_unique<ReBSurface>();
    const Direction& du = m_SolvedU;
    const Direction& dv = m_SolvedV;
    const int nU = du.Count(), nV = dv.Count();
    s->SetDegree(du.p, dv.p);
    s->SetNumOfKnots_U(static_cast<int>(du.knots.size()));
    s->SetNumOfKnots_V(static_cast<int>(dv.knots.size()));
    for (int i = 0; i < static_cast<int>(du.knots.size()); ++i)
        s->SetKnotAt_U(i, du.knots[i]);
    for (int i = 0; i < static_cast<int>(dv.knots.size()); ++i)
        s->SetKnotAt_V(i, dv.knots[i]);
    s->SetNumOfCtrlPnts(nU, nV);
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            const Vec& c = m_Ctrl[static_cast<std::size_t>(i * nV + j)];
            s->SetCtrlPntAt(i, j, ReCPoint(c[0], c[1], c[2]));
        }
    s->CalculateBox();
    return s;
}

// Moves every point's parameters to its foot point on the present surface
// when that is nearer (Newton from the present parameters).  In slices with
// the stop asked between them; each point moves on its own, so a stop leaves
// every point's parameters and distance matching.
void Fitter::CorrectParameters()
{
    const std::unique_ptr<ReBSurface> surface = MakeSurface();
    ReSurfaceProjectParams pp;
    pp.nMaxIterations = 8;
    const ReSurfaceProjector projector(*surface, pp);
    if (!projector.IsValid())
        return;
    const std::size_t slice = 8192 * static_cast<std::size_t>(std::max(1, m_nThreads));
    for (std::size_t first = 0; first < m_In.pts.size(); first += slice) {
        if (first > 0 && m_Stop())
            return;
        const std::size_t count = std::min(slice, m_In.pts.size() - first);
        ForRanges(m_nThreads, count, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = first + b; i < first + e; ++i) {
                const Vec& P = m_In.pts[i];
                const unsigned hold = m_In.hold.empty() ? 0u : m_In.hold[i];
                if (hold == 0) {
                    const ReSurfaceFoot f =
                        projector.Refine(RePoint<double>(P[0], P[1], P[2]), m_In.uv[i][0], m_In.uv[i][1]);
                    if (f.eStatus != ReFootStatus::Refused && f.dDistance < m_Res[i]) {
                        m_In.uv[i] = {f.u, f.v};
                        m_Res[i] = f.dDistance;
                    }
                    continue;
                }
                if (hold == 3)
                    continue;
                // Newton along the free parameter only.
                const int k = hold == 1 ? 1 : 0;
                UV t = m_In.uv[i];
                for (int it = 0; it < 8; ++it) {
                    Vec d[6];
                    if (!projector.Evaluate(t[0], t[1], d))
                        break;
                    const Vec r = d[0] - P;
                    const Vec& s1 = k == 0 ? d[1] : d[2];
                    const Vec& s2 = k == 0 ? d[3] : d[5];
                    double h = s1.Dot(s1) + r.Dot(s2);
                    if (!(h > 0.0))
                        h = s1.Dot(s1);
                    if (!(h > 0.0))
                        break;
                    UV n = t;
                    n[k] = std::clamp(t[k] - r.Dot(s1) / h, 0.0, 1.0);
                    RePoint<double> q;
                    projector.EvaluatePoint(n[0], n[1], q);
                    const double dist = (Vec(q[0], q[1], q[2]) - P).Length();
                    if (!(dist < m_Res[i]))
                        break;
                    m_Res[i] = dist;
                    t = n;
                }
                m_In.uv[i] = t;
            }
        });
    }
}

// The noise of the points: how far they scatter about the present surface
// beyond what a smooth surface explains, about each point and as a median.
// The signed distances of the points from the surface, laid over the
// parameter square (scaled to the mesh's size) as a height field on the
// mesh's triangles, get the local quadric fits the segmentation uses for
// noise; their residuals are the noise.  What the surface misses of the
// shape is smooth across a few vertices and stays in the quadrics; the noise
// does not.  Left unknown for a point set or when it cannot be measured.
void Fitter::MeasureNoise()
{
    m_dNoise = 0.0;
    m_LocalNoise.clear();
    if (m_In.faces == nullptr || m_In.faces->empty())
        return;
    const std::vector<std::array<int, 3>>& faces = *m_In.faces;
    const std::size_t n = m_In.pts.size();
    // Parameters to lengths: one scale, the mesh's area over its image's.
    double area = 0.0, image = 0.0;
    for (const auto& t : faces) {
        area += 0.5 * (m_In.pts[t[1]] - m_In.pts[t[0]]).Cross(m_In.pts[t[2]] - m_In.pts[t[0]]).Length();
        const UV& a = m_In.uv[static_cast<std::size_t>(t[0])];
        const UV& b = m_In.uv[static_cast<std::size_t>(t[1])];
        const UV& c = m_In.uv[static_cast<std::size_t>(t[2])];
        image += 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    if (!(area > 0.0) || !(image > 0.0))
        return;
    const double scale = std::sqrt(area / image);
    const int p = m_U.p, q = m_V.p, nV = m_V.Count();
    std::vector<ReLocalShape::Vec3> field(n);
    ForRanges(m_nThreads, n, [&](std::size_t b, std::size_t e) {
        std::array<double, 12> du{}, dv{};
        for (std::size_t i = b; i < e; ++i) {
            const double u = std::clamp(m_In.uv[i][0], 0.0, 1.0), v = std::clamp(m_In.uv[i][1], 0.0, 1.0);
            const int su = m_U.SpanOf(u), sv = m_V.SpanOf(v);
            ReNurbs::BasisDerivs(m_U.knots.data(), su, u, p, 1, du.data());
            ReNurbs::BasisDerivs(m_V.knots.data(), sv, v, q, 1, dv.data());
            Vec S, Su, Sv;
            for (int a = 0; a <= p; ++a)
                for (int c = 0; c <= q; ++c) {
                    const Vec& P = m_Ctrl[static_cast<std::size_t>((su - p + a) * nV + sv - q + c)];
                    S += P * (du[a] * dv[c]);
                    Su += P * (du[(p + 1) + a] * dv[c]);
                    Sv += P * (du[a] * dv[(q + 1) + c]);
                }
            const Vec d = m_In.pts[i] - S;
            const Vec nrm = Su.Cross(Sv);
            const double len = nrm.Length();
            const double h = len > 0.0 ? d.Dot(nrm) / len : d.Length();
            field[i] = ReLocalShape::Vec3(u * scale, v * scale, h);
        }
    });
    ReLocalShape::FaceSet fs;
    ReLocalShape::BuildFaceSet(field, faces, m_nThreads, fs);
    if (!(fs.meanEdge > 0.0))
        return;
    std::vector<ReLocalShape::VertexShape> shape;
    if (!ReLocalShape::FitAllVertices(fs, ReLocalShape::DefaultRadius(fs), m_nThreads, shape,
                                      [&](std::int64_t) { return !m_Stop(); }))
        return;
    const double median = ReLocalShape::NoiseLevel(shape);
    if (!std::isfinite(median) || !(median > 0.0))
        return;
    m_dNoise = median;
    m_LocalNoise.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float r = shape[i].residual;
        m_LocalNoise[i] = std::isfinite(r) && r >= 0.0f ? r : static_cast<float>(median);
    }
}

// Whether a knot cell (one u span by one v span) holding `count` points with
// these distances needs finer knots.  Only points beyond the tolerance ask
// for it; on noisy points it must also be more than the noise there
// (noiseSq: the mean square noise about the cell's points): either a point
// lies farther than the largest distance the noise makes among all the
// points, or the cell's mean square distance exceeds the noise's by more
// than its sampling spread.  Splitting for scatter alone would let the
// surface follow the noise point by point.
bool Fitter::CellNeedsSplit(int count, double sumSq, double worst, double noiseSq) const
{
    if (count == 0 || !(worst > m_dTol))
        return false;
    if (!(noiseSq > 0.0))
        return true;
    const double n = static_cast<double>(m_In.pts.size());
    const double largest = std::sqrt(2.0 * std::log(std::max(n, 2.0))) + 1.0;
    if (worst * worst > largest * largest * noiseSq)
        return true;
    const double spread = 1.25 + 4.0 * std::sqrt(2.0 / count);
    return sumSq / count > spread * noiseSq;
}

// Splits the spans holding cells that need it (see CellNeedsSplit), worst
// first, within the span limit.
RefineOutcome Fitter::Refine()
{
    const int p = m_U.p, q = m_V.p;
    const int nSu = m_U.Spans(), nSv = m_V.Spans();
    std::vector<int> count(static_cast<std::size_t>(nSu) * nSv, 0);
    std::vector<double> sumSq(count.size(), 0.0), worst(count.size(), 0.0), noiseSq(count.size(), 0.0);
    for (std::size_t i = 0; i < m_Res.size(); ++i) {
        const std::size_t c = static_cast<std::size_t>(m_Basis[i].su - p) * nSv + (m_Basis[i].sv - q);
        ++count[c];
        sumSq[c] += m_Res[i] * m_Res[i];
        worst[c] = std::max(worst[c], m_Res[i]);
        if (!m_LocalNoise.empty())
            noiseSq[c] += static_cast<double>(m_LocalNoise[i]) * m_LocalNoise[i];
    }
    std::vector<double> worstU(static_cast<std::size_t>(nSu), 0.0), worstV(static_cast<std::size_t>(nSv), 0.0);
    bool wanted = false;
    for (int a = 0; a < nSu; ++a)
        for (int b = 0; b < nSv; ++b) {
            const std::size_t c = static_cast<std::size_t>(a) * nSv + b;
            const double cellNoiseSq = count[c] > 0 ? noiseSq[c] / count[c] : 0.0;
            if (!CellNeedsSplit(count[c], sumSq[c], worst[c], cellNoiseSq))
                continue;
            wanted = true;
            worstU[static_cast<std::size_t>(a)] = std::max(worstU[static_cast<std::size_t>(a)], worst[c]);
            worstV[static_cast<std::size_t>(b)] = std::max(worstV[static_cast<std::size_t>(b)], worst[c]);
        }
    if (!wanted)
        return RefineOutcome::NoiseOnly;
    auto refineDir = [&](Direction& d, const std::vector<double>& worstOf) {
        const int spans = d.Spans();
        std::vector<int> order;
        for (int s = 0; s < spans; ++s)
            if (worstOf[static_cast<std::size_t>(s)] > 0.0)
                order.push_back(s);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return worstOf[static_cast<std::size_t>(a)] > worstOf[static_cast<std::size_t>(b)];
        });
        const int room = std::max(0, m_Params.nMaxSpans - spans);
        if (static_cast<int>(order.size()) > room)
            order.resize(static_cast<std::size_t>(room));
        if (order.empty())
            return false;
        std::vector<double> breaks = d.breaks;
        for (int s : order)
            breaks.push_back(0.5 * (d.breaks[static_cast<std::size_t>(s)] + d.breaks[static_cast<std::size_t>(s) + 1]));
        std::sort(breaks.begin(), breaks.end());
        d.breaks = breaks;
        d.MakeKnots();
        return true;
    };
    const bool a = refineDir(m_U, worstU);
    const bool b = refineDir(m_V, worstV);
    return a || b ? RefineOutcome::Split : RefineOutcome::NoRoom;
}

ReAlgoStatus Fitter::Run(ReSurfaceFitResult& out)
{
    const int p = std::clamp(m_Params.nDegree, 2, 5);
    const int maxSpans = std::max(1, m_Params.nMaxSpans);
    int spans = m_Params.nInitialSpans > 0
                    ? m_Params.nInitialSpans
                    : std::clamp(static_cast<int>(std::sqrt(static_cast<double>(m_In.pts.size())) / 10.0), 2, 8);
    spans = std::min(spans, maxSpans);
    m_U = UniformDirection(p, spans);
    m_V = UniformDirection(p, spans);
    double lambdaFactor = std::pow(10.0, -6.0 + 5.0 * std::clamp(m_Params.dSmoothing, 0.0, 1.0));
    const int rounds = std::max(1, m_Params.nMaxRounds);
    ReAlgoStatus status = ReAlgoStatus::Done;
    bool haveSurface = false;
    for (int round = 0; round < rounds; ++round) {
        if (!m_Stop.Report(10 + 90 * round / rounds)) {
            status = ReAlgoStatus::Stopped;
            break;
        }
        ComputeBases();
        if (!Solve(lambdaFactor)) {
            if (m_Stop.Seen()) {
                // The last whole surface stays, with its distances.
                status = ReAlgoStatus::Stopped;
                break;
            }
            if (!haveSurface) {
                out.reason = "the least-squares system could not be solved";
                return ReAlgoStatus::Refused;
            }
            break;
        }
        haveSurface = true;
        out.nRounds = round + 1;
        Residuals();
        double worst = *std::max_element(m_Res.begin(), m_Res.end());
        if (worst > m_dTol && !m_Stop()) {
            CorrectParameters();
            worst = *std::max_element(m_Res.begin(), m_Res.end());
        }
        if (m_Stop.Seen()) {
            status = ReAlgoStatus::Stopped;
            break;
        }
        if (worst <= m_dTol) {
            out.bToleranceMet = true;
            break;
        }
        if (!m_Params.bRefine || round + 1 == rounds)
            break;
        ComputeBases();  // the corrected parameters may have changed spans
        MeasureNoise();
        if (m_Stop.Seen()) {
            status = ReAlgoStatus::Stopped;
            break;
        }
        out.dNoise = m_dNoise;
        const RefineOutcome refined = Refine();
        if (refined == RefineOutcome::NoiseOnly) {
            // What is left beyond the tolerance is the points' scatter: the
            // surface stays smooth.
            out.bNoiseLimited = true;
            break;
        }
        if (refined == RefineOutcome::NoRoom)
            lambdaFactor = std::max(lambdaFactor * 0.1, 1e-12);
    }
    if (!haveSurface) {
        out.reason = "stopped before the first fit";
        return status;
    }
    out.pSurface = MakeSurface();
    out.pSurface->m_bFittedFromMesh = 1;
    out.nSpansU = m_SolvedU.Spans();
    out.nSpansV = m_SolvedV.Spans();
    double sum = 0.0, mx = 0.0;
    for (double r : m_Res) {
        sum += r;
        mx = std::max(mx, r);
    }
    out.dMeanDistance = m_Res.empty() ? 0.0 : sum / static_cast<double>(m_Res.size());
    out.dMaxDistance = mx;
    return status;
}

// ---------------------------------------------------------------- parameterisation

struct Frame {
    Vec c, e1, e2, n;
    double l1 = 0.0, l2 = 0.0, l3 = 0.0;  // eigenvalues, descending
};

Frame PrincipalFrame(const std::vector<Vec>& pts)
{
    Frame f;
    Vec c;
    for (const Vec& p : pts)
        c += p;
    c /= static_cast<double>(pts.size());
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (const Vec& p : pts) {
        const Eigen::Vector3d d(p[0] - c[0], p[1] - c[1], p[2] - c[2]);
        cov += d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(cov);
    const auto& ev = es.eigenvalues();
    const auto& V = es.eigenvectors();
    f.c = c;
    f.e1 = Vec(V(0, 2), V(1, 2), V(2, 2));
    f.e2 = Vec(V(0, 1), V(1, 1), V(2, 1));
    f.n = f.e1.Cross(f.e2);
    f.l1 = ev(2);
    f.l2 = ev(1);
    f.l3 = ev(0);
    return f;
}

// Turns the frame about its normal so that the points' projections have the
// bounding rectangle of least area (its sides run along an edge of their
// convex hull): the parameter square then holds as little empty room as it
// can, whatever the principal axes of a nearly square patch are.
void AlignToSmallestRectangle(const std::vector<Vec>& pts, Frame& f)
{
    std::vector<UV> q(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec d = pts[i] - f.c;
        q[i] = {d.Dot(f.e1), d.Dot(f.e2)};
    }
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    if (q.size() < 3)
        return;
    auto cross = [](const UV& o, const UV& a, const UV& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<UV> hull(2 * q.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], q[i]) <= 0.0)
            --k;
        hull[k++] = q[i];
    }
    for (std::size_t i = q.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], q[i]) <= 0.0)
            --k;
        hull[k++] = q[i];
    }
    hull.resize(k - 1);
    double bestArea = std::numeric_limits<double>::max(), bestAngle = 0.0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const UV& a = hull[i];
        const UV& b = hull[(i + 1) % hull.size()];
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (!(len > 0.0))
            continue;
        const double cx = (b[0] - a[0]) / len, cy = (b[1] - a[1]) / len;
        double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
        for (const UV& h : hull) {
            const double x = h[0] * cx + h[1] * cy, y = -h[0] * cy + h[1] * cx;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        // Prefer the principal axes unless another side saves area.
        const double area = (x1 - x0) * (y1 - y0);
        if (area < bestArea * (1.0 - 1e-9)) {
            bestArea = area;
            bestAngle = std::atan2(cy, cx);
        }
    }
    const double c = std::cos(bestAngle), sn = std::sin(bestAngle);
    const Vec e1 = f.e1 * c + f.e2 * sn;
    const Vec e2 = f.n.Cross(e1);
    f.e1 = e1;
    f.e2 = e2;
}

// Projection onto the frame's plane, scaled into the unit square.
void PlaneParameters(const std::vector<Vec>& pts, Frame f, std::vector<UV>& uv)
{
    AlignToSmallestRectangle(pts, f);
    double a0 = std::numeric_limits<double>::max(), a1 = -a0, b0 = a0, b1 = -a0;
    uv.resize(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec d = pts[i] - f.c;
        uv[i] = {d.Dot(f.e1), d.Dot(f.e2)};
        a0 = std::min(a0, uv[i][0]);
        a1 = std::max(a1, uv[i][0]);
        b0 = std::min(b0, uv[i][1]);
        b1 = std::max(b1, uv[i][1]);
    }
    const double da = a1 > a0 ? a1 - a0 : 1.0, db = b1 > b0 ? b1 - b0 : 1.0;
    for (UV& t : uv)
        t = {std::clamp((t[0] - a0) / da, 0.0, 1.0), std::clamp((t[1] - b0) / db, 0.0, 1.0)};
}

// The live faces of a mesh over compact point indices.
struct CompactMesh {
    std::vector<int> vertexOf;              // compact index -> mesh vertex
    std::vector<int> compactOf;             // mesh vertex -> compact index or -1
    std::vector<std::array<int, 3>> faces;  // compact indices
};

CompactMesh Compact(const ReMesh& mesh)
{
    CompactMesh cm;
    const int nV = mesh.GetNumOfVertices();
    cm.compactOf.assign(static_cast<std::size_t>(nV), -1);
    for (int f = 0; f < mesh.GetNumOfFaces(); ++f) {
        const ReTriangle& t = mesh.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        const int a = t.m_nVertexID[0], b = t.m_nVertexID[1], c = t.m_nVertexID[2];
        if (a < 0 || b < 0 || c < 0 || a >= nV || b >= nV || c >= nV || a == b || b == c || a == c)
            continue;
        std::array<int, 3> tri{};
        const int ids[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            int& ci = cm.compactOf[static_cast<std::size_t>(ids[k])];
            if (ci < 0) {
                ci = static_cast<int>(cm.vertexOf.size());
                cm.vertexOf.push_back(ids[k]);
            }
            tri[k] = ci;
        }
        cm.faces.push_back(tri);
    }
    return cm;
}

// The edges of a compact mesh's faces (n vertices).
bool BuildIndex(const CompactMesh& cm, int n, ReEdgeIndex& edges)
{
    static_assert(sizeof(std::array<int, 3>) == 3 * sizeof(int), "faces are read as one array of corners");
    return edges.Build(n, cm.faces.empty() ? nullptr : cm.faces.front().data(), static_cast<int>(cm.faces.size()))
        .IsDone();
}

// Whether the projection onto the plane keeps the faces apart: faces turned
// over or standing nearly upright (normal more than 85 degrees off the
// plane's) hold less than 1 % of the area.
bool PlaneIsOneToOne(const std::vector<Vec>& pts, const CompactMesh& cm, const Frame& f)
{
    double total = 0.0, up = 0.0;
    std::vector<double> dots;
    dots.reserve(cm.faces.size());
    for (const auto& t : cm.faces) {
        const Vec nrm = (pts[t[1]] - pts[t[0]]).Cross(pts[t[2]] - pts[t[0]]);
        const double area = nrm.Length();
        total += area;
        const double d = nrm.Dot(f.n);
        up += d;
        dots.push_back(area > 0.0 ? d / area : 0.0);
    }
    if (!(total > 0.0))
        return false;
    const double sign = up >= 0.0 ? 1.0 : -1.0;
    const double cosLimit = std::cos(85.0 * 3.14159265358979323846 / 180.0);
    double bad = 0.0;
    for (std::size_t k = 0; k < cm.faces.size(); ++k) {
        const auto& t = cm.faces[k];
        if (dots[k] * sign <= cosLimit)
            bad += (pts[t[1]] - pts[t[0]]).Cross(pts[t[2]] - pts[t[0]]).Length();
    }
    return bad < 0.01 * total;
}

// Share of the unit square the faces' parameter images cover (an image
// without folds; overlaps count twice).
double ParameterCover(const std::vector<UV>& uv, const CompactMesh& cm)
{
    double area = 0.0;
    for (const auto& t : cm.faces) {
        const UV& a = uv[static_cast<std::size_t>(t[0])];
        const UV& b = uv[static_cast<std::size_t>(t[1])];
        const UV& c = uv[static_cast<std::size_t>(t[2])];
        area += 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    return area;
}

// Convex-combination (Tutte) map of a connected mesh with a boundary onto
// the unit square: the longest boundary loop goes round the square's edges
// by arc length, with corners at the loop vertices nearest the corners of
// the points' principal rectangle; every other vertex is the mean of its
// neighbours.  Empty string on success, else the reason.
std::string MeshParameters(const std::vector<Vec>& pts, const CompactMesh& cm, const Frame& f, std::vector<UV>& uv,
                            std::vector<unsigned char>& hold, const StopAsk& stop)
{
    const int n = static_cast<int>(pts.size());
    // Undirected edges with their face counts.
    ReEdgeIndex edges;
    if (!BuildIndex(cm, n, edges))
        return "the mesh's faces could not be indexed";
    std::vector<std::array<int, 2>> boundary;
    // Neighbours, and one connected piece.
    std::vector<std::vector<int>> nbr(static_cast<std::size_t>(n));
    for (int e = 0; e < edges.NumEdges(); ++e) {
        const int a = edges.Low(e), b = edges.High(e);
        nbr[static_cast<std::size_t>(a)].push_back(b);
        nbr[static_cast<std::size_t>(b)].push_back(a);
        if (edges.IsBoundary(e))
            boundary.push_back({a, b});
    }
    {
        std::vector<char> seen(static_cast<std::size_t>(n), 0);
        std::vector<int> stack{0};
        seen[0] = 1;
        int count = 1;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            for (int w : nbr[static_cast<std::size_t>(v)])
                if (!seen[static_cast<std::size_t>(w)]) {
                    seen[static_cast<std::size_t>(w)] = 1;
                    ++count;
                    stack.push_back(w);
                }
        }
        if (count != n)
            return "the mesh is not one connected piece";
    }
    if (boundary.empty())
        return "the mesh has no boundary";
    // Boundary loops through vertices with exactly two boundary edges.
    std::vector<std::vector<int>> bn(static_cast<std::size_t>(n));
    for (const auto& e : boundary) {
        bn[static_cast<std::size_t>(e[0])].push_back(e[1]);
        bn[static_cast<std::size_t>(e[1])].push_back(e[0]);
    }
    std::vector<char> used(static_cast<std::size_t>(n), 0);
    std::vector<int> best;
    double bestLen = -1.0, secondLen = 0.0;
    for (const auto& e : boundary) {
        if (used[static_cast<std::size_t>(e[0])])
            continue;
        std::vector<int> loop{e[0]};
        used[static_cast<std::size_t>(e[0])] = 1;
        int prev = -1, cur = e[0];
        double len = 0.0;
        for (;;) {
            int next = -1;
            for (int w : bn[static_cast<std::size_t>(cur)])
                if (w != prev && !used[static_cast<std::size_t>(w)]) {
                    next = w;
                    break;
                }
            if (next < 0)
                break;
            len += (pts[next] - pts[cur]).Length();
            used[static_cast<std::size_t>(next)] = 1;
            loop.push_back(next);
            prev = cur;
            cur = next;
        }
        len += (pts[loop.front()] - pts[loop.back()]).Length();
        if (loop.size() < 3)
            continue;
        if (len > bestLen) {
            secondLen = bestLen;
            bestLen = len;
            best = std::move(loop);
        } else {
            secondLen = std::max(secondLen, len);
        }
    }
    if (best.size() < 3)
        return "the mesh boundary is not a loop";
    // Holes are mapped inside the square; a second boundary as long as half
    // the first makes a band (a tube), which no square map lays out well.
    if (secondLen > 0.5 * bestLen)
        return "the mesh is a band between two boundary loops";
    const int m = static_cast<int>(best.size());

    // Corners: loop vertices nearest the principal rectangle's corners, in
    // loop order; quarters of the length when they do not go round in order.
    double a0 = std::numeric_limits<double>::max(), a1 = -a0, b0 = a0, b1 = -a0;
    for (const Vec& p : pts) {
        const Vec d = p - f.c;
        a0 = std::min(a0, d.Dot(f.e1));
        a1 = std::max(a1, d.Dot(f.e1));
        b0 = std::min(b0, d.Dot(f.e2));
        b1 = std::max(b1, d.Dot(f.e2));
    }
    const double cornerA[4] = {a0, a1, a1, a0}, cornerB[4] = {b0, b0, b1, b1};
    std::array<int, 4> at{};
    for (int c = 0; c < 4; ++c) {
        double bestD = std::numeric_limits<double>::max();
        for (int k = 0; k < m; ++k) {
            const Vec d = pts[best[static_cast<std::size_t>(k)]] - f.c;
            const double da = d.Dot(f.e1) - cornerA[c], db = d.Dot(f.e2) - cornerB[c];
            if (da * da + db * db < bestD) {
                bestD = da * da + db * db;
                at[c] = k;
            }
        }
    }
    std::vector<double> arc(static_cast<std::size_t>(m) + 1, 0.0);
    for (int k = 1; k <= m; ++k)
        arc[k] = arc[k - 1] + (pts[best[k % m]] - pts[best[k - 1]]).Length();
    auto ordered = [&](const std::array<int, 4>& c) {
        for (int k = 1; k < 4; ++k)
            if ((c[k] - c[0] + m) % m <= (c[k - 1] - c[0] + m) % m)
                return false;
        return true;
    };
    if (!ordered(at)) {
        std::reverse(best.begin() + 1, best.end());  // the loop the other way round
        for (int& c : at)
            c = (m - c) % m;
        for (int k = 1; k <= m; ++k)
            arc[k] = arc[k - 1] + (pts[best[k % m]] - pts[best[k - 1]]).Length();
        if (!ordered(at)) {
            for (int c = 0; c < 4; ++c) {
                const double target = arc[m] * c / 4.0;
                at[c] = static_cast<int>(std::lower_bound(arc.begin(), arc.end() - 1, target) - arc.begin()) % m;
            }
            if (!ordered(at))
                at = {0, m / 4, m / 2, 3 * m / 4};
        }
    }

    uv.assign(static_cast<std::size_t>(n), UV{kNaN, kNaN});
    hold.assign(static_cast<std::size_t>(n), 0);
    std::vector<int> fixedIndex(static_cast<std::size_t>(n), -1);
    for (int side = 0; side < 4; ++side) {
        const int from = at[side], to = at[(side + 1) % 4];
        const int steps = (to - from + m) % m;
        double total = 0.0;
        for (int s = 0; s < steps; ++s) {
            const int k0 = (from + s) % m, k1 = (from + s + 1) % m;
            total += (pts[best[k1]] - pts[best[k0]]).Length();
        }
        double run = 0.0;
        for (int s = 0; s < steps; ++s) {
            const int k = (from + s) % m;
            if (s > 0)
                run += (pts[best[k]] - pts[best[(k + m - 1) % m]]).Length();
            const double t = total > 0.0 ? run / total : static_cast<double>(s) / steps;
            const UV pos = side == 0 ? UV{t, 0.0} : side == 1 ? UV{1.0, t} : side == 2 ? UV{1.0 - t, 1.0} : UV{0.0, 1.0 - t};
            uv[static_cast<std::size_t>(best[k])] = pos;
            fixedIndex[static_cast<std::size_t>(best[k])] = 1;
            // Corners keep both parameters, the rest of a side the one across it.
            hold[static_cast<std::size_t>(best[k])] =
                s == 0 ? 3 : static_cast<unsigned char>(side == 0 || side == 2 ? 2 : 1);
        }
    }
    // Interior (and inner-boundary) vertices: graph Laplacian with the loop fixed.
    std::vector<int> unknown(static_cast<std::size_t>(n), -1);
    int nu = 0;
    for (int v = 0; v < n; ++v)
        if (fixedIndex[static_cast<std::size_t>(v)] < 0)
            unknown[static_cast<std::size_t>(v)] = nu++;
    if (nu > 0) {
        std::vector<Eigen::Triplet<double>> entries;
        Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(nu, 2);
        for (int v = 0; v < n; ++v) {
            const int r = unknown[static_cast<std::size_t>(v)];
            if (r < 0)
                continue;
            entries.emplace_back(r, r, static_cast<double>(nbr[static_cast<std::size_t>(v)].size()));
            for (int w : nbr[static_cast<std::size_t>(v)]) {
                const int c = unknown[static_cast<std::size_t>(w)];
                if (c >= 0)
                    entries.emplace_back(r, c, -1.0);
                else {
                    rhs(r, 0) += uv[static_cast<std::size_t>(w)][0];
                    rhs(r, 1) += uv[static_cast<std::size_t>(w)][1];
                }
            }
        }
        if (stop())
            return "stopped";
        Eigen::SparseMatrix<double> L(nu, nu);
        L.setFromTriplets(entries.begin(), entries.end());
        StoppableLDLT solver;
        if (!solver.Compute(L, stop))
            return stop.Seen() ? "stopped" : "the mesh map could not be solved";
        const Eigen::MatrixXd x = solver.solve(rhs);
        if (solver.info() != Eigen::Success || !x.allFinite())
            return "the mesh map could not be solved";
        for (int v = 0; v < n; ++v) {
            const int r = unknown[static_cast<std::size_t>(v)];
            if (r >= 0)
                uv[static_cast<std::size_t>(v)] = {std::clamp(x(r, 0), 0.0, 1.0), std::clamp(x(r, 1), 0.0, 1.0)};
        }
    }
    return {};
}

double DefaultTolerance(const std::vector<Vec>& pts, double asked)
{
    if (asked > 0.0)
        return asked;
    Vec lo = pts.front(), hi = pts.front();
    for (const Vec& p : pts)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    const double diag = (hi - lo).Length();
    return diag > 0.0 ? 1e-3 * diag : 1e-9;
}

ReSurfaceFitResult Refuse(std::string why)
{
    ReSurfaceFitResult r;
    r.Refuse(std::move(why));
    return r;
}

bool AllFinite(const std::vector<Vec>& pts)
{
    for (const Vec& p : pts)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return false;
    return true;
}

ReSurfaceFitResult Fit(FitInput& in, const ReSurfaceFitParams& params, const StopAsk& stop)
{
    ReSurfaceFitResult out;
    out.dTolerance = DefaultTolerance(in.pts, params.dTolerance);
    Fitter fitter(in, params, out.dTolerance, stop);
    out.status = fitter.Run(out);
    if (out.IsRefused())
        out.pSurface.reset();
    out.params = in.uv;
    return out;
}

}  // namespace

ReSurfaceFitResult FitSurfaceToPoints(const std::vector<RePoint<double>>& points, const ReSurfaceFitParams& params)
{
    FitInput in;
    in.pts.reserve(points.size());
    for (const RePoint<double>& p : points)
        in.pts.emplace_back(p[0], p[1], p[2]);
    if (in.pts.size() < 4)
        return Refuse("fewer than 4 points");
    if (!AllFinite(in.pts))
        return Refuse("a point is not finite");
    params.progress.Report(0);
    const Frame f = PrincipalFrame(in.pts);
    if (!(f.l2 > 1e-12 * f.l1))
        return Refuse("the points lie on one line");
    PlaneParameters(in.pts, f, in.uv);
    in.weight.assign(in.pts.size(), 1.0);
    const std::function<bool()> none;
    return Fit(in, params, StopAsk(params.progress, none));
}

ReSurfaceFitResult FitSurfaceToMesh(const ReMesh& mesh, const ReSurfaceFitParams& params)
{
    return FitSurfaceToMeshAsking(mesh, params, {});
}

ReSurfaceFitResult FitSurfaceToMeshAsking(const ReMesh& mesh, const ReSurfaceFitParams& params,
                                          const std::function<bool()>& own)
{
    const StopAsk stop(params.progress, own);
    const auto stopped = [] {
        ReSurfaceFitResult r;
        r.Stop();
        return r;
    };
    const CompactMesh cm = Compact(mesh);
    if (cm.faces.size() < 3)
        return Refuse("fewer than 3 faces");
    FitInput in;
    in.pts.reserve(cm.vertexOf.size());
    for (int v : cm.vertexOf) {
        const ReVertex& x = mesh.GetVertexAt(v);
        in.pts.emplace_back(x[0], x[1], x[2]);
    }
    if (!AllFinite(in.pts))
        return Refuse("a vertex is not finite");
    params.progress.Report(0);
    const Frame f = PrincipalFrame(in.pts);
    if (!(f.l2 > 1e-12 * f.l1))
        return Refuse("the vertices lie on one line");

    bool meshMap = params.eParameterisation == ReSurfaceParameterisation::Mesh;
    if (params.eParameterisation == ReSurfaceParameterisation::Auto)
        meshMap = !PlaneIsOneToOne(in.pts, cm, f);
    if (stop())
        return stopped();
    if (meshMap) {
        const std::string why = MeshParameters(in.pts, cm, f, in.uv, in.hold, stop);
        if (stop.Seen())
            return stopped();
        if (!why.empty())
            return Refuse(why);
    } else {
        PlaneParameters(in.pts, f, in.uv);
        // A region whose projection leaves much of its rectangle empty (a
        // disc, a crescent, a U) would leave the surface free to wander in
        // the empty corners, and every curve laid across the square would
        // run off the region there: the mesh map fills the square instead.
        if (params.eParameterisation == ReSurfaceParameterisation::Auto &&
            ParameterCover(in.uv, cm) < kMinPlaneCover) {
            std::vector<UV> uv;
            std::vector<unsigned char> hold;
            if (MeshParameters(in.pts, cm, f, uv, hold, stop).empty()) {
                in.uv = std::move(uv);
                in.hold = std::move(hold);
                meshMap = true;
            }
            if (stop.Seen())
                return stopped();
        }
    }

    in.weight.assign(in.pts.size(), 1.0);
    if (params.dBoundaryWeight != 1.0 && params.dBoundaryWeight > 0.0) {
        ReEdgeIndex edges;
        if (BuildIndex(cm, static_cast<int>(in.pts.size()), edges))
            for (int e = 0; e < edges.NumEdges(); ++e)
                if (edges.IsBoundary(e)) {
                    in.weight[static_cast<std::size_t>(edges.Low(e))] = params.dBoundaryWeight;
                    in.weight[static_cast<std::size_t>(edges.High(e))] = params.dBoundaryWeight;
                }
    }

    in.faces = &cm.faces;
    ReSurfaceFitResult r = Fit(in, params, stop);
    r.bMeshParameterisation = meshMap;
    // Parameters back to mesh vertex order.
    std::vector<UV> byVertex(static_cast<std::size_t>(mesh.GetNumOfVertices()), UV{kNaN, kNaN});
    for (std::size_t i = 0; i < cm.vertexOf.size(); ++i)
        byVertex[static_cast<std::size_t>(cm.vertexOf[i])] = r.params[i];
    r.params = std::move(byVertex);
    return r;
}

// ---------------------------------------------------------------- ReSurfaceFitting

ReBSurface* ReSurfaceFitting::s_FitSurfaceForMesh(const ReMesh* mesh, double tolerance, double smoothing,
                                                  double& meanDistance, double& maxDistance, bool bRefine,
                                                  bool bHoldBoundary)
{
    if (mesh == nullptr)
        return nullptr;
    ReSurfaceFitParams params;
    params.dTolerance = tolerance;
    params.dSmoothing = smoothing;
    params.bRefine = bRefine;
    params.dBoundaryWeight = bHoldBoundary ? 100.0 : 1.0;
    params.threads = mesh->m_nBuildThreads;
    ReSurfaceFitResult r = FitSurfaceToMesh(*mesh, params);
    if (!r.pSurface || r.IsRefused() || r.IsStopped())
        return nullptr;
    meanDistance = r.dMeanDistance;
    maxDistance = r.dMaxDistance;
    return r.pSurface.release();
}
