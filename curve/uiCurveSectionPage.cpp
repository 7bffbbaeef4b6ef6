// The curve page: its controls and handlers, the sources of its curves and
// the commit of the curves into the part.
#include "curve/uiCurveSectionPage.h"

#include <platform/mfc.h>

#include <algorithm>
#include <initializer_list>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "curve/CurveCloudBorders.h"
#include "curve/CurveCommit.h"
#include "curve/CurveDeviation.h"
#include "curve/CurveFileImport.h"
#include "curve/CurveSectionChain.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/TalvexServices.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kernel/algo/CurveSources.h"
#include "kernel/algo/PlaneSection.h"
#include "pages/uiPageOperation.h"
#include "talvexres/ResourceIds.h"

namespace {

constexpr long kPageOptions = 12295;

CComBSTR Text(unsigned id)
{
    return CComBSTR(mgLoadResourceString(id).c_str());
}

// Only the first "%d" is replaced, so a text without one comes back unchanged and a second would
// stay visible. The count is a long long, so one function serves faces, points and curves.
std::wstring Format(unsigned id, long long n)
{
    std::wstring f = mgLoadResourceString(id);
    const std::size_t at = f.find(L"%d");
    if (at != std::wstring::npos)
        f.replace(at, 2, std::to_wstring(n));
    return f;
}

// The line starts out open. For a closed cut the callers first drop the repeated end point and
// then call MakeClosed; doing only one of the two would leave a gap or a doubled point.
std::unique_ptr<ReScanLine> LineOf(const std::vector<RePoint<double>>& pts)
{
    auto line = std::make_unique<ReScanLine>();
    for (const auto& p : pts)
        line->AddPoint(p);
    return line;
}

}  // namespace

uiCurveSectionPage_c::uiCurveSectionPage_c() = default;
uiCurveSectionPage_c::~uiCurveSectionPage_c() = default;

double uiCurveSectionPage_c::GetDocumentUnit(std::wstring& name) const
{
    // The starting value 2 falls to the default case, so with no host document, or a unit number
    // not listed below, the page works in metres with a factor of 1.0.
    long unit = 2;
    if (m_pHostDoc)
        m_pHostDoc->QueryLengthUnit(&unit);
    switch (unit) {
    case 0:
        name = L"mm";
        return 0.001;
    case 1:
        name = L"cm";
        return 0.01;
    case 3:
        name = L"inch";
        return 0.0254;
    case 4:
        name = L"feet";
        return 0.3048;
    default:
        name = L"m";
        return 1.0;
    }
}

// Returns 1 when the page is up and 0 when the host page could not be opened. If ShowAgain
// succeeds nothing below runs, so the controls are not inserted a second time.
int uiCurveSectionPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    m_dUnitFactor = GetDocumentUnit(m_strUnit);
    if (!OpenHostPage(mgLoadResourceString(kIdsCurveTitle), kPageOptions))
        return 0;
    ShowEntityMessage();

    // A null group gives back an empty control pointer instead of failing, and an id of 0 for
    // caption or tip stands for an empty text.
    const auto insert = [](IKestoraPageGroup* group, long id, long kind, unsigned caption, unsigned tip) {
        CComPtr<IUnknown> control;
        CComBSTR text = caption ? Text(caption) : CComBSTR();
        CComBSTR hint = tip ? Text(tip) : CComBSTR();
        if (group)
            group->InsertControl(id, kind, text, 1, 3, hint, &control);
        return control;
    };
    const auto group = [this](long id, unsigned caption) {
        CComPtr<IKestoraPageGroup> g;
        CComBSTR text = Text(caption);
        m_pHostPage->InsertGroup(id, text, 12, &g);
        return g;
    };
    CComPtr<IKestoraPageGroup> entity = group(IDC_CRV_ENTITY_GROUP, kIdsMeshPrepEntityGroup);
    m_selEntity.Attach(insert(entity, IDC_CRV_ENTITY, kestora::kControlSelectionbox, kIdsWorkEntityCaption,
                              kIdsWorkEntityTip),
                       1, 1);
    m_btnReadFile.Attach(insert(entity, IDC_CRV_READ_FILE, kestora::kControlButton, kIdsCurveReadFile,
                                kIdsCurveReadFile),
                         1, 1);
    CComPtr<IKestoraPageGroup> source = group(IDC_CRV_SOURCE_GROUP, kIdsCurveSourceGroup);
    m_optFile.Attach(insert(source, IDC_CRV_FILE, kestora::kControlOption, kIdsCurveSourceFile, 0), 1, 1, 1);
    m_optSections.Attach(insert(source, IDC_CRV_SECTIONS, kestora::kControlOption, kIdsCurveSourceSections, 0), 1,
                         1, 0);
    m_optBoundaries.Attach(insert(source, IDC_CRV_BOUNDARIES, kestora::kControlOption, kIdsCurveSourceBoundaries, 0),
                           1, 1, 0);
    m_pSectionGroup = group(IDC_CRV_SECTION_GROUP, kIdsCurveSectionGroup);
    m_btnReverse.Attach(insert(m_pSectionGroup, IDC_CRV_REVERSE, kestora::kControlButton, kIdsCurveSectionGroup,
                               kIdsCurveReverseTip),
                        1, 1);
    m_selDirection.Attach(insert(m_pSectionGroup, IDC_CRV_DIRECTION, kestora::kControlSelectionbox,
                                 kIdsCurveDirection, kIdsCurveDirection),
                          1, 1);
    m_selRefPoint.Attach(insert(m_pSectionGroup, IDC_CRV_REFPOINT, kestora::kControlSelectionbox,
                                kIdsCurveReferencePoint, kIdsCurveReferencePoint),
                         1, 1);
    m_numSpacing.Attach(insert(m_pSectionGroup, IDC_CRV_SPACING, kestora::kControlNumberbox, kIdsCurveReferencePoint,
                               kIdsCurveSpacingTip),
                        1, 1, 3, 0.0, 0.0, 1e16, 0.001, 0);
    m_numCount.Attach(insert(m_pSectionGroup, IDC_CRV_COUNT, kestora::kControlNumberbox, kIdsCurveSectionCount,
                             kIdsCurveSectionCount),
                      1, 1, 1, 5.0, 0.0, 100.0, 1.0, 0);
    m_numThickness.Attach(insert(m_pSectionGroup, IDC_CRV_THICKNESS, kestora::kControlNumberbox,
                                 kIdsCurveSectionCount, kIdsCurveBandTip),
                          0, 1, 3, 0.0, 0.0, 1e16, 0.001, 0);
    CComPtr<IKestoraPageGroup> curves = group(IDC_CRV_CURVES_GROUP, kIdsCurveCurvesGroup);
    m_numRadius.Attach(insert(curves, IDC_CRV_RADIUS, kestora::kControlNumberbox, kIdsCurveCurvesGroup,
                              kIdsCurveNeighbourhoodTip),
                       0, 1, 3, 0.0, 0.0, 1e16, 0.001, 0);
    m_lblSmoothness.Attach(insert(curves, IDC_CRV_SMOOTH_LABEL, kestora::kControlLabel, kIdsCurveSmoothness,
                                  kIdsCurveSmoothness),
                           1, 1);
    m_numSmoothness.Attach(insert(curves, IDC_CRV_SMOOTHNESS, kestora::kControlSlider, kIdsCurveSmoothnessTip,
                                  kIdsCurveSmoothnessTip),
                           1, 1, 1, 10.0, 1.0, 40.0, 1.0, 0);
    m_lblEditTools.Attach(insert(curves, IDC_CRV_EDIT_LABEL, kestora::kControlLabel, kIdsCurveEditTools, 0), 1, 1);
    const unsigned tips[4] = {kIdsCurveAddPointTip, kIdsCurveDeletePointTip, kIdsCurveBreakTip, kIdsCurveTrimTip};
    const wchar_t* const pictures[4] = {L"AddPoint.bmp", L"DeletePoint.bmp", L"BreakCurve.bmp", L"TrimCurve.bmp"};
    // The four tools are addressed as IDC_CRV_ADD_POINT + k, so their ids must be consecutive and
    // in the order add, delete, break, trim. UpdateControls uses the same index for its own table
    // of edit modes; a reordering has to be made in both.
    for (int k = 0; k < 4; ++k) {
        m_btnTools[k].Attach(insert(curves, IDC_CRV_ADD_POINT + k, kestora::kControlBitmapButton,
                                    kIdsCurveEditTools, tips[k]),
                             1, 1);
        m_btnTools[k].SetBitmapFile(Services().BitmapPath(pictures[k]));
    }
    // These ids must be consecutive too: OnOptionChosen subtracts IDC_CRV_BREAK_NONE from the id
    // and stores the result as m_nBreakOption, so the order here is the numbering of the options.
    const unsigned breaks[3] = {kIdsCurveBreakAtPoint, kIdsCurveBreakBetween, kIdsCurveBreakRemove};
    for (int k = 0; k < 3; ++k)
        m_optBreak[k].Attach(insert(curves, IDC_CRV_BREAK_NONE + k, kestora::kControlOption, breaks[k], breaks[k]),
                             0, 1, k == 0 ? 1 : 0);
    m_btnApply.Attach(insert(curves, IDC_CRV_APPLY, kestora::kControlButton, kIdsCurveApply, kIdsCurveApply), 1, 1);
    CreateLists(entity, curves);
    m_pHostPage->Show();
    // Must come after the controls are attached, because it shows, hides and enables them
    // according to the current source.
    UpdateControls();
    // The page's own menu: closing the selected curves.
    CComBSTR closeText = Text(kIdsCurveCloseText), closeHint = Text(kIdsCurveCloseHint);
    m_pHostPage->AddMenuEntry(IDC_CRV_CLOSE, closeText, 1, closeHint);
    return 1;
}

