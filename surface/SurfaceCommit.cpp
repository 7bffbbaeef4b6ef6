// The extraction results handed to the host as surface features in a folder;
// a result the host refuses leaves nothing behind.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostgeometry/HostGeometry.h"
#include "hostgeometry/HostPlaneOutline.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionSurfaceExtraction.h"
#include "kernel/algo/SurfaceBounds.h"
#include "kestora/kestora.h"
#include <platform/atl.h>
#include "surface/SurfaceExtraction.h"
#include "surface/uvHostSurface.h"
#include "talvexres/ResourceIds.h"

namespace {

// The features of the part in tree order.
std::vector<CComPtr<IKestoraFeature>> ListFeatures(IKestoraDoc* doc)
{
    std::vector<CComPtr<IKestoraFeature>> all;
    for (long at = 0;; ++at) {
        CComPtr<IKestoraFeature> f;
        if (FAILED(doc->FeatureAtPosition(at, &f)) || !f) break;
        all.push_back(f);
    }
    return all;
}

// The object's identity (its IUnknown), compared by address while the
// caller holds the object.
IUnknown* Identity(IKestoraFeature* f)
{
    IUnknown* u = nullptr;
    if (f) f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u));
    if (u) u->Release();
    return u;
}

// The features not in `before`, in tree order.  A part holds hundreds of
// features after a run over many regions, and this runs once per result:
// the identities are looked up, not compared pair by pair.
std::vector<CComPtr<IKestoraFeature>> NewFeatures(IKestoraDoc* doc, const std::vector<CComPtr<IKestoraFeature>>& before)
{
    std::set<IUnknown*> old;
    for (const CComPtr<IKestoraFeature>& b : before) old.insert(Identity(b));
    std::vector<CComPtr<IKestoraFeature>> made;
    for (CComPtr<IKestoraFeature>& f : ListFeatures(doc))
        if (old.count(Identity(f)) == 0) made.push_back(f);
    return made;
}

void SelectOnly(IKestoraDoc* doc, const std::vector<CComPtr<IKestoraFeature>>& features)
{
    doc->ClearSelectionQuiet();
    for (const CComPtr<IKestoraFeature>& f : features) {
        VARIANT_BOOL ok = 0;
        f->Select(VARIANT_TRUE, 0, &ok);
    }
}

// The host builders of the kinds, each making the result's features.
int BuildQuadric(IKestoraApp* app, ReEntity* s)
{
    CComPtr<IKestoraFeature> a, b;
    return CreateHostQuadricFeature(app, s, &a, &b);
}

template <class Surface, int (*Create)(IKestoraApp*, Surface*, IKestoraFeature**, IKestoraFeature**)>
int BuildSwept(IKestoraApp* app, ReEntity* s)
{
    CComPtr<IKestoraFeature> a, b;
    return Create(app, static_cast<Surface*>(s), &a, &b);
}

int BuildRuled(IKestoraApp* app, ReEntity* s)
{
    CComPtr<IKestoraFeature> a, b, c;
    return CreateHostRuledSurface(app, static_cast<ReRuledSurface*>(s), &a, &b, &c);
}

int BuildFreeform(IKestoraApp* app, ReEntity* s)
{
    CComPtr<IKestoraFeature> a;
    return CreateHostBSplineSurfaceBody(app, static_cast<ReBSurface*>(s), &a);
}

