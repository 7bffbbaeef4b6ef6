/*
 * Splits the working mesh, or one region of it, into candidate regions, turns these into
 * sub-meshes and lets the user recolour, merge and repaint them. PrepareDecomposeTarget or a pick
 * chooses the region, Decompose fills m_Candidates, Draw previews them and ApplyDecomposition
 * makes them real. m_FaceRegion names the region that owns a face and has to follow the edits,
 * because neighbour searches and the brush read it. Edits are kept as steps on m_Undo, and a
 * region taken away is only flagged deleted until DeleteRemovedRegions, so steps can be undone
 * from the newest back. OnPageClosing then either applies and cleans up, or undoes and restores.
 */
#include "surface/uiMeshDecoWizardPage.h"

#include "common/TalvexModel.h"
#include "features/CKestoraREFeatureManager.h"
#include "features/FeatureGuards.h"
#include "kernel/ReMesh.h"
#include "kernel/ReMeshRecords.h"
#include "kernel/ReSubMesh.h"
#include "pages/uiPageManager.h"
#include "pages/uiPageOperation.h"
#include "surface/SurfaceCommon.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"

#include <platform/mfc.h>

#include <GL/gl.h>

#include <algorithm>
#include <map>

using namespace surface;

// Region colours are taken from the first 16 entries, by index % 16. The 17th is the same red as
// kRed and is left out of that choice, because red stands for a marked region.
const ReColor s_RegionColors[17] = {
    {255, 128, 128}, {255, 255, 128}, {128, 255, 255}, {0, 128, 255},  {255, 128, 255}, {128, 255, 128},
    {192, 192, 255}, {255, 0, 255},   {128, 64, 64},   {255, 128, 64}, {0, 64, 128},    {128, 128, 255},
    {128, 0, 255},   {128, 128, 0},   {255, 128, 0},   {64, 128, 128}, {255, 0, 0},
};

namespace {

// These ids are given to the host with the controls and come back in OnButtonPressed and
// OnSliderMoved, so they must stay distinct.
constexpr long kDecomposeGroup = 10701;
constexpr long kRegionList = 10702;
constexpr long kHintLabel = 10703;
constexpr long kSlider = 10704;
constexpr long kApplyButton = 10705;
constexpr long kResetButton = 10706;
constexpr long kEditGroup = 10707;
constexpr long kColourLabelText = 10708;
constexpr long kColourHolder = 10709;
constexpr long kEyedropperButton = 10710;
constexpr long kColourButton = 10711;
constexpr long kPaintLabel = 10712;
constexpr long kBrushButton = 10713;
constexpr long kPaintCanButton = 10714;
constexpr long kRegionListSink = 20005;

// Red is a state as well as a colour: painting a region red marks it, and painting a marked region
// in another colour takes the mark away.
const ReColor kRed(255, 0, 0);

bool SameColour(const ReColor& a, const ReColor& b)
{
    return a.GetRed() == b.GetRed() && a.GetGreen() == b.GetGreen() && a.GetBlue() == b.GetBlue();
}

bool IsRed(const ReColor& c) { return SameColour(c, kRed); }

// Regions removed by an edit stay in the model with the deleted flag until the undo steps are
// dropped, so loops over the sub-meshes have to filter them out.
bool IsLiveSubMesh(const ReSubMesh* s) { return s && !s->IsDeleted(); }

// A method of a control's dispatch interface, by name; arguments in order.
HRESULT CallByName(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr)
{
    if (!object)
        return E_POINTER;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr))
        return hr;
    // IDispatch::Invoke expects the arguments last to first: SetColor(r, g, b) travels as b, g, r.
    // args is a copy, so the caller's list keeps its order. Strings in it still belong to the
    // caller and are not freed here.
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

HRESULT PutByName(IDispatch* object, const wchar_t* name, VARIANT value)
{
    if (!object)
        return E_POINTER;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr))
        return hr;
    // A property put must pass its value as the one named argument DISPID_PROPERTYPUT; Invoke does
    // not accept it as a plain positional argument.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    return object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

VARIANT LongArg(long v)
{
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

} // namespace

uiMeshDecoWizardPage_c::~uiMeshDecoWizardPage_c() = default;

// Looked up for each use. The pointers in the result can be null, so callers test the ones they
// need.
MeshPrepPart uiMeshDecoWizardPage_c::State() const
{
    return PartState(m_pPart);
}

bool uiMeshDecoWizardPage_c::WorkingIsSubMesh() const
{
    const MeshPrepPart s = State();
    const ReEntity* w = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    return w && w->GetObjectType() == OT_SUBMESH;
}

// A region of the working set: a region of the working mesh, the working
// sub-mesh itself, or a piece cut from it.
bool uiMeshDecoWizardPage_c::InWorkingSet(const ReSubMesh* region) const
{
    const MeshPrepPart s = State();
    const ReEntity* w = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    if (!region)
        return false;
    // For a working mesh the parent alone decides, and the working-region mark is not looked at.
    if (w && w->GetObjectType() == OT_MESH)
        return region->GetParentEntity() == w;
    // With no working entity w is null and cannot equal region, so the mark alone decides.
    return region == w || (region->m_nMark & RE_SUBMESH_WORKING_REGION);
}

int uiMeshDecoWizardPage_c::CreatePage()
{
    if (ShowAgain())
        return 1;
    const MeshPrepPart s = State();
    if (!s.wizard || !s.model)
        return 0;
    if (!OpenHostPage(Text(kIdsDecoTitle), 14359))
        return 0;
    // One region ready to be decomposed, or a pick to make first.
    bool single = false;
    // This only chooses the message; PrepareDecomposeTarget settles the real target at the end of
    // CreatePage. The counts cover shown, live regions.
    if (s.wizard->m_bDecompositionPending) {
        const ReEntity* w = s.wizard->m_pWorkingEntity;
        const ReModel& model = s.model->m_Model;
        int shownChildren = 0, workingPieces = 0;
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
            const ReSubMesh* r = model.GetSubMesh(i);
            if (!IsLiveSubMesh(r) || !r->IsShown())
                continue;
            shownChildren += r->GetParentEntity() == w ? 1 : 0;
            workingPieces += (r->m_nMark & RE_SUBMESH_WORKING_REGION) ? 1 : 0;
        }
        // No shown child counts as ready too, because PrepareDecomposeTarget then wraps the whole
        // mesh in one region. Two or more shown children need a pick.
        if (w && w->GetObjectType() == OT_MESH)
            single = model.GetNumOfSubMeshes() == 0 || shownChildren <= 1;
        else if (w)
            single = w->GetObjectType() == OT_SUBMESH;
        else
            single = workingPieces == 1;
    }
    CComBSTR message((Text(kIdsDecoMessageHeading) + L"\n" + Text(single ? kIdsDecoReady : kIdsDecoPickRegion)).c_str());
    m_pHostPage->SetMessageText(message);

    const auto insert = [](IKestoraPageGroup* g, long id, long kind, unsigned caption, unsigned tip, long options) {
        CComPtr<IUnknown> control;
        CComBSTR c(Text(caption).c_str()), t(Text(tip).c_str());
        g->InsertControl(id, kind, c, 1, options, t, &control);
        return control;
    };
    // Puts an ActiveX control into a group: insert the holder, give it the class, then fetch the
    // made object's IDispatch. A failure on the way leaves object empty, and ShowColour then does
    // nothing.
    const auto holder = [&](IKestoraPageGroup* g, long id, unsigned caption, unsigned tip, long options,
                            short height, const wchar_t* progId, CComPtr<IKestoraPageActiveX>& out,
                            CComPtr<IDispatch>& object) {
        CComPtr<IUnknown> control = insert(g, id, kestora::kControlActiveX, caption, tip, options);
        if (!control)
            return;
        control->QueryInterface(uuidof<IKestoraPageActiveX>(), reinterpret_cast<void**>(&out));
        if (!out)
            return;
        (void)height;  // the stand-in host sizes its holders itself
        CComBSTR prog(progId);
        VARIANT_BOOL ok = VARIANT_FALSE;
        out->SetClassId(prog, &ok);
        CComPtr<IUnknown> made;
        if (ok && SUCCEEDED(out->QueryObject(&made)) && made)
            made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
    };

    CComBSTR decoCaption(Text(kIdsDecoGroup).c_str());
    m_pHostPage->InsertGroup(kDecomposeGroup, decoCaption, 12, &m_pDecomposeGroup);
    if (m_pDecomposeGroup) {
        IKestoraPageGroup* g = m_pDecomposeGroup;
        // A click in the list returns to picking the region to decompose;
        // clearing it lets the region under decomposition go.  Both run
        // once the list's own call has returned.
        const bool listed = m_RegionList.Create(
            g, kRegionList, Text(kIdsDecoRegion), Text(kIdsDecoRegionTip), s.model, kRegionListSink,
            [](DISPID event, long, const std::wstring&) {
                // Focus ends in OnRegionListFocus and a cleared list in OnRegionListCleared, which
                // is the stronger of the two, as it also drops the candidates.
                if (event == kListOnSetFocus)
                    PostToPageManager(WM_LIST_SETFOCUS, 0, 0);
                else if (event == kListOnClearSelection || event == kListOnDeleteSelection)
                    PostToPageManager(WM_LIST_ITEMS_REMOVED, 0, 0);
            });
        if (listed)
            m_RegionList.List()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_pRegionList));
        m_HintLabel.Attach(insert(g, kHintLabel, kestora::kControlLabel, kIdsDecoHint, kIdsDecoHint, 3), 1, 1);
        m_Slider.Attach(insert(g, kSlider, kestora::kControlSlider, kIdsDecoSensitivity, kIdsDecoSensitivity, 3), 1,
                        1, 0, 0.0, 0.0, 100.0, 10.0, 0);
        // The slider runs from 0 to 100 while m_dSensitivity runs from 0 to 1, so this position
        // stands for 0.5.
        m_Slider.SetValue(50.0);
        m_ApplyButton.Attach(insert(g, kApplyButton, kestora::kControlButton, kIdsDecoApply, kIdsDecoApplyTip, 3), 1,
                             0);
        m_ResetButton.Attach(insert(g, kResetButton, kestora::kControlButton, kIdsDecoReset, kIdsDecoReset, 1), 1, 0);
    }
    CComBSTR editCaption(Text(kIdsDecoEditGroup).c_str());
    m_pHostPage->InsertGroup(kEditGroup, editCaption, 12, &m_pEditGroup);
    if (m_pEditGroup) {
        IKestoraPageGroup* g = m_pEditGroup;
        m_ColourLabelText.Attach(
            insert(g, kColourLabelText, kestora::kControlLabel, kIdsDecoColourLabel, kIdsDecoColourLabel, 3), 1, 1);
        holder(g, kColourHolder, kIdsDecoColour, kIdsDecoColourTip, 1, 14,
               L"TALVEXCOLORLABEL.TalvexColorLabelCtrl.6", m_pColourHolder, m_pColourLabel);
        m_EyedropperButton.Attach(insert(g, kEyedropperButton, kestora::kControlBitmapButton, kIdsDecoEyedropper,
                                         kIdsDecoEyedropper, 1),
                                  1, 1);
        m_EyedropperButton.SetBitmapFile(Services().BitmapPath(L"eyedropper.bmp"));
        m_ColourButton.Attach(
            insert(g, kColourButton, kestora::kControlButton, kIdsDecoChooseColour, kIdsDecoChooseColour, 1), 1, 1);
        m_PaintLabel.Attach(insert(g, kPaintLabel, kestora::kControlLabel, kIdsDecoPaintLabel, kIdsDecoPaintLabel, 3),
                            1, 1);
        m_BrushButton.Attach(
            insert(g, kBrushButton, kestora::kControlBitmapButton, kIdsDecoPaintbrush, kIdsDecoPaintbrush, 1), 1, 1);
        m_BrushButton.SetBitmapFile(Services().BitmapPath(L"paintbrush.bmp"));
        m_PaintCanButton.Attach(
            insert(g, kPaintCanButton, kestora::kControlBitmapButton, kIdsDecoPaintCan, kIdsDecoPaintCan, 1), 1, 1);
        m_PaintCanButton.SetBitmapFile(Services().BitmapPath(L"paintcan.bmp"));
    }
    m_pHostPage->Show();
    if (m_pRegionList) {
        VARIANT sel;
        VariantInit(&sel);
        sel.vt = VT_BOOL;
        sel.boolVal = VARIANT_TRUE;
        PutByName(m_pRegionList, L"Selected", sel);
    }
    ShowColour();
    m_bUndoEnabled = 0;
    // Runs last because it fills the region list, switches the controls attached above and may
    // start a decomposition at once.
    PrepareDecomposeTarget();
    return 1;
}

