// Local shape of a set of mesh faces, shared by the segmentation and the
// surface extractors (not part of the public interface): the faces with a
// compact vertex numbering, their edge neighbours, normals and areas, and per
// vertex a quadric height field fitted over a neighbourhood of fixed radius
// (refined normal, principal curvatures, fit residual).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ReMesh;

namespace ReLocalShape {

using Vec3 = Eigen::Vector3d;

// Threads for a pass over n items: the caller's count, else by size.
int ThreadsFor(int requested, std::int64_t n);

// Runs fn(worker, begin, end) over [0, n) in blocks of a fixed size on
// `threads` threads (worker = 0 .. threads - 1, for scratch space); between
// rounds of blocks the calling thread calls report(done items) and stops when
// it answers false.  True when every block ran.  The blocks do not depend on
// the thread count.
constexpr std::int64_t kBlockSize = 8192;
bool RunBlocks(int threads, std::int64_t n, const std::function<void(int, std::int64_t, std::int64_t)>& fn,
               const std::function<bool(std::int64_t)>& report);

struct FaceSet {
    std::vector<int> meshFace;              // local face -> mesh face id
    std::vector<int> meshVertex;            // local vertex -> mesh vertex id
    std::vector<std::array<int, 3>> corner;  // local vertex ids of each face
    // Local face across the edge from corner k to corner k + 1; -1 on the
    // border of the set and on edges shared by more than two faces.
    std::vector<std::array<int, 3>> adj;
    std::vector<Vec3> pos;       // vertex positions
    std::vector<Vec3> normal;    // unit face normals (zero for a degenerate face)
    std::vector<double> area;    // face areas
    std::vector<int> vfStart;    // vertex -> faces, compressed rows
    std::vector<int> vfList;
    double meanEdge = 0.0;       // mean edge length
    double diagonal = 0.0;       // diagonal of the vertices' bounding box

    int NumFaces() const { return static_cast<int>(corner.size()); }
    int NumVertices() const { return static_cast<int>(pos.size()); }
    Vec3 Centroid(int f) const { return (pos[corner[f][0]] + pos[corner[f][1]] + pos[corner[f][2]]) / 3.0; }
};

// Gathers the listed faces of the mesh (all live faces when faces is null).
// Deleted and repeated faces are skipped.  False, with a reason, when a face
// id is out of range or a face names a vertex out of range; the mesh is only
// read.
bool BuildFaceSet(const ReMesh& mesh, const std::vector<int>* faces, int threads, FaceSet& out, std::string& reason);
// The same from plain arrays (for callers holding their own triangles).
void BuildFaceSet(const std::vector<Vec3>& points, const std::vector<std::array<int, 3>>& triangles, int threads,
                  FaceSet& out);

// Quadric height field z = c0 x^2 + c1 xy + c2 y^2 + c3 x + c4 y + c5 in the
// frame (origin, e1, e2, n).
struct LocalQuadric {
    Vec3 origin = Vec3::Zero();
    Vec3 e1 = Vec3::UnitX(), e2 = Vec3::UnitY(), n = Vec3::UnitZ();
    double c[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;          // neighbours used
    double residual = 0.0;  // unbiased rms of the height residuals
    bool ok = false;

    double Height(double x, double y) const { return c[0] * x * x + c[1] * x * y + c[2] * y * y + c[3] * x + c[4] * y + c[5]; }
    // Distance of p from the height field (first order) and the field's unit
    // normal below p.
    double Distance(const Vec3& p) const;
    Vec3 NormalAt(const Vec3& p) const;
};

// Per-vertex summary of the local fit.
struct VertexShape {
    float normal[3] = {0, 0, 0};  // refined unit normal
    float k1 = 0, k2 = 0;         // principal curvatures, k1 >= k2, positive bending towards the normal
    float residual = 0;           // unbiased rms residual of the fit (model units)
};

// Fits vertex v's neighbourhood: vertices reached through faces whose
// distance from v is at most radius (v included).  stamp is scratch of one
// int per vertex, none equal to mark on entry (mark is left on the vertices
// visited); scratch is any vector.
LocalQuadric FitVertex(const FaceSet& fs, int v, double radius, std::vector<int>& stamp, int mark,
                       std::vector<int>& scratch);

// Fits every vertex; false when report stopped it.
bool FitAllVertices(const FaceSet& fs, double radius, int threads, std::vector<VertexShape>& out,
                    const std::function<bool(std::int64_t)>& report);

// Median of the vertex residuals (the noise of the data, in model units).
double NoiseLevel(const std::vector<VertexShape>& shape);

// Angle tolerance for telling a face from its surface, degrees: from the
// scatter of the face normals about the fitted vertex normals (shape as
// FitAllVertices gives it), three times its median plus 8, within 15-40.
double AutomaticAngle(const FaceSet& fs, const std::vector<VertexShape>& shape, int threads);

// The noise of the faces, model units: the median residual of the vertices'
// local fits (those whose fits lie exactly in one plane left out), at most
// four times the lower quartile of the bends between neighbouring faces
// (EdgeBend) where the fits span edges.  The one measure
// of a scan's noise for decomposing it and for choosing its regions' kinds.
// angle: the angle tolerance in degrees (bends past it are edges).
double MeasureNoise(const FaceSet& fs, const std::vector<VertexShape>& shape, double angle);

// The given quantile, over the edges between two faces that do not lie
// exactly in one plane, of how far each face's far corner lies from the
// other face's plane (the mean of the two ways round), model units.  0 when
// there is no such edge, or when the quantile falls among the edges turning
// past the angle (degrees): the faces are flat between edges.
double EdgeBend(const FaceSet& fs, double angle, double quantile);

// Default neighbourhood radius: 2.5 mean edge lengths.
inline double DefaultRadius(const FaceSet& fs)
{
    return 2.5 * fs.meanEdge;
}

}  // namespace ReLocalShape
