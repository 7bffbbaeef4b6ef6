// The view controller of one Kestora model view: what the document objects
// and the message window need of it.
#pragma once

#include "kestora/kestora.h"
#include "view/DocViewTypes.h"
#include "view/uiRenderTypes.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class CReveng;
class CKestoraDocument;
class uiOpenGLRender_c;
class uiOpenGLSelection_c;
class uiArrow_c;
struct uiPickHit_s;
struct DocViewSelectionBox;
class ReEntity;
class ReObject;
struct uiPickResult_s;
class ReModel;
class ReMesh;
class ReHEMesh;
class ReHEVertex;
class ReHEFeatureLineEdit;
class RePlane;
class RePointCloud;
class ReScanLine;

// Tool modes of a part's views.
enum ViewToolMode_e {
    VTM_SELECTRECT = 4,
    VTM_FREEHAND = 5,
    VTM_POLYGON = 6,
    VTM_BRUSH = 8,
    VTM_DRAGAUXPLANE = 17,      // a picked reference plane is dragged
    VTM_DRAGTWOPOINTLINE = 18,  // a handle of the selection box is dragged
};

// How a pick meets the existing selection.
enum SelectCombineMode_e {
    SCM_REPLACE = 0,
    SCM_ADD = 1,
    SCM_TOGGLE = 2,
};

// A window position in pixels, y down from the window's top.
struct ViewPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ViewPoint&) const = default;
};

class CDocView {
public:
    CDocView();
    ~CDocView();
    CDocView(const CDocView&) = delete;
    CDocView& operator=(const CDocView&) = delete;

    void AddRef() { ++m_nRefs; }
    void Release()
    {
        if (--m_nRefs == 0)
            delete this;
    }

    // Binds the controller to its view and document object, resets the view
    // state and listens to the view's events.
    void Init(CReveng* addin, IKestoraModelView* view, CKestoraDocument* doc);
    void SetAddin(CReveng* addin) { m_pAddin = addin; }
    CReveng* Addin() const { return m_pAddin; }
    IKestoraModelView* View() const { return m_pView; }
    // Stops listening to the view and tells the document object that the
    // view is gone.
    void UnadviseViewEvents();
    // Tells the open pages of the part that the view selection changed.
    void NotifyPagesSelectionChanged();
    // Turns the view by a small angle and back, which makes Kestora repaint it.
    void RotateViewStep();

    void SetPickFilter(int mask);
    int GetPickFilter() const;
    void SetSelectCombineMode(int mode);
    void SetToolMode(int mode);

    // Repaint: the view's size, scale, display mode and the document's
    // lights are read, then the scan models are drawn into the view's
    // current OpenGL context.
    void OnRepaint();
    // Maps the view's display mode onto the renderer's; an unknown mode
    // keeps the previous one.
    void UpdateDisplayMode();
    // One display pass over the models (the renderer's frame around them).
    void Draw(const std::vector<DocViewModel>& models);
    uiOpenGLRender_c* Renderer() const { return m_pRenderer.get(); }
    int m_nDisplayMode = RDM_SHADED;
    int m_nPrevDisplayMode = RDM_SHADED;
    double m_dViewScale = 1.0;
    int m_nRepaints = 0;  // display passes run
    // Set while a repaint runs its pending picks: a redraw asked for then
    // (the selection change a click makes redraws the views) is the
    // repaint under way, which draws once the picks are done.
    int m_bRunningPicks = 0;
    // The arrow the view shows over its picture while its shown bit is set
    // (hidden after Init).
    std::unique_ptr<uiArrow_c> m_pArrow;

    // View state that the document objects reset.
    int m_nPickState = 0;
    int m_bDragging = 0;
    int m_bSubclassed = 0;
    int m_bSectionOn = 0;
    long m_nSavedDisplayState = 0;
    int m_nSelectionNotices = 0;  // selection changes passed on to the pages

