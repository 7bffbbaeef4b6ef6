// The deviation analysis page: its controls and handlers, and the
// mesh-to-mesh computation on the part's meshes.
#include "deviation/uiDeviationAnalysisPage.h"

#include <platform/mfc.h>
#include <platform/shell.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <cwchar>

#include "common/HostLists.h"
#include "common/ResourceModule.h"
#include "features/CKestoraREFeatureManager.h"
#include "hostgeometry/HostFaceQuery.h"
#include "hostgeometry/HostGeometry.h"
#include "kernel/ReCurve.h"
#include "kernel/ReHugePages.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/ReSubMesh.h"
#include "kernel/algo/MeshDeviation.h"
#include "pages/uiPageOperation.h"
#include "view/uiDisplayCache.h"

namespace {

// fn(i) for every i < n, in pieces side by side (per-vertex work on scan-sized meshes).
template <class Fn>
void ForVertexPieces(std::size_t n, Fn&& fn)
{
    // The piece count rounds up, so n = 100000 gives two pieces, 0 to 65535 and 65536 to 99999,
    // and n = 0 gives none and fn is not called. Pieces may run on several threads at once, so fn
    // must write nothing but what belongs to its own index i.
    constexpr std::size_t kPiece = 65536;
    ReForEachPiece(ReThreadsForItems(n, 100000), (n + kPiece - 1) / kPiece, [&](std::size_t piece) {
        const std::size_t last = std::min(n, (piece + 1) * kPiece);
        for (std::size_t i = piece * kPiece; i < last; ++i) fn(i);
    });
}

// Sizes a per-vertex array, asking for huge pages behind it first: a scan's
// arrays are then zeroed with few page faults.
template <class T>
void SizeLarge(std::vector<T>& v, std::size_t n)
{
    // The order matters: reserve gets the block without touching its elements, the advice then
    // covers the whole block, and resize writes the zeros. After reserve, resize has the capacity
    // it needs and does not move to another block that missed the advice.
    v.reserve(n);
    ReAdviseHugePages(v.data(), n * sizeof(T));
    v.resize(n);
}

constexpr long kPageOptions = 4103;

CComBSTR Text(unsigned id)
{
    return CComBSTR(mgLoadResourceString(id).c_str());
}

// The mesh an entity's faces belong to: the mesh itself, or a sub-mesh's parent.
const ReEntity* FaceOwner(const ReEntity* e)
{
    if (e && e->GetObjectType() == OT_SUBMESH)
        return static_cast<const ReSubMesh*>(e)->GetParentMesh();
    return e;
}

// True when a and b share faces: the same entity, or a mesh and a sub-mesh
// of it.  Two sub-meshes of one mesh are separate regions.
bool Overlaps(const ReEntity* a, const ReEntity* b)
{
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    const bool subA = a->GetObjectType() == OT_SUBMESH, subB = b->GetObjectType() == OT_SUBMESH;
    // This test has to come before the owners are compared. Take a mesh M with sub-meshes A and B:
    // M against A overlaps because FaceOwner(A) is M, but A against B would also compare M with M
    // and be reported as shared faces.
    if (subA && subB)
        return false;
    return FaceOwner(a) == FaceOwner(b);
}

// Calls dispatch method `id` of a control with the arguments in order
// (dispatch takes them last to first).
HRESULT CallMethod(IDispatch* control, DISPID id, std::vector<CComVariant> args)
{
    if (!control)
        return E_POINTER;
    // args is the function's own copy, so reversing it leaves the caller's list alone. A call with
    // {count, colours} reaches Invoke as {colours, count}, which the control reads back as count
    // first.
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return control->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

// A list of 32-bit colours as the colour-label control takes it.
CComVariant ColourList(const std::uint32_t* colours, std::size_t n)
{
    CComVariant list;
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(n));
    void* data = nullptr;
    if (array && n && SUCCEEDED(SafeArrayAccessData(array, &data)) && data) {
        std::memcpy(data, colours, n * sizeof(std::uint32_t));
        SafeArrayUnaccessData(array);
    }
    // The variant is given its type and array by hand. From here on it owns the SAFEARRAY and its
    // destructor frees it, so the array must not be destroyed separately.
    list.vt = VT_ARRAY | VT_I4;
    list.parray = array;
    return list;
}

// The colour-label control a new ActiveX holder on the page hosts; null
// when the holder or the control is missing.
CComPtr<IDispatch> ColourLabelIn(IUnknown* control)
{
    CComPtr<IDispatch> label;
    CComQIPtr<IKestoraPageActiveX> holder(control);
    if (!holder)
        return label;
    CComBSTR progId(L"TALVEXCOLORLABEL.TalvexColorLabelCtrl.6");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The holder has to create the control from its class id before QueryObject can hand it out. A
    // failure at either step leaves label null, and the callers test for that before they call a
    // method on it.
    holder->SetClassId(progId, &ok);
    CComPtr<IUnknown> made;
    if (ok && SUCCEEDED(holder->QueryObject(&made)) && made)
        made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&label));
    return label;
}

}  // namespace

uiDeviationAnalysisPage_c::uiDeviationAnalysisPage_c()
{
    ResetSpecialDeviationColors();
}

uiDeviationAnalysisPage_c::~uiDeviationAnalysisPage_c()
{
    // Closing the page gave the colours back; here only the views forget
    // the meshes (which may be gone with their part).
    for (ReMesh* mesh : m_vecTargetMeshes)
        SetMeshVertexColoured(mesh, false);
}