constexpr SurfaceKindRow kKinds[] = {
    {OT_QUADRICPLANE, kIdsPlaneSurfaceName, kIdsFitPlaneFailed, &BuildQuadric},
    {OT_QUADRICCYLINDER, kIdsCylinderName, kIdsFitCylinderFailed, &BuildQuadric},
    {OT_QUADRICCONE, kIdsConeName, kIdsFitConeFailed, &BuildQuadric},
    {OT_QUADRICSPHERE, kIdsSphereName, kIdsFitSphereFailed, &BuildQuadric},
    {OT_BSURFACE, kIdsFreeformSurfaceName, kIdsFitFreeformFailed, &BuildFreeform},
    {OT_TORUSSURFACE, kIdsTorusSurfaceName, kIdsFitTorusFailed, &BuildSwept<ReTorusSurface, &CreateHostTorusSurface>},
    {OT_EXTRUDESURFACE, kIdsExtrusionSurfaceName, kIdsFitExtrusionFailed,
     &BuildSwept<ReExtrudeSurface, &CreateHostExtrudedSurface>},
    {OT_COMPOUNDEXTRUDESURFACE, kIdsExtrusionSurfaceName, kIdsFitExtrusionFailed,
     &BuildSwept<ReCompoundExtrudeSurface, &CreateHostCompoundExtrudedSurface>},
    {OT_REVOLVESURFACE, kIdsRevolutionSurfaceName, kIdsFitRevolutionFailed,
     &BuildSwept<ReRevolveSurface, &CreateHostRevolvedSurface>},
    // A compound revolution is named and refused as a revolution.
    {OT_COMPOUNDREVOLVESURFACE, kIdsRevolutionSurfaceName, kIdsFitRevolutionFailed,
     &BuildSwept<ReCompoundRevolveSurface, &CreateHostCompoundRevolvedSurface>},
    {OT_RULEDSURFACE, kIdsRuledSurfaceName, kIdsFitRuledFailed, &BuildRuled},
};

// Builds one result in the host; 1 on success.
int BuildInHost(IKestoraApp* app, ReEntity* s)
{
    const SurfaceKindRow* row = FindSurfaceKind(s->GetObjectType());
    return row && row->build ? row->build(app, s) : 0;
}

// Whether every feature that has geometry has at least one face: a builder
// that answers success with an empty body has made nothing usable.
bool HasFaces(const std::vector<CComPtr<IKestoraFeature>>& made)
{
    long total = 0;
    for (const CComPtr<IKestoraFeature>& f : made) {
        long n = 0;
        f->CountFaces(&n);
        total += n;
    }
    return total > 0;
}

std::wstring NameOf(IKestoraFeature* f)
{
    CComBSTR name;
    f->QueryName(&name);
    return name.m_str ? std::wstring(name.m_str) : std::wstring();
}

// Hides the reference planes and sketches a surface was built on: the
// surfaces are what the user asked for, and the view frames them alone.
void HideConstruction(const std::vector<CComPtr<IKestoraFeature>>& made)
{
    for (const CComPtr<IKestoraFeature>& f : made) {
        CComBSTR kind;
        f->QueryKindName(&kind);
        const std::wstring k = kind.m_str ? std::wstring(kind.m_str) : std::wstring();
        if (k == L"RefPlane" || k == L"Sketch" || k == L"3DSketch") f->SetTreeState(2, VARIANT_FALSE);
    }
}

// The corners of the faces, each vertex once, and the faces as triples of
// indices into them.
struct FacePoints {
    std::vector<RePoint<double>> points;
    std::vector<std::array<int, 3>> triangles;
};

FacePoints FaceCorners(const std::vector<int>& faces, const ReMesh& mesh)
{
    FacePoints out;
    std::vector<int> index(static_cast<std::size_t>(std::max(mesh.GetNumOfVertices(), 0)), -1);
    for (const int f : faces) {
        std::array<int, 3> t{-1, -1, -1};
        int k = 0;
        for (const int v : mesh.GetFaceAt(f).m_nVertexID) {
            if (v < 0 || v >= mesh.GetNumOfVertices()) break;
            int& at = index[static_cast<std::size_t>(v)];
            if (at < 0) {
                at = static_cast<int>(out.points.size());
                const ReVertex& p = mesh.GetVertexAt(v);
                out.points.emplace_back(p[0], p[1], p[2]);
            }
            t[static_cast<std::size_t>(k++)] = at;
        }
        if (k == 3) out.triangles.push_back(t);
    }
    return out;
}

