// Fair B-spline curve fitting: constrained, faired least squares with
// parameter correction and knot refinement.
#include "kernel/algo/CurveFairFitting.h"

#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "kernel/ReCurve.h"
#include "kernel/algo/ReCurveFairFitting.h"
#include "kernel/ReNurbsBasis.h"
#include "kernel/ReScanLine.h"

// Defaulted here, where ReBCurve is a complete type, because destroying the owned pCurve needs its
// definition.
ReCurveFitResult::ReCurveFitResult() = default;
ReCurveFitResult::ReCurveFitResult(ReCurveFitResult&&) noexcept = default;
ReCurveFitResult& ReCurveFitResult::operator=(ReCurveFitResult&&) noexcept = default;
ReCurveFitResult::~ReCurveFitResult() = default;

namespace {

using Vec = ReVector<double>;

// The spline space: degree, breakpoints 0 = b0 < ... < bm = 1 and the knot
// vector they make.  A closed space is periodic: control point j of the
// knot vector is unknown j mod m.
struct Space {
    // A cubic space of 4 spans has 7 control points. Open, these are 7 unknowns; closed, there are
    // 4, and control points 4, 5 and 6 repeat 0, 1 and 2 through Col().
    int p = 3;
    bool closed = false;
    std::vector<double> breaks;
    std::vector<double> knots;

    int Spans() const { return static_cast<int>(breaks.size()) - 1; }
    int Ctrl() const { return Spans() + p; }
    int Unknowns() const { return closed ? Spans() : Spans() + p; }
    int Col(int j) const { return closed ? j % Spans() : j; }
    // Must run again after any change to breaks, p or closed. An open cubic with breaks 0, 0.5, 1
    // gets 0 0 0 0 0.5 1 1 1 1. A closed one with breaks every 0.25 continues the spacing outside
    // the range: -0.75 -0.5 -0.25 in front and 1.25 1.5 1.75 behind. The closed case reads breaks
    // m - k and k for k up to p, so it needs at least p spans.
    void MakeKnots()
    {
        const int m = Spans();
        knots.assign(static_cast<std::size_t>(m + 2 * p + 1), 0.0);
        for (int j = 0; j <= m; ++j)
            knots[static_cast<std::size_t>(p + j)] = breaks[static_cast<std::size_t>(j)];
        for (int k = 1; k <= p; ++k) {
            knots[static_cast<std::size_t>(p - k)] = closed ? breaks[static_cast<std::size_t>(m - k)] - 1.0 : 0.0;
            knots[static_cast<std::size_t>(p + m + k)] = closed ? 1.0 + breaks[static_cast<std::size_t>(k)] : 1.0;
        }
    }
    // Parameter brought into the range: clamped, or wrapped into [0, 1).
    double Bring(double t) const
    {
        if (!closed)
            return std::clamp(t, 0.0, 1.0);
        // -0.25 becomes 0.75. A tiny negative t can round to exactly 1.0 here, which the next line
        // turns into 0 to keep the range half open.
        t -= std::floor(t);
        return t >= 1.0 ? 0.0 : t;
    }
    int SpanOf(double t) const { return ReNurbs::FindSpan(knots.data(), p, Ctrl(), t); }
};

Space UniformSpace(int p, bool closed, int spans)
{
    Space s;
    s.p = p;
    s.closed = closed;
    for (int i = 0; i <= spans; ++i)
        s.breaks.push_back(static_cast<double>(i) / spans);
    s.breaks.back() = 1.0;
    s.MakeKnots();
    return s;
}

// A linear condition on the control points: sum coef * P(col) = value.
struct Condition {
    // Pairs of unknown column and coefficient. One set of terms serves x, y and z, with value
    // holding the three right-hand sides.
    std::vector<std::pair<int, double>> terms;
    Vec value;
};

// Alternates between solving for control points at fixed parameters and moving the parameters
// towards the curve, adding knots where the error stays too large. Run() drives it: Parameterise()
// once, then in each round Solve(), Residuals(), CorrectParameters() if needed, CheckGaps() and
// Refine(). Residuals() must follow any change of m_Ctrl or m_T, since the later steps read m_Res.
class CurveFitter {
public:
    CurveFitter(const std::vector<Vec>& pts, const ReCurveFitParams& params, double tol, int degree)
        : m_Pts(pts), m_Params(params), m_dTol(tol), m_nDegree(degree)
    {
    }

    ReAlgoStatus Run(ReCurveFitResult& out);

private:
    void Parameterise();
    std::vector<Condition> Conditions() const;
    bool Solve(double lambdaFactor);
    bool Evaluate(double t, int order, Vec* d) const;
    void Residuals();
    void CorrectParameters();
    double CheckGaps();
    bool Refine();
    std::unique_ptr<ReBCurve> MakeCurve() const;

