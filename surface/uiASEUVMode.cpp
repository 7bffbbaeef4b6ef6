#include "surface/uiASEUVMode.h"

#include <kestora/kestora.h>
#include <platform/mfc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "common/TalvexModel.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"
#include "surface/SurfaceCommon.h"
#include "surface/SurfaceExtraction.h"
#include "surface/SurfaceSampling.h"
#include "pages/uiPageManager.h"
#include "surface/uiASEWizardPage.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"
#include "view/uiGL.h"
#include "view/uiOpenGLRender.h"
#include "view/uiOverlay.h"

namespace {

// The colour of a distance band (0 farthest .. 27 nearest, 28 none): the
// deviation analysis's colour table, so that the map reads like its pictures.
void BandColour(int band, unsigned char rgb[3])
{
    Services().DistanceBandColour(band < 0 ? surfsampling::kBandNone : band, rgb);
}

CComPtr<IUnknown> InsertControl(IKestoraPageGroup* group, long id, long kind, const std::wstring& caption)
{
    CComPtr<IUnknown> control;
    if (group) {
        CComBSTR c(caption.c_str()), t(caption.c_str());
        group->InsertControl(id, kind, c, 1, 3, t, &control);
    }
    return control;
}

// Every change of the network repaints the views once the queue is
// pumped: the moves of a drag arrive faster than a repaint of the whole
// scan, and a click both picks and links; they share one repaint.
void RedrawActive() { RequestViewsRedraw(); }

}  // namespace

std::wstring UVHoverLabel(double distance)
{
    wchar_t text[64];
    std::swprintf(text, 64, L"%.4f", distance * 1000.0);
    return std::wstring(text) + L"mm";
}

UVLegendLayout UVLegendLayoutFor(int width, int height)
{
    UVLegendLayout l;
    l.barWidth = std::max(10, width / 30);
    l.bandHeight = height / 100 == 0 ? 2 : height / 100;
    return l;
}

uiASEUVMode_c::uiASEUVMode_c() = default;

uiASEUVMode_c::~uiASEUVMode_c()
{
    End();
}

void uiASEUVMode_c::Tell(unsigned id)
{
    m_Message = Services().LoadText(id);
    Services().TellUser(id);
}

void uiASEUVMode_c::TellText(const std::wstring& text)
{
    m_Message = text;
    Services().TellUserText(text);
}

// --- the engine's side ------------------------------------------------------------

namespace {

// Distance bands of the mapped vertices over their range (28 for the others).
std::vector<int> DistanceBands(const UVParameterMapResult& map, double& rangeMin, double& rangeMax)
{
    surfsampling::DistanceRange range;
    for (std::size_t i = 0; i < map.distance.size(); ++i)
        if (map.mapped[i]) {
            range.min = range.min < 0 ? map.distance[i] : std::min(range.min, map.distance[i]);
            range.max = std::max(range.max, map.distance[i]);
        }
    std::vector<int> bands(map.distance.size(), surfsampling::kBandNone);
    rangeMin = std::max(0.0, range.min), rangeMax = std::max(0.0, range.max);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (!map.mapped[i])
            continue;
        surfsampling::ParameterSample s;
        s.distance = map.distance[i];
        surfsampling::AssignDistanceBand(s, range, surfsampling::kBandFar, surfsampling::kBandNear,
                                         surfsampling::kBandNone);
        bands[i] = s.band;
    }
    return bands;
}

// The mapped vertices' distances measured to another surface (the one
// Kestora made of the network); the map's parameters stay the network's.
// A vertex whose foot is not found keeps its distance.
void MeasureAgainst(const ReBSurface& surface, const ReMesh& mesh, UVParameterMapResult& map)
{
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    if (!surface.GetParameterRange(u0, u1, v0, v1))
        return;
    // One projector for all vertices, with the small seed grid of an
    // interactive query beside each warm start.
    const ReSurfaceProjector projector(surface, ReInteractiveProjectParams());
    if (!projector.IsValid())
        return;
    double u = 0.5 * (u0 + u1), v = 0.5 * (v0 + v1);
    const int n = std::min(mesh.GetNumOfVertices(), static_cast<int>(map.distance.size()));
    for (int i = 0; i < n; ++i) {
        if (!map.mapped[static_cast<std::size_t>(i)])
            continue;
        const ReVertex& q = mesh.GetVertexAt(i);
        const RePoint<double> p(q.X(), q.Y(), q.Z());
        const ReSurfaceFoot foot = projector.Project(p, u, v);
        if (!foot.Ok())
            continue;
        u = foot.u, v = foot.v;  // the next vertex lies near: a warm start
        map.distance[static_cast<std::size_t>(i)] = p.DistanceToPoint(foot.point);
    }
}

}  // namespace

