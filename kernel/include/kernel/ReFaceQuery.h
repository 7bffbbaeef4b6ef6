// What a measurement against the faces of a CAD model asks of one face:
// its parameter box and surface, its trimmed closest point, whether a point
// of its surface lies on it, and its edges.  The kernel's measuring works on
// this interface alone; the add-in answers it from the host's geometry,
// tests from exact analytic faces.
//
// Lengths are in model units, (u, v) in the face's own surface parameters.
// The measuring asks every question from the thread that called it.
#pragma once

#include <array>
#include <memory>

class ReBSurface;

// One edge of a face: its two ends, its curve's parameter range and length.
struct ReFaceEdge {
    std::array<double, 3> start{0, 0, 0}, end{0, 0, 0};
    double t0 = 0, t1 = 0;
    double length = 0;  // 0 when the curve's length is not known
};

class ReFaceQuery {
public:
    using Point = std::array<double, 3>;

    virtual ~ReFaceQuery() = default;

    // The face's own (trimmed) parameter box; false when it has none (or no surface).
    virtual bool ParamBox(double& u0, double& u1, double& v0, double& v1) const = 0;
    // Whether the face runs against its surface's normal.
    virtual bool Reversed() const = 0;
    // The surface's period along u and v; 0 where it is not periodic.
    virtual void Periods(double& pu, double& pv) const = 0;
    // The face's area (0 when not known).
    virtual double Area() const = 0;
    // The face's axis-aligned box; false when it has none.
    virtual bool Box(Point& lo, Point& hi) const = 0;
    // The surface's B-spline form over its own (u, v), when it is a B-spline
    // surface; null otherwise.
    virtual std::unique_ptr<ReBSurface> SplineForm() const = 0;
    // Point and normal of the surface at (u, v); the normal is the
    // surface's (not the face's sense), of any length.
    virtual bool Evaluate(double u, double v, Point& at, Point& normal) const = 0;
    // The closest point of the trimmed face to p and its (u, v); false when
    // there is none.  Never a point beyond the face's boundary by more than
    // the modeler's tolerance.
    virtual bool Closest(const Point& p, Point& at, double& u, double& v) const = 0;
    // Whether `at`, the surface's point at (u, v), lies on the trimmed face
    // (its boundary included).  By default: the face's closest point to it
    // is the point itself, within `Tolerance()`.
    virtual bool Contains(double u, double v, const Point& at) const;
    // The modeler's tolerance: how far a point may lie from the face and
    // still count as on it (model units).
    virtual double Tolerance() const { return 1.0000000116860974e-07; }

    // The face's edges: their count, each edge's ends and range, and its point at t.
    virtual int EdgeCount() const = 0;
    virtual bool Edge(int e, ReFaceEdge& out) const = 0;
    virtual bool EdgePoint(int e, double t, Point& at) const = 0;
};

inline bool ReFaceQuery::Contains(double, double, const Point& at) const
{
    Point foot;
    double u, v;
    if (!Closest(at, foot, u, v))
        return false;
    const double dx = foot[0] - at[0], dy = foot[1] - at[1], dz = foot[2] - at[2];
    return dx * dx + dy * dy + dz * dz <= Tolerance() * Tolerance();
}