    // Held by reference: the points and the parameters must outlive the fitter.
    const std::vector<Vec>& m_Pts;
    const ReCurveFitParams& m_Params;
    double m_dTol;
    int m_nDegree;
    // The space for the next solve. Refine() changes it while m_Ctrl still belongs to the previous
    // one, so evaluation goes through m_Solved.
    Space m_S;
    Space m_Solved;  // the space of m_Ctrl
    std::vector<double> m_T;      // parameters
    std::vector<double> m_Step;   // chord-length parameter step before each point (cyclic)
    std::vector<char> m_Pinned;   // constrained points keep their parameters
    std::vector<Vec> m_Ctrl;      // unknowns
    std::vector<double> m_Res;
    // Parameters between two consecutive points where the curve strays from
    // their chord, with how far.
    std::vector<std::pair<double, double>> m_Gaps;
    // Consecutive points (by the first's index) whose chord the curve once
    // strayed from: from then on the fit also follows points of that chord.
    std::vector<std::size_t> m_HeldChords;
    // One flag per chord, so that a chord enters m_HeldChords only once.
    std::vector<char> m_Held;
    // Parameter and point of the chord points followed (rebuilt per solve).
    std::vector<std::pair<double, Vec>> ChordPoints() const;
};

// Parameters in proportion to the chord length travelled. Open chords of 1 and 3 give 0, 0.25 and
// 1; with a closing chord of 4 they give 0, 0.125 and 0.5, and the step before point 0 is the
// remaining 0.5.
void CurveFitter::Parameterise()
{
    const std::size_t n = m_Pts.size();
    m_T.assign(n, 0.0);
    double total = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        total += (m_Pts[i] - m_Pts[i - 1]).Length();
        m_T[i] = total;
    }
    if (m_Params.bClosed)
        total += (m_Pts.front() - m_Pts.back()).Length();
    // The total is above zero because FitFairCurve refuses sequences without enough distinct
    // points.
    for (double& t : m_T)
        t /= total;
    if (!m_Params.bClosed)
        m_T.back() = 1.0;
    m_Step.assign(n, 0.0);
    for (std::size_t i = 1; i < n; ++i)
        m_Step[i] = m_T[i] - m_T[i - 1];
    if (n > 0)
        m_Step[0] = m_Params.bClosed ? 1.0 - m_T.back() : 0.0;
    m_Pinned.assign(n, 0);
    // The ends of an open curve keep parameters 0 and 1: projected inwards,
    // they would leave the curve's end spans without data to hold them.
    if (!m_Params.bClosed && n > 0) {
        m_Pinned.front() = 1;
        m_Pinned.back() = 1;
    }
    // These indices are used unchecked; FitFairCurve has tested their range.
    for (int i : m_Params.fixedIndices)
        m_Pinned[static_cast<std::size_t>(i)] = 1;
    for (const auto& c : m_Params.tangents)
        m_Pinned[static_cast<std::size_t>(c.index)] = 1;
    for (const auto& c : m_Params.secondDerivatives)
        m_Pinned[static_cast<std::size_t>(c.index)] = 1;
}

// The exact conditions: fixed points, then first, then second derivatives,
// each index once (the first occurrence).
std::vector<Condition> CurveFitter::Conditions() const
{
    std::vector<Condition> out;
    const int p = m_S.p;
    std::vector<double> ders(static_cast<std::size_t>(3) * (p + 1));
    auto add = [&](int index, int order, const Vec& value) {
        // Derivatives are taken with respect to the parameter over [0, 1], not arc length. With
        // chord-length parameters a curve of length 10 runs at a speed of about 10, so the length
        // of a tangent vector matters, not just its direction.
        const double t = m_S.Bring(m_T[static_cast<std::size_t>(index)]);
        const int span = m_S.SpanOf(t);
        ReNurbs::BasisDerivs(m_S.knots.data(), span, t, p, order, ders.data());
        Condition c;
        std::map<int, double> merged;  // wrapped columns of a closed space may repeat
        // ders holds one row of p + 1 values per derivative order, so for a cubic the second
        // derivatives start at index 8.
        for (int a = 0; a <= p; ++a)
            merged[m_S.Col(span - p + a)] += ders[static_cast<std::size_t>(order * (p + 1) + a)];
        c.terms.assign(merged.begin(), merged.end());
        c.value = value;
        out.push_back(std::move(c));
    };
    std::vector<int> seen;
    auto once = [&](int kind, int index) {
        // Distinct for each kind and index because an index stays below the point count: with 10
        // points, kind 1 and index 4 give 15. A repeated condition would add two equal rows and
        // make the system singular.
        const int key = kind * (static_cast<int>(m_Pts.size()) + 1) + index;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return false;
        seen.push_back(key);
        return true;
    };
    for (int i : m_Params.fixedIndices)
        if (once(0, i))
            add(i, 0, m_Pts[static_cast<std::size_t>(i)]);
    for (const auto& c : m_Params.tangents)
        if (once(1, c.index))
            add(c.index, 1, c.vector);
    for (const auto& c : m_Params.secondDerivatives)
        if (once(2, c.index))
            add(c.index, 2, c.vector);
    return out;
}