// Bounds the surface to the faces with the margin; a curved surface's pieces
// only when the caller builds them.
SurfaceBoundsResult BoundToFaces(ReEntity& surface, const FacePoints& faces, double margin, bool pieces = false)
{
    SurfaceBoundsParams params;
    params.margin = margin;
    params.triangles = faces.triangles;
    params.pieces = pieces;
    return BoundSurfaceToPoints(surface, faces.points, params);
}

// Bounds the surface to the faces and builds it in the host, a plane on the
// outline of the faces where the bounds give one: 1 on success, 0 when the
// host made nothing, -1 when the bounded surface is not one it takes.
int BoundAndBuild(IKestoraApp* app, ReEntity& surface, const FacePoints& faces, double margin)
{
    const SurfaceBoundsResult bound = BoundToFaces(surface, faces, margin, true);
    if (!IsSurfaceBuildable(surface)) return -1;
    if (auto* plane = dynamic_cast<ReQuadricPlane*>(&surface); plane != nullptr && !bound.outline.empty()) {
        CComPtr<IKestoraFeature> made, base;
        return CreateHostPlaneOutlineSurface(app, plane, bound.outline, &made, &base);
    }
    // A curved surface whose region is no rectangle in its parameters: the
    // pieces covering it, each a rectangle of its own.  Where the host
    // refuses one, what it made goes again and the whole rectangle is built.
    CComPtr<IKestoraDoc> doc;
    const bool pieces = !bound.pieces.empty() && std::all_of(bound.pieces.begin(), bound.pieces.end(),
                                                             [](const ReOwned<ReEntity>& p) { return IsSurfaceBuildable(*p); });
    if (pieces && SUCCEEDED(app->QueryActiveDocument(&doc)) && doc) {
        const std::vector<CComPtr<IKestoraFeature>> before = ListFeatures(doc);
        bool built = true;
        for (const ReOwned<ReEntity>& piece : bound.pieces) {
            const std::vector<CComPtr<IKestoraFeature>> was = ListFeatures(doc);
            if (BuildInHost(app, piece.get()) != 1 || !HasFaces(NewFeatures(doc, was))) {
                built = false;
                break;
            }
        }
        if (built) return 1;
        const std::vector<CComPtr<IKestoraFeature>> made = NewFeatures(doc, before);
        if (!made.empty()) {
            SelectOnly(doc, made);
            VARIANT_BOOL deleted = 0;
            doc->DeleteSelection(&deleted);
        }
    }
    return BuildInHost(app, &surface);
}

// The faces in pieces joined by shared vertices: a region (or the regions of
// one result) may lie in parts apart from each other.
std::vector<std::vector<int>> ConnectedPieces(const std::vector<int>& faces, const ReMesh& mesh)
{
    const int nv = std::max(mesh.GetNumOfVertices(), 0);
    std::vector<int> root(static_cast<std::size_t>(nv));
    for (int v = 0; v < nv; ++v) root[static_cast<std::size_t>(v)] = v;
    const auto find = [&](int v) {
        while (root[static_cast<std::size_t>(v)] != v) {
            root[static_cast<std::size_t>(v)] = root[static_cast<std::size_t>(root[static_cast<std::size_t>(v)])];
            v = root[static_cast<std::size_t>(v)];
        }
        return v;
    };
    const auto valid = [&](int v) { return v >= 0 && v < nv; };
    for (const int f : faces) {
        const auto& ids = mesh.GetFaceAt(f).m_nVertexID;
        for (int k = 1; k < 3; ++k)
            if (valid(ids[0]) && valid(ids[k])) root[static_cast<std::size_t>(find(ids[k]))] = find(ids[0]);
    }
    std::map<int, std::size_t> pieceOf;
    std::vector<std::vector<int>> pieces;
    for (const int f : faces) {
        const int v = mesh.GetFaceAt(f).m_nVertexID[0];
        const int key = valid(v) ? find(v) : -1;
        const auto [it, added] = pieceOf.emplace(key, pieces.size());
        if (added) pieces.emplace_back();
        pieces[it->second].push_back(f);
    }
    return pieces;
}