void uiMeshDecoWizardPage_c::ShowColour()
{
    if (!m_pColourLabel)
        return;
    CallByName(m_pColourLabel, L"SetColor",
               {LongArg(m_Colour.GetRed()), LongArg(m_Colour.GetGreen()), LongArg(m_Colour.GetBlue())});
}

void uiMeshDecoWizardPage_c::ListRegion(const std::wstring& name)
{
    // The name is kept here even without a list control, because OnSliderMoved asks this list
    // whether a region is up for decomposition.
    m_RegionListNames.push_back(name);
    if (m_pRegionList) {
        CComBSTR item(name.c_str());
        VARIANT a;
        VariantInit(&a);
        a.vt = VT_BSTR;
        // The variant only borrows the string. item frees it on leaving the block, so the variant
        // must not be cleared as well.
        a.bstrVal = item;
        CallByName(m_pRegionList, L"AddString", {a});
    }
}

void uiMeshDecoWizardPage_c::ClearRegionList()
{
    m_RegionListNames.clear();
    if (m_pRegionList)
        CallByName(m_pRegionList, L"ResetContent", {});
}

void uiMeshDecoWizardPage_c::Redraw()
{
    // Steps run one after another (a decomposition, then the tools it
    // leaves) share one repaint when Kestora next pumps its queue.
    RequestViewsRedraw(m_pHostDoc);
}

// Switches between two sets of controls that exclude each other: Apply, Reset and the slider for a
// decomposition, or the eyedropper, brush, paint can and colour button for editing.
void uiMeshDecoWizardPage_c::EnableDecomposeControls(int decompose)
{
    m_bDecomposeMode = decompose ? 1 : 0;
    m_ApplyButton.SetEnabled(decompose != 0);
    m_ResetButton.SetEnabled(decompose != 0);
    m_Slider.SetEnabled(decompose != 0);
    m_EyedropperButton.SetEnabled(decompose == 0);
    m_BrushButton.SetEnabled(decompose == 0);
    m_PaintCanButton.SetEnabled(decompose == 0);
    m_ColourButton.SetEnabled(decompose == 0);
    // The tool buttons start editing unpressed, so none looks active before SetTool has chosen
    // one.
    if (!decompose) {
        m_EyedropperButton.SetPressed(false);
        m_BrushButton.SetPressed(false);
        m_PaintCanButton.SetPressed(false);
    }
}

void uiMeshDecoWizardPage_c::HideRegion(ReSubMesh* region)
{
    const MeshPrepPart s = State();
    // Deselected first, because TakePickedRegion goes through the selected regions whether they
    // are shown or not.
    region->SetSelected(0);
    if (s.features)
        s.features->SetEntityShown(region, 0);
    else
        region->SetShown(0);
}

void uiMeshDecoWizardPage_c::ShowRegion(ReSubMesh* region)
{
    const MeshPrepPart s = State();
    if (s.features)
        s.features->SetEntityShown(region, 1);
    else
        region->SetShown(1);
}

void uiMeshDecoWizardPage_c::SetChanged()
{
    const MeshPrepPart s = State();
    // The flag is what RollBack receives on Cancel. Edits set it here when the wizard already had
    // sub-meshes or works on one, but not for regions made from a plain mesh.
    if (s.wizard && (s.wizard->m_bHasSubMeshes || WorkingIsSubMesh()))
        s.wizard->m_bModelChangedByPage = 1;
}

// Later calls overwrite earlier ones, so after a merge the surviving region has to be mapped last.
// Face numbers outside the map are skipped, and with an empty map nothing is written.
void uiMeshDecoWizardPage_c::MapFaces(const std::vector<int>& faces, ReSubMesh* owner)
{
    for (int f : faces)
        if (f >= 0 && f < static_cast<int>(m_FaceRegion.size()))
            m_FaceRegion[f] = owner;
}

void uiMeshDecoWizardPage_c::BuildFaceRegionMap()
{
    // Starts with no owner for any face. Without a mesh the map has size 0, which turns MapFaces
    // and the neighbour searches into no-ops. Where two live regions hold the same face, the one
    // later in the model wins.
    m_FaceRegion.assign(m_pMesh ? m_pMesh->GetNumOfFaces() : 0, nullptr);
    const MeshPrepPart s = State();
    if (!m_pMesh || !s.model)
        return;
    const ReModel& model = s.model->m_Model;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        ReSubMesh* r = model.GetSubMesh(i);
        if (IsLiveSubMesh(r) && r->GetParentMesh() == m_pMesh)
            MapFaces(r->GetFaceIDs(), r);
    }
}

// The faces across each face's edges, from the corners (the mesh's own
// edge records are not needed): the face corners' edges are filed by their
// smaller vertex in one counting pass, each vertex's few edges sorted by the
// larger one; faces sharing an edge are neighbours, listed in the order of
// their corners.
const FaceNeighbours& uiMeshDecoWizardPage_c::Adjacency()
{
    // The cache is recognised by mesh pointer and face count alone, so it relies on the triangles
    // not being rewired while the page uses the mesh.
    if (m_pAdjacencyMesh == m_pMesh && m_pMesh && m_nAdjacencyFaces == m_pMesh->GetNumOfFaces())
        return m_Adjacency;
    m_Adjacency = FaceNeighbours();
    m_pAdjacencyMesh = m_pMesh;
    m_nAdjacencyFaces = m_pMesh ? m_pMesh->GetNumOfFaces() : -1;
    const int n = m_pMesh ? m_pMesh->GetNumOfFaces() : 0;
    const int nv = m_pMesh ? m_pMesh->GetNumOfVertices() : 0;
    // The neighbours of face f are list[start[f]] up to, but not including, list[start[f + 1]].
    // That takes one entry more than there are faces, and a mesh without faces still gets its
    // single 0.
    m_Adjacency.start.assign(static_cast<std::size_t>(n) + 1, 0);
    if (n == 0)
        return m_Adjacency;
    // Corner edges (larger vertex, face << 2 | corner) by smaller vertex.
    struct CornerEdge {
        int other;
        // Face 5, corner 2 is stored as 5 << 2 | 2 = 22; 22 >> 2 gives back the face and 22 & 3
        // the corner. The face number must stay below 2^29 to fit.
        int faceCorner;
    };
    // Edge k runs from corner k to the next one, so edge 2 joins corners 2 and 0. After the swap a
    // is the smaller vertex, so testing a against 0 and b against nv covers both ends. Edges with
    // a bad or repeated vertex are left out.
    auto ends = [&](int f, int k, int& a, int& b) {
        const ReTriangle& t = m_pMesh->GetFaceAt(f);
        a = t.m_nVertexID[k];
        b = t.m_nVertexID[(k + 1) % 3];
        if (a > b)
            std::swap(a, b);
        return a >= 0 && b < nv && a != b;
    };
    // Counts go one slot to the right so that the running sum yields start positions. Counts of 2,
    // 1 and 0 are stored as 0, 2, 1, 0 and become 0, 2, 3, 3: vertex 1 owns slot 2 and vertex 2
    // owns nothing.
    std::vector<int> first(static_cast<std::size_t>(nv) + 1, 0);
    for (int f = 0; f < n; ++f)
        for (int k = 0; k < 3; ++k) {
            int a, b;
            if (ends(f, k, a, b))
                ++first[static_cast<std::size_t>(a) + 1];
        }
    for (int v = 0; v < nv; ++v)
        first[static_cast<std::size_t>(v) + 1] += first[static_cast<std::size_t>(v)];
    std::vector<CornerEdge> edges(static_cast<std::size_t>(first[static_cast<std::size_t>(nv)]));
    {
        // fill moves forward as edges are placed, while first keeps the row limits that the sort
        // and the grouping need.
        std::vector<int> fill(first.begin(), first.end() - 1);
        for (int f = 0; f < n; ++f)
            for (int k = 0; k < 3; ++k) {
                int a, b;
                if (ends(f, k, a, b))
                    edges[static_cast<std::size_t>(fill[static_cast<std::size_t>(a)]++)] = {b, f << 2 | k};
            }
    }
    // Groups of corners on one edge, each vertex's edges in (larger vertex,
    // face, corner) order.
    auto forEachGroup = [&](auto&& fn) {
        // Defined before the sort but called after it: corners of one edge are found only if equal
        // larger vertices lie side by side.
        for (int v = 0; v < nv; ++v) {
            CornerEdge* lo = edges.data() + first[static_cast<std::size_t>(v)];
            CornerEdge* hi = edges.data() + first[static_cast<std::size_t>(v) + 1];
            for (CornerEdge* i = lo; i < hi;) {
                CornerEdge* j = i + 1;
                while (j < hi && j->other == i->other)
                    ++j;
                // A group of one is a border edge with no face across it.
                if (j - i > 1)
                    fn(i, j);
                i = j;
            }
        }
    };
    for (int v = 0; v < nv; ++v)
        std::sort(edges.data() + first[static_cast<std::size_t>(v)], edges.data() + first[static_cast<std::size_t>(v) + 1],
                  [](const CornerEdge& x, const CornerEdge& y) {
                      return x.other != y.other ? x.other < y.other : x.faceCorner < y.faceCorner;
                  });
    // Neighbours per face corner, then rows in face and corner order.
    std::vector<int> cornerCount(static_cast<std::size_t>(n) * 3 + 1, 0);
    // Ordered pairs are counted, so an edge shared by three faces gives each of them two
    // neighbours. A face is not its own neighbour, but two faces that share two edges list each
    // other twice.
    forEachGroup([&](const CornerEdge* i, const CornerEdge* j) {
        for (const CornerEdge* x = i; x < j; ++x)
            for (const CornerEdge* y = i; y < j; ++y)
                if ((x->faceCorner >> 2) != (y->faceCorner >> 2))
                    ++cornerCount[static_cast<std::size_t>((x->faceCorner >> 2) * 3 + (x->faceCorner & 3)) + 1];
    });
    for (std::size_t c = 1; c < cornerCount.size(); ++c)
        cornerCount[c] += cornerCount[c - 1];
    m_Adjacency.list.resize(static_cast<std::size_t>(cornerCount.back()));
    // The three corner rows of a face lie next to each other, so a face's row starts where its
    // corner 0 does: face 2 reads slot 6.
    for (int f = 0; f <= n; ++f)
        m_Adjacency.start[static_cast<std::size_t>(f)] = cornerCount[static_cast<std::size_t>(f) * 3];
    // The second pass must visit the same pairs under the same condition as the counting pass, or
    // entries would run into the next corner's row.
    std::vector<int> at(cornerCount.begin(), cornerCount.end() - 1);
    forEachGroup([&](const CornerEdge* i, const CornerEdge* j) {
        for (const CornerEdge* x = i; x < j; ++x)
            for (const CornerEdge* y = i; y < j; ++y)
                if ((x->faceCorner >> 2) != (y->faceCorner >> 2))
                    m_Adjacency.list[static_cast<std::size_t>(
                        at[static_cast<std::size_t>((x->faceCorner >> 2) * 3 + (x->faceCorner & 3))]++)] =
                        y->faceCorner >> 2;
    });
    return m_Adjacency;
}