bool uiASEUVMode_c::BuildMap(ReBSurface* surface, std::unique_ptr<ReMesh> owned)
{
    const ReMesh* mesh = owned ? owned.get() : m_Engine.GetMesh();
    if (!surface || !mesh || mesh->GetNumOfVertices() == 0) {
        TellText(L"There is no surface and scan region to lay curves on.");
        return false;
    }
    // A new region's search tree is built while the map is made (both only
    // read the mesh; a second parallel run brings threads of its own).
    std::future<std::unique_ptr<ReTriangleTree>> tree;
    if (owned)
        tree = std::async(std::launch::async, [mesh] { return std::make_unique<ReTriangleTree>(*mesh); });
    UVParameterMapResult map = BuildVertexParameterMap(*surface, *mesh);
    if (!map.IsDone()) {
        TellText(surface::RefusalText(0, map.reason));
        return false;
    }
    // Fitted into Kestora already: the map measures the Kestora surface.
    if (const UVHostCurveRef* ref = m_Refs.Get(surface))
        if (const std::unique_ptr<ReBSurface> host = HostSurfaceOf(ref->feature))
            MeasureAgainst(*host, *mesh, map);
    double rangeMin = 0.0, rangeMax = 0.0;
    std::vector<int> bands = DistanceBands(map, rangeMin, rangeMax);
    if (owned) {
        m_Engine.SetMesh(owned.release(), tree.get());
        m_RegionFaces.clear();  // not known to be a page region's copy
        m_pRegionParent = nullptr;
    }
    // The map's picture: thinned, triangulated, the footprint only.
    m_Display = BuildParameterMapDisplay(*surface, *m_Engine.GetMesh(), map, bands);
    m_Map = std::move(map);
    m_Bands = std::move(bands);
    m_dRangeMin = rangeMin, m_dRangeMax = rangeMax;
    m_pMapSurface = surface;
    m_nHovered = -1;
    return true;
}

void uiASEUVMode_c::ClearMap()
{
    m_pMapSurface = nullptr;
    m_Map = {};
    m_Bands.clear();
    m_Display = {};
    m_nHovered = -1;
}

bool uiASEUVMode_c::Begin(CTalvexModel* model, ReBSurface* surface, ReMesh* region, double tolerance, int nU, int nV)
{
    End();
    std::unique_ptr<ReMesh> owned(region);
    // The map shown already for this surface and region serves the network.
    if ((owned || m_pMapSurface != surface) && !BuildMap(surface, std::move(owned)))
        return false;
    // The curves are drawn by the mode itself, not as model objects.
    m_Engine.SetModel(nullptr);
    m_Engine.SetSurface(surface);
    m_Engine.SetTolerance(tolerance);
    if (!m_Engine.CreateIsoNetwork(nU, nV, true)) {
        TellText(m_Engine.LastMessage());
        m_Engine.ClearNetwork();
        m_Engine.SetSurface(nullptr);
        if (!m_bMapShown)
            ClearMap();
        return false;
    }
    m_pModel = model;
    m_pSurface = surface;
    m_dTolerance = tolerance;
    m_nHovered = -1;
    m_Picks.clear();
    m_Undo.clear();
    m_Message.clear();
    m_dFitMax = m_dFitMean = -1.0;
    RefreshStatus();
    return true;
}

void uiASEUVMode_c::End()
{
    if (m_pSurface) {
        m_Engine.StoreSurfaceRecord(m_pSurface);
        m_Engine.ClearNetwork();
    }
    m_Engine.SetSurface(nullptr);
    m_Engine.SetModel(nullptr);
    m_pSurface = nullptr;
    m_pModel = nullptr;
    m_Picks.clear();
    m_Undo.clear();
    // The map stays while its view is on.
    if (!m_bMapShown)
        ClearMap();
    m_nHovered = -1;
    m_bCurveGrabbed = m_bDragging = false;
    RefreshCurveList();
}

std::vector<std::wstring> uiASEUVMode_c::CurveListRows() const
{
    return Active() ? m_Engine.CurveListTexts() : std::vector<std::wstring>{};
}

void uiASEUVMode_c::RefreshCurveList()
{
    static bool filling = false;  // the list's own events while it is filled
    if (!m_CurveList.IsOpen() || filling)
        return;
    filling = true;
    m_CurveList.Reset();
    for (const std::wstring& row : CurveListRows())
        m_CurveList.Add(row);
    if (const int selected = Active() ? m_Engine.GetSelectedCurve() : -1; selected >= 0)
        m_CurveList.SelectRow(selected, true);
    m_CurveList.SetVisible(Active());
    filling = false;
}

void uiASEUVMode_c::OnCurveListEvent(DISPID event, long row)
{
    if (!Active() || event != kListOnSelectItem || row < 0)
        return;
    // A row picked in the list selects its curve in the view.
    m_Picks.clear();
    SelectCurve(static_cast<int>(row));
    RedrawActive();
}

void uiASEUVMode_c::Snapshot()
{
    m_Undo.push_back(m_Engine.Network());  // the copy owns no curves
}

void uiASEUVMode_c::RefreshStatus()
{
    RefreshCurveList();
    IKestoraApp* app = Services().Application();
    if (!app)
        return;
    CComPtr<IKestoraFrame> frame;
    app->QueryMainFrame(&frame);
    if (!frame)
        return;
    std::wstring text;
    if (m_pSurface) {
        if (m_Engine.GetSelectedCurve() >= 0)
            text = Services().LoadText(kIdsUvStatusCurveSelected);
        else
            text = Services().LoadText(m_Picks.empty() ? kIdsUvStatusFirstPoint : kIdsUvStatusSecondPoint);
    }
    CComBSTR bstr(text.c_str());
    frame->SetStatusText(bstr);
}