// One count line at most is added: a mesh's triangles come before a cloud's points, and the number
// of curves is told only when there is neither and curves have been imported.
void uiCurveSectionPage_c::ShowEntityMessage()
{
    std::wstring text = mgLoadResourceString(kIdsCurveMessage);
    if (m_pWorkingMesh)
        text += L"\n" + Format(kIdsTriangleCount, m_pWorkingMesh->GetNumOfFaces());
    else if (m_pWorkingCloud)
        text += L"\n" + Format(kIdsPointCount, m_pWorkingCloud->GetNumOfPoints());
    else if (m_Curves.m_eSourceMode == CSM_IMPORTED && m_Curves.GetCurveCount() > 0)
        text += L"\n" + Format(kIdsCurveCount, m_Curves.GetCurveCount());
    m_strMessage = text;
    if (m_pHostPage) {
        CComBSTR message(text.c_str());
        m_pHostPage->SetMessageText(message);
    }
}

// Derives the look of the controls from the page's state and changes none of that state, so a
// handler can call it whenever it has changed the source, the definition, the entity or the edit
// tool.
void uiCurveSectionPage_c::UpdateControls()
{
    const CurveSourceMode_e mode = m_Curves.m_eSourceMode;
    const bool section = mode == CSM_SECTION, boundary = mode == CSM_BOUNDARY, imported = mode == CSM_IMPORTED;
    // Kestora's groups cannot be hidden: the section group folds, and its
    // controls hide.
    if (m_pSectionGroup)
        m_pSectionGroup->SetExpanded(section ? VARIANT_TRUE : VARIANT_FALSE);
    for (CKestoraControl* c : std::initializer_list<CKestoraControl*>{&m_btnReverse, &m_selDirection, &m_selRefPoint,
                                                                       &m_numSpacing, &m_numCount})
        c->SetVisible(section);
    m_btnReadFile.SetVisible(imported);
    // Reversing turns m_Direction round, which planes along a guide curve do not use.
    m_btnReverse.SetEnabled(section && m_nDefinition != CD_GUIDECURVE);
    // A mesh is cut by the plane itself. A cloud has to be cut by a band around the plane, so only
    // there does the thickness matter.
    m_numThickness.SetVisible(section && !m_pWorkingMesh && m_pWorkingCloud);
    m_numRadius.SetVisible(boundary && m_pWorkingCloud && !m_pWorkingMesh);
    const bool slider = !imported || m_Curves.m_nImportedSmoothing == 1;
    m_numSmoothness.SetVisible(slider);
    m_lblSmoothness.SetVisible(slider);
    m_btnTools[0].SetVisible(!boundary && !imported);
    m_btnTools[3].SetVisible(!boundary);
    // The active edit tool shows pressed, the others up (Kestora flips a
    // pressed button itself; a refused tool goes back up here).
    const CurveEditMode_e tools[4] = {CEM_ADDPOINT, CEM_DELETEPOINT, CEM_BREAK, CEM_TRIM};
    for (int k = 0; k < 4; ++k)
        m_btnTools[k].SetPressed(m_Curves.m_eEditMode == tools[k]);
    const bool breaking = m_Curves.m_eEditMode == CEM_BREAK;
    for (auto& o : m_optBreak)
        o.SetVisible(breaking);
    // Spacing has nothing to act on before there are planes, and GuideCurvePlanes is given only
    // the curve and the number of planes.
    m_numSpacing.SetEnabled(!m_SectionPlanes.empty() && m_nDefinition != CD_GUIDECURVE);
}

