// uiCurveSectionPage_c: the curve page.  The user picks a mesh or point
// cloud of the part, chooses where curves come from (parallel sections or
// sections along a guide curve, the mesh's borders, or a curve file), gets
// fitted curves, refits and edits them, sees the section curves' deviation
// needles, and commits the curves as one sketch of the part with OK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "curve/CurvePageCurves.h"
#include "kernel/ReGeometry.h"
#include "pages/CKestoraControl.h"
#include "pages/uiBaseWizardPage.h"
#include "pages/uiPageListBox.h"

class uiPageOperation_c;
class CDocView;
class CKestoraREFeatureManager;
class CTalvexModel;
class ReAuxPlane;
class ReEntity;
class ReObject;
class ReMesh;
class RePointCloud;

// The page in its part's views: the mouse over a view (no button held), a
// click's pick (after the view has picked), and the page's drawing at the
// end of every frame.
void CurvePageMouseMove(IKestoraPageHandler5* page, CDocView* view, int x, int y);
void CurvePageViewPicked(IKestoraPageHandler5* page);
void CurvePageDraw(IKestoraPageHandler5* page, CDocView* view);

// Whether a host face is flat: its surface's normals at its parameter box's
// corners and middle agree and its points there lie in one plane.
bool HostFaceIsPlanar(IKestoraFace* face);

// A mesh vertex or cloud point picked in the view: its index in its owner
// (-1: none) and the owner (null: none).
struct PickedElement_s {
    int index = -1;
    ReEntity* owner = nullptr;

    void Reset() { *this = PickedElement_s(); }
    bool IsValid() const { return index != -1 && owner; }
    bool operator==(const PickedElement_s&) const = default;
    // The element's point; the origin for an owner that is neither a mesh
    // nor a cloud, or an index out of range.
    RePoint<double> GetPosition() const;
};

// One reference of the section direction: a point picked on the working
// entity, or a host object with its selection kind.
struct DirectionReference_s {
    PickedElement_s pick;
    CComPtr<IUnknown> object;
    long kind = 0;
    // Points (picks, vertices, reference points, sketch points) make a
    // direction two at a time; the other kinds give one on their own.
    bool IsPoint() const { return pick.IsValid() || kind == 3 || kind == 6 || kind == 25; }
};

// Which section inputs are set (bit mask).  A guide curve excludes the
// other two.
enum CurveDefinition_e { CD_REFPOINT = 0x1, CD_DIRECTION = 0x10, CD_GUIDECURVE = 0x100 };

// Control ids of the page.
enum CurvePageControl_e : long {
    IDC_CRV_ENTITY_GROUP = 1001,
    IDC_CRV_ENTITY = 1002,
    IDC_CRV_SOURCE_GROUP = 1003,
    IDC_CRV_SECTIONS = 1004,
    IDC_CRV_BOUNDARIES = 1005,
    IDC_CRV_SECTION_GROUP = 1006,
    IDC_CRV_REVERSE = 1007,
    IDC_CRV_REFPOINT_LIST = 1008,
    IDC_CRV_DIRECTION = 1009,
    IDC_CRV_SPACING = 1010,
    IDC_CRV_COUNT = 1011,
    IDC_CRV_CURVES_GROUP = 1012,
    IDC_CRV_SMOOTH_LABEL = 1013,
    IDC_CRV_SMOOTHNESS = 1014,
    IDC_CRV_ADD_POINT = 1016,
    IDC_CRV_DELETE_POINT = 1017,
    IDC_CRV_BREAK = 1018,
    IDC_CRV_TRIM = 1019,
    IDC_CRV_BREAK_NONE = 1020,
    IDC_CRV_BREAK_TANGENT = 1021,
    IDC_CRV_BREAK_CURVATURE = 1022,
    IDC_CRV_APPLY = 1025,
    IDC_CRV_EDIT_LABEL = 1026,
    IDC_CRV_THICKNESS = 1027,
    IDC_CRV_RADIUS = 1028,
    IDC_CRV_CLOSE = 1029,
    IDC_CRV_CURVE_LIST = 1023,
    IDC_CRV_EDIT_POINT_LIST = 1024,
    IDC_CRV_ENTITY_LIST = 1030,
    IDC_CRV_DIRECTION_LIST = 1031,
    IDC_CRV_REFPOINT = 1032,
    IDC_CRV_FILE = 1050,
    IDC_CRV_READ_FILE = 1051,
};

class uiCurveSectionPage_c : public uiBaseWizardPage_c {
public:
    uiCurveSectionPage_c();
    ~uiCurveSectionPage_c() override;


