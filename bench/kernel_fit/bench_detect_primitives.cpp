// Primitive detection on a scanned mechanical part: DetectPrimitives against
// CGAL's Efficient RANSAC on the same points and normals in the same run.
//
// Each detector runs in a child process of its own (so its peak memory is
// its own) `runs` times; printed per detector: wall time (median and best
// of the runs), CPU time of the median run (user + system, all threads),
// peak resident memory of the child, and accuracy against the part's known
// surfaces: for each surface the shape holding most of its points, whether
// it has the right kind, the share of the surface's points it holds, and its
// radius, axis and position errors.
//
// DetectPrimitives runs with its threads picked by size and on one thread
// (CGAL's detection runs on one).
//
// Usage: kernel_fit_bench [points=200000] [runs=5] [sigma=0.05]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "CgalRansac.h"
#include "MechanicalPart.h"
#include "kernel/algo/DetectPrimitives.h"
#include "kernel/algo/PointNormals.h"

namespace {

using mechpart::Vec3;

// A detector's answer: shapes and each point's shape (-1 for none).
struct Detection {
    // Position in this vector is the shape's number, the value that labels holds.
    std::vector<RePrimitive> shapes;
    // One entry per scan point, in the order of scan.points; Report indexes it side by side with
    // the scan's true labels.
    std::vector<int> labels;
};

// One set of tolerances feeds both detectors, so that they are compared on equal terms.
struct Options {
    std::size_t points = 200000;
    int runs = 5;
    double sigma = 0.05;
    // Passed on to DetectPrimitives; main leaves 0 for the run with threads picked by size and
    // sets 1 in a copy for the other.
    int threads = 0;
    // Shared tolerances.
    double epsilon = 0.2;       // 4 sigma
    double cosNormal = 0.9;     // about 26 degrees
    std::size_t minPoints = 200;
    double clusterEpsilon = 1.0;  // CGAL only: gaps between points of one shape
    double probability = 0.05;    // CGAL only
};

// ---------------------------------------------------------------- detectors

Detection RunOurs(const std::vector<Vec3>& pts, const std::vector<Vec3>& nrm, const Options& o)
{
    DetectPrimitivesParams p;
    p.epsilon = o.epsilon;
    // DetectPrimitives takes the tolerance as an angle in radians, CGAL as the cosine itself:
    // acos(0.9) is about 0.451 rad.
    p.normalAngle = std::acos(o.cosNormal);
    p.minPoints = static_cast<int>(o.minPoints);
    p.threads = o.threads;
    const DetectPrimitivesResult r = DetectPrimitives({pts, nrm, {}}, p);
    Detection d;
    // The order must stay that of r.shapes, because r.labels is taken over unchanged and its
    // values are used as indices into d.shapes.
    for (const DetectedPrimitive& s : r.shapes) d.shapes.push_back(s.shape);
    d.labels = r.labels;
    return d;
}

using cgal_ransac::Kernel;
using cgal_ransac::Pwn;
using cgal_ransac::PwnVector;
using cgal_ransac::Ransac;
using cgal_ransac::Traits;

Vec3 E(const Kernel::Point_3& p)
{
    return {CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())};
}

Vec3 E(const Kernel::Vector_3& v)
{
    return {CGAL::to_double(v.x()), CGAL::to_double(v.y()), CGAL::to_double(v.z())};
}