// Face numbers outside the mesh add nothing, and without a mesh the area is 0.
double uiMeshDecoWizardPage_c::FaceListArea(const std::vector<int>& faces) const
{
    double area = 0;
    for (int f : faces)
        if (m_pMesh && f >= 0 && f < m_pMesh->GetNumOfFaces())
            area += m_pMesh->GetFaceAt(f).TriangleArea();
    return area;
}

// Finds the region to decompose from the working entity and counts how many would qualify. Exactly
// one is decomposed at once while a decomposition is pending; with several the user has to pick.
void uiMeshDecoWizardPage_c::PrepareDecomposeTarget()
{
    const MeshPrepPart s = State();
    if (!s.wizard || !s.model)
        return;
    ReEntity* w = s.wizard->m_pWorkingEntity;
    const ReModel& model = s.model->m_Model;
    int decomposable = 0;
    m_pRegion = nullptr;
    m_pMesh = nullptr;
    // With no working entity, shown pieces carrying the working mark qualify. The last one found
    // stays in m_pRegion, which matters only if it is the sole one.
    if (!w) {
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
            ReSubMesh* r = model.GetSubMesh(i);
            if (IsLiveSubMesh(r) && r->IsShown() && (r->m_nMark & RE_SUBMESH_WORKING_REGION)) {
                ++decomposable;
                m_pRegion = r;
                m_pMesh = r->GetParentMesh();
            }
        }
    } else if (w->GetObjectType() == OT_MESH) {
        auto* mesh = static_cast<ReMesh*>(w);
        if (mesh->GetNumOfFaces() > 0) {
            m_pMesh = mesh;
            for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
                ReSubMesh* r = model.GetSubMesh(i);
                if (IsLiveSubMesh(r) && r->IsShown() && r->GetParentMesh() == mesh) {
                    ++decomposable;
                    m_pRegion = r;
                }
            }
            // The mesh has no shown region yet, so one region over faces 0 to n - 1 stands in for
            // it. It belongs to no undo step; m_pWholeMeshRegion remembers it so that Back or
            // closing the page can delete it.
            if (!decomposable && s.wizard->m_bDecompositionPending) {
                std::vector<int> all(mesh->GetNumOfFaces());
                for (int f = 0; f < mesh->GetNumOfFaces(); ++f)
                    all[f] = f;
                auto* region = new ReSubMesh(all, mesh);
                region->ConstructTopology();
                region->SetShown(1);
                region->CalculateBox();
                // The new region covers the same faces, so the mesh itself is hidden.
                if (s.features)
                    s.features->SetEntityShown(mesh, 0);
                s.model->AddEntityIntoModel(region, L"", mesh->GetName(), 1, 1);
                if (s.features)
                    s.features->AddEntityFeature(region, mesh, 1);
                m_pWholeMeshRegion = m_pRegion = region;
                decomposable = 1;
            }
        }
    } else if (w->GetObjectType() == OT_SUBMESH) {
        auto* sub = static_cast<ReSubMesh*>(w);
        // A region whose mesh was deleted has nothing left to decompose.
        if (sub->GetParentMesh() && !sub->GetParentMesh()->IsDeleted() && sub->GetNumOfFaces() > 0) {
            m_pRegion = sub;
            m_pMesh = sub->GetParentMesh();
            decomposable = 1;
        }
    }
    if (!m_pMesh || !m_pRegion) {
        // A cloud, an empty mesh or nothing at all: nothing to decompose.
        m_pRegion = nullptr;
        BuildFaceRegionMap();
        EnableDecomposeControls(0);
        m_nToolMode = TOOL_PICK_REGION;
        Services().TellUser(kIdsNotAMesh);
        return;
    }
    // The decomposer has to know the mesh before Decompose runs, here or after a slider move.
    m_Decomposer.SetDecompMesh(m_pMesh);
    bool decomposed = false;
    if (!s.wizard->m_bDecompositionPending) {
        EnableDecomposeControls(0);
    } else if (decomposable == 1) {
        ListRegion(m_pRegion->GetName());
        BuildFaceRegionMap();
        m_pRegion->SetSelected(0);
        EnableDecomposeControls(1);
        Decompose();
        decomposed = true;
        Redraw();
    } else {
        EnableDecomposeControls(0);
    }
    m_nToolMode = TOOL_PICK_REGION;
    // With several regions to choose from none may stay set, since SelectRegionToDecompose ignores
    // a pick equal to m_pRegion and a click on that one would do nothing.
    if (!decomposed)
        m_pRegion = nullptr;
    BuildFaceRegionMap();
}

// Runs the decomposer on m_pRegion, or on the whole mesh while a decomposition is pending, and
// leaves the result in m_Candidates. Nothing in the model is split yet; ApplyDecomposition does
// that. Returns whether there are candidates.
bool uiMeshDecoWizardPage_c::Decompose()
{
    m_Candidates.clear();
    m_nLeadingCount = 0;
    // Sensitivity lies between 0 and 1, so -1 matches no slider position and the next slider move
    // runs again.
    m_dDecomposedAt = -1.0;
    const MeshPrepPart s = State();
    if (!m_pMesh || (!m_pRegion && !(s.wizard && s.wizard->m_bDecompositionPending)))
        return false;
    CWaitCursor wait;
    // Held in a local so that m_dDecomposedAt records the value this run used, even if
    // m_dSensitivity changes while progress is shown.
    const double sensitivity = m_dSensitivity;
    const std::vector<int>* faces = m_pRegion ? &m_pRegion->GetFaceIDs() : nullptr;
    // The decomposition shows its progress and stops on Cancel; a refusal
    // is told in the kernel's words, a Cancel is not.
    bool done = false;
    {
        uiPageOperation_c op(m_pRegion ? kIdsDecoRegionProgress : kIdsDecoMeshProgress, kIdsOutOfMemory,
                             kIdsDecoRefused);
        op.Run([&](const ReProgress& progress) -> ReAlgoResult {
            const MeshDecompositionResult& r = m_Decomposer.Decompose(faces, sensitivity, progress);
            if (r.IsDone()) {
                m_Candidates = r.regions;
                m_nLeadingCount = r.leadingCount;
            }
            return r;
        });
        done = op.Done();
        // A run that was refused or cancelled leaves no candidates, including any the callback had
        // already stored.
        if (!done) {
            m_Candidates.clear();
            m_nLeadingCount = 0;
        }
        op.Finish();
    }
    if (done) {
        m_dDecomposedAt = sensitivity;
        // A whole-mesh run without a region keeps the decomposer's own order and leading count.
        if (m_pRegion)
            OrderCandidatesByArea();
    }
    // The candidates stand in for the region while there are any; without
    // them the region itself shows.
    if (m_pRegion) {
        if (m_Candidates.empty())
            ShowRegion(m_pRegion);
        else
            HideRegion(m_pRegion);
    }
    // Callers enable the decomposition controls before calling Decompose, so this line has the
    // last word and Apply stays off without candidates.
    m_ApplyButton.SetEnabled(!m_Candidates.empty());
    return !m_Candidates.empty();
}

