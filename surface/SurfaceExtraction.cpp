// Surface extraction per region: the automatic two-pass run, the fit of one
// chosen kind, naming, and the result lists with their regions.
#include "surface/SurfaceExtraction.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <exception>
#include <memory>
#include <string>

#include "common/TalvexModel.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/QuadricExtraction.h"
#include "kernel/algo/ReSurfaceFitting.h"
#include "kernel/algo/SurfaceFitting.h"
#include "surface/SurfaceSampling.h"
#include "talvexres/ResourceIds.h"

std::map<ObjectType, int> g_surfaceNameCounters;

namespace {

// Regions with fewer vertices than this are also fitted on an even spread
// of points over their faces.
constexpr int kUniformBelow = 1000;
constexpr double kNoResultError = 1e16;

bool IsQuadricKind(ObjectType t)
{
    return t == OT_QUADRICPLANE || t == OT_QUADRICCYLINDER || t == OT_QUADRICCONE || t == OT_QUADRICSPHERE;
}

bool IsCompound(const ReEntity* e)
{
    return e != nullptr &&
           (e->GetObjectType() == OT_COMPOUNDEXTRUDESURFACE || e->GetObjectType() == OT_COMPOUNDREVOLVESURFACE);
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
int ExtractFromCloud(const RePointCloud& cloud, ObjectType type, ReEntity*& out, double& err, int flag,
                     int iterations, Refusal& why)
{
    ReExtractParams params;
    params.flag = flag;
    params.maxIterations = iterations;
    ReExtractResult r = ReExtractQuadric(cloud, type, params);
    out = nullptr;
    if (!r.IsDone()) {
        why.Set(r.refusal, r.reason);
        return 0;
    }
    out = r.surface.release();
    err = r.error;
    return 1;
}

// The torus of a mesh, its RMS and largest distance in rms and maxDev; null
// with the kernel's reason in `why` when there is none.
ReEntity* TorusOf(const ReMesh& mesh, int flag, int iterations, double& rms, double& maxDev, Refusal& why)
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
    return r.surface.release();
}

// The clouds of one region or mesh: its vertices and, for a small one, an
// even spread over its faces.
struct RegionClouds {
    std::unique_ptr<RePointCloud> vertices, uniform;
    int n = 0;

    explicit RegionClouds(const ReEntity* source)
    {
        if (const auto* sub = dynamic_cast<const ReSubMesh*>(source)) {
            vertices.reset(sub->ConvertToPointCloud());
            n = vertices ? vertices->GetNumOfPoints() : 0;
            if (vertices && n < kUniformBelow) uniform.reset(sub->ConvertToUniformPointCloud());
        } else if (const auto* mesh = dynamic_cast<const ReMesh*>(source)) {
            vertices.reset(mesh->ConvertToPointCloud());
            n = vertices ? vertices->GetNumOfPoints() : 0;
            if (vertices && n < kUniformBelow) uniform.reset(mesh->ConvertToUniformPointCloud());
        }
    }
};

// A curved fit whose radius is many times the size of its points is the
// plane they lie on, not a sphere, cylinder or cone of that kind.
constexpr double kFlatRadiusFactor = 10.0;

constexpr const char* kFlatText = "the points are flat within their noise";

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
ReEntity* AutomaticAttempt(const RegionClouds& c, ObjectType type, bool cad, double& errP, double& errU,
                           int iterations, Refusal& why, bool* flat = nullptr)
{
    if (!c.vertices) return nullptr;
    // The even spread is made from the vertices: it adds no measured
    // points, so the vertices alone must be enough to fix the kind.
    if (c.n < ReExtractionMinimumPoints(type)) {
        why.Set(ReFitRefusal::TooFewPoints);
        return nullptr;
    }
    ReEntity *a = nullptr, *b = nullptr;
    Refusal whyP, whyU;
    const int okP = ExtractFromCloud(*c.vertices, type, a, errP, 0, iterations, whyP);
    const int okU = c.uniform ? ExtractFromCloud(*c.uniform, type, b, errU, 0, iterations, whyU) : 0;
    std::unique_ptr<ReEntity> ownA(okP ? a : nullptr), ownB(okU ? b : nullptr);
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
        if (errU > errP) return okP ? ownA.release() : nullptr;
        return okU ? ownB.release() : nullptr;
    }
    if (type == OT_QUADRICCYLINDER || type == OT_QUADRICCONE) {
        if (errU > errP) {
            if (okU) return okP ? ownA.release() : nullptr;
            if (n < 100 || cad) return nullptr;
            return okP ? ownA.release() : nullptr;
        }
        return okU ? ownB.release() : nullptr;
    }
    if (type == OT_QUADRICSPHERE) {
        if (errU > errP) {
            if (okU) return okP ? ownA.release() : nullptr;
            if (n < 500 || cad) return nullptr;
            return okP ? ownA.release() : nullptr;
        }
        if (okU && n > 150) return nullptr;
        return okU ? ownB.release() : nullptr;
    }
    return nullptr;
}

}  // namespace

