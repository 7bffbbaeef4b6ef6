// The renderer of one view: draws a part's scan entities and preview objects
// into the view's current OpenGL context.  Meshes and point clouds are drawn
// from buffer objects and surfaces, half-edge meshes and sub-meshes from
// display lists, all kept in the renderer's cache and rebuilt only when an
// entity changes.  Drawing reads the model and never writes it.
#pragma once

#include "view/uiArrow.h"

#include <functional>

#include "view/uiDisplayCache.h"
#include "view/uiModelPicture.h"
#include "view/uiRenderTypes.h"
#include "view/uiTextRenderer.h"

#include <list>
#include <unordered_map>
#include <string>
#include <vector>

class ReAuxAxis;
class ReAuxPlane;
class ReBCurve;
class ReBSurface;
class ReEntity;
class ReHEMesh;
class ReHESubMesh;
class ReMesh;
class ReModel;
class RePointCloud;
class ReQuadricCone;
class ReQuadricCylinder;
class ReQuadricPlane;
class ReQuadricSphere;
class ReScanLine;
class ReSubMesh;
class uiMeshInstance_c;
class utFlag_c;

class uiOpenGLRender_c {
public:
    uiOpenGLRender_c() = default;
    uiOpenGLRender_c(const uiOpenGLRender_c&) = delete;
    uiOpenGLRender_c& operator=(const uiOpenGLRender_c&) = delete;

    // Opens a display pass: saves the whole GL state, takes over the
    // document's lights (at most two directional ones), sets the material
    // and the pass's view scale (pixels per model unit) and display mode.
    void BeginRender(double viewScale, int displayMode, const std::vector<uiLight_s>& lights);
    // Closes the pass and gives the caller its GL state back.
    void EndRender();

    // Hidden-line modes: depth of every shown mesh without colour, then (grey
    // mode) the edges behind it in grey.
    void DrawDepthPrePass(const ReModel& model, const std::list<ReObject*>& temporaryObjects);
    void DrawHiddenEdges(const ReModel& model, const std::list<ReObject*>& temporaryObjects);
    // The model pass: clouds, opaque meshes, half-edge meshes, sub-meshes,
    // scan lines, translucent meshes back to front, the hovered entity's box,
    // surfaces, curves, quadrics and reference planes.
    void DrawModel(const ReModel& model);
    // The preview objects of the pages, in list order (each run of mesh
    // instances nearest first).
    void DrawObjectList(const std::list<ReObject*>& temporaryObjects);
    // A key of everything DrawModel's picture depends on in this pass (the
    // matrices, viewport, lights, display mode, and each entity's flags,
    // colour, dimming and drawing data, which it brings up to date), so that
    // a kept picture of the model can stand in for drawing it again; false
    // when the model holds entities the key does not cover, or in a mode
    // whose model passes draw the previews too.  In a parallel view the
    // depth scale and offset of the projection stay out of the key and come
    // back in `depth` (a kept picture's depth can be carried over to new
    // ones); otherwise they are in the key and `depth` is left as it is.
    bool ModelPictureKey(const ReModel& model, std::uint64_t& key, uiModelPicture_c::DepthMap& depth);
    // The model's passes (depth pre-pass, hidden edges, model pass) under
    // the previews of `temporaryObjects`.  With `keepPicture` the picture of
    // the host's content and the model is kept after the model pass, and a
    // later pass whose host content and model key match copies it back in
    // place of the three passes (only the previews change then).
    void DrawModelPasses(const ReModel& model, const std::list<ReObject*>& temporaryObjects, bool keepPicture);

    // Entity drawers.
    void DrawPointCloud(const RePointCloud& cloud);
    void DrawMesh(const ReMesh& mesh);
    // A preview placed by a map: the source mesh's buffers under the map, in
    // the preview colour, as a copy of the source's live faces would look.
    void DrawMeshInstance(const uiMeshInstance_c& instance);
    void DrawTransparentMesh(const ReMesh& mesh);
    void DrawSubMesh(const ReSubMesh& subMesh);
    void DrawHEMesh(const ReHEMesh& mesh);
    void DrawHESubMesh(const ReHESubMesh& subMesh);
    void DrawScanLine(const ReScanLine& line);
    void DrawBSurface(const ReBSurface& surface);
    void DrawBCurve(const ReBCurve& curve);
    void DrawAuxPlane(const ReAuxPlane& plane);
    void DrawCylinder(const ReQuadricCylinder& cylinder);
    void DrawCone(const ReQuadricCone& cone);
    // A cylinder or cone: radius r0 at the origin to r1 at `length` along the
    // axis, over the angles of its extrusion profile (all round without one).
    template <class Quadric>
    void DrawCircularQuadric(const Quadric& q, double r0, double r1, double length);
    void DrawPlane(const ReQuadricPlane& plane);
    void DrawSphere(const ReQuadricSphere& sphere);
    void DrawHoveredBox(const ReEntity& entity);
    void DrawAuxAxis(const ReAuxAxis& axis);
    // A preview point: a red dot of five pixels.
    void DrawMarkerPoint(double x, double y, double z);
    // Text at a model position (its left end on the baseline), in the
    // current colour; false when no font could be loaded.
    bool DrawText(double x, double y, double z, const std::wstring& text, int pixelHeight = 14);
    // Width in pixels of the text DrawText sets at that height; 0 without a font.
    int TextWidth(const std::wstring& text, int pixelHeight = 14);