uiASEUVMode_c::Pick uiASEUVMode_c::PickVertex(int vertex)
{
    if (!Active())
        return Pick::Cleared;
    const int n = static_cast<int>(m_Map.unit.size());
    if (vertex < 0 || vertex >= n) {
        m_Picks.clear();
        RefreshStatus();
        return Pick::Cleared;
    }
    if (!m_Picks.empty() && m_Picks.back() == vertex) {
        m_Picks.pop_back();  // a second click on the last pick takes it back
        RefreshStatus();
        return Pick::TakenBack;
    }
    m_Picks.push_back(vertex);
    if (m_Picks.size() < 2) {
        RefreshStatus();
        return Pick::Pending;
    }
    const int a = m_Picks[0], b = m_Picks[1];
    bool added = false;
    const auto placed = [&](int k) { return !std::isnan(m_Map.unit[static_cast<std::size_t>(k)][0]); };
    if (placed(a) && placed(b)) {
        const SurfaceFitRecord before = m_Engine.Network();
        const auto& pa = m_Map.unit[static_cast<std::size_t>(a)];
        const auto& pb = m_Map.unit[static_cast<std::size_t>(b)];
        added = m_Engine.AddUserCurve(pa[0], pa[1], pb[0], pb[1]);
        if (added)
            m_Undo.push_back(before);
    }
    if (added) {
        m_Picks.clear();
        RefreshStatus();
        RedrawActive();
        return Pick::Linked;
    }
    m_Picks.pop_back();  // the first pick stays
    Tell(kIdsUvLinkRefused);
    RefreshStatus();
    return Pick::Refused;
}

bool uiASEUVMode_c::SelectCurve(int index)
{
    if (!Active())
        return false;
    const bool ok = m_Engine.SelectCurve(index) != nullptr;
    RefreshStatus();
    return ok;
}

bool uiASEUVMode_c::BeginDrag()
{
    if (!Active() || !m_Engine.CanDeleteSelectedCurve())
        return false;  // only an inner curve moves
    m_DragStart = m_Engine.Network();
    m_bDragMoved = false;
    return true;
}

bool uiASEUVMode_c::DragStep(double fromU, double fromV, double toU, double toV)
{
    if (!Active() || !m_Engine.CanDeleteSelectedCurve())
        return false;
    if (!m_Engine.MoveSelectedCurve(fromU, fromV, toU, toV))
        return false;
    m_bDragMoved = true;
    return true;
}

bool uiASEUVMode_c::EndDrag(bool offSurface)
{
    if (!Active())
        return false;
    const bool moved = m_bDragMoved;
    m_bDragMoved = false;
    const int selected = m_Engine.GetSelectedCurve();
    if (offSurface) {
        // A curve let go outside the surface goes back where it was.
        if (moved) {
            m_Engine.RestoreNetwork(m_DragStart);
            m_Engine.SelectCurve(selected);
        }
        TellText(L"The curve cannot be moved off the surface; it is back where it was.");
        return false;
    }
    if (!moved)
        return false;
    if (!m_Engine.BuildNetworkCurves()) {
        const std::wstring why = m_Engine.LastMessage();
        m_Engine.RestoreNetwork(m_DragStart);
        m_Engine.SelectCurve(selected);
        TellText(why);
        return false;
    }
    m_Undo.push_back(m_DragStart);
    RefreshStatus();
    RedrawActive();
    return true;
}

bool uiASEUVMode_c::DeleteSelected()
{
    if (!Active() || m_Engine.GetSelectedCurve() < 0)
        return false;
    if (!m_Engine.CanDeleteSelectedCurve()) {
        Tell(kIdsUvDeleteRefused);
        return false;
    }
    const SurfaceFitRecord before = m_Engine.Network();
    if (!m_Engine.DeleteSelectedCurve()) {
        TellText(m_Engine.LastMessage());
        return false;
    }
    m_Undo.push_back(before);
    RefreshStatus();
    RedrawActive();
    return true;
}

bool uiASEUVMode_c::Undo()
{
    if (!Active() || m_Undo.empty())
        return false;
    const bool ok = m_Engine.RestoreNetwork(m_Undo.back());
    m_Undo.pop_back();
    m_Picks.clear();
    RefreshStatus();
    RedrawActive();
    return ok;
}

bool uiASEUVMode_c::FitToHost(IKestoraApp* app, const std::array<double, 9>* material)
{
    if (!Active() || !app)
        return false;
    UVHostSurfaceResult r = FitHostSurfaceToNetwork(app, m_Engine.Network(), m_dTolerance, m_Refs.Get(m_pSurface),
                                                    material);
    if (!r.ok) {
        if (r.sketchesFailed)
            m_Message = Services().LoadText(kIdsUvSurfaceFailed);
        else
            TellText(r.message);
        return false;
    }
    // The host surface measured against the region.
    surfsampling::DistanceRange range;
    double mean = -1.0;
    surfsampling::ParameterDomain domain;
    surfsampling::SampleSurfaceAgainstMesh(r.surface.get(), m_Engine.GetMesh(), 20, 20, range, mean, domain);
    m_dFitMax = range.max;
    m_dFitMean = mean;
    // The map measures the Kestora surface from now on.
    if (r.surface && m_Engine.GetMesh()) {
        MeasureAgainst(*r.surface, *m_Engine.GetMesh(), m_Map);
        m_Bands = DistanceBands(m_Map, m_dRangeMin, m_dRangeMax);
        m_Display = BuildParameterMapDisplay(*m_pSurface, *m_Engine.GetMesh(), m_Map, m_Bands);
    }
    m_Refs.Remove(m_pSurface);
    m_Refs.Store(m_pSurface, std::move(r.ref));
    m_Engine.StoreSurfaceRecord(m_pSurface);
    m_Message.clear();
    return true;
}