    // --- picking and selection -----------------------------------------------
    // Subclasses the view's window so its mouse and key messages reach the
    // controller; once per view.
    void SubclassViewWindow();
    void UnsubclassViewWindow();
    // The window-message handler of the view (ViewWindowProc.cpp); returns
    // whether the message was the controller's.
    void OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A waiting hover repaint's turn in the window's queue.
    void OnHoverRepaintDue();
    // The tools' feedback, drawn with XOR after the host has drawn the view.
    void OnDrawOverlay();
    // Hovers at (x, y); true when what lies there is selected: the entity,
    // or the face or point under the cursor of a face or point selection.
    bool SelectedUnderCursor(int x, int y);
    // The hover pick at a window position; the nearest entity under the
    // cursor becomes the hovered one (highlighted).  Needs the view's context
    // current, as in a repaint.
    void HoverPick(int x, int y);
    // Click: the nearest pickable thing under the cursor is combined into
    // the selection; with element filters one face or point.
    void ClickPick(int x, int y, int combineMode);
    // Region selection of faces and points: a rectangle (enclosedOnly: only
    // faces wholly inside; otherwise faces it touches) or an outline
    // polygon (faces wholly inside).  subtract removes instead of combining.
    void RegionSelect(const std::vector<ViewPoint>& outline, bool rectangle, bool enclosedOnly, int combineMode,
                      bool subtract);
    // Even-odd test of a window point against a polygon; fewer than three
    // corners contain nothing.
    static int PointInPolygon(double x, double y, const std::vector<ViewPoint>& polygon);
    // The polygon tool: a polygon is being drawn (corners in m_outline).
    bool IsDrawingPolygon() const { return m_bPolygonStarted && !m_bPolygonClosed; }
    // Closes the polygon being drawn, as a double or right click does: the
    // next repaint selects inside it (nothing with fewer than three corners).
    void ClosePolygon();
    // Drops a polygon outline in progress without selecting anything (a
    // page opening takes the view from the tool).
    void EndPolygonOutline();
    // Offers the finished region tool's outline to an open page
    // (TalvexServices::PageRegionTool); true when the page took it.
    bool OfferRegionToPage(int tool, bool add);
    // Model position of a window point at a view depth (-1 near, 1 far)
    // under the matrices of the last repaint.
    std::array<double, 3> WindowToModel(double x, double y, double depth) const;
    // Window position (x, y down) and depth of a model point.
    std::array<double, 3> ModelToWindow(double x, double y, double z) const;

    ReEntity* m_pHovered = nullptr;
    int m_bHoverElement = 0;
    int m_nHoverElement = -1;
    // What the hover found beyond the entity: the kind of thing
    // (uiPickKind_e) and the object itself (an element record, or a preview
    // object that is no entity).
    int m_nHoverKind = -1;
    ReObject* m_pHoveredObject = nullptr;
    // The last click's entity, element and model point on it.
    ReEntity* m_pPicked = nullptr;
    int m_nPickedElement = -1;
    int m_nPickedKind = -1;  // uiPickKind_e of the last click; -1 for nothing
    ReObject* m_pPickedObject = nullptr;
    bool m_bHasPickedPoint = false;
    std::array<double, 3> m_adPickedPoint{};
    // Mouse state.
    int m_bLButtonDown = 0;
    int m_bNavigating = 0;
    int m_bHoverPending = 0;
    int m_bHoverRepaintPosted = 0;  // the hover's repaint waits in the window's queue
    int m_bToolWorkPending = 0;
    int m_bClickPending = 0;
    int m_bPolygonStarted = 0;
    int m_bPolygonClosed = 0;
    int m_bSubtract = 0;
    int m_bAltDown = 0;
    WPARAM m_nPressKeys = 0;
    ViewPoint m_ptPress, m_ptRelease, m_ptCursor, m_ptPrevious, m_ptLastHoverTest{-100, -100};
    std::vector<ViewPoint> m_outline;
    int m_nOverlayFigures = 0;  // overlay figures drawn in the last overlay pass
    int m_nPicks = 0;           // picking passes run
    // Matrices and viewport of the last repaint.
    double m_adModelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double m_adProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int m_anViewport[4] = {0, 0, 1, 1};
    // The selection buffer grows by these steps when a pick overflows it.
    static int s_nHoverSelectGrowth;
    static int s_nRegionSelectGrowth;
    // The largest selection buffer a pick may take, in entries.
    static std::size_t s_nSelectBufferLimit;
    uiOpenGLSelection_c* Selection();