// Minimises sum |C(t_i) - Q_i|^2 + lambda int |C''|^2 under the conditions,
// through the saddle-point system [H C^T; C 0].
bool CurveFitter::Solve(double lambdaFactor)
{
    // m_Ctrl and m_Solved are written only at the very end, so a failed solve leaves the previous
    // fit usable. Run() relies on this to keep its last good curve.
    const int p = m_S.p, n = m_S.Unknowns();
    std::vector<Vec> g(static_cast<std::size_t>(n));
    std::vector<double> N(static_cast<std::size_t>(p) + 1);
    std::vector<int> cols(static_cast<std::size_t>(p) + 1);
    // Data term N^T N (duplicate entries are summed by the sparse matrix).
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(m_Pts.size() * static_cast<std::size_t>((p + 1) * (p + 1)) + static_cast<std::size_t>(n) * 8);
    std::vector<double> diag(static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < m_Pts.size(); ++i) {
        const double t = m_S.Bring(m_T[i]);
        const int span = m_S.SpanOf(t);
        ReNurbs::BasisFuns(m_S.knots.data(), span, t, p, N.data());
        for (int a = 0; a <= p; ++a)
            cols[static_cast<std::size_t>(a)] = m_S.Col(span - p + a);
        for (int a = 0; a <= p; ++a) {
            const int r = cols[static_cast<std::size_t>(a)];
            // The right-hand side N^T Q, gathered for the three coordinates at once.
            g[static_cast<std::size_t>(r)] += m_Pts[i] * N[static_cast<std::size_t>(a)];
            for (int b = 0; b <= p; ++b) {
                const int c = cols[static_cast<std::size_t>(b)];
                const double v = N[static_cast<std::size_t>(a)] * N[static_cast<std::size_t>(b)];
                entries.emplace_back(r, c, v);
                // Only the real points count towards this diagonal, so held chords do not shift
                // the scale of the smoothing weight.
                if (r == c)
                    diag[static_cast<std::size_t>(r)] += v;
            }
        }
    }
    // Chord points enter with the same weight as measured points; they pull the curve back without
    // being exact conditions.
    for (const auto& [tc, q] : ChordPoints()) {
        const double t = m_S.Bring(tc);
        const int span = m_S.SpanOf(t);
        ReNurbs::BasisFuns(m_S.knots.data(), span, t, p, N.data());
        for (int a = 0; a <= p; ++a) {
            const int r = m_S.Col(span - p + a);
            g[static_cast<std::size_t>(r)] += q * N[static_cast<std::size_t>(a)];
            for (int b = 0; b <= p; ++b) {
                const double v = N[static_cast<std::size_t>(a)] * N[static_cast<std::size_t>(b)];
                entries.emplace_back(r, m_S.Col(span - p + b), v);
            }
        }
    }
    double traceA = 0.0;
    for (double d : diag)
        traceA += d;

    // Bending energy: Gram matrix of the second derivatives over [0, 1].
    std::vector<std::pair<std::pair<int, int>, double>> fair;
    double traceF = 0.0;
    {
        // Nodes and weights of the 8-point Gauss-Legendre rule on [-1, 1], exact up to degree 15.
        // Within a span the product of two second derivatives has degree 2(p - 2), at most 10 for
        // degree 7, so the integral is exact apart from rounding.
        static const double gx[] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                    -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                    0.7966664774136267,  0.9602898564975363};
        static const double gw[] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                    0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                    0.2223810344533745, 0.1012285362903763};
        std::vector<double> ders(static_cast<std::size_t>(3) * (p + 1));
        std::map<std::pair<int, int>, double> F;
        for (int s = 0; s < m_S.Spans(); ++s) {
            const double a = m_S.breaks[static_cast<std::size_t>(s)], b = m_S.breaks[static_cast<std::size_t>(s) + 1];
            for (int q = 0; q < 8; ++q) {
                const double t = 0.5 * (a + b) + 0.5 * (b - a) * gx[q];
                const double wq = 0.5 * (b - a) * gw[q];
                // Break s sits at knot p + s, so the span index is known without a search.
                const int span = s + p;
                ReNurbs::BasisDerivs(m_S.knots.data(), span, t, p, 2, ders.data());
                for (int i = 0; i <= p; ++i)
                    for (int k = 0; k <= p; ++k)
                        F[{m_S.Col(span - p + i), m_S.Col(span - p + k)}] +=
                            wq * ders[static_cast<std::size_t>(2 * (p + 1) + i)] * ders[static_cast<std::size_t>(2 * (p + 1) + k)];
            }
        }
        for (const auto& [key, v] : F) {
            fair.push_back({key, v});
            if (key.first == key.second)
                traceF += v;
        }
    }
    // Scaling by the two traces makes the factor independent of the number of points and of the
    // size of the second derivatives. With traceA = 200, traceF = 4e6 and a factor of 1e-4, lambda
    // is 5e-9. Without any bending energy it is 0.
    const double lambda = traceF > 0.0 && traceA > 0.0 ? lambdaFactor * traceA / traceF : 0.0;
    // A tiny share of the average diagonal entry, which gives unknowns that no point reaches a
    // nonzero pivot while hardly moving the others.
    const double ridge = 1e-13 * (traceA > 0.0 ? traceA / n : 1.0);

    const std::vector<Condition> cond = Conditions();
    const int k = static_cast<int>(cond.size());
    for (int r = 0; r < n; ++r)
        entries.emplace_back(r, r, ridge);
    for (const auto& f : fair)
        entries.emplace_back(f.first.first, f.first.second, lambda * f.second);
    // Each condition takes a row and the mirrored column. The block where they meet stays zero, so
    // the matrix is not positive definite and needs LU rather than Cholesky.
    for (int c = 0; c < k; ++c)
        for (const auto& [col, coef] : cond[static_cast<std::size_t>(c)].terms) {
            entries.emplace_back(n + c, col, coef);
            entries.emplace_back(col, n + c, coef);
        }
    Eigen::SparseMatrix<double> K(n + k, n + k);
    K.setFromTriplets(entries.begin(), entries.end());
    K.makeCompressed();
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
    lu.compute(K);
    if (lu.info() != Eigen::Success)
        return false;
    // One column per coordinate, so a single factorisation serves all three.
    Eigen::MatrixXd rhs(n + k, 3);
    for (int r = 0; r < n; ++r)
        for (int a = 0; a < 3; ++a)
            rhs(r, a) = g[static_cast<std::size_t>(r)][a];
    for (int c = 0; c < k; ++c)
        for (int a = 0; a < 3; ++a)
            rhs(n + c, a) = cond[static_cast<std::size_t>(c)].value[a];
    const Eigen::MatrixXd X = lu.solve(rhs);
    if (lu.info() != Eigen::Success || !X.allFinite())
        return false;
    // A contradicting set of conditions leaves a large residual in them.
    for (int c = 0; c < k; ++c) {
        // The conditions are put back into the solution, since a nearly singular system can
        // factorise without an error. The allowance is 1e-6 for values up to length 1 and grows
        // with the length beyond: 1e-4 for length 100.
        Vec got;
        for (const auto& [col, coef] : cond[static_cast<std::size_t>(c)].terms)
            got += Vec(X(col, 0), X(col, 1), X(col, 2)) * coef;
        const Vec want = cond[static_cast<std::size_t>(c)].value;
        if ((got - want).Length() > 1e-6 * std::max(1.0, want.Length()))
            return false;
    }
    m_Ctrl.resize(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r)
        m_Ctrl[static_cast<std::size_t>(r)] = Vec(X(r, 0), X(r, 1), X(r, 2));
    m_Solved = m_S;
    return true;
}