// The pieces able to carry a surface of their own: a piece smaller than a
// square two margins across would get a surface mostly of margin, its few
// points settling little of it.  Such a scrap gets none: where it lies within
// the margin of a larger piece, that piece's surface covers it; elsewhere it
// is left to the surfaces of the regions it borders.  (Bounding a larger
// piece to take a scrap in would stretch a sweep or sphere far past it.)  The
// largest piece always stays.
std::vector<std::vector<int>> WithoutScraps(std::vector<std::vector<int>> pieces, const ReMesh& mesh, double margin)
{
    std::vector<double> areas;
    for (const std::vector<int>& piece : pieces) {
        double sum = 0.0;
        for (const int f : piece) sum += mesh.GetFaceAt(f).TriangleArea();
        areas.push_back(sum);
    }
    const std::size_t largest =
        static_cast<std::size_t>(std::max_element(areas.begin(), areas.end()) - areas.begin());
    std::vector<std::vector<int>> kept;
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (k == largest || areas[k] >= 4.0 * margin * margin) kept.push_back(std::move(pieces[k]));
    return kept;
}

// The RMS distance of the points from a plane, cylinder, cone or sphere
// taken whole; infinity for another kind.
double QuadricRms(const ReEntity& s, const std::vector<RePoint<double>>& points)
{
    const auto dot = [](const ReVector<double>& a, const ReVector<double>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto distance = [&](const RePoint<double>& p) -> double {
        if (const auto* pl = dynamic_cast<const ReQuadricPlane*>(&s))
            return std::abs(dot(p - pl->m_Origin, pl->m_Normal.Normalized()));
        if (const auto* sp = dynamic_cast<const ReQuadricSphere*>(&s))
            return std::abs(p.DistanceToPoint(sp->m_Center) - sp->m_dRadius);
        // Along the axis and away from it.
        const auto axial = [&](const RePoint<double>& o, const ReVector<double>& axis, double& t, double& rho) {
            const ReVector<double> d = axis.Normalized(), q = p - o;
            t = dot(q, d);
            rho = (q - d * t).Length();
        };
        double t = 0.0, rho = 0.0;
        if (const auto* cy = dynamic_cast<const ReQuadricCylinder*>(&s)) {
            axial(cy->m_Origin, cy->m_Axis, t, rho);
            return std::abs(rho - cy->m_dRadius);
        }
        if (const auto* co = dynamic_cast<const ReQuadricCone*>(&s)) {
            axial(co->m_Origin, co->m_Axis, t, rho);
            // From the side's line: the radius falls along the axis.
            return std::abs((rho - co->m_dBaseRadius) * std::cos(co->m_dHalfAngle) + t * std::sin(co->m_dHalfAngle));
        }
        return std::numeric_limits<double>::infinity();
    };
    double sum = 0.0;
    for (const RePoint<double>& p : points) sum += distance(p) * distance(p);
    return points.empty() ? std::numeric_limits<double>::infinity() : std::sqrt(sum / points.size());
}

}  // namespace

std::span<const SurfaceKindRow> SurfaceKindRows()
{
    return kKinds;
}

const SurfaceKindRow* FindSurfaceKind(ObjectType type)
{
    for (const SurfaceKindRow& row : kKinds)
        if (row.kind == type) return &row;
    return nullptr;
}

void SurfaceExtractionSet::BoundToRegions(ReEntity* result) const
{
    ReMesh* parent = nullptr;
    const std::vector<int> faces = ResultFaces(result, parent);
    if (parent == nullptr || faces.empty()) return;
    // Kinds the bounds do not cover keep the extent their fit gave them.
    BoundToFaces(*result, FaceCorners(faces, *parent), m_TrimMargin);
}