// Keeps the rule that a guide curve excludes the two other bits. From CD_GUIDECURVE, setting
// CD_DIRECTION leaves CD_DIRECTION alone; setting CD_REFPOINT next gives both, which is what
// BuildSectionPlanes asks for. Clearing a bit across that divide empties the whole definition:
// with both bits set, clearing CD_GUIDECURVE gives 0. The planes are marked for rebuilding in each
// case, but the caller has to run Recompute.
void uiCurveSectionPage_c::SetDefinitionBit(int bit, bool on)
{
    if (bit == CD_GUIDECURVE)
        m_nDefinition = on ? CD_GUIDECURVE : 0;
    else if (m_nDefinition == CD_GUIDECURVE)
        m_nDefinition = on ? bit : 0;
    else
        m_nDefinition = on ? (m_nDefinition | bit) : (m_nDefinition & ~bit);
    m_nRecompute = 1;
}

void uiCurveSectionPage_c::SetReferencePoint(const RePoint<double>& p)
{
    m_pReferencePoint = std::make_unique<RePoint<double>>(p);
    SetDefinitionBit(CD_REFPOINT, true);
}

void uiCurveSectionPage_c::SetDirection(const ReVector<double>& d)
{
    // Written as a negation so that a NaN length is refused along with zero. The bit is withdrawn
    // while m_Direction keeps its old value, which BuildSectionPlanes then ignores.
    if (!(d.Length() > 0.0)) {
        SetDefinitionBit(CD_DIRECTION, false);
        return;
    }
    // Unit length matters: the planes are placed at m_Direction * (k * m_dSpacing), so any other
    // length would scale the spacing.
    m_Direction = d.Normalized();
    SetDefinitionBit(CD_DIRECTION, true);
}

// Takes ownership of the guide. The reference point goes with the old definition, and a null guide
// leaves the definition empty, so no planes are built until new references come.
void uiCurveSectionPage_c::SetGuideCurve(std::unique_ptr<ReBCurve> guide)
{
    m_pGuideCurve = std::move(guide);
    m_pReferencePoint.reset();
    SetDefinitionBit(CD_GUIDECURVE, m_pGuideCurve != nullptr);
}

// Keeps plain pointers and does not own the entity. At most one of m_pWorkingMesh and
// m_pWorkingCloud is set, and neither for a null entity or another type; the rest of the page
// chooses its method by these two. The curves are not rebuilt here, so the caller follows with
// Recompute.
void uiCurveSectionPage_c::SetWorkingEntity(ReEntity* entity)
{
    m_pWorkingEntity = entity;
    m_pWorkingMesh = entity && entity->GetObjectType() == OT_MESH ? static_cast<ReMesh*>(entity) : nullptr;
    m_pWorkingCloud =
        entity && entity->GetObjectType() == OT_POINTCLOUD ? static_cast<RePointCloud*>(entity) : nullptr;
    m_nBoundaryStale = 1;
    m_nRecompute = 1;
    if (entity) {
        // Starting values from the entity's size: sections a twentieth of
        // its diagonal apart, a cloud's slab a tenth of that, its border
        // neighbourhood a twentieth of the diagonal.
        const double diagonal = entity->GetMinMaxBox().IsEmpty() ? 0.0 : entity->GetMinMaxBox().DiagonalLength();
        // A diagonal of 2 gives a spacing of 0.1, and for a cloud a band of 0.009375 and a radius
        // of 0.1. An empty box gives 0 for all of them.
        m_dSpacing = diagonal / 20;
        m_numSpacing.SetValue(m_dSpacing);
        if (m_pWorkingCloud) {
            // The factors multiply to 0.09375. The value may come out as 0, which
            // ComputeSectionLines replaces with a width taken from the cloud's size.
            m_dThickness = m_dSpacing * 0.0625 * 1.5;
            m_numThickness.SetValue(m_dThickness);
            m_dRadius = diagonal * 0.05;
            m_numRadius.SetValue(m_dRadius);
        }
    }
    // Points picked on the previous entity go; host references stay.
    std::erase_if(m_DirectionRefs, [](const DirectionReference_s& r) { return r.pick.IsValid(); });
    m_HoveredElement.Reset();
    if (m_Curves.m_eSourceMode == CSM_SECTION && entity) {
        // Has to follow the erasing of the picked points above, so that the direction is not taken
        // from points on the previous entity.
        DirectionFromReferences(false);
        SetPickTarget(IDC_CRV_DIRECTION);
    } else {
        SetPickTarget(entity ? long(IDC_CRV_CURVE_LIST) : 0L);
    }
    ShowEntityMessage();
}

// Returns no planes while the definition is incomplete, the count is below 1 or there is no
// working entity. GenerateCurves then produces no section curves, which is the normal state
// between choosing the source and giving the references.
std::vector<RePlane> uiCurveSectionPage_c::BuildSectionPlanes() const
{
    std::vector<RePlane> planes;
    const int n = m_nSectionCount;
    if (n < 1 || !m_pWorkingEntity)
        return planes;
    // Equality, not a bit test: one of the two bits alone is not enough. The planes run to one
    // side from the reference point; with 5 sections and a spacing of 0.1 they lie at 0, 0.1, 0.2,
    // 0.3 and 0.4 along the direction.
    if (m_nDefinition == (CD_REFPOINT | CD_DIRECTION) && m_pReferencePoint) {
        for (int k = 0; k < n; ++k)
            planes.emplace_back(m_Direction, *m_pReferencePoint + m_Direction * (k * m_dSpacing));
    } else if (m_nDefinition == CD_GUIDECURVE && m_pGuideCurve) {
        planes = GuideCurvePlanes(*m_pGuideCurve, n);
    }
    return planes;
}