// Evaluates the last solved curve, with weight 1 throughout, at any t, since Bring() maps it into
// range. d must have room for order + 1 vectors.
bool CurveFitter::Evaluate(double t, int order, Vec* d) const
{
    const auto view = ReNurbs::MakeCurveView(m_Solved.p, m_Solved.Ctrl(), m_Solved.knots.data(), [this](int j) {
        const Vec& c = m_Ctrl[static_cast<std::size_t>(m_Solved.Col(j))];
        return ReNurbs::HPoint{c[0], c[1], c[2], 1.0};
    });
    return ReNurbs::CurveDerivatives(view, m_Solved.Bring(t), order, d);
}

// Distances are measured at each point's own parameter, so they are upper bounds on the true
// distance to the curve.
void CurveFitter::Residuals()
{
    m_Res.resize(m_Pts.size());
    for (std::size_t i = 0; i < m_Pts.size(); ++i) {
        Vec c;
        Evaluate(m_T[i], 0, &c);
        m_Res[i] = (c - m_Pts[i]).Length();
    }
}

// Moves every free point's parameter to its closest curve point (Newton
// steps that bring the point nearer), then keeps the parameters in the
// points' order with every step within a quarter and four times its
// chord-length share: a forward pass from the previous point, a backward
// pass from the next one, pinned points fixed.  Bunched or overtaking
// parameters would leave a stretch of the curve without data, free to
// wander off the points.  Parameters of a closed curve are kept unwrapped.
void CurveFitter::CorrectParameters()
{
    const std::size_t n = m_Pts.size();
    const bool closed = m_Params.bClosed;
    for (std::size_t i = 0; i < n; ++i) {
        if (m_Pinned[i])
            continue;
        double t = m_T[i];
        // m_Res must belong to the current parameters, as it is the distance that a step has to
        // beat.
        double best = m_Res[i];
        for (int it = 0; it < 8; ++it) {
            Vec d[3];
            if (!Evaluate(t, 2, d))
                break;
            const Vec r = d[0] - m_Pts[i];
            // The derivative of r.C' is |C'|^2 + r.C''. Where that is not positive, as for a point
            // far out on the inner side of a bend, Newton could head for a maximum, so the
            // positive |C'|^2 alone is used. If that is zero as well there is no direction to move
            // in.
            double h = d[1].Dot(d[1]) + r.Dot(d[2]);
            if (!(h > 0.0))
                h = d[1].Dot(d[1]);
            if (!(h > 0.0))
                break;
            double nt = t - r.Dot(d[1]) / h;
            if (!closed)
                nt = std::clamp(nt, 0.0, 1.0);
            Vec c;
            Evaluate(nt, 0, &c);
            const double dist = (c - m_Pts[i]).Length();
            // A step that does not shorten the distance is thrown away and ends the search; the
            // negated test also stops on NaN.
            if (!(dist < best))
                break;
            best = dist;
            t = nt;
        }
        // A closed curve's parameter stays on the same turn as before.
        if (closed)
            t -= std::round(t - m_T[i]);
        m_T[i] = t;
    }
    // The order and step bounds.
    const auto share = [&](std::size_t i) { return m_Step[i]; };  // step from point i - 1 to point i
    // With the previous parameter at 0.40 and a share of 0.04, the new one must lie between 0.41
    // and 0.56.
    for (std::size_t i = 1; i < n; ++i)
        if (!m_Pinned[i])
            m_T[i] = std::clamp(m_T[i], m_T[i - 1] + 0.25 * share(i), m_T[i - 1] + 4.0 * share(i));
    // On a closed curve the point after the last is point 0 one turn later, at m_T[0] + 1.
    if (closed && n > 1 && !m_Pinned[n - 1])
        m_T[n - 1] = std::clamp(m_T[n - 1], m_T[0] + 1.0 - 4.0 * share(0), m_T[0] + 1.0 - 0.25 * share(0));
    // Runs from point n - 2 down to 1. Point 0 is not moved, which keeps the start of the sequence
    // in place.
    for (std::size_t i = n - 1; i-- > 1;)
        if (!m_Pinned[i])
            m_T[i] = std::clamp(m_T[i], m_T[i + 1] - 4.0 * share(i + 1), m_T[i + 1] - 0.25 * share(i + 1));
    // The backward pass can push a point below its predecessor, for example when that one is
    // pinned. Here order wins over the smallest step, so two parameters may coincide.
    for (std::size_t i = 1; i < n; ++i)
        if (!m_Pinned[i] && m_T[i] < m_T[i - 1])
            m_T[i] = m_T[i - 1];
    // The bounds may have moved points away from their closest position, so the distances are
    // taken again.
    Residuals();
}