unsigned SurfaceNameStringId(ObjectType type)
{
    switch (type) {
    case OT_QUADRICPLANE: return kIdsPlaneSurfaceName;
    case OT_QUADRICCYLINDER: return kIdsCylinderName;
    case OT_QUADRICCONE: return kIdsConeName;
    case OT_QUADRICSPHERE: return kIdsSphereName;
    case OT_BSURFACE: return kIdsFreeformSurfaceName;
    case OT_TORUSSURFACE: return kIdsTorusSurfaceName;
    case OT_EXTRUDESURFACE:
    case OT_COMPOUNDEXTRUDESURFACE: return kIdsExtrusionSurfaceName;
    case OT_REVOLVESURFACE: return kIdsRevolutionSurfaceName;
    case OT_RULEDSURFACE: return kIdsRuledSurfaceName;
    default: return 0;
    }
}

unsigned SurfaceFailureStringId(ObjectType type)
{
    switch (type) {
    case OT_QUADRICPLANE: return kIdsFitPlaneFailed;
    case OT_QUADRICCYLINDER: return kIdsFitCylinderFailed;
    case OT_QUADRICCONE: return kIdsFitConeFailed;
    case OT_QUADRICSPHERE: return kIdsFitSphereFailed;
    case OT_BSURFACE: return kIdsFitFreeformFailed;
    case OT_TORUSSURFACE: return kIdsFitTorusFailed;
    case OT_EXTRUDESURFACE:
    case OT_COMPOUNDEXTRUDESURFACE: return kIdsFitExtrusionFailed;
    case OT_REVOLVESURFACE: return kIdsFitRevolutionFailed;
    case OT_RULEDSURFACE: return kIdsFitRuledFailed;
    default: return 0;
    }
}

std::wstring ExtractionFailureText(const ExtractionFailure& failure)
{
    const unsigned id = SurfaceFailureStringId(failure.kind);
    std::wstring text = id ? Services().LoadText(id) : std::wstring();
    const std::wstring reason = ReasonSentence(failure.reason);
    if (!reason.empty()) text += (text.empty() ? L"" : L" ") + reason;
    return text;
}

std::wstring ReasonSentence(const std::string& reason)
{
    std::wstring text(reason.begin(), reason.end());  // the kernel's reasons are ASCII
    if (text.empty()) return text;
    text[0] = static_cast<wchar_t>(std::towupper(text[0]));
    if (text.back() != L'.') text += L'.';
    return text;
}

std::wstring NextSurfaceName(ObjectType type)
{
    const int n = ++g_surfaceNameCounters[type];
    const unsigned id = SurfaceNameStringId(type);
    return (id ? Services().LoadText(id) : std::wstring()) + std::to_wstring(n);
}

SurfaceExtractionSet::SurfaceExtractionSet(CTalvexModel* model) : m_pModel(model)
{
    // The kinds' name texts, read here on the user-interface thread: the
    // automatic run names its results on a worker.
    for (ObjectType kind : {OT_QUADRICPLANE, OT_QUADRICCYLINDER, OT_QUADRICCONE, OT_QUADRICSPHERE, OT_BSURFACE,
                            OT_TORUSSURFACE, OT_EXTRUDESURFACE, OT_COMPOUNDEXTRUDESURFACE, OT_REVOLVESURFACE,
                            OT_RULEDSURFACE})
        m_NameTexts[kind] = Services().LoadText(SurfaceNameStringId(kind));
}