// Fills lines and planes in step: planes[j] is the index in sections of the plane that produced
// lines[j]. One plane can give several lines or none, so numbers may repeat or be skipped. On
// false the outputs may be partly filled and the caller must throw them away.
bool uiCurveSectionPage_c::ComputeSectionLines(const std::vector<RePlane>& sections, uiPageOperation_c& op,
                                               std::vector<std::unique_ptr<ReScanLine>>& lines,
                                               std::vector<int>& planes, CurveSectionCuts& cuts)
{
    // One entry per plane, even for planes that miss the mesh. For a cloud cuts stays empty, and
    // SectionCuts then returns null.
    if (m_pWorkingMesh)
        cuts.resize(sections.size());
    if (m_pWorkingMesh && m_nDefinition == (CD_REFPOINT | CD_DIRECTION) && m_pReferencePoint && !sections.empty()) {
        // Parallel planes: one pass over the faces serves them all.
        ReParallelSectionParams params;
        // The pass works from the page's own point, direction and spacing, not from the planes
        // handed in. It relies on sections having been built from these same values, so that its
        // plane number k means sections[k]; this is why a change to any of them must set
        // m_nRecompute.
        params.origin = *m_pReferencePoint;
        params.direction = m_Direction;
        params.dSpacing = m_dSpacing;
        params.nPlanes = static_cast<int>(sections.size());
        ReParallelSectionResult made = op.Run([&](const ReProgress& progress) {
            params.progress = progress;
            return SectionMeshByParallelPlanes(*m_pWorkingMesh, params);
        });
        if (!op.Done())
            return false;
        // The full points are copied into cuts before the line is shortened. A closed cut A, B, C,
        // A stays that way in cuts, while its line gets A, B, C and is then marked closed.
        for (ReSectionCurve& cut : made.curves) {
            if (cut.nPlane >= 0 && static_cast<std::size_t>(cut.nPlane) < cuts.size())
                cuts[static_cast<std::size_t>(cut.nPlane)].push_back(cut.points);
            std::vector<RePoint<double>>& pts = cut.points;
            if (cut.bClosed && pts.size() > 1)
                pts.pop_back();
            // A cut of fewer than two points makes no line, though its points remain in cuts.
            if (pts.size() < 2)
                continue;
            lines.push_back(LineOf(pts));
            if (cut.bClosed)
                lines.back()->MakeClosed();
            planes.push_back(cut.nPlane);
        }
        return true;
    }
    // One plane at a time: the bar moves and Cancel stops between planes.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // The share is that of the planes already finished: with 5 planes the bar gets 0, 20, 40,
        // 60 and 80. When Report answers false the stop is noted on the operation and nothing
        // computed so far is taken over.
        if (!op.Progress().Report(static_cast<int>(100 * i / sections.size()))) {
            op.Note(uiOperationOutcome::Stopped, {});
            return false;
        }
        const RePlane& plane = sections[i];
        // A mesh arrives here when its planes follow a guide curve, since those are not evenly
        // spaced parallels and cannot share the single pass above.
        if (m_pWorkingMesh) {
            // The mesh comes first when the working entity is one.
            for (const ReSectionPolyline& cut : SectionMeshByPlane(*m_pWorkingMesh, plane).polylines) {
                cuts[i].push_back(cut.points);
                std::vector<RePoint<double>> pts = cut.points;
                if (cut.bClosed && pts.size() > 1)
                    pts.pop_back();
                if (pts.size() < 2)
                    continue;
                lines.push_back(LineOf(pts));
                if (cut.bClosed)
                    lines.back()->MakeClosed();
                planes.push_back(static_cast<int>(i));
            }
        } else if (m_pWorkingCloud) {
            ReCloudSlabParams params;
            // A band of 0 takes a slab of a hundredth of the cloud's size.
            params.dThickness = m_dThickness > 0.0 ? m_dThickness : 0.01 * m_pWorkingCloud->GetMinMaxBox().DiagonalLength();
            const ReCloudSlabResult slab = SliceCloudByPlane(*m_pWorkingCloud, plane, params);
            if (slab.points.empty())
                continue;
            // The slab's points become one line, which is filtered, chained and finally broken at
            // wide gaps. The order matters, as each step works on the line left by the one before.
            // Every resulting piece is entered separately under the same plane number.
            const std::unique_ptr<ReScanLine> raw = LineOf(slab.points);
            const std::unique_ptr<ReScanLine> kept = FilterSectionPieces(*raw);
            const std::unique_ptr<ReScanLine> chained = ChainSectionPieces(*kept);
            for (auto& piece : BreakAtWideGaps(*chained)) {
                lines.push_back(std::move(piece));
                planes.push_back(static_cast<int>(i));
            }
        }
    }
    return true;
}


// The cache holds indices of vertices or cloud points, not coordinates, and is searched again only
// when m_nBoundaryStale is set: by a new entity, an edited radius or a switch to the boundary
// source. Anything else that alters the borders has to set it too.
void uiCurveSectionPage_c::ComputeBoundaryLines(std::vector<std::unique_ptr<ReScanLine>>& lines)
{
    if (m_nBoundaryStale) {
        m_BoundaryCache.clear();
        if (m_pWorkingMesh)
            m_BoundaryCache = FindMeshBorderCurves(*m_pWorkingMesh).loops;
        else if (m_pWorkingCloud)
            m_BoundaryCache = FindCloudBorderLoops(*m_pWorkingCloud, m_dRadius);
        m_nBoundaryStale = 0;
    }
    // Also taken when there is no entity at all; the cache is then empty and no lines are added.
    if (!m_pWorkingMesh) {
        // Cloud loops run from head to tail along the border points.
        for (const std::vector<int>& loop : m_BoundaryCache) {
            auto line = std::make_unique<ReScanLine>();
            for (int i : loop)
                if (m_pWorkingCloud && i >= 0 && i < m_pWorkingCloud->GetNumOfPoints()) {
                    const auto& q = m_pWorkingCloud->GetPointAt(i);
                    line->AddPoint(RePoint<double>(q[0], q[1], q[2]));
                }
            // A loop can shrink when indices outside the cloud are skipped, so the length is
            // checked on the finished line.
            if (line->GetNumOfPoints() >= 2)
                lines.push_back(std::move(line));
        }
        return;
    }
    for (const std::vector<int>& loop : m_BoundaryCache) {
        auto line = std::make_unique<ReScanLine>();
        for (int v : loop) {
            if (v < 0 || v >= m_pWorkingMesh->GetNumOfVertices())
                continue;
            const auto& x = m_pWorkingMesh->GetVertexAt(v);
            line->AddPoint(RePoint<double>(x.X(), x.Y(), x.Z()));
        }
        if (line->GetNumOfPoints() < 2)
            continue;
        // Mesh loops of four or more points are closed; those of two or three stay open. The count
        // is that of the points really added, after out-of-range vertices were skipped.
        if (line->GetNumOfPoints() > 3)
            line->MakeClosed();
        lines.push_back(std::move(line));
    }
}