    // --- plane sections (CDocViewSection.cpp) ------------------------------
    // The points where the plane cuts the shown meshes (and the shown
    // sub-meshes of hidden meshes).  The part keeps the last section; it is
    // reused for the same plane while the meshes are unchanged.  Returns 1.
    int IntersectModelWithPlane(const RePlane& plane, std::vector<RePoint<double>>& points);
    // Keeps the points within 50 pixels of a window position, nearest
    // first; 1 when one is left.
    int PickNearestSectionPoint(int x, int y, std::vector<RePoint<double>>& points) const;
    int m_nSectionsComputed = 0;  // sections cut (not taken from the cache)

    // --- screen-space point picks (CDocViewPointPicks.cpp) -----------------
    // What one pick needs besides the matrices of the last repaint: the
    // section planes in force.
    struct PickProjection_s {
        double planes[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        int flags[2] = {0, 0};
        bool section = false;
        // A model point survives the section (a value of exactly 0 does).
        bool Keeps(double x, double y, double z) const;
    };
    // Reads the section planes; 0 when the view shows a section the host
    // gives no planes for (the pick is then a miss).
    int PreparePickProjection(PickProjection_s& projection);
    // The pick square around the cursor: left and top edges inside, right
    // and bottom edges outside (cx - half <= px < cx + half).
    static bool InPickRect(int px, int py, int cx, int cy, int half);
    static constexpr int kPointPickHalf = 7;
    static constexpr int kListVertexPickHalf = 20;
    // The nearest (to the viewer) point of the list inside the pick square,
    // window positions truncated; 1 and its index, or 0 and the index
    // untouched.  Points the section cuts away are left out.
    int PickPointListItem(const std::vector<RePoint<float>>& points, int x, int y, int& index);
    // The same over a list of polylines: both indices on a hit.
    int PickPolylinePoint(const std::vector<std::vector<RePoint<double>>>& polylines, int x, int y, int& pointIndex,
                          int& polylineIndex);
    // A point of the cloud (its shown state not looked at; deleted points
    // left out), window positions rounded; its index or -1.
    int PickPointCloudPoint(const RePointCloud& cloud, ViewPoint cursor);
    // A point of the scan line, positions truncated; its index or -1.
    int PickScanLinePoint(const ReScanLine& line, ViewPoint cursor);
    // A mesh vertex: with a list, the listed vertex nearest the cursor on
    // screen within 20 pixels; with an empty list, the corner within 7
    // pixels of the front triangle under the cursor.  Its index or -1.
    int PickMeshVertexFromList(const ReMesh& mesh, ViewPoint cursor, const std::vector<int>& indices);

    // --- the host's selection and tools ---------------------------------------
    // Kestora cleared its selection while a page is open: the working
    // entity's element selection, the polygon outline and the pages' lists
    // are cleared too.
    void OnClearSelection();
    // Kestora's own view tools (preference switches 5 to 8) take the tool
    // mode 0 to 3; with none on, a mode other than the outline tools and the
    // brush becomes the rectangle.
    void UpdateToolModeFromHost();
    // The end of a reference-plane drag: the rectangle tool again.
    void EndPlaneDrag();

