// The host application object.
#pragma once

#include "kestora/host.h"
#include "objects.h"

#include <deque>

namespace kestora {

struct LoadedAddin
{
  std::wstring clsidText;
  CLSID clsid{};
  std::wstring title;
  std::filesystem::path path;
  HMODULE module = nullptr;            // loaded by the host (one reference)
  HINSTANCE registeredModule = nullptr;  // what the add-in named in RegisterAddinModule
  Ref<IKestoraAddin> addin;
  Ref<IDispatch> callbacks;  // given by RegisterAddinModule
  long cookie = 0;
  bool connected = false;
  std::vector<std::wstring> callbackNames;
};

struct FileItem
{
  long cookie = 0;
  bool saveAs = false;
  std::wstring callback, description, extensions, optionsText, optionsCallback;
  long options = 0;
};

struct MenuItem
{
  bool classic = false;
  long docKind = 0, selKind = 0, cookie = 0;
  std::wstring text, callback, enableCallback, hint;
};

// The host's modeler (geometry.cpp).
Ref<IUnknown> NewModeler();

class App : public IKestoraApp, public IKestoraFrame, public IConnectionPointContainer, public RefCounted
{
public:
  explicit App(const HostOptions& options);
  ~App() override;
  KESTORA_IUNKNOWN_IMPL()

  // IKestoraApp
  HRESULT QueryRevisionText(BSTR* revision) override;
  HRESULT QueryLanguageFolder(BSTR* folder) override;
  HRESULT RegisterAddinModule(HINSTANCE module, IDispatch* callbacks, long cookie, VARIANT_BOOL* ok) override;
  HRESULT RegisterCallbackName(long cookie, BSTR name, VARIANT_BOOL* ok) override;
  HRESULT QueryCommandRegistry(long cookie, IKestoraCommandManager** manager) override;
  HRESULT QueryActiveDocument(IKestoraDoc** doc) override;
  HRESULT QueryCurrentDocument(IKestoraDoc** doc) override;
  HRESULT QueryFirstDocument(IKestoraDoc** doc) override;
  HRESULT NewPartDocument(IKestoraDoc** doc) override;
  HRESULT QueryMainFrame(IKestoraFrame** frame) override;
  HRESULT RegisterOpenFileEntry(long cookie, BSTR callback, BSTR description, BSTR extensions, BSTR optionsText,
                                BSTR optionsCallback, long* ok) override;
  HRESULT UnregisterOpenFileEntry(long cookie, BSTR callback, BSTR description, BSTR extensions, long* ok) override;
  HRESULT RegisterSaveAsEntry(long cookie, BSTR callback, BSTR description, BSTR extension, long options,
                              long* ok) override;
  HRESULT UnregisterSaveAsEntry(long cookie, BSTR callback, BSTR description, BSTR extension, long options,
                                long* ok) override;
  HRESULT InsertContextMenuEntry(long docKind, long cookie, long selKind, BSTR text, BSTR callback,
                                 BSTR enableCallback, BSTR hint, long options, long* ok) override;
  HRESULT RemoveContextMenuEntry(long docKind, long cookie, long selKind, BSTR text, BSTR callback,
                                 BSTR enableCallback, BSTR hint, long options, long* ok) override;
  HRESULT RemoveClassicMenuEntry(long docKind, long selKind, BSTR text, BSTR callback, long a, long b,
                                 long* ok) override;
  HRESULT NewPropertyPage(BSTR title, long options, IUnknown* handler, long* error, IKestoraPage** page) override;
  HRESULT QueryStatusProgress(IKestoraProgressBar** bar) override;
  HRESULT AskUser(BSTR text, long icon, long buttons, long* answer) override;
  HRESULT OpenHelpTopic(BSTR file, long topic, VARIANT_BOOL* ok) override;
  HRESULT ReadSettingSwitch(long setting, VARIANT_BOOL* value) override;
  HRESULT WriteSettingSwitch(long setting, VARIANT_BOOL value) override;
  HRESULT QueryGeometryFactory(IKestoraGeometryFactory** factory) override;
  HRESULT QueryModeler(IKestoraModeler** modeler) override;
  HRESULT TellUser(BSTR text, long icon) override;
  // IKestoraFrame
  HRESULT QueryWindow(HWND* window) override;
  HRESULT InsertClassicMenuEntry(long docKind, long selKind, BSTR text, BSTR callback, long a, long b,
                                 long* ok) override;
  HRESULT SetStatusText(BSTR text) override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // Host-side operations.
  void Fire(DISPID id, std::vector<VARIANT> args = {});
  Ref<Document> CreateDocument(long kind, const std::wstring& title);
  // A new empty document of a kind, made active, with its events.
  Ref<Document> NewDocument(long kind);
  void Activate(Document* doc);
  bool CloseDocument(Document* doc);
  Document* Active() const { return m_active; }
  LoadedAddin* AddinByCookie(long cookie);
  // Calls a callback by name on the add-in that registered it.
  // A failure's error names the callback, what the add-in told the user while
  // failing and the code; `code` receives the method's own result.
  HRESULT CallCallback(const std::wstring& name, std::vector<VARIANT>& args, VARIANT* result, std::string* error,
                       HRESULT* code = nullptr, std::string* told = nullptr);
  // The add-in object for a macro-feature class, created through its class factory.
  Ref<IUnknown> CreateByProgId(const std::wstring& progId, std::string* error);
  // Calls the add-in's macro-feature callbacks of a document's features.
  void ValidateMacroFeatures(Document* doc);
  void ProgressChanged(const ProgressEvent& e);
  void PageClosed(Page* page);
  void CloseAll();

  HostOptions options;
  Ref<EventSource> events;
  std::vector<Ref<Document>> documents;
  std::vector<std::unique_ptr<LoadedAddin>> addins;
  std::vector<Ref<CommandGroup>> commandGroups;
  std::vector<FileItem> fileItems;
  std::vector<MenuItem> menuItems;
  std::map<long, bool> switches;
  // Bytes a named stream lets through per opening, for reading and for
  // writing (Host::SetStreamFault).
  std::size_t streamReadLimit = SIZE_MAX;
  std::size_t streamWriteLimit = SIZE_MAX;
  Ref<ProgressBar> progress;
  std::deque<long> answers;
  std::vector<MessageRecord> messages;
  std::vector<std::pair<std::wstring, long>> helpTopics;
  std::wstring statusText;
  Ref<Page> openPage;
  std::vector<Ref<Page>> pagesShown;
  // Set when the host begins to close: from then on no view is shown again,
  // so views skip their repaints.
  bool shuttingDown = false;
  HWND frameWindow = nullptr;
  long nextCookie = 0;
  int untitledCount = 0;
  std::function<void(const MessageRecord&)> messageListener;
  std::function<void(const ProgressEvent&)> progressListener;
  // The modeler: one per application (its options and batch mode persist).
  Ref<IUnknown> m_modeler;

private:
  void* FindInterface(const IID& iid);
  Document* m_active = nullptr;
};

// What a selection box is offered for "Name/k" (k from 1) or "Name/*": the
// k-th segment of a sketch feature or face of a feature with a shape, or
// all of them, each with its selection kind; "Name/vK" the K-th vertex of
// a feature with a shape.  Empty when there is none.
std::vector<std::pair<Ref<IUnknown>, long>> FeaturePartsForSelection(Feature& feature, const std::wstring& which);

}  // namespace kestora