    // While the view moves: large meshes draw the kernel's lighter copy
    // (built when missing) and large clouds every second point.  Stays set
    // until the next call; returns the switch.
    bool SetSimplified(bool on) { return m_bSimplified = on; }
    bool m_bSimplified = false;
    // Meshes below this many faces always draw in full (they are quick).
    static constexpr int kMinFacesToSimplify = 10000;
    // Clouds drawing more points than this thin out while the view moves.
    static constexpr int kMinPointsToThin = 200000;
    // Shaded previews placed by a map draw a coarse copy of their mesh when
    // that copy has at most half the faces: grid cells of a pixel where they
    // show, larger when the previews of one mesh together would draw more
    // than the budget's faces, but never above the largest size (so their
    // outline stays within a few pixels).  The budget keeps a change of many
    // large previews to about a tenth of a second in the software renderer.
    static constexpr double kPreviewCellPixels = 1.0;
    static constexpr double kPreviewMaxCellPixels = 4.0;
    double m_dPreviewFaceBudget = 400000;

    // The markers of the part (the model container's list): kind 3 as a
    // green dot in a black ring (red when selected), over everything.
    void DrawMarkers(const std::list<utFlag_c>& markers);
    // The arrow over everything: a shaft of its length and a head, lit,
    // their thickness fixed on screen (grey; magenta when selected).
    void DrawArrow(uiArrow_c arrow);
    // The selected triangles of a see-through mesh, solid in the selection
    // colour (the selection material is set for any object).
    void DrawSelectedTriangles(const ReObject& object);
    void DrawFlagMarker(const utFlag_c& marker);
    // Text at a window position under the caller's window projection, in a
    // COLORREF colour (red in the low byte), in the 16-pixel bold face; with
    // `extent` only measures it (width, height).
    bool DrawText(int x, int y, const std::wstring& text, unsigned long colour, int* extent = nullptr);

    // What the last pass drew.
    struct FrameStats {
        int simplifiedMeshes = 0;       // meshes drawn from their lighter copy
        long long meshTriangles = 0;    // mesh faces sent (lit passes)
        long long cloudPoints = 0;      // cloud points sent
        int markers = 0;                // markers drawn
        int coarseInstances = 0;        // previews drawn from a coarse copy
        int culledCoarseInstances = 0;  // of those, drawn without the faces turned away from the eye
        bool modelPictureReused = false;  // the model's kept picture stood in for its passes
    };
    FrameStats m_Stats;

    // Size of a cloud's points in pixels in this pass.
    int PointSizeFor(const RePointCloud& cloud) const;
    uiDisplayCache_c& Cache() { return m_Cache; }

    // Set by the view controller for each pass: a selected entity keeps its
    // own colour while the host's appearance dialog is open.
    bool m_bAppearanceDialogOpen = false;
    // A page is open: meshes do not show their defect overlay.
    bool m_bPartBusy = false;
    // While a page is open: whether an entity is not the page's subject and
    // is drawn in grey; empty: nothing is dimmed.
    std::function<bool(const ReEntity&)> m_DimTest;
    bool Dimmed(const ReEntity& entity) const { return m_bPartBusy && m_DimTest && m_DimTest(entity); }
    double m_dViewScale = 1.0;
    int m_nDisplayMode = RDM_SHADED;
    int m_nLightCount = 0;

private:
    void SetTwoSidedMaterial(const ReColor& front, bool complementBack, float alpha);
    void DrawMeshEdges(const ReMesh& mesh, uiMeshBuffers_s& buffers, bool perElement);
    void DrawMeshFaces(const ReMesh& mesh, uiMeshBuffers_s& buffers, bool dimmed, bool simplified);
    bool UseSimplified(const ReMesh& mesh, uiMeshBuffers_s& buffers);
    void DrawTranslucentTextured(const ReMesh& mesh, uiMeshBuffers_s& buffers, const std::vector<int>& order);
    void DrawMeshDepth(const ReMesh& mesh);
    // Runs `draw` with the instance's map multiplied onto the model-view
    // matrix (and normals renormalised when the map is not a rotation).
    void UnderInstanceMap(const uiMeshInstance_c& instance, const std::function<void()>& draw);
    // Pixels per model unit of the source mesh where the instance shows (at
    // its nearest point to the eye in a perspective view), from the current
    // matrices and viewport; 0 when they do not tell.
    double InstancePixelsPerUnit(const uiMeshInstance_c& instance) const;
    // The coarse copy a shaded instance draws, or null for the full faces.
    const uiMeshBuffers_s::ClusterCopy* InstanceCoarseCopy(const uiMeshInstance_c& instance, uiMeshBuffers_s& buffers);
    // The side (GL_BACK or GL_FRONT) whose faces of the coarse copy's
    // forward run the instance may leave out (the reversed run the other
    // side), or 0 to draw them all: only for a copy that closes up, seen
    // whole from outside it, so that every pixel it covers still shows a
    // face of it turned towards the eye.
    GLenum CoarseCopyCulledFaces(const uiMeshInstance_c& instance, const uiMeshBuffers_s::ClusterCopy& copy) const;
    void DrawSubMeshTriangles(const ReSubMesh& subMesh);
    ReColor EntityColour(const ReEntity& entity) const;

    uiDisplayCache_c m_Cache;
    uiModelPicture_c m_ModelPicture;
    // Shown instances per source mesh in the object list being drawn.
    std::unordered_map<const ReMesh*, int> m_InstancesOf;
    uiTextRenderer_c m_Text;
    uiTextRenderer_c m_LabelText{true};
    bool m_bInPass = false;
};
