// The surfaces of a scan's regions: the kinds' fitters, and the automatic
// run's choice of each region's kind by its noise.
#include "kernel/algo/RegionSurfaceExtraction.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <array>
#include <utility>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "MeshLocalShape.h"
#include "kernel/algo/FitPrimitive.h"
#include "kernel/algo/QuadricExtraction.h"
#include "kernel/algo/SurfaceFitting.h"
#include "kernel/algo/SurfaceMeshSampling.h"

namespace {

// Regions with fewer vertices than this are also fitted on an even spread
// of points over their faces.
constexpr int kUniformBelow = 1000;
constexpr double kNoResultError = 1e16;

// A curved fit whose radius is many times the size of its points is the
// plane they lie on, not a sphere, cylinder or cone of that kind.
constexpr double kFlatRadiusFactor = 10.0;
constexpr const char* kFlatText = "the points are flat within their noise";

// Extension of a quadric for trimming, in percent of its extents.
constexpr double kQuadricExtension = 40.0;

bool IsQuadricKind(ObjectType t)
{
    return t == OT_QUADRICPLANE || t == OT_QUADRICCYLINDER || t == OT_QUADRICCONE || t == OT_QUADRICSPHERE;
}

// Why a fit made nothing: the kernel's code and words.
struct Refusal {
    ReFitRefusal code = ReFitRefusal::None;
    std::string text;
    void Set(ReFitRefusal c, std::string t = {})
    {
        code = c;
        text = t.empty() ? ReFitRefusalText(c) : std::move(t);
    }
};

// Runs one extractor of the cloud's kind; on failure `why` gets the
// kernel's reason.
std::unique_ptr<ReEntity> FitCloud(const RePointCloud& cloud, ObjectType type, double& err, int flag, int iterations,
                                   Refusal& why)
{
    ReExtractParams params;
    params.flag = flag;
    params.maxIterations = iterations;
    ReExtractResult r = ReExtractQuadric(cloud, type, params);
    if (!r.IsDone()) {
        why.Set(r.refusal, r.reason);
        return nullptr;
    }
    err = r.error;
    return std::move(r.surface);
}

// The torus of a mesh, its RMS and largest distance in rms and maxDev; null
// with the kernel's reason in `why` when there is none.
std::unique_ptr<ReEntity> FitTorus(const ReMesh& mesh, int flag, int iterations, double& rms, double& maxDev,
                                   Refusal& why)
{
    ReExtractParams params;
    params.flag = flag;
    params.maxIterations = iterations;
    ReExtractResult r = ReExtractTorus(mesh, params);
    if (!r.IsDone()) {
        why.Set(r.refusal, r.reason);
        return nullptr;
    }
    rms = r.error;
    maxDev = r.maxDeviation;
    return std::move(r.surface);
}

// Whether every point of the surface over its parameter range (a grid of
// samples) lies within the mesh's box grown by `reach`: the box along the
// model's axes and the box along the vertices' principal axes (tight round
// a slanted region) alike.  A surface over a hole in the mesh stays inside;
// one that swings out over a part of its square the mesh leaves empty, or
// between noisy points, does not.
bool StaysInMeshBox(const ReBSurface& s, const ReMesh& mesh, double reach)
{
    const int nv = mesh.GetNumOfVertices();
    if (nv == 0) return false;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (int i = 0; i < nv; ++i) {
        const ReVertex& v = mesh.GetVertexAt(i);
        mean += Eigen::Vector3d(v[0], v[1], v[2]);
    }
    mean /= nv;
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (int i = 0; i < nv; ++i) {
        const ReVertex& v = mesh.GetVertexAt(i);
        const Eigen::Vector3d d = Eigen::Vector3d(v[0], v[1], v[2]) - mean;
        cov += d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(cov);
    const Eigen::Matrix3d frames[2] = {Eigen::Matrix3d::Identity(),
                                       eig.info() == Eigen::Success ? Eigen::Matrix3d(eig.eigenvectors().transpose())
                                                                    : Eigen::Matrix3d::Identity()};
    Eigen::AlignedBox3d boxes[2];
    for (int i = 0; i < nv; ++i) {
        const ReVertex& v = mesh.GetVertexAt(i);
        for (int b = 0; b < 2; ++b) boxes[b].extend(frames[b] * Eigen::Vector3d(v[0], v[1], v[2]));
    }
    for (Eigen::AlignedBox3d& b : boxes) {
        b.min().array() -= reach;
        b.max().array() += reach;
    }
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    if (!s.GetParameterRange(u0, u1, v0, v1)) return false;
    constexpr int kSamples = 40;
    for (int i = 0; i <= kSamples; ++i)
        for (int j = 0; j <= kSamples; ++j) {
            RePoint<double> q;
            if (!s.EvaluatePoint(u0 + (u1 - u0) * i / kSamples, v0 + (v1 - v0) * j / kSamples, q)) return false;
            const Eigen::Vector3d p(q[0], q[1], q[2]);
            for (int b = 0; b < 2; ++b)
                if (!boxes[b].contains(frames[b] * p)) return false;
        }
    return true;
}

// The free-form surface of a mesh, measured against it on a 20 x 20 grid;
// null with the fit's reason in `why`.  With a reach (above 0) the surface
// stays within the mesh's box grown by it: a fit that strays over a part of its square
// the mesh leaves empty, or swings between noisy points, is made again
// smoother, then over the mesh's map onto the square without refinement,
// then over the other parameterisation, and the first that stays near is
// taken; none: null.
std::unique_ptr<ReEntity> FitFreeform(const ReMesh& mesh, ReSurfaceFitParams params, double reach, double& mean,
                                      double& maxDev, std::string& why, bool& stopped)
{
    ReSurfaceFitResult fit = FitSurfaceToMesh(mesh, params);
    stopped = fit.IsStopped();
    if (!fit.IsDone() || !fit.pSurface) {
        why = fit.reason;
        return nullptr;
    }
    const auto inside = [&](const ReSurfaceFitResult& f) { return StaysInMeshBox(*f.pSurface, mesh, reach); };
    if (reach > 0.0 && !inside(fit)) {
        const ReSurfaceParameterisation other =
            fit.bMeshParameterisation ? ReSurfaceParameterisation::Plane : ReSurfaceParameterisation::Mesh;
        const double smooth = std::max(params.dSmoothing, 0.8);
        struct Try {
            ReSurfaceParameterisation how;
            double smoothing;
            bool refine;
        };
        // Smoother first; then the mesh's own map onto the square with its
        // first knots only (the noise then has no spans to swing in); then
        // the other parameterisation.
        const Try tries[] = {{params.eParameterisation, smooth, params.bRefine},
                             {ReSurfaceParameterisation::Mesh, smooth, false},
                             {other, params.dSmoothing, params.bRefine},
                             {other, smooth, params.bRefine}};
        bool found = false;
        for (const auto& [how, smoothing, refine] : tries) {
            ReSurfaceFitParams again = params;
            again.eParameterisation = how;
            again.dSmoothing = smoothing;
            again.bRefine = refine;
            ReSurfaceFitResult next = FitSurfaceToMesh(mesh, again);
            if (next.IsStopped()) {
                stopped = true;
                why = next.reason;
                return nullptr;
            }
            if (next.IsDone() && next.pSurface && inside(next)) {
                fit = std::move(next);
                found = true;
                break;
            }
        }
        if (!found) {
            why = "the free-form surface reaches far past the region";
            return nullptr;
        }
    }
    std::unique_ptr<ReBSurface> b = std::move(fit.pSurface);
    surfsampling::DistanceRange range;
    surfsampling::ParameterDomain domain;
    double sampledMean = -1.0;
    surfsampling::SampleSurfaceAgainstMesh(b.get(), &mesh, 20, 20, range, sampledMean, domain);
    mean = sampledMean;
    maxDev = range.max;
    b->SetColor(ReColor(204, 48, 210));
    b->m_bFittedFromMesh = 1;
    return b;
}

// The clouds of one region or mesh: its vertices and, for a small one, an
// even spread over its faces.
struct RegionClouds {
    std::unique_ptr<RePointCloud> vertices, uniform;
    int n = 0;

    explicit RegionClouds(const ReEntity& source)
    {
        if (const auto* sub = dynamic_cast<const ReSubMesh*>(&source)) {
            vertices.reset(sub->ConvertToPointCloud());
            n = vertices ? vertices->GetNumOfPoints() : 0;
            if (vertices && n < kUniformBelow) uniform.reset(sub->ConvertToUniformPointCloud());
        } else if (const auto* mesh = dynamic_cast<const ReMesh*>(&source)) {
            vertices.reset(mesh->ConvertToPointCloud());
            n = vertices ? vertices->GetNumOfPoints() : 0;
            if (vertices && n < kUniformBelow) uniform.reset(mesh->ConvertToUniformPointCloud());
        }
    }
};

bool IsDegenerateCurvedFit(const ReEntity& s, const RePointCloud& cloud)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int i = 0; i < cloud.GetNumOfPoints(); ++i) {
        const RePointCloudPoint& p = cloud.GetPointAt(i);
        const double x[3] = {p.X(), p.Y(), p.Z()};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], x[k]);
            hi[k] = std::max(hi[k], x[k]);
        }
    }
    const double size = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    double radius = 0.0;
    if (const auto* sp = dynamic_cast<const ReQuadricSphere*>(&s)) radius = sp->m_dRadius;
    else if (const auto* cy = dynamic_cast<const ReQuadricCylinder*>(&s)) radius = cy->m_dRadius;
    else if (const auto* co = dynamic_cast<const ReQuadricCone*>(&s)) radius = std::max(co->m_dBaseRadius, co->m_dTopRadius);
    else return false;
    return !(radius <= kFlatRadiusFactor * size);
}