// Keeps the leading candidates in front and promotes later ones that cover more than 40% of the
// mesh. With a mesh area of 100 and two leading candidates, a fourth one of area 45 moves to index
// 2 and the leading count becomes 3. Leading candidates get palette colours of their own, while
// the rest join a neighbour or turn red.
int uiMeshDecoWizardPage_c::OrderCandidatesByArea()
{
    if (m_Candidates.empty() || !m_pMesh)
        return 0;
    // Measured over the whole mesh, not just the region being decomposed.
    double total = 0;
    for (int f = 0; f < m_pMesh->GetNumOfFaces(); ++f)
        total += m_pMesh->GetFaceAt(f).TriangleArea();
    // Relies on m_nLeadingCount not exceeding the number of candidates.
    std::vector<std::vector<int>> ordered(m_Candidates.begin(), m_Candidates.begin() + m_nLeadingCount);
    std::vector<std::vector<int>> rest;
    int leading = m_nLeadingCount;
    for (std::size_t i = m_nLeadingCount; i < m_Candidates.size(); ++i) {
        if (FaceListArea(m_Candidates[i]) > 0.4 * total) {
            ordered.push_back(std::move(m_Candidates[i]));
            ++leading;
        } else {
            rest.push_back(std::move(m_Candidates[i]));
        }
    }
    for (auto& r : rest)
        ordered.push_back(std::move(r));
    m_Candidates = std::move(ordered);
    m_nLeadingCount = leading;
    return static_cast<int>(m_Candidates.size());
}

int uiMeshDecoWizardPage_c::GetColorIndex(const ReColor& colour)
{
    for (int i = 0; i < 16; ++i)
        if (SameColour(s_RegionColors[i], colour))
            return i;
    // A colour outside the palette takes the next counter value, a new one for each call, so the
    // same foreign colour asked for twice gives two different numbers.
    return ++m_nColourIndexCounter;
}

// Collects the regions of the given colour that touch the faces across an edge. They come in the
// order they are met, without repeats, and callers use the first as the target of a merge.
std::vector<ReSubMesh*> uiMeshDecoWizardPage_c::FindAdjacentRegionsOfColor(const std::vector<int>& faces,
                                                                          const ReColor& colour)
{
    std::vector<ReSubMesh*> found;
    if (faces.empty() || m_FaceRegion.empty())
        return found;
    const auto& adj = Adjacency();
    const int n = static_cast<int>(m_FaceRegion.size());
    // The owner of the first face is left out, so a region does not turn up as its own neighbour.
    // The owners of the other faces are not looked at.
    ReSubMesh* excluded = faces[0] >= 0 && faces[0] < n ? m_FaceRegion[faces[0]] : nullptr;
    const MeshPrepPart s = State();
    const ReEntity* w = s.wizard ? s.wizard->m_pWorkingEntity : nullptr;
    // With a working mesh, colour and contact are enough. With a working sub-mesh or none, a
    // neighbour must also carry the working mark, so pieces outside the working set are not merged
    // in.
    const bool everyRegion = w && w->GetObjectType() != OT_SUBMESH;
    for (int f : faces) {
        if (f < 0 || f >= n)
            continue;
        for (int g : adj.Of(f)) {
            // g comes from the adjacency of m_pMesh, so the face map must have been built for that
            // same mesh.
            ReSubMesh* e = m_FaceRegion[g];
            if (!e || e == excluded || e->IsDeleted() || !SameColour(e->GetColor(), colour))
                continue;
            if (!everyRegion && !(e->m_nMark & RE_SUBMESH_WORKING_REGION))
                continue;
            if (std::find(found.begin(), found.end(), e) == found.end())
                found.push_back(e);
        }
    }
    return found;
}

// Takes over the step. Callers may push first and go on filling it through a reference, because
// the step lives on the heap and does not move when m_Undo grows.
void uiMeshDecoWizardPage_c::PushUndo(std::unique_ptr<utUndo> step)
{
    m_Undo.push_back(std::move(step));
    m_bUndoEnabled = 1;
}

namespace {

void RecordRemoved(utUndo& step, ReSubMesh* region)
{
    // A region that is already deleted is not recorded again, so undoing this step does not bring
    // back what an earlier step removed.
    if (!region->IsDeleted()) {
        region->SetDeleted(1);
        step.m_Removed.push_back(region);
    }
}

void RecordFaceSet(utUndo& step, ReSubMesh* region)
{
    // Has to be called before the region's faces change, as it records the list of the moment.
    step.m_FaceSets.push_back({region, region->GetFaceIDs()});
}

void RecordColour(utUndo& step, ReSubMesh* region)
{
    // Also to be called before the change. The name is kept because UndoLastStep restores it when
    // the red mark flips.
    step.m_Colors.push_back({region, region->GetColor(), region->GetName()});
}

} // namespace

// Brings a new region into the model, the feature tree and the undo step, then hands it its faces
// in the map. It needs a model and m_pMesh, neither of which is tested here.
void uiMeshDecoWizardPage_c::AddRegion(ReSubMesh* region, utUndo& step)
{
    const MeshPrepPart s = State();
    region->ConstructTopology();
    region->SetShown(1);
    region->CalculateBox();
    s.model->AddEntityIntoModel(region, L"", m_pMesh->GetName(), 1, 1);
    if (s.features)
        s.features->AddEntityFeature(region, m_pMesh, 1);
    step.m_Created.push_back(region);
    MapFaces(region->GetFaceIDs(), region);
}

// Turns the candidates into regions in one undo step. Small stray islands are absorbed first, then
// leftovers join a neighbour or become red, leading candidates get colours, and clashing colours
// are changed before the regions enter the model.
void uiMeshDecoWizardPage_c::ApplyDecomposition()
{
    const MeshPrepPart s = State();
    // OnPageClosing calls this whether or not anything is waiting, and no candidates means no step
    // and no change.
    if (!m_pMesh || m_Candidates.empty() || !s.model || !s.wizard)
        return;
    CWaitCursor wait;
    const int nf = m_pMesh->GetNumOfFaces();
    const auto& adj = Adjacency();
    // -2 is a face outside the region, -1 a face inside it that no leading candidate holds, and 0
    // or more an index into the leading candidates, later into regions.
    std::vector<int> markers(nf, -2);
    const ReEntity* w = s.wizard->m_pWorkingEntity;
    const bool workingPiece = !w || w->GetObjectType() == OT_SUBMESH;
    if (workingPiece)
        s.wizard->m_bModelChangedByPage = 1;
    if (m_pRegion)
        for (int f : m_pRegion->GetFaceIDs())
            if (f >= 0 && f < nf)
                markers[f] = -1;
    auto step = std::make_unique<utUndo>(m_nToolMode);
    utUndo& undo = *step;
    PushUndo(std::move(step));
    if (m_pRegion) {
        // The decomposed region is flagged and hidden but not deleted, so undoing the step can
        // show it again.
        RecordRemoved(undo, m_pRegion);
        HideRegion(m_pRegion);
        if (s.wizard->m_bHasSubMeshes)
            s.wizard->m_bModelChangedByPage = 1;
    }
    std::vector<std::vector<int>>& R = m_Candidates;
    const int leading = std::min<int>(m_nLeadingCount, static_cast<int>(R.size()));
    for (int i = 0; i < leading; ++i)
        for (int f : R[i])
            if (f >= 0 && f < nf)
                markers[f] = i;

    // Islands of unassigned faces inside the area that touch one candidate
    // only and are small join it.
    std::vector<int> owner(nf, -1), visited(nf, 0);
    // owner holds the index of any candidate, while markers so far knows the leading ones only.
    for (int i = 0; i < static_cast<int>(R.size()); ++i)
        for (int f : R[i])
            if (f >= 0 && f < nf)
                owner[f] = i;
    const std::size_t regionFaces = m_pRegion ? m_pRegion->GetFaceIDs().size() : static_cast<std::size_t>(nf);
    std::vector<int> island;
    for (int p = 0; p < nf; ++p) {
        // An island starts at a face flagged unassigned that lies inside the region and has not
        // been visited.
        if (visited[p] || !m_pMesh->GetFaceAt(p).TestFlag(RE_FACE_UNASSIGNED) || markers[p] == -2)
            continue;
        island.assign(1, p);
        visited[p] = 1;
        int B = -1;
        bool several = false;
        // A flood fill: the island grows while it is walked, so it is indexed, because push_back
        // may move its storage.
        for (std::size_t q = 0; q < island.size(); ++q)
            for (int a : adj.Of(island[q])) {
                if (visited[a] || markers[a] == -2)
                    continue;
                if (m_pMesh->GetFaceAt(a).TestFlag(RE_FACE_UNASSIGNED)) {
                    visited[a] = 1;
                    island.push_back(a);
                } else if (B == -1) {
                    // B is the candidate bordering the island. Faces without an owner leave it at
                    // -1, and a second candidate sets several.
                    B = owner[a];
                } else if (owner[a] != B) {
                    several = true;
                }
            }
        // An island joins only if it has one bordering candidate and fewer than a tenth of the
        // region's faces: with 1000 faces, 99 join and 100 do not.
        if (several || B < 0 || static_cast<double>(island.size()) >= 0.1 * static_cast<double>(regionFaces))
            continue;
        for (int f : island) {
            R[B].push_back(f);
            // A face that was also listed in another candidate leaves it, or two regions would
            // hold the same face.
            if (owner[f] >= 0 && owner[f] != B) {
                auto& list = R[owner[f]];
                auto it = std::find(list.begin(), list.end(), f);
                if (it != list.end())
                    list.erase(it);
            }
            m_pMesh->GetFaceAt(f).SetFlag(RE_FACE_UNASSIGNED, 0);
            owner[f] = B;
            if (B < leading)
                markers[f] = B;
        }
    }

    // Leftover candidates join a neighbouring region of the colour of the
    // region they came from, or become marked red regions.
    std::vector<ReSubMesh*> S(R.size(), nullptr);
    for (std::size_t a = leading; a < R.size(); ++a) {
        if (R[a].empty())
            continue;
        // The map is not rebuilt until the end, so it still names the region being decomposed,
        // which supplies the colour to look for.
        ReSubMesh* from = m_FaceRegion.empty() ? nullptr : m_FaceRegion[R[a][0]];
        const ReColor c = from ? from->GetColor() : kRed;
        std::vector<ReSubMesh*> A = FindAdjacentRegionsOfColor(R[a], c);
        if (A.empty()) {
            auto* region = new ReSubMesh(R[a], m_pMesh);
            region->SetColor(kRed);
            // The mark goes with the red colour and is what OnButtonPressed counts for its note to
            // the user.
            region->m_nMark |= RE_SUBMESH_MARKED;
            S[a] = region;
            continue;
        }
        // Recorded before merging. Several leftovers may join the same region and record it
        // repeatedly, which is why UndoLastStep walks the face sets backwards.
        RecordFaceSet(undo, A[0]);
        for (std::size_t i = 1; i < A.size(); ++i) {
            // The merge must leave the face list of A[i] as it was, because the map update below
            // and a later undo both read it.
            A[0]->MergeSubMesh(*A[i]);
            RecordRemoved(undo, A[i]);
            HideRegion(A[i]);
            MapFaces(A[i]->GetFaceIDs(), A[0]);
        }
        A[0]->MergeSubPieces(R[a]);
        MapFaces(R[a], A[0]);
        A[0]->ConstructTopology();
    }
    for (int i = 0; i < leading; ++i) {
        auto* region = new ReSubMesh(R[i], m_pMesh);
        // Candidate 17 gets colour 1 again; neighbours that end up alike are sorted out by
        // ResolveRegionColors.
        region->SetColor(s_RegionColors[i % 16]);
        S[i] = region;
    }

    // Neighbours must not share a palette colour.
    std::vector<int> colours;
    std::vector<ReSubMesh*> regions;
    for (int l = 0; l < leading; ++l) {
        // colours and regions run in parallel with the new regions first, so an index below
        // leading always means a region made just now.
        colours.push_back(l % 16);
        regions.push_back(S[l]);
    }
    const ReModel& model = s.model->m_Model;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        ReSubMesh* r = model.GetSubMesh(i);
        // Marked regions take no part, since they have to stay red.
        if (!r || r->IsDeleted() || (r->m_nMark & RE_SUBMESH_MARKED) || r->GetParentMesh() != m_pMesh)
            continue;
        const int j = static_cast<int>(regions.size());
        for (int f : r->GetFaceIDs())
            if (f >= 0 && f < nf)
                markers[f] = j;
        colours.push_back(GetColorIndex(r->GetColor()));
        regions.push_back(r);
    }
    ResolveRegionColors(colours, regions, markers, leading);

    {
        GuardOff quiet(g_bHostSelectionSync);
        std::vector<ReEntity*> added;
        for (ReSubMesh* region : S) {
            // Null entries are leftovers that joined a neighbour. A leading candidate can have
            // become empty by losing its faces to an island's neighbour.
            if (!region || region->GetFaceIDs().empty()) {
                delete region;
                continue;
            }
            // Pieces of a working sub-mesh need the mark, because InWorkingSet cannot tell them by
            // their parent.
            if (workingPiece)
                region->m_nMark |= RE_SUBMESH_WORKING_REGION;
            else
                region->m_nMark &= ~RE_SUBMESH_WORKING_REGION;
            region->ConstructTopology();
            region->SetShown(1);
            region->CalculateBox();
            s.model->AddEntityIntoModel(region, L"", m_pMesh->GetName(), 1, 1);
            undo.m_Created.push_back(region);
            added.push_back(region);
        }
        if (!added.empty() && s.features) {
            // One call makes the features of the whole batch, where AddRegion makes them one by
            // one. Marking follows because it works on entities that have been added.
            s.features->AddSubMeshFeatures(added, m_pMesh);
            for (ReEntity* e : added)
                if (static_cast<ReSubMesh*>(e)->m_nMark & RE_SUBMESH_MARKED)
                    s.features->MarkSubMesh(e);
        }
    }
    if (w && w->GetObjectType() != OT_SUBMESH && s.features)
        s.features->SetEntityShown(const_cast<ReEntity*>(w), 0);
    m_Candidates.clear();
    m_nLeadingCount = 0;
    // The new regions were never entered in the map, so it is rebuilt as a whole.
    BuildFaceRegionMap();
}