void SurfaceExtractionSet::SetName(ReEntity* result, ObjectType kind) const
{
    const auto text = m_NameTexts.find(kind);
    const int n = ++g_surfaceNameCounters[kind];
    result->SetName((text != m_NameTexts.end() ? text->second : std::wstring()) + std::to_wstring(n));
}

SurfaceExtractionSet::~SurfaceExtractionSet()
{
    DiscardResults();
}

void SurfaceExtractionSet::SetResultShown(ReEntity* result, bool shown)
{
    if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result)) c->SetShown(shown ? 1 : 0);
    else if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result)) c->SetShown(shown ? 1 : 0);
    else if (result) result->SetShown(shown ? 1 : 0);
}

void SurfaceExtractionSet::SetResultSelected(ReEntity* result, bool selected)
{
    if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result)) c->SetSelected(selected ? 1 : 0);
    else if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result)) c->SetSelected(selected ? 1 : 0);
    else if (result) result->SetSelected(selected ? 1 : 0);
}

void SurfaceExtractionSet::HoldTemporaries(bool hold)
{
    m_bHold = hold;
    if (hold) return;
    std::vector<ReEntity*> held;
    held.swap(m_Held);
    for (ReEntity* r : held)
        if (IsResult(r)) AddTemporary(r);
}

void SurfaceExtractionSet::AddTemporary(ReEntity* result)
{
    // A result is shown from its extraction on.
    SetResultShown(result, true);
    if (m_pModel == nullptr || result == nullptr) return;
    if (m_bHold) {
        m_Held.push_back(result);
        return;
    }
    if (IsCompound(result)) {
        if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->AddTemporaryObject(c->GetSurfaceAt(i));
        if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->AddTemporaryObject(c->GetSurfaceAt(i));
    } else {
        m_pModel->AddTemporaryObject(result);
    }
}

void SurfaceExtractionSet::RemoveTemporary(ReEntity* result)
{
    if (m_pModel == nullptr || result == nullptr) return;
    const auto held = std::find(m_Held.begin(), m_Held.end(), result);
    if (held != m_Held.end()) {
        m_Held.erase(held);
        return;
    }
    if (IsCompound(result)) {
        if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->RemoveTemporaryObject(c->GetSurfaceAt(i));
        if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(result))
            for (int i = 0; i < c->GetNumOfSurfaces(); ++i) m_pModel->RemoveTemporaryObject(c->GetSurfaceAt(i));
    } else {
        m_pModel->RemoveTemporaryObject(result);
    }
}

ReEntity* SurfaceExtractionSet::Failed(ObjectType kind, std::string reason)
{
    m_LastFailure = {kind, std::move(reason)};
    return nullptr;
}

void SurfaceExtractionSet::Report(const ExtractionRunControl& control)
{
    ++m_nDone;
    if (control.progress) control.progress(m_nDone, m_nTotal);
}