bool uiASEUVMode_c::SetIsoCounts(int nU, int nV)
{
    if (!Active())
        return false;
    if (nU < 2 || nV < 2) {
        TellText(L"A network needs at least two curves in each direction.");
        return false;
    }
    const SurfaceFitRecord before = m_Engine.Network();
    if (!m_Engine.CreateIsoNetwork(nU, nV, false)) {
        const std::wstring why = m_Engine.LastMessage();
        m_Engine.RestoreNetwork(before);
        TellText(why);
        return false;
    }
    m_Undo.push_back(before);
    m_Picks.clear();
    RefreshStatus();
    RedrawActive();
    return true;
}

bool uiASEUVMode_c::OnNumber(long id, double value)
{
    if (id != kCountU && id != kCountV)
        return false;
    const double u = id == kCountU ? value : (m_numU.Control() != nullptr ? m_numU.GetValue() : 4.0);
    const double v = id == kCountV ? value : (m_numV.Control() != nullptr ? m_numV.GetValue() : 4.0);
    if (Active() && std::isfinite(u) && std::isfinite(v) && u < 1000.0 && v < 1000.0)
        SetIsoCounts(static_cast<int>(u), static_cast<int>(v));
    return true;
}

// --- the page's side ------------------------------------------------------------------

void uiASEUVMode_c::CreateControls(IKestoraPageGroup* group, CTalvexModel* model)
{
    const std::wstring listCaption = Services().LoadText(kIdsExtractUvCurveList);
    if (m_CurveList.Create(group, kCurveList, listCaption, listCaption, model, kCurveListSink,
                           [this](DISPID event, long row, const std::wstring&) { OnCurveListEvent(event, row); }))
        m_CurveList.SetVisible(false);
    m_chkMode.Attach(InsertControl(group, kModeCheck, kestora::kControlCheckbox,
                                   Services().LoadText(kIdsExtractUvCurveMode)),
                     0, 1, 0);
    m_chkMap.Attach(InsertControl(group, kMapCheck, kestora::kControlCheckbox,
                                  Services().LoadText(kIdsExtractParameterMap)),
                    0, 1, 0);
    m_btnFit.Attach(InsertControl(group, kFitButton, kestora::kControlButton, Services().LoadText(kIdsExtractFitUV)),
                    0, 1);
    m_numU.Attach(InsertControl(group, kCountU, kestora::kControlNumberbox, Services().LoadText(kIdsExtractUCount)), 0,
                  1, 1, 4.0, 4.0, 20.0, 1.0, 0);
    m_numV.Attach(InsertControl(group, kCountV, kestora::kControlNumberbox, Services().LoadText(kIdsExtractVCount)), 0,
                  1, 1, 4.0, 4.0, 20.0, 1.0, 0);
}

void uiASEUVMode_c::DetachControls()
{
    End();
    m_bMapShown = false;
    m_pMapResult = nullptr;
    ClearMap();
    m_CurveList.Disconnect();
    m_chkMode.Detach();
    m_chkMap.Detach();
    m_btnFit.Detach();
    m_numU.Detach();
    m_numV.Detach();
    m_pSet = nullptr;
    m_pResult = nullptr;
}

void uiASEUVMode_c::ShowResult(SurfaceExtractionSet* set, ReEntity* result, double tolerance)
{
    const bool freeform = set && result && SurfaceExtractionSet::KindOf(result) == OT_BSURFACE;
    if (result != m_pResult) {
        if (Active())
            End();
        if (MapViewOn())
            SetMapView(false);
    }
    m_pSet = set;
    m_pResult = freeform ? result : nullptr;
    m_dTolerance = tolerance;
    m_chkMode.SetVisible(freeform);
    m_numU.SetVisible(freeform);
    m_numV.SetVisible(freeform);
    m_chkMap.SetVisible(freeform);
    m_chkMap.SetChecked(freeform && MapViewOn());
    // Every free-form result can be fitted into Kestora, in the network
    // mode or not (outside it, over the result's own network).
    m_btnFit.SetVisible(freeform);
    if (!freeform || !Active())
        m_chkMode.SetChecked(false);
}