// Changes colours so that neighbouring regions do not look alike. markers gives the region index
// for a face and is filled further here; colours is updated along with the regions.
void uiMeshDecoWizardPage_c::ResolveRegionColors(std::vector<int>& colours, const std::vector<ReSubMesh*>& regions,
                                                 std::vector<int>& markers, int leading)
{
    const auto& adj = Adjacency();
    const int nf = static_cast<int>(markers.size());
    // Every region grows ring by ring into the faces no region holds, so
    // that regions parted by such faces still count as neighbours.
    std::vector<std::vector<int>> rings(regions.size());
    for (int f = 0; f < nf; ++f)
        if (markers[f] >= 0)
            rings[markers[f]].push_back(f);
    // All regions advance one ring per round, so a free face goes to the region fewest steps away
    // and a tie goes to the lower index. It ends when no ring gained a face, which must come
    // because a claimed face is never claimed again.
    for (bool active = true; active;) {
        active = false;
        for (std::size_t j = 0; j < rings.size(); ++j) {
            std::vector<int> next;
            for (int f : rings[j])
                for (int g : adj.Of(f))
                    if (markers[g] < 0) {
                        markers[g] = static_cast<int>(j);
                        next.push_back(g);
                    }
            rings[j] = std::move(next);
            active = active || !rings[j].empty();
        }
    }
    std::vector<std::vector<int>> neighbours(regions.size());
    for (int f = 0; f < nf; ++f) {
        if (markers[f] < 0)
            continue;
        for (int g : adj.Of(f))
            if (markers[g] >= 0 && markers[g] != markers[f])
                neighbours[markers[f]].push_back(markers[g]);
    }
    // Long borders list the same neighbour many times, so the lists are reduced to single entries.
    for (auto& n : neighbours) {
        std::sort(n.begin(), n.end());
        n.erase(std::unique(n.begin(), n.end()), n.end());
    }
    const MeshPrepPart s = State();
    // With a working mesh, existing regions may be recoloured too. With a working sub-mesh or
    // none, just the new ones may.
    const int limit = WorkingIsSubMesh() || !(s.wizard && s.wizard->m_pWorkingEntity)
                          ? leading
                          : static_cast<int>(regions.size());
    for (int i = 0; i < limit && i < static_cast<int>(regions.size()); ++i) {
        for (int k : neighbours[i]) {
            if (colours[k] != colours[i])
                continue;
            // Only the 16 palette colours can be taken; numbers for foreign colours are passed
            // over. A region with colour 3 beside neighbours of colours 0, 1 and 3 gets 2, the
            // lowest one left.
            bool used[16] = {};
            for (int m : neighbours[i])
                if (colours[m] >= 0 && colours[m] <= 15)
                    used[colours[m]] = true;
            int free = -1;
            for (int c = 0; c < 16 && free < 0; ++c)
                if (!used[c])
                    free = c;
            // If the neighbours use up all 16, the region keeps its colour.
            if (free >= 0) {
                // Regions that existed before have a feature and go through the manager. The new
                // ones have none yet and take the colour directly.
                if (s.features && i >= leading)
                    s.features->SetEntityColor(regions[i], s_RegionColors[free]);
                else
                    regions[i]->SetColor(s_RegionColors[free]);
                colours[i] = free;
            }
            // One change settles every clash of this region, as the new colour differs from those
            // of all its neighbours.
            break;
        }
    }
}

// Returns the first selected region that is shown, live and in the working set, or null. It clears
// the selection of the others as well, so an unsuitable pick does not linger until the next click.
ReSubMesh* uiMeshDecoWizardPage_c::TakePickedRegion()
{
    const MeshPrepPart s = State();
    if (!s.model)
        return nullptr;
    const ReModel& model = s.model->m_Model;
    ReSubMesh* picked = nullptr;
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i) {
        ReSubMesh* r = model.GetSubMesh(i);
        if (!r || !r->IsSelected())
            continue;
        if (picked || (r->IsShown() && !r->IsDeleted() && InWorkingSet(r))) {
            picked = picked ? picked : r;
        }
        if (s.features)
            s.features->SelectEntity(r, 0);
        else
            r->SetSelected(0);
    }
    return picked;
}

void uiMeshDecoWizardPage_c::SelectRegionToDecompose()
{
    ReSubMesh* pick = TakePickedRegion();
    // Picking the region already under decomposition keeps its candidates.
    if (!pick || pick == m_pRegion)
        return;
    // Decompose hid the previous region behind its candidates. These are dropped now, so it has to
    // show again.
    if (m_pRegion)
        ShowRegion(m_pRegion);
    m_Candidates.clear();
    m_nLeadingCount = 0;
    ClearRegionList();
    ListRegion(pick->GetName());
    m_pRegion = pick;
    m_pMesh = pick->GetParentMesh();
    // The pick may lie on another mesh, so the decomposer and the face map are switched before
    // Decompose runs.
    m_Decomposer.SetDecompMesh(m_pMesh);
    BuildFaceRegionMap();
    EnableDecomposeControls(1);
    Decompose();
}

void uiMeshDecoWizardPage_c::ChooseColour(const ReColor& colour)
{
    // Without this the paint can would go on merging picks into the sampled region instead of
    // using the new colour.
    m_pEyedropperRegion = nullptr;
    m_Colour = colour;
    ShowColour();
    // Records which paint tool was in use. In any other mode the earlier record stands and SetTool
    // returns to that tool.
    if (m_nToolMode == TOOL_BRUSH)
        m_bLastPaintBrush = 1;
    else if (m_nToolMode == TOOL_PAINTCAN)
        m_bLastPaintBrush = 0;
    SetTool(m_bLastPaintBrush ? TOOL_BRUSH : TOOL_PAINTCAN);
}

void uiMeshDecoWizardPage_c::SetTool(int mode)
{
    // The mode and the buttons are set even if there is no active view to switch.
    m_nToolMode = mode;
    m_EyedropperButton.SetPressed(mode == TOOL_EYEDROPPER);
    m_BrushButton.SetPressed(mode == TOOL_BRUSH);
    m_PaintCanButton.SetPressed(mode == TOOL_PAINTCAN);
    CDocView* view = Services().ActiveView(m_pPart);
    if (!view)
        return;
    if (mode == TOOL_BRUSH) {
        view->SetToolMode(VTM_BRUSH);
    } else {
        // A filter of 0 goes with no tool, and otherwise picks are limited to sub-meshes. The
        // brush selects faces instead, so it has a view mode of its own.
        view->SetPickFilter(mode == TOOL_NONE ? 0 : static_cast<int>(OT_SUBMESH));
        view->SetToolMode(VTM_SELECTRECT);
        view->SetSelectCombineMode(SCM_REPLACE);
    }
}

