// The headless Kestora host as the runner and the tests drive it: what a
// user does (open, save, commands, page controls, message-box answers,
// selection) and what can be observed (documents, features, messages,
// progress, pictures of the views).
#pragma once

#include "kestora/kestora.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestora {

// The registry key under HKEY_LOCAL_MACHINE where add-ins enter themselves:
// SOFTWARE\Kestora\<release>\Addins\{CLSID}. The host reads every release key.
inline constexpr const wchar_t* kHostRegistryRoot = L"SOFTWARE\\Kestora";
inline constexpr const wchar_t* kReleaseKeyName = L"Kestora 31";
inline constexpr const wchar_t* kDefaultRevision = L"31.2";

struct HostOptions
{
  std::wstring revision = kDefaultRevision;
  std::wstring languageFolder = L"english";
  int viewWidth = 640;
  int viewHeight = 480;
};

struct MessageRecord
{
  std::wstring text;
  long icon = 0;
  long buttons = 0;  // 0: a message to read only (TellUser)
  long answer = 0;
  bool scripted = false;  // answered by a queued answer, not the default
};

struct FeatureInfo
{
  std::wstring name;
  std::wstring kind;     // "MacroFeature", "RefPlane", "Folder", "Origin"
  std::wstring progId;   // macro features
  std::wstring parent;   // folder or parent feature; empty at top level
  bool hidden = false;
  bool suppressed = false;
  bool selected = false;
  bool byAddin = false;  // a macro feature of an add-in class
  std::wstring message;  // what the add-in's validation said, if anything
};

// A control of the open page as the user sees it.
struct PageControlInfo
{
  long id = 0;
  std::wstring kind;     // "number box", "check box", "list", ...
  std::wstring caption;
  std::wstring value;    // what it shows: a number with its range, 0/1, the chosen item, ...
  bool visible = true;
  bool enabled = true;
  std::vector<std::wstring> items;  // the items of a list or combo box
  long current = -1;                // the chosen item; -1: none
  std::wstring bitmap;              // a bitmap button's picture file
};

struct ProgressEvent
{
  enum Kind { Started, Moved, Retitled, Ended } kind;
  long lower = 0, upper = 0, position = 0;
  std::wstring title;
};

struct AddinInfo
{
  std::wstring clsid;
  std::wstring title;
  std::filesystem::path path;
  bool connected = false;
  long cookie = 0;
};

class App;

class Host
{
public:
  explicit Host(const HostOptions& options = {});
  ~Host();  // disconnects add-ins, closes documents
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  IKestoraApp* Application() const;
  App& Impl() const { return *m_app; }

  // Add-ins. Registering runs the library's DllRegisterServer; connecting
  // reads the add-ins key, loads each library, creates the add-in object
  // through DllGetClassObject and calls ConnectToHost with a cookie.
  bool RegisterAddinLibrary(const std::filesystem::path& library, std::string* error);
  // With `onlyLibrary`, only the add-ins served by that library are connected.
  bool ConnectRegisteredAddins(std::string* error, const std::filesystem::path& onlyLibrary = {});
  void DisconnectAddins();
  std::vector<AddinInfo> Addins() const;

  // Documents.
  bool NewPart(std::string* error);
  bool NewDocument(long kind, std::string* error);  // kDocPart, kDocAssembly or kDocDrawing
  // Opens a document file (a part, or an assembly with its component parts).
  bool OpenPart(const std::filesystem::path& path, std::string* error);
  // Places a part file in the active assembly.
  bool InsertComponent(const std::filesystem::path& part, std::string* error);
  // Moves component `index` of the active assembly to a new placement, in
  // the layout of IKestoraMathTransform::ReadArrayData (turn by columns,
  // shift, scale).
  bool PlaceComponent(std::size_t index, const std::array<double, 16>& placement, std::string* error);
  bool Save(const std::filesystem::path& path, std::string* error);  // empty path: where it came from
  bool Close(std::string* error);
  IKestoraDoc* ActiveDocument() const;
  int DocumentCount() const;

  // File > Open and File > Save As through the add-ins' file items.
  bool OpenThroughAddin(const std::filesystem::path& path, std::string* error);
  bool SaveAsThroughAddin(const std::filesystem::path& path, std::string* error);
  // The Options button of the Open dialog with `path` chosen: runs the
  // options callback of the add-in's file item that takes its extension.
  bool PressOpenOptions(const std::filesystem::path& path, std::string* error);

