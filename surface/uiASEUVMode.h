// The UV-curve mode of the extraction page: on a free-form result the user
// shapes the surface through a network of U and V curves laid on the
// surface and the scan.  The mode builds the parameter map of the result's
// region (shown coloured by distance), lays the regular network, lets the
// user add curves through two clicked vertices, drag an inner curve, delete
// one and undo, and hands the network to Kestora as a boundary surface,
// which it measures against the region again.
//
// Every edit either does all it says or is refused with a message the user
// sees; a refused edit leaves the network and the region as they were.
#pragma once

#include <platform/atl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/CKestoraControl.h"
#include "pages/uiPageListBox.h"
#include "surface/uvHostSurface.h"
#include "kernel/algo/ParameterMapDisplay.h"
#include "surface/uvNetwork.h"
#include "kernel/algo/SurfaceParameterMap.h"

class CDocView;
class CTalvexModel;
class ReBSurface;
class ReEntity;
class ReMesh;
class SurfaceExtractionSet;
struct IKestoraApp;
struct IKestoraPageGroup;

// The hover label of the parameter map: a distance in metres shown in
// millimetres whatever the document unit ("12.5000mm").
std::wstring UVHoverLabel(double distance);

// The distance legend's layout in a window: bar width t (a thirtieth of
// the width, at least 10) and band height u (a hundredth of the height, 2
// when that is 0); the bar spans 2u .. 34u from the bottom.
struct UVLegendLayout {
    int barWidth = 10;
    int bandHeight = 2;
};
UVLegendLayout UVLegendLayoutFor(int width, int height);

class uiASEUVMode_c {
public:
    // The page's controls of the mode.
    static constexpr long kModeCheck = 10614, kMapCheck = 10600, kFitButton = 10637;
    static constexpr long kCountU = 10612, kCountV = 10613;  // iso curves per direction
    static constexpr long kFirstTypeButton = 10626, kFreeformButton = 10634;
    static constexpr long kCurveList = 10615, kCurveListSink = 10006;  // the network's curves

    uiASEUVMode_c();
    ~uiASEUVMode_c();
    uiASEUVMode_c(const uiASEUVMode_c&) = delete;
    uiASEUVMode_c& operator=(const uiASEUVMode_c&) = delete;

    // --- the page's side --------------------------------------------------------
    // Inserts the mode's controls into the page group (hidden until a
    // free-form result is shown).
    void CreateControls(IKestoraPageGroup* group, CTalvexModel* model = nullptr);
    void DetachControls();
    // The result the page shows: a free-form one offers the mode, any other
    // (or none) ends it.
    void ShowResult(SurfaceExtractionSet* set, ReEntity* result, double tolerance);
    // A button or check box of the mode; false when the id is not the mode's.
    // Another kind's button while the mode is on is refused (string 1043)
    // and used.
    bool OnControl(long id, bool checked);
    // The parameter-map view of the shown free-form result (check box
    // 10600), on or off whether the network mode is on or not: the map is
    // built (or the network's kept) and drawn with its legend.  The page's
    // hook hides the result and its regions while the view is on and shows
    // them again when it ends.  Answers whether the view is on.
    bool SetMapView(bool on);
    bool MapViewOn() const { return m_bMapShown && m_pMapSurface != nullptr; }
    // The result whose map is shown (null when the view is off).
    ReEntity* MapResult() const { return MapViewOn() ? m_pMapResult : nullptr; }
    void SetMapViewHook(std::function<void(ReEntity* result, bool on)> hook) { m_MapViewHook = std::move(hook); }
    // An edited iso-curve count: the regular network laid again with the
    // two boxes' counts (user curves stay; one undo step).  False when the
    // id is not the mode's.
    bool OnNumber(long id, double value);
    // The regular network laid again with nU x nV iso curves (both at least
    // 2); false (message told, network as it was) when refused.
    bool SetIsoCounts(int nU, int nV);
    // Delete and Ctrl+Z while the mode is on; false when not used.
    bool OnKey(long key);

    // --- the engine's side (also driven directly) -------------------------------
    // Starts on a surface and a copy of its region's mesh (owned from now
    // on): the parameter map, then an nU x nV network.  A null region starts
    // again on the last Begin's region (kept with its search tree after
    // End), when there is one.  False (message told) when the map folds over
    // or the network cannot be laid.
    bool Begin(CTalvexModel* model, ReBSurface* surface, ReMesh* region, double tolerance, int nU = 4, int nV = 4);
    void End();
    bool Active() const { return m_pSurface != nullptr; }
    UVSurfaceFitting& Engine() { return m_Engine; }
    const UVParameterMapResult& Map() const { return m_Map; }
    // Distance band of every mesh vertex: 0 (farthest) .. 27 (nearest), 28
    // for a vertex the map could not place.
    const std::vector<int>& Bands() const { return m_Bands; }
    // The map's picture (thinned and triangulated, coloured by band); empty
    // when it could not be made (the region's own faces are drawn then).
    const UVMapDisplayResult& MapDisplay() const { return m_Display; }
    // The mapped region vertex under the cursor (-1: none), tracked while
    // the mode is on; its distance is shown beside the cursor on the map.
    int HoveredVertex() const { return m_nHovered; }
    // The texts of list 10615, one per curve in combined order.
    std::vector<std::wstring> CurveListRows() const;