bool uiASEUVMode_c::StartOnResult(bool network)
{
    auto* surface = dynamic_cast<ReBSurface*>(m_pResult);
    if (!m_pSet || !surface)
        return false;
    const auto count = [](const CKestoraNumberbox& box) {
        const double v = box.Control() != nullptr ? box.GetValue() : 4.0;
        return v >= 2.0 && v <= 1000.0 ? static_cast<int>(v) : 4;
    };
    // The region copy and its tree are kept while the region stays the
    // same; otherwise copied again.
    ReMesh* parent = nullptr;
    std::vector<int> faces = m_pSet->ResultFaces(m_pResult, parent);
    const bool same = m_Engine.GetMesh() != nullptr && parent != nullptr && parent == m_pRegionParent &&
                      parent->GetNumOfVertices() == m_nRegionParentVertices &&
                      parent->GetNumOfFaces() == m_nRegionParentFaces && faces == m_RegionFaces;
    ReMesh* region = nullptr;
    if (!same) {
        ClearMap();  // made over the copy that goes
        m_Engine.SetMesh(nullptr);
        region = SurfaceExtractionSet::BuildFacesMesh(faces, parent);
    }
    bool begun = false;
    if (network)
        begun = Begin(nullptr, surface, region, m_dTolerance, count(m_numU), count(m_numV));
    else
        begun = (m_pMapSurface == surface && !region) || BuildMap(surface, std::unique_ptr<ReMesh>(region));
    if (region && m_Engine.GetMesh() == region) {
        m_RegionFaces = std::move(faces);
        m_pRegionParent = parent;
        m_nRegionParentVertices = parent->GetNumOfVertices();
        m_nRegionParentFaces = parent->GetNumOfFaces();
    }
    return begun;
}

bool uiASEUVMode_c::SetMapView(bool on)
{
    ReEntity* const was = MapResult();
    if (on) {
        // Over the network's own map while the network mode is on.
        on = (Active() && m_pMapSurface == m_pSurface) || StartOnResult(false);
        if (on)
            m_pMapResult = m_pResult;
    }
    m_bMapShown = on;
    if (!on) {
        m_pMapResult = nullptr;
        if (!Active())
            ClearMap();
    }
    m_chkMap.SetChecked(on);
    if (m_MapViewHook) {
        if (was && was != MapResult())
            m_MapViewHook(was, false);
        if (MapResult() && MapResult() != was)
            m_MapViewHook(MapResult(), true);
    }
    RedrawActive();
    return on;
}

bool uiASEUVMode_c::OnControl(long id, bool checked)
{
    if (id == kModeCheck) {
        if (!checked)
            End();
        else if (m_pSet && m_pResult && !StartOnResult(true))
            m_chkMode.SetChecked(false);
        m_chkMap.SetChecked(MapViewOn());
        RedrawActive();
        return true;
    }
    if (id >= kFirstTypeButton && id < kFreeformButton && Active()) {
        // The network belongs to the free-form surface: no other kind while it is edited.
        Tell(kIdsExtractTypeRefused);
        return true;
    }
    if (id == kMapCheck) {
        SetMapView(checked);
        return true;
    }
    if (id == kFitButton) {
        if (!m_pSet || !m_pResult)
            return true;
        const auto it = std::find(m_pSet->m_Others.begin(), m_pSet->m_Others.end(), m_pResult);
        if (it == m_pSet->m_Others.end())
            return true;
        // Outside the network mode the result's network is taken up for the
        // fit only, and stored back after it (the mode stays off).
        const bool lent = !Active();
        if (lent && !StartOnResult(true))
            return true;
        const std::size_t i = static_cast<std::size_t>(it - m_pSet->m_Others.begin());
        const ReColor c = m_pResult->GetColor();
        const auto material = UVSurfaceMaterial(c.GetRed(), c.GetGreen(), c.GetBlue(), 0);
        if (FitToHost(Services().Application(), &material)) {
            // The commit keeps this host surface instead of building the result again.
            if (const UVHostCurveRef* ref = HostRef()) {
                std::vector<CComPtr<IKestoraFeature>> features{ref->feature};
                features.insert(features.end(), ref->uSketches.begin(), ref->uSketches.end());
                features.insert(features.end(), ref->vSketches.begin(), ref->vSketches.end());
                m_pSet->SetHostFitted(m_pResult, std::move(features));
            }
            // The result's figures are now those of the host surface.
            if (i < m_pSet->m_OtherSecond.size())
                m_pSet->m_OtherSecond[i] = m_dFitMax;
            if (i < m_pSet->m_OtherFirst.size())
                m_pSet->m_OtherFirst[i] = m_dFitMean;
        }
        if (lent)
            End();
        RedrawActive();
        return true;
    }
    return false;
}

bool uiASEUVMode_c::OnKey(long key)
{
    if (!Active())
        return false;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (key == 46 && !ctrl)
        return DeleteSelected() || m_Engine.GetSelectedCurve() >= 0;
    if ((key == 'Z' || key == 'z') && ctrl) {
        Undo();
        return true;
    }
    return false;
}

// --- the view's side ------------------------------------------------------------------