ReEntity* SurfaceExtractionSet::ExtractSurface(ReEntity* source, ObjectType type)
{
    if (source == nullptr) return nullptr;
    const auto* sub = dynamic_cast<const ReSubMesh*>(source);
    const auto* mesh = dynamic_cast<const ReMesh*>(source);
    if (sub == nullptr && mesh == nullptr) return nullptr;

    ReEntity* s = nullptr;
    double f1 = 0.0, f2 = 0.0, tolerance = 0.0;
    Refusal why;
    if (IsQuadricKind(type)) {
        RegionClouds c(source);
        if (!c.vertices) return Failed(type, ReFitRefusalText(ReFitRefusal::TooFewPoints));
        // The even spread adds no measured points (see AutomaticAttempt).
        if (c.n < ReExtractionMinimumPoints(type)) return Failed(type, ReFitRefusalText(ReFitRefusal::TooFewPoints));
        double errP = kNoResultError, errU = kNoResultError;
        ReEntity *a = nullptr, *b = nullptr;
        Refusal whyU;
        const int okP = ExtractFromCloud(*c.vertices, type, a, errP, 1, m_nFitIterations, why);
        const int okU = c.uniform ? ExtractFromCloud(*c.uniform, type, b, errU, 1, m_nFitIterations, whyU) : 0;
        std::unique_ptr<ReEntity> ownA(okP ? a : nullptr), ownB(okU ? b : nullptr);
        s = errU > errP ? ownA.release() : ownB.release();
        if (okP && !okU) why = whyU;
        if (auto* cyl = dynamic_cast<ReQuadricCylinder*>(s); cyl && !(cyl->m_dLength >= 1e-16)) {
            delete s;
            s = nullptr;
            why.Set(ReFitRefusal::Degenerate);
        }
        if (s != nullptr && IsDegenerateCurvedFit(*s, *c.vertices)) {
            delete s;
            s = nullptr;
            why.Set(ReFitRefusal::Coplanar, kFlatText);
        }
    } else {
        std::unique_ptr<ReMesh> built;
        if (mesh == nullptr) {
            built.reset(sub->BuildMeshFromSubMesh());
            mesh = built.get();
        }
        if (mesh == nullptr) return nullptr;
        switch (type) {
        case OT_TORUSSURFACE:
            s = TorusOf(*mesh, 1, m_nFitIterations, f1, f2, why);
            tolerance = f1;
            break;
        case OT_EXTRUDESURFACE: {
            auto c = std::make_unique<ReCompoundExtrudeSurface>();
            if (c->ExtractExtrudeSurface(mesh, 1, f1, f2) != 0) s = c.release();
            break;
        }
        case OT_REVOLVESURFACE: {
            auto c = std::make_unique<ReCompoundRevolveSurface>();
            if (c->ExtractRevolveSurface(mesh, 1, f1, f2) != 0) s = c.release();
            break;
        }
        case OT_RULEDSURFACE:
            s = ReRuledSurface::s_ExtractSurface(mesh, f1, f2, 1);
            tolerance = f1;
            break;
        case OT_BSURFACE: {
            tolerance = m_FreeformTolerance;
            ReSurfaceFitParams params;
            params.dTolerance = tolerance;
            params.dSmoothing = 0.3;
            params.threads = mesh->m_nBuildThreads;
            ReSurfaceFitResult fit = FitSurfaceToMesh(*mesh, params);
            ReBSurface* b = fit.IsDone() ? fit.pSurface.release() : nullptr;
            if (b == nullptr) why.text = fit.reason;
            if (b != nullptr) {
                surfsampling::DistanceRange range;
                surfsampling::ParameterDomain domain;
                double mean = -1.0;
                surfsampling::SampleSurfaceAgainstMesh(b, mesh, 20, 20, range, mean, domain);
                f1 = mean;
                f2 = range.max;
                b->SetColor(ReColor(204, 48, 210));
                b->m_bFittedFromMesh = 1;
                s = b;
            }
            break;
        }
        default:
            break;
        }
    }
    if (s == nullptr) return Failed(type, why.text);

    m_LastFailure = {};
    SetName(s, type);
    if (IsQuadricKind(type)) {
        m_Quadrics.push_back(s);
        if (type == OT_QUADRICPLANE) m_PlaneOffsets[s] = 0.0;
        static_cast<ReQuadric*>(s)->AdjustParameter(100, 40.0);
    } else if (!IsCompound(s)) {
        m_Others.push_back(s);
        m_OtherTolerance.push_back(tolerance);
        m_OtherSecond.push_back(f2);
        m_OtherFirst.push_back(f1);
    } else {
        m_Compounds.push_back(s);
    }
    AddTemporary(s);
    return s;
}

void SurfaceExtractionSet::RunAutomatic(const std::vector<ReSubMesh*>& regions, const ExtractionRunControl& control)
{
    m_RunMap.clear();
    m_nTotal = static_cast<int>(FreeRegions(regions).size());
    m_nDone = 0;
    if (control.progress) control.progress(0, m_nTotal);
    ExtractQuadricSurfaces(regions, control);
    try {
        ExtractOtherSurfaces(regions, control);
    } catch (const std::exception&) {
        // A failing fit of the second pass ends the pass; what it made stays.
    }
}