int uiDeviationAnalysisPage_c::CreatePage()
{
    // With no document the unit code stays 0. The factor and the unit name are read before
    // ShowAgain, so a page that is shown a second time picks up the document's present unit too.
    long unit = 0;
    if (m_pHostDoc)
        m_pHostDoc->QueryLengthUnit(&unit);
    m_dUnitFactor = GetUnitNameAndFactor(static_cast<int>(unit), m_strUnit);
    // When ShowAgain succeeds, the controls of the first creation are in use again. Going on from
    // here would insert them a second time under the same ids.
    if (ShowAgain())
        return 1;
    if (!OpenHostPage(mgLoadResourceString(kIdsDevTitle), kPageOptions))
        return 0;
    CComBSTR message = Text(kIdsDevMessage);
    m_pHostPage->SetMessageText(message);

    CComBSTR none;
    // Inserts one control and returns it, or null when the group is missing. A caption id of 0
    // gives an empty text, which the legend labels use until UpdateLegend fills them, and a
    // control without a tip of its own shows its caption as the tip.
    const auto insert = [&](IKestoraPageGroup* group, long id, long kind, unsigned caption, long options,
                            unsigned tip = 0) {
        CComPtr<IUnknown> control;
        CComBSTR text = caption ? Text(caption) : CComBSTR();
        CComBSTR tipText = tip ? Text(tip) : text;
        if (group)
            group->InsertControl(id, kind, text, 1, options, tipText, &control);
        return control;
    };
    CComPtr<IKestoraPageGroup> mode, select, legend;
    CComBSTR caption = Text(kIdsDevModeGroup);
    m_pHostPage->InsertGroup(IDC_DEV_MODE_GROUP, caption, 12, &mode);
    m_optSurface.Attach(insert(mode, IDC_DEV_SURFACE, kestora::kControlOption, kIdsDevModeSurface, 3), 1, 1, 1);
    m_optCurve.Attach(insert(mode, IDC_DEV_CURVE, kestora::kControlOption, kIdsDevModeCurve, 3), 1, 1, 0);
    m_optMesh.Attach(insert(mode, IDC_DEV_MESH, kestora::kControlOption, kIdsDevModeMesh, 3), 1, 1, 0);

    caption = Text(kIdsDevSelectGroup);
    m_pHostPage->InsertGroup(IDC_DEV_SELECT_GROUP, caption, 12, &select);
    m_selRefMesh.Attach(insert(select, IDC_DEV_REF_MESH, kestora::kControlSelectionbox, kIdsDevRefMesh, 3), 1, 1);
    m_selFaces.Attach(insert(select, IDC_DEV_FACES, kestora::kControlSelectionbox, kIdsDevFaces, 3), 1, 1);
    m_selCurves.Attach(insert(select, IDC_DEV_CURVES, kestora::kControlSelectionbox, kIdsDevCurves, 2), 0, 1);
    m_selTargetMeshes.Attach(insert(select, IDC_DEV_TARGET_MESHES, kestora::kControlSelectionbox, kIdsDevTargetMeshes, 2),
                             0, 1);
    // The range of 0 to 100 is the one SliderPosition and the slider handlers clamp to, so a
    // change here has to be made there as well.
    m_pSlider.Attach(insert(select, IDC_DEV_SLIDER, kestora::kControlSlider, kIdsDevSampling, 3), 1, 1, 0, 0.0, 0.0,
                     100.0, 1.0, 0);
    m_pSlider.SetValue(m_nSlider);
    m_numUpperBound.Attach(insert(select, IDC_DEV_UPPER, kestora::kControlNumberbox, kIdsDevUpperBound, 3), 1, 1, 3,
                           m_Range.dUpperBound, 0.0, 1000.0, 0.005, 0);
    m_numLowerBound.Attach(insert(select, IDC_DEV_LOWER, kestora::kControlNumberbox, kIdsDevLowerBound, 3), 1, 1, 3,
                           m_Range.dLowerBound, -1000.0, 0.0, 0.005, 0);
    m_btnCompute.Attach(insert(select, IDC_DEV_COMPUTE, kestora::kControlButton, kIdsDevCompute, 1), 1, 0);
    m_btnReport.Attach(insert(select, IDC_DEV_REPORT, kestora::kControlButton, kIdsDevReport, 1), 1, 0);

    caption = Text(kIdsDevLegendGroup);
    m_pHostPage->InsertGroup(IDC_DEV_LEGEND_GROUP, caption, 12, &legend);
    // The legend strip, a colour-label control showing its colours top down.
    {
        CComPtr<IUnknown> control = insert(legend, IDC_DEV_LEGEND, kestora::kControlActiveX, kIdsDevLegend, 3);
        // The strip first gets the fixed s_LegendColors. UpdateLegend, called at the end of this
        // method, replaces them with the colours computed for the current range when there are
        // any.
        m_pLegendLabel = ColourLabelIn(control);
        m_ctlLegend.Attach(control, 1, 1);
        if (m_pLegendLabel) {
            CallMethod(m_pLegendLabel, 3, {CComVariant(1)});
            CallMethod(m_pLegendLabel, 2,
                       {CComVariant(static_cast<int>(kLegendColorCount)), ColourList(s_LegendColors, kLegendColorCount)});
        }
    }
    m_lblLegendTop.Attach(insert(legend, IDC_DEV_LEGEND_TOP, kestora::kControlLabel, 0, 3), 1, 1);
    m_lblLegendMid.Attach(insert(legend, IDC_DEV_LEGEND_MID, kestora::kControlLabel, 0, 3), 1, 1);
    m_lblLegendBottom.Attach(insert(legend, IDC_DEV_LEGEND_BOTTOM, kestora::kControlLabel, 0, 3), 1, 1);
    // The special colours' swatches, each a colour-label control.
    const long swatchIds[4] = {IDC_DEV_SWATCH_ABOVE_MAX, IDC_DEV_SWATCH_AT_MAX, IDC_DEV_SWATCH_AT_MIN,
                               IDC_DEV_SWATCH_BELOW_MIN};
    // The order above maximum, at maximum, at minimum, below minimum is shared by three places:
    // these two arrays, the entries in ShowSwatchColours, and OnOptionChosen, which hides indices
    // 2 and 3 in curve mode. Reordering one of them alone would show colours beside the wrong
    // captions.
    const unsigned swatchCaptions[4] = {kIdsDevAboveMax, kIdsDevAtMax, kIdsDevAtMin, kIdsDevBelowMin};
    for (int k = 0; k < 4; ++k) {
        CComPtr<IUnknown> control = insert(legend, swatchIds[k], kestora::kControlActiveX, swatchCaptions[k], 3);
        if (!CComQIPtr<IKestoraPageActiveX>(control))
            continue;
        // A swatch whose control could not be made keeps a null label. ShowSwatchColours then
        // passes over it, and SwatchesOnPage answers false for the page as a whole.
        m_pSwatchLabel[k] = ColourLabelIn(control);
        m_ctlSwatch[k].Attach(control, 1, 1);
    }
    ShowSwatchColours();
    m_btnColorAboveMax.Attach(
        insert(legend, IDC_DEV_COLOR_ABOVE_MAX, kestora::kControlButton, kIdsDevColourButton, 3, kIdsDevAboveMaxTip), 1, 1);
    m_btnColorAtMax.Attach(
        insert(legend, IDC_DEV_COLOR_AT_MAX, kestora::kControlButton, kIdsDevColourButton, 3, kIdsDevAtMaxTip), 1, 1);
    m_btnColorAtMin.Attach(
        insert(legend, IDC_DEV_COLOR_AT_MIN, kestora::kControlButton, kIdsDevColourButton, 7, kIdsDevAtMinTip), 1, 1);
    m_btnColorBelowMin.Attach(
        insert(legend, IDC_DEV_COLOR_BELOW_MIN, kestora::kControlButton, kIdsDevColourButton, 3, kIdsDevBelowMinTip), 1,
        1);
    m_pHostPage->Show();
    UpdateLegend();
    return 1;
}

void uiDeviationAnalysisPage_c::ShowSwatchColours()
{
    // Maps swatch k to its entry in s_DeviationColors, in the order in which CreatePage inserted
    // the swatches.
    const int entries[4] = {DB_ABOVE_MAX, DB_AT_MAX, DB_AT_MIN, DB_BELOW_MIN};
    for (int k = 0; k < 4; ++k) {
        if (!m_pSwatchLabel[k])
            continue;
        // Method 1 of the colour label: red, green, blue.
        const ReColor& c = s_DeviationColors[entries[k]];
        CallMethod(m_pSwatchLabel[k], 1,
                   {CComVariant(static_cast<short>(c.GetRed())), CComVariant(static_cast<short>(c.GetGreen())),
                    CComVariant(static_cast<short>(c.GetBlue()))});
    }
}

bool uiDeviationAnalysisPage_c::SwatchesOnPage() const
{
    // One missing swatch is enough for false, so a caller can't take a partly built set for a
    // complete one.
    return m_pSwatchLabel[0] && m_pSwatchLabel[1] && m_pSwatchLabel[2] && m_pSwatchLabel[3];
}

void uiDeviationAnalysisPage_c::ShowMessage(unsigned id, const std::wstring& detail)
{
    ShowMessageText(mgLoadResourceString(id) + detail);
}

std::wstring uiDeviationAnalysisPage_c::StatisticsSummary(unsigned id, std::size_t leftOut) const
{
    std::wstring summary = mgLoadResourceString(id);
    // Lengths are held in metres and divided by the metres per unit: with a factor of 0.001 and
    // the unit mm, 0.0025 becomes "2.5000 mm". A factor of zero or less is replaced by 1, which
    // avoids the division by zero.
    const auto length = [&](double d) {
        wchar_t text[64];
        std::swprintf(text, 64, L"%.4f %ls", d / (m_dUnitFactor > 0 ? m_dUnitFactor : 1.0), m_strUnit.c_str());
        return std::wstring(text);
    };
    const std::wstring values[5] = {length(m_Callout.dMax), length(m_Callout.dMin), length(m_Callout.dAverage),
                                    length(m_Callout.dStdDev), std::to_wstring(leftOut)};
    // The resource text holds the marks %1 to %5 for maximum, minimum, average, standard deviation
    // and the count left out. The first occurrence of a mark is replaced, and a mark the text
    // doesn't have is passed over, so a translation may reorder or omit them.
    for (int k = 0; k < 5; ++k) {
        const std::wstring mark = L"%" + std::to_wstring(k + 1);
        const std::size_t at = summary.find(mark);
        if (at != std::wstring::npos)
            summary.replace(at, mark.size(), values[k]);
    }
    return summary;
}

void uiDeviationAnalysisPage_c::ShowMessageText(const std::wstring& text)
{
    // The text is kept even when there is no host page, so m_strMessage holds the latest message
    // in either case.
    m_strMessage = text;
    if (m_pHostPage) {
        CComBSTR message(m_strMessage.c_str());
        m_pHostPage->SetMessageText(message);
    }
}

void uiDeviationAnalysisPage_c::UpdateButtons()
{
    // The reference is needed in each mode. A mode's clause is true when that mode is off, so just
    // the active mode's items count: in surface mode with a reference but no faces, the mesh and
    // curve clauses pass and the last one keeps Compute off. Whether a result is already up to
    // date plays no part here.
    const bool ready = m_pRefMesh && (!m_bMeshMode || !m_vecTargetEntities.empty()) &&
                       (!m_bCurveMode || !m_vecSketchSegments.empty() || !m_vecModelCurves.empty()) &&
                       (!m_bSurfaceMode || !m_vecHostFaces.empty());
    m_btnCompute.SetEnabled(ready);
    m_btnReport.SetEnabled(m_bHasResult != 0);
}