bool uiASEUVMode_c::ParametersAt(CDocView* view, int x, int y, double& u, double& v, int* vertex) const
{
    if (!view || (!Active() && !MapViewOn()) || !m_Engine.GetMesh())
        return false;
    const ReMesh& mesh = *m_Engine.GetMesh();
    int i = view->PickMeshVertexFromList(mesh, ViewPoint{x, y}, {});
    if (i < 0) {
        // The view's vertex pick wants a corner within a few pixels of the
        // cursor; on a coarse scan seen whole, its triangles are larger than
        // that.  A click on the region takes the corner of the triangle under
        // the cursor nearest to it on screen.
        const auto near = view->WindowToModel(x, y, -1.0), far = view->WindowToModel(x, y, 1.0);
        const double o[3] = {near[0], near[1], near[2]};
        const double d[3] = {far[0] - near[0], far[1] - near[1], far[2] - near[2]};
        const int face = m_Engine.RegionFaceOnRay(o, d);
        double best = 1e300;
        if (face >= 0 && face < mesh.GetNumOfFaces())
            for (int id : mesh.GetFaceAt(face).m_nVertexID) {
                if (id < 0 || id >= mesh.GetNumOfVertices())
                    continue;
                const ReVertex& p = mesh.GetVertexAt(id);
                const auto w = view->ModelToWindow(p.X(), p.Y(), p.Z());
                const double dd = std::hypot(w[0] - x, w[1] - y);
                if (dd < best)
                    best = dd, i = id;
            }
    }
    if (vertex)
        *vertex = i;
    // A vertex whose inversion stopped short still has the parameters it got
    // to: good enough to place a curve through.
    if (i < 0 || i >= static_cast<int>(m_Map.unit.size()) || std::isnan(m_Map.unit[static_cast<std::size_t>(i)][0]))
        return false;
    u = m_Map.unit[static_cast<std::size_t>(i)][0];
    v = m_Map.unit[static_cast<std::size_t>(i)][1];
    return true;
}

int uiASEUVMode_c::CurveAt(CDocView* view, int x, int y) const
{
    if (!view || !Active())
        return -1;
    const SurfaceFitRecord& n = m_Engine.Network();
    int best = -1;
    double bestD = 4.0;
    int index = 0;
    for (const UVFamily f : {UVFamily::U, UVFamily::V})
        for (const CurveRef& r : n.Order(f)) {
            if (const ReBCurve* c = n.Curve(f, r)) {
                double t0 = 0, t1 = 1;
                c->GetParameterRange(t0, t1);
                std::array<double, 3> prev{};
                for (int k = 0; k <= 100; ++k) {
                    RePoint<double> p;
                    if (!c->EvaluatePoint(t0 + (t1 - t0) * k / 100.0, p))
                        break;
                    const auto w = view->ModelToWindow(p.X(), p.Y(), p.Z());
                    if (k > 0) {
                        // Distance from the cursor to the window segment prev-w.
                        const double dx = w[0] - prev[0], dy = w[1] - prev[1];
                        const double len2 = dx * dx + dy * dy;
                        double t = len2 > 0 ? ((x - prev[0]) * dx + (y - prev[1]) * dy) / len2 : 0.0;
                        t = std::clamp(t, 0.0, 1.0);
                        const double d = std::hypot(prev[0] + t * dx - x, prev[1] + t * dy - y);
                        if (d < bestD)
                            bestD = d, best = index;
                    }
                    prev = w;
                }
            }
            ++index;
        }
    return best;
}

bool uiASEUVMode_c::OnLButtonDown(CDocView* view, int x, int y)
{
    if (!Active() || !view)
        return false;
    m_nPressX = x, m_nPressY = y;
    m_bCurveGrabbed = m_bDragging = m_bLastStepOff = m_bPressTaken = false;
    // The vertex under the cursor is picked, and a press on the scan may
    // also start dragging the selected inner curve; a press off the scan's
    // vertices selects the network curve drawn under it.
    int vertex = -1;
    double u = 0, v = 0;
    const bool onScan = ParametersAt(view, x, y, u, v, &vertex);
    if (vertex >= 0) {
        PickVertex(vertex);
        m_bCurveGrabbed = onScan && m_Engine.GetSelectedCurve() >= 0 && BeginDrag();
        m_dLastU = u, m_dLastV = v;
        RedrawActive();
        return m_bPressTaken = true;
    }
    const int curve = CurveAt(view, x, y);
    if (curve >= 0) {
        m_Picks.clear();
        SelectCurve(curve);
        RedrawActive();
        return m_bPressTaken = true;
    }
    // Off the region and the curves: the picks and the curve selection
    // clear.  While the network is edited the view picks nothing else, so
    // the press is not passed on: a click beside the region must not select
    // another region or clear the selection, which would end the mode.
    m_Picks.clear();
    m_Engine.ClearCurveSelection();
    RefreshStatus();
    RedrawActive();
    return m_bPressTaken = true;
}

void uiASEUVMode_c::OnMouseMove(CDocView* view, int x, int y)
{
    if ((!Active() && !MapViewOn()) || !view)
        return;
    const int before = m_nHovered;
    double u = 0, v = 0;
    int vertex = -1;
    m_nHovered = ParametersAt(view, x, y, u, v, &vertex) ? vertex : -1;
    m_nHoverX = x, m_nHoverY = y;
    // The label follows the cursor on the map; the marker changes with the vertex.
    if (m_nHovered != before || (m_nHovered >= 0 && MapViewOn()))
        RedrawActive();
}