int SurfaceExtractionSet::BuildBoundedInHost(IKestoraApp* app, ReEntity* result) const
{
    ReMesh* parent = nullptr;
    const std::vector<int> faces = ResultFaces(result, parent);
    if (parent == nullptr || faces.empty()) return BuildInHost(app, result);
    std::vector<std::vector<int>> pieces = ConnectedPieces(faces, *parent);
    const std::size_t all = pieces.size();
    if (all > 1) pieces = WithoutScraps(std::move(pieces), *parent, m_TrimMargin);
    if (all <= 1) {
        // A plane on its region's outline, a curved surface in the pieces its
        // region's footprint takes (bounding it again gives them).
        switch (result->GetObjectType()) {
        case OT_QUADRICPLANE:
        case OT_QUADRICCYLINDER:
        case OT_QUADRICCONE:
        case OT_QUADRICSPHERE:
        case OT_TORUSSURFACE:
        case OT_EXTRUDESURFACE:
        case OT_REVOLVESURFACE:
        case OT_COMPOUNDEXTRUDESURFACE:
        case OT_COMPOUNDREVOLVESURFACE: break;
        default: return BuildInHost(app, result);
        }
        return BoundAndBuild(app, *result, FaceCorners(faces, *parent), m_TrimMargin) == 1 ? 1 : 0;
    }
    // A surface in pieces, each bounded to its own part of the region: one
    // surface over all of them would span the gaps between them.
    std::vector<std::unique_ptr<ReEntity>> bounded;
    std::vector<FacePoints> corners;
    for (const std::vector<int>& piece : pieces) {
        bounded.emplace_back(static_cast<ReEntity*>(result->Clone()));
        corners.push_back(FaceCorners(piece, *parent));
        // A piece the bounds cannot take, or one the host would refuse: the
        // surface over the whole region.
        if (!BoundToFaces(*bounded.back(), corners.back(), m_TrimMargin).IsDone() ||
            !IsSurfaceBuildable(*bounded.back()))
            return BuildInHost(app, result);
    }
    for (std::size_t k = 0; k < bounded.size(); ++k)
        if (BoundAndBuild(app, *bounded[k], corners[k], m_TrimMargin) != 1) return 0;
    return 1;
}

ReEntity* SurfaceExtractionSet::ReplaceUnbuildable(ReEntity* result)
{
    const std::vector<ReSubMesh*> regions = RegionsOf(result);
    ReMesh* parent = nullptr;
    const std::vector<int> faces = ResultFaces(result, parent);
    if (regions.empty() || parent == nullptr || faces.empty()) return result;
    const FacePoints corners = FaceCorners(faces, *parent);
    const std::vector<RePoint<double>>& points = corners.points;
    const auto buildable = [&](ReEntity& s) {
        BoundToFaces(s, corners, m_TrimMargin);
        return IsSurfaceBuildable(s);
    };
    // A free-form surface follows the region best.
    if (result->GetObjectType() != OT_BSURFACE)
        if (ReEntity* again = ExtractAsType(regions, {result}, OT_BSURFACE)) {
            if (buildable(*again)) return again;
            result = again;
        }
    // Else the quadric nearest the region's points.
    ReSubMesh merged;
    merged.SetParent(parent);
    merged.MergeSubMeshes(regions);
    ReRegionExtractionParams params;
    params.maxIterations = m_nFitIterations;
    ObjectType nearest = OT_UNKNOWN;
    double best = std::numeric_limits<double>::infinity();
    for (const ObjectType kind : {OT_QUADRICPLANE, OT_QUADRICCYLINDER, OT_QUADRICCONE, OT_QUADRICSPHERE}) {
        ReSurfaceOfKindResult fit = ExtractSurfaceOfKind(merged, kind, params);
        if (!fit.IsDone() || !fit.made.surface || !buildable(*fit.made.surface)) continue;
        const double rms = QuadricRms(*fit.made.surface, points);
        if (rms < best) {
            best = rms;
            nearest = kind;
        }
    }
    if (nearest == OT_UNKNOWN) return result;
    ReEntity* again = ExtractAsType(regions, {result}, nearest);
    return again != nullptr ? again : result;
}