// The source's mesh: itself, or one built from the region (kept in `built`).
const ReMesh* MeshOf(const ReEntity& source, std::unique_ptr<ReMesh>& built)
{
    if (const auto* mesh = dynamic_cast<const ReMesh*>(&source)) return mesh;
    if (const auto* sub = dynamic_cast<const ReSubMesh*>(&source)) built.reset(sub->BuildMeshFromSubMesh());
    return built.get();
}

ReSurfaceOfKindResult Finish(std::unique_ptr<ReEntity> s, ObjectType kind, std::string why)
{
    ReSurfaceOfKindResult r;
    r.made.kind = kind;
    if (!s) {
        r.Refuse(std::move(why));
        return r;
    }
    r.made.surface = std::move(s);
    r.status = ReAlgoStatus::Done;
    return r;
}

// The quadric kinds: both clouds, the fit nearer to its points kept.
ReSurfaceOfKindResult FitQuadricKind(const ReEntity& source, ObjectType type, const ReRegionExtractionParams& params)
{
    const RegionClouds c(source);
    // The even spread is made from the vertices: it adds no measured
    // points, so the vertices alone must be enough to fix the kind.
    if (!c.vertices || c.n < ReExtractionMinimumPoints(type))
        return Finish(nullptr, type, ReFitRefusalText(ReFitRefusal::TooFewPoints));
    double errP = kNoResultError, errU = kNoResultError;
    Refusal why, whyU;
    std::unique_ptr<ReEntity> a = FitCloud(*c.vertices, type, errP, 1, params.maxIterations, why);
    std::unique_ptr<ReEntity> b = c.uniform ? FitCloud(*c.uniform, type, errU, 1, params.maxIterations, whyU) : nullptr;
    const bool okP = a != nullptr, okU = b != nullptr;
    std::unique_ptr<ReEntity> s = errU > errP ? std::move(a) : std::move(b);
    if (okP && !okU) why = whyU;
    if (auto* cyl = dynamic_cast<ReQuadricCylinder*>(s.get()); cyl && !(cyl->m_dLength >= 1e-16)) {
        s.reset();
        why.Set(ReFitRefusal::Degenerate);
    }
    if (s && IsDegenerateCurvedFit(*s, *c.vertices)) {
        s.reset();
        why.Set(ReFitRefusal::Coplanar, kFlatText);
    }
    if (s) static_cast<ReQuadric*>(s.get())->AdjustParameter(100, kQuadricExtension);
    return Finish(std::move(s), type, why.text);
}