    // A click on mesh vertex `vertex` (-1: off the mesh, which clears the
    // picks).  A second click on the last pick takes it back; two picks are
    // joined by a new user curve at once.
    enum class Pick { Cleared, Pending, TakenBack, Linked, Refused };
    Pick PickVertex(int vertex);
    const std::vector<int>& Picks() const { return m_Picks; }
    // Combined curve index: U order entries, then V.
    bool SelectCurve(int index);
    // Drags the selected curve from one unit-square point to another.  A
    // drag is a gesture: BeginDrag saves the network, steps move the curve
    // (a refused step leaves it where it was), EndDrag rebuilds the network
    // or, when the drag ended off the surface, puts it back.
    bool BeginDrag();
    bool DragStep(double fromU, double fromV, double toU, double toV);
    bool EndDrag(bool offSurface);
    bool DeleteSelected();
    bool Undo();
    std::size_t UndoDepth() const { return m_Undo.size(); }

    // The network's boundary surface made in Kestora and measured against
    // the region on a 20 x 20 grid.  False (message told, network, region
    // and any earlier host surface as they were) when Kestora refuses.
    bool FitToHost(IKestoraApp* app, const std::array<double, 9>* material = nullptr);
    const UVHostCurveRef* HostRef() const { return m_Refs.Get(m_pSurface); }
    // Every result's host objects, kept past the page by its saved state.
    const UVHostCurveRefs& HostRefs() const { return m_Refs; }
    void SetHostRefs(const UVHostCurveRefs& refs) { m_Refs = refs; }
    // The result the mode works on (null when it is off).
    ReEntity* Result() const { return Active() ? m_pResult : nullptr; }
    // The free-form result shown (null for another kind), mode on or off.
    ReEntity* FreeFormResult() const { return m_pResult; }
    double FitMax() const { return m_dFitMax; }    // after the last fit, -1 before
    double FitMean() const { return m_dFitMean; }
    const std::wstring& LastMessage() const { return m_Message; }

    // --- the view's side --------------------------------------------------------
    // Presses, drags and releases of the left button over a view; true when
    // the mode used them.
    bool OnLButtonDown(CDocView* view, int x, int y);
    // A move without the button: the hovered vertex.
    void OnMouseMove(CDocView* view, int x, int y);
    void OnMouseDrag(CDocView* view, int x, int y);
    bool OnLButtonUp(CDocView* view, int x, int y);
    // Draws the parameter map (when shown) and the picks over the model.
    void Draw(CDocView* view) const;
    // The unit-square point of the mesh vertex under a view point; false
    // off the mesh.
    bool ParametersAt(CDocView* view, int x, int y, double& u, double& v, int* vertex = nullptr) const;
    // The network curve drawn within 4 pixels of the view point, or -1.
    int CurveAt(CDocView* view, int x, int y) const;

private:
    // The map of a surface over the region copy `owned` (null: the engine's
    // copy); false (message told) when it cannot be made.
    bool BuildMap(ReBSurface* surface, std::unique_ptr<ReMesh> owned);
    void ClearMap();
    // The map, and for `network` the network too, begun on the shown
    // result's region: the engine's copy while it is of the same faces of
    // the same mesh, else a fresh one.
    bool StartOnResult(bool network);
    void Tell(unsigned id);
    void TellText(const std::wstring& text);
    void Snapshot();
    void RefreshStatus();
    void RefreshCurveList();
    void OnCurveListEvent(DISPID event, long row);
    void DrawLegend(CDocView* view) const;

    CTalvexModel* m_pModel = nullptr;
    ReBSurface* m_pSurface = nullptr;
    double m_dTolerance = 0.0;
    UVSurfaceFitting m_Engine;
    UVParameterMapResult m_Map;
    std::vector<int> m_Bands;
    UVMapDisplayResult m_Display;
    double m_dRangeMin = 0.0, m_dRangeMax = 0.0;
    int m_nHovered = -1;
    int m_nHoverX = 0, m_nHoverY = 0;
    uiPageListBox_c m_CurveList;
    // The map's state: check box 10600 on, the surface the map was built
    // for (kept while the view or the network mode needs it), its result.
    bool m_bMapShown = false;
    ReBSurface* m_pMapSurface = nullptr;
    ReEntity* m_pMapResult = nullptr;
    std::function<void(ReEntity*, bool)> m_MapViewHook;
    std::vector<int> m_Picks;
    std::vector<SurfaceFitRecord> m_Undo;
    SurfaceFitRecord m_DragStart;
    bool m_bDragMoved = false;
    UVHostCurveRefs m_Refs;
    double m_dFitMax = -1.0, m_dFitMean = -1.0;
    std::wstring m_Message;

    // The gesture in a view.
    int m_nPressX = -1, m_nPressY = -1;
    bool m_bCurveGrabbed = false, m_bDragging = false, m_bLastStepOff = false, m_bPressTaken = false;
    double m_dLastU = 0.0, m_dLastV = 0.0;

    // The faces and mesh the engine's region copy was made from, so that
    // switching the mode off and on again over the same region keeps it.
    std::vector<int> m_RegionFaces;
    const ReMesh* m_pRegionParent = nullptr;
    int m_nRegionParentVertices = -1, m_nRegionParentFaces = -1;

    // The page's result and controls.
    SurfaceExtractionSet* m_pSet = nullptr;
    ReEntity* m_pResult = nullptr;
    CKestoraCheckbox m_chkMode, m_chkMap;
    CKestoraButton m_btnFit;
    CKestoraNumberbox m_numU, m_numV;
};

// The open extraction page's network in the part's views (pages: the
// part's page slots); the button hooks answer whether the page used the event.
class uiPageSlots_c;
bool ExtractionPageLButtonDown(uiPageSlots_c* pages, CDocView* view, int x, int y);
void ExtractionPageMouseDrag(uiPageSlots_c* pages, CDocView* view, int x, int y);
void ExtractionPageMouseMove(uiPageSlots_c* pages, CDocView* view, int x, int y);
bool ExtractionPageLButtonUp(uiPageSlots_c* pages, CDocView* view, int x, int y);
void ExtractionPageDraw(uiPageSlots_c* pages, CDocView* view);
