// The surface-to-mesh deviation on exact analytic faces: a disc, a cylinder
// with its two caps, a B-spline sheet with a hole, a sphere cap and two
// overlapping discs, each
// answering the face queries in closed form.  Every vertex is checked
// against its own answer: the signed distance to the nearest face whose
// trimmed part its perpendicular foot lies on, worked out here from the
// exact geometry; a vertex over no face is out of surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "../kernel_mesh/MeshShapes.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceToMeshDeviation.h"

namespace {

using P = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

P Add(const P& a, const P& b, double s = 1) { return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]}; }
P Sub(const P& a, const P& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const P& a, const P& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P Cross(const P& a, const P& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double Norm(const P& a) { return std::sqrt(Dot(a, a)); }

// A face over an exact surface: the test says how to evaluate it, where
// its trim lies and what its trimmed closest point is; edges as curves.
struct AnalyticFace : ReFaceQuery {
    double box[4] = {0, 1, 0, 1};
    double period[2] = {0, 0};
    bool reversed = false;
    double area = 0;
    std::function<void(double, double, P&, P&)> surface;      // point, normal
    std::function<bool(double, double)> inside;                // (u, v) on the trimmed face
    std::function<P(const P&, double&, double&)> closest;      // trimmed closest point
    std::vector<std::function<P(double)>> edges;               // t in [0, 1]
    std::function<std::unique_ptr<ReBSurface>()> spline;

    bool ParamBox(double& u0, double& u1, double& v0, double& v1) const override
    {
        u0 = box[0], u1 = box[1], v0 = box[2], v1 = box[3];
        return true;
    }
    bool Reversed() const override { return reversed; }
    void Periods(double& pu, double& pv) const override { pu = period[0], pv = period[1]; }
    double Area() const override { return area; }
    bool Box(Point& lo, Point& hi) const override
    {
        lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300};
        for (int i = 0; i <= 64; ++i)
            for (int j = 0; j <= 64; ++j) {
                P p, n;
                surface(box[0] + (box[1] - box[0]) * i / 64, box[2] + (box[3] - box[2]) * j / 64, p, n);
                for (std::size_t k = 0; k < 3; ++k)
                    lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
            }
        return true;
    }
    std::unique_ptr<ReBSurface> SplineForm() const override { return spline ? spline() : nullptr; }
    bool Evaluate(double u, double v, Point& at, Point& normal) const override
    {
        surface(u, v, at, normal);
        return true;
    }
    bool Closest(const Point& p, Point& at, double& u, double& v) const override
    {
        at = closest(p, u, v);
        return true;
    }
    bool Contains(double u, double v, const Point&) const override { return inside(u, v); }
    int EdgeCount() const override { return static_cast<int>(edges.size()); }
    bool Edge(int e, ReFaceEdge& out) const override
    {
        const auto& c = edges[static_cast<std::size_t>(e)];
        out.start = c(0), out.end = c(1), out.t0 = 0, out.t1 = 1, out.length = 0;
        for (int k = 0; k < 512; ++k)
            out.length += Norm(Sub(c((k + 1) / 512.0), c(k / 512.0)));
        return true;
    }
    bool EdgePoint(int e, double t, Point& at) const override
    {
        at = edges[static_cast<std::size_t>(e)](t);
        return true;
    }
};

// A disc of radius r at height z on the plane (x, y) = (u, v), facing +z
// (or -z when reversed).
std::unique_ptr<AnalyticFace> Disc(double r, double z, bool reversed)
{
    auto f = std::make_unique<AnalyticFace>();
    f->box[0] = f->box[2] = -r, f->box[1] = f->box[3] = r;
    f->reversed = reversed;
    f->area = kPi * r * r;
    f->surface = [z](double u, double v, P& p, P& n) { p = {u, v, z}, n = {0, 0, 1}; };
    f->inside = [r](double u, double v) { return u * u + v * v <= r * r; };
    f->closest = [r, z](const P& p, double& u, double& v) {
        const double rho = std::hypot(p[0], p[1]), s = rho > r ? r / rho : 1.0;
        u = p[0] * s, v = p[1] * s;
        return P{u, v, z};
    };
    f->edges.push_back([r, z](double t) { return P{r * std::cos(2 * kPi * t), r * std::sin(2 * kPi * t), z}; });
    return f;
}

// The nearest point to (x, y) on the segment a-b, in the plane.
std::array<double, 2> NearestOnSegment(const std::array<double, 2>& a, const std::array<double, 2>& b, double x, double y)
{
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double t = std::clamp(((x - a[0]) * ex + (y - a[1]) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    return {a[0] + t * ex, a[1] + t * ey};
}

// A triangle of the plane z = 0 (corners counter-clockwise), over the
// square box [-20, 20]^2 on (x, y) = (u, v), facing +z: a planar face
// trimmed by straight edges across its box.
std::unique_ptr<AnalyticFace> Triangle(const std::array<std::array<double, 2>, 3>& c)
{
    auto f = std::make_unique<AnalyticFace>();
    f->box[0] = f->box[2] = -20, f->box[1] = f->box[3] = 20;
    f->area = ((c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[1][1] - c[0][1]) * (c[2][0] - c[0][0])) / 2;
    f->surface = [](double u, double v, P& p, P& n) { p = {u, v, 0}, n = {0, 0, 1}; };
    f->inside = [c](double u, double v) {
        for (int k = 0; k < 3; ++k) {
            const auto& a = c[static_cast<std::size_t>(k)];
            const auto& b = c[static_cast<std::size_t>((k + 1) % 3)];
            if ((b[0] - a[0]) * (v - a[1]) - (b[1] - a[1]) * (u - a[0]) < 0)
                return false;
        }
        return true;
    };
    f->closest = [c, inside = f->inside](const P& p, double& u, double& v) {
        u = p[0], v = p[1];
        if (!inside(u, v)) {
            double best = 1e300;
            for (int k = 0; k < 3; ++k) {
                const auto q = NearestOnSegment(c[static_cast<std::size_t>(k)], c[static_cast<std::size_t>((k + 1) % 3)],
                                                p[0], p[1]);
                if (std::hypot(q[0] - p[0], q[1] - p[1]) < best)
                    best = std::hypot(q[0] - p[0], q[1] - p[1]), u = q[0], v = q[1];
            }
        }
        return P{u, v, 0};
    };
    for (int k = 0; k < 3; ++k) {
        const auto a = c[static_cast<std::size_t>(k)], b = c[static_cast<std::size_t>((k + 1) % 3)];
        f->edges.push_back([a, b](double t) { return P{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), 0}; });
    }
    return f;
}

// The side of a cylinder of radius r about z from 0 to h: u the angle, v the height.
std::unique_ptr<AnalyticFace> CylinderSide(double r, double h)
{
    auto f = std::make_unique<AnalyticFace>();
    f->box[1] = 2 * kPi, f->box[3] = h;
    f->period[0] = 2 * kPi;
    f->area = 2 * kPi * r * h;
    f->surface = [r](double u, double v, P& p, P& n) { p = {r * std::cos(u), r * std::sin(u), v}, n = {std::cos(u), std::sin(u), 0}; };
    f->inside = [h](double, double v) { return v >= 0 && v <= h; };
    f->closest = [r, h](const P& p, double& u, double& v) {
        u = std::atan2(p[1], p[0]);
        if (u < 0)
            u += 2 * kPi;
        v = std::clamp(p[2], 0.0, h);
        return P{r * std::cos(u), r * std::sin(u), v};
    };
    for (double z : {0.0, h})
        f->edges.push_back([r, z](double t) { return P{r * std::cos(2 * kPi * t), r * std::sin(2 * kPi * t), z}; });
    f->edges.push_back([r, h](double t) { return P{r, 0, h * t}; });  // the seam
    return f;
}

// A sphere of radius r about the origin from latitude v0 to the pole: u
// the longitude, v the latitude.
std::unique_ptr<AnalyticFace> SphereCap(double r, double v0)
{
    auto f = std::make_unique<AnalyticFace>();
    f->box[1] = 2 * kPi, f->box[2] = v0, f->box[3] = kPi / 2;
    f->period[0] = 2 * kPi;
    f->area = 2 * kPi * r * r * (1 - std::sin(v0));
    f->surface = [r](double u, double v, P& p, P& n) {
        n = {std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
        p = {r * n[0], r * n[1], r * n[2]};
    };
    f->inside = [v0](double, double v) { return v >= v0; };
    f->closest = [r, v0](const P& p, double& u, double& v) {
        u = std::atan2(p[1], p[0]);
        if (u < 0)
            u += 2 * kPi;
        v = std::max(v0, std::asin(std::clamp(p[2] / Norm(p), -1.0, 1.0)));
        return P{r * std::cos(v) * std::cos(u), r * std::cos(v) * std::sin(u), r * std::sin(v)};
    };
    f->edges.push_back([r, v0](double t) {
        return P{r * std::cos(v0) * std::cos(2 * kPi * t), r * std::cos(v0) * std::sin(2 * kPi * t), r * std::sin(v0)};
    });
    f->edges.push_back([r, v0](double t) {
        const double v = v0 + (kPi / 2 - v0) * t;
        return P{r * std::cos(v), 0, r * std::sin(v)};
    });
    return f;
}

// A bicubic Bezier sheet over 40 x 40 mm, curved up to about 2 mm, with a
// round hole of radius 0.2 about (0.5, 0.5) in its parameters.
struct Bezier {
    P c[4][4];
    Bezier()
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                c[i][j] = {40.0 * i / 3, 40.0 * j / 3, 2.0 * std::sin(1.1 * i + 0.3) * std::cos(0.8 * j)};
    }
    static void Basis(double t, double b[4], double d[4])
    {
        const double s = 1 - t;
        b[0] = s * s * s, b[1] = 3 * t * s * s, b[2] = 3 * t * t * s, b[3] = t * t * t;
        d[0] = -3 * s * s, d[1] = 3 * s * s - 6 * t * s, d[2] = 6 * t * s - 3 * t * t, d[3] = 3 * t * t;
    }
    void Eval(double u, double v, P& p, P& su, P& sv) const
    {
        double bu[4], du[4], bv[4], dv[4];
        Basis(u, bu, du);
        Basis(v, bv, dv);
        p = su = sv = {0, 0, 0};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                p = Add(p, c[i][j], bu[i] * bv[j]);
                su = Add(su, c[i][j], du[i] * bv[j]);
                sv = Add(sv, c[i][j], bu[i] * dv[j]);
            }
    }
    // The foot of p on the untrimmed sheet from (u, v): Gauss-Newton steps.
    void Foot(const P& p, double& u, double& v) const
    {
        for (int k = 0; k < 60; ++k) {
            P s, su, sv;
            Eval(u, v, s, su, sv);
            const P d = Sub(p, s);
            const double a = Dot(su, su), b = Dot(su, sv), c2 = Dot(sv, sv), det = a * c2 - b * b;
            const double du = (c2 * Dot(d, su) - b * Dot(d, sv)) / det, dv = (a * Dot(d, sv) - b * Dot(d, su)) / det;
            u = std::clamp(u + du, 0.0, 1.0), v = std::clamp(v + dv, 0.0, 1.0);
            if (std::abs(du) + std::abs(dv) < 1e-15)
                break;
        }
    }
};

bool OutsideHole(double u, double v) { return std::hypot(u - 0.5, v - 0.5) >= 0.2; }

std::unique_ptr<AnalyticFace> HoledSheet(std::shared_ptr<Bezier> bz)
{
    auto f = std::make_unique<AnalyticFace>();
    f->area = 1600;
    f->surface = [bz](double u, double v, P& p, P& n) {
        P su, sv;
        bz->Eval(u, v, p, su, sv);
        n = Cross(su, sv);
    };
    f->inside = [](double u, double v) { return u >= 0 && u <= 1 && v >= 0 && v <= 1 && OutsideHole(u, v); };
    f->closest = [bz](const P& p, double& u, double& v) {
        double best = 1e300;
        for (int i = 0; i <= 20; ++i)
            for (int j = 0; j <= 20; ++j) {
                P s, su, sv;
                bz->Eval(i / 20.0, j / 20.0, s, su, sv);
                if (Norm(Sub(p, s)) < best)
                    best = Norm(Sub(p, s)), u = i / 20.0, v = j / 20.0;
            }
        bz->Foot(p, u, v);
        P s, su, sv;
        if (!OutsideHole(u, v)) {
            // Beyond the hole's rim: the nearest point of the rim.
            double bestT = 0;
            best = 1e300;
            const auto at = [&](double t) {
                bz->Eval(0.5 + 0.2 * std::cos(t), 0.5 + 0.2 * std::sin(t), s, su, sv);
                return Norm(Sub(p, s));
            };
            for (int k = 0; k < 4096; ++k)
                if (at(2 * kPi * k / 4096) < best)
                    best = at(2 * kPi * k / 4096), bestT = 2 * kPi * k / 4096;
            for (double step = 2 * kPi / 4096; step > 1e-14; step /= 2)
                for (double t : {bestT - step, bestT + step})
                    if (at(t) < best)
                        best = at(t), bestT = t;
            u = 0.5 + 0.2 * std::cos(bestT), v = 0.5 + 0.2 * std::sin(bestT);
        }
        bz->Eval(u, v, s, su, sv);
        return s;
    };
    const auto side = [bz](double u0, double v0, double u1, double v1) {
        return [=](double t) {
            P s, su, sv;
            bz->Eval(u0 + (u1 - u0) * t, v0 + (v1 - v0) * t, s, su, sv);
            return s;
        };
    };
    f->edges = {side(0, 0, 1, 0), side(1, 0, 1, 1), side(1, 1, 0, 1), side(0, 1, 0, 0), [bz](double t) {
                    P s, su, sv;
                    bz->Eval(0.5 + 0.2 * std::cos(2 * kPi * t), 0.5 + 0.2 * std::sin(2 * kPi * t), s, su, sv);
                    return s;
                }};
    f->spline = [bz] {
        auto s = std::make_unique<ReBSurface>();
        s->SetDegree(3, 3);
        s->SetNumOfKnots_U(8);
        s->SetNumOfKnots_V(8);
        for (int i = 0; i < 8; ++i) {
            s->SetKnotAt_U(i, i < 4 ? 0.0 : 1.0);
            s->SetKnotAt_V(i, i < 4 ? 0.0 : 1.0);
        }
        s->SetNumOfCtrlPnts(4, 4);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                s->SetCtrlPntAt(i, j, ReCPoint(bz->c[i][j][0], bz->c[i][j][1], bz->c[i][j][2]));
        return s;
    };
    return f;
}

// A grid of quads over (s, t) in [s0, s1] x [t0, t1] mapped through `at`.
void AppendPatch(std::vector<std::array<float, 3>>& pts, std::vector<shapes::Tri>& tris, int ns, int nt, double s0,
                 double s1, double t0, double t1, const std::function<P(double, double)>& at)
{
    const int base = static_cast<int>(pts.size());
    for (int j = 0; j <= nt; ++j)
        for (int i = 0; i <= ns; ++i) {
            const P p = at(s0 + (s1 - s0) * i / ns, t0 + (t1 - t0) * j / nt);
            pts.push_back({float(p[0]), float(p[1]), float(p[2])});
        }
    for (int j = 0; j < nt; ++j)
        for (int i = 0; i < ns; ++i) {
            const int a = base + j * (ns + 1) + i;
            tris.push_back({a, a + 1, a + ns + 2});
            tris.push_back({a, a + ns + 2, a + ns + 1});
        }
}

// Per vertex: its answer on one face (over it, the signed distance, and
// how far its foot lies from the face's trim, in model units).
struct Over {
    bool over = false;
    double distance = 0;
    double fromTrim = 1e300;
};
using Answer = std::function<Over(const P&)>;

struct Case {
    explicit Case(const char* caseName) : name(caseName) {}
    const char* name;
    std::vector<std::unique_ptr<AnalyticFace>> faces;
    std::vector<Answer> answers;  // one per face
    std::vector<std::array<float, 3>> pts;
    std::vector<shapes::Tri> tris;
};

constexpr double kReach = 2.0;      // mm: farther vertices keep no deviation
constexpr double kUnsure = 1e-3;    // mm: feet this near a trim are left unchecked

void Check(Case& c)
{
    SCOPED_TRACE(c.name);
    ReMesh mesh;
    shapes::Fill(mesh, c.pts, c.tris);
    std::vector<const ReFaceQuery*> faces;
    for (const auto& f : c.faces)
        faces.push_back(f.get());
    SurfaceToMeshDeviationParams params;
    params.dMaxDistance = kReach;
    const SurfaceToMeshDeviationResult r = ComputeSurfaceDeviation(mesh, faces, params);
    ASSERT_TRUE(r.IsDone()) << r.reason;
    int over = 0, out = 0, wrong = 0, checked = 0;
    for (std::size_t j = 0; j < c.pts.size(); ++j) {
        const P p = {c.pts[j][0], c.pts[j][1], c.pts[j][2]};
        Over best;
        double nearTrim = 1e300;
        for (const Answer& a : c.answers) {
            const Over o = a(p);
            nearTrim = std::min(nearTrim, o.fromTrim);
            if (o.over && std::abs(o.distance) < kReach && (!best.over || std::abs(o.distance) < std::abs(best.distance)))
                best = o;
        }
        if (nearTrim < kUnsure)
            continue;
        ++checked;
        const double got = r.deviations[j];
        if (best.over) {
            ++over;
            if (!(std::abs(got - best.distance) <= 1e-4))
                ++wrong;
            EXPECT_NEAR(got, best.distance, 1e-4) << "vertex " << j << " at " << p[0] << " " << p[1] << " " << p[2];
        } else {
            ++out;
            EXPECT_GE(got, ReNoDeviationLimit) << "vertex " << j << " at " << p[0] << " " << p[1] << " " << p[2];
        }
        if (wrong > 20)
            break;  // enough said
    }
    EXPECT_GT(over, 1000);
    EXPECT_GT(out, 100);
    EXPECT_GT(checked, int(c.pts.size()) * 9 / 10);
    // Every usable vertex is measured or counted out of surface.
    EXPECT_EQ(r.nMeasured + r.nOutOfSurface, int(c.pts.size()));
}

// The answer on a disc of radius rr at height z facing `up` (+1 or -1).
Answer DiscAnswer(double rr, double z, double up)
{
    return [=](const P& p) {
        const double rho = std::hypot(p[0], p[1]);
        return Over{rho <= rr, up * (p[2] - z), std::abs(rho - rr)};
    };
}

}  // namespace