void uiDeviationAnalysisPage_c::ClearResults()
{
    // Has to run first, because it uses m_vecTargetMeshes to find where the saved colours belong;
    // with the lists emptied before it, the targets would stay painted. This method drops the
    // picked items as well as the results, but keeps the reference, the range and the statistics.
    // A caller that wants to keep its picks must move them out beforehand.
    RestoreTargetColours();
    ClearCurveResults();
    m_vecSketchSegments.clear();
    m_vecModelCurves.clear();
    m_vecCurveItems.clear();
    m_vecHostFaces.clear();
    m_vecFaceItems.clear();
    m_vecVertexFace.clear();
    m_SurfaceResult = {};
    m_vecNodeBands.clear();
    m_vecTargetMeshes.clear();
    m_vecTargetDeviations.clear();
    m_vecTargetEntities.clear();
    m_vecTargetItems.clear();
    m_vecTargetFootPoints.clear();
    m_vecTargetVertexPoints.clear();
    m_bHasResult = 0;
}

// Gives the targets back the vertex colours they had before the page
// coloured them and shows them in their own colour again; meshes built from
// sub-meshes leave the views and the sub-meshes show again.  The result
// they showed is dropped with them.
void uiDeviationAnalysisPage_c::RestoreTargetColours()
{
    // Saved colours and target meshes are matched by index. The saved list can be empty or shorter
    // than the target list, when colouring never ran, so both lengths bound the loop.
    for (std::size_t t = 0; t < m_vecSavedColours.size() && t < m_vecTargetMeshes.size(); ++t) {
        ReMesh* mesh = m_vecTargetMeshes[t];
        const auto& saved = m_vecSavedColours[t];
        // Colours are written back just when their number still equals the mesh's vertex count.
        // After an edit of the mesh, index v would no longer name the vertex whose colour was
        // saved.
        if (!mesh || static_cast<int>(saved.size()) != mesh->GetNumOfVertices())
            continue;
        for (int v = 0; v < mesh->GetNumOfVertices(); ++v)
            mesh->GetVertexAt(v).SetColor(saved[static_cast<std::size_t>(v)]);
        SetMeshVertexColoured(mesh, false);
    }
    // An empty list is also the signal by which ColorTargetMeshes knows that the meshes carry
    // their own colours and must be saved before it paints them.
    m_vecSavedColours.clear();
    // m_pHiddenRef is set when the page itself hid the reference. A reference that was hidden
    // before the result was shown is therefore not turned on here.
    if (m_pHiddenRef) {
        CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
        if (features)
            features->SetEntityShown(m_pHiddenRef, 1);
        else
            m_pHiddenRef->SetShown(1);
        m_pHiddenRef = nullptr;
    }
    if (m_pShownBuilt) {
        // The views' list holds plain pointers to meshes that m_vecBuiltMeshes owns. They are
        // found by address and taken out before that vector is cleared below, or the next redraw
        // would follow pointers to deleted meshes.
        m_pShownBuilt->remove_if([this](ReObject* o) {
            return std::any_of(m_vecBuiltMeshes.begin(), m_vecBuiltMeshes.end(),
                               [o](const std::unique_ptr<ReMesh>& m) { return m.get() == o; });
        });
        m_pShownBuilt = nullptr;
    }
    CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
    for (ReEntity* sub : m_vecHiddenSubMeshes) {
        if (features)
            features->SetEntityShown(sub, 1);
        else
            sub->SetShown(1);
    }
    m_vecHiddenSubMeshes.clear();
    for (const auto& mesh : m_vecBuiltMeshes)
        SetMeshVertexColoured(mesh.get(), false);
    // Target lists that refer to built meshes must be emptied before those meshes are destroyed.
    // When the targets were whole meshes of the model, nothing was built: the deviations and
    // m_bHasResult then survive this call, and a caller that makes the result stale has to clear
    // them itself.
    if (!m_vecBuiltMeshes.empty()) {
        m_vecTargetMeshes.clear();
        m_vecTargetDeviations.clear();
        m_vecTargetFootPoints.clear();
        m_vecTargetVertexPoints.clear();
        m_vecNodeBands.clear();
        m_SurfaceResult = {};
        m_bHasResult = 0;
    }
    m_vecBuiltMeshes.clear();
}

ReMesh* uiDeviationAnalysisPage_c::BeginWorkMesh()
{
    // Releases the mesh of an earlier call, so calling this twice in a row does not leave two
    // built meshes alive.
    EndWorkMesh();
    if (!m_pRefMesh)
        return nullptr;
    if (m_pRefMesh->GetObjectType() == OT_MESH) {
        // A whole mesh is borrowed from the model, whereas a sub-mesh is turned into a new mesh
        // that m_pBuiltWorkMesh owns. Callers use m_pWorkMesh in both cases and must not delete
        // it. An entity of another type leaves it null.
        m_pWorkMesh = static_cast<ReMesh*>(m_pRefMesh);
    } else if (m_pRefMesh->GetObjectType() == OT_SUBMESH) {
        m_pBuiltWorkMesh.reset(static_cast<ReSubMesh*>(m_pRefMesh)->BuildMeshFromSubMesh());
        m_pWorkMesh = m_pBuiltWorkMesh.get();
    }
    return m_pWorkMesh;
}

void uiDeviationAnalysisPage_c::EndWorkMesh()
{
    // The plain pointer may refer to the built mesh, so it is cleared before that mesh is
    // destroyed. For a borrowed mesh the reset below has nothing to free.
    m_pWorkMesh = nullptr;
    m_pBuiltWorkMesh.reset();
}

ReMesh* uiDeviationAnalysisPage_c::ShowInPlaceOf(ReEntity* subMesh, std::unique_ptr<ReMesh> built)
{
    ReMesh* mesh = built.get();
    // With either argument missing nothing is shown or hidden, and a mesh passed in is destroyed
    // with the parameter.
    if (!mesh || !subMesh)
        return nullptr;
    mesh->SetName(subMesh->GetName());
    mesh->SetShown(1);
    // The page keeps the mesh from here until RestoreTargetColours. Growth of the vector moves the
    // owning pointers and not the meshes, so the plain pointers handed to the views and to the
    // caller stay valid.
    m_vecBuiltMeshes.push_back(std::move(built));
    if (std::list<ReObject*>* shown = Services().TempObjects(m_pPart)) {
        shown->push_back(mesh);
        // Remembers the very list the mesh was put into, so RestoreTargetColours takes it out of
        // that one. With no list it stays unset and there is nothing to take out.
        m_pShownBuilt = shown;
    }
    CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
    if (features)
        features->SetEntityShown(subMesh, 0);
    else
        subMesh->SetShown(0);
    // Noted so that RestoreTargetColours can show the sub-mesh again. Without this entry it would
    // stay hidden after the result is gone.
    m_vecHiddenSubMeshes.push_back(subMesh);
    return mesh;
}

int uiDeviationAnalysisPage_c::SliderPosition() const
{
    // Prefers the live control and falls back to the stored position while there is none. The cast
    // cuts off the fraction, so 49.9 counts as 49.
    const double p = m_pSlider.Typed_() ? m_pSlider.GetValue() : m_nSlider;
    return std::clamp(static_cast<int>(p), 0, 100);
}

void uiDeviationAnalysisPage_c::ChooseSpecialColour(long id)
{
    // An id that is none of the first three is taken as the colour below the minimum, so callers
    // have to pass one of the four colour buttons, as OnButtonPressed does.
    const int entry = id == IDC_DEV_COLOR_ABOVE_MAX ? DB_ABOVE_MAX
                      : id == IDC_DEV_COLOR_AT_MAX  ? DB_AT_MAX
                      : id == IDC_DEV_COLOR_AT_MIN  ? DB_AT_MIN
                                                    : DB_BELOW_MIN;
    const ReColor current = s_DeviationColors[entry];
    CColorDialog dialog(RGB(current.GetRed(), current.GetGreen(), current.GetBlue()), 0);
    if (dialog.DoModal() == IDOK) {
        const COLORREF chosen = dialog.GetColor();
        // The table is changed first, then the swatches and the shown result are painted from it.
        // Mode 2 repaints the meshes without computing statistics again, since a new colour moves
        // no value into another band.
        s_DeviationColors[entry] = ReColor(GetRValue(chosen), GetGValue(chosen), GetBValue(chosen));
        ShowSwatchColours();
        if (m_bHasResult && m_bCurveMode)
            ColourCurveNeedles();
        else if (m_bHasResult)
            ColorTargetMeshes(2);
    }
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
}