// Replaces the curves from the current source. On false the old curves, planes and cuts are all
// still in place, because nothing is stored before the computation has succeeded.
bool uiCurveSectionPage_c::GenerateCurves()
{
    if (m_Curves.m_eSourceMode == CSM_IMPORTED)
        return true;  // imported curves stay until another file is read
    std::vector<std::unique_ptr<ReScanLine>> lines;
    std::vector<int> planes;
    // Planes are rebuilt only if m_nRecompute is set. After an edit of the band width the stored
    // ones are used again and just the cuts are made anew.
    if (m_Curves.m_eSourceMode == CSM_SECTION) {
        // Made apart and taken only once complete.
        std::vector<RePlane> sections = m_nRecompute ? BuildSectionPlanes() : m_SectionPlanes;
        CurveSectionCuts cuts;
        uiPageOperation_c op(kIdsCurveSectionProgress, kIdsOutOfMemory, 0);
        if (!ComputeSectionLines(sections, op, lines, planes, cuts))
            return false;
        // Planes and cuts are replaced together, since SectionCuts compares their sizes and the
        // curves' section numbers index these planes.
        m_SectionPlanes = std::move(sections);
        m_SectionCuts = std::move(cuts);
        m_nRecompute = 0;
    } else {
        // Boundary curves belong to no plane, so planes is passed on empty to CreateCurves.
        m_SectionPlanes.clear();
        ComputeBoundaryLines(lines);
    }
    m_Curves.ClearCurves();
    m_Curves.CreateCurves(std::move(lines), planes);
    return true;
}

// Does one of two things. With no edit tool active it rebuilds the curves from their source;
// otherwise it applies the active edit to the curves there are. A handler that changed an input
// must therefore call SetEditMode(CEM_NONE) first, or its change would not reach the curves.
void uiCurveSectionPage_c::Recompute()
{
    CWaitCursor wait;
    if (m_Curves.m_eEditMode == CEM_NONE) {
        if (!GenerateCurves())
            return;  // stopped or refused: the page shows what it showed
        // With no curve left there is no smoothness to show, so the slider returns to its starting
        // value of 10.
        if (m_Curves.GetCurveCount() == 0) {
            m_Curves.m_nSliderPosition = 10;
            m_numSmoothness.SetValue(10.0);
        }
    } else {
        m_Curves.ApplyCurveEdit();
    }
    // Deviation is measured only for sections of a mesh. The flag is cleared first, so that after
    // a change to another source or to a cloud, later refits and selections do not refresh it.
    m_nDeviationOn = 0;
    if (m_Curves.m_eSourceMode == CSM_SECTION && m_pWorkingMesh) {
        m_nDeviationOn = 1;
        ComputeCurveDeviation(m_Curves, m_pWorkingMesh, m_SectionPlanes, SectionCuts());
    }
    UpdateControls();
    Redraw();
}

// Calls no Recompute: GenerateCurves leaves imported curves alone, so the import itself has to put
// them into m_Curves. The message ids are collected during the import and told afterwards, before
// the page is refreshed.
void uiCurveSectionPage_c::ImportCurves(const std::wstring& path)
{
    std::vector<unsigned> told;
    CurveFileUnit unit = CFU_NONE;
    m_Curves.SetEditMode(CEM_NONE);
    ImportCurveFile(m_Curves, path, ReModel::s_UnitConversionForAddIn(0, 0), &told, &unit);
    for (unsigned id : told)
        TellUser(id);
    ShowEntityMessage();
    UpdateControls();
    Redraw();
}

void uiCurveSectionPage_c::TellUser(unsigned id) const
{
    Services().TellUser(id);
}

// Brings the model's temporary objects in line with the page: everything shown before is taken
// out, then the current planes, curves and previews are put in. m_Shown holds plain pointers and
// owns nothing.
void uiCurveSectionPage_c::SyncDisplay()
{
    CTalvexModel* model = Services().Model(m_pPart);
    if (!model)
        return;
    for (ReObject* o : m_Shown)
        model->RemoveTemporaryObject(o);
    m_Shown.clear();
    // Destroys the plane objects, which the page owns, so it must come after the model has been
    // told to drop them.
    m_PlaneObjects.clear();
    // When the page is hidden only the removal is done, which is how closing the page clears the
    // view.
    if (m_bHidden)
        return;
    const auto show = [&](ReObject* o) {
        if (o) {
            model->AddTemporaryObject(o);
            m_Shown.push_back(o);
        }
    };
    if (m_pWorkingEntity && m_Curves.m_eSourceMode == CSM_SECTION) {
        const ReBox& box = m_pWorkingEntity->GetMinMaxBox();
        for (const RePlane& plane : m_SectionPlanes) {
            auto aux = std::make_unique<ReAuxPlane>(plane);
            // A plane has no edges of its own; its four corners come from the entity's box so that
            // the drawn piece suits the entity's size.
            aux->CalculateFourCornerPoints(box);
            m_PlaneObjects.push_back(std::move(aux));
            show(m_PlaneObjects.back().get());
        }
    }
    // The needles, their envelopes and the legend are the page's own
    // drawing (DrawInView), for the selected curves only.
    for (auto& c : m_Curves.m_Curves)
        show(c.get());
    for (auto& c : m_Curves.m_PreviewCurves)
        show(c.get());
}

// For changes that touch only the drawing: unlike Redraw, the model's temporary objects and the
// lists stay as they are.
void uiCurveSectionPage_c::RedrawOnly()
{
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
}

