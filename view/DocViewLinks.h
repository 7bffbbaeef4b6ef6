// What a view controller needs of the rest of the add-in: the event sink on
// its view, the document object that owns it, and the view settings a part
// shares with its views.  The add-in module fills this table when it starts;
// entries left null fall back as noted.
#pragma once

#include <functional>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/RePoint.h"
#include "kestora/kestora.h"

#include <cstdint>

class CDocView;
class CKestoraDocument;
class CReveng;
class CTalvexModel;
class ReEntity;
struct ViewPoint;

// A scan model a view draws: the part's own, or a component's under its
// placement in an assembly (a column-major GL matrix).
struct DocViewModel {
    CTalvexModel* pModel = nullptr;
    bool bPlaced = false;
    double adPlacement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The last plane section of a part's shown meshes: its plane, a signature
// of the meshes it was cut from (their identity, sizes and geometry) and
// its points.
struct DocViewSectionCache {
    bool bValid = false;
    double adPlane[4] = {0, 0, 0, 0};
    std::uint64_t nSignature = 0;
    std::vector<RePoint<double>> points;
};

// The part's selection box: a box in the eye coordinates of the view in
// which a rectangle selection made it, with that view's matrices.  Flags of
// the box: shown, selected (a handle is dragged), and kSelectionBoxWanted
// (the next rectangle selection makes the box and shows its handles).
struct DocViewSelectionBox {
    ReBox box;
    double adModelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double adProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int anViewport[4] = {0, 0, 1, 1};
    // The rectangle was dragged left to right: the box keeps what lies
    // wholly inside it.
    int bEnclosedOnly = 0;
};
constexpr DWORD kSelectionBoxWanted = RE_FLAG_CLASS_SPECIFIC;

// A part's settings that all its views share; all null when the document
// object is no part.
struct DocViewPartSettings {
    DocViewSectionCache* pSectionCache = nullptr;
    int* pPickFilter = nullptr;
    int* pSelectCombineMode = nullptr;
    int* pToolMode = nullptr;
    DocViewSelectionBox* pSelectionBox = nullptr;
};

struct DocViewLinks {
    using EventHandler = std::function<HRESULT(DISPID, DISPPARAMS*)>;
    // A sink advised on the view's events that passes each one to the
    // handler, with one reference for the caller; null: no view events.
    IDispatch* (*AdviseViewEvents)(IKestoraModelView* view, EventHandler handler) = nullptr;
    // Cuts a sink of AdviseViewEvents off its view and releases it.
    void (*UnadviseViewEvents)(IDispatch* sink) = nullptr;
    // The document object forgets the view and releases it with its
    // controller; null: the controller stays with the document.
    void (*RemoveView)(CKestoraDocument* doc, IKestoraModelView* view) = nullptr;
    // The settings of the document's part; null: none.
    DocViewPartSettings (*PartSettings)(CKestoraDocument* doc) = nullptr;
    // The scan models the document's views draw; null: none.
    std::vector<DocViewModel> (*ModelsToDraw)(CKestoraDocument* doc) = nullptr;
    // The document's Kestora document (borrowed); null: none.
    IKestoraDoc* (*HostDocument)(CKestoraDocument* doc) = nullptr;
    // Non-zero while a page of the part or of Kestora is open; null: never.
    int (*PartBusy)(CKestoraDocument* doc) = nullptr;
    // Selects (1) or deselects (0) an entity together with its feature in
    // Kestora's tree; null: only the entity's flag changes.
    void (*SelectEntity)(CKestoraDocument* doc, ReEntity* entity, int select) = nullptr;
    // Tells the user that a pick named more than the largest selection
    // buffer holds, so nothing was picked; null: nobody is told.
    void (*PickTooLarge)(CKestoraDocument* doc) = nullptr;
    // An open page of the part that shows its results in the views: told of
    // every mouse move over a view without a button held, and asked to draw
    // at the end of every frame (the view's matrices current); null: none.
    void (*PageMouseMove)(CKestoraDocument* doc, CDocView* view, int x, int y) = nullptr;
    void (*PageDraw)(CKestoraDocument* doc, CDocView* view) = nullptr;
    // The open pages that take the left button in a view.  PageLButtonDown:
    // non-zero when a page takes the press; the view's own tool then
    // starts nothing, and the moves with the button held go to
    // PageMouseDrag until the release.  PageLButtonUp is told of every
    // release that followed a press in the view; non-zero when a page used
    // it, and the view then neither picks nor selects.  null: no page takes
    // the button.
    int (*PageLButtonDown)(CKestoraDocument* doc, CDocView* view, int x, int y) = nullptr;
    void (*PageMouseDrag)(CKestoraDocument* doc, CDocView* view, int x, int y) = nullptr;
    int (*PageLButtonUp)(CKestoraDocument* doc, CDocView* view, int x, int y) = nullptr;
    // Whether a mesh is drawn dimmed while a page is open: it is not what
    // the page works on; null: nothing is dimmed.
    int (*EntityDimmed)(CKestoraDocument* doc, const ReEntity* entity) = nullptr;
    // The Delete key in a view: the add-in's delete command on the
    // document's selection; null: the key does nothing.
    void (*DeleteSelection)(CReveng* addin, CKestoraDocument* doc) = nullptr;
    // The view's selection of faces or points changed; the part's open
    // pages that work on it are told.  null: nobody is told.
    void (*SelectionChanged)(CKestoraDocument* doc) = nullptr;
    // A finished lasso or polygon, or a dragged rectangle as its closed
    // five-point outline in the window, offered to an open page that works
    // on screen regions itself; non-zero when the page took it (the view
    // then selects nothing).  add: Ctrl was held.  null: the view selects.
    int (*PageRegionTool)(CKestoraDocument* doc, CDocView* view, const std::vector<ViewPoint>& outline, int add,
                          int rectangle) = nullptr;
    // Whether Kestora's drawing preferences let the views draw in full
    // while its view tools are used; null: always.
    bool (*ViewDrawingAllowed)() = nullptr;
};

void SetDocViewLinks(const DocViewLinks& links);
const DocViewLinks& GetDocViewLinks();