// Between two consecutive points the curve must stay near their chord: a
// loop or a bulge there has no point to show it in the residuals.  The
// curve's point halfway between their parameters may lie off the chord by
// the tolerance plus half the chord (room for the bend of a sparse
// sequence).  Returns the largest excess over the tolerance (0: none).
// The curve is sampled between the two parameters, more densely the more
// knot spans the gap crosses.  A chord the curve strays from is held from
// then on (ChordPoints).
double CurveFitter::CheckGaps()
{
    m_Gaps.clear();
    const std::size_t n = m_Pts.size();
    // A closed sequence has one more chord, from the last point back to the first, whose end
    // parameter is m_T[0] + 1.
    const std::size_t pairs = m_Params.bClosed ? n : n - 1;
    if (m_Held.size() != n)
        m_Held.assign(n, 0);
    double worst = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t j = (i + 1) % n;
        const double ti = m_T[i], tj = j == 0 ? m_T[0] + 1.0 : m_T[j];
        // Points sharing a parameter have no stretch of curve between them to sample.
        if (!(tj > ti))
            continue;
        const int span = m_S.SpanOf(m_S.Bring(ti));
        const double width = m_S.knots[static_cast<std::size_t>(span) + 1] - m_S.knots[static_cast<std::size_t>(span)];
        // About four samples for each span width crossed, within 1 to 64. A gap of 0.05 in a span
        // 0.1 wide gives 4 * 0.5 + 1 = 3, spread evenly between the two parameters but not on
        // them.
        const int samples = width > 0.0 ? std::clamp(static_cast<int>(4.0 * (tj - ti) / width) + 1, 1, 64) : 1;
        const Vec a = m_Pts[i], d = m_Pts[j] - a;
        const double len2 = d.Dot(d);
        const double limit = m_dTol + 0.5 * std::sqrt(len2);
        double off = 0.0, at = 0.0;
        for (int k = 1; k <= samples; ++k) {
            const double t = ti + (tj - ti) * k / (samples + 1);
            Vec c;
            if (!Evaluate(t, 0, &c))
                continue;
            // Clamping u measures to the chord itself rather than its endless line; for two points
            // at one place the distance is to that point.
            const double u = len2 > 0.0 ? std::clamp((c - a).Dot(d) / len2, 0.0, 1.0) : 0.0;
            const double o = (c - (a + d * u)).Length();
            if (o > off) {
                off = o;
                at = t;
            }
        }
        if (off > limit) {
            // Adding the tolerance back puts the excess on the scale of the residuals, so Refine()
            // can rank both together. A tolerance of 0.01 and a chord of 0.2 give a limit of 0.11;
            // straying by 0.15 is stored as 0.05.
            m_Gaps.emplace_back(at, off - limit + m_dTol);
            worst = std::max(worst, off - limit);
            if (!m_Held[i]) {
                m_Held[i] = 1;
                m_HeldChords.push_back(i);
            }
        }
    }
    return worst;
}

