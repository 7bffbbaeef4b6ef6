// A small add-in of our own that exercises the host the way a real add-in
// does: registration, connection, command group, file items, document and
// view events, a named stream per part, macro features by ProgID, a property
// page, message boxes and status-bar progress. Everything it hears goes into
// a log that the tests read through the exported TestAddinLog.
#include "kestora/kestora.h"

#include <platform/dll.h>
#include <platform/message.h>
#include <platform/registry.h>

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

// Each class id exists in two forms that must stay the same: these binary ones are compared in
// DllGetClassObject, the strings below are what DllRegisterServer writes to the registry. Change
// one without the other and the registered class is no longer found here.
DEFINE_GUID_STR(CLSID_TestAddin, "7d0c11a2-5b1e-4c55-8a61-2f7e3d9c4b01");
DEFINE_GUID_STR(CLSID_TestMacroFeature, "7d0c11a2-5b1e-4c55-8a61-2f7e3d9c4b02");
constexpr const wchar_t* kAddinClsid = L"{7D0C11A2-5B1E-4C55-8A61-2F7E3D9C4B01}";
constexpr const wchar_t* kFeatureClsid = L"{7D0C11A2-5B1E-4C55-8A61-2F7E3D9C4B02}";
// Registered as a pointer to kFeatureClsid. MakeFeature hands it to the host for each macro
// feature, and the test page uses it for its ActiveX control.
constexpr const wchar_t* kFeatureProgId = L"KESTORATEST.MacroFeature.1";
// BuildCommands creates the group under this id and DisconnectFromHost deletes it by the same id.
constexpr long kGroupId = 4242;
// Posted by TestPage::ForwardRequested to the add-in's hidden window, where WindowProc turns it
// into a RunDeferred call.
constexpr UINT kMsgNextPage = 0x5220;

std::vector<std::wstring> g_log;
// Backs the pointer that TestAddinLog returns, so it has to outlive the call.
std::wstring g_logText;
// Live objects derived from Counted: sinks, pages, features, factories and add-ins.
// DllCanUnloadNow and TestAddinObjectCount read it.
std::atomic<long> g_objects{0};
// True between a successful ConnectToHost and DisconnectFromHost. MacroFeature logs it, since a
// feature can be created by ProgID without the add-in being connected.
bool g_connected = false;

void Log(const std::wstring& line) { g_log.push_back(line); }

// A null BSTR is a valid empty string. The length comes from SysStringLen and not from a
// terminator, so embedded zero characters are kept.
std::wstring Str(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// Owns a BSTR for the length of a scope and converts to one where a host call wants it. Copying is
// deleted because two owners would free the same string.
struct Bstr
{
  explicit Bstr(const std::wstring& s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b; }
  BSTR b;
};

// Releases and clears the pointer, so a second call on the same variable does nothing. The cleanup
// paths rely on this when disconnection is followed by destruction.
template <class I>
void SafeRelease(I*& p)
{
  if (p)
    p->Release();
  p = nullptr;
}

// Reference counting shared by the objects below.
class Counted
{
public:
  Counted() { ++g_objects; }
  // Virtual because Down deletes through a Counted pointer, and the derived destructor must run.
  virtual ~Counted() { --g_objects; }

protected:
  ULONG Up() { return ++m_refs; }
  // The count is copied to a local first: after delete this, the member can no longer be read for
  // the return value.
  ULONG Down()
  {
    const ULONG n = --m_refs;
    if (!n)
      delete this;
    return n;
  }

private:
  // Starts at one, the creator's own reference. Whoever calls new must therefore Release once, as
  // the factory and the page commands do, or hand the pointer to SafeRelease later.
  std::atomic<ULONG> m_refs{1};
};

// The IUnknown methods for a class derived from Counted. The class supplies Find, which returns
// the pointer cast to the right base, or null for an interface it lacks. A successful query adds a
// reference that the caller must release.
#define COUNTED_IUNKNOWN()                                                                     \
  ULONG AddRef() override { return Up(); }                                                      \
  ULONG Release() override { return Down(); }                                                   \
  HRESULT QueryInterface(REFIID iid, void** out) override                                       \
  {                                                                                             \
    if (!out)                                                                                   \
      return E_POINTER;                                                                         \
    *out = Find(iid);                                                                           \
    if (!*out)                                                                                  \
      return E_NOINTERFACE;                                                                     \
    AddRef();                                                                                   \
    return S_OK;                                                                                \
  }

// A dispatch sink that hands every event to a function.
class Sink : public IDispatch, public Counted
{
public:
  using Handler = void (*)(void* owner, DISPID id, DISPPARAMS* params);
  // The owner is borrowed, not counted. It must stay at its address until Unadvise clears it.
  Sink(const IID& iid, void* owner, Handler handler) : m_iid(iid), m_owner(owner), m_handler(handler) {}
  COUNTED_IUNKNOWN()
  HRESULT GetTypeInfoCount(UINT* n) override
  {
    if (n)
      *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Events arrive by number through Invoke, so there are no names to resolve.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
  {
    // The owner is null once Unadvise has run, so an event that still arrives is accepted and
    // dropped instead of reaching an owner that may be gone.
    if (m_owner)
      m_handler(m_owner, id, params);
    return S_OK;
  }

  // Advises on `source`; false when it has no such event interface.
  bool Advise(IUnknown* source)
  {
    IConnectionPointContainer* container = nullptr;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
      return false;
    // The result shows in m_point: if it stays null, the return below gives false without
    // advising.
    container->FindConnectionPoint(m_iid, &m_point);
    container->Release();
    return m_point && SUCCEEDED(m_point->Advise(static_cast<IDispatch*>(this), &m_cookie));
  }
  void Unadvise()
  {
    // The connection ends before its point is released, as the cookie means something only to that
    // point. Clearing the owner comes last and makes Invoke ignore later events, because someone
    // else may still hold a reference to this sink.
    if (m_point)
      m_point->Unadvise(m_cookie);
    SafeRelease(m_point);
    m_owner = nullptr;
  }

private:
  void* Find(const IID& iid)
  {
    // The event interface is answered with the IDispatch pointer, since its events are delivered
    // through Invoke.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == m_iid)
      return static_cast<IDispatch*>(this);
    return nullptr;
  }
  IID m_iid;
  void* m_owner;
  Handler m_handler;
  // A reference owned from Advise to Unadvise.
  IConnectionPoint* m_point = nullptr;
  // Given by the connection point in Advise and needed to end that same connection.
  DWORD m_cookie = 0;
};

// Argument i (in call order) of an event.
VARIANT* Arg(DISPPARAMS* p, UINT i) { return p && i < p->cArgs ? &p->rgvarg[p->cArgs - 1 - i] : nullptr; }

class Addin;
// The current add-in, set by its constructor and cleared by its destructor. It holds no reference.
// The window procedure and the pages reach the add-in through it, so they test it for null first.
Addin* g_addin = nullptr;

// One per part document: its event sink, its view sink and its model text
// (kept in the document's named stream).
struct PartState
{
  // Owns the reference that AttachDocument got; DropPart releases it after both sinks are gone.
  IKestoraDoc* doc = nullptr;
  Sink* docSink = nullptr;
  // Null until the first view-created event that finds a view. OnPartEvent tests it so that a part
  // gets one view sink, however many views follow.
  Sink* viewSink = nullptr;
  // The names of the features made here, each followed by a semicolon, as in "A;B;". It changes in
  // memory and reaches the document when the part is saved.
  std::wstring model;
};

// Returns the part's stored text, or an empty string if the stream cannot be opened. The stream's
// interfaces are released before it is closed by name.
std::wstring ReadStream(IKestoraDoc* doc)
{
  Bstr name(L"TalvexStream");
  IUnknown* object = nullptr;
  std::wstring text;
  if (FAILED(doc->OpenNamedStream(name, kestora::kStreamRead, &object)) || !object)
    return text;
  IStream* stream = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) {
    char buffer[256];
    ULONG got = 0;
    std::string bytes;
    // Reads up to 256 bytes at a time until a read fails or brings nothing: 300 bytes come as 256,
    // then 44, then 0.
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0)
      bytes.append(buffer, got);
    // One byte becomes one wide character, the reverse of what WriteStream does.
    text.assign(bytes.begin(), bytes.end());
    stream->Release();
  }
  object->Release();
  doc->CloseNamedStream(name);
  return text;
}