ExtractionCommitReport SurfaceExtractionSet::CommitToHost(IKestoraApp* app, const std::wstring& folderName, bool keep)
{
    ExtractionCommitReport report;
    CComPtr<IKestoraDoc> doc;
    if (app == nullptr || FAILED(app->QueryActiveDocument(&doc)) || !doc) {
        for (ReEntity* s : Results()) {
            report.failed.push_back(s);
            report.reasons[s] = L"There is no part to put the surface into.";
        }
        return report;
    }
    std::vector<CComPtr<IKestoraFeature>> allMade;
    std::vector<ReEntity*> committed;
    std::vector<CComPtr<IKestoraFeature>> allKept;
    for (ReEntity* s : Results()) {
        const std::vector<CComPtr<IKestoraFeature>> before = ListFeatures(doc);
        // Fitted through its network: the host surface stands for it already.
        if (const auto* fitted = HostFitted(s)) {
            const auto inPart = [&](const CComPtr<IKestoraFeature>& f) {
                return f && std::any_of(before.begin(), before.end(),
                                        [&](const CComPtr<IKestoraFeature>& b) { return b.IsEqualObject(f); });
            };
            if (inPart(fitted->front())) {
                for (const CComPtr<IKestoraFeature>& f : *fitted)
                    if (inPart(f)) allKept.push_back(f);
                committed.push_back(s);
                continue;
            }
        }
        BoundToRegions(s);
        if (!IsSurfaceBuildable(*s)) {
            s = ReplaceUnbuildable(s);
            BoundToRegions(s);
        }
        const int ok = BuildBoundedInHost(app, s);
        std::vector<CComPtr<IKestoraFeature>> made = NewFeatures(doc, before);
        if (ok == 1 && HasFaces(made)) {
            // The surfaces wear the result's colour.
            const ReColor c = s->GetColor();
            for (const CComPtr<IKestoraFeature>& f : made) {
                long faces = 0;
                if (SUCCEEDED(f->CountFaces(&faces)) && faces > 0)
                    SetFeatureMaterial(f, UVSurfaceMaterial(c.GetRed(), c.GetGreen(), c.GetBlue(), 0));
            }
            committed.push_back(s);
            allMade.insert(allMade.end(), made.begin(), made.end());
            continue;
        }
        // Take back whatever the host made for the refused surface.
        if (!made.empty()) {
            SelectOnly(doc, made);
            VARIANT_BOOL deleted = 0;
            doc->DeleteSelection(&deleted);
        }
        report.failed.push_back(s);
        report.reasons[s] = L"The host could not build a valid surface from " + s->GetName() + L".";
        for (ReSubMesh* r : RegionsOf(s)) m_Failed[r] = {OT_UNKNOWN, "the host could not build a valid surface from its fit"};
    }
    HideConstruction(allMade);
    HideConstruction(allKept);
    for (const CComPtr<IKestoraFeature>& f : allMade) report.features.push_back(NameOf(f));
    for (const CComPtr<IKestoraFeature>& f : allKept) report.features.push_back(NameOf(f));
    if (!allMade.empty() || !allKept.empty()) {
        CComPtr<IKestoraFeatureManager> manager;
        doc->QueryFeatureManager(&manager);
        std::vector<CComPtr<IKestoraFeature>> all = allMade;
        all.insert(all.end(), allKept.begin(), allKept.end());
        SelectOnly(doc, all);
        CComPtr<IKestoraFeature> folder;
        if (manager && SUCCEEDED(manager->InsertFolder(2, &folder)) && folder) {
            if (!folderName.empty()) folder->SetName(CComBSTR(folderName.c_str()));
            report.folder = NameOf(folder);
            report.folderFeature = folder;
        }
        doc->ClearSelectionQuiet();
    }
    report.made = allMade;
    report.kept = allKept;
    if (keep) {
        for (ReEntity* s : Results()) {
            SetResultSelected(s, false);
            SetResultShown(s, false);
        }
    } else {
        for (ReEntity* s : committed) RemoveResult(s);
    }
    report.committed = static_cast<int>(committed.size());
    return report;
}