void SurfaceExtractionSet::ExtractQuadricSurfaces(const std::vector<ReSubMesh*>& regions,
                                                   const ExtractionRunControl& control)
{
    const std::vector<ReSubMesh*> free = FreeRegions(regions);
    for (ReSubMesh* region : free) {
        if (control.Cancelled()) break;
        const ObjectType type = region->GetGaussBallType(nullptr);
        if (!IsQuadricKind(type)) continue;
        const RegionClouds clouds(region);
        const bool cad = region->IsCADMode(10.0);
        double errP = kNoResultError, errU = kNoResultError;
        ReEntity* s = nullptr;
        bool flat = false;
        Refusal why;
        const int steps = m_nFitIterations;
        switch (type) {
        case OT_QUADRICPLANE:
        case OT_QUADRICSPHERE:
            s = AutomaticAttempt(clouds, type, cad, errP, errU, steps, why, &flat);
            break;
        case OT_QUADRICCYLINDER:
            s = AutomaticAttempt(clouds, OT_QUADRICCYLINDER, cad, errP, errU, steps, why, &flat);
            if (s == nullptr) s = AutomaticAttempt(clouds, OT_QUADRICCONE, cad, errP, errU, steps, why, &flat);
            break;
        case OT_QUADRICCONE:
            s = AutomaticAttempt(clouds, OT_QUADRICCONE, cad, errP, errU, steps, why, &flat);
            if (s == nullptr) s = AutomaticAttempt(clouds, OT_QUADRICCYLINDER, cad, errP, errU, steps, why, &flat);
            break;
        default:
            break;
        }
        // A nearly flat region taken for a curved one: its curved fits came
        // out as the plane itself, so it is fitted as a plane.
        if (s == nullptr && flat) {
            double planeP = kNoResultError, planeU = kNoResultError;
            s = AutomaticAttempt(clouds, OT_QUADRICPLANE, cad, planeP, planeU, steps, why);
        }
        if (s == nullptr) continue;
        m_Failed.erase(region);
        auto* q = static_cast<ReQuadric*>(s);
        q->m_pSourceRegion = region;
        m_RegionMap.emplace(s, region);
        if (s->GetObjectType() == OT_QUADRICPLANE) m_PlaneOffsets[s] = 0.0;
        q->AdjustParameter(100, 40.0);
        s->SetSelected(0);
        m_Quadrics.push_back(s);
        m_RunMap.emplace(s, region);
        AddTemporary(s);
        Report(control);
    }
    for (ReEntity* q : m_Quadrics) SetName(q, q->GetObjectType());
}