// Called from the save event, so the text goes into the file being saved. A stream that cannot be
// opened is passed over without a log line.
void WriteStream(IKestoraDoc* doc, const std::wstring& text)
{
  Bstr name(L"TalvexStream");
  IUnknown* object = nullptr;
  if (FAILED(doc->OpenNamedStream(name, kestora::kStreamWrite, &object)) || !object)
    return;
  IStream* stream = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) {
    const std::string bytes(text.begin(), text.end());
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    stream->Release();
  }
  object->Release();
  doc->CloseNamedStream(name);
}

void OnViewEvent(void*, DISPID id, DISPPARAMS*)
{
  // The triangle is drawn with plain GL calls, so the view's context must be current when the
  // event comes. Other view events are not logged.
  if (id != kestora::kViewRepaint)
    return;
  // A magenta triangle in model space around the origin.
  glDisable(GL_DEPTH_TEST);
  // With the depth test off, geometry already drawn cannot hide the triangle.
  glColor3ub(255, 0, 255);
  glBegin(GL_TRIANGLES);
  glVertex3d(-60, -40, 0);
  glVertex3d(60, -40, 0);
  glVertex3d(0, 60, 0);
  glEnd();
  Log(L"view:repaint");
}

// The view window is subclassed, as view controllers do, to see the mouse.
LRESULT ViewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
  // A move is logged just while the left button is held, and without coordinates, so a drag gives
  // a down entry with its position, some drag entries and an up entry.
  if (message == WM_LBUTTONDOWN)
    Log(L"mouse:down:" + std::to_wstring(GET_X_LPARAM(lParam)) + L":" + std::to_wstring(GET_Y_LPARAM(lParam)));
  else if (message == WM_LBUTTONUP)
    Log(L"mouse:up:" + std::to_wstring(GET_X_LPARAM(lParam)) + L":" + std::to_wstring(GET_Y_LPARAM(lParam)));
  else if (message == WM_MOUSEMOVE && (wParam & MK_LBUTTON))
    Log(L"mouse:drag");
  // Logged messages are passed on too; otherwise the view would stop reacting to the mouse.
  return DefSubclassProc(window, message, wParam, lParam);
}

// The handler of each part's document sink. The owner is the PartState inside Addin::m_parts, so
// the sink must be unadvised before that entry is erased.
void OnPartEvent(void* owner, DISPID id, DISPPARAMS* params)
{
  auto* part = static_cast<PartState*>(owner);
  Log(L"part:" + std::to_wstring(id));
  if (id == kestora::kPartLoad) {
    // Replaces the text read in AttachDocument, since the stream's content may not have been there
    // yet at that point.
    part->model = ReadStream(part->doc);
    Log(L"loaded:" + part->model);
  } else if (id == kestora::kPartSave) {
    // The one place where the model is written back: features made since the last save exist in
    // memory alone until this event.
    WriteStream(part->doc, part->model);
  } else if (id == kestora::kPartFeatureNotify) {
    // A first argument holding the integer 1 marks a configuration and selects the other log
    // prefix. A missing or differently typed name is logged as empty.
    VARIANT* kind = Arg(params, 0);
    VARIANT* name = Arg(params, 1);
    const bool configuration = kind && kind->vt == VT_I4 && kind->lVal == 1;
    Log((configuration ? L"deleted-config:" : L"deleted:") +
        (name && name->vt == VT_BSTR ? Str(name->bstrVal) : std::wstring()));
  } else if (id == kestora::kPartFeatureRenamed) {
    // The names are the second and third arguments; the first is not used. Nothing more than the
    // event number is logged unless both are strings.
    VARIANT* from = Arg(params, 1);
    VARIANT* to = Arg(params, 2);
    if (from && to && from->vt == VT_BSTR && to->vt == VT_BSTR)
      Log(L"renamed:" + Str(from->bstrVal) + L">" + Str(to->bstrVal));
  } else if (id == kestora::kPartViewCreated && !part->viewSink) {
    IKestoraModelView* view = nullptr;
    if (SUCCEEDED(part->doc->QueryFirstView(&view)) && view) {
      // The view sink has the same owner as the document sink, though OnViewEvent ignores it. A
      // non-null owner is still required, or Invoke would drop the events.
      part->viewSink = new Sink(IID_DModelViewEvents, part, OnViewEvent);
      part->viewSink->Advise(view);
      HWND window = nullptr;
      view->QueryWindow(&window);
      // The procedure and the id 1 together identify the subclass, so setting it again on the same
      // window would not stack a second copy.
      if (window)
        SetWindowSubclass(window, ViewWindowProc, 1, 0);
      view->Release();
    }
  }
}