    int CreatePage() override;
    // Control visibility and checks from the source mode, definition and
    // edit mode.
    void UpdateControls();
    // Produces the curves (or the pending edit's previews) again and, for
    // sections of a mesh, their deviation needles.
    void Recompute();
    // Changes the definition mask by the guide-curve rule; sets the
    // recompute flag.
    void SetDefinitionBit(int bit, bool on);
    // The section inputs as the view picks and the host's selections set
    // them (each also sets its definition bit).
    void SetReferencePoint(const RePoint<double>& p);
    void SetDirection(const ReVector<double>& d);
    void SetGuideCurve(std::unique_ptr<ReBCurve> guide);
    // The working entity: a mesh or a point cloud of the part's model (null:
    // none).  The borders are searched again.
    void SetWorkingEntity(ReEntity* entity);
    // Reads a curve file into the curves (imported mode).
    void ImportCurves(const std::wstring& path);
    // The section planes of the current definition and number boxes.
    std::vector<RePlane> BuildSectionPlanes() const;
    void ShowEntityMessage();
    // Document unit: metres per unit, and its name.
    double GetDocumentUnit(std::wstring& name) const;
    // The smoothness the page's box shows.
    double GetShownSmoothness() const { return m_numSmoothness.GetValue(); }

    CurvePageCurves m_Curves;
    ReEntity* m_pWorkingEntity = nullptr;
    ReMesh* m_pWorkingMesh = nullptr;
    RePointCloud* m_pWorkingCloud = nullptr;
    int m_nRecompute = 1;
    int m_nDefinition = 0;
    std::unique_ptr<RePoint<double>> m_pReferencePoint;
    ReVector<double> m_Direction;
    std::unique_ptr<ReBCurve> m_pGuideCurve;
    std::vector<RePlane> m_SectionPlanes;
    // The mesh's cut by each section plane, as the section curves came from
    // it; the needles measure against it.
    std::vector<std::vector<std::vector<RePoint<double>>>> m_SectionCuts;
    int m_nBoundaryStale = 1;
    std::vector<std::vector<int>> m_BoundaryCache;  // mesh vertex or cloud point ids of each border loop
    double m_dSpacing = 0.0;
    int m_nSectionCount = 5;
    double m_dThickness = 0.0;
    double m_dRadius = 0.0;
    double m_dUnitFactor = 1.0;
    std::wstring m_strUnit = L"m";
    int m_nDeviationOn = 0;
    std::wstring m_strMessage;  // the message the page shows
    int m_bCommitted = 0;       // OK sent the curves to the part

    // --- picks in the view
    // What a pick in the view means, as the focused input says: 1009 a
    // direction point, 1032 the reference point, 1023 a curve, 0 nothing.
    long m_nPickTarget = 0;
    void SetPickTarget(long target);
    PickedElement_s m_HoveredElement;
    RePoint<double> m_HoveredPoint;
    int m_nHoveredCurve = -1;  // the curve under the cursor while curves are picked
    // The direction's references, oldest first, at most two.
    std::vector<DirectionReference_s> m_DirectionRefs;
    // The host object box 1032 took the reference point from.
    CComPtr<IUnknown> m_pRefPointObject;
    long m_nRefPointKind = 0;
    // A click in the view: the hovered element (or curve) is taken for the
    // focused input.
    void OnViewPick();
    void OnViewMouseMove(CDocView* view, int x, int y);
    void DrawInView(CDocView* view);
    // Adds a direction reference by the rules of the direction list (a
    // pick already held is removed again; a third point drops the oldest; a
    // reference that is no point stands alone), then sets the direction
    // from them.  False when the object gives no direction and is refused.
    bool AddDirectionReference(DirectionReference_s ref);
    // The direction from the references: two points give second minus
    // first, a plane or face its normal, a sketch line its direction, an
    // arc or spline the guide curve.  keepOnFailure: coincident points
    // leave the definition as it was (a view pick); otherwise the
    // direction is cleared.
    void DirectionFromReferences(bool keepOnFailure);
    // The texts of the direction references, oldest first ("Point%d@Mesh",
    // "Point%d@Point Cloud", or the host object's kind).
    std::vector<std::wstring> DirectionItems() const;
    // Rows selected in the edit-point list (1024), as the points they name:
    // indices into the added points, or into the selected curve's discrete
    // curve for delete and break points; drawn in red while shown.
    std::vector<int> m_MarkedRows;
    int m_bShowMarkedRows = 0;
    // The edit tool's point under the cursor: a point of the working data
    // (added points, laid into the curve's section plane) or of the
    // selected curve's polyline (delete and break points); whether it is
    // one of the tool's points already.
    PickedElement_s EditPointUnder(CDocView& view, int x, int y);
    int m_bHoveredPointListed = 0;
    // A click on the hovered edit point: adds it to the tool's points, or
    // takes it out when it is there already.  False outside the point tools.
    bool TakeEditPoint();
    // Hovered needle: curve and needle index (-1: none), and the cursor.
    int m_anHoveredNeedle[2] = {-1, -1};
    int m_anCursor[2] = {0, 0};