// Places three points at a quarter, half and three quarters of each held chord, with parameters in
// the same proportion between its ends. They are built anew because CorrectParameters() moves
// those ends. On the closing chord a parameter can pass 1, which Solve() wraps.
std::vector<std::pair<double, Vec>> CurveFitter::ChordPoints() const
{
    std::vector<std::pair<double, Vec>> out;
    const std::size_t n = m_Pts.size();
    for (std::size_t i : m_HeldChords) {
        const std::size_t j = (i + 1) % n;
        const double ti = m_T[i], tj = j == 0 ? m_T[0] + 1.0 : m_T[j];
        for (int k = 1; k <= 3; ++k) {
            const double u = 0.25 * k;
            out.emplace_back(ti + (tj - ti) * u, m_Pts[i] + (m_Pts[j] - m_Pts[i]) * u);
        }
    }
    return out;
}

// Halves the knot spans that hold an error, worst first. False means that nothing was changed,
// because no span has an error or no control points are left to spend; Run() then eases the
// smoothing instead.
bool CurveFitter::Refine()
{
    const int m = m_S.Spans();
    std::vector<double> worst(static_cast<std::size_t>(m), 0.0);
    auto mark = [&](double t, double res) {
        // The first p knots lie before the first break, so subtracting p turns a knot span into an
        // index into breaks.
        const int s = m_S.SpanOf(m_S.Bring(t)) - m_S.p;
        worst[static_cast<std::size_t>(s)] = std::max(worst[static_cast<std::size_t>(s)], res);
    };
    for (std::size_t i = 0; i < m_Pts.size(); ++i)
        if (m_Res[i] > m_dTol)
            mark(m_T[i], m_Res[i]);
    for (const auto& [t, res] : m_Gaps)
        mark(t, res);
    std::vector<int> order;
    for (int s = 0; s < m; ++s)
        if (worst[static_cast<std::size_t>(s)] > 0.0)
            order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return worst[static_cast<std::size_t>(a)] > worst[static_cast<std::size_t>(b)];
    });
    // Each split adds one control point: with 18 now and a limit of 20, only the two worst spans
    // are halved.
    const int room = std::max(0, m_Params.nMaxCtrlPoints - m_S.Ctrl());
    if (static_cast<int>(order.size()) > room)
        order.resize(static_cast<std::size_t>(room));
    if (order.empty())
        return false;
    std::vector<double> breaks = m_S.breaks;
    for (int s : order)
        breaks.push_back(0.5 * (m_S.breaks[static_cast<std::size_t>(s)] + m_S.breaks[static_cast<std::size_t>(s) + 1]));
    // The midpoints were appended at the end, and MakeKnots() needs ascending breaks.
    std::sort(breaks.begin(), breaks.end());
    m_S.breaks = breaks;
    m_S.MakeKnots();
    return true;
}

// Built from m_Solved, because m_S may already have been refined past the control points at hand.
std::unique_ptr<ReBCurve> CurveFitter::MakeCurve() const
{
    const Space& S = m_Solved;
    auto c = std::make_unique<ReBCurve>();
    c->SetDegree(S.p);
    c->SetNumOfKnots(static_cast<int>(S.knots.size()));
    for (int i = 0; i < static_cast<int>(S.knots.size()); ++i)
        c->SetKnotAt(i, S.knots[static_cast<std::size_t>(i)]);
    c->SetNumOfCtrlPnts(S.Ctrl());
    // A closed curve is written out with its repeated control points, the last p being copies of
    // the first p, to match the extended knot vector.
    for (int j = 0; j < S.Ctrl(); ++j) {
        const Vec& v = m_Ctrl[static_cast<std::size_t>(S.Col(j))];
        c->SetCtrlPntAt(j, ReCPoint(v[0], v[1], v[2]));
    }
    c->GetBeginPntAndEndPnt();
    if (S.closed)  // the same point, whatever the rounding of the two evaluations
        c->SetBeginPntAndEndPnt(c->GetBeginPoint(), c->GetBeginPoint());
    c->CalculateBox();
    return c;
}