void uiASEUVMode_c::OnMouseDrag(CDocView* view, int x, int y)
{
    if (!Active() || !m_bCurveGrabbed)
        return;
    // Moves of a pixel never drag.
    if (!m_bDragging && std::abs(x - m_nPressX) <= 1 && std::abs(y - m_nPressY) <= 1)
        return;
    if (!m_bDragging)
        m_Picks.clear();  // the press started a drag, not a pick
    m_bDragging = true;
    double u = 0, v = 0;
    if (!ParametersAt(view, x, y, u, v)) {
        m_bLastStepOff = true;
        return;
    }
    m_bLastStepOff = false;
    if (DragStep(m_dLastU, m_dLastV, u, v))
        m_dLastU = u, m_dLastV = v;
    RedrawActive();
}

bool uiASEUVMode_c::OnLButtonUp(CDocView* view, int x, int y)
{
    if (!Active())
        return false;
    const bool grabbed = m_bCurveGrabbed;
    if (grabbed && m_bDragging) {
        OnMouseDrag(view, x, y);
        EndDrag(m_bLastStepOff);
    }
    const bool taken = m_bPressTaken;
    m_bCurveGrabbed = m_bDragging = m_bLastStepOff = m_bPressTaken = false;
    return taken;
}

void uiASEUVMode_c::Draw(CDocView* view) const
{
    const ReMesh* mesh = m_Engine.GetMesh();
    const bool map = MapViewOn();
    if ((!Active() && !map) || !mesh)
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT | GL_POINT_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    if (map) {
        // The map's picture (or, without one, the region's own triangles)
        // coloured by distance band, pulled a little towards the viewer so
        // that it covers the scan.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(-1.0f, -1.0f);
        glShadeModel(GL_SMOOTH);
        glBegin(GL_TRIANGLES);
        if (m_Display.IsDone()) {
            for (std::size_t t = 0; t < m_Display.triangles.size(); ++t) {
                if (m_Display.excluded[t])
                    continue;
                for (int id : m_Display.triangles[t]) {
                    const auto k = static_cast<std::size_t>(id);
                    unsigned char rgb[3];
                    BandColour(m_Display.band[k], rgb);
                    glColor3ub(rgb[0], rgb[1], rgb[2]);
                    glVertex3d(m_Display.point[k].X(), m_Display.point[k].Y(), m_Display.point[k].Z());
                }
            }
        } else {
            for (int f = 0; f < mesh->GetNumOfFaces(); ++f) {
                int ids[3];
                mesh->GetFaceAt(f).GetThreeVerticesID(ids[0], ids[1], ids[2]);
                for (int id : ids) {
                    if (id < 0 || id >= mesh->GetNumOfVertices())
                        continue;
                    unsigned char rgb[3];
                    BandColour(id < static_cast<int>(m_Bands.size()) ? m_Bands[static_cast<std::size_t>(id)] : -1, rgb);
                    glColor3ub(rgb[0], rgb[1], rgb[2]);
                    const ReVertex& p = mesh->GetVertexAt(id);
                    glVertex3f(p.X(), p.Y(), p.Z());
                }
            }
        }
        glEnd();
        // The region's boundary in red over everything.
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDepthFunc(GL_ALWAYS);
        glColor3ub(255, 0, 0);
        for (const auto& loop : m_Display.loops) {
            glBegin(GL_LINE_LOOP);
            for (const auto& p : loop)
                glVertex3d(p.X(), p.Y(), p.Z());
            glEnd();
        }
    }
    // The network curves over the map and the scan, the selected one in
    // yellow; the picked vertices as green points.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthFunc(GL_ALWAYS);
    glLineWidth(2.0f);
    const SurfaceFitRecord& n = m_Engine.Network();
    int index = 0;
    for (const UVFamily f : {UVFamily::U, UVFamily::V}) {
        if (!Active())
            break;
        for (const CurveRef& r : n.Order(f)) {
            if (const ReBCurve* c = n.Curve(f, r)) {
                if (index == m_Engine.GetSelectedCurve())
                    glColor3ub(255, 220, 0);
                else if (f == UVFamily::U)
                    glColor3ub(20, 20, 20);
                else
                    glColor3ub(120, 0, 160);
                double t0 = 0, t1 = 1;
                c->GetParameterRange(t0, t1);
                glBegin(GL_LINE_STRIP);
                for (int k = 0; k <= 100; ++k) {
                    RePoint<double> p;
                    if (c->EvaluatePoint(t0 + (t1 - t0) * k / 100.0, p))
                        glVertex3d(p.X(), p.Y(), p.Z());
                }
                glEnd();
            }
            ++index;
        }
    }
    glLineWidth(1.0f);
    glPointSize(7.0f);
    glColor3ub(0, 200, 0);
    glBegin(GL_POINTS);
    for (int id : m_Picks)
        if (id >= 0 && id < mesh->GetNumOfVertices()) {
            const ReVertex& p = mesh->GetVertexAt(id);
            glVertex3f(p.X(), p.Y(), p.Z());
        }
    glEnd();
    glPopAttrib();

    // The hovered vertex: on the map its distance beside the cursor and a
    // red marker at its surface point, on the scan a red marker at it.
    const int a = m_nHovered;
    if (a >= 0 && a < mesh->GetNumOfVertices() && static_cast<std::size_t>(a) < m_Map.foot.size()) {
        const auto k = static_cast<std::size_t>(a);
        if (map && m_Map.mapped[k] && view && view->Renderer()) {
            unsigned char rgb[3];
            BandColour(m_Bands[k], rgb);
            const bool light = (rgb[0] + rgb[1] + rgb[2]) / 3 < 60 || mesh->GetVertexAt(a).IsBoundaryVertex();
            const int w = view->m_anViewport[2], h = view->m_anViewport[3];
            {
                const uiPixelFrame frame(w, h);
                view->Renderer()->DrawText(m_nHoverX, h - m_nHoverY, UVHoverLabel(m_Map.distance[k]),
                                           light ? 0xFAFAFAul : 0x000000ul);
            }
            const RePoint<double>& p = m_Map.foot[k];
            uiDrawPointMarker(std::array<double, 3>{p.X(), p.Y(), p.Z()}, 255, 0, 0);
        } else {
            const ReVertex& p = mesh->GetVertexAt(a);
            uiDrawPointMarker(std::array<double, 3>{p.X(), p.Y(), p.Z()}, 255, 0, 0);
        }
    }
    if (map)
        DrawLegend(view);
}