  // A command of an add-in's command group (its enable callback is asked
  // first) or any callback the add-in registered, by name. A command that
  // answers S_FALSE did not act and counts as failed.
  bool RunCommand(const std::wstring& name, std::string* error);
  // The enable answer of a command's enable callback (-1: no callback).
  long CommandEnableState(const std::wstring& name);
  // The commands of the add-ins' command groups, in their order.
  std::vector<std::wstring> Commands() const;

  // The open property page, driven as a user would.
  bool HasOpenPage() const;
  std::wstring OpenPageTitle() const;
  // The message the open page shows (IKestoraPage::SetMessageText); empty: none.
  std::wstring OpenPageMessage() const;
  // The help topics opened so far: file and topic number.
  const std::vector<std::pair<std::wstring, long>>& HelpTopics() const;
  // The open page's controls in the order the page made them.
  std::vector<PageControlInfo> OpenPageControls() const;
  // A number outside a number box's or slider's range is clamped to it, as
  // the box does when the user types it; `note` then says so.
  bool PageSet(const std::wstring& control, const std::wstring& value, std::string* error,
               std::string* note = nullptr);
  bool PagePress(const std::wstring& control, std::string* error);
  bool PageOk(std::string* error);
  bool PageCancel(std::string* error);
  bool PageNext(std::string* error);
  bool PageBack(std::string* error);
  // The open page's undo button (the page's UndoRequested).
  bool PageUndo(std::string* error);
  // Takes item `index` (from 1) out of a selection box, as the user does
  // with the box's Delete: it leaves the selection and the page is told.
  bool PageRemove(const std::wstring& control, long index, std::string* error);
  // The open page's help button.
  bool PageHelp(std::string* error);
  // The open page's own menu (IKestoraPage::AddMenuEntry): each entry's id
  // and whether the page offers it now (its MenuEntryState).
  std::vector<std::pair<long, bool>> PageMenuEntries() const;
  // Picks an entry of the open page's menu by id or text, as the user does
  // from the view's right-click menu; fails when the page does not offer it.
  bool PageMenu(const std::wstring& entry, std::string* error);

  // Message boxes: queued answers are used first, then the defaults.
  void QueueAnswer(long answer);
  const std::vector<MessageRecord>& Messages() const;
  void SetMessageListener(std::function<void(const MessageRecord&)> listener);
  void SetProgressListener(std::function<void(const ProgressEvent&)> listener);

  // Selection and the feature tree of the active document.
  bool SelectFeature(const std::wstring& name, std::string* error);
  void ClearSelection();
  bool Undo(std::string* error);
  std::vector<FeatureInfo> Features() const;
  int AddinFeatureCount() const;
  int RebuildCount() const;  // of the active document

  // What a user does to the tree and the document (the events follow).
  bool DeleteSelection(std::string* error);
  bool RenameFeature(const std::wstring& name, const std::wstring& newName, std::string* error);
  bool SuppressFeature(const std::wstring& name, bool suppress, std::string* error);
  bool SetConfiguration(const std::wstring& name, std::string* error);  // made when missing, activated
  bool DeleteConfiguration(const std::wstring& name, std::string* error);
  // Host states the add-ins read: edit state (1-4 block commands), blocking
  // and lock flags, and the class of a page of the host's own.
  bool SetDocumentState(const std::wstring& what, const std::wstring& value, std::string* error);
  void SetSettingSwitch(long setting, bool value);
  // A damaged or full medium: named streams opened from now on for `mode`
  // (kStreamRead or kStreamWrite) fail once `bytes` bytes have been read or
  // written through one opening (STG_E_READFAULT, STG_E_MEDIUMFULL).
  // SIZE_MAX ends the fault.
  void SetStreamFault(long mode, std::size_t bytes);
  // Turns the active view: front, back, left, right, top, bottom, isometric.
  bool SetViewOrientation(const std::wstring& name, std::string* error);
  // The active document's section view: up to three planes (point x, y, z
  // and normal x, y, z each); none turns the section off.  A zero normal
  // or a number that is not finite is refused; the next drawing shows it.
  bool SetSectionPlanes(const std::vector<std::array<double, 6>>& planes, std::string* error);
  // View > Zoom to Fit on the active view.
  bool FitActiveView(std::string* error);
  // The name Edit > Undo shows for the active document ("" when nothing to undo).
  std::wstring UndoStepName() const;
  // Runs a context-menu or classic menu item by its text (its enable
  // callback, when it has one, is asked first).
  bool RunMenuItem(const std::wstring& text, std::string* error);
  std::vector<std::wstring> MenuItems() const;