template <ObjectType Kind>
ReSurfaceOfKindResult FitQuadric(const ReEntity& source, const ReRegionExtractionParams& params)
{
    return FitQuadricKind(source, Kind, params);
}

ReSurfaceOfKindResult FitTorusKind(const ReEntity& source, const ReRegionExtractionParams& params)
{
    std::unique_ptr<ReMesh> built;
    const ReMesh* mesh = MeshOf(source, built);
    if (mesh == nullptr) return Finish(nullptr, OT_TORUSSURFACE, "the region has no faces");
    Refusal why;
    double rms = 0.0, maxDev = 0.0;
    std::unique_ptr<ReEntity> s = FitTorus(*mesh, 1, params.maxIterations, rms, maxDev, why);
    ReSurfaceOfKindResult r = Finish(std::move(s), OT_TORUSSURFACE, why.text);
    r.made.tolerance = r.made.first = rms;
    r.made.second = maxDev;
    return r;
}

// An extrusion or revolution: the compound of the swept surfaces the mesh
// falls into.
template <class Compound, int (Compound::*Extract)(const ReMesh*, int, double&, double&), ObjectType Kind>
ReSurfaceOfKindResult FitSweptKind(const ReEntity& source, const ReRegionExtractionParams&)
{
    std::unique_ptr<ReMesh> built;
    const ReMesh* mesh = MeshOf(source, built);
    if (mesh == nullptr) return Finish(nullptr, Kind, "the region has no faces");
    double f1 = 0.0, f2 = 0.0;
    auto c = std::make_unique<Compound>();
    std::unique_ptr<ReEntity> s;
    if (((*c).*Extract)(mesh, 1, f1, f2) != 0) s = std::move(c);
    ReSurfaceOfKindResult r = Finish(std::move(s), Kind, {});
    r.made.first = f1, r.made.second = f2;
    return r;
}

ReSurfaceOfKindResult FitRuledKind(const ReEntity& source, const ReRegionExtractionParams&)
{
    std::unique_ptr<ReMesh> built;
    const ReMesh* mesh = MeshOf(source, built);
    if (mesh == nullptr) return Finish(nullptr, OT_RULEDSURFACE, "the region has no faces");
    double f1 = 0.0, f2 = 0.0;
    std::unique_ptr<ReEntity> s(ReRuledSurface::s_ExtractSurface(mesh, f1, f2, 1));
    ReSurfaceOfKindResult r = Finish(std::move(s), OT_RULEDSURFACE, {});
    r.made.tolerance = r.made.first = f1;
    r.made.second = f2;
    return r;
}

ReSurfaceOfKindResult FitFreeformKind(const ReEntity& source, const ReRegionExtractionParams& params)
{
    std::unique_ptr<ReMesh> built;
    const ReMesh* mesh = MeshOf(source, built);
    if (mesh == nullptr) return Finish(nullptr, OT_BSURFACE, "the region has no faces");
    ReSurfaceFitParams fit;
    fit.dTolerance = params.dFreeformTolerance;
    fit.dSmoothing = 0.3;
    fit.progress = params.progress;
    fit.threads = params.threads > 0 ? params.threads : mesh->m_nBuildThreads;
    double mean = 0.0, maxDev = 0.0;
    std::string why;
    bool stopped = false;
    std::unique_ptr<ReEntity> s = FitFreeform(*mesh, fit, params.dFreeformReach, mean, maxDev, why, stopped);
    ReSurfaceOfKindResult r = Finish(std::move(s), OT_BSURFACE, why);
    if (stopped) r.Stop(why);
    r.made.tolerance = params.dFreeformTolerance;
    r.made.first = mean, r.made.second = maxDev;
    return r;
}

constexpr ReSurfaceKindFitter kFitters[] = {
    {OT_QUADRICPLANE, true, &FitQuadric<OT_QUADRICPLANE>},
    {OT_QUADRICCYLINDER, true, &FitQuadric<OT_QUADRICCYLINDER>},
    {OT_QUADRICCONE, true, &FitQuadric<OT_QUADRICCONE>},
    {OT_QUADRICSPHERE, true, &FitQuadric<OT_QUADRICSPHERE>},
    {OT_TORUSSURFACE, false, &FitTorusKind},
    {OT_EXTRUDESURFACE, false,
     &FitSweptKind<ReCompoundExtrudeSurface, &ReCompoundExtrudeSurface::ExtractExtrudeSurface, OT_EXTRUDESURFACE>},
    {OT_REVOLVESURFACE, false,
     &FitSweptKind<ReCompoundRevolveSurface, &ReCompoundRevolveSurface::ExtractRevolveSurface, OT_REVOLVESURFACE>},
    {OT_RULEDSURFACE, false, &FitRuledKind},
    {OT_BSURFACE, false, &FitFreeformKind},
};

// The run's progress: the share of the regions done after each surface.
struct RunProgress {
    const ReProgress& progress;
    int total = 0, done = 0;
    void Made()
    {
        ++done;
        Report();
    }
    void Report() const { progress.ReportShare(total > 0 ? 100 * std::clamp(done, 0, total) / total : 100); }
};

// ------------------------------------------------------------ kind choice

// A kind fits a region when this many noise widths hold the share of its
// area below: the automatic fits and the decomposition's distance gate use
// the same multiple.
constexpr double kNoiseWidths = 3.0;
// The share of a region's area that must lie within that distance of the
// fit (Gaussian noise leaves 0.3 % outside; the rest is room for border
// faces the decomposition gave to the wrong side of an edge).
constexpr double kCoveredShare = 0.9;
// Below any noise: the fit of an exact mesh is measured to this share of
// the region's size (single-precision vertices).
constexpr double kExactFloor = 1e-6;