// Translates CGAL's shapes into RePrimitive, so that Report can treat both detectors alike. The
// detector reorders pwn, which is why the caller hands over a fresh copy for each run.
Detection RunCgal(PwnVector& pwn, const Options& o)
{
    Ransac ransac;
    // The values are matched to the fields of cgal_ransac::Settings by position, so their order
    // here must follow the declaration there.
    cgal_ransac::Detect(ransac, pwn, {o.epsilon, o.cosNormal, o.minPoints, o.clusterEpsilon, o.probability});

    Detection d;
    // Points that no shape claims, or whose shape is skipped below, keep -1.
    d.labels.assign(pwn.size(), -1);
    for (const auto& shape : ransac.shapes()) {
        RePrimitive s;
        if (auto* pl = dynamic_cast<CGAL::Shape_detection::Plane<Traits>*>(shape.get())) {
            s.kind = RePrimitiveKind::Plane;
            s.axis = E(pl->plane_normal()).normalized();
            // The point of the plane n.x + d = 0 nearest the coordinate origin, given a unit n.
            // For n = (0, 0, 1) and d = -20 this is (0, 0, 20).
            s.origin = -CGAL::to_double(pl->d()) * s.axis;
        } else if (auto* sp = dynamic_cast<CGAL::Shape_detection::Sphere<Traits>*>(shape.get())) {
            s.kind = RePrimitiveKind::Sphere;
            s.origin = E(sp->center());
            s.radius = CGAL::to_double(sp->radius());
        } else if (auto* cy = dynamic_cast<CGAL::Shape_detection::Cylinder<Traits>*>(shape.get())) {
            s.kind = RePrimitiveKind::Cylinder;
            s.origin = E(cy->axis().point());
            s.axis = E(cy->axis().to_vector()).normalized();
            s.radius = CGAL::to_double(cy->radius());
        } else if (auto* co = dynamic_cast<CGAL::Shape_detection::Cone<Traits>*>(shape.get())) {
            // CGAL's axis runs from the apex into the cone.
            s.kind = RePrimitiveKind::Cone;
            s.halfAngle = CGAL::to_double(co->angle());
            const Vec3 into = E(co->axis()).normalized();
            s.axis = -into;
            // RePrimitive describes a cone by a cross-section: its centre, its radius there and an
            // axis towards the apex. Any section will do; this one lies 10 mm from the apex, so a
            // half-angle of 45 degrees gives a radius of 10.
            s.origin = E(co->apex()) + 10.0 * into;
            s.radius = 10.0 * std::tan(s.halfAngle);
        } else if (auto* to = dynamic_cast<CGAL::Shape_detection::Torus<Traits>*>(shape.get())) {
            s.kind = RePrimitiveKind::Torus;
            s.origin = E(to->center());
            s.axis = E(to->axis()).normalized();
            s.radius = CGAL::to_double(to->major_radius());
            s.radius2 = CGAL::to_double(to->minor_radius());
        } else {
            // Nothing is pushed for an unknown kind, so the numbers of the other shapes stay
            // without gaps.
            continue;
        }
        // The indices refer to the reordered pwn; the tuple's third element leads back to the
        // scan's order. d.shapes.size() is the number this shape is about to get, so the push has
        // to come after the loop.
        for (std::size_t i : shape->indices_of_assigned_points())
            d.labels[std::get<2>(pwn[i])] = static_cast<int>(d.shapes.size());
        d.shapes.push_back(s);
    }
    return d;
}

// ---------------------------------------------------------------- accuracy

double LineAngleDeg(const Vec3& a, const Vec3& b)
{
    // Angle between undirected lines, 0 to 90 degrees: opposite vectors give 0. The vectors need
    // no unit length, as it cancels in the ratio, and atan2 stays accurate for tiny angles, where
    // acos would lose digits.
    return std::atan2(a.cross(b).norm(), std::abs(a.dot(b))) * 180.0 / mechpart::kPi;
}

double DistanceToLine(const Vec3& q, const Vec3& o, const Vec3& d)
{
    const Vec3 w = q - o, u = d.normalized();
    // Takes away the part of w along the line; what is left is perpendicular to it.
    return (w - w.dot(u) * u).norm();
}

// Worst values over the surfaces found with the right kind; missed surfaces and wrong kinds do not
// enter.
struct Errors {
    double radius = 0;    // largest radius error, mm
    double axis = 0;      // largest axis or normal angle, degrees
    double position = 0;  // largest position error, mm
    double angle = 0;     // largest cone half-angle error, degrees
};