bool uiDeviationAnalysisPage_c::ComputeMeshToMesh()
{
    m_vecNodeBands.clear();
    // Ends the work mesh on each way out of the function, the early returns included, so a mesh
    // built from a reference sub-mesh does not outlive the computation.
    struct WorkMeshScope {
        uiDeviationAnalysisPage_c* page;
        ~WorkMeshScope() { page->EndWorkMesh(); }
    } scope{this};
    ReMesh* ref = BeginWorkMesh();
    if (!ref || ref->GetNumOfVertices() == 0 || ref->GetNumOfFaces() == 0) {
        ShowMessage(kIdsDevNeedReference);
        return false;
    }
    if (m_vecTargetEntities.empty()) {
        ShowMessage(kIdsDevNeedTargets);
        return false;
    }
    // No target may share faces with the reference, because the faces they share would be measured
    // against themselves and report a distance of nothing.
    for (ReEntity* e : m_vecTargetEntities)
        if (Overlaps(e, m_pRefMesh)) {
            ShowMessage(kIdsDevSameMesh);
            return false;
        }
    // Runs before the new targets are collected: it needs the old mesh list to give the colours
    // back, and it frees the meshes built last time. If it were skipped, ColorTargetMeshes would
    // find saved colours from the earlier run and not save those of the new targets.
    RestoreTargetColours();
    m_vecTargetMeshes.clear();
    for (ReEntity* e : m_vecTargetEntities) {
        ReMesh* mesh = e->GetObjectType() == OT_MESH ? static_cast<ReMesh*>(e) : nullptr;
        if (e->GetObjectType() == OT_SUBMESH)
            mesh = ShowInPlaceOf(e, std::unique_ptr<ReMesh>(static_cast<ReSubMesh*>(e)->BuildMeshFromSubMesh()));
        // Sub-meshes handled earlier in this loop are already hidden behind built meshes. The
        // restore shows them again before the computation gives up, so a failure half way leaves
        // the views as they were.
        if (!mesh) {
            RestoreTargetColours();
            ShowMessage(kIdsDevNeedTargets);
            return false;
        }
        m_vecTargetMeshes.push_back(mesh);
    }

    CWaitCursor wait;
    // The reference is prepared once (a fifth of the bar) and measured
    // against each target in turn (the rest, by vertex count).
    uiPageOperation_c op(kIdsDevProgress, kIdsOutOfMemory, kIdsDevNeedReference);
    // Collected in locals and moved into the page after all targets are done. A stop part way
    // therefore never leaves the page with deviations for some targets and none for others.
    std::vector<std::vector<double>> deviations;
    std::vector<std::vector<DeviationPoint>> feet;
    {
        const ReDeviationReference reference = op.Run([&](const ReProgress& progress) {
            ReAlgoParams params;
            params.progress = progress.Sub(0, 20);
            return BuildDeviationReference(*ref, params);
        });
        double total = 0;
        for (const ReMesh* target : m_vecTargetMeshes)
            total += target->GetNumOfVertices();
        double done = 0;
        for (ReMesh* target : m_vecTargetMeshes) {
            // A stop or failure in an earlier step leaves the remaining targets unmeasured. The
            // check after Finish then returns before the incomplete lists are used.
            if (!op.Done())
                break;
            // Gives each target a share of the bar by its vertex count. Targets of 300 and 100
            // vertices run from 20 to 80 and from 80 to 100. The lower limit of 1 for the total
            // avoids dividing by zero when the targets have no vertices.
            const int from = 20 + static_cast<int>(80 * done / std::max(total, 1.0));
            done += target->GetNumOfVertices();
            const int to = 20 + static_cast<int>(80 * done / std::max(total, 1.0));
            ReMeshDeviationResult r = op.Run([&](const ReProgress& progress) {
                ReMeshDeviationParams params;
                params.progress = progress.Sub(from, to);
                return reference.Measure(*target, params);
            });
            deviations.push_back(std::move(r.deviations));
            feet.push_back(std::move(r.footPoints));
        }
    }   // the reference's tree and normals go before the page's own arrays come
    op.Finish();
    if (!op.Done()) {
        // Stopped or refused: the results of the last run stay.
        RestoreTargetColours();
        return false;
    }
    // The compared meshes' vertex positions, for the probe and the reports.
    std::vector<std::vector<DeviationPoint>> points(m_vecTargetMeshes.size());
    for (std::size_t t = 0; t < points.size(); ++t) {
        const ReMesh& target = *m_vecTargetMeshes[t];
        std::vector<DeviationPoint>& at = points[t];
        SizeLarge(at, static_cast<std::size_t>(target.GetNumOfVertices()));
        // Runs in parallel without a lock because index v writes just at[v], and the array already
        // has its final size.
        ForVertexPieces(at.size(), [&](std::size_t v) {
            const ReVertex& x = target.GetVertexAt(static_cast<int>(v));
            at[v] = {x.X(), x.Y(), x.Z()};
        });
    }
    // From here the three lists are parallel: entry t belongs to target t, and within it entry v
    // to vertex v. Colouring, report and statistics rely on that.
    m_vecTargetDeviations = std::move(deviations);
    m_vecTargetFootPoints = std::move(feet);
    m_vecTargetVertexPoints = std::move(points);
    // Must follow the three moves above, since mode 0 computes the statistics and the callout from
    // those lists. The summary below then reads the callout it sets.
    ColorTargetMeshes(0);
    m_bHasResult = 1;
    if (!m_Callout.bShow) {
        ShowMessage(kIdsDevNothingMeasured);
    } else {
        // Counts the vertices without a usable deviation. The test is written as "not at most the
        // limit" so that a NaN, for which any comparison is false, is counted as well.
        std::size_t none = 0;
        for (const auto& values : m_vecTargetDeviations)
            none += static_cast<std::size_t>(
                std::count_if(values.begin(), values.end(), [](double d) { return !(d <= ReNoDeviationLimit); }));
        ShowMessageText(StatisticsSummary(kIdsDevMeshSummary, none));
    }
    // Turns Compute on whenever the inputs are complete, so switching it off has to come after
    // this call. In the other order the button would stay enabled right after a run.
    UpdateButtons();
    m_btnCompute.SetEnabled(false);  // until the inputs or the slider change
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
    return true;
}

void uiDeviationAnalysisPage_c::ColorTargetMeshes(int mode)
{
    // Mode 0 computes statistics and callout after a measurement, mode 1 the statistics alone
    // after the bounds were edited, and mode 2 neither, for a mere change of colour. The painting
    // below is done in each mode.
    if (mode == 0 || mode == 1) {
        // One compared mesh is taken as it is; several are joined.
        std::vector<double> values;
        std::vector<DeviationPoint> at;
        // With a single target the loop below is skipped and the existing arrays are passed by
        // reference, which saves copying a scan's worth of values and points.
        const bool one = m_vecTargetDeviations.size() == 1 && m_vecTargetVertexPoints.size() == 1;
        for (std::size_t t = 0; !one && t < m_vecTargetDeviations.size(); ++t) {
            values.insert(values.end(), m_vecTargetDeviations[t].begin(), m_vecTargetDeviations[t].end());
            at.insert(at.end(), m_vecTargetVertexPoints[t].begin(), m_vecTargetVertexPoints[t].end());
        }
        const DeviationCallout_s c = ComputeSignedStatistics(one ? m_vecTargetDeviations[0] : values,
                                                             one ? m_vecTargetVertexPoints[0] : at, 0.005, m_Stats,
                                                             m_Range);
        if (mode == 0)
            m_Callout = c;
    }
    const double stepPos = m_Range.PositiveStep(), stepNeg = m_Range.NegativeStep();
    // Decided once, before the loop adds to the list. On a repaint the meshes already wear band
    // colours, and saving those would lose the colours they had before the page painted them.
    const bool save = m_vecSavedColours.empty();
    m_vecNodeBands.assign(m_vecTargetMeshes.size(), {});
    for (std::size_t t = 0; t < m_vecTargetMeshes.size() && t < m_vecTargetDeviations.size(); ++t) {
        ReMesh* mesh = m_vecTargetMeshes[t];
        const auto& dev = m_vecTargetDeviations[t];
        auto& bands = m_vecNodeBands[t];
        // Vertices start without a band. One whose deviation is beyond ReNoDeviationLimit, or is
        // NaN, fails the test below, keeps DB_NONE and is painted with that entry's colour.
        bands.assign(dev.size(), DB_NONE);
        if (save) {
            auto& saved = m_vecSavedColours.emplace_back(static_cast<std::size_t>(mesh->GetNumOfVertices()));
            ForVertexPieces(saved.size(), [&](std::size_t v) { saved[v] = mesh->GetVertexAt(static_cast<int>(v)).GetColor(); });
        }
        // Limited by the shorter of the two lengths, so neither the deviations nor the vertices
        // are read past their end. A vertex without a deviation entry keeps its colour.
        ForVertexPieces(std::min(dev.size(), static_cast<std::size_t>(mesh->GetNumOfVertices())), [&](std::size_t v) {
            if (dev[v] <= ReNoDeviationLimit)
                bands[v] = m_Range.GetColorBand(dev[v], stepPos, stepNeg);
            mesh->GetVertexAt(static_cast<int>(v)).SetColor(s_DeviationColors[bands[v]]);
        });
        SetMeshVertexColoured(mesh, true);
    }
    // The reference is hidden while the compared meshes show its deviation.
    if (m_bMeshMode && !m_pHiddenRef && m_pRefMesh && m_pRefMesh->IsShown() && !m_vecTargetMeshes.empty()) {
        CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
        if (features)
            features->SetEntityShown(m_pRefMesh, 0);
        else
            m_pRefMesh->SetShown(0);
        // Set just when the reference was visible and this method hid it. RestoreTargetColours
        // uses it to show the reference again, and the test above keeps a repaint from hiding it
        // twice.
        m_pHiddenRef = m_pRefMesh;
    }
    // The faces' bands follow the same range.
    if (m_bSurfaceMode && m_SurfaceResult.IsDone() && m_vecTargetDeviations.size() == 1)
        ColourSurfaceDeviation(m_SurfaceResult, m_vecTargetDeviations[0], m_Range);
    // Comes last because the legend is made from the range and from the statistics that modes 0
    // and 1 have just renewed.
    UpdateLegend();
}