// Each vertex over a face reads its exact signed distance to the nearest
// face it lies over; each vertex whose foot lies beyond every trim is out
// of surface, however near its foot's grid node lies to the face.
TEST(SurfaceToMeshDeviation, VerticesOverTrimmedFacesReadTheirExactDistance)
{
    std::vector<Case> cases;
    {
        // A flat sheet 0.1 mm (waving by 0.05 mm) over a disc of 20 mm radius.
        Case c{"disc"};
        c.faces.push_back(Disc(20, 0, false));
        c.answers.push_back(DiscAnswer(20, 0, 1));
        AppendPatch(c.pts, c.tris, 180, 180, -24, 24, -24, 24,
                    [](double x, double y) { return P{x, y, 0.1 + 0.05 * std::sin(x / 3)}; });
        cases.push_back(std::move(c));
    }
    {
        // A cylinder of radius 10 mm and height 20 mm with its two caps; the
        // scan runs 1.5 mm past the caps and 1.5 mm past the rims.
        const double R = 10, H = 20;
        Case c{"cylinder"};
        c.faces.push_back(CylinderSide(R, H));
        c.faces.push_back(Disc(R, H, false));
        c.faces.push_back(Disc(R, 0, true));
        c.answers.push_back([=](const P& p) {
            const double rho = std::hypot(p[0], p[1]);
            return Over{p[2] >= 0 && p[2] <= H, rho - R, std::min(std::abs(p[2]), std::abs(p[2] - H))};
        });
        c.answers.push_back(DiscAnswer(R, H, 1));
        c.answers.push_back(DiscAnswer(R, 0, -1));
        AppendPatch(c.pts, c.tris, 240, 90, 0, 2 * kPi, -1.5, H + 1.5, [=](double a, double z) {
            const double rho = R + 0.1 + 0.05 * std::sin(3 * a);
            return P{rho * std::cos(a), rho * std::sin(a), z};
        });
        AppendPatch(c.pts, c.tris, 90, 90, -11.5, 11.5, -11.5, 11.5,
                    [=](double x, double y) { return P{x, y, H + 0.08 + 0.03 * std::cos(x)}; });
        AppendPatch(c.pts, c.tris, 90, 90, -11.5, 11.5, -11.5, 11.5,
                    [=](double x, double y) { return P{x, y, -0.06 - 0.02 * std::sin(y)}; });
        cases.push_back(std::move(c));
    }
    {
        // The sheet with a hole, its scan 0.05 to 0.15 mm off it along its
        // normal, over the hole too.
        auto bz = std::make_shared<Bezier>();
        Case c{"sheet with a hole"};
        c.faces.push_back(HoledSheet(bz));
        c.answers.push_back([bz](const P& p) {
            double u = 0.5, v = 0.5, best = 1e300;
            for (int i = 0; i <= 40; ++i)
                for (int j = 0; j <= 40; ++j) {
                    P s, su, sv;
                    bz->Eval(i / 40.0, j / 40.0, s, su, sv);
                    if (Norm(Sub(p, s)) < best)
                        best = Norm(Sub(p, s)), u = i / 40.0, v = j / 40.0;
                }
            bz->Foot(p, u, v);
            P s, su, sv;
            bz->Eval(u, v, s, su, sv);
            const P n = Cross(su, sv);
            const P d = Sub(p, s);
            // Perpendicular only where the foot is inside the sheet's box.
            const bool perpendicular = std::abs(Dot(d, n)) >= 0.999999 * Norm(d) * Norm(n);
            const double scale = std::sqrt(std::min(Dot(su, su), Dot(sv, sv)));
            const double rim = std::abs(std::hypot(u - 0.5, v - 0.5) - 0.2) * scale;
            const double side = std::min({u, 1 - u, v, 1 - v}) * scale;
            return Over{perpendicular && u > 0 && u < 1 && v > 0 && v < 1 && OutsideHole(u, v),
                        Dot(d, n) / Norm(n), std::min(rim, side)};
        });
        AppendPatch(c.pts, c.tris, 160, 160, 0.02, 0.98, 0.02, 0.98, [bz](double u, double v) {
            P s, su, sv;
            bz->Eval(u, v, s, su, sv);
            const P n = Cross(su, sv);
            return Add(s, n, (0.1 + 0.05 * std::sin(9 * u)) / Norm(n));
        });
        cases.push_back(std::move(c));
    }
    {
        // A sphere cap of radius 15 mm above latitude 0.5, its scan from
        // latitude 0.3 up.
        const double R = 15, v0 = 0.5;
        Case c{"sphere cap"};
        c.faces.push_back(SphereCap(R, v0));
        c.answers.push_back([=](const P& p) {
            const double lat = std::asin(p[2] / Norm(p));
            return Over{lat >= v0, Norm(p) - R, std::abs(lat - v0) * R};
        });
        AppendPatch(c.pts, c.tris, 240, 80, 0, 2 * kPi, 0.3, 1.45, [=](double a, double lat) {
            const double rho = R + 0.1 + 0.04 * std::cos(2 * a);
            return P{rho * std::cos(lat) * std::cos(a), rho * std::cos(lat) * std::sin(a), rho * std::sin(lat)};
        });
        cases.push_back(std::move(c));
    }
    {
        // Two overlapping discs: a wide one at height 0 facing up and a
        // narrow one 3 mm above it facing down; the sheet between them
        // (1.1 to 1.9 mm up) lies over both where they overlap and takes the
        // nearer one, not the first nor the farther one.
        Case c{"overlapping discs"};
        c.faces.push_back(Disc(8, 3, true));
        c.faces.push_back(Disc(20, 0, false));
        c.answers.push_back(DiscAnswer(8, 3, -1));
        c.answers.push_back(DiscAnswer(20, 0, 1));
        AppendPatch(c.pts, c.tris, 180, 180, -24, 24, -24, 24,
                    [](double x, double y) { return P{x, y, 1.5 + 0.4 * std::sin(x / 2 + y / 3)}; });
        cases.push_back(std::move(c));
    }
    {
        // A triangle trimmed out of its plane's square box by straight edges
        // across it, the scan a flat sheet 0.1 mm (waving by 0.05 mm) over
        // all of the box: feet a hair inside and outside the straight trim
        // read the face or nothing.
        const std::array<std::array<double, 2>, 3> corners = {{{-15, -12}, {18, -10}, {-5, 17}}};
        Case c{"triangle"};
        auto face = Triangle(corners);
        c.answers.push_back([corners, inside = face->inside](const P& p) {
            double fromTrim = 1e300;
            for (int k = 0; k < 3; ++k) {
                const auto q = NearestOnSegment(corners[static_cast<std::size_t>(k)],
                                                corners[static_cast<std::size_t>((k + 1) % 3)], p[0], p[1]);
                fromTrim = std::min(fromTrim, std::hypot(q[0] - p[0], q[1] - p[1]));
            }
            return Over{inside(p[0], p[1]), p[2], fromTrim};
        });
        c.faces.push_back(std::move(face));
        AppendPatch(c.pts, c.tris, 200, 200, -19.9, 19.9, -19.9, 19.9,
                    [](double x, double y) { return P{x, y, 0.1 + 0.05 * std::sin(x / 3)}; });
        cases.push_back(std::move(c));
    }
    for (Case& c : cases)
        Check(c);
}