// Counts how many points each pair of true surface and detected shape has in common, then judges
// each surface by the shape that holds most of its points. One shape may be the best match of
// several surfaces.
void Report(const mechpart::Scan& scan, const Detection& d, const char* who)
{
    const std::size_t nt = scan.surfaces.size();
    std::vector<std::size_t> truthCount(nt, 0);
    // Keyed by (true surface, detected shape); pairs without common points have no entry.
    std::map<std::pair<int, int>, std::size_t> overlap;
    std::size_t unassigned = 0;
    for (std::size_t i = 0; i < scan.points.size(); ++i) {
        ++truthCount[static_cast<std::size_t>(scan.labels[i])];
        if (d.labels[i] < 0)
            ++unassigned;
        else
            ++overlap[{scan.labels[i], d.labels[i]}];
    }
    Errors worst;
    int rightKind = 0;
    double recallSum = 0.0;
    std::printf("  %-12s %-9s %6s %9s %9s %9s\n", "surface", "found", "share", "radius", "axis deg", "position");
    for (std::size_t t = 0; t < nt; ++t) {
        int best = -1;
        std::size_t most = 0;
        // The map is sorted and the comparison strict, so on a tie the shape with the lower number
        // wins.
        for (const auto& [key, c] : overlap)
            if (key.first == static_cast<int>(t) && c > most) {
                most = c;
                best = key.second;
            }
        const mechpart::Surface& s = scan.surfaces[t];
        // Share of the surface's points that the shape holds; points the shape takes from other
        // surfaces do not lower it. A surface without points gives 0/0, but then best is -1 and
        // the value goes unused.
        const double share = static_cast<double>(most) / static_cast<double>(truthCount[t]);
        if (best < 0) {
            std::printf("  %-12s %-9s %6.3f\n", s.name, "-", 0.0);
            continue;
        }
        const RePrimitive& f = d.shapes[static_cast<std::size_t>(best)];
        const RePrimitive& T = s.truth;
        if (f.kind != T.kind) {
            std::printf("  %-12s %-9s %6.3f  (wrong kind)\n", s.name, RePrimitiveKindName(f.kind), share);
            continue;
        }
        ++rightKind;
        recallSum += share;
        double rad = 0, ang = 0, pos = 0, half = 0;
        // A plane, cylinder or cone can be written with many different origins, so the position
        // error compares only what the surface itself fixes.
        switch (T.kind) {
        case RePrimitiveKind::Plane:
            ang = LineAngleDeg(f.axis, T.axis);
            // Distance of the true reference point from the found plane; the found origin may lie
            // anywhere in that plane.
            pos = std::abs(f.SignedDistance(T.origin));
            break;
        case RePrimitiveKind::Sphere:
            rad = std::abs(f.radius - T.radius);
            pos = (f.origin - T.origin).norm();
            break;
        case RePrimitiveKind::Cylinder:
            rad = std::abs(f.radius - T.radius);
            ang = LineAngleDeg(f.axis, T.axis);
            // The found origin may sit anywhere along the axis, so the distance is taken from the
            // true origin, which is the middle of the surface's length, to the found axis.
            pos = DistanceToLine(T.origin, f.origin, f.axis);
            break;
        case RePrimitiveKind::Cone:
            // Unlike LineAngleDeg this keeps the direction, because a cone opening the other way
            // is a different cone and should show 180 degrees. The clamp keeps rounding from
            // pushing the cosine outside acos's range.
            ang = std::acos(std::clamp(f.axis.normalized().dot(T.axis), -1.0, 1.0)) * 180.0 / mechpart::kPi;
            half = std::abs(f.halfAngle - T.halfAngle) * 180.0 / mechpart::kPi;
            // Origin and radius depend on the section chosen, the apex does not.
            pos = (f.Apex() - T.Apex()).norm();
            break;
        case RePrimitiveKind::Torus:
            rad = std::max(std::abs(f.radius - T.radius), std::abs(f.radius2 - T.radius2));
            ang = LineAngleDeg(f.axis, T.axis);
            pos = (f.origin - T.origin).norm();
            break;
        }
        worst.radius = std::max(worst.radius, rad);
        worst.axis = std::max(worst.axis, ang);
        worst.position = std::max(worst.position, pos);
        worst.angle = std::max(worst.angle, half);
        std::printf("  %-12s %-9s %6.3f %9.4f %9.4f %9.4f%s\n", s.name, RePrimitiveKindName(f.kind), share, rad, ang, pos,
                    T.kind == RePrimitiveKind::Cone ? "  (position: apex; half-angle error below)" : "");
        if (T.kind == RePrimitiveKind::Cone) std::printf("  %-12s half-angle error %.4f deg\n", "", half);
    }
    // The mean share covers only surfaces of the right kind, so it has to be read together with
    // their count.
    std::printf("%s: %zu shapes, %d of %zu surfaces found with the right kind, mean share %.3f, %.2f %% of points unassigned\n",
                who, d.shapes.size(), rightKind, nt, rightKind > 0 ? recallSum / rightKind : 0.0,
                100.0 * static_cast<double>(unassigned) / static_cast<double>(scan.points.size()));
    std::printf("%s: worst radius error %.4f mm, axis %.4f deg, position %.4f mm, cone half-angle %.4f deg\n", who,
                worst.radius, worst.axis, worst.position, worst.angle);
}