void uiDeviationAnalysisPage_c::UpdateLegend()
{
    m_Legend = ComputeLegend(m_Range, m_Stats.dMaxPositive, m_Stats.dMinNegative, m_bOneSided != 0, m_bCurveMode != 0,
                             m_dUnitFactor, m_strUnit);
    // A label that was not created is passed over, so the legend can be computed even when part of
    // the page is missing.
    const auto set = [](CKestoraLabel& label, const std::wstring& text) {
        if (label.Typed_()) {
            CComBSTR b(text.c_str());
            label.Typed_()->SetText(b);
        }
    };
    // Method 2 of the legend's colour label: the count and the colours.
    if (m_pLegendLabel && !m_Legend.colors.empty())
        CallMethod(m_pLegendLabel, 2,
                   {CComVariant(static_cast<int>(m_Legend.colors.size())),
                    ColourList(m_Legend.colors.data(), m_Legend.colors.size())});
    set(m_lblLegendTop, m_Legend.top);
    set(m_lblLegendMid, m_Legend.middle);
    set(m_lblLegendBottom, m_Legend.bottom);
}

DeviationReportWrite uiDeviationAnalysisPage_c::WriteReport(const std::wstring& path) const
{
    DeviationReport_s r;
    r.mode = m_bSurfaceMode ? DeviationReportMode::Surface
             : m_bCurveMode ? DeviationReportMode::Curve
                            : DeviationReportMode::Mesh;
    if (m_pRefMesh)
        r.refName = m_pRefMesh->GetName();
    // Surface mode overwrites these names with its own list, while curve mode appends to them.
    // Curve mode therefore relies on OnOptionChosen having emptied the target entities when the
    // mode changed.
    for (ReEntity* e : m_vecTargetEntities)
        r.itemNames.push_back(e->GetName());
    r.unitName = m_strUnit;
    r.dUnitFactor = m_dUnitFactor;
    r.stats = m_Stats;
    r.dUpperBound = m_Range.dUpperBound;
    r.dLowerBound = m_Range.dLowerBound;
    if (r.mode == DeviationReportMode::Mesh) {
        r.points = m_vecTargetVertexPoints;
        r.deviations = m_vecTargetDeviations;
        r.footPoints = m_vecTargetFootPoints;
    } else if (r.mode == DeviationReportMode::Surface) {
        // One group: the mesh's vertices; each row names its face (from 1).
        if (!m_vecTargetDeviations.empty()) {
            r.points = m_vecTargetVertexPoints;
            r.deviations = m_vecTargetDeviations;
            r.footPoints = m_vecTargetFootPoints;
        }
        // The number is that of the box's item that brought the face (a
        // body's faces all give the body's number).
        for (int f : m_vecVertexFace)
            r.groupNumbers.push_back(f < 0 ? -1 : FaceItemNumber(f));
        // One name per picked item, not per face, because the group numbers above are item
        // numbers. An item without a collected name keeps an empty string, so the later numbers
        // still fit.
        r.itemNames.assign(m_vecFaceItems.size(), std::wstring());
        for (std::size_t i = 0; i < r.itemNames.size() && i < m_vecSelectionNames.size(); ++i)
            r.itemNames[i] = m_vecSelectionNames[i];
    } else if (r.mode == DeviationReportMode::Curve) {
        // One group per curve: its samples, distances and the matched points
        // on the mesh (the sample itself where the needle touches or none).
        for (std::size_t i = 0; i < m_vecCurveNeedles.size(); ++i) {
            const auto& records = m_vecCurveNeedles[i];
            std::vector<DeviationPoint> points, feet;
            std::vector<double> values;
            // Bounded by both lists, since a needle record is written together with the grid point
            // of the same index.
            for (std::size_t k = 0; k < records.size() && k < m_vecGridPoints[i].size(); ++k) {
                const DeviationPoint& at = m_vecGridPoints[i][k];
                // Starts as the sample itself and is replaced when the needle has a begin point
                // with a first coordinate below 1e12. Points, feet and values thus get one entry
                // per sample and stay equal in length.
                DeviationPoint foot = at;
                if (records[k].needle && records[k].needle->GetBeginPoint()[0] < 1e12) {
                    const RePoint<double> b = records[k].needle->GetBeginPoint();
                    foot = {b[0], b[1], b[2]};
                }
                points.push_back(at);
                feet.push_back(foot);
                values.push_back(records[k].deviation);
            }
            r.points.push_back(std::move(points));
            r.deviations.push_back(std::move(values));
            r.footPoints.push_back(std::move(feet));
            // Numbered by the box's item that brought the curve (a sketch's
            // segments all give the sketch's number).
            const int item = CurveItemNumber(i);
            // A sketch of three segments picked before one edge gives four curves with the numbers
            // 1, 1, 1, 2. A curve that belongs to no item gets its own position counted from 1.
            r.groupNumbers.push_back(item > 0 ? item : static_cast<int>(i) + 1);
        }
        // Names follow the items the numbers refer to. Without items the numbers fall back to the
        // curves, so there is then one name per curve.
        const std::size_t items = m_vecCurveItems.empty() ? m_vecCurveNeedles.size() : m_vecCurveItems.size();
        for (std::size_t i = 0; i < items; ++i)
            r.itemNames.push_back(i < m_vecSelectionNames.size() ? m_vecSelectionNames[i] : std::wstring());
    }
    return WriteDeviationReport(path, r);
}

HRESULT uiDeviationAnalysisPage_c::OnPageClosing(long reason)
{
    // Just notes how the page ends; the colours and hidden objects are given back in OnPageClosed.
    if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost)
        m_bCancelled = 1;
    return S_OK;
}