void uiMeshDecoWizardPage_c::ApplyToolToPick()
{
    const MeshPrepPart s = State();
    // Stays set while the pick is handled, since handling it changes the selection again.
    m_bPickBusy = 1;
    GuardOff quiet(g_bHostSelectionSync);
    switch (m_nToolMode) {
    case TOOL_PICK_REGION: SelectRegionToDecompose(); break;
    case TOOL_EYEDROPPER:
        if (ReSubMesh* r = TakePickedRegion()) {
            m_pEyedropperRegion = r;
            m_Colour = r->GetColor();
            ShowColour();
        }
        // The eyedropper works once: the last paint tool comes back even when the click hit
        // nothing usable.
        SetTool(m_bLastPaintBrush ? TOOL_BRUSH : TOOL_PAINTCAN);
        break;
    case TOOL_BRUSH: ApplyPaintStroke(); break;
    case TOOL_PAINTCAN: {
        ReSubMesh* R = TakePickedRegion();
        // Filling the sampled region with itself would merge it into itself.
        if (!R || R == m_pEyedropperRegion)
            break;
        // With a live sampled region the pick is merged into it, whether or not the two touch.
        // Otherwise the pick just takes the current colour.
        if (ReSubMesh* E = m_pEyedropperRegion; E && !E->IsDeleted()) {
            auto step = std::make_unique<utUndo>(m_nToolMode);
            RecordFaceSet(*step, E);
            E->MergeSubMesh(*R);
            E->ConstructTopology();
            MapFaces(R->GetFaceIDs(), E);
            RecordRemoved(*step, R);
            HideRegion(R);
            PushUndo(std::move(step));
        } else if (!SameColour(R->GetColor(), m_Colour)) {
            auto step = std::make_unique<utUndo>(m_nToolMode);
            RecordColour(*step, R);
            if (s.features)
                s.features->SetEntityColor(R, m_Colour);
            else
                R->SetColor(m_Colour);
            // Follows the colour change, because it looks for neighbours of the colour the region
            // has now.
            MergeSameColorNeighbours(R, *step, true);
            if (s.features) {
                // Keeps mark and colour in step: leaving red removes the mark and turning red sets
                // it.
                if ((R->m_nMark & RE_SUBMESH_MARKED) && !IsRed(m_Colour))
                    s.features->UnmarkSubMesh(R);
                else if (!(R->m_nMark & RE_SUBMESH_MARKED) && IsRed(m_Colour))
                    s.features->MarkSubMesh(R);
            }
            PushUndo(std::move(step));
        }
        SetChanged();
        break;
    }
    default: break;
    }
    m_bPickBusy = 0;
}

void uiMeshDecoWizardPage_c::MergeSameColorNeighbours(ReSubMesh* region, utUndo& step, bool record)
{
    std::vector<ReSubMesh*> N = FindAdjacentRegionsOfColor(region->GetFaceIDs(), region->GetColor());
    if (N.empty())
        return;
    // The caller passes false when the step already holds the region's earlier faces.
    if (record)
        RecordFaceSet(step, region);
    for (ReSubMesh* n : N) {
        region->MergeSubMesh(*n);
        MapFaces(n->GetFaceIDs(), region);
        RecordRemoved(step, n);
        HideRegion(n);
    }
    region->ConstructTopology();
}

ReSubMesh* uiMeshDecoWizardPage_c::NewRegionLike(const std::vector<int>& faces, const ReSubMesh& model)
{
    auto* region = new ReSubMesh(faces, model.GetParentMesh());
    // The model region may be flagged deleted or selected at this point, and a new piece must not
    // inherit either.
    region->m_dwFlag = model.m_dwFlag & ~(RE_FLAG_DELETED | RE_FLAG_SELECTED);
    region->m_nMark = model.m_nMark;
    const MeshPrepPart s = State();
    // InWorkingSet knows the working sub-mesh by its pointer. A piece cut from it is a different
    // object, so it needs the mark to stay in the set.
    if (s.wizard && s.wizard->m_pWorkingEntity == &model)
        region->m_nMark |= RE_SUBMESH_WORKING_REGION;
    return region;
}

// Takes the faces F out of R and splits what remains if it falls apart. F may grow: tiny fragments
// are added to it, so callers collect F after this call.
void uiMeshDecoWizardPage_c::RemoveFacesFromRegion(std::vector<int>& F, ReSubMesh* R, utUndo& U)
{
    // Comparing counts is enough as long as F holds distinct faces of R; then nothing would remain
    // and the region goes as a whole.
    if (F.size() >= R->GetFaceIDs().size()) {
        RecordRemoved(U, R);
        HideRegion(R);
        return;
    }
    std::vector<std::vector<int>> G;
    R->GroupRegions(F, G);
    if (G.empty())
        return;
    RecordFaceSet(U, R);
    std::size_t h = 0;
    // The group with the most faces stays in R, so R keeps its identity and colour. On a tie the
    // first one wins.
    for (std::size_t i = 1; i < G.size(); ++i)
        if (G[i].size() > G[h].size())
            h = i;
    R->ResetFaces(G[h]);
    R->ConstructTopology();
    R->CalculateBox();
    MapFaces(G[h], R);
    const MeshPrepPart s = State();
    const int n = s.model ? s.model->m_Model.GetNumOfSubMeshes() : 0;
    // Measured after the cut, so fragments are compared with what R has left.
    const double A = R->Area();
    const double T = R->GetParentMesh() ? R->GetParentMesh()->GetNumOfFaces() : 0;
    const int l = GetColorIndex(R->GetColor());
    for (std::size_t i = 0; i < G.size(); ++i) {
        if (i == h)
            continue;
        // On a mesh of 100000 faces a group needs over 100 faces and over 0.2% of the area to be
        // big. A 15-face fragment there is painted along, while one of 50 faces becomes a region,
        // because only groups under 20 faces are absorbed.
        const bool big = FaceListArea(G[i]) > 0.002 * A && static_cast<double>(G[i].size()) > 0.001 * T;
        if (!big && G[i].size() < 20) {
            F.insert(F.end(), G[i].begin(), G[i].end());
            continue;
        }
        ReSubMesh* E = NewRegionLike(G[i], *R);
        if (E->m_nMark & RE_SUBMESH_MARKED) {
            E->SetColor(kRed);
        } else {
            // Spreads colours by group and model size: i = 1 with 20 sub-meshes gives 21 % 16 = 5.
            // If R has colour 5 and there are 3 groups, it moves on to 8.
            int w = static_cast<int>((i + n) % 16);
            if (w == l)
                w = static_cast<int>((w + G.size()) % 16);
            E->SetColor(s_RegionColors[w]);
        }
        AddRegion(E, U);
    }
}

// Gathers the painted faces of several regions into one in the current colour. F and P run in
// parallel and must not be empty. Returns the new region, or null when the faces joined an
// existing one.
ReSubMesh* uiMeshDecoWizardPage_c::MakeRegionFromPaintedFaces(std::vector<std::vector<int>>& F,
                                                              const std::vector<ReSubMesh*>& P, utUndo& U)
{
    const MeshPrepPart s = State();
    const ReSubMesh& templ = *P[0];
    // Read before the loop, because RemoveFacesFromRegion may flag P[0] as deleted.
    const DWORD flags = templ.m_dwFlag;
    int mark = templ.m_nMark;
    std::vector<int> C;
    bool fromWorking = false;
    for (std::size_t i = 0; i < F.size(); ++i) {
        RemoveFacesFromRegion(F[i], P[i], U);
        // Collected after the removal, so that fragments added to F[i] come along.
        C.insert(C.end(), F[i].begin(), F[i].end());
        fromWorking = fromWorking || (s.wizard && s.wizard->m_pWorkingEntity == P[i]);
    }
    std::vector<ReSubMesh*> N = FindAdjacentRegionsOfColor(C, m_Colour);
    // The first face's owner is still the painted region: it never counts.
    if (N.empty()) {
        auto* region = new ReSubMesh(C, m_pMesh);
        region->m_dwFlag = flags & ~(RE_FLAG_DELETED | RE_FLAG_SELECTED);
        // If the working sub-mesh gave faces, the new region must count as one of its pieces.
        region->m_nMark = mark | (fromWorking ? RE_SUBMESH_WORKING_REGION : 0);
        if (IsRed(m_Colour))
            region->m_nMark |= RE_SUBMESH_MARKED;
        else
            region->m_nMark &= ~RE_SUBMESH_MARKED;
        region->SetColor(m_Colour);
        AddRegion(region, U);
        if (s.features && (region->m_nMark & RE_SUBMESH_MARKED))
            s.features->MarkSubMesh(region);
        return region;
    }
    // The first neighbour takes in the others and then the painted faces. Its faces are recorded
    // before either changes them.
    RecordFaceSet(U, N[0]);
    for (std::size_t i = 1; i < N.size(); ++i) {
        N[0]->MergeSubMesh(*N[i]);
        MapFaces(N[i]->GetFaceIDs(), N[0]);
        RecordRemoved(U, N[i]);
        HideRegion(N[i]);
    }
    N[0]->MergeSubPieces(C);
    N[0]->ConstructTopology();
    MapFaces(C, N[0]);
    return nullptr;
}