// The primitive kinds in the order the run tries them: the first that fits
// a region within its noise is its kind.  Surfaces of revolution with a
// straight profile come before the sphere, whose narrow band a cone or
// cylinder imitates as well as a sphere imitates theirs.
constexpr RePrimitiveKind kKindOrder[] = {RePrimitiveKind::Plane, RePrimitiveKind::Cylinder, RePrimitiveKind::Cone,
                                          RePrimitiveKind::Sphere, RePrimitiveKind::Torus};

ObjectType TypeOfKind(RePrimitiveKind kind)
{
    switch (kind) {
    case RePrimitiveKind::Plane: return OT_QUADRICPLANE;
    case RePrimitiveKind::Cylinder: return OT_QUADRICCYLINDER;
    case RePrimitiveKind::Cone: return OT_QUADRICCONE;
    case RePrimitiveKind::Sphere: return OT_QUADRICSPHERE;
    case RePrimitiveKind::Torus: return OT_TORUSSURFACE;
    }
    return OT_UNKNOWN;
}

// The noise of the listed faces of the mesh, measured as the decomposition
// measures it: -1 when the faces give no figure (too few for a local fit),
// NaN when stopped.
double MeasuredNoise(const ReMesh& mesh, const std::vector<int>& faces, const ReRegionExtractionParams& params)
{
    ReLocalShape::FaceSet fs;
    std::string why;
    const int threads = ReLocalShape::ThreadsFor(params.threads, static_cast<std::int64_t>(faces.size()));
    if (!ReLocalShape::BuildFaceSet(mesh, &faces, threads, fs, why) || fs.NumFaces() == 0) return -1.0;
    std::vector<ReLocalShape::VertexShape> shape;
    if (!ReLocalShape::FitAllVertices(fs, ReLocalShape::DefaultRadius(fs), threads, shape,
                                      [&](std::int64_t) { return !params.progress.Stopped(); }))
        return std::numeric_limits<double>::quiet_NaN();
    if (std::none_of(shape.begin(), shape.end(), [](const ReLocalShape::VertexShape& v) { return v.residual >= 0.0f; }))
        return -1.0;
    return ReLocalShape::MeasureNoise(fs, shape, ReLocalShape::AutomaticAngle(fs, shape, threads));
}

// The noise of each region: its own, at most the scan's under all the
// regions of its parent mesh, both measured as the decomposition measures
// it (so the kinds are judged within the noise the regions were grown
// with).  A region's own fits stay inside it, so a flat side keeps the
// scan's true scatter; but they cannot follow a surface curved tightly for
// their neighbourhood (a small fillet), which raises its own figure, while
// the noise of one scan does not change from region to region.  A region
// too small for a figure of its own takes the scan's; 0 (the exact-mesh
// floor alone) when neither gives one.  Empty when stopped.
std::vector<double> RegionNoise(const std::vector<ReSubMesh*>& regions, const ReRegionExtractionParams& params)
{
    std::map<const ReMesh*, std::vector<int>> facesOf;
    for (const ReSubMesh* region : regions)
        if (const ReMesh* parent = region->GetParentMesh()) {
            std::vector<int>& faces = facesOf[parent];
            faces.insert(faces.end(), region->GetFaceIDs().begin(), region->GetFaceIDs().end());
        }
    std::map<const ReMesh*, double> scan;
    for (const auto& [parent, faces] : facesOf) {
        const double n = MeasuredNoise(*parent, faces, params);
        if (std::isnan(n)) return {};
        scan[parent] = n;
    }
    std::vector<double> noise(regions.size(), 0.0);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const ReMesh* parent = regions[i]->GetParentMesh();
        if (parent == nullptr) continue;
        const double whole = scan[parent];
        const double own = MeasuredNoise(*parent, regions[i]->GetFaceIDs(), params);
        if (std::isnan(own)) return {};
        noise[i] = own < 0.0 ? std::max(whole, 0.0) : whole < 0.0 ? own : std::min(own, whole);
    }
    return noise;
}

// How a fit meets a region: the share of the area of samples [begin, end)
// within the tolerance of the surface.
double CoveredShare(const ReFitSampleSet& samples, std::size_t begin, std::size_t end, const RePrimitive& shape,
                    double tolerance)
{
    double inside = 0.0, total = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double w = samples.weights.empty() ? 1.0 : samples.weights[i];
        total += w;
        if (std::abs(shape.SignedDistance(samples.points[i])) <= tolerance) inside += w;
    }
    return total > 0.0 ? inside / total : 0.0;
}

// The samples of one or more regions, one after the other; part k holds
// samples [start[k], start[k + 1]).
struct PartSamples {
    ReFitSampleSet set;
    std::vector<std::size_t> start{0};
};

PartSamples SamplesOf(const std::vector<const ReMesh*>& parts)
{
    PartSamples out;
    for (const ReMesh* mesh : parts) {
        ReFitSampleSet one = ReFitSamplesFromMesh(*mesh);
        out.set.points.insert(out.set.points.end(), one.points.begin(), one.points.end());
        out.set.normals.insert(out.set.normals.end(), one.normals.begin(), one.normals.end());
        out.set.weights.insert(out.set.weights.end(), one.weights.begin(), one.weights.end());
        out.start.push_back(out.set.points.size());
    }
    return out;
}

// The least covered share of the parts.
double LeastCoveredShare(const PartSamples& samples, const RePrimitive& shape, double tolerance)
{
    double least = 1.0;
    for (std::size_t k = 0; k + 1 < samples.start.size(); ++k)
        least = std::min(least, CoveredShare(samples.set, samples.start[k], samples.start[k + 1], shape, tolerance));
    return least;
}