HRESULT uiDeviationAnalysisPage_c::OnPageClosed()
{
    // Shows hidden objects again and returns the colours before the views are redrawn, so the last
    // redraw already shows the part as it was.
    ClearResults();
    m_pRefMesh = nullptr;
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiDeviationAnalysisPage_c::OnOptionChosen(long id)
{
    if (id != IDC_DEV_SURFACE && id != IDC_DEV_CURVE && id != IDC_DEV_MESH)
        return S_OK;
    // The three flags come from one id, so exactly one of them is set. UpdateButtons and the
    // compute handler depend on that.
    m_bSurfaceMode = id == IDC_DEV_SURFACE;
    m_bCurveMode = id == IDC_DEV_CURVE;
    m_bMeshMode = id == IDC_DEV_MESH;
    m_bOneSided = static_cast<short>(m_bCurveMode);
    // Takes away the picks of the mode being left along with its results, while the reference mesh
    // is kept for the new mode.
    ClearResults();
    m_Stats = {};
    // The range goes back to its defaults and the two boxes are set to match. Bounds edited in one
    // mode don't carry over to another.
    m_Range = {};
    m_numUpperBound.SetValue(m_Range.dUpperBound);
    m_numLowerBound.SetValue(m_Range.dLowerBound);
    m_selFaces.SetVisible(m_bSurfaceMode != 0);
    m_selCurves.SetVisible(m_bCurveMode != 0);
    m_selTargetMeshes.SetVisible(m_bMeshMode != 0);
    // Curve deviations are never negative: no lower bound and no colours below.
    m_numLowerBound.SetVisible(m_bCurveMode == 0);
    m_btnColorAtMin.SetVisible(m_bCurveMode == 0);
    m_btnColorBelowMin.SetVisible(m_bCurveMode == 0);
    m_ctlSwatch[2].SetVisible(m_bCurveMode == 0);
    m_ctlSwatch[3].SetVisible(m_bCurveMode == 0);
    m_nSlider = 50;
    m_pSlider.SetValue(m_nSlider);
    UpdateButtons();
    UpdateLegend();
    return S_OK;
}

HRESULT uiDeviationAnalysisPage_c::OnButtonPressed(long id)
{
    // Any button of the page ends the current probe, whose index might otherwise refer to a result
    // about to be replaced.
    m_nProbeIndex = -1;
    if (id == IDC_DEV_COMPUTE) {
        // The reports name the compared items as the mode's box shows them.
        const CKestoraSelectionbox& items = m_bCurveMode ? m_selCurves : m_bMeshMode ? m_selTargetMeshes : m_selFaces;
        // Collected when Compute is pressed, not when the report is written. WriteReport looks
        // these names up by item number, so they have to keep the order of the box.
        m_vecSelectionNames.clear();
        for (int i = 0; i < items.GetItemCount(); ++i)
            m_vecSelectionNames.push_back(items.GetItemText(i));
        if (m_bCurveMode && ComputeCurveToMesh())
            ZoomToCurveResult();
        else if (m_bMeshMode)
            ComputeMeshToMesh();
        else
            ComputeSurfaceToMesh();
    } else if (id == IDC_DEV_REPORT) {
        CFileDialog dialog(FALSE, L"txt", L"DeviationReport", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           L"text file(*.txt)|*.txt|html file(*.html)|*.html|");
        if (dialog.DoModal() != IDOK)
            return S_OK;
        const DeviationReportWrite written = WriteReport(dialog.GetPathName());
        if (written == DeviationReportWrite::OpenFailed || written == DeviationReportWrite::NotAReport)
            ShowMessage(kIdsDevReportNotWritten, L" " + dialog.GetPathName());
        // A written report opens in the program the user has for its kind.
        if (written == DeviationReportWrite::Written)
            ShellExecuteW(nullptr, L"open", dialog.GetPathName().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } else if (id == IDC_DEV_COLOR_ABOVE_MAX || id == IDC_DEV_COLOR_AT_MAX || id == IDC_DEV_COLOR_AT_MIN ||
               id == IDC_DEV_COLOR_BELOW_MIN) {
        ChooseSpecialColour(id);
    }
    return S_OK;
}

HRESULT uiDeviationAnalysisPage_c::OnNumberEdited(long id, double value)
{
    if (id == IDC_DEV_UPPER)
        m_Range.dUpperBound = value;
    else if (id == IDC_DEV_LOWER)
        m_Range.dLowerBound = value;
    else
        return S_OK;
    // New bounds change bands, colours and statistics but not the distances, so nothing is
    // measured again. Mode 1 leaves the callout of the measurement as it is. Without a result the
    // bound is just stored for the next computation.
    if ((m_bMeshMode || m_bSurfaceMode) && m_bHasResult)
        ColorTargetMeshes(1);
    else if (m_bCurveMode && m_bHasResult)
        ColourCurveNeedles();
    if (m_bHasResult && m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
    return S_OK;
}

HRESULT uiDeviationAnalysisPage_c::OnSelectionBoxChanged(long id, long count)
{
    // An item taken out of a box leaves the comparison with what it
    // brought, and the result that measured it goes.
    bool changed = false;
    // Acts when the box holds fewer items than the page has recorded. Growth is dealt with in
    // OnSelectionOffered, which has recorded the item by then.
    if (id == IDC_DEV_FACES && count < static_cast<long>(m_vecFaceItems.size())) {
        if (ForgetRemovedFaceItems()) {
            RestoreTargetColours();
            m_SurfaceResult = {};
            m_vecVertexFace.clear();
            changed = true;
        }
    } else if (id == IDC_DEV_CURVES && count < static_cast<long>(m_vecCurveItems.size())) {
        if (ForgetRemovedCurveItems()) {
            ClearCurveResults();
            changed = true;
        }
    } else if (id == IDC_DEV_TARGET_MESHES && count < static_cast<long>(m_vecTargetEntities.size())) {
        if (ForgetRemovedTargets()) {
            RestoreTargetColours();
            changed = true;
        }
    } else if (id == IDC_DEV_REF_MESH && count == 0 && m_pRefMesh) {
        // The reference box emptied: no reference, no result; the picked
        // items stay.
        RestoreTargetColours();
        ClearCurveResults();
        m_SurfaceResult = {};
        m_vecVertexFace.clear();
        CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
        if (features)
            features->SetEntityShown(m_pRefMesh, 1);
        else
            m_pRefMesh->SetShown(1);
        // Cleared after the show call above, which still needs the pointer to make the mesh
        // visible again.
        m_pRefMesh = nullptr;
        changed = true;
    }
    // Comes after the branches because RestoreTargetColours, which they call, still needs
    // m_vecTargetMeshes to return the colours. Clearing the lists earlier would leave the meshes
    // painted.
    if (changed) {
        // Every result list describes the items as they were: none stays.
        m_vecTargetMeshes.clear();
        m_vecTargetDeviations.clear();
        m_vecTargetFootPoints.clear();
        m_vecTargetVertexPoints.clear();
        m_vecNodeBands.clear();
        m_bHasResult = 0;
        m_nProbeIndex = -1;
        if (m_pHostDoc)
            Services().RedrawViews(m_pHostDoc);
    }
    // Runs on each change of a box, also when an item was added. OnSelectionOffered records a pick
    // without touching the buttons, so it is here that Compute becomes available after one.
    UpdateButtons();
    return S_OK;
}

std::vector<CComPtr<IKestoraFace>> uiDeviationAnalysisPage_c::FacesOffered(IUnknown* object) const
{
    std::vector<CComPtr<IKestoraFace>> faces;
    CComQIPtr<IKestoraFace> face(object);
    // A single face is answered directly. Otherwise the object is tried as a body and then as a
    // feature, and a suppressed feature or one that stands for scan data yields no faces.
    if (face) {
        faces.push_back(CComPtr<IKestoraFace>(face));
        return faces;
    }
    CComVariant list;
    CComQIPtr<IKestoraBody> body(object);
    CComQIPtr<IKestoraFeature> feature(object);
    if (body) {
        body->ListFaces(&list);
    } else if (feature) {
        CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
        if (features && features->FindEntityByFeature(feature))
            return faces;  // the part's own scan data
        VARIANT_BOOL suppressed = VARIANT_FALSE;
        feature->QuerySuppressed(&suppressed);
        if (suppressed)
            return faces;
        feature->ListFaces(&list);
    }
    return HostListItems<IKestoraFace>(list);
}

std::vector<bool> uiDeviationAnalysisPage_c::HeldBySelection(const std::vector<IUnknown*>& objects) const
{
    CComPtr<IKestoraSelectionList> selection;
    // An empty answer means that the selection could not be read, not that nothing is held. The
    // callers treat it as no removal; taking it as "none held" would drop all their picks.
    if (!m_pHostDoc || FAILED(m_pHostDoc->QuerySelectionList(&selection)) || !selection)
        return {};
    long count = 0;
    selection->QuerySelectedCount(&count);
    std::vector<CComPtr<IUnknown>> selected;
    // The host counts its selection from 1, so the loop includes count itself.
    for (long i = 1; i <= count; ++i) {
        CComPtr<IUnknown> object;
        if (SUCCEEDED(selection->QuerySelectedObject(i, &object)) && object)
            selected.push_back(object);
    }
    std::vector<bool> held;
    held.reserve(objects.size());
    for (IUnknown* object : objects) {
        const CComPtr<IUnknown> item(object);
        // IsEqualObject compares COM identity. Two interface pointers to one object can differ in
        // value, and a plain pointer comparison would then report a held item as removed.
        held.push_back(std::any_of(selected.begin(), selected.end(),
                                   [&](const CComPtr<IUnknown>& s) { return item.IsEqualObject(s); }));
    }
    return held;
}

bool uiDeviationAnalysisPage_c::ForgetRemovedFaceItems()
{
    std::vector<IUnknown*> objects;
    for (const auto& item : m_vecFaceItems)
        objects.push_back(item.first);
    const std::vector<bool> held = HeldBySelection(objects);
    // Stops when the selection is unknown or still holds each item. The caller then keeps its
    // result.
    if (held.empty() || std::all_of(held.begin(), held.end(), [](bool h) { return h; }))
        return false;
    std::vector<CComPtr<IKestoraFace>> faces;
    std::vector<std::pair<CComPtr<IUnknown>, int>> items;
    // The faces lie in one flat list, and an item owns the next item.second of them. With counts
    // 2, 3 and 1, dropping the second item keeps faces 0, 1 and 5.
    std::size_t first = 0;
    for (std::size_t i = 0; i < m_vecFaceItems.size(); ++i) {
        auto& item = m_vecFaceItems[i];
        const std::size_t n = static_cast<std::size_t>(item.second);
        if (held[i]) {
            for (std::size_t k = first; k < first + n && k < m_vecHostFaces.size(); ++k)
                faces.push_back(m_vecHostFaces[k]);
            items.push_back(std::move(item));
        }
        // Advances for removed items too. Otherwise the items after a removed one would keep the
        // wrong faces.
        first += n;
    }
    m_vecHostFaces = std::move(faces);
    m_vecFaceItems = std::move(items);
    return true;
}

bool uiDeviationAnalysisPage_c::ForgetRemovedCurveItems()
{
    std::vector<IUnknown*> objects;
    for (const auto& item : m_vecCurveItems)
        objects.push_back(item.object);
    const std::vector<bool> held = HeldBySelection(objects);
    if (held.empty() || std::all_of(held.begin(), held.end(), [](bool h) { return h; }))
        return false;
    // Segments and model curves each lie in item order in their own list.
    std::vector<CComPtr<IKestoraSketchSegment>> segments;
    std::vector<CComPtr<IKestoraEdge>> curves;
    std::vector<CurveItem_s> items;
    // Two offsets, because an item's count refers to one of two lists. With items sketch of 3,
    // edge, sketch of 2, dropping the first sketch keeps segments 3 and 4 and edge 0.
    std::size_t firstSegment = 0, firstCurve = 0;
    for (std::size_t i = 0; i < m_vecCurveItems.size(); ++i) {
        auto& item = m_vecCurveItems[i];
        const std::size_t n = static_cast<std::size_t>(item.count);
        // A reference, so the addition at the end of the loop moves the offset of this item's own
        // kind and leaves the other where it is.
        std::size_t& first = item.sketch ? firstSegment : firstCurve;
        if (held[i]) {
            for (std::size_t k = first; k < first + n; ++k) {
                if (item.sketch && k < m_vecSketchSegments.size())
                    segments.push_back(m_vecSketchSegments[k]);
                else if (!item.sketch && k < m_vecModelCurves.size())
                    curves.push_back(m_vecModelCurves[k]);
            }
            items.push_back(std::move(item));
        }
        first += n;
    }
    m_vecSketchSegments = std::move(segments);
    m_vecModelCurves = std::move(curves);
    m_vecCurveItems = std::move(items);
    return true;
}

bool uiDeviationAnalysisPage_c::ForgetRemovedTargets()
{
    std::vector<IUnknown*> objects;
    for (const auto& item : m_vecTargetItems)
        objects.push_back(item);
    const std::vector<bool> held = HeldBySelection(objects);
    if (held.empty() || std::all_of(held.begin(), held.end(), [](bool h) { return h; }))
        return false;
    std::vector<ReEntity*> entities;
    std::vector<CComPtr<IUnknown>> items;
    // A target item brings exactly one entity, so the two lists run in step and need no counts.
    // They must be shortened together, as here.
    for (std::size_t i = 0; i < m_vecTargetItems.size() && i < m_vecTargetEntities.size(); ++i)
        if (held[i]) {
            entities.push_back(m_vecTargetEntities[i]);
            items.push_back(m_vecTargetItems[i]);
        }
    m_vecTargetEntities = std::move(entities);
    m_vecTargetItems = std::move(items);
    return true;
}

HRESULT uiDeviationAnalysisPage_c::OfferEdgesOf(IUnknown* object, VARIANT_BOOL* take)
{
    std::vector<CComPtr<IKestoraEdge>> offered;
    CComQIPtr<IKestoraFeature> feature(object);
    CComQIPtr<IKestoraBody> body(object);
    if (feature) {
        CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
        if (features && features->FindEntityByFeature(feature))
            return S_OK;  // the part's own scan data
        VARIANT_BOOL suppressed = VARIANT_FALSE;
        feature->QuerySuppressed(&suppressed);
        CComVariant list;
        if (suppressed || FAILED(feature->ListEdges(&list)))
            return S_OK;
        offered = HostListItems<IKestoraEdge>(list);
    } else if (body) {
        // A body's edges through its faces (an edge between two faces comes twice).
        CComVariant list;
        body->ListFaces(&list);
        for (const auto& face : HostListItems<IKestoraFace>(list)) {
            long n = 0;
            if (FAILED(face->CountFaceEdges(&n)) || n <= 0)
                continue;
            // The host fills this array with references that have to be released here. The smart
            // pointer added to offered takes a reference of its own, so releasing the raw one
            // leaves it valid, and pointers handed out by a call that failed are released as well.
            std::vector<IKestoraEdge*> edges(static_cast<std::size_t>(n), nullptr);
            const bool listed = SUCCEEDED(face->ListFaceEdges(n, edges.data()));
            for (IKestoraEdge* edge : edges) {
                if (edge && listed)
                    offered.push_back(CComPtr<IKestoraEdge>(edge));
                if (edge)
                    edge->Release();
            }
        }
    }
    // An edge is known by its curve's ends and parameters: those held
    // already, and those met twice, join once.
    const auto key = [](IKestoraEdge* edge) {
        CComVariant params;
        edge->QueryCurveParams(&params);
        return Doubles(params);
    };
    std::set<std::vector<double>> known;
    // Seeding the set with the curves already picked lets one test catch both repeats: an edge
    // held from before and an edge reached through its second face.
    for (const auto& held : m_vecModelCurves)
        known.insert(key(held));
    std::vector<CComPtr<IKestoraEdge>> joining;
    for (const auto& edge : offered) {
        std::vector<double> k = key(edge);
        // A key of fewer than 8 numbers is not enough to tell edges apart, so such an edge joins
        // without being compared. For the others insert reports false when the key was known, as
        // on the second visit to an edge between two faces.
        if (k.size() < 8 || known.insert(std::move(k)).second)
            joining.push_back(edge);
    }
    // Returns without setting take. OnSelectionOffered set it to false beforehand, so the item is
    // refused and the last result stays.
    if (joining.empty())
        return S_OK;
    ClearCurveResults();
    m_bHasResult = 0;
    m_vecModelCurves.insert(m_vecModelCurves.end(), joining.begin(), joining.end());
    // Stores how many edges joined, not how many were offered. ForgetRemovedCurveItems and
    // CurveItemNumber add up these counts to find positions in m_vecModelCurves, so a larger
    // number would shift the items that follow.
    m_vecCurveItems.push_back({CComPtr<IUnknown>(object), false, static_cast<int>(joining.size())});
    if (take)
        *take = VARIANT_TRUE;
    return S_OK;
}

// A whole sketch offered to the curves box: its segments join (those not
// there yet); a suppressed sketch, or one that brings none, is refused.
HRESULT uiDeviationAnalysisPage_c::OfferSketchSegments(IUnknown* object, VARIANT_BOOL* take)
{
    CComQIPtr<IKestoraFeature> feature(object);
    CComQIPtr<IKestoraSketchView> sketch(object);
    // Both interfaces are needed: the feature tells whether the sketch is suppressed, and the
    // sketch view lists its segments.
    if (!feature || !sketch)
        return S_OK;
    VARIANT_BOOL suppressed = VARIANT_FALSE;
    feature->QuerySuppressed(&suppressed);
    CComVariant list;
    if (suppressed || FAILED(sketch->ListSegments(&list)))
        return S_OK;
    std::vector<CComPtr<IKestoraSketchSegment>> joining;
    for (const auto& segment : HostListItems<IKestoraSketchSegment>(list)) {
        // Segments are matched by COM identity, against those held and those joining in this call,
        // so a segment picked on its own earlier is not measured twice.
        const auto same = [&](const CComPtr<IKestoraSketchSegment>& held) { return held.IsEqualObject(segment); };
        if (std::none_of(m_vecSketchSegments.begin(), m_vecSketchSegments.end(), same) &&
            std::none_of(joining.begin(), joining.end(), same))
            joining.push_back(segment);
    }
    if (joining.empty())
        return S_OK;
    ClearCurveResults();
    m_bHasResult = 0;
    m_vecSketchSegments.insert(m_vecSketchSegments.end(), joining.begin(), joining.end());
    m_vecCurveItems.push_back({CComPtr<IUnknown>(object), true, static_cast<int>(joining.size())});
    if (take)
        *take = VARIANT_TRUE;
    return S_OK;
}

int uiDeviationAnalysisPage_c::CurveItemNumber(std::size_t i) const
{
    // The curves are the sketch segments in their order, then the model curves.
    const bool segment = i < m_vecSketchSegments.size();
    // k is the position within the curve's own list. For items sketch of 3, edge, sketch of 2,
    // curve 4 is segment 4, passes the first total of 3, falls below 5 and gives item 3. Curve 5
    // is model curve 0 and gives item 2.
    std::size_t k = segment ? i : i - m_vecSketchSegments.size(), total = 0;
    for (std::size_t item = 0; item < m_vecCurveItems.size(); ++item) {
        if (m_vecCurveItems[item].sketch != segment)
            continue;
        total += static_cast<std::size_t>(m_vecCurveItems[item].count);
        if (k < total)
            return static_cast<int>(item) + 1;
    }
    // No item covers the curve. Item numbers start at 1, so WriteReport can take 0 as the sign to
    // use the curve's own number.
    return 0;
}

int uiDeviationAnalysisPage_c::FaceItemNumber(int f) const
{
    int total = 0;
    for (std::size_t i = 0; i < m_vecFaceItems.size(); ++i) {
        // With counts 2 and 3, face 2 is not below 2 but is below 5, so it belongs to item 2. A
        // negative f would pass the first test and name item 1, which is why WriteReport checks
        // for it before calling.
        total += m_vecFaceItems[i].second;
        if (f < total)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// Takes meshes of the part's model for the reference and target boxes.
HRESULT uiDeviationAnalysisPage_c::OnSelectionOffered(long id, IUnknown* object, long, long, VARIANT_BOOL* take)
{
    // Refusal is the starting answer, so the many early returns below need not set it. A branch
    // that accepts the object sets it to true at its end.
    if (take)
        *take = VARIANT_FALSE;
    if (id == IDC_DEV_FACES) {
        // A face, or a body or feature whose faces all join; a face already
        // in the box is not added again, and an item that brings none is
        // refused.
        std::vector<CComPtr<IKestoraFace>> joining;
        for (const auto& face : FacesOffered(object)) {
            const auto same = [&](const CComPtr<IKestoraFace>& held) { return IsSameHostFace(held, face); };
            if (std::none_of(m_vecHostFaces.begin(), m_vecHostFaces.end(), same) &&
                std::none_of(joining.begin(), joining.end(), same))
                joining.push_back(face);
        }
        if (joining.empty())
            return S_OK;
        RestoreTargetColours();
        m_SurfaceResult = {};
        m_bHasResult = 0;
        // The count covers the faces that joined, without those already held, because
        // ForgetRemovedFaceItems and FaceItemNumber use it to find the item's stretch of
        // m_vecHostFaces.
        m_vecFaceItems.emplace_back(CComPtr<IUnknown>(object), static_cast<int>(joining.size()));
        m_vecHostFaces.insert(m_vecHostFaces.end(), joining.begin(), joining.end());
        if (take)
            *take = VARIANT_TRUE;
        return S_OK;
    }
    if (id == IDC_DEV_CURVES) {
        // Sketch segments and model curves (edges); a new pick makes the
        // last result stale.
        CComQIPtr<IKestoraSketchSegment> segment(object);
        CComQIPtr<IKestoraEdge> edge(object);
        if (!segment && !edge) {
            CComQIPtr<IKestoraSketchView> sketch(object);
            // Something that is neither a segment nor an edge may bring many curves at once: a
            // sketch brings its segments, a body or other feature its edges.
            return sketch ? OfferSketchSegments(object, take) : OfferEdgesOf(object, take);
        }
        // A curve already in the box is not added again.
        if (segment && std::any_of(m_vecSketchSegments.begin(), m_vecSketchSegments.end(),
                                   [&](const auto& held) { return held.IsEqualObject(segment); }))
            return S_OK;
        if (!segment && std::any_of(m_vecModelCurves.begin(), m_vecModelCurves.end(),
                                    [&](const auto& held) { return IsSameHostEdge(held, edge); }))
            return S_OK;
        ClearCurveResults();
        m_bHasResult = 0;
        if (segment)
            m_vecSketchSegments.push_back(CComPtr<IKestoraSketchSegment>(segment));
        else
            m_vecModelCurves.push_back(CComPtr<IKestoraEdge>(edge));
        // The second value says which of the two lists the curve went into. It is true for a
        // single segment as well as for a whole sketch.
        m_vecCurveItems.push_back({CComPtr<IUnknown>(object), segment != nullptr, 1});
        if (take)
            *take = VARIANT_TRUE;
        return S_OK;
    }
    if (id != IDC_DEV_REF_MESH && id != IDC_DEV_TARGET_MESHES)
        return S_OK;
    CComQIPtr<IKestoraFeature> feature(object);
    CKestoraREFeatureManager* features = Services().FeatureManager(m_pPart);
    // Scan data is picked through its feature, and the manager finds the entity behind it. Without
    // a feature or a manager the entity is null and the pick is refused below.
    ReEntity* entity = feature && features ? features->FindEntityByFeature(feature) : nullptr;
    if (!entity || (entity->GetObjectType() != OT_MESH && entity->GetObjectType() != OT_SUBMESH))
        return S_OK;
    // A hidden mesh is not compared: the page shows what it measures.  (The
    // reference the page itself hides while it shows a result stays the
    // reference.)
    if (!entity->IsShown() && entity != m_pRefMesh && entity != m_pHiddenRef)
        return S_OK;
    if (id == IDC_DEV_REF_MESH) {
        // A new reference makes every result stale; the picked curves and
        // faces stay picked.
        auto segments = std::move(m_vecSketchSegments);
        auto curveItems = std::move(m_vecCurveItems);
        auto curves = std::move(m_vecModelCurves);
        auto faces = std::move(m_vecHostFaces);
        auto faceItems = std::move(m_vecFaceItems);
        // Empties the pick lists together with the results, which is why the five lists are moved
        // out before it and back after it. It also shows the old reference again if the page had
        // hidden it, before the new one takes its place.
        ClearResults();
        m_vecSketchSegments = std::move(segments);
        m_vecCurveItems = std::move(curveItems);
        m_vecModelCurves = std::move(curves);
        m_vecHostFaces = std::move(faces);
        m_vecFaceItems = std::move(faceItems);
        m_pRefMesh = entity;
    } else {
        if (Overlaps(entity, m_pRefMesh)) {
            ShowMessage(kIdsDevSameMesh);
            return S_OK;
        }
        if (std::find(m_vecTargetEntities.begin(), m_vecTargetEntities.end(), entity) != m_vecTargetEntities.end())
            return S_OK;  // already in the box
        RestoreTargetColours();
        m_bHasResult = 0;
        // Entity and host object are added as a pair, since ForgetRemovedTargets matches the two
        // lists by index.
        m_vecTargetEntities.push_back(entity);
        m_vecTargetItems.push_back(CComPtr<IUnknown>(object));
    }
    if (take)
        *take = VARIANT_TRUE;
    return S_OK;
}

// The slider only sets how densely the next computation samples.
HRESULT uiDeviationAnalysisPage_c::OnSliderMoved(long, double position)
{
    m_nSlider = std::clamp(static_cast<int>(position), 0, 100);
    // Makes Compute available again after ComputeMeshToMesh switched it off, because a new
    // sampling position may give another result.
    UpdateButtons();
    return S_OK;
}

HRESULT uiDeviationAnalysisPage_c::OnSliderReleased(long, double position)
{
    m_nSlider = std::clamp(static_cast<int>(position), 0, 100);
    UpdateButtons();
    return S_OK;
}

void uiDeviationAnalysisPage_c::ForgetSelection()
{
    // Comes before the reference is dropped, so colours and hidden objects are restored while the
    // page still has its lists.
    ClearResults();
    EndWorkMesh();
    m_pRefMesh = nullptr;
    m_vecSelectionNames.clear();
    m_nProbeIndex = m_nProbeCurve = m_nProbeMesh = -1;
    m_strProbeLabel.clear();
    // With the reference gone and no result left, this switches both Compute and Report off.
    UpdateButtons();
    if (m_pHostDoc)
        Services().RedrawViews(m_pHostDoc);
}
