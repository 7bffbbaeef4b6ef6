// The surfaces of a scan's regions: the kinds' fitters, the acceptance rules
// of the automatic run's first pass, and the order of its second.
#include "kernel/algo/RegionSurfaceExtraction.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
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

// The free-form surface of a mesh, measured against it on a 20 x 20 grid;
// null with the fit's reason in `why`.
std::unique_ptr<ReEntity> FitFreeform(const ReMesh& mesh, ReSurfaceFitParams params, double& mean, double& maxDev,
                                      std::string& why, bool& stopped)
{
    ReSurfaceFitResult fit = FitSurfaceToMesh(mesh, params);
    stopped = fit.IsStopped();
    if (!fit.IsDone() || !fit.pSurface) {
        why = fit.reason;
        return nullptr;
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

// One attempt of the first pass on both clouds, with the acceptance rules
// for small regions and for CAD tessellations.  The error figures carry over
// between the attempts of one region.
std::unique_ptr<ReEntity> AutomaticAttempt(const RegionClouds& c, ObjectType type, bool cad, double& errP,
                                           double& errU, int iterations, Refusal& why, bool* flat = nullptr)
{
    if (!c.vertices) return nullptr;
    // The even spread is made from the vertices: it adds no measured
    // points, so the vertices alone must be enough to fix the kind.
    if (c.n < ReExtractionMinimumPoints(type)) {
        why.Set(ReFitRefusal::TooFewPoints);
        return nullptr;
    }
    Refusal whyP, whyU;
    std::unique_ptr<ReEntity> ownA = FitCloud(*c.vertices, type, errP, 0, iterations, whyP);
    std::unique_ptr<ReEntity> ownB = c.uniform ? FitCloud(*c.uniform, type, errU, 0, iterations, whyU) : nullptr;
    const bool okP = ownA != nullptr, okU = ownB != nullptr;
    const int n = c.n;
    why = !okP ? whyP : whyU;
    // A curved fit that is really the plane of the points counts as no fit.
    if (type != OT_QUADRICPLANE) {
        for (std::unique_ptr<ReEntity>* own : {&ownA, &ownB})
            if (*own && IsDegenerateCurvedFit(**own, *c.vertices)) {
                own->reset();
                why.Set(ReFitRefusal::Coplanar, kFlatText);
            }
        if (flat && why.code == ReFitRefusal::Coplanar) *flat = true;
    }
    if (type == OT_QUADRICPLANE) {
        if (errU > errP) return okP ? std::move(ownA) : nullptr;
        return okU ? std::move(ownB) : nullptr;
    }
    if (type == OT_QUADRICCYLINDER || type == OT_QUADRICCONE) {
        if (errU > errP) {
            if (okU) return okP ? std::move(ownA) : nullptr;
            if (n < 100 || cad) return nullptr;
            return okP ? std::move(ownA) : nullptr;
        }
        return okU ? std::move(ownB) : nullptr;
    }
    if (type == OT_QUADRICSPHERE) {
        if (errU > errP) {
            if (okU) return okP ? std::move(ownA) : nullptr;
            if (n < 500 || cad) return nullptr;
            return okP ? std::move(ownA) : nullptr;
        }
        if (okU && n > 150) return nullptr;
        return okU ? std::move(ownB) : nullptr;
    }
    return nullptr;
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
    // The even spread adds no measured points (see AutomaticAttempt).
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
    std::unique_ptr<ReEntity> s = FitFreeform(*mesh, fit, mean, maxDev, why, stopped);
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

// First pass: the quadric kinds by the regions' curvature signature.
void ExtractQuadrics(const std::vector<ReSubMesh*>& regions, const ReRegionExtractionParams& params,
                     ReRegionExtractionResult& out, RunProgress& run)
{
    for (ReSubMesh* region : regions) {
        if (params.progress.Stopped()) break;
        const ObjectType type = region->GetGaussBallType(nullptr);
        if (!IsQuadricKind(type)) continue;
        const RegionClouds clouds(*region);
        const bool cad = region->IsCADMode(10.0);
        double errP = kNoResultError, errU = kNoResultError;
        std::unique_ptr<ReEntity> s;
        bool flat = false;
        Refusal why;
        const int steps = params.maxIterations;
        switch (type) {
        case OT_QUADRICPLANE:
        case OT_QUADRICSPHERE:
            s = AutomaticAttempt(clouds, type, cad, errP, errU, steps, why, &flat);
            break;
        case OT_QUADRICCYLINDER:
            s = AutomaticAttempt(clouds, OT_QUADRICCYLINDER, cad, errP, errU, steps, why, &flat);
            if (!s) s = AutomaticAttempt(clouds, OT_QUADRICCONE, cad, errP, errU, steps, why, &flat);
            break;
        case OT_QUADRICCONE:
            s = AutomaticAttempt(clouds, OT_QUADRICCONE, cad, errP, errU, steps, why, &flat);
            if (!s) s = AutomaticAttempt(clouds, OT_QUADRICCYLINDER, cad, errP, errU, steps, why, &flat);
            break;
        default:
            break;
        }
        // A nearly flat region taken for a curved one: its curved fits came
        // out as the plane itself, so it is fitted as a plane.
        if (!s && flat) {
            double planeP = kNoResultError, planeU = kNoResultError;
            s = AutomaticAttempt(clouds, OT_QUADRICPLANE, cad, planeP, planeU, steps, why);
        }
        if (!s) continue;
        auto* q = static_cast<ReQuadric*>(s.get());
        q->m_pSourceRegion = region;
        q->AdjustParameter(100, kQuadricExtension);
        ReRegionExtractionResult::Made made;
        made.region = region;
        made.made.kind = s->GetObjectType();
        made.made.surface = std::move(s);
        out.quadrics.push_back(std::move(made));
        run.Made();
    }
}

// Second pass: torus, extrusion, revolution, free-form on the regions the
// first left free.  False when stopped.
bool ExtractOthers(const std::vector<ReSubMesh*>& regions, const ReRegionExtractionParams& params,
                   ReRegionExtractionResult& out, RunProgress& run)
{
    const ReProgress& stop = params.progress;
    if (stop.Stopped()) return false;
    std::vector<ReSubMesh*> free;
    for (ReSubMesh* region : regions) {
        const bool taken = std::any_of(out.quadrics.begin(), out.quadrics.end(),
                                       [&](const ReRegionExtractionResult::Made& m) { return m.region == region; });
        if (!taken) free.push_back(region);
    }
    for (ReSubMesh* region : free) {
        if (stop.Stopped()) return false;
        std::unique_ptr<ReMesh> mesh(region->BuildMeshFromSubMesh());
        if (!mesh || mesh->GetNumOfFaces() == 0) {
            out.failed.push_back({region, "the region has no faces"});
            continue;
        }
        ReExtractedSurface made;
        made.kind = OT_TORUSSURFACE;
        Refusal torusWhy;
        made.surface = FitTorus(*mesh, 0, params.maxIterations, made.first, made.second, torusWhy);
        std::string why;
        if (!made.surface) {
            if (stop.Stopped()) return false;
            made.kind = OT_EXTRUDESURFACE;
            auto c = std::make_unique<ReCompoundExtrudeSurface>();
            if (c->ExtractExtrudeSurface(mesh.get(), 0, made.first, made.second) != 0) made.surface = std::move(c);
        }
        if (!made.surface) {
            if (stop.Stopped()) return false;
            made.kind = OT_REVOLVESURFACE;
            auto c = std::make_unique<ReCompoundRevolveSurface>();
            if (c->ExtractRevolveSurface(mesh.get(), 0, made.first, made.second) != 0) made.surface = std::move(c);
        }
        if (!made.surface) {
            if (stop.Stopped()) return false;
            made.kind = OT_BSURFACE;
            // The fitting stops between its rounds when the run is stopped.
            ReSurfaceFitParams fit;
            fit.dTolerance = params.dFreeformTolerance;
            fit.dSmoothing = 0.3;
            fit.progress = stop;
            bool stopped = false;
            made.surface = FitFreeform(*mesh, fit, made.first, made.second, why, stopped);
            if (stopped || stop.Stopped()) return false;
        }
        mesh.reset();
        // Every kind failed: the region is listed with the last one's reason.
        if (!made.surface) {
            out.failed.push_back({region, why});
            continue;
        }
        made.tolerance = params.dFreeformTolerance;
        out.others.push_back({region, std::move(made)});
        run.Made();
    }
    return true;
}

}  // namespace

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
    ExtractQuadrics(regions, params, out, run);
    bool finished = true;
    try {
        finished = ExtractOthers(regions, params, out, run);
    } catch (const std::exception&) {
        // A failing fit of the second pass ends the pass; what it made stays.
    }
    if (!finished || params.progress.Stopped())
        out.Stop();
    else
        out.status = ReAlgoStatus::Done;
    return out;
}