// The kind's fit to the regions when it lies within the tolerance over the
// covered share of each region's area.  Faces of a neighbour on a region's
// border pull a least-squares fit off the region's own points: a fit that
// does not cover enough is fitted again without the points beyond the
// larger of the tolerance and a few of its own RMS distances, a few times.
std::optional<FitPrimitiveResult> FitWithinNoise(const PartSamples& samples, RePrimitiveKind kind, double tolerance,
                                                 const ReRegionExtractionParams& params)
{
    constexpr int kTrimRounds = 3;
    constexpr double kTrimWidths = 2.5;
    FitPrimitiveParams fp;
    fp.maxIterations = params.maxIterations;
    fp.threads = params.threads;
    FitPrimitiveResult fit = FitPrimitive(samples.set.View(), kind, fp);
    if (!fit.Ok()) return std::nullopt;
    double share = LeastCoveredShare(samples, fit.shape, tolerance);
    FitPrimitiveResult trimmed = fit;
    for (int round = 0; round < kTrimRounds && share < kCoveredShare; ++round) {
        if (params.progress.Stopped()) return std::nullopt;
        const double cut = std::max(tolerance, kTrimWidths * trimmed.rms);
        ReFitSampleSet inliers = samples.set;
        if (inliers.weights.empty()) inliers.weights.assign(inliers.points.size(), 1.0);
        for (std::size_t i = 0; i < inliers.points.size(); ++i)
            if (std::abs(trimmed.shape.SignedDistance(inliers.points[i])) > cut) inliers.weights[i] = 0.0;
        FitPrimitiveParams again = fp;
        again.initial = &trimmed.shape;
        again.checkNormals = false;
        FitPrimitiveResult refit = FitPrimitive(inliers.View(), kind, again);
        if (!refit.Ok()) break;
        trimmed = std::move(refit);
        const double trimmedShare = LeastCoveredShare(samples, trimmed.shape, tolerance);
        if (trimmedShare > share) {
            fit = trimmed;
            share = trimmedShare;
        }
    }
    if (share < kCoveredShare) return std::nullopt;
    return fit;
}

// A region's primitive: its place in kKindOrder (kNoPrimitive for none)
// and the surface with its figures.
constexpr int kNoPrimitive = static_cast<int>(std::size(kKindOrder));
struct Primitive {
    int order = kNoPrimitive;
    std::unique_ptr<ReEntity> surface;
    double rms = 0.0, mean = 0.0, maxDev = 0.0;
};

// A cone whose piece over the region (the points' extent from the apex
// along the side and the arc about the axis they cover) is several times
// the region's area.  A strip bent at one point (two nearly coplanar faces,
// or a thin region's noise) lies on a flat cone whose apex is the bend;
// that cone's piece round the strip is a fan about the apex, not the strip.
bool ConeFarLargerThanRegion(const RePrimitive& cone, const ReFitSampleSet& samples)
{
    constexpr double kLarger = 3.0;
    const Eigen::Vector3d apex = cone.Apex(), d = cone.axis.normalized();
    if (!apex.allFinite() || samples.points.empty() || samples.weights.size() != samples.points.size()) return false;
    const Eigen::Vector3d a = d.unitOrthogonal(), b = d.cross(a);
    double nearest = std::numeric_limits<double>::infinity(), farthest = 0.0, area = 0.0;
    std::vector<double> angles;
    angles.reserve(samples.points.size());
    for (std::size_t i = 0; i < samples.points.size(); ++i) {
        const Eigen::Vector3d q = samples.points[i] - apex;
        nearest = std::min(nearest, q.norm());
        farthest = std::max(farthest, q.norm());
        angles.push_back(std::atan2(q.dot(b), q.dot(a)));
        area += samples.weights[i];
    }
    std::sort(angles.begin(), angles.end());
    double gap = angles.front() + 2.0 * std::numbers::pi - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    const double sweep = 2.0 * std::numbers::pi - gap;
    const double piece = 0.5 * sweep * std::sin(cone.halfAngle) * (farthest * farthest - nearest * nearest);
    return area > 0.0 && piece > kLarger * area;
}

// The simplest primitive from kKindOrder[from] on that fits every part
// within the noise and that the host can build (a quadric extended for
// trimming); none when no kind does.
Primitive ChoosePrimitive(const std::vector<const ReMesh*>& parts, double noise, int from,
                          const ReRegionExtractionParams& params)
{
    Primitive out;
    const PartSamples samples = SamplesOf(parts);
    if (samples.set.points.size() < 3) return out;
    Eigen::AlignedBox3d box;
    for (const Eigen::Vector3d& p : samples.set.points) box.extend(p);
    const double tolerance = kNoiseWidths * noise + kExactFloor * box.diagonal().norm();
    for (int k = std::max(from, 0); k < kNoPrimitive; ++k) {
        const RePrimitiveKind kind = kKindOrder[k];
        if (params.progress.Stopped()) return out;
        if (static_cast<int>(samples.set.points.size()) < ReExtractionMinimumPoints(TypeOfKind(kind))) continue;
        const std::optional<FitPrimitiveResult> fit = FitWithinNoise(samples, kind, tolerance, params);
        if (!fit) continue;
        if (kind == RePrimitiveKind::Cone && ConeFarLargerThanRegion(fit->shape, samples.set)) continue;
        // A curved fit whose radius (a torus's profile radius) is many times
        // the size of the points is the flat surface they lie on.
        const double size = box.diagonal().norm();
        if (kind != RePrimitiveKind::Plane &&
            !((kind == RePrimitiveKind::Torus ? fit->shape.radius2 : fit->shape.radius) <= kFlatRadiusFactor * size))
            continue;
        std::unique_ptr<ReEntity> s = ReSurfaceFromFit(*fit);
        if (!s) continue;
        // A quadric comes out extended for trimming, as the host gets it.
        if (IsQuadricKind(s->GetObjectType())) static_cast<ReQuadric*>(s.get())->AdjustParameter(100, kQuadricExtension);
        if (!IsSurfaceBuildable(*s)) continue;
        out.order = k;
        out.surface = std::move(s);
        out.rms = fit->rms;
        out.mean = fit->meanDeviation;
        out.maxDev = fit->maxDeviation;
        return out;
    }
    return out;
}