// ---------------------------------------------------------------- timing

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs the detector `runs` times in a child process, each run after an
// untimed prepare(); prints times, memory and the accuracy of the last run.
template <class Prep, class Fn>
void Measure(const char* who, const mechpart::Scan& scan, int runs, Prep&& prepare, Fn&& detect)
{
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<double> wall, cpu;
        Detection last;
        for (int r = 0; r < runs; ++r) {
            // Stays outside both clocks, so refilling CGAL's input is not charged to the detector.
            prepare();
            const double c0 = CpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            last = detect();
            const auto t1 = std::chrono::steady_clock::now();
            wall.push_back(std::chrono::duration<double>(t1 - t0).count());
            cpu.push_back(CpuSeconds() - c0);
        }
        // Sorts run numbers instead of times, so that the CPU time printed belongs to the same run
        // as the median wall time.
        std::vector<std::size_t> order(wall.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&wall](std::size_t a, std::size_t b) { return wall[a] < wall[b]; });
        // With 5 runs the third fastest; with an even number the slower of the two middle runs.
        const std::size_t mid = order[order.size() / 2];
        std::printf("%s: wall %.3f s median, %.3f s best of %d runs; CPU %.3f s in the median run\n", who, wall[mid],
                    wall[order.front()], runs, cpu[mid]);
        Report(scan, last, who);
        std::fflush(stdout);
        // Leaves without the parent's exit handlers and without flushing stdio, hence the fflush
        // just before.
        _exit(0);
    }
    int status = 0;
    rusage u{};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children so far.
    wait4(pid, &status, 0, &u);
    // Linux gives ru_maxrss in kilobytes.
    std::printf("%s: peak memory of its process %.1f MB\n\n", who, static_cast<double>(u.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (argc > 1) o.points = std::strtoul(argv[1], nullptr, 10);
    // Measure needs at least one run to have a median; text that is no number counts as 0 and so
    // becomes 1.
    if (argc > 2) o.runs = std::max(1, std::atoi(argv[2]));
    if (argc > 3) o.sigma = std::atof(argv[3]);
    // Replaces the default, so the tolerance follows the noise: sigma 0.1 gives 0.4 mm.
    o.epsilon = 4.0 * o.sigma;

    // The fixed seed gives the same points for the same arguments. Their number can differ
    // slightly from o.points, since each surface's share is rounded by itself.
    const mechpart::Scan scan = mechpart::MakeScan(o.points, o.sigma, 2024);
    EstimatePointNormalsParams np;
    np.neighbours = 12;
    const auto n0 = std::chrono::steady_clock::now();
    const EstimatePointNormalsResult normals = EstimatePointNormals(scan.points, np);
    const auto n1 = std::chrono::steady_clock::now();
    std::printf("Mechanical part: %zu points on %zu surfaces, noise sigma %.3f mm; epsilon %.3f mm, normal cosine %.2f, "
                "at least %zu points a shape\n",
                scan.points.size(), scan.surfaces.size(), o.sigma, o.epsilon, o.cosNormal, o.minPoints);
    std::printf("Normals for both (12 neighbours, PCA): %.3f s, not counted below\n\n",
                std::chrono::duration<double>(n1 - n0).count());

    PwnVector pwn;
    pwn.reserve(scan.points.size());
    for (std::size_t i = 0; i < scan.points.size(); ++i) {
        const Vec3& p = scan.points[i];
        const Vec3& n = normals.normals[i];
        // The index i travels with the point, so RunCgal can label it in the scan's order after
        // the detector has moved it.
        pwn.emplace_back(Kernel::Point_3(p.x(), p.y(), p.z()), Kernel::Vector_3(n.x(), n.y(), n.z()), i);
    }

    Measure("DetectPrimitives (threads by size)", scan, o.runs, [] {}, [&] { return RunOurs(scan.points, normals.normals, o); });
    // A copy, because the CGAL measurement below still reads o.
    Options one = o;
    one.threads = 1;
    Measure("DetectPrimitives (1 thread)", scan, o.runs, [] {}, [&] { return RunOurs(scan.points, normals.normals, one); });
    PwnVector input;
    // Each run starts from the untouched pwn. The assignment happens in the child, so the parent's
    // input stays empty.
    Measure("CGAL Efficient_RANSAC", scan, o.runs, [&] { input = pwn; }, [&] { return RunCgal(input, o); });
    return 0;
}