// A property page with a few controls; "next" goes to a second page through
// a posted message, as deferred page work does.
class TestPage : public IKestoraPageHandler5, public Counted
{
public:
  // The step is 1 or 2. It picks the title and the log prefix, and decides whether the forward
  // button leads anywhere.
  explicit TestPage(int step) : m_step(step) {}
  COUNTED_IUNKNOWN()
  HRESULT PageClosing(long reason) override { return Note(L"closing:" + std::to_wstring(reason)); }
  HRESULT PageClosed() override
  {
    // Gives up the page reference taken in Build, so the handler does not keep a closed page
    // alive.
    SafeRelease(m_page);
    return Note(L"closed");
  }
  HRESULT HelpRequested(VARIANT_BOOL*) override { return S_OK; }
  HRESULT GroupToggled(long, VARIANT_BOOL) override { return S_OK; }
  HRESULT GroupNotified(long, long) override { return S_OK; }
  HRESULT CheckboxToggled(long id, VARIANT_BOOL on) override
  {
    // VARIANT_TRUE is -1, so the flag is turned into 1 or 0 to keep the log readable.
    return Note(L"check:" + std::to_wstring(id) + L":" + std::to_wstring(on ? 1 : 0));
  }
  HRESULT OptionChosen(long id) override { return Note(L"option:" + std::to_wstring(id)); }
  HRESULT ButtonPressed(long id) override { return Note(L"button:" + std::to_wstring(id)); }
  HRESULT ControlNotifiedA(long, long) override { return S_OK; }
  HRESULT NumberEdited(long id, double v) override
  {
    wchar_t text[64];
    // %g drops trailing zeros: 1.5 in control 10 on the first page is logged as
    // "page1:number:10:1.5", and 2.0 as "page1:number:10:2".
    std::swprintf(text, 64, L"number:%ld:%g", id, v);
    return Note(text);
  }
  HRESULT ComboChosen(long id, long item) override
  {
    return Note(L"combo:" + std::to_wstring(id) + L":" + std::to_wstring(item));
  }
  HRESULT ListChosen(long, long) override { return S_OK; }
  HRESULT SelectionBoxFocused(long) override { return S_OK; }
  HRESULT SelectionBoxChanged(long id, long count) override
  {
    return Note(L"selection:" + std::to_wstring(id) + L":" + std::to_wstring(count));
  }
  HRESULT ControlNotifiedB(long) override { return S_OK; }
  HRESULT ControlNotifiedC(long) override { return S_OK; }
  HRESULT ControlNotifiedD(long, long) override { return S_OK; }
  HRESULT ControlNotifiedE(long, long, long) override { return S_OK; }
  HRESULT BackRequested(VARIANT_BOOL*) override { return S_OK; }
  HRESULT ForwardRequested(VARIANT_BOOL* handled) override;
  HRESULT ControlNotifiedF(long) override { return S_OK; }
  HRESULT SelectionOffered(long id, IUnknown*, long kind, long, VARIANT_BOOL* take) override
  {
    // Box 17 would take anything: its filter decides what reaches it.
    Note(L"offered:" + std::to_wstring(id) + L":" + std::to_wstring(kind));
    // The comparison is evaluated before the conditional: box 14 takes features and nothing else,
    // while box 17 takes whatever is offered.
    if (take)
      *take = kind == kestora::kSelFeature || id == 17 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT ControlNotifiedG(long, long) override { return S_OK; }
  HRESULT SliderMoved(long, double) override { return S_OK; }
  HRESULT WhatsNewRequested() override { return S_OK; }
  HRESULT UndoRequested() override { return S_OK; }
  HRESULT SliderReleased(long, double) override { return S_OK; }
  HRESULT KeyPressed(long, long, long, long, VARIANT_BOOL* handled) override
  {
    // Reports the key as not handled by this page.
    if (handled)
      *handled = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT MenuEntryChosen(long) override { return S_OK; }
  HRESULT MenuEntryState(long, long*) override { return S_OK; }
  HRESULT PageNotifiedH() override { return S_OK; }

  // Creates the page, fills one group with controls and shows it. The group and control interfaces
  // are released as soon as they are set up; m_page alone is kept, until PageClosed. False means
  // that the page could not be created.
  bool Build(IKestoraApp* app)
  {
    Bstr title(m_step == 1 ? L"Test page" : L"Test page 2");
    long error = 0;
    if (FAILED(app->NewPropertyPage(title, 0, static_cast<IKestoraPageHandler5*>(this), &error, &m_page)) || !m_page)
      return false;
    IKestoraPageGroup* group = nullptr;
    Bstr groupTitle(L"Settings");
    m_page->InsertGroup(1, groupTitle, 0, &group);
    struct Item
    {
      long id, kind;
      const wchar_t* caption;
    };
    // The ids are what the host sends back to the callbacks, so they show up in the log. Id 17 is
    // also tested by value below and in SelectionOffered.
    const Item items[] = {{10, kestora::kControlNumberbox, L"Size"}, {11, kestora::kControlCheckbox, L"Flag"},
                          {12, kestora::kControlButton, L"Apply"}, {13, kestora::kControlCombobox, L"Mode"},
                          {14, kestora::kControlSelectionbox, L"Pick"}, {15, kestora::kControlLabel, L"Note"},
                          {16, kestora::kControlActiveX, L"List"}, {17, kestora::kControlSelectionbox, L"Planes"}};
    for (const auto& item : items) {
      IUnknown* control = nullptr;
      Bstr caption(item.caption), tip(L"");
      group->InsertControl(item.id, item.kind, caption, 0, 0, tip, &control);
      if (item.kind == kestora::kControlNumberbox) {
        IKestoraPageNumberbox* box = nullptr;
        control->QueryInterface(IID_IKestoraPageNumberbox, reinterpret_cast<void**>(&box));
        // Ranges and the start value are set before the page is shown, so the box opens with 1.
        box->SetRange(0, 0.0, 10.0, 0.5, VARIANT_FALSE);
        box->SetValue(1.0);
        box->Release();
      } else if (item.kind == kestora::kControlActiveX) {
        // Any registered class serves as the control object here.
        IKestoraPageActiveX* activeX = nullptr;
        control->QueryInterface(IID_IKestoraPageActiveX, reinterpret_cast<void**>(&activeX));
        VARIANT_BOOL made = VARIANT_FALSE;
        Bstr progId(kFeatureProgId);
        // This works if DllRegisterServer has run, since the ProgID is looked up in the registry.
        activeX->SetClassId(progId, &made);
        IUnknown* object = nullptr;
        activeX->QueryObject(&object);
        // Logs 1 when the class was accepted and an object came back too; either failure gives 0.
        Note(std::wstring(L"activex:") + (made && object ? L"1" : L"0"));
        SafeRelease(object);
        activeX->Release();
      } else if (item.id == 17) {
        // Tested by id because box 14 has the same kind. Box 14 matches no branch and keeps its
        // default filter, so the page shows both behaviours.
        IKestoraPageSelectionbox* box = nullptr;
        control->QueryInterface(IID_IKestoraPageSelectionbox, reinterpret_cast<void**>(&box));
        long kinds[] = {kestora::kSelRefPlane};
        box->SetFilter(1, kinds);
        box->Release();
      } else if (item.kind == kestora::kControlCombobox) {
        IKestoraPageCombobox* combo = nullptr;
        control->QueryInterface(IID_IKestoraPageCombobox, reinterpret_cast<void**>(&combo));
        // Both strings live to the end of this branch, so the raw pointers in the list stay valid
        // during AddItems.
        Bstr a(L"Fine"), b(L"Coarse");
        BSTR list[] = {a, b};
        combo->AddItems(2, list);
        combo->Release();
      }
      control->Release();
    }
    group->Release();
    m_page->Show();
    // Note returns S_OK each time, so Build gives true once the page has been asked to show.
    return Note(L"shown") == S_OK;
  }

  int m_step;
  // Owned from Build to PageClosed; null before and after.
  IKestoraPage* m_page = nullptr;

private:
  // Returns S_OK so that a callback can log and answer in one statement. The prefix tells the two
  // pages apart: "page1:shown", "page2:shown".
  HRESULT Note(const std::wstring& what)
  {
    Log(L"page" + std::to_wstring(m_step) + L":" + what);
    return S_OK;
  }
  void* Find(const IID& iid)
  {
    if (iid == IID_IUnknown || iid == IID_IKestoraPageHandler5)
      return static_cast<IKestoraPageHandler5*>(this);
    return nullptr;
  }
};

// The macro-feature class the host creates by ProgID.
class MacroFeature : public IKestoraComFeature, public Counted
{
public:
  COUNTED_IUNKNOWN()
  HRESULT StartOnDemand(IUnknown*, IUnknown*, IUnknown*, VARIANT* answer) override
  {
    // Tells whether the host asked this feature with the add-in connected or created the class on
    // its own.
    Log(std::wstring(L"ondemand:") + (g_connected ? L"connected" : L"alone"));
    if (answer) {
      // The answer is treated as uninitialised: VariantInit sets it to empty without freeing
      // earlier content.
      VariantInit(answer);
      answer->vt = VT_I4;
      answer->lVal = 6;
    }
    return S_OK;
  }
  HRESULT ValidateEntity(IUnknown*, IUnknown*, IUnknown* feature, VARIANT* message) override
  {
    // Looks at the name alone: a feature called "BadHole" gets the message, "NotBad" does not,
    // because the search is tied to position 0. Without a message the variant is left untouched.
    IKestoraFeature* f = nullptr;
    if (feature && SUCCEEDED(feature->QueryInterface(IID_IKestoraFeature, reinterpret_cast<void**>(&f)))) {
      BSTR name = nullptr;
      f->QueryName(&name);
      if (Str(name).rfind(L"Bad", 0) == 0 && message) {
        VariantInit(message);
        message->vt = VT_BSTR;
        // Ownership of the string passes to the caller with the variant.
        message->bstrVal = SysAllocString(L"the entity has no data");
      }
      SysFreeString(name);
      f->Release();
    }
    return S_OK;
  }

private:
  void* Find(const IID& iid)
  {
    if (iid == IID_IUnknown || iid == IID_IKestoraComFeature)
      return static_cast<IKestoraComFeature*>(this);
    return nullptr;
  }
};

// The add-in object: connection, callbacks by name, application events.
class Addin : public IKestoraAddin, public IDispatch, public Counted
{
public:
  Addin() { g_addin = this; }
  ~Addin() override
  {
    // Cleared if it still points here, because an add-in built later may have taken its place.
    if (g_addin == this)
      g_addin = nullptr;
    // Covers an add-in that is released without being disconnected, or that refused to connect.
    // After DisconnectFromHost both pointers are null and nothing happens.
    SafeRelease(m_commands);
    SafeRelease(m_app);
  }
  ULONG AddRef() override { return Up(); }
  ULONG Release() override { return Down(); }
  HRESULT QueryInterface(REFIID iid, void** out) override
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // The class has two bases that derive from IUnknown, so a direct cast would be ambiguous.
    // IUnknown is answered through IKestoraAddin each time, as COM identifies an object by that
    // pointer being the same.
    if (iid == IID_IUnknown || iid == IID_IKestoraAddin)
      *out = static_cast<IKestoraAddin*>(this);
    else if (iid == IID_IDispatch)
      *out = static_cast<IDispatch*>(this);
    if (!*out)
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  // Checks the host's revision first, then registers for callbacks, subscribes to events, takes on
  // the documents already open, adds the commands and creates the hidden window. The order
  // matters: later steps use the application pointer, the cookie and the command manager got
  // earlier.
  HRESULT ConnectToHost(IUnknown* host, long cookie, VARIANT_BOOL* ok) override
  {
    if (!ok)
      return E_POINTER;
    // Kept because each registration, and its removal on disconnecting, must name the same cookie.
    m_cookie = cookie;
    if (!host || FAILED(host->QueryInterface(IID_IKestoraApp, reinterpret_cast<void**>(&m_app))))
      return S_OK;
    BSTR revision = nullptr;
    m_app->QueryRevisionText(&revision);
    int major = 0, minor = 0;
    // "31.2" gives major 31 and minor 2. A missing or unreadable text leaves both at 0, and the
    // host is then refused below.
    std::swscanf(revision ? revision : L"", L"%d.%d", &major, &minor);
    SysFreeString(revision);
    Log(L"connect:" + std::to_wstring(major));
    // Major 14 and lower are refused before anything is registered. Just the application pointer
    // is held at this point, and the destructor releases it.
    if (major <= 14) {
      *ok = VARIANT_FALSE;
      return S_FALSE;
    }
    VARIANT_BOOL done = 0;
    // The address of Log, a function of this library, identifies the module. The IDispatch given
    // with it is where the callback names registered in BuildCommands are resolved and called.
    m_app->RegisterAddinModule(platform::ModuleFromAddress(reinterpret_cast<const void*>(&Log)),
                               static_cast<IDispatch*>(this), cookie, &done);
    g_connected = true;
    m_app->QueryCommandRegistry(cookie, &m_commands);
    // The sink is in place before the open documents are walked, so one loaded in between is not
    // missed; AttachDocument ignores a document it already knows.
    m_appSink = new Sink(IID_DKestoraEvents, this, &Addin::OnAppEvent);
    m_appSink->Advise(m_app);
    AttachDocuments();
    BuildCommands();
    // The hidden window that runs deferred page work.
    IKestoraFrame* frame = nullptr;
    HWND parent = nullptr;
    if (SUCCEEDED(m_app->QueryMainFrame(&frame)) && frame) {
      // The parent stays null when there is no frame. The window below is a child window and needs
      // one.
      frame->QueryWindow(&parent);
      frame->Release();
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Addin::WindowProc;
    wc.lpszClassName = L"TestAddinPages";
    RegisterClassW(&wc);
    // Without size and not visible, it exists to receive posted messages and timer ticks. For a
    // child window the menu argument carries its id.
    m_window = CreateWindowExW(0, L"TestAddinPages", L"", WS_CHILD, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(60000)), nullptr, nullptr);
    *ok = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT DisconnectFromHost(VARIANT_BOOL* ok) override
  {
    if (!ok)
      return E_POINTER;
    Log(L"disconnect");
    g_connected = false;
    // Drops unfinished background work first: with m_work null, a tick that still arrives is
    // passed to the default procedure.
    SafeRelease(m_work);
    if (m_window)
      DestroyWindow(m_window);
    m_window = nullptr;
    UnregisterClassW(L"TestAddinPages", nullptr);  // the class would outlive this library
    // Application events stop before the parts are dropped, so that no document is attached while
    // the map is being emptied.
    if (m_appSink) {
      m_appSink->Unadvise();
      SafeRelease(m_appSink);
    }
    // The sinks point into the map's entries, so each is unadvised before clear destroys those
    // entries.
    for (auto& [doc, part] : m_parts)
      DropPart(part);
    m_parts.clear();
    // The group has to go while the command manager is still held; it is released further down.
    if (m_commands) {
      VARIANT_BOOL removed = 0;
      m_commands->DeleteCommandGroup(kGroupId, &removed);
    }
    long done = 0;
    // The callback, text and extension repeat those given in BuildCommands. Change them in both
    // places, or the entries will no longer match.
    Bstr open(L"OpenFile"), openText(L"Test files"), openExt(L"*.ktest");
    m_app->UnregisterOpenFileEntry(m_cookie, open, openText, openExt, &done);
    Bstr save(L"SaveAsList"), saveText(L"Feature list"), saveExt(L"*.txt");
    m_app->UnregisterSaveAsEntry(m_cookie, save, saveText, saveExt, 1, &done);
    SafeRelease(m_commands);
    SafeRelease(m_app);
    *ok = VARIANT_TRUE;
    return S_OK;
  }

  // IDispatch: the callbacks by name.
  HRESULT GetTypeInfoCount(UINT* n) override
  {
    if (n)
      *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Resolves one name at a time, case-sensitively. The id is the position in kCallbacks plus one,
  // so "OpenTestPage", at index 2, gets 3.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
  {
    if (!names || !ids || count != 1)
      return E_INVALIDARG;
    for (std::size_t i = 0; i < std::size(kCallbacks); ++i)
      if (std::wcscmp(names[0], kCallbacks[i]) == 0) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

  // Runs from the window procedure, after the callback of the first page has returned.
  void RunDeferred(UINT message)
  {
    if (message == kMsgNextPage) {
      auto* page = new TestPage(2);
      page->Build(m_app);
      page->Release();  // the host holds it while it is shown
    }
  }

  IKestoraApp* m_app = nullptr;
  HWND m_window = nullptr;
  // Non-null while background work is running. This one pointer is the running flag for Invoke,
  // WindowProc and DisconnectFromHost.
  IKestoraProgressBar* m_work = nullptr;
  // Progress out of 100, reset when work starts and raised by the timer.
  long m_workDone = 0;

private:
  // The order fixes the ids that GetIDsOfNames gives out, and Invoke turns an id back into a name
  // through the same array. A new name also needs a branch in Invoke, or its call ends in
  // DISP_E_MEMBERNOTFOUND.
  static constexpr const wchar_t* kCallbacks[] = {L"MakeFeature", L"MakeFeatureUpdate", L"OpenTestPage",
                                                  L"AskQuestion", L"RunProgress",       L"AlwaysDisabled",
                                                  L"DisabledCommand", L"OpenFile",      L"SaveAsList",
                                                  L"DeleteSelected", L"BackgroundWork", L"AddPoint",
                                                  L"RefuseWork"};

  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
  {
    // The window has no add-in pointer of its own, so a message that comes when g_addin is null
    // goes to the default procedure.
    if (message == kMsgNextPage && g_addin) {
      g_addin->RunDeferred(message);
      return 0;
    }
    if (message == WM_TIMER && g_addin && g_addin->m_work) {
      // Background work: a quarter more at each tick, then the end.
      VARIANT_BOOL ok = 0;
      // The ticks give 25, 50, 75 and 100, and the fourth ends the work. The timer is stopped
      // before the bar is released, and the cleared pointer lets BackgroundWork start again.
      g_addin->m_workDone += 25;
      g_addin->m_work->SetPosition(g_addin->m_workDone, &ok);
      if (g_addin->m_workDone >= 100) {
        KillTimer(window, 1);
        g_addin->m_work->End(&ok);
        SafeRelease(g_addin->m_work);
        Log(L"work:done");
      }
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static void OnAppEvent(void* owner, DISPID id, DISPPARAMS* params)
  {
    auto* self = static_cast<Addin*>(owner);
    Log(L"app:" + std::to_wstring(id));
    if (id == kestora::kAppDocumentLoaded) {
      VARIANT* doc = Arg(params, 0);
      // Both pointer types occur in a variant, and the union member read must match the type.
      // AttachDocument then queries for the document interface itself.
      if (doc && (doc->vt == VT_UNKNOWN || doc->vt == VT_DISPATCH) && doc->punkVal)
        self->AttachDocument(doc->vt == VT_DISPATCH ? doc->pdispVal : doc->punkVal);
    }
  }

  void AttachDocuments()
  {
    IKestoraDoc* doc = nullptr;
    m_app->QueryFirstDocument(&doc);
    while (doc) {
      AttachDocument(doc);
      // The next document is fetched before the current one is released, because the walk goes
      // through the current one.
      IKestoraDoc* next = nullptr;
      doc->QueryNextDocument(&next);
      doc->Release();
      doc = next;
    }
  }

  // Takes on a part document once: keeps a reference, listens to its events and reads its model.
  // Objects that are no part, or that are already known, are let go without a change.
  void AttachDocument(IUnknown* object)
  {
    IKestoraDoc* doc = nullptr;
    if (FAILED(object->QueryInterface(IID_IKestoraDoc, reinterpret_cast<void**>(&doc))))
      return;
    long kind = 0;
    doc->QueryKind(&kind);
    // The same document can come from the walk over open documents and from the loaded event. A
    // second entry would log its events twice. The extra reference from QueryInterface is released
    // on this path.
    if (kind != kestora::kDocPart || m_parts.count(doc)) {
      doc->Release();
      return;
    }
    // The sink below keeps the address of this entry. Entries of a std::map do not move when
    // others are added or erased, which a vector could not promise.
    PartState& part = m_parts[doc];
    part.doc = doc;  // holds the reference
    part.docSink = new Sink(IID_DPartDocEvents, &part, OnPartEvent);
    part.docSink->Advise(doc);
    part.model = ReadStream(doc);
  }

  // Both sinks are cut off before the document goes, so no event can arrive with a part whose
  // document is already released.
  void DropPart(PartState& part)
  {
    if (part.docSink) {
      part.docSink->Unadvise();
      SafeRelease(part.docSink);
    }
    if (part.viewSink) {
      part.viewSink->Unadvise();
      SafeRelease(part.viewSink);
    }
    SafeRelease(part.doc);
  }

  // Everything added here is tied to the cookie or to kGroupId. The command group and the file
  // entries are taken back in DisconnectFromHost.
  void BuildCommands()
  {
    VARIANT_BOOL ok = 0;
    Bstr appCallback(L"MakeFeatureUpdate");
    m_app->RegisterCallbackName(m_cookie, appCallback, &ok);
    IKestoraCommandGroup* group = nullptr;
    Bstr title(L"Test"), tip(L"Test commands"), hint(L"");
    if (m_commands && SUCCEEDED(m_commands->NewCommandGroup(kGroupId, title, tip, hint, 2, &group)) && group) {
      struct Entry
      {
        const wchar_t* callback;
        const wchar_t* enable;
      };
      // Each command names its callback and, optionally, the callback that says whether it is
      // enabled. DisabledCommand is paired with one that answers 0 each time.
      const Entry entries[] = {{L"MakeFeature", L"MakeFeatureUpdate"}, {L"OpenTestPage", L""},
                               {L"AskQuestion", L""},                  {L"RunProgress", L""},
                               {L"DisabledCommand", L"AlwaysDisabled"}, {L"DeleteSelected", L""}};
      long image = 0;
      for (const auto& e : entries) {
        Bstr text(e.callback), callback(e.callback), enable(e.enable);
        long index = 0;
        // The counter serves two arguments: the six entries get images 0 to 5 and the numbers 100
        // to 105.
        group->InsertCommandEntry(text, -1, text, text, image, callback, enable, 100 + image, &index);
        ++image;
      }
      // Activated once all entries are in.
      group->Activate(&ok);
      group->Release();
    }
    long done = 0;
    Bstr open(L"OpenFile"), openText(L"Test files"), openExt(L"*.ktest"), none(L"");
    m_app->RegisterOpenFileEntry(m_cookie, open, openText, openExt, none, none, &done);
    Bstr save(L"SaveAsList"), saveText(L"Feature list"), saveExt(L"*.txt");
    m_app->RegisterSaveAsEntry(m_cookie, save, saveText, saveExt, 1, &done);
    Bstr item(L"Make another"), make(L"MakeFeature"), update(L"MakeFeatureUpdate"), hintText(L"");
    m_app->InsertContextMenuEntry(kestora::kDocPart, m_cookie, kestora::kSelFeature, item, make, update, hintText, 0,
                                  &done);
    IKestoraFrame* frame = nullptr;
    if (SUCCEEDED(m_app->QueryMainFrame(&frame)) && frame) {
      // Unlike the other commands, this one names an exported function, ShowMenu, so it does not
      // go through Invoke.
      Bstr show(L"Show all"), target(L"KestoraTestAddin@ShowMenu,");
      frame->InsertClassicMenuEntry(kestora::kDocPart, 0, show, target, 0, 0, &done);
      frame->Release();
    }
  }

  // Finds the state of the active document, or null if there is none or it is not a known part.
  // With docOut the caller gets the document's reference and must release it, even when the result
  // is null. With no active document docOut is left alone, so callers set it to null beforehand.
  PartState* ActivePart(IKestoraDoc** docOut = nullptr)
  {
    IKestoraDoc* doc = nullptr;
    m_app->QueryActiveDocument(&doc);
    if (!doc)
      return nullptr;
    auto it = m_parts.find(doc);
    if (docOut)
      *docOut = doc;
    else
      doc->Release();
    // The state stays valid after the release above, because the map entry has its own document
    // reference.
    return it == m_parts.end() ? nullptr : &it->second;
  }

  HRESULT MakeFeature(const std::wstring& base)
  {
    IKestoraDoc* doc = nullptr;
    PartState* part = ActivePart(&doc);
    if (!part) {
      // The document may be set even though no part was found, for example when it is not a part.
      SafeRelease(doc);
      return S_FALSE;
    }
    IKestoraFeatureManager* manager = nullptr;
    doc->QueryFeatureManager(&manager);
    // Empty variants stand for the optional arrays that this feature does not use.
    VARIANT zero;
    VariantInit(&zero);
    VARIANT icons;
    VariantInit(&icons);
    IKestoraFeature* feature = nullptr;
    Bstr name(base), prog(kFeatureProgId);
    manager->InsertMacroFeature(name, prog, zero, zero, zero, zero, zero, zero, zero, zero, zero, 0, icons, 0,
                                &feature);
    HRESULT result = S_FALSE;
    if (feature) {
      BSTR made = nullptr;
      feature->QueryName(&made);
      // The name is asked from the feature instead of taken from base, as the host may have
      // changed it. Later delete and rename events can then be matched against the log.
      part->model += Str(made) + L";";
      Log(L"made:" + Str(made));
      SysFreeString(made);
      feature->Release();
      result = S_OK;
    }
    manager->Release();
    doc->Release();
    return result;
  }

  long m_cookie = 0;
  IKestoraCommandManager* m_commands = nullptr;
  Sink* m_appSink = nullptr;
  // Keyed by the document's interface pointer, which ActivePart looks up. Each entry owns its
  // document reference and sinks.
  std::map<IKestoraDoc*, PartState> m_parts;
};

HRESULT Addin::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
  // Ids run from 1 to the number of names; anything else would index outside the array.
  if (id < 1 || id > static_cast<DISPID>(std::size(kCallbacks)))
    return DISP_E_MEMBERNOTFOUND;
  const std::wstring name = kCallbacks[id - 1];
  // Logged before any branch runs, so a call shows in the log even if it then fails or does
  // nothing.
  Log(L"call:" + name);
  VARIANT* first = Arg(params, 0);
  if (name == L"MakeFeature")
    return MakeFeature(L"TestFeature");
  if (name == L"RefuseWork") {
    // Fails as add-ins do: the user is told why, the caller gets the code.
    Bstr text(L"There is nothing to work on.");
    m_app->TellUser(text, kestora::kIconStop);
    return E_FAIL;
  }
  // The answer goes back through the integer passed by reference: 1 when a known part is active,
  // otherwise 0. An argument of another type is left alone.
  if (name == L"MakeFeatureUpdate" || name == L"AlwaysDisabled") {
    if (first && first->vt == (VT_BYREF | VT_I4))
      *first->plVal = name == L"AlwaysDisabled" ? 0 : (ActivePart() ? 1 : 0);
    return S_OK;
  }
  // Does nothing itself; the log entry above would show that the host ran a command its enable
  // callback had turned off.
  if (name == L"DisabledCommand")
    return S_OK;
  if (name == L"OpenTestPage") {
    auto* page = new TestPage(1);
    const bool built = page->Build(m_app);
    // Drops the creator's reference. A page that could not be built is deleted here, while a shown
    // one lives on through the host's reference.
    page->Release();
    return built ? S_OK : S_FALSE;
  }
  if (name == L"AskQuestion") {
    Bstr text(L"Continue?");
    long answer = 0;
    m_app->AskUser(text, kestora::kIconQuestion, kestora::kButtonsYesNo, &answer);
    Log(L"answer:" + std::to_wstring(answer));
    return S_OK;
  }
  if (name == L"RunProgress") {
    IKestoraProgressBar* bar = nullptr;
    m_app->QueryStatusProgress(&bar);
    if (!bar)
      return S_FALSE;
    VARIANT_BOOL ok = 0;
    Bstr title(L"Working");
    bar->Start(0, 100, title, &ok);
    // Goes through 25, 50, 75 and 100 in one call, without returning to the message loop.
    for (long p = 25; p <= 100; p += 25)
      bar->SetPosition(p, &ok);
    bar->End(&ok);
    bar->Release();
    return S_OK;
  }
  if (name == L"BackgroundWork") {
    // Returns at once; a timer carries the work on while the host pumps.
    if (m_work || FAILED(m_app->QueryStatusProgress(&m_work)) || !m_work)
      return S_FALSE;
    VARIANT_BOOL ok = 0;
    Bstr title(L"Background");
    m_work->Start(0, 100, title, &ok);
    // Set before the timer starts, since each tick adds to it.
    m_workDone = 0;
    // Timer 1 on the hidden window is the one that WindowProc stops when the work is done.
    SetTimer(m_window, 1, 5, nullptr);
    Log(L"work:started");
    return S_OK;
  }
  if (name == L"AddPoint") {
    IKestoraDoc* doc = nullptr;
    m_app->QueryActiveDocument(&doc);
    IKestoraSketch* sketch = nullptr;
    if (doc)
      doc->QueryActiveSketch(&sketch);
    // The document is no longer needed once the sketch is held by its own reference. Either may be
    // null, and without a sketch the command declines.
    SafeRelease(doc);
    if (!sketch)
      return S_FALSE;
    long kind = 0;
    IUnknown* reference = nullptr;
    sketch->QueryReference(&kind, &reference);
    IKestoraSketchPoint* point = nullptr;
    sketch->InsertPoint(1, 2, 3, &point);
    // Records the kind of the sketch's reference and whether the host made the point. The
    // reference may be null, hence SafeRelease below.
    Log(L"point:" + std::to_wstring(kind) + (point ? L":made" : L":none"));
    SafeRelease(point);
    SafeRelease(reference);
    sketch->Release();
    return S_OK;
  }
  if (name == L"DeleteSelected") {
    IKestoraDoc* doc = nullptr;
    m_app->QueryActiveDocument(&doc);
    if (!doc)
      return S_FALSE;
    VARIANT_BOOL ok = 0;
    doc->DeleteSelection(&ok);
    doc->Release();
    // Records that the deletion was asked for; the host's answer in ok is not logged.
    Log(L"deleted-selection");
    return S_OK;
  }
  if (name == L"OpenFile") {
    // A .ktest file lists feature names, one a line, for a new part.
    if (!first || first->vt != VT_BSTR)
      return E_INVALIDARG;
    const std::string path = [&] {
      std::wstring w = Str(first->bstrVal);
      return std::string(w.begin(), w.end());
    }();
    // Opened before the new part is made, so a path that cannot be read leaves no empty document
    // behind.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
      return S_FALSE;
    IKestoraDoc* doc = nullptr;
    m_app->NewPartDocument(&doc);
    // The pointer is not needed further: MakeFeature finds the part again as the active document,
    // once the loaded event has put it into m_parts.
    SafeRelease(doc);
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
      std::string n(line);
      // "Hole\r\n" and "Hole\n" both give "Hole", and a last line without an ending works as well.
      // Blank lines make no feature.
      while (!n.empty() && (n.back() == '\n' || n.back() == '\r'))
        n.pop_back();
      if (!n.empty())
        MakeFeature(std::wstring(n.begin(), n.end()));
    }
    std::fclose(file);
    return S_OK;
  }
  if (name == L"SaveAsList") {
    // The path ends before the first blank after its last point.
    if (!first || first->vt != VT_BSTR)
      return E_INVALIDARG;
    std::wstring path = Str(first->bstrVal);
    // "/tmp/my list.txt extra" gives "/tmp/my list.txt": the blank inside the name comes before
    // the last point and does not count. Without a point, or without a blank after it, the path
    // becomes empty and the command declines.
    const auto dot = path.rfind(L'.');
    const auto blank = dot == std::wstring::npos ? std::wstring::npos : path.find(L' ', dot);
    path = blank == std::wstring::npos ? std::wstring() : path.substr(0, blank);
    PartState* part = ActivePart();
    // Both are checked before the file is opened, because mode "w" empties an existing file at
    // once.
    if (path.empty() || !part)
      return S_FALSE;
    std::FILE* file = std::fopen(std::string(path.begin(), path.end()).c_str(), "w");
    if (!file)
      return S_FALSE;
    const std::string text(part->model.begin(), part->model.end());
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return S_OK;
  }
  // Reached by a name listed in kCallbacks that has no branch above.
  return DISP_E_MEMBERNOTFOUND;
}

// Defined here because it uses members of Addin, which is incomplete where TestPage is declared.
// On the second page it logs the call and changes nothing.
HRESULT TestPage::ForwardRequested(VARIANT_BOOL* handled)
{
  Note(L"next");
  if (m_step != 1 || !g_addin)
    return S_OK;
  if (m_page)
    m_page->Close(-1);
  // Posted, not sent, so that this callback returns before the second page is built.
  PostMessageW(g_addin->m_window, kMsgNextPage, 0, 0);
  if (handled)
    *handled = VARIANT_TRUE;
  return S_OK;
}

// Class factory of both classes.
class Factory : public IClassFactory, public Counted
{
public:
  explicit Factory(bool addin) : m_addin(addin) {}
  COUNTED_IUNKNOWN()
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
  {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // Aggregation is refused, as neither class can hand its IUnknown over to an outer object.
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // Addin reaches IUnknown through two bases, so the cast goes by way of IKestoraAddin to pick
    // one.
    IUnknown* object = m_addin ? static_cast<IUnknown*>(static_cast<IKestoraAddin*>(new Addin))
                               : static_cast<IUnknown*>(new MacroFeature);
    const HRESULT hr = object->QueryInterface(iid, out);
    // The object starts with one reference and a successful query adds the caller's. Releasing the
    // first leaves it with the caller, or deletes it when the interface was not found.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

private:
  void* Find(const IID& iid)
  {
    if (iid == IID_IUnknown || iid == IID_IClassFactory)
      return static_cast<IClassFactory*>(this);
    return nullptr;
  }
  bool m_addin;
};

// Creates the key if needed and writes one string value. False if either step fails.
bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and includes the terminator: a value of three characters takes four
  // wchar_t.
  const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  // One library serves both classes, and the factory is told which to make. The output is already
  // null when another class is asked for.
  if (clsid != CLSID_TestAddin && clsid != CLSID_TestMacroFeature)
    return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory(clsid == CLSID_TestAddin);
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

// Sinks, pages and factories count as well, so an object still held anywhere keeps the library
// loaded.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
  // The path is found from a function inside this library, so it names this file and not the
  // host's program.
  const std::wstring path = platform::ModuleFileName(platform::ModuleFromAddress(reinterpret_cast<const void*>(&Log)));
  bool ok = SetString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kAddinClsid + L"\\InprocServer32", L"", path);
  // The &= lets the remaining writes run even after one has failed, and the result is still
  // E_FAIL.
  ok &= SetString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kFeatureClsid + L"\\InprocServer32", L"", path);
  ok &= SetString(HKEY_CLASSES_ROOT, std::wstring(kFeatureProgId) + L"\\CLSID", L"", kFeatureClsid);
  const std::wstring entry = std::wstring(L"SOFTWARE\\Kestora\\Kestora 31\\Addins\\") + kAddinClsid;
  ok &= SetString(HKEY_LOCAL_MACHINE, entry, L"Title", L"Test add-in");
  ok &= SetString(HKEY_LOCAL_MACHINE, entry, L"Description", L"Exercises the host");
  return ok ? S_OK : E_FAIL;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
  // Removes the entry in the add-in list. The result is not checked, so calling it twice still
  // gives S_OK.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(L"SOFTWARE\\Kestora\\Kestora 31\\Addins\\") + kAddinClsid).c_str());
  return S_OK;
}

// The export a classic menu item names ("KestoraTestAddin@ShowMenu,").
__attribute__((visibility("default"))) void ShowMenu() { Log(L"export:ShowMenu"); }

// What the add-in heard, one entry a line; cleared by TestAddinClearLog.
__attribute__((visibility("default"))) const wchar_t* TestAddinLog()
{
  // Rebuilt on each call, so the returned pointer is good until the next one; a test that needs
  // the text longer must copy it. Two entries come out as "connect:31\ndisconnect\n".
  g_logText.clear();
  for (const auto& line : g_log)
    g_logText += line + L"\n";
  return g_logText.c_str();
}

// Empties the entries but not g_logText, so text returned earlier can still be read.
__attribute__((visibility("default"))) void TestAddinClearLog() { g_log.clear(); }

// Lets a test see whether objects are still alive after it has released everything.
__attribute__((visibility("default"))) long TestAddinObjectCount() { return g_objects; }

}  // extern "C"