ReAlgoStatus CurveFitter::Run(ReCurveFitResult& out)
{
    Parameterise();
    const int p = m_nDegree;
    const int constraints = static_cast<int>(m_Params.fixedIndices.size() + m_Params.tangents.size() +
                                             m_Params.secondDerivatives.size());
    const bool closed = m_Params.bClosed;
    // Enough unknowns for the conditions, and spans enough for a periodic space.
    int spans = std::clamp(static_cast<int>(m_Pts.size()) / 8, 1, 4);
    if (closed)
        spans = std::max(spans, p + 1);
    // Leaves at least two unknowns beyond the conditions. An open cubic with 6 conditions needs 8
    // unknowns and therefore 5 spans.
    while ((closed ? spans : spans + p) < constraints + 2)
        ++spans;
    const int maxCtrl = std::max(m_Params.nMaxCtrlPoints, (closed ? spans : spans + p));
    m_S = UniformSpace(p, closed, spans);

    // Smoothing from 0 to 1 maps onto 1e-7 to 1e-1 on a logarithmic scale, with 0.5 giving 1e-4.
    double lambdaFactor = std::pow(10.0, -7.0 + 6.0 * std::clamp(m_Params.dSmoothing, 0.0, 1.0));
    const int rounds = std::max(1, m_Params.nMaxRounds);
    ReAlgoStatus status = ReAlgoStatus::Done;
    bool have = false;
    for (int round = 0; round < rounds; ++round) {
        if (!m_Params.progress.Report(100 * round / rounds)) {
            status = ReAlgoStatus::Stopped;
            break;
        }
        // A failure in the first round is a refusal, as there is no curve to return. Later on, the
        // loop ends with the curve, parameters and distances of the round before.
        if (!Solve(lambdaFactor)) {
            if (!have) {
                out.reason = "the constraints cannot all be met";
                return ReAlgoStatus::Refused;
            }
            break;
        }
        have = true;
        out.nRounds = round + 1;
        Residuals();
        double worst = *std::max_element(m_Res.begin(), m_Res.end());
        // Within the tolerance the parameters are left alone; a correction could only cost time.
        if (worst > m_dTol) {
            CorrectParameters();
            worst = *std::max_element(m_Res.begin(), m_Res.end());
        }
        const double strayed = CheckGaps();
        // Points close to the curve are not enough: it must not stray between them either.
        if (worst <= m_dTol && strayed <= 0.0) {
            out.bToleranceMet = true;
            break;
        }
        // Leaves before refining in the last round, because no solve would follow to use the new
        // knots.
        if (!m_Params.bRefine || round + 1 == rounds)
            break;
        if (m_S.Ctrl() >= maxCtrl || !Refine())
            lambdaFactor = std::max(lambdaFactor * 0.1, 1e-14);
    }
    if (!have) {
        out.reason = "stopped before the first fit";
        return ReAlgoStatus::Stopped;
    }
    // Also reached after a later stop, so a Stopped result can carry the curve of the last
    // finished round.
    out.pCurve = MakeCurve();
    out.params = m_T;
    // Inside the fitter closed parameters are unwrapped and may leave [0, 1]; callers get them
    // within the curve's range.
    for (double& t : out.params)
        t = m_S.Bring(t);
    double sum = 0.0, mx = 0.0;
    for (double r : m_Res) {
        sum += r;
        mx = std::max(mx, r);
    }
    out.dMeanDistance = sum / static_cast<double>(m_Res.size());
    out.dMaxDistance = mx;
    return status;
}

ReCurveFitResult Refuse(const char* why)
{
    ReCurveFitResult r;
    r.Refuse(why);
    return r;
}

}  // namespace

// Checks everything that CurveFitter takes for granted: finite input, indices within the sequence
// and a length above zero. What fails is refused with a reason before any fitting.
ReCurveFitResult FitFairCurve(const std::vector<RePoint<double>>& points, const ReCurveFitParams& params)
{
    std::vector<Vec> pts;
    pts.reserve(points.size());
    for (const RePoint<double>& q : points) {
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2]))
            return Refuse("a point is not finite");
        pts.emplace_back(q[0], q[1], q[2]);
    }
    const int n = static_cast<int>(pts.size());
    auto inRange = [n](int i) { return i >= 0 && i < n; };
    for (int i : params.fixedIndices)
        if (!inRange(i))
            return Refuse("a fixed point index is outside the sequence");
    for (const auto& c : params.tangents)
        if (!inRange(c.index) || !std::isfinite(c.vector.Length()))
            return Refuse("a tangent constraint is outside the sequence or not finite");
    for (const auto& c : params.secondDerivatives)
        if (!inRange(c.index) || !std::isfinite(c.vector.Length()))
            return Refuse("a second-derivative constraint is outside the sequence or not finite");
    // Distinct points and the box.
    int distinct = n > 0 ? 1 : 0;
    Vec lo = n > 0 ? pts[0] : Vec(), hi = lo;
    for (int i = 1; i < n; ++i) {
        // Counts changes from one point to the next, not different places: A, B, A counts as 3,
        // while a run of repeated points counts once.
        if ((pts[static_cast<std::size_t>(i)] - pts[static_cast<std::size_t>(i) - 1]).Length() > 0.0)
            ++distinct;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], pts[static_cast<std::size_t>(i)][a]);
            hi[a] = std::max(hi[a], pts[static_cast<std::size_t>(i)][a]);
        }
    }
    const double diag = (hi - lo).Length();
    if (distinct < (params.bClosed ? 3 : 2) || !(diag > 0.0))
        return Refuse("too few distinct points");

    // The degree: as asked within 2 .. 7, at most what the points carry.
    int degree = std::clamp(params.nDegree, 2, 7);
    // A curve through few points gets a lower degree: three distinct points turn a cubic into
    // degree 2, and two points leave degree 1.
    degree = std::min(degree, params.bClosed ? distinct - 1 : distinct - 1);
    degree = std::max(degree, 1);

    ReCurveFitResult out;
    // Without a positive tolerance a thousandth of the box diagonal is used, 0.2 for a diagonal of
    // 200.
    out.dTolerance = params.dTolerance > 0.0 ? params.dTolerance : 1e-3 * diag;
    CurveFitter fitter(pts, params, out.dTolerance, degree);
    out.status = fitter.Run(out);
    if (out.IsRefused())
        out.pCurve.reset();
    return out;
}