  // Sketch editing on a reference plane of the active part.
  bool EditSketch(const std::wstring& planeName, std::string* error);
  bool EndSketch(std::string* error);
  int SketchPointCount() const;  // points put into the sketch being edited

  // Host geometry of the active part, made as a user makes it. Points are
  // model coordinates; a planar sketch takes them projected onto its plane.
  bool InsertPlaneThroughPoints(const std::array<double, 9>& points, std::string* error);
  bool InsertAxisThroughPoints(const std::array<double, 6>& points, std::string* error);
  bool StartSpaceSketch(std::string* error);
  // A sketch on the selected planar face or reference plane.
  bool StartPlaneSketch(std::string* error);
  bool SketchLine(const std::array<double, 6>& ends, std::string* error);
  bool SketchArc(const std::array<double, 9>& centreStartEnd, std::string* error);  // counter-clockwise
  bool SketchCircle(const std::array<double, 4>& centreRadius, std::string* error);
  bool SketchPointAt(const std::array<double, 3>& point, std::string* error);
  // Extrudes the sketch being edited (or the selected one) by `depth`: a
  // solid body, or with `surface` the swept profile as a sheet.
  bool Extrude(double depth, bool surface, std::string* error);
  // A box body from a corner and its sizes.
  bool MakeBox(const std::array<double, 6>& cornerSizes, std::string* error);
  // Selects face `index` (from 1) of a feature's shape, as a user picks it.
  bool SelectFace(const std::wstring& feature, int index, std::string* error);
  // Writes the part's bodies (shown ones) as STEP (.step, .stp) or IGES (.igs, .iges).
  bool ExportGeometry(const std::filesystem::path& path, std::string* error);
  // Reads a STEP or IGES file into the active part: one surface feature a
  // face.  A damaged file is refused with its name and the reason; what a
  // partly damaged file held and could not be read is said in *leftOut.
  bool ImportGeometry(const std::filesystem::path& path, std::string* error, std::string* leftOut = nullptr);
  struct ShapeInfo
  {
    std::wstring name, kind;
    int solids = 0, faces = 0, edges = 0, segments = 0;
    bool valid = false;
    bool shown = true;                     // in the active configuration
    double area = 0, volume = 0;           // of the faces and of the solids
    double low[3] = {}, high[3] = {};      // the shape's box (empty shapes: zeros)
  };
  // The features with geometry (bodies, surfaces, curves, sketches) of the active part.
  std::vector<ShapeInfo> Shapes() const;
  // The sketch of a sketch feature of the active part (a new reference the
  // caller releases), as the user opens it for editing; null when the
  // feature has none.
  IKestoraSketch* FeatureSketch(const std::wstring& feature) const;

  // The mouse in the active view's window, in window pixels (what the
  // add-in's subclassed view window receives).
  bool ViewClick(int x, int y, std::string* error);
  bool ViewDrag(int x0, int y0, int x1, int y1, std::string* error);