// Gives null unless there is exactly one entry per plane, so callers never index cuts that do not
// match. The pointer is to the member itself and its contents change with the next successful
// GenerateCurves.
const CurveSectionCuts* uiCurveSectionPage_c::SectionCuts() const
{
    return m_SectionCuts.size() == m_SectionPlanes.size() && !m_SectionCuts.empty() ? &m_SectionCuts : nullptr;
}

int* uiCurveSectionPage_c::PickFilter() const
{
    return m_pPart ? Services().PickFilter(m_pPart) : nullptr;
}

void uiCurveSectionPage_c::SelectCurvesAndShow(const std::vector<int>& curves)
{
    // The previews belong to the old selection and go before the new one is set.
    m_Curves.RemoveEditPreviews();
    m_Curves.SetEditMode(CEM_NONE);
    m_Curves.SelectCurves(curves);
    m_Curves.m_nPreviewFailed = 0;
    // One selected curve shows its own smoothness, several or none show 10. If curve 3 has 25,
    // selecting {3} sets the slider to 25 and {3, 4} sets it to 10. The size check also turns away
    // a negative index, which becomes a huge number in the cast.
    const int smoothness = curves.size() == 1 && static_cast<std::size_t>(curves.front()) < m_Curves.m_Smoothness.size()
                               ? m_Curves.m_Smoothness[static_cast<std::size_t>(curves.front())]
                               : 10;
    m_Curves.m_nSliderPosition = smoothness;
    m_numSmoothness.SetValue(smoothness);
    if (m_nDeviationOn) {
        UpdateDeviationRange(m_Curves, 0);
        ColourNeedles(m_Curves);
    }
    UpdateControls();
    Redraw();
}

void uiCurveSectionPage_c::Redraw()
{
    SyncDisplay();
    RefreshLists();
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
}

// Fits the selected curves again from their stored points and shows the results as previews beside
// the originals. They stay separate until the apply button calls ApplyPendingEdit. OnSliderMoved
// stores the new position before it calls this.
void uiCurveSectionPage_c::Refit()
{
    // Without this each movement of the slider would add another set of previews.
    m_Curves.RemoveEditPreviews();
    if (!m_Curves.m_SelectedCurves.empty()) {
        const double tolerance = m_Curves.GetFitTolerance();
        for (int i : m_Curves.m_SelectedCurves) {
            const ReScanLine& line = *m_Curves.m_DiscreteCurves[static_cast<std::size_t>(i)];
            // If the fit gives nothing, that curve gets neither a changed flag nor a preview and
            // stays as it was, while the others go on.
            if (auto c = m_Curves.FitCurve(line, tolerance, nullptr, nullptr, nullptr, nullptr)) {
                m_Curves.m_Curves[static_cast<std::size_t>(i)]->SetFlag(0x8, 1);
                c->SetFlag(0x2, 1);
                c->SetFlag(0x1, 1);
                m_Curves.m_PreviewCurves.push_back(std::move(c));
                // The points are copied, so the preview has its own line and the original keeps
                // its own. Curve and line are pushed together to keep the two lists in step.
                m_Curves.m_PreviewDiscreteCurves.push_back(std::make_unique<ReScanLine>(line));
                if (m_Curves.m_eSourceMode == CSM_SECTION && m_pWorkingMesh &&
                    static_cast<std::size_t>(i) < m_Curves.m_SectionNumbers.size())
                    m_Curves.m_PreviewSectionNumbers.push_back(m_Curves.m_SectionNumbers[static_cast<std::size_t>(i)]);
            }
        }
        if (m_nDeviationOn)
            ComputeCurveDeviation(m_Curves, m_pWorkingMesh, m_SectionPlanes, SectionCuts());
        Redraw();
    }
    // Set even when nothing is selected. From here on Recompute applies an edit instead of
    // rebuilding, until a handler sets the mode back to CEM_NONE.
    m_Curves.m_eEditMode = CEM_REFIT;
}

// Pressing the active tool again switches it off. A tool starts only with exactly one curve
// selected; otherwise the user is told which of the two cases it is and the mode stays as it was.
// The buttons are brought up to date by OnButtonPressed, which refreshes the page after each call.
void uiCurveSectionPage_c::EditTool(long, CurveEditMode_e mode)
{
    m_Curves.RemoveEditPreviews();
    if (m_Curves.m_eEditMode == mode) {
        m_Curves.SetEditMode(CEM_NONE);
        SetPickTarget(IDC_CRV_CURVE_LIST);
        return;
    }
    if (m_Curves.m_SelectedCurves.size() != 1) {
        TellUser(m_Curves.m_SelectedCurves.empty() ? kIdsCurveSelectOne : kIdsCurveSelectOnlyOne);
        return;
    }
    m_Curves.SetEditMode(mode);
    // The point tools take their points from clicks in the view.
    if (mode == CEM_ADDPOINT || mode == CEM_DELETEPOINT || mode == CEM_BREAK)
        SetPickTarget(IDC_CRV_EDIT_POINT_LIST);
    else if (m_nPickTarget == IDC_CRV_EDIT_POINT_LIST)
        SetPickTarget(IDC_CRV_CURVE_LIST);
    // Breaking takes effect at once, with option 0 as the start. The option is set before
    // ApplyCurveEdit so that a choice left from an earlier break is not used.
    if (mode == CEM_BREAK) {
        m_Curves.m_nBreakOption = 0;
        m_Curves.ApplyCurveEdit();
    }
}

HRESULT uiCurveSectionPage_c::OnButtonPressed(long id)
{
    switch (id) {
    case IDC_CRV_REVERSE:
        // Both bits are needed, as otherwise there are no parallel planes to turn. The reference
        // point stays, so planes at 0, 0.1 and 0.2 move to 0, -0.1 and -0.2.
        if (m_nDefinition == (CD_REFPOINT | CD_DIRECTION)) {
            m_Direction = m_Direction * -1.0;
            m_nRecompute = 1;
            m_Curves.SetEditMode(CEM_NONE);
            Recompute();
        }
        break;
    case IDC_CRV_ADD_POINT:
        EditTool(id, CEM_ADDPOINT);
        break;
    case IDC_CRV_DELETE_POINT:
        EditTool(id, CEM_DELETEPOINT);
        break;
    case IDC_CRV_BREAK:
        EditTool(id, CEM_BREAK);
        break;
    case IDC_CRV_TRIM:
        EditTool(id, CEM_TRIM);
        break;
    case IDC_CRV_READ_FILE:
        if (m_Curves.m_eSourceMode == CSM_IMPORTED) {
            CFileDialog dialog(TRUE, nullptr, nullptr, 0x81800,
                               L"All Supported Files|*ibl;*igs;*txt;*csv|IBL files (*.ibl)|*.ibl|"
                               L"IGES files (*.igs)|*.igs|TEXT files (*.txt;*.csv)|*.txt;*.csv||");
            if (dialog.DoModal() == IDOK)
                ImportCurves(dialog.GetPathName());
        }
        break;
    case IDC_CRV_APPLY:
        // ApplyPendingEdit stands first so that it runs whether or not deviation is on; the
        // deviation is then measured again only if the edit changed something to measure.
        if (m_Curves.ApplyPendingEdit() && m_nDeviationOn)
            ComputeCurveDeviation(m_Curves, m_pWorkingMesh, m_SectionPlanes, SectionCuts());
        m_Curves.m_eEditMode = CEM_NONE;
        break;
    default:
        break;
    }
    UpdateControls();
    Redraw();
    return S_OK;
}