// A region no primitive fits: an extrusion or revolution within its noise,
// else a free-form surface.  The kind tried last and why it failed go to
// `kind` and `why`; false when the run was stopped.
bool FitNonPrimitive(const ReMesh& mesh, double noise, const ReRegionExtractionParams& params,
                     ReExtractedSurface& made, std::string& why)
{
    const ReProgress& stop = params.progress;
    Eigen::AlignedBox3d box;
    for (int i = 0; i < mesh.GetNumOfVertices(); ++i) {
        const ReVertex& v = mesh.GetVertexAt(i);
        box.extend(Eigen::Vector3d(v[0], v[1], v[2]));
    }
    const double tolerance = kNoiseWidths * noise + kExactFloor * box.diagonal().norm();
    const auto withinNoise = [&](std::unique_ptr<ReEntity> s, ObjectType kind, double rms, double maxDev) {
        if (!s || !(rms <= tolerance) || !IsSurfaceBuildable(*s)) return false;
        made.kind = kind;
        made.surface = std::move(s);
        made.first = rms, made.second = maxDev;
        return true;
    };
    double f1 = 0.0, f2 = 0.0;
    auto extrusion = std::make_unique<ReCompoundExtrudeSurface>();
    if (extrusion->ExtractExtrudeSurface(&mesh, 0, f1, f2) != 0 &&
        withinNoise(std::move(extrusion), OT_EXTRUDESURFACE, f1, f2))
        return true;
    if (stop.Stopped()) return false;
    auto revolution = std::make_unique<ReCompoundRevolveSurface>();
    if (revolution->ExtractRevolveSurface(&mesh, 0, f1, f2) != 0 &&
        withinNoise(std::move(revolution), OT_REVOLVESURFACE, f1, f2))
        return true;
    if (stop.Stopped()) return false;
    made.kind = OT_BSURFACE;
    // The fitting stops between its rounds when the run is stopped.
    ReSurfaceFitParams fit;
    fit.dTolerance = params.dFreeformTolerance;
    fit.dSmoothing = 0.3;
    fit.progress = stop;
    bool stopped = false;
    made.surface = FitFreeform(mesh, fit, params.dFreeformReach, made.first, made.second, why, stopped);
    made.tolerance = params.dFreeformTolerance;
    return !(stopped || stop.Stopped());
}

// A region that neither a primitive within its noise nor a free-form
// surface fits (a band between two boundary loops, which no square maps
// onto): the primitive or sweep nearest its points, however near, so that
// no region is left without a surface; its figures say how near.  False
// when none can be fitted or the run was stopped.
bool FitNearestShape(const std::vector<const ReMesh*>& parts, const ReRegionExtractionParams& params,
                     ReExtractedSurface& made)
{
    const PartSamples samples = SamplesOf(parts);
    if (samples.set.points.size() < 3) return false;
    Eigen::AlignedBox3d box;
    for (const Eigen::Vector3d& p : samples.set.points) box.extend(p);
    const double size = box.diagonal().norm();
    double best = std::numeric_limits<double>::infinity();
    // A quadric's first figure is its mean distance (as the run gives its
    // primitives), any other's its RMS distance.
    const auto take = [&](std::unique_ptr<ReEntity> s, ObjectType kind, double rms, double mean, double maxDev) {
        if (!s || !(rms < best) || !IsSurfaceBuildable(*s)) return;
        best = rms;
        made.kind = kind;
        made.surface = std::move(s);
        made.tolerance = rms;
        made.first = IsQuadricKind(kind) ? mean : rms;
        made.second = maxDev;
    };
    FitPrimitiveParams fp;
    fp.maxIterations = params.maxIterations;
    fp.threads = params.threads;
    for (const RePrimitiveKind kind : kKindOrder) {
        if (params.progress.Stopped()) return false;
        if (static_cast<int>(samples.set.points.size()) < ReExtractionMinimumPoints(TypeOfKind(kind))) continue;
        const FitPrimitiveResult fit = FitPrimitive(samples.set.View(), kind, fp);
        if (!fit.Ok() || !(fit.rms < best)) continue;
        if (kind != RePrimitiveKind::Plane &&
            !((kind == RePrimitiveKind::Torus ? fit.shape.radius2 : fit.shape.radius) <= kFlatRadiusFactor * size))
            continue;
        std::unique_ptr<ReEntity> s = ReSurfaceFromFit(fit);
        if (s && IsQuadricKind(s->GetObjectType())) static_cast<ReQuadric*>(s.get())->AdjustParameter(100, kQuadricExtension);
        take(std::move(s), TypeOfKind(kind), fit.rms, fit.meanDeviation, fit.maxDeviation);
    }
    // The sweeps with the tolerance of a kind the user asked for: the noise
    // bound already refused them.
    if (parts.size() == 1) {
        double f1 = 0.0, f2 = 0.0;
        auto extrusion = std::make_unique<ReCompoundExtrudeSurface>();
        if (!params.progress.Stopped() && extrusion->ExtractExtrudeSurface(parts.front(), 1, f1, f2) != 0)
            take(std::move(extrusion), OT_EXTRUDESURFACE, f1, f1, f2);
        auto revolution = std::make_unique<ReCompoundRevolveSurface>();
        if (!params.progress.Stopped() && revolution->ExtractRevolveSurface(parts.front(), 1, f1, f2) != 0)
            take(std::move(revolution), OT_REVOLVESURFACE, f1, f1, f2);
    }
    return made.surface != nullptr && !params.progress.Stopped();
}

// Regions that one surface explains: the decomposition may split a
// surface it has no model for (a fillet) into pieces each of which a
// simpler kind imitates.
struct Group {
    std::vector<int> members;  // indices into the regions, the first the lowest
    std::vector<std::shared_ptr<const ReMesh>> meshes;  // of each member
    std::vector<int> faces;
    double noise = 0.0;
    Primitive primitive;
    bool alive = true;
};