// ---------------------------------------------------------------- ReCurveFairFitting

namespace {

std::vector<RePoint<double>> PointsOf(const ReScanLine& line)
{
    std::vector<RePoint<double>> pts;
    pts.reserve(static_cast<std::size_t>(line.GetNumOfPoints()));
    for (int i = 0; i < line.GetNumOfPoints(); ++i)
        pts.emplace_back(line.GetPoint(i)[0], line.GetPoint(i)[1], line.GetPoint(i)[2]);
    return pts;
}

std::vector<ReCurveDerivativeConstraint> Pairs(const std::vector<int>& idx, const std::vector<ReVector<double>>& vec)
{
    std::vector<ReCurveDerivativeConstraint> out;
    // The lists are matched by position and the longer one is cut: entries without a partner are
    // ignored.
    for (std::size_t i = 0; i < std::min(idx.size(), vec.size()); ++i)
        out.push_back({idx[i], vec[i]});
    return out;
}

}  // namespace

// The caller owns the returned curve. It is null when the fit was refused or stopped, and
// maxDistance is then left untouched. A limit of zero or less means 500 control points.
ReBCurve* ReCurveFairFitting::s_FitCubicSplineOld(const ReScanLine& line, const std::vector<int>& fixedIndices,
                                                  const std::vector<int>& tangentIndices,
                                                  const std::vector<ReVector<double>>& tangents,
                                                  const std::vector<int>& secondIndices,
                                                  const std::vector<ReVector<double>>& seconds, int maxCtrlPoints,
                                                  double tolerance, int degree, double smoothing, double* maxDistance)
{
    ReCurveFitParams params;
    params.dTolerance = tolerance;
    params.dSmoothing = smoothing;
    params.nDegree = degree;
    params.nMaxCtrlPoints = maxCtrlPoints > 0 ? maxCtrlPoints : 500;
    params.bClosed = line.IsClosed();
    params.fixedIndices = fixedIndices;
    params.tangents = Pairs(tangentIndices, tangents);
    params.secondDerivatives = Pairs(secondIndices, seconds);
    ReCurveFitResult r = FitFairCurve(PointsOf(line), params);
    // A stopped fit may still hold a curve; it is dropped here and freed along with r.
    if (!r.pCurve || r.IsStopped())
        return nullptr;
    if (maxDistance != nullptr)
        *maxDistance = r.dMaxDistance;
    return r.pCurve.release();
}

// The caller owns the returned curve, or gets null on a refusal or a stop. Unlike
// s_FitCubicSplineOld, it works out the tolerance itself and holds both ends of an open line
// exactly.
ReBCurve* ReCurveFairFitting::s_CurveFairFitting(const ReScanLine& line, const std::vector<int>& tangentIndices,
                                                 const std::vector<ReVector<double>>& tangents,
                                                 const std::vector<int>& secondIndices,
                                                 const std::vector<ReVector<double>>& seconds, double smoothing,
                                                 int degree)
{
    ReCurveFitParams params;
    params.dSmoothing = smoothing;
    params.nDegree = degree;
    params.bClosed = line.IsClosed();
    const int n = line.GetNumOfPoints();
    // Close following: 1e-4 of the diagonal.
    std::vector<RePoint<double>> pts = PointsOf(line);
    ReBox box;
    for (const auto& q : pts)
        box.AddPoint(q);
    // An empty line leaves 0, and FitFairCurve then refuses it for having too few points.
    params.dTolerance = box.IsEmpty() ? 0.0 : 1e-4 * box.DiagonalLength();
    if (!params.bClosed && n >= 2)
        params.fixedIndices = {0, n - 1};
    params.tangents = Pairs(tangentIndices, tangents);
    params.secondDerivatives = Pairs(secondIndices, seconds);
    ReCurveFitResult r = FitFairCurve(pts, params);
    if (!r.pCurve || r.IsStopped())
        return nullptr;
    return r.pCurve.release();
}