void SurfaceExtractionSet::ExtractOtherSurfaces(const std::vector<ReSubMesh*>& regions,
                                                 const ExtractionRunControl& control)
{
    if (control.Cancelled()) return;
    const std::vector<ReSubMesh*> free = FreeRegions(regions);
    const double tolerance = m_FreeformTolerance;
    double f1 = 0.0, f2 = 0.0;
    for (ReSubMesh* region : free) {
        if (control.Cancelled()) break;
        std::unique_ptr<ReMesh> mesh(region->BuildMeshFromSubMesh());
        if (!mesh || mesh->GetNumOfFaces() == 0) {
            m_Failed[region] = {OT_BSURFACE, "the region has no faces"};
            continue;
        }
        ObjectType requested = OT_TORUSSURFACE;
        Refusal torusWhy;
        ReEntity* s = TorusOf(*mesh, 0, m_nFitIterations, f1, f2, torusWhy);
        std::string why;
        if (s == nullptr) {
            if (control.Cancelled()) return;
            requested = OT_EXTRUDESURFACE;
            auto c = std::make_unique<ReCompoundExtrudeSurface>();
            if (c->ExtractExtrudeSurface(mesh.get(), 0, f1, f2) != 0) s = c.release();
        }
        if (s == nullptr) {
            if (control.Cancelled()) return;
            requested = OT_REVOLVESURFACE;
            auto c = std::make_unique<ReCompoundRevolveSurface>();
            if (c->ExtractRevolveSurface(mesh.get(), 0, f1, f2) != 0) s = c.release();
        }
        if (s == nullptr) {
            if (control.Cancelled()) return;
            requested = OT_BSURFACE;
            // The fitting stops between its rounds when the run is cancelled.
            ReSurfaceFitParams params;
            params.dTolerance = tolerance;
            params.dSmoothing = 0.3;
            params.progress = control.stop;
            ReSurfaceFitResult fit = FitSurfaceToMesh(*mesh, params);
            if (fit.IsStopped() || control.Cancelled()) return;
            ReBSurface* b = fit.IsDone() ? fit.pSurface.release() : nullptr;
            if (b == nullptr) why = fit.reason;
            if (b != nullptr) {
                surfsampling::DistanceRange range;
                surfsampling::ParameterDomain domain;
                double mean = -1.0;
                surfsampling::SampleSurfaceAgainstMesh(b, mesh.get(), 20, 20, range, mean, domain);
                f1 = mean;
                f2 = range.max;
                b->SetColor(ReColor(204, 48, 210));
                s = b;
            }
        }
        mesh.reset();
        // Every kind failed: the region is marked with the last one's reason.
        if (s == nullptr) {
            m_Failed[region] = {OT_BSURFACE, why};
            continue;
        }
        m_Failed.erase(region);
        if (auto* b = dynamic_cast<ReBSurface*>(s)) b->m_bFittedFromMesh = 1;
        if (IsCompound(s)) {
            m_Compounds.push_back(s);
        } else {
            m_Others.push_back(s);
            m_OtherTolerance.push_back(tolerance);
            m_OtherSecond.push_back(f2);
            m_OtherFirst.push_back(f1);
        }
        AddTemporary(s);
        if (auto* c = dynamic_cast<ReCompoundExtrudeSurface*>(s)) c->SetSelected(0);
        else if (auto* c = dynamic_cast<ReCompoundRevolveSurface*>(s)) c->SetSelected(0);
        else s->SetSelected(0);
        m_RunMap.emplace(s, region);
        m_RegionMap.emplace(s, region);
        SetName(s, requested);
        Report(control);
    }
}

ReEntity* SurfaceExtractionSet::ExtractAsType(const std::vector<ReSubMesh*>& regions,
                                              const std::vector<ReEntity*>& replaced, ObjectType type)
{
    if (type == 0 || regions.empty() || regions.front()->GetParentMesh() == nullptr) return nullptr;
    ReSubMesh merged;
    merged.SetParent(regions.front()->GetParentMesh());
    merged.MergeSubMeshes(regions);
    ReEntity* s = ExtractSurface(&merged, type);
    if (s == nullptr) {
        for (ReSubMesh* region : regions) m_Failed[region] = m_LastFailure;
        return nullptr;
    }
    for (ReSubMesh* region : regions) m_Failed.erase(region);
    for (ReEntity* old : replaced)
        if (old != s && IsResult(old)) RemoveResult(old);
    for (ReSubMesh* region : regions) {
        m_RegionMap.emplace(s, region);
        if (auto* q = dynamic_cast<ReQuadric*>(s); q && q->m_pSourceRegion == nullptr) q->m_pSourceRegion = region;
    }
    return s;
}

std::vector<ReSubMesh*> SurfaceExtractionSet::FreeRegions(const std::vector<ReSubMesh*>& regions) const
{
    std::vector<ReSubMesh*> free;
    for (ReSubMesh* r : regions)
        if (r != nullptr && !r->IsDeleted() && !IsExtracted(r)) free.push_back(r);
    return free;
}

bool SurfaceExtractionSet::IsExtracted(const ReSubMesh* region) const
{
    for (const auto& [s, r] : m_RegionMap)
        if (r == region) return true;
    return false;
}

std::vector<ReSubMesh*> SurfaceExtractionSet::RegionsOf(const ReEntity* result) const
{
    std::vector<ReSubMesh*> out;
    const auto [a, b] = m_RegionMap.equal_range(const_cast<ReEntity*>(result));
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
}

std::vector<ReEntity*> SurfaceExtractionSet::Results() const
{
    std::vector<ReEntity*> all(m_Quadrics);
    all.insert(all.end(), m_Others.begin(), m_Others.end());
    all.insert(all.end(), m_Compounds.begin(), m_Compounds.end());
    return all;
}