  // The hand on the active view (view_input.cpp): keys are MK_SHIFT and
  // MK_CONTROL, and kViewKeyAlt for Alt held through the gesture.  Points
  // outside the window reach it only while a button is held.
  static constexpr unsigned kViewKeyAlt = 0x10000;
  // Whether the window point lies in the active view's window; the window's
  // size goes to width and height (0 without a view).
  bool InsideActiveView(int x, int y, int& width, int& height) const;
  bool ViewMove(int x, int y, std::string* error);
  bool ViewClickWith(int x, int y, unsigned keys, std::string* error);
  bool ViewRightClick(int x, int y, std::string* error);
  bool ViewDragWith(int x0, int y0, int x1, int y1, unsigned keys, std::string* error);
  // Button down at the first point, through the others, up at the last.
  bool ViewStroke(const std::vector<std::pair<int, int>>& points, unsigned keys, std::string* error);
  // A key pressed and released over the view: alt, shift, ctrl, escape,
  // delete, return, a letter or a digit, each optionally with "ctrl+",
  // "shift+" or "alt+" held around it ("ctrl+z").  An open page hears each
  // key going down and up first; the view hears what the page leaves.
  bool ViewKey(const std::wstring& name, std::string* error);
  // Middle-button navigation of the active view (view_navigate.cpp): the
  // button goes down at the first point, the view turns ("rotate", half a
  // degree a pixel), moves ("pan") or zooms ("zoom", twice per 100 pixels
  // up) to the second point, with a mouse move and a redraw every four
  // pixels, and the button comes up with a last redraw.  With `hold` the
  // button stays down (a picture then shows the view during the move)
  // until ViewNavigateRelease.
  bool ViewNavigate(const std::wstring& kind, int x0, int y0, int x1, int y1, bool hold, std::string* error);
  bool ViewNavigateRelease(std::string* error);
  // Asks the loaded add-ins' view request entry ("TalvexViewRequest")
  // about the active document; false when no add-in answers.
  bool AddinViewRequest(const std::wstring& request, std::wstring& answer, std::string* error);

  // Draws the active view (host content and the add-in's drawing).
  bool RenderActiveView(int width, int height, std::vector<std::uint8_t>& rgba, std::string* error);
  bool RenderActiveViewToPng(const std::filesystem::path& png, int width, int height, std::string* error);

  // The active document's views (view_commands.cpp): display mode
  // (kestora::ViewDisplayMode) of the first view, zoom about the view centre
  // by a factor, pan by window pixels, rotation by degrees about the view's
  // vertical and horizontal axes; a further view of the document (Window >
  // New Window) and the picture of view `index` (0 the first).
  bool SetActiveViewDisplayMode(long mode, std::string* error);
  bool ZoomActiveView(double factor, std::string* error);
  bool PanActiveView(double dxPixels, double dyPixels, std::string* error);
  bool RotateActiveView(double degreesAboutVertical, double degreesAboutHorizontal, std::string* error);
  // View > Perspective on (true) or off (parallel projection) for the
  // active document's views.
  bool SetActiveViewPerspective(bool perspective, std::string* error);
  bool AddActiveDocumentView(std::string* error);
  int ActiveDocumentViewCount() const;
  bool RenderActiveDocumentView(int index, int width, int height, std::vector<std::uint8_t>& rgba,
                                std::string* error);

  // Runs the work posted to windows (the add-in's deferred messages).
  void PumpMessages();

  // A macro's call of a method of the add-ins' automation interface by
  // name (or of the broker's QueryModelBox and QueryScanPoint on the active
  // document).  Arguments that read as integers go as VT_I4, other numbers
  // as VT_R8, the rest as text; one out int follows them, for the enable
  // methods.  `result` describes what came back; false when the method is
  // unknown or failed (a failed HRESULT).
  bool CallAddinMethod(const std::wstring& name, const std::vector<std::wstring>& args, std::string* result,
                       std::string* error);
  // The right-click menu over the current selection of the active document:
  // the texts of the context-menu items whose selection type matches.
  std::vector<std::wstring> ContextMenuItems() const;

  // Registers an in-process server library (runs its DllRegisterServer), as
  // an installer does for an ActiveX control.
  bool RegisterServer(const std::filesystem::path& library, std::string* error);
  // The user on an ActiveX list control of the open page: "click",
  // "ctrl-click", "shift-click", "right-click" on item `index`, "delete"
  // (the Delete key) or "command" (`index` is the menu command chosen).
  bool ListInput(const std::wstring& control, const std::wstring& action, long index, std::string* error);

  // The triad a page shows in the active part (manipulator.cpp): the user
  // drags handle `handle` (0 centre, 1-3 arrows, 4-6 planes, 7-9 rings)
  // through the model points given; `state` tells where and how it stands.
  bool DragTriad(long handle, const std::vector<std::array<double, 3>>& points, std::string* error);
  bool QueryTriad(struct TriadState& state, std::string* error) const;
  // A coordinate-system feature in the active part (origin, x axis, a
  // vector in the xy plane).
  bool InsertCoordinateSystem(const std::array<double, 9>& frame, std::string* error);

private:
  App* m_app;  // counted; released by the destructor
};

}  // namespace kestora