void uiMeshDecoWizardPage_c::ApplyPaintStroke()
{
    if (!m_pMesh)
        return;
    CWaitCursor wait;
    // The painted faces: the selected faces of the working mesh, by the
    // region that holds them; faces outside every region are not painted.
    std::vector<ReSubMesh*> S;  // regions in the current colour
    std::vector<std::vector<int>> F;
    std::vector<ReSubMesh*> P;
    // Gives the position of a region in F and P, which grow together.
    std::map<ReSubMesh*, std::size_t> slot;
    const int nf = m_pMesh->GetNumOfFaces();
    for (int f = 0; f < nf && f < static_cast<int>(m_FaceRegion.size()); ++f) {
        ReTriangle& t = m_pMesh->GetFaceAt(f);
        if (!t.IsSelected())
            continue;
        // The stroke is used up here, including faces that turn out not to be paintable.
        t.SetSelected(0);
        ReSubMesh* r = m_FaceRegion[f];
        if (!r || r->IsDeleted() || !r->IsShown() || !InWorkingSet(r))
            continue;
        // Faces already in the colour need no change, but their region is remembered, because a
        // stroke across two such regions joins them.
        if (SameColour(r->GetColor(), m_Colour)) {
            if (std::find(S.begin(), S.end(), r) == S.end())
                S.push_back(r);
            continue;
        }
        // emplace leaves an existing entry alone, so F.size() is used as the index only for a
        // region met for the first time.
        auto [it, added] = slot.emplace(r, F.size());
        if (added) {
            F.emplace_back();
            P.push_back(r);
        }
        F[it->second].push_back(f);
    }
    CDocView::SyncSelectedVertices(*m_pMesh);  // the stroke's vertex marks go with its faces
    if (S.size() <= 1 && F.empty())
        return;  // nothing painted, or only a region already in the colour
    auto step = std::make_unique<utUndo>(m_nToolMode);
    utUndo& U = *step;
    PushUndo(std::move(step));
    if (!S.empty()) {
        // The last region found in the colour becomes the target and takes in the others and the
        // painted faces.
        ReSubMesh* T = S.back();
        S.pop_back();
        bool recorded = false;
        if (!S.empty()) {
            RecordFaceSet(U, T);
            recorded = true;
            T->MergeSubMeshes(S);
            for (ReSubMesh* r : S) {
                MapFaces(r->GetFaceIDs(), T);
                RecordRemoved(U, r);
                HideRegion(r);
            }
        }
        std::vector<int> C;
        for (std::size_t i = 0; i < F.size(); ++i) {
            RemoveFacesFromRegion(F[i], P[i], U);
            C.insert(C.end(), F[i].begin(), F[i].end());
        }
        if (!C.empty()) {
            // Recorded once per step, before the first change to the target, whether that comes
            // from a merge or from painted faces.
            if (!recorded)
                RecordFaceSet(U, T);
            T->MergeSubPieces(C);
            MapFaces(C, T);
        }
        T->ConstructTopology();
        T->CalculateBox();
        // The enlarged region may now touch further regions of its colour. Its old faces are in
        // the step already, hence false.
        MergeSameColorNeighbours(T, U, false);
    } else {
        MakeRegionFromPaintedFaces(F, P, U);
    }
    SetChanged();
}

// Reverses one step: faces go back first, then created regions are deleted, removed ones return,
// and colours with their marks follow.
void uiMeshDecoWizardPage_c::UndoLastStep()
{
    if (m_Undo.empty())
        return;
    const MeshPrepPart s = State();
    std::unique_ptr<utUndo> U = std::move(m_Undo.back());
    m_Undo.pop_back();
    // Face sets go back in reverse order, so a region recorded twice ends
    // with the faces it had before the step.
    for (auto it = U->m_FaceSets.rbegin(); it != U->m_FaceSets.rend(); ++it) {
        it->subMesh->ResetFaces(it->faces);
        it->subMesh->ConstructTopology();
        it->subMesh->CalculateBox();
        MapFaces(it->faces, it->subMesh);
    }
    if (!U->m_Created.empty()) {
        // The wizard must not keep pointing at a region that is about to be deleted.
        if (s.wizard)
            for (ReSubMesh* r : U->m_Created)
                if (s.wizard->m_pWorkingEntity == r)
                    s.wizard->m_pWorkingEntity = nullptr;
        // Has to come before the deletion, while the page's own pointers can still be matched
        // against the list.
        ForgetRegions(U->m_Created);
        if (s.features)
            s.features->DeleteEntities(std::vector<ReEntity*>(U->m_Created.begin(), U->m_Created.end()));
    }
    for (ReSubMesh* r : U->m_Removed) {
        r->SetDeleted(0);
        MapFaces(r->GetFaceIDs(), r);
        ShowRegion(r);
    }
    for (auto it = U->m_Colors.rbegin(); it != U->m_Colors.rend(); ++it) {
        ReSubMesh* r = it->subMesh;
        // The mark follows the colour being restored, and the recorded name goes back only when
        // the mark flips.
        const bool marked = (r->m_nMark & RE_SUBMESH_MARKED) != 0;
        if (marked && !IsRed(it->color)) {
            r->m_nMark &= ~RE_SUBMESH_MARKED;
            if (s.features)
                s.features->RenameEntity(r, it->name);
        } else if (!marked && IsRed(it->color)) {
            r->m_nMark |= RE_SUBMESH_MARKED;
            if (s.features)
                s.features->RenameEntity(r, it->name);
        }
        if (s.features)
            s.features->SetEntityColor(r, it->color);
        else
            r->SetColor(it->color);
    }
    // Faces of deleted regions could still name them, so the map is rebuilt instead of relying on
    // the updates above.
    BuildFaceRegionMap();
    m_bUndoEnabled = m_Undo.empty() ? 0 : 1;
}

// The page lets go of regions that are about to be deleted: a region under
// decomposition goes with its candidates, the eyedropper's pick is dropped.
void uiMeshDecoWizardPage_c::ForgetRegions(const std::vector<ReSubMesh*>& regions)
{
    const auto gone = [&](const ReSubMesh* r) {
        return r && std::find(regions.begin(), regions.end(), r) != regions.end();
    };
    if (gone(m_pRegion)) {
        m_pRegion = nullptr;
        m_Candidates.clear();
        m_nLeadingCount = 0;
        m_dDecomposedAt = -1.0;
        ClearRegionList();
        m_ApplyButton.SetEnabled(false);
    }
    if (gone(m_pEyedropperRegion))
        m_pEyedropperRegion = nullptr;
    if (gone(m_pWholeMeshRegion))
        m_pWholeMeshRegion = nullptr;
}

// Shows the region under decomposition again (its candidates are dropped)
// and forgets it.
void uiMeshDecoWizardPage_c::ReleaseDecomposedRegion()
{
    m_Candidates.clear();
    m_nLeadingCount = 0;
    if (!m_pRegion)
        return;
    // The region was hidden in favour of its candidates, so it has to show again once they are
    // gone.
    m_pRegion->SetSelected(0);
    ShowRegion(m_pRegion);
    m_pRegion = nullptr;
}

// Drops the steps without undoing them. Regions they had removed stay flagged deleted.
void uiMeshDecoWizardPage_c::ClearUndo()
{
    m_Undo.clear();
    m_bUndoEnabled = 0;
}

void uiMeshDecoWizardPage_c::DeleteRemovedRegions()
{
    const MeshPrepPart s = State();
    if (s.model && s.features) {
        // Collected first, because deleting while walking the model by index would shift the
        // regions still to come.
        std::vector<ReSubMesh*> removed;
        const ReModel& model = s.model->m_Model;
        for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
            if (ReSubMesh* r = model.GetSubMesh(i); r && r->IsDeleted())
                removed.push_back(r);
        ForgetRegions(removed);
        for (ReSubMesh* r : removed) {
            if (s.wizard && s.wizard->m_pWorkingEntity == r)
                s.wizard->m_pWorkingEntity = nullptr;
            s.features->DeleteEntity(r);
        }
    }
    // The steps point at the regions just deleted, so none of them may be undone after this.
    ClearUndo();
}

void uiMeshDecoWizardPage_c::OnRegionListFocus()
{
    // While candidates are shown, focus alone does not throw them away; clearing the list or
    // pressing Reset does.
    if (!m_Candidates.empty())
        return;
    if (m_pRegion)
        m_pRegion->SetSelected(0);
    m_pRegion = nullptr;
    EnableDecomposeControls(0);
    m_nToolMode = TOOL_PICK_REGION;
    if (CDocView* view = Services().ActiveView(m_pPart)) {
        view->SetPickFilter(static_cast<int>(OT_SUBMESH));
        view->SetToolMode(VTM_SELECTRECT);
        // Picks toggle here, whereas the editing tools in SetTool replace the selection.
        view->SetSelectCombineMode(SCM_TOGGLE);
    }
    Redraw();
}

void uiMeshDecoWizardPage_c::OnRegionListCleared()
{
    ClearRegionList();
    ReleaseDecomposedRegion();
    EnableDecomposeControls(0);
    Redraw();
}