// Pairs of groups whose faces share a vertex, each pair once (lower first).
std::vector<std::pair<int, int>> NeighbourPairs(const std::vector<Group>& groups, const ReMesh& parent)
{
    std::vector<int> owner(static_cast<std::size_t>(std::max(parent.GetNumOfVertices(), 0)), -1);
    std::vector<std::pair<int, int>> pairs;
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        if (!groups[g].alive) continue;
        for (const int f : groups[g].faces)
            for (const int v : parent.GetFaceAt(f).m_nVertexID) {
                if (v < 0 || v >= static_cast<int>(owner.size())) continue;
                int& o = owner[static_cast<std::size_t>(v)];
                if (o < 0) o = g;
                else if (o != g) pairs.emplace_back(std::min(o, g), std::max(o, g));
            }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Merges neighbouring groups, the smallest pairs first, while one primitive
// fits both within the noise.  A union is no simpler than its parts (each
// part fits whatever kind fits the whole), so the kinds are tried from the
// more complex part's on (a part without a primitive counts for nothing);
// two groups without one are never merged.
// False when stopped.
bool MergeGroups(std::vector<Group>& groups, ReMesh* parent, const ReRegionExtractionParams& params)
{
    if (parent == nullptr) return true;
    // Pairs found apart stay apart until one of them grows.
    std::set<std::array<std::size_t, 4>> apart;
    for (bool merged = true; merged;) {
        merged = false;
        std::vector<std::pair<int, int>> pairs = NeighbourPairs(groups, *parent);
        const auto size = [&](const std::pair<int, int>& p) {
            return groups[p.first].faces.size() + groups[p.second].faces.size();
        };
        std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return size(a) < size(b); });
        for (const auto& [a, b] : pairs) {
            if (params.progress.Stopped()) return false;
            Group& ga = groups[a];
            Group& gb = groups[b];
            if (!ga.alive || !gb.alive) continue;
            const std::array<std::size_t, 4> key{static_cast<std::size_t>(a), static_cast<std::size_t>(b),
                                                 ga.faces.size(), gb.faces.size()};
            if (apart.count(key) != 0) continue;
            // A part without a primitive joins one whose surface covers it.
            const int oa = ga.primitive.order, ob = gb.primitive.order;
            const int from = oa >= kNoPrimitive ? ob : ob >= kNoPrimitive ? oa : std::max(oa, ob);
            if (from >= kNoPrimitive) continue;
            std::vector<const ReMesh*> parts;
            for (const Group* g : {&ga, &gb})
                for (const auto& m : g->meshes) parts.push_back(m.get());
            const double noise = ga.faces.size() >= gb.faces.size() ? ga.noise : gb.noise;
            Primitive both = ChoosePrimitive(parts, noise, from, params);
            if (both.order >= kNoPrimitive) {
                apart.insert(key);
                continue;
            }
            ga.members.insert(ga.members.end(), gb.members.begin(), gb.members.end());
            std::sort(ga.members.begin(), ga.members.end());
            ga.meshes.insert(ga.meshes.end(), gb.meshes.begin(), gb.meshes.end());
            ga.faces.insert(ga.faces.end(), gb.faces.begin(), gb.faces.end());
            ga.noise = noise;
            ga.primitive = std::move(both);
            gb.alive = false;
            merged = true;
        }
    }
    return true;
}

// Every region's simplest primitive within its noise, neighbours that one
// primitive explains merged; a plane, cylinder, cone or sphere goes into
// the quadric list, a torus into the other; a region without a primitive
// gets a swept or free-form surface.  False when stopped.
bool ExtractByKind(const std::vector<ReSubMesh*>& regions, const ReRegionExtractionParams& params,
                   ReRegionExtractionResult& out, RunProgress& run)
{
    const ReProgress& stop = params.progress;
    const std::vector<double> noise = RegionNoise(regions, params);
    if (stop.Stopped() || noise.size() != regions.size()) return false;
    std::vector<Group> groups;
    ReMesh* parent = nullptr;
    bool oneParent = true;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (stop.Stopped()) return false;
        ReSubMesh* region = regions[i];
        std::shared_ptr<const ReMesh> mesh(region->BuildMeshFromSubMesh());
        if (!mesh || mesh->GetNumOfFaces() == 0) {
            out.failed.push_back({region, "the region has no faces"});
            continue;
        }
        if (parent == nullptr) parent = region->GetParentMesh();
        oneParent = oneParent && region->GetParentMesh() == parent;
        Group g;
        g.members = {static_cast<int>(i)};
        g.faces = region->GetFaceIDs();
        g.noise = noise[i];
        g.primitive = ChoosePrimitive({mesh.get()}, noise[i], 0, params);
        g.meshes = {std::move(mesh)};
        groups.push_back(std::move(g));
    }
    if (stop.Stopped()) return false;
    if (oneParent && !MergeGroups(groups, parent, params)) return false;
    for (Group& g : groups) {
        if (!g.alive) continue;
        if (stop.Stopped()) return false;
        ReSubMesh* region = regions[static_cast<std::size_t>(g.members.front())];
        std::vector<ReSubMesh*> also;
        for (std::size_t m = 1; m < g.members.size(); ++m) also.push_back(regions[static_cast<std::size_t>(g.members[m])]);
        std::unique_ptr<ReEntity> primitive = std::move(g.primitive.surface);
        ReExtractedSurface made;
        std::string why;
        if (!primitive) {
            if (!FitNonPrimitive(*g.meshes.front(), g.noise, params, made, why)) return false;
            if (!made.surface) {
                std::vector<const ReMesh*> parts;
                for (const auto& m : g.meshes) parts.push_back(m.get());
                ReExtractedSurface nearest;
                if (FitNearestShape(parts, params, nearest)) made = std::move(nearest);
                else if (stop.Stopped()) return false;
            }
            // A quadric goes into the quadric list as if it were the region's primitive.
            if (made.surface && IsQuadricKind(made.surface->GetObjectType())) {
                primitive = std::move(made.surface);
                g.primitive.mean = made.first;
                g.primitive.maxDev = made.second;
            }
        }
        if (primitive && IsQuadricKind(primitive->GetObjectType())) {
            static_cast<ReQuadric*>(primitive.get())->m_pSourceRegion = region;
            ReRegionExtractionResult::Made item;
            item.region = region;
            item.also = std::move(also);
            item.made.kind = primitive->GetObjectType();
            item.made.surface = std::move(primitive);
            item.made.first = g.primitive.mean;
            item.made.second = g.primitive.maxDev;
            out.quadrics.push_back(std::move(item));
            run.Made();
            continue;
        }
        if (primitive) {
            made.kind = OT_TORUSSURFACE;
            made.surface = std::move(primitive);
            made.tolerance = made.first = g.primitive.rms;
            made.second = g.primitive.maxDev;
        }
        if (!made.surface) {
            out.failed.push_back({region, why});
            continue;
        }
        out.others.push_back({region, std::move(made), std::move(also)});
        run.Made();
    }
    return true;
}

}  // namespace