bool SurfaceExtractionSet::IsResult(const ReEntity* e) const
{
    const auto has = [e](const std::vector<ReEntity*>& v) { return std::find(v.begin(), v.end(), e) != v.end(); };
    return e != nullptr && (has(m_Quadrics) || has(m_Others) || has(m_Compounds));
}

ObjectType SurfaceExtractionSet::KindOf(const ReEntity* result)
{
    return result ? result->GetObjectType() : OT_UNKNOWN;
}

void SurfaceExtractionSet::RemoveResult(ReEntity* result, const std::function<void(ReSubMesh*)>& freed)
{
    if (!IsResult(result)) return;
    for (ReSubMesh* r : RegionsOf(result))
        if (freed) freed(r);
    m_RegionMap.erase(result);
    m_RunMap.erase(result);
    m_PlaneOffsets.erase(result);
    m_HostFitted.erase(result);
    RemoveTemporary(result);
    if (auto it = std::find(m_Quadrics.begin(), m_Quadrics.end(), result); it != m_Quadrics.end()) m_Quadrics.erase(it);
    if (auto it = std::find(m_Others.begin(), m_Others.end(), result); it != m_Others.end()) {
        const auto i = it - m_Others.begin();
        m_Others.erase(it);
        m_OtherTolerance.erase(m_OtherTolerance.begin() + i);
        m_OtherSecond.erase(m_OtherSecond.begin() + i);
        m_OtherFirst.erase(m_OtherFirst.begin() + i);
    }
    if (auto it = std::find(m_Compounds.begin(), m_Compounds.end(), result); it != m_Compounds.end())
        m_Compounds.erase(it);
    delete result;
}

void SurfaceExtractionSet::SetHostFitted(const ReEntity* result, std::vector<CComPtr<IKestoraFeature>> features)
{
    if (features.empty() || !features.front())
        m_HostFitted.erase(result);
    else
        m_HostFitted[result] = std::move(features);
}

const std::vector<CComPtr<IKestoraFeature>>* SurfaceExtractionSet::HostFitted(const ReEntity* result) const
{
    const auto it = m_HostFitted.find(result);
    return it == m_HostFitted.end() ? nullptr : &it->second;
}

void SurfaceExtractionSet::DiscardResults(const std::function<void(ReSubMesh*)>& freed)
{
    for (ReEntity* s : Results()) RemoveResult(s, freed);
    m_RegionMap.clear();
    m_RunMap.clear();
    m_PlaneOffsets.clear();
}

std::vector<int> SurfaceExtractionSet::ResultFaces(const ReEntity* result, ReMesh*& parent) const
{
    parent = nullptr;
    const std::vector<ReSubMesh*> regions = RegionsOf(result);
    if (regions.empty() || regions.front()->GetParentMesh() == nullptr) return {};
    parent = regions.front()->GetParentMesh();
    const int nf = parent->GetNumOfFaces();
    std::vector<int> faces;
    std::vector<char> taken(static_cast<std::size_t>(std::max(nf, 0)), 0);
    for (const ReSubMesh* region : regions) {
        if (region == nullptr || region->GetParentMesh() != parent) continue;
        for (const int f : region->GetFaceIDs())
            if (f >= 0 && f < nf && !taken[static_cast<std::size_t>(f)]) {
                taken[static_cast<std::size_t>(f)] = 1;
                faces.push_back(f);
            }
    }
    return faces;
}

ReMesh* SurfaceExtractionSet::BuildResultMesh(const ReEntity* result) const
{
    ReMesh* parent = nullptr;
    const std::vector<int> faces = ResultFaces(result, parent);
    return BuildFacesMesh(faces, parent);
}

ReMesh* SurfaceExtractionSet::BuildFacesMesh(const std::vector<int>& faces, ReMesh* parent)
{
    // The copy makes its own edges, so the merged region needs none of the
    // parent's.
    if (parent == nullptr || faces.empty()) return nullptr;
    const ReSubMesh merged(faces, parent);
    std::unique_ptr<ReMesh> mesh(merged.BuildMeshFromSubMesh());
    if (!mesh || mesh->GetNumOfFaces() == 0) return nullptr;
    return mesh.release();
}