    // --- the lists: the working entity (1030), the direction's references
    // (1031), the reference point (1008), the curves (1023) and the active
    // edit tool's points (1024).  Their rows follow the page's state
    // (RefreshLists); the user's deletions come back through the handlers.
    uiPageListBox_c m_EntityList, m_DirectionList, m_RefPointList, m_CurveList, m_EditPointList;
    void RefreshLists();
    // The rows each list shows now.
    std::vector<std::wstring> EntityRows() const;
    std::vector<std::wstring> RefPointRows() const;
    std::vector<std::wstring> CurveRows() const;
    std::vector<std::wstring> EditPointRows() const;
    // Deferred list work, run by the page manager after the list's event.
    void OnListFocus(long code) override;
    void OnListCleared(long code) override;
    void OnListItemDeleted(long code, long item) override;

protected:
    HRESULT OnPageClosing(long reason) override;
    HRESULT OnPageClosed() override;
    long HelpTopic() const override;
    HRESULT OnOptionChosen(long id) override;
    HRESULT OnButtonPressed(long id) override;
    HRESULT OnNumberEdited(long id, double value) override;
    HRESULT OnSelectionOffered(long id, IUnknown* object, long kind, long value, VARIANT_BOOL* take) override;
    HRESULT OnSelectionBoxFocused(long id) override;
    HRESULT OnSliderMoved(long id, double position) override;
    HRESULT OnMenuEntryChosen(long id) override;
    HRESULT OnMenuEntryState(long id, long* state) override;

private:
    // Sections, borders or nothing, by the source mode; then fitted.  False
    // when the user stopped the sections or the kernel refused them: the
    // curves, planes and cuts are as they were.
    bool GenerateCurves();
    // The cuts of `sections` into `lines` (with each line's plane) and `cuts`
    // (by plane); false when stopped or refused.
    bool ComputeSectionLines(const std::vector<RePlane>& sections, uiPageOperation_c& op,
                             std::vector<std::unique_ptr<ReScanLine>>& lines, std::vector<int>& planes,
                             std::vector<std::vector<std::vector<RePoint<double>>>>& cuts);
    void ComputeBoundaryLines(std::vector<std::unique_ptr<ReScanLine>>& lines);
    void Refit();
    void EditTool(long id, CurveEditMode_e mode);
    void TellUser(unsigned id) const;
    // Hands the views what the page shows (planes, curves, previews,
    // needles and envelopes) as temporary objects of the part's model, then
    // redraws them.  Every handler that changes the lists ends here, so the
    // views never hold an object the page has dropped.
    void Redraw();
    void SyncDisplay();
    void SelectCurvesAndShow(const std::vector<int>& curves);
    // Repaints the views without handing them anything new.
    void RedrawOnly();
    int* PickFilter() const;
    const std::vector<std::vector<std::vector<RePoint<double>>>>* SectionCuts() const;
    void RestorePickFilter();
    int m_nSavedPickFilter = 0;
    int m_bPickFilterSaved = 0;

    CKestoraOption m_optFile, m_optSections, m_optBoundaries;
    CKestoraOption m_optBreak[3];
    CKestoraSelectionbox m_selEntity, m_selDirection, m_selRefPoint;
    CKestoraNumberbox m_numSpacing, m_numCount, m_numThickness, m_numRadius, m_numSmoothness;
    CKestoraButton m_btnReadFile, m_btnApply, m_btnReverse;
    // The edit tools (add, delete and break points, trim), each with its
    // picture; the active one shows pressed.
    CKestoraBitmapButton m_btnTools[4];
    CKestoraLabel m_lblSmoothness, m_lblEditTools;
    CComPtr<IKestoraPageGroup> m_pSectionGroup;
    std::vector<std::unique_ptr<ReAuxPlane>> m_PlaneObjects;  // the section planes as drawn
    std::vector<ReObject*> m_Shown;                           // handed to the model's temporary objects
    int m_bHidden = 0;                                        // closing: nothing is shown
    // Each list's rows as last shown (entity, direction, reference point,
    // curves, edit points).
    std::vector<std::wstring> m_ListRows[5];
    void CreateLists(IKestoraPageGroup* entity, IKestoraPageGroup* curves);
    void OnListEvent(long code, DISPID event, long row, const std::wstring& name);
    // The list of a list code (null for none), and which list shows the
    // pick target's look.
    uiPageListBox_c* ListOf(long code);
    void ShowFocusLook(long code);
};