void uiASEUVMode_c::DrawLegend(CDocView* view) const
{
    if (!view || !view->Renderer())
        return;
    uiOpenGLRender_c& renderer = *view->Renderer();
    const int W = view->m_anViewport[2], H = view->m_anViewport[3];
    if (W <= 0 || H <= 0)
        return;
    const double lo = m_dRangeMin * 1000.0, hi = m_dRangeMax * 1000.0;
    const auto text = [](double mm) {
        wchar_t t[64];
        std::swprintf(t, 64, L"%.4f ", mm);
        return std::wstring(t) + L"mm";
    };
    const std::wstring tMax = text(hi), tMid = text((lo + hi) / 2), tMin = text(lo);
    int wmax = 0;
    for (const std::wstring* t : {&tMax, &tMid, &tMin}) {
        int extent[2] = {0, 0};
        renderer.DrawText(0, 0, *t, 0, extent);
        wmax = std::max(wmax, extent[0]);
    }
    const UVLegendLayout l = UVLegendLayoutFor(W, H);
    const int t = l.barWidth, u = l.bandHeight;
    const int x0 = W - t - 4 - (wmax + 4), xl = x0 + t + 4;
    const uiPixelFrame frame(W, H);
    glShadeModel(GL_FLAT);
    renderer.DrawText(xl, 34 * u - 3, L">", 0);
    renderer.DrawText(xl, 32 * u - 3, tMax, 0);
    renderer.DrawText(xl, 18 * u - 3, tMid, 0);
    renderer.DrawText(xl, 4 * u - 3, tMin, 0);
    renderer.DrawText(xl, 2 * u - 3, L"<", 0);
    // The bands from the nearest (bottom) to the farthest, black below and
    // the no-value colour above.
    glShadeModel(GL_SMOOTH);
    glBegin(GL_QUAD_STRIP);
    const auto pair = [&](const unsigned char rgb[3], int y) {
        glColor3ub(rgb[0], rgb[1], rgb[2]);
        glVertex2i(x0, y);
        glVertex2i(x0 + t, y);
    };
    const unsigned char black[3] = {0, 0, 0};
    pair(black, 2 * u);
    pair(black, 3 * u - u / 2);
    for (int band = 27, k = 4; band >= 0; --band, ++k) {
        unsigned char rgb[3];
        BandColour(band, rgb);
        pair(rgb, k * u);
    }
    unsigned char none[3];
    BandColour(28, none);
    pair(none, 33 * u + u / 2);
    pair(none, 34 * u);
    glEnd();
    glColor3ub(128, 128, 128);
    glLineWidth(2.0f);
    glBegin(GL_LINE_LOOP);
    glVertex2i(x0, 2 * u);
    glVertex2i(x0 + t, 2 * u);
    glVertex2i(x0 + t, 34 * u);
    glVertex2i(x0, 34 * u);
    glEnd();
    glLineWidth(1.0f);
}

// --- the hooks of the part's views ----------------------------------------------------

bool ExtractionPageLButtonDown(uiPageSlots_c* pages, CDocView* view, int x, int y)
{
    uiASEWizardPage_c* page = OpenExtractionPage(pages);
    return page && page->m_UV.OnLButtonDown(view, x, y);
}

void ExtractionPageMouseDrag(uiPageSlots_c* pages, CDocView* view, int x, int y)
{
    if (uiASEWizardPage_c* page = OpenExtractionPage(pages))
        page->m_UV.OnMouseDrag(view, x, y);
}

bool ExtractionPageLButtonUp(uiPageSlots_c* pages, CDocView* view, int x, int y)
{
    uiASEWizardPage_c* page = OpenExtractionPage(pages);
    return page && page->m_UV.OnLButtonUp(view, x, y);
}

void ExtractionPageMouseMove(uiPageSlots_c* pages, CDocView* view, int x, int y)
{
    if (uiASEWizardPage_c* page = OpenExtractionPage(pages))
        page->m_UV.OnMouseMove(view, x, y);
}

void ExtractionPageDraw(uiPageSlots_c* pages, CDocView* view)
{
    if (uiASEWizardPage_c* page = OpenExtractionPage(pages))
        page->m_UV.Draw(view);
}