HRESULT uiCurveSectionPage_c::OnOptionChosen(long id)
{
    CurveSourceMode_e mode = m_Curves.m_eSourceMode;
    switch (id) {
    case IDC_CRV_SECTIONS:
    case IDC_CRV_BOUNDARIES:
    case IDC_CRV_FILE: {
        const CurveSourceMode_e want = id == IDC_CRV_SECTIONS     ? CSM_SECTION
                                       : id == IDC_CRV_BOUNDARIES ? CSM_BOUNDARY
                                                                  : CSM_IMPORTED;
        // Choosing the current source again must do nothing, since going on would clear the
        // curves, imported ones included.
        if (want == mode)
            return S_OK;
        m_Curves.SetEditMode(CEM_NONE);
        m_Curves.ClearCurves();
        // Set before SetPickTarget and Recompute below, because Recompute chooses its method by
        // this mode.
        m_Curves.m_eSourceMode = want;
        m_DirectionRefs.clear();
        m_pRefPointObject.Release();
        m_nRefPointKind = 0;
        if (want == CSM_SECTION) {
            // A section source starts without references, so the Recompute below builds no planes
            // and the page stays empty until a direction and point or a guide curve are given.
            m_nRecompute = 1;
            m_nDefinition = 0;
            m_pReferencePoint.reset();
            m_pGuideCurve.reset();
        } else if (want == CSM_BOUNDARY) {
            m_nBoundaryStale = 1;
        } else {
            m_Curves.m_nImportedSmoothing = 1;
        }
        // With an entity the sections first need a direction, so picks go there. The other sources
        // go to the curve list, which imported curves can use even without an entity. 0 means no
        // target.
        SetPickTarget(want == CSM_SECTION && m_pWorkingEntity          ? long(IDC_CRV_DIRECTION)
                      : m_pWorkingEntity || want == CSM_IMPORTED ? long(IDC_CRV_CURVE_LIST)
                                                                 : 0L);
        m_SectionPlanes.clear();
        UpdateControls();
        Recompute();
        return S_OK;
    }
    case IDC_CRV_BREAK_NONE:
    case IDC_CRV_BREAK_TANGENT:
    case IDC_CRV_BREAK_CURVATURE:
        if (m_Curves.m_nBreakOption == id - IDC_CRV_BREAK_NONE)
            return S_OK;
        // The edit mode is deliberately left alone here: while the break tool is active, Recompute
        // applies the break again with the new option instead of rebuilding the curves.
        m_Curves.m_nBreakOption = static_cast<int>(id - IDC_CRV_BREAK_NONE);
        Recompute();
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT uiCurveSectionPage_c::OnNumberEdited(long id, double value)
{
    // Handed on before the edit mode is reset, because smoothing works on the curves that are
    // selected and must not trigger a rebuild.
    if (id == IDC_CRV_SMOOTHNESS)
        return OnSliderMoved(id, value);
    m_Curves.SetEditMode(CEM_NONE);
    switch (id) {
    case IDC_CRV_SPACING:
        m_dSpacing = value;
        break;
    case IDC_CRV_COUNT:
        // The fraction is cut off, so 5.9 gives 5 sections, and 0 leaves no planes at all.
        m_nSectionCount = static_cast<int>(value);
        break;
    case IDC_CRV_THICKNESS:
        m_dThickness = value;
        break;
    case IDC_CRV_RADIUS:
        m_dRadius = value;
        // The border search depends on the radius, so the cached loops are no longer valid.
        m_nBoundaryStale = 1;
        break;
    default:
        return S_OK;
    }
    if (id != IDC_CRV_RADIUS)
        UpdateControls();
    // The band width changes the cuts but not the planes.
    if (id != IDC_CRV_THICKNESS && id != IDC_CRV_RADIUS)
        m_nRecompute = 1;
    Recompute();
    return S_OK;
}

HRESULT uiCurveSectionPage_c::OnSliderMoved(long, double position)
{
    CWaitCursor wait;
    // The fraction is dropped and the result held to 1 to 40, the range the slider was created
    // with; 0.5 becomes 0 and then 1.
    m_Curves.m_nSliderPosition = std::clamp(static_cast<int>(position), 1, 40);
    // Imported curves are refitted only if m_nImportedSmoothing allows it; otherwise the position
    // is stored and the curves stay as they were read.
    if (m_Curves.m_eSourceMode != CSM_IMPORTED || m_Curves.m_nImportedSmoothing != 0)
        Refit();
    UpdateControls();
    Redraw();
    return S_OK;
}

HRESULT uiCurveSectionPage_c::OnMenuEntryChosen(long id)
{
    if (id != IDC_CRV_CLOSE)
        return S_OK;
    m_Curves.m_nSliderPosition =
        m_Curves.m_SelectedCurves.size() == 1
            ? m_Curves.m_Smoothness[static_cast<std::size_t>(m_Curves.m_SelectedCurves.front())]
            : 10;
    // The smoothness box shows what the closed curves are fitted with.
    m_numSmoothness.SetValue(m_Curves.m_nSliderPosition);
    // With this mode set, Recompute goes to ApplyCurveEdit and closes the selected curves instead
    // of building them again. The slider position is set before that so that it already holds when
    // the edit runs.
    m_Curves.SetEditMode(CEM_CLOSE);
    Recompute();
    return S_OK;
}

// Offered on a point cloud's curves while the curve list takes the picks.
HRESULT uiCurveSectionPage_c::OnMenuEntryState(long id, long* state)
{
    if (state)
        *state = id == IDC_CRV_CLOSE && m_pWorkingCloud && !m_Curves.m_SelectedCurves.empty() &&
                         m_nPickTarget == IDC_CRV_CURVE_LIST
                     ? 1
                     : 0;
    return S_OK;
}

// Box 1002 takes a mesh or point cloud of the part.  Box 1009 takes the
// direction's references: a reference plane or a planar face (its normal),
// a sketch line (its direction), a sketch arc or spline or a curve feature
// (the guide curve); points picked in the view join them (OnViewPick).  Box
// 1032 takes a reference plane, whose point nearest the model origin becomes
// the reference point.
HRESULT uiCurveSectionPage_c::OnSelectionOffered(long id, IUnknown* object, long kind, long, VARIANT_BOOL* take)
{
    // The answer starts as a refusal, and each early return below leaves it so. Only a selection
    // that passed its box's checks reaches the end, where it is turned into an acceptance.
    if (take)
        *take = VARIANT_FALSE;
    if (id == IDC_CRV_ENTITY) {
        CComQIPtr<IKestoraFeature> feature(object);
        CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
        ReEntity* entity = feature && features ? features->FindEntityByFeature(feature) : nullptr;
        if (!entity || (entity->GetObjectType() != OT_MESH && entity->GetObjectType() != OT_POINTCLOUD))
            return S_OK;
        // The mode is reset before Recompute so that the new entity leads to new curves rather
        // than to an edit of the old ones.
        m_Curves.SetEditMode(CEM_NONE);
        SetWorkingEntity(entity);
        Recompute();
    } else if (id == IDC_CRV_DIRECTION) {
        if (!object)
            return S_OK;
        if (kind == kestora::kSelFace) {
            CComQIPtr<IKestoraFace> face(object);
            RePlane* plane = nullptr;
            if (!face || !HostFaceIsPlanar(face) || !PlaneFromHostPlanarFace(face, plane) || !plane)
                return S_OK;  // only planar faces give a direction
            // The plane was made only to learn whether the face yields one. The function hands
            // over ownership, so it is freed here; the reference keeps the face itself.
            delete plane;
        } else if (kind == kestora::kSelSketchSegment) {
            CComQIPtr<IKestoraSketchSegment> segment(object);
            if (!segment)
                return S_OK;
        } else if (kind == kestora::kSelRefPlane) {
            CComQIPtr<IKestoraRefPlane> refPlane(object);
            if (!refPlane)
                return S_OK;
        } else {
            CComQIPtr<IKestoraCurve> curve(object);
            if (!curve)
                return S_OK;
        }
        DirectionReference_s ref;
        ref.object = object;
        ref.kind = kind;
        AddDirectionReference(std::move(ref));
        SetPickTarget(IDC_CRV_DIRECTION);
        m_Curves.SetEditMode(CEM_NONE);
        Recompute();
    } else if (id == IDC_CRV_REFPOINT) {
        CComQIPtr<IKestoraRefPlane> refPlane(object);
        RePlane* plane = nullptr;
        if (kind != kestora::kSelRefPlane || !refPlane || !PlaneFromHostRefPlane(refPlane, plane) || !plane)
            return S_OK;
        // Takes ownership of the plane, which is needed just long enough to get a point from it.
        std::unique_ptr<RePlane> own(plane);
        m_pRefPointObject = object;
        m_nRefPointKind = kind;
        SetReferencePoint(own->CalculateOneArbitraryPoint());
        m_Curves.SetEditMode(CEM_NONE);
        Recompute();
        // With the reference point given, clicks in the view are meant for the curves again.
        SetPickTarget(IDC_CRV_CURVE_LIST);
    } else {
        return S_OK;
    }
    if (take)
        *take = VARIANT_TRUE;
    return S_OK;
}

// Outside the section source the direction and reference point boxes are not in use, so their
// focus sends picks to the curve list instead.
HRESULT uiCurveSectionPage_c::OnSelectionBoxFocused(long id)
{
    // The focused box says what a click in the view picks.
    if (id == IDC_CRV_DIRECTION || id == IDC_CRV_REFPOINT)
        SetPickTarget(m_Curves.m_eSourceMode == CSM_SECTION ? id : IDC_CRV_CURVE_LIST);
    else if (id == IDC_CRV_ENTITY)
        SetPickTarget(0);
    return S_OK;
}

long uiCurveSectionPage_c::HelpTopic() const
{
    return 185401;
}

// Clears the view, commits the curves if the page was closed forward, and resets the page's state.
// The commit needs the curves, so it must stay ahead of ClearCurves.
HRESULT uiCurveSectionPage_c::OnPageClosing(long reason)
{
    // The views let go of the page's objects before the commit changes them.
    m_bHidden = 1;
    SyncDisplay();
    RestorePickFilter();
    m_DirectionRefs.clear();
    m_pRefPointObject.Release();
    // OK and Apply count as closing forward only when m_bForward is set; any other reason marks
    // the page as cancelled and the curves are dropped.
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply) {
        if (m_bForward)
            m_bClosedForward = 1;
    } else {
        m_bCancelled = 1;
    }
    if (m_bClosedForward && m_Curves.GetCurveCount() > 0) {
        IKestoraApp* app = Services().Application();
        m_bCommitted = CommitCurves(m_Curves, app);
    }
    // Leaves no planes, point, guide or definition behind, so that nothing from this use can
    // produce curves later.
    m_nRecompute = 1;
    m_nDefinition = 0;
    m_Curves.SetEditMode(CEM_NONE);
    m_Curves.ClearCurves();
    m_SectionPlanes.clear();
    m_pReferencePoint.reset();
    m_pGuideCurve.reset();
    return S_OK;
}

// The lists are disconnected before the last Redraw, which finds the page still hidden and so only
// removes objects. ReleaseSlot comes last, after the final use of the page's members.
HRESULT uiCurveSectionPage_c::OnPageClosed()
{
    for (uiPageListBox_c* list : {&m_EntityList, &m_DirectionList, &m_RefPointList, &m_CurveList, &m_EditPointList})
        list->Disconnect();
    Redraw();
    ReleaseSlot();
    return S_OK;
}