HRESULT uiMeshDecoWizardPage_c::OnButtonPressed(long id)
{
    ClearRegionList();
    m_bWholeMeshRegionKept = 1;  // kept from now on when the page closes without OK
    switch (id) {
    case kApplyButton: {
        // Tells afterwards whether ApplyDecomposition pushed a step; otherwise the count below
        // would read an older one.
        const std::size_t steps = m_Undo.size();
        ApplyDecomposition();
        m_nToolMode = TOOL_PICK_REGION;
        EnableDecomposeControls(0);
        std::wstring text = Text(kIdsDecoMessageHeading) + L"\n" + Text(kIdsDecoApplied);
        // Small pieces no region took are marked red: the extraction leaves
        // them out, so the user is told before moving on.
        int marked = 0;
        if (m_Undo.size() > steps)
            for (ReSubMesh* r : m_Undo.back()->m_Created)
                if (r && (r->m_nMark & RE_SUBMESH_MARKED))
                    ++marked;
        if (marked > 0) {
            std::wstring note = Text(kIdsDecoMarkedLeft);
            if (const std::size_t at = note.find(L"%d"); at != std::wstring::npos)
                note.replace(at, 2, std::to_wstring(marked));
            text += L"\n" + note;
        }
        CComBSTR message(text.c_str());
        if (m_pHostPage)
            m_pHostPage->SetMessageText(message);
        // Dropped without being shown again, since applying the decomposition flagged the region
        // deleted and hid it.
        m_pRegion = nullptr;
        Redraw();
        break;
    }
    case kResetButton:
        // In this order because OnRegionListFocus returns at once while there are candidates, and
        // clearing removes them.
        OnRegionListCleared();
        OnRegionListFocus();
        break;
    case kEyedropperButton:
        // Remembers the tool to return to: the paint can if it was active, otherwise the brush. A
        // second press on the eyedropper leaves the record alone.
        if (m_nToolMode != TOOL_EYEDROPPER)
            m_bLastPaintBrush = m_nToolMode == TOOL_PAINTCAN ? 0 : 1;
        SetTool(TOOL_EYEDROPPER);
        break;
    case kColourButton: {
        CColorDialog dialog(0, 0);
        // Cancelling the dialog keeps colour and tool as they were.
        if (dialog.DoModal() == IDOK) {
            const COLORREF c = dialog.GetColor();
            ChooseColour(ReColor(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
        break;
    }
    case kBrushButton: SetTool(TOOL_BRUSH); break;
    case kPaintCanButton: SetTool(TOOL_PAINTCAN); break;
    default: SetTool(TOOL_NONE); break;
    }
    return S_OK;
}

HRESULT uiMeshDecoWizardPage_c::OnSliderMoved(long id, double position)
{
    if (id != kSlider)
        return S_OK;
    // Position 75 becomes 0.75. It is stored before the test below, so a region picked later is
    // decomposed with it.
    m_dSensitivity = std::clamp(position, 0.0, 100.0) / 100.0;
    // Only a listed region is decomposed; the release after a move to the
    // same place has the candidates already.
    if (m_RegionListNames.empty() || !m_pRegion || m_dSensitivity == m_dDecomposedAt)
        return S_OK;
    Decompose();
    Redraw();
    return S_OK;
}

HRESULT uiMeshDecoWizardPage_c::OnSliderReleased(long id, double position)
{
    return OnSliderMoved(id, position);
}

HRESULT uiMeshDecoWizardPage_c::OnUndoRequested()
{
    ReleaseDecomposedRegion();
    ClearRegionList();
    m_ApplyButton.SetEnabled(false);
    // The step may delete or change the sampled region, so the paint can falls back to the plain
    // colour.
    m_pEyedropperRegion = nullptr;
    UndoLastStep();
    Redraw();
    return S_OK;
}

HRESULT uiMeshDecoWizardPage_c::OnKeyPressed(long key, long message, long, long, VARIANT_BOOL* handled)
{
    if (handled)
        *handled = VARIANT_FALSE;
    // The high bit of GetKeyState tells that Ctrl is held down.
    if (message == 256 && key == 'Z' && (GetKeyState(VK_CONTROL) & 0x8000))
        OnUndoRequested();
    return S_OK;
}

long uiMeshDecoWizardPage_c::HelpTopic() const
{
    return 184827;
}

HRESULT uiMeshDecoWizardPage_c::OnBackRequested(VARIANT_BOOL* handled)
{
    const MeshPrepPart s = State();
    if (!s.wizard)
        return S_FALSE;
    // The step before depends on the way in: a model that already had sub-meshes skipped the
    // split.
    const WizardStep_e target = s.wizard->m_bHasSubMeshes ? WS_SURFACE : WS_SPLIT;
    if (!StepBuilt(target)) {
        Services().TellUser(kIdsSurfStepNotAvailable);
        return S_FALSE;
    }
    m_bForward = 0;
    // The region under decomposition is let go first (an undo may delete
    // it); then the edits are taken back before the step before opens: the
    // regions are as the split left them.
    ReleaseDecomposedRegion();
    // Ends because UndoLastStep removes one step per call.
    while (!m_Undo.empty())
        UndoLastStep();
    // This region was made outside the undo steps, so the loop above does not remove it.
    if (m_pWholeMeshRegion && s.features) {
        if (s.wizard->m_pWorkingEntity == m_pWholeMeshRegion)
            s.wizard->m_pWorkingEntity = nullptr;
        s.features->DeleteEntity(m_pWholeMeshRegion);
        m_pWholeMeshRegion = nullptr;
    }
    if (s.wizard->m_pWorkingEntity && s.features)
        s.features->SetEntityShown(s.wizard->m_pWorkingEntity, 1);
    // Tells the split step to take its own result back as well.
    if (target == WS_SPLIT && s.split)
        s.split->m_bUndoSplit = 1;
    return LeaveForStep(target, uiStepDirection::Back, handled);
}

HRESULT uiMeshDecoWizardPage_c::OnForwardRequested(VARIANT_BOOL* handled)
{
    const MeshPrepPart s = State();
    if (!s.wizard)
        return S_FALSE;
    // Nothing is applied here. This flag makes OnPageClosing apply the waiting candidates once the
    // page closes with OK.
    m_bForward = 1;
    m_bContinueWizard = 1;
    s.wizard->m_bDecompositionPending = 0;
    s.wizard->m_bGoingBack = 0;
    // Without the extraction step in this build the wizard goes on to its
    // completion, which says so.
    WizardStep_e target = WS_EXTRACT;
    if (!StepBuilt(WS_EXTRACT)) {
        target = WS_COMPLETION;
        // The completion page reads this route to add its note on the skipped step and to choose
        // where its Back leads.
        s.wizard->m_SurfacingRoute = uiSurfacingRoute::Extraction;
    }
    return LeaveForStep(target, uiStepDirection::Forward, handled);
}

HRESULT uiMeshDecoWizardPage_c::OnPageClosing(long reason)
{
    const MeshPrepPart s = State();
    m_bClosing = 1;
    m_bClosedForward = 0;
    if (reason == kestora::kCloseOk || reason == kestora::kCloseApply) {
        m_bClosedForward = m_bForward;
    } else if (reason == kestora::kCloseCancel || reason == kestora::kCloseByHost) {
        m_bCancelled = 1;
        // Cleared at once, so a cancelled page has nothing left for Draw to show.
        m_Candidates.clear();
        m_nLeadingCount = 0;
        m_nToolMode = TOOL_NONE;
    }
    if (m_bClosedForward) {
        // Candidates still on show are applied even if Apply was not pressed. The removed regions
        // are then deleted for good, and the undo steps go with them.
        ApplyDecomposition();
        DeleteRemovedRegions();
        if (s.wizard && s.wizard->m_pWorkingEntity && !WorkingIsSubMesh() && s.features)
            s.features->SetEntityShown(s.wizard->m_pWorkingEntity, 0);
    } else {
        // The region under decomposition is let go before any undo can
        // delete it.
        ReleaseDecomposedRegion();
        if (m_bCancelled) {
            // Every edit taken back, so that the roll-back finds the
            // regions as the backup has them.
            while (!m_Undo.empty())
                UndoLastStep();
        }
        ClearUndo();
        if (s.wizard && s.wizard->m_pWorkingEntity && s.features)
            s.features->SetEntityShown(s.wizard->m_pWorkingEntity, 1);
        if (m_pWholeMeshRegion && !m_bWholeMeshRegionKept && s.features) {
            if (s.wizard && s.wizard->m_pWorkingEntity == m_pWholeMeshRegion)
                s.wizard->m_pWorkingEntity = nullptr;
            s.features->DeleteEntity(m_pWholeMeshRegion);
            m_pWholeMeshRegion = nullptr;
        }
        // Comes after the undo loop and the deletion above, and the working entity is cleared once
        // the model has been rolled back.
        if (m_bCancelled && s.features && s.wizard) {
            s.features->RollBack(s.wizard->m_bModelChangedByPage);
            s.wizard->m_pWorkingEntity = nullptr;
        }
    }
    m_Candidates.clear();
    m_nLeadingCount = 0;
    // The selection ends with the wizard: on a cancel, or on a forward close that does not lead to
    // another step.
    EndPageSelection(m_pPart, m_bCancelled || (!m_bContinueWizard && m_bClosedForward));
    return S_OK;
}

HRESULT uiMeshDecoWizardPage_c::OnPageClosed()
{
    if (m_pHostDoc)
        m_pHostDoc->Refresh();
    DeletePendingObjects(m_pPart);
    // The controls are let go before the groups that hold them, and ReleaseSlot follows when
    // nothing here is needed any more.
    m_HintLabel.Detach();
    m_ColourLabelText.Detach();
    m_PaintLabel.Detach();
    m_Slider.Detach();
    m_ApplyButton.Detach();
    m_ResetButton.Detach();
    m_ColourButton.Detach();
    m_EyedropperButton.Detach();
    m_BrushButton.Detach();
    m_PaintCanButton.Detach();
    m_pRegionList.Release();
    m_RegionList.Disconnect();
    m_pColourLabel.Release();
    m_pColourHolder.Release();
    m_pDecomposeGroup.Release();
    m_pEditGroup.Release();
    ReleaseSlot();
    return S_OK;
}

// Paints the candidates straight from the mesh, as they are not regions yet. Returns how many
// there are, or 0 when there is nothing to draw.
int uiMeshDecoWizardPage_c::Draw()
{
    if (m_Candidates.empty() || !m_pMesh)
        return 0;
    // Saves the view's OpenGL state; glPopAttrib at the end restores it, so the two must stay
    // paired.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // With colour material on, the current colour could override the diffuse material set below.
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const int nf = m_pMesh->GetNumOfFaces();
    for (std::size_t i = 0; i < m_Candidates.size(); ++i) {
        // The same choice ApplyDecomposition starts from: leading candidate 18 shows entry 2, and
        // the rest are red. The applied colours can still differ where neighbours clash or a
        // leftover joins a region.
        const ReColor& c = static_cast<int>(i) < m_nLeadingCount ? s_RegionColors[i % 16] : kRed;
        const GLfloat diffuse[4] = {c.GetRed() / 255.0f, c.GetGreen() / 255.0f, c.GetBlue() / 255.0f, 1.0f};
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
        glBegin(GL_TRIANGLES);
        for (int f : m_Candidates[i]) {
            if (f < 0 || f >= nf)
                continue;
            const ReTriangle& t = m_pMesh->GetFaceAt(f);
            const auto& n = t.GetNormal();
            // One normal for the triangle's three corners, so the facets stay visible.
            glNormal3f(n.X(), n.Y(), n.Z());
            for (int k = 0; k < 3; ++k) {
                const auto& v = m_pMesh->GetVertexAt(t.m_nVertexID[k]);
                glVertex3d(v.X(), v.Y(), v.Z());
            }
        }
        glEnd();
    }
    glPopAttrib();
    return static_cast<int>(m_Candidates.size());
}

void MeshDecoPageDraw(IKestoraPageHandler5* page, CDocView*)
{
    // The handler must be a uiBaseWizardPage_c, which the static_cast takes for granted. The
    // dynamic_cast then filters out other wizard pages, and a null page passes through both casts
    // as null and draws nothing.
    if (auto* deco = dynamic_cast<uiMeshDecoWizardPage_c*>(static_cast<uiBaseWizardPage_c*>(page)))
        deco->Draw();
}