    // --- the host's section view ------------------------------------------
    // Reads the document's section planes and clips the OpenGL drawing with
    // them (GL_CLIP_PLANE0-2, in model space under the current model-view
    // matrix); without a section the planes are left off.
    void SetupSectionClipPlanes();
    // Reads the document's section planes into the members below.
    void ReadSection();
    // Switches the three clip planes off again.
    static void EndSectionClipPlanes();
    // Whether a model point survives the section (always without one).
    bool SectionKeeps(double x, double y, double z) const;
    int m_bSectionActive = 0;
    // The planes (a, b, c, d: a x + b y + c z + d >= 0 stays) and whether
    // the second and third are set.
    double m_adSectionPlanes[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int m_anSectionFlags[2] = {0, 0};

    // --- model picks (CDocViewModelPick.cpp) ----------------------------------
    // What a model pick found: the mesh (a sub-mesh's parent) or cloud, the
    // vertex or point index in it, and its model position.
    struct ModelPick_s {
        bool hit = false;
        ReEntity* entity = nullptr;
        int index = -1;
        std::array<double, 3> point{};
    };
    // The vertex or cloud point at a window position under the matrices of
    // the last repaint.  In the shaded modes the front triangle under the
    // cursor gives its corner nearest the cursor (less than 7 pixels away),
    // and a cloud point within 7 pixels wins over it; in the line modes the
    // nearest vertex or point within 7 pixels, hidden or not.
    ModelPick_s PickOnModel(int x, int y) const;
    // 1 and the model point on a hit; 0 and the point untouched on a miss.
    int PickPointOnModel(int x, int y, RePoint<double>& point) const;
    // The vertex or point index and its entity on a hit; -1 and the entity
    // untouched on a miss.
    int PickMeshAt(int x, int y, ReEntity*& entity) const;
    // The vertex of a half-edge mesh less than 3 pixels from the cursor,
    // taken around the face under the cursor (or with a corner in reach);
    // with an editor, movable feature-line vertices win.  Null when none.
    const ReHEVertex* PickFeatureLineVertex(const ReHEMesh& mesh, ViewPoint cursor, ReHEFeatureLineEdit* editor) const;
    // Depth at a window position of the plane through three projected
    // corners (window x, y and depth); 1e12 when the triangle is seen edge-on.
    static float TriangleDepthAt(double x, double y, const std::array<float, 3>& p0, const std::array<float, 3>& p1,
                                 const std::array<float, 3>& p2);

    // The model-view matrix of a model: the view's, times the model's
    // placement in an assembly.
    static void PlacedModelView(const double view[16], const DocViewModel& m, double out[16]);
    // For every shown mesh and cloud of the view's models, one flag per face
    // or point: 1 where the viewer sees it inside the window rectangle (not
    // covered by a nearer face of any shown mesh), under the matrices of the
    // last repaint.
    std::unordered_map<const ReEntity*, std::vector<unsigned char>> VisibleElements(double x0, double y0, double x1,
                                                                                   double y1) const;

    // --- brush (CDocViewBrush.cpp) ---------------------------------------
    // Window position and depth of every vertex of a mesh under the matrices
    // of the last repaint.
    void UpdateViewVertexCache(const ReMesh& mesh);
    // Paints (select 1) or clears (0) the faces around a window position
    // that face the viewer and are connected to the face under it, within
    // the brush radius; the number of faces reached, 0 over no face.
    int BrushSelectAt(ReMesh& mesh, ViewPoint at, int select);
    // Selects the unselected islands that the selected faces enclose and
    // that face the viewer; 0 for a null mesh or one without selected faces.
    int FillSelectionHoles(ReMesh* mesh);
    std::vector<std::array<float, 3>> m_ViewVertexCache;
    const ReMesh* m_pViewVertexCacheMesh = nullptr;
    int m_bBrushPending = 0;
    // While a stroke paints a hidden mesh through its shown sub-meshes: one
    // flag per face of the mesh, 1 where a shown sub-mesh holds the face.
    // The brush reaches no other face.  Null for a shown mesh.
    const std::vector<char>* m_pBrushFaceMask = nullptr;
    // Vertices follow the faces: selected when a live selected face uses
    // them.
    static void SyncSelectedVertices(ReMesh& mesh);
    // The faces and points a GL_SELECT pass over a window rectangle names
    // (as entity and element), under the matrices of the last repaint; the
    // view's context must be current.
    std::vector<std::pair<ReEntity*, int>> SelectElementsInRect(double x0, double y0, double x1, double y1);

    // --- selection box (CDocViewBox.cpp) -------------------------------------
    // The part's box; null when the document object is no part.
    DocViewSelectionBox* SelectionBox() const;
    // Eye position of a handle: 1 the middle of the near face, 2 of the far.
    static std::array<double, 3> SelectionBoxHandle(const DocViewSelectionBox& box, int handle);
    // The handle of the shown box less than 4 pixels from a window
    // position under the matrices of the last repaint (the near one first);
    // 0 when none.
    int SelectionBoxHandleAt(int x, int y) const;
    // When the part wants a box: the box over a window rectangle, in depth
    // from the nearest to the farthest element the rectangle picked
    // (m_adPickDepth), in the eye space of the view; shown.  A perspective
    // view or an empty pick leaves the box hidden.
    void MakeSelectionBox(double x0, double y0, double x1, double y1, bool enclosedOnly);
    // Moves the dragged face of the box to the depth where the cursor's
    // line passes the box's axis; a face dragged past the other one
    // exchanges the two and the handle becomes the other's.  0 when the
    // view looks along the axis or the line never meets it.
    int DragBoxFace(DocViewSelectionBox& box, int& handle, int x, int y) const;
    // Combines the faces and points inside the box with the selection: with
    // the box's enclosed-only rule faces wholly inside, else faces that
    // touch it.
    void RepickInSelectionBox(int combineMode, bool subtract);
    // Draws the shown box (dotted, with its handles when it has them; solid
    // while a handle is dragged).
    void DrawSelectionBox();
    int m_bPageGesture = 0;  // a page took the left button's press
    int m_nHoverHandle = 0;  // the box handle under the cursor
    int m_nDragHandle = 0;   // the box handle being dragged
    int m_nSavedToolMode = VTM_SELECTRECT;
    // Window depths (-1 near, 1 far) of the nearest and farthest element
    // the last region selection picked.
    bool m_bPickDepth = false;
    double m_adPickDepth[2] = {1, -1};

private:
    void RunPendingPicks(const std::vector<DocViewModel>& models);
    void FinishBrushStroke(int combineMode);
    // The front-most face facing the viewer under a window position, from
    // the view-vertex cache; -1 when none.
    int FaceUnder(const ReMesh& mesh, double x, double y, float* depth) const;
    // Runs one GL_SELECT pass of the models under a pick matrix around the
    // window rectangle; false when the buffer could not hold the hits.
    bool SelectPass(const std::vector<DocViewModel>& models, double x0, double y0, double x1, double y1,
                    int pickElements, std::vector<uiPickHit_s>& hits);
    // The entity (and element) the pick's hits name nearest to the viewer.
    void NearestHit(const std::vector<uiPickHit_s>& hits, ReEntity*& entity, int& element) const;
public:
    // What a hover or click pass's records name: a handle or curve end
    // point is taken before anything else (nearest of them); otherwise the
    // nearest record, and of records at equal depth the one whose object
    // has the larger or equal type code.
    uiPickResult_s NearestPick(const std::vector<uiPickHit_s>& hits) const;
    // Whether a model the view drew last holds the entity, or its preview
    // list the object.
    bool Holds(const ReObject* object) const;
    // The models the last repaint drew, with their placements.
    const std::vector<DocViewModel>& DrawnModels() const { return m_LastModels; }
private:
    void SetEntitySelected(ReEntity* entity, int select);
    // The Delete key: the add-in deletes the selected entities and elements.
    void DeleteSelection();
    // Drops the hovered and picked entities when no shown model holds them
    // any more.
    void ForgetGoneEntities();
    void SaveViewMatrices();
    void RedrawView();
    // The repaint that runs a hover pick waits until the window's queue is
    // empty, as a window's paint does: moves in a row share one repaint, and
    // a press that follows the move makes it unneeded (the click's repaint
    // picks).
    void RequestHoverRepaint();
    void UpdateCursor();
    std::unique_ptr<uiOpenGLSelection_c> m_pSelection;
    std::vector<DocViewModel> m_LastModels;
    HWND m_hWnd = nullptr;

    HRESULT OnViewEvent(DISPID id, DISPPARAMS* params);
    // Stops the view events and drops the sink.
    void ReleaseSink();
    DocViewPartSettings PartSettings() const;

    long m_nRefs = 1;
    CReveng* m_pAddin = nullptr;
    IKestoraModelView* m_pView = nullptr;  // own reference
    CKestoraDocument* m_pDoc = nullptr;    // borrowed: the document object owns the controller
    IDispatch* m_pSink = nullptr;  // own reference
    std::unique_ptr<uiOpenGLRender_c> m_pRenderer;
    std::vector<uiLight_s> ReadLights() const;
    bool AppearanceDialogOpen() const;
};