bool IsSurfaceBuildable(const ReEntity& surface, std::string* why)
{
    const double turn = 2.0 * std::numbers::pi;
    const auto refuse = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    const auto finite = [](std::initializer_list<double> values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    const auto sweepOk = [turn](double sweep) { return sweep > 0.0 && sweep <= turn + 1e-9; };
    if (const auto* pl = dynamic_cast<const ReQuadricPlane*>(&surface)) {
        const RePoint<double>* c = pl->m_Corners;
        const ReVector<double> a = c[1] - c[0], b = c[3] - c[0];
        if (!finite({c[0][0], c[0][1], c[0][2], c[2][0], c[2][1], c[2][2], a[0], a[1], a[2], b[0], b[1], b[2]}))
            return refuse("the plane has no finite extent");
        if (!(a.Cross(b).Length() > 0.0)) return refuse("the plane's extent has no area");
    } else if (const auto* cy = dynamic_cast<const ReQuadricCylinder*>(&surface)) {
        if (!finite({cy->m_dRadius, cy->m_dLength, cy->m_dSweepAngle})) return refuse("the cylinder is not finite");
        if (!(cy->m_dRadius > 0.0) || !(cy->m_dLength > 0.0)) return refuse("the cylinder has no size");
        if (!sweepOk(cy->m_dSweepAngle)) return refuse("the cylinder's arc is empty or more than a turn");
    } else if (const auto* co = dynamic_cast<const ReQuadricCone*>(&surface)) {
        if (!finite({co->m_dHeight, co->m_dHalfAngle, co->m_dBaseRadius, co->m_dTopRadius, co->m_dSweepAngle}))
            return refuse("the cone is not finite");
        if (!(co->m_dHalfAngle > 0.0 && co->m_dHalfAngle < 0.5 * std::numbers::pi))
            return refuse("the cone's angle is not between 0 and 90 degrees");
        if (!(co->m_dHeight > 0.0) || !(co->m_dBaseRadius > 0.0)) return refuse("the cone has no size");
        if (co->m_dHeight * std::tan(co->m_dHalfAngle) > co->m_dBaseRadius * (1.0 + 1e-9))
            return refuse("the cone reaches past its apex");
        if (!sweepOk(co->m_dSweepAngle)) return refuse("the cone's arc is empty or more than a turn");
    } else if (const auto* sp = dynamic_cast<const ReQuadricSphere*>(&surface)) {
        if (!finite({sp->m_dRadius, sp->m_dPolarStart, sp->m_dPolarEnd, sp->m_dSweepAngle}))
            return refuse("the sphere is not finite");
        if (!(sp->m_dRadius > 0.0)) return refuse("the sphere has no size");
        if (sp->IsPiece() && (!(sp->m_dPolarEnd > sp->m_dPolarStart) || !sweepOk(sp->m_dSweepAngle)))
            return refuse("the sphere's piece is empty");
    } else if (const auto* to = dynamic_cast<const ReTorusSurface*>(&surface)) {
        const double R = to->m_dPathRadius, r = to->m_dProfileRadius;
        const double a0 = to->m_dProfileStart, sweep = to->m_dProfileSweep;
        if (!finite({R, r, a0, sweep, to->m_dSweepAngle})) return refuse("the torus is not finite");
        if (!(R > 0.0) || !(r > 0.0)) return refuse("the torus has no size");
        if (!sweepOk(to->m_dSweepAngle) || !sweepOk(sweep)) return refuse("the torus's arc is empty or more than a turn");
        // The profile's points lie R + r cos(a) from the axis, on the far
        // side where that is negative.  The cosine's extremes over the arc:
        // its ends, and 0 or pi where the arc passes them.
        const auto passes = [&](double at) {
            const double k = std::ceil((a0 - at) / turn);
            return at + k * turn <= a0 + sweep;
        };
        double lo = std::min(std::cos(a0), std::cos(a0 + sweep)), hi = std::max(std::cos(a0), std::cos(a0 + sweep));
        if (passes(0.0)) hi = 1.0;
        if (passes(std::numbers::pi)) lo = -1.0;
        const double slack = 1e-9 * (R + r);
        if (R + r * lo < -slack && R + r * hi > slack) return refuse("the torus's profile crosses its axis");
    }
    if (why) why->clear();
    return true;
}

const ReSurfaceKindFitter* FindSurfaceKindFitter(ObjectType kind)
{
    for (const ReSurfaceKindFitter& f : kFitters)
        if (f.kind == kind) return &f;
    return nullptr;
}

ReSurfaceOfKindResult ExtractSurfaceOfKind(const ReEntity& source, ObjectType kind, const ReRegionExtractionParams& params)
{
    if (dynamic_cast<const ReSubMesh*>(&source) == nullptr && dynamic_cast<const ReMesh*>(&source) == nullptr)
        return Finish(nullptr, kind, "the source is neither a mesh nor a region");
    const ReSurfaceKindFitter* fitter = FindSurfaceKindFitter(kind);
    if (fitter == nullptr) return Finish(nullptr, kind, "the extraction makes no surface of this kind");
    return fitter->fit(source, params);
}

ReRegionExtractionResult ExtractRegionSurfaces(const std::vector<ReSubMesh*>& regions, const ReRegionExtractionParams& params)
{
    ReRegionExtractionResult out;
    RunProgress run{params.progress, static_cast<int>(regions.size())};
    run.Report();
    bool finished = true;
    try {
        finished = ExtractByKind(regions, params, out, run);
    } catch (const std::exception&) {
        // A failing fit ends the run; what it made stays.
    }
    if (!finished || params.progress.Stopped())
        out.Stop();
    else
        out.status = ReAlgoStatus::Done;
    return out;
}
