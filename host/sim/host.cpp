// The host as the runner and the tests drive it.
#include "kestora/manipulator.h"
#include "app.h"

#include <platform/path.h>
#include <platform/dll.h>
#include <platform/message.h>
#include <platform/registry.h>

#include "kestora/partfile.h"

#include <cmath>
// GCC says it builds with AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define OMBRIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested inside the defined() test because a preprocessor without
// __has_feature cannot parse its call, even behind an && in the same condition. Both routes set
// one macro, so the code below tests only OMBRIX_ASAN.
#define OMBRIX_ASAN 1
#endif
#endif
#if defined(OMBRIX_ASAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <cwchar>

namespace kestora {

namespace {

// Stores the reason when the caller gave a place for it and returns false, so a failing step is a
// single return statement. A null error pointer is allowed and only loses the text.
bool Fail(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

// Works on its own copy, one wchar_t at a time. Both extensions and class identifiers are compared
// in this form, so both sides of such a comparison have to pass through here.
std::wstring Lower(std::wstring s)
{
  for (auto& c : s)
    c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Subkey names of an open key.
std::vector<std::wstring> SubKeys(HKEY key)
{
  std::vector<std::wstring> out;
  // There is no count to ask for: the index runs until RegEnumKeyExW answers anything but success,
  // normally because it has passed the last subkey.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // The call takes the buffer's capacity here and overwrites it with the length of the name, so
    // it is set again for each subkey. Left alone, a short name would make the next, longer one
    // fail and end the list early.
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    out.emplace_back(name, length);
  }
  return out;
}

// Gives an empty string for a missing key, a missing value, a failed read and a value that is not
// REG_SZ alike, so callers test for empty and cannot tell these cases apart.
std::wstring StringValue(HKEY root, const std::wstring& path, const wchar_t* name)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  DWORD type = 0, size = 0;
  std::wstring out;
  // The first query passes no buffer and only learns the type and the size, which is in bytes, not
  // characters.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size > 0) {
    // Registry strings need not be stored with their terminator, so the buffer gets one more
    // element, filled with zero, and the text is taken up to the first zero. Where wchar_t has two
    // bytes, a 10-byte value gets 6 elements.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS)
      out.assign(buffer.data());
  }
  RegCloseKey(key);
  return out;
}

// Extensions of a file item's text ("*.stl;*.ply", "stl ply", "STL (*.stl)").
bool ItemTakesExtension(const FileItem& item, const std::wstring& extension)
{
  std::wstring word;
  // Strips the pattern signs around a word before comparing, so "*.stl", ".stl" and "(*.stl)" all
  // become "stl". The extension must come in lower case and without its dot, as ExtensionOf gives
  // it; a word with nothing left, such as "*", matches nothing.
  auto matches = [&](std::wstring w) {
    while (!w.empty() && (w.front() == L'*' || w.front() == L'.' || w.front() == L'('))
      w.erase(w.begin());
    while (!w.empty() && w.back() == L')')
      w.pop_back();
    return !w.empty() && Lower(w) == extension;
  };
  // The added semicolon closes the last word, so it is tested inside the loop like the others.
  // "STL (*.stl)" is read as the two words "STL" and "(*.stl)", and either one is enough for a
  // match.
  for (wchar_t c : item.extensions + L";") {
    if (c == L';' || c == L',' || c == L' ' || c == L'|') {
      if (matches(word))
        return true;
      word.clear();
    } else {
      word += c;
    }
  }
  return false;
}

// Turns "Part.STL" into "stl". A path without an extension gives an empty string, which
// ItemTakesExtension never matches, so such a file finds no file item.
std::wstring ExtensionOf(const std::filesystem::path& path)
{
  std::wstring e = Lower(platform::FromFsPath(path.extension()));
  return e.empty() ? e : e.substr(1);
}

}  // namespace

namespace {

// An add-in keeps the application past its own stop without releasing it
// (Kestora outlives its add-ins), so an application still referenced when
// the host closes lives to the end of the process, as Kestora's does. The
// leak checker is told so; nothing else changes.
void KeepToProcessEnd(App* app)
{
#if defined(OMBRIX_ASAN)
  // The leak checker then treats the object, and whatever is reachable only through it, as still
  // in use.
  __lsan_ignore_object(app);
#else
  (void)app;
#endif
}

}  // namespace

// COM is started before the application object is made and ended in the destructor after it is
// released. The host keeps a counted reference through a raw pointer, which the destructor gives
// back by hand.
Host::Host(const HostOptions& options)
{
  CoInitialize(nullptr);
  m_app = new App(options);
  m_app->AddRef();
}

// The order matters. The page closes and the closing event fires while the add-ins are still
// connected; then they are disconnected, and documents, event sinks and registered items go. The
// add-in objects are released next, then the application, and the libraries last, because
// releasing an object runs code that lives in its library.
Host::~Host()
{
  // Add-ins may drop their references to the application during the steps below, so a second
  // reference holds it here. It is given up just before the host's own, so that the count returned
  // by that last release speaks only of others.
  Ref<App> app(m_app);
  app->shuttingDown = true;
  if (app->openPage)
    app->openPage->CloseWith(kCloseByHost);
  // The host is closing: the add-ins hear it first, then are disconnected.
  app->Fire(kAppDestroyMsgWnd);
  DisconnectAddins();
  app->CloseAll();
  app->events->DropAll();
  app->fileItems.clear();
  app->menuItems.clear();
  app->commandGroups.clear();
  app->pagesShown.clear();
  std::vector<HMODULE> modules;
  // The callback object and the add-in are released while their library is still loaded. The
  // module handles are only collected here, since the application may still hold objects of these
  // libraries until it is released itself.
  for (auto& a : app->addins) {
    a->callbacks.Reset();
    a->addin.Reset();
    if (a->module)
      modules.push_back(a->module);
  }
  app->addins.clear();
  app.Reset();
  if (m_app->Release() != 0)
    KeepToProcessEnd(m_app);
  // A library is unloaded only when it says nothing of it is still in use.
  for (HMODULE module : modules) {
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"));
    // A library that lacks the export, or that answers anything but S_OK, stays loaded.
    if (canUnload && canUnload() == S_OK)
      FreeLibrary(module);
  }
  // Servers loaded for macro features and page controls, when no longer used.
  CoFreeUnusedLibraries();
  CoUninitialize();
}

IKestoraApp* Host::Application() const { return m_app; }

// --- add-ins ----------------------------------------------------------------------

bool Host::RegisterAddinLibrary(const std::filesystem::path& library, std::string* error)
{
  // With an absolute path the loader takes exactly this file and does not search its own
  // directories for a relative name.
  const std::filesystem::path full = std::filesystem::absolute(library);
  HMODULE module = LoadLibraryW(platform::FromFsPath(full).c_str());
  if (!module)
    return Fail(error, "cannot load add-in " + full.string() + ": " + platform::LastLoadErrorText());
  auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"));
  // The registration has to run before the library is freed. Afterwards the function pointer is
  // only compared with null, to tell a missing export from a failed registration, and is not
  // called again.
  const HRESULT hr = reg ? reg() : E_FAIL;
  FreeLibrary(module);
  if (!reg)
    return Fail(error, full.string() + " has no DllRegisterServer");
  if (FAILED(hr))
    return Fail(error, full.string() + ": DllRegisterServer failed with " + HresultText(hr));
  return true;
}

namespace {

// Whether the server library at `library` makes class objects of `clsid`.
bool LibraryServes(const std::filesystem::path& library, const CLSID& clsid)
{
  HMODULE module = LoadLibraryW(platform::FromFsPath(library).c_str());
  if (!module)
    return false;
  auto getClass = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  Ref<IClassFactory> factory;
  const bool serves = getClass && SUCCEEDED(getClass(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.Out()))) &&
                      factory;
  // The factory's Release is code of the library, so the reference must be gone before the library
  // is freed; the destructor of the Ref would run too late.
  factory.Reset();
  FreeLibrary(module);
  return serves;
}

}  // namespace

// Collects the registered classes, then loads, creates and connects them one by one. An add-in
// that fails does not stop the rest: its reason is added to a list joined by "; ". The result is
// false as soon as one reason was noted, even when other add-ins did connect. With a library
// given, only the classes it serves are considered.
bool Host::ConnectRegisteredAddins(std::string* error, const std::filesystem::path& onlyLibrary)
{
  App& app = *m_app;
  // Classes the named library serves come from it, not from whatever
  // library the shared registry names for them by now.
  if (!onlyLibrary.empty())
    platform::PreferServerLibrary(platform::FromFsPath(std::filesystem::absolute(onlyLibrary)));
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHostRegistryRoot, 0, KEY_READ, &root) != ERROR_SUCCESS)
    return Fail(error, "no add-in is registered");
  // The names are gathered first and the registry keys closed, so no key is held open while code
  // of the add-ins runs.
  std::vector<std::pair<std::wstring, std::wstring>> found;  // clsid, release
  for (const auto& release : SubKeys(root)) {
    HKEY addins = nullptr;
    if (RegOpenKeyExW(root, (release + L"\\Addins").c_str(), 0, KEY_READ, &addins) != ERROR_SUCCESS)
      continue;
    for (const auto& clsid : SubKeys(addins))
      found.emplace_back(clsid, release);
    RegCloseKey(addins);
  }
  RegCloseKey(root);
  if (found.empty())
    return Fail(error, "no add-in is registered");

  std::string problems;
  int connected = 0;
  for (const auto& [clsidText, release] : found) {
    // A class can be listed under several releases, or be connected since an earlier call. It then
    // counts as connected but is not connected again. An entry whose connection was refused does
    // not count as known, so it gets another try.
    bool known = false;
    for (const auto& a : app.addins)
      known |= Lower(a->clsidText) == Lower(clsidText) && a->connected;
    if (known) {
      ++connected;
      continue;
    }
    auto addin = std::make_unique<LoadedAddin>();
    addin->clsidText = clsidText;
    addin->title = StringValue(HKEY_LOCAL_MACHINE,
                               std::wstring(kHostRegistryRoot) + L"\\" + release + L"\\Addins\\" + clsidText, L"Title");
    const std::wstring& clsid = clsidText;  // a lambda may not capture a structured binding in C++20 clang
    auto problem = [&](const std::string& what) {
      problems += (problems.empty() ? "" : "; ") + NarrowUtf8(clsid) + ": " + what;
    };
    if (FAILED(CLSIDFromString(clsidText.c_str(), &addin->clsid))) {
      problem("not a class identifier");
      continue;
    }
    addin->path = StringValue(HKEY_CLASSES_ROOT, L"CLSID\\" + clsidText + L"\\InprocServer32", L"");
    if (!onlyLibrary.empty()) {
      // The registry is shared: another process may have registered another
      // copy of the add-in under the same class since this one registered
      // the library it was given.  That library decides when it serves the
      // class, whatever path the registry names now.
      std::error_code ec;
      // This compares the files themselves, not the spelling of the paths, so a relative and an
      // absolute path to one file agree. With the error code given, a path that no longer exists
      // reads as false instead of throwing.
      const bool named = !addin->path.empty() && std::filesystem::equivalent(addin->path, onlyLibrary, ec);
      // Asking the library means loading it, so that happens only when the paths do not settle the
      // matter. A class of some other add-in is passed over without a note, because the caller
      // asked about this library alone.
      if (!named && !LibraryServes(onlyLibrary, addin->clsid))
        continue;
      addin->path = std::filesystem::absolute(onlyLibrary);
    }
    if (addin->path.empty()) {
      problem("no server library registered");
      continue;
    }
    addin->module = LoadLibraryW(platform::FromFsPath(addin->path).c_str());
    if (!addin->module) {
      problem("cannot load " + addin->path.string() + ": " + platform::LastLoadErrorText());
      continue;
    }
    auto getClass = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(addin->module, "DllGetClassObject"));
    Ref<IClassFactory> factory;
    // A success code is not enough: the pointer is checked as well, here and for the add-in object
    // below, before anything is called on it.
    if (!getClass || FAILED(getClass(addin->clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.Out()))) ||
        !factory) {
      problem("no class factory");
      // The entry is not in the application's list yet, so the destructor of the host would never
      // see this module. Each failure between loading and listing has to free it here.
      FreeLibrary(addin->module);
      continue;
    }
    if (FAILED(factory->CreateInstance(nullptr, IID_IKestoraAddin, reinterpret_cast<void**>(addin->addin.Out()))) ||
        !addin->addin) {
      problem("the add-in object cannot be created");
      // As in LibraryServes, the factory has to go before its library does.
      factory.Reset();
      FreeLibrary(addin->module);
      continue;
    }
    factory.Reset();
    // The cookie identifies the add-in towards the host: DisconnectAddins removes leftover items
    // by it. It is counted up before use, so no two add-ins of one application share a value.
    addin->cookie = ++app.nextCookie;
    LoadedAddin* raw = addin.get();
    // The entry is listed before ConnectToHost runs, so whatever the add-in calls back during that
    // call already finds it. The raw pointer stays good when the list grows, since only the
    // unique_ptr moves and not the object behind it.
    app.addins.push_back(std::move(addin));
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr =
      raw->addin->ConnectToHost(static_cast<IKestoraApp*>(&app), raw->cookie, &ok);
    // Both the result code and the returned flag must say yes. An add-in that refuses stays in the
    // list as not connected: Addins() still shows it, and its library stays loaded until the host
    // closes.
    raw->connected = SUCCEEDED(hr) && Truth(ok);
    if (!raw->connected)
      problem("ConnectToHost answered " + HresultNumber(hr) + " with " + (Truth(ok) ? "true" : "false") + " (" +
              HresultName(hr) + ")");
    else
      ++connected;
    PumpMessages();
  }
  // Fired once after the whole loop, so the add-ins connected above all hear it, including when
  // another one failed.
  if (connected > 0) {
    // The main frame is ready for the add-ins' windows.
    app.Fire(kAppFrameReady);
    PumpMessages();
  }
  if (!problems.empty())
    return Fail(error, problems);
  return connected > 0 || Fail(error, onlyLibrary.empty() ? "no add-in connected"
                                                          : "no add-in of " + onlyLibrary.string() + " is registered");
}

// Runs again without harm, since entries already disconnected are passed over. The entries
// themselves stay in the list, because the destructor still needs their objects and modules.
// Leftover items are removed after the add-in had its own chance to do so, and classic menu items
// are kept whatever cookie they carry.
void Host::DisconnectAddins()
{
  for (auto& a : m_app->addins) {
    if (!a->connected)
      continue;
    VARIANT_BOOL ok = VARIANT_FALSE;
    a->addin->DisconnectFromHost(&ok);
    a->connected = false;
    // Items an add-in left behind go with it.
    std::erase_if(m_app->fileItems, [&](const FileItem& f) { return f.cookie == a->cookie; });
    std::erase_if(m_app->commandGroups, [&](const Ref<CommandGroup>& g) { return g->cookie == a->cookie; });
    std::erase_if(m_app->menuItems, [&](const MenuItem& m) { return !m.classic && m.cookie == a->cookie; });
  }
}

// A copy for the caller, covering the add-ins that refused to connect as well; the connected flag
// tells them apart.
std::vector<AddinInfo> Host::Addins() const
{
  std::vector<AddinInfo> out;
  for (const auto& a : m_app->addins)
    out.push_back({a->clsidText, a->title, a->path, a->connected, a->cookie});
  return out;
}

// --- documents -------------------------------------------------------------------------

bool Host::NewPart(std::string* error) { return NewDocument(kDocPart, error); }

bool Host::NewDocument(long kind, std::string* error)
{
  // This check takes the kinds as consecutive numbers with kDocPart the lowest and kDocDrawing the
  // highest; a kind added outside that span would be refused.
  if (kind < kDocPart || kind > kDocDrawing)
    return Fail(error, "no such document kind");
  m_app->NewDocument(kind);
  PumpMessages();
  return true;
}

namespace {

// Reads a document file into an open document (made active when asked) and
// raises the events of opening it. Assemblies bring their parts along.
Document* LoadDocument(App& app, const std::filesystem::path& path, bool activate, int depth, std::string* error)
{
  const std::filesystem::path full = std::filesystem::absolute(path);
  // A file that is already open is not loaded twice and raises no opening events again. Paths are
  // compared as absolute text. A part that came in with an assembly turns into an ordinary open
  // document once it is asked for directly.
  for (const auto& d : app.documents)
    if (d->path == full) {
      if (activate) {
        d->openedAsComponent = false;
        app.Activate(d.get());
      }
      return d.get();
    }
  // The file asked for is depth 0, so components down to depth 8 load and depth 9 is refused. This
  // also ends an assembly that contains itself: it joins the list of open documents only after its
  // components are loaded, so the search above cannot find it in time.
  if (depth > 8) {
    Fail(error, full.string() + ": assemblies nest too deep");
    return nullptr;
  }
  // The streams stay in the file until they are read.
  const auto file = PartArchive::Open(full, error);
  if (!file)
    return nullptr;
  // The document starts out as a part; its kind is looked at only after the host record is loaded,
  // and then decides which events are raised. It is not in the list of open documents until
  // further down, so a failure before that point only has to close it.
  auto doc = app.CreateDocument(kDocPart, platform::FromFsPath(full.filename()));
  std::string why;
  if (!doc->LoadHostRecord(file->HostRecord(), &why)) {
    doc->Close();
    Fail(error, full.string() + ": " + why);
    return nullptr;
  }
  doc->path = full;
  // Null bytes mark a stream as unread: the entry names the archive and the index to fetch it
  // from, and holds the archive for as long as it needs it.
  for (std::size_t i = 0; i < file->StreamCount(); ++i)
    doc->streams[file->StreamName(i)] = StoredStream{nullptr, file, i};
  // Component parts first: they are open before the assembly that uses them.
  for (const auto& record : doc->componentRecords) {
    // Relative component paths count from the folder of the assembly, not from the working
    // directory, so a folder holding both can be moved. A record "bolt" in an assembly under
    // /work/pump is looked for as /work/pump/bolt.
    std::filesystem::path part = record.path;
    if (part.is_relative())
      part = full.parent_path() / part;
    Document* model = LoadDocument(app, part, false, depth + 1, error);
    // One component that cannot be loaded gives up the whole assembly. Components loaded before it
    // are already in the list of open documents and stay open.
    if (!model) {
      doc->Close();
      return nullptr;
    }
    doc->components.push_back(MakeObject<Component>(model, record.placement));
  }
  // The records have become Component objects, each holding its model and placement, and are not
  // needed any more.
  doc->componentRecords.clear();
  doc->dirty = false;
  doc->openedAsComponent = !activate;
  // Listeners can rely on this order: the opening event comes before the document is listed, the
  // loaded event after it is listed and, if asked for, active. Then come the events of its kind,
  // and the opened and queue-clear events last.
  app.Fire(kAppFileOpening, {VarBstr(platform::FromFsPath(full)), VarLong(0)});
  app.documents.push_back(doc);
  if (activate)
    app.Activate(doc.get());
  app.Fire(kAppDocumentLoaded, {VarDispatch(static_cast<IDispatch*>(doc.get())), VarLong(0), VarLong(0)});
  if (doc->kind == kDocPart) {
    doc->Fire(kPartLoad);
    doc->Fire(kPartViewCreated);
  } else if (doc->kind == kDocAssembly) {
    doc->Fire(kAsmLoad);
    doc->Fire(kAsmComponentsLoaded);
  }
  app.Fire(kAppFileOpened, {VarBstr(platform::FromFsPath(full))});
  app.Fire(kAppOpenQueueClear, {VarLong(0)});
  // Macro features are rebuilt: their classes start even without a connected add-in.
  app.ValidateMacroFeatures(doc.get());
  // The list of open documents keeps the object alive, so callers get a plain pointer and must not
  // hold it past a close.
  return doc.get();
}

}  // namespace

bool Host::OpenPart(const std::filesystem::path& path, std::string* error)
{
  Document* doc = LoadDocument(*m_app, path, true, 0, error);
  PumpMessages();
  return doc != nullptr;
}

bool Host::InsertComponent(const std::filesystem::path& part, std::string* error)
{
  // Loading a part raises events that run code of the add-ins, so the assembly is held by
  // reference until the component is in place.
  Ref<Document> assembly(m_app->Active());
  if (!assembly || assembly->kind != kDocAssembly)
    return Fail(error, "the active document is not an assembly");
  Document* model = LoadDocument(*m_app, part, false, 0, error);
  if (!model)
    return false;
  // The kind is known only after loading, so a file refused here has been opened as a document and
  // stays open.
  if (model->kind != kDocPart)
    return Fail(error, std::filesystem::path(part).string() + " is not a part");
  if (model->path.empty())
    return Fail(error, "a component must be saved first");
  // Each new component sits 100 units further along x.
  Matrix16 placement = IdentityTransform();
  // The size is read before the new component is added: the first one stays at the origin, the
  // second goes to 100 and the third to 200.
  placement[9] = 100.0 * static_cast<double>(assembly->components.size());
  assembly->components.push_back(MakeObject<Component>(model, placement));
  assembly->dirty = true;
  m_app->Activate(assembly.get());
  assembly->Fire(kAsmComponentsLoaded);
  assembly->Fire(kAsmBoxChanged);
  PumpMessages();
  return true;
}

// The index counts from 0 in the order of insertion. The placement replaces the old one as a whole
// and is not combined with it, and the box event follows because moving a component changes the
// extent of the assembly.
bool Host::PlaceComponent(std::size_t index, const std::array<double, 16>& placement, std::string* error)
{
  Ref<Document> assembly(m_app->Active());
  if (!assembly || assembly->kind != kDocAssembly)
    return Fail(error, "the active document is not an assembly");
  if (index >= assembly->components.size())
    return Fail(error, "the assembly has no component " + std::to_string(index));
  assembly->components[index]->placement = placement;
  assembly->dirty = true;
  assembly->Fire(kAsmBoxChanged);
  PumpMessages();
  return true;
}

// An empty path saves to the document's own file. The add-ins are notified first, then the file is
// written, and only after that do the path, the title and the dirty flag change, so a save that
// fails leaves the document marked as it was.
bool Host::Save(const std::filesystem::path& path, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  if (path.empty() && doc->path.empty())
    return Fail(error, NarrowUtf8(doc->title) + " has never been saved: give a path");
  const std::filesystem::path target = path.empty() ? doc->path : std::filesystem::absolute(path);
  // The save notification runs code of the add-ins, so the document is held by reference until the
  // end of the save.
  Ref<Document> keep(doc);
  // The add-ins write their streams inside the save notification; one that
  // fails it stops the save and the file stays as it was.
  if (doc->kind == kDocPart && FAILED(doc->Fire(kPartSave)))
    return Fail(error, "an add-in could not save its data: " + NarrowUtf8(doc->title) + " was not saved");
  // An assembly finds its components again by their paths, so a component without one could not be
  // reopened.
  for (const auto& c : doc->components)
    if (c->model && c->model->path.empty())
      return Fail(error, "component " + NarrowUtf8(c->model->title) + " has never been saved");
  // Streams nobody wrote since the opening are copied from the file as stored.
  std::map<std::wstring, PartStreamSource> streams;
  for (const auto& [name, stored] : doc->streams)
    streams.emplace(name, stored.bytes ? PartStreamSource{*stored.bytes}
                                       : PartStreamSource{{}, stored.archive.get(), stored.index});
  if (!WritePartFile(target, doc->HostRecord(target.parent_path()), streams, error))
    return false;
  // The streams are read from the file just written from now on, as after
  // an opening: the document keeps no copy of them in memory, and the
  // buffers it let go serve the next save (Document::spare).
  streams.clear();
  // No error pointer is passed on purpose: the file is already written, and failing to reopen it
  // does not make the save fail. The streams then simply stay as they are in memory.
  if (const auto saved = PartArchive::Open(target, nullptr))
    for (std::size_t i = 0; i < saved->StreamCount(); ++i)
      if (const auto it = doc->streams.find(saved->StreamName(i)); it != doc->streams.end())
        it->second = StoredStream{nullptr, saved, i};
  doc->path = target;
  doc->title = platform::FromFsPath(target.filename());
  doc->dirty = false;
  doc->stateFlag = false;
  PumpMessages();
  return true;
}

// Closes whichever document is active; the queue is drained afterwards so that work posted by the
// close is done when the caller goes on.
bool Host::Close(std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  m_app->CloseDocument(doc);
  PumpMessages();
  return true;
}

IKestoraDoc* Host::ActiveDocument() const { return m_app->Active(); }
int Host::DocumentCount() const { return static_cast<int>(m_app->documents.size()); }

// The first open item that takes the extension decides: when its callback fails, later items are
// not tried. S_FALSE is a success code in COM but here means that nothing was opened, so it is
// reported as a failure of its own.
bool Host::OpenThroughAddin(const std::filesystem::path& path, std::string* error)
{
  const std::filesystem::path full = std::filesystem::absolute(path);
  std::error_code ec;
  // The error code keeps the two cases apart: it is set when the path could not be examined, and
  // clear when the file simply is not there.
  if (!std::filesystem::exists(full, ec))
    return Fail(error, (ec ? "cannot open " + full.string() + ": " + ec.message() : "no such file " + full.string()));
  const std::wstring ext = ExtensionOf(full);
  for (const FileItem& item : m_app->fileItems) {
    if (item.saveAs || !ItemTakesExtension(item, ext))
      continue;
    std::vector<VARIANT> args{VarBstr(platform::FromFsPath(full))};
    // The name is copied because the add-in may add or remove file items while its callback runs,
    // which would leave the reference to the item dangling. The item is not touched after the
    // call.
    const std::wstring callback = item.callback;
    const HRESULT hr = m_app->CallCallback(callback, args, nullptr, error);
    PumpMessages();
    if (FAILED(hr))
      return false;
    if (hr == S_FALSE)
      return Fail(error, NarrowUtf8(callback) + " did not open " + full.string());
    return true;
  }
  return Fail(error, "no file-open item takes ." + NarrowUtf8(ext) + " files");
}

// Uses only the extension of the path, so the file need not exist. The first open item that takes
// the extension decides here too: if it has no options callback, the search ends, even if a later
// item has one.
bool Host::PressOpenOptions(const std::filesystem::path& path, std::string* error)
{
  const std::wstring ext = ExtensionOf(std::filesystem::absolute(path));
  for (const FileItem& item : m_app->fileItems) {
    if (item.saveAs || !ItemTakesExtension(item, ext))
      continue;
    if (item.optionsCallback.empty())
      break;
    std::vector<VARIANT> args;
    const std::wstring callback = item.optionsCallback;
    const HRESULT hr = m_app->CallCallback(callback, args, nullptr, error);
    PumpMessages();
    return SUCCEEDED(hr);
  }
  return Fail(error, "the Open dialog offers no options for ." + NarrowUtf8(ext) + " files");
}

// The counterpart of OpenThroughAddin for items marked as save-as, with the same first-match rule
// and the same reading of S_FALSE. It needs an active document, but the path may name a file that
// does not exist yet. For an item whose option is 2, the callback receives the path followed by "
// 2".
bool Host::SaveAsThroughAddin(const std::filesystem::path& path, std::string* error)
{
  if (!m_app->Active())
    return Fail(error, "no document is open");
  const std::filesystem::path full = std::filesystem::absolute(path);
  const std::wstring ext = ExtensionOf(full);
  for (const FileItem& item : m_app->fileItems) {
    if (!item.saveAs || !ItemTakesExtension(item, ext))
      continue;
    // The callback gets the chosen path followed by a blank and the item's option.
    std::vector<VARIANT> args{VarBstr(platform::FromFsPath(full) + L" " + std::to_wstring(item.options))};
    const std::wstring callback = item.callback;
    const HRESULT hr = m_app->CallCallback(callback, args, nullptr, error);
    PumpMessages();
    if (FAILED(hr))
      return false;
    if (hr == S_FALSE)
      return Fail(error, NarrowUtf8(callback) + " did not write " + full.string());
    return true;
  }
  return Fail(error, "no save-as item writes ." + NarrowUtf8(ext) + " files");
}

// --- commands ----------------------------------------------------------------------------

long Host::CommandEnableState(const std::wstring& name)
{
  // Three kinds of answer come out of this. It is -1 when no entry of that name has an enable
  // callback, 0 when the callback fails or leaves the state alone, and otherwise the state the
  // callback wrote. RunCommand refuses only 0, so a command without an enable callback can run.
  for (const auto& g : m_app->commandGroups)
    for (const auto& e : g->entries)
      if (e.callback == name && !e.enableCallback.empty()) {
        LONG state = 0;
        std::vector<VARIANT> args{VarLongRef(&state)};
        if (FAILED(m_app->CallCallback(e.enableCallback, args, nullptr, nullptr)))
          return 0;
        return state;
      }
  return -1;
}

std::vector<std::wstring> Host::Commands() const
{
  std::vector<std::wstring> out;
  for (const auto& g : m_app->commandGroups)
    for (const auto& e : g->entries)
      out.push_back(e.callback);
  return out;
}

// The name is the name of the callback, as Commands() lists it, and it goes straight to the
// add-ins whether or not a command group holds it. An unknown name therefore fails in the call
// itself and not in the enable check.
bool Host::RunCommand(const std::wstring& name, std::string* error)
{
  if (CommandEnableState(name) == 0)
    return Fail(error, "command " + NarrowUtf8(name) + " is disabled");
  std::vector<VARIANT> args;
  const HRESULT hr = m_app->CallCallback(name, args, nullptr, error);
  PumpMessages();
  // S_FALSE: the add-in did not act (no part document, nothing to work on).
  if (hr == S_FALSE)
    return Fail(error, NarrowUtf8(name) + " did nothing (S_FALSE)");
  return SUCCEEDED(hr);
}

// --- pages ---------------------------------------------------------------------------------

bool Host::HasOpenPage() const { return static_cast<bool>(m_app->openPage); }

std::wstring Host::OpenPageTitle() const { return m_app->openPage ? m_app->openPage->title : std::wstring(); }
const std::vector<std::pair<std::wstring, long>>& Host::HelpTopics() const { return m_app->helpTopics; }
std::wstring Host::OpenPageMessage() const { return m_app->openPage ? m_app->openPage->message : std::wstring(); }

namespace {

// The common gate for acting on a control: a page must be open, and the control must exist, be
// visible and be enabled, as for a user with a mouse. The pointer belongs to the page, so callers
// take a reference to the page before they call a handler that could close it.
PageControl* UsableControl(App& app, const std::wstring& name, std::string* error)
{
  if (!app.openPage) {
    Fail(error, "no page is open");
    return nullptr;
  }
  PageControl* c = app.openPage->FindControl(name);
  if (!c) {
    Fail(error, "the page has no control " + NarrowUtf8(name));
    return nullptr;
  }
  if (!c->visible || !c->enabled) {
    Fail(error, "control " + NarrowUtf8(name) + " is " + (c->visible ? "disabled" : "hidden"));
    return nullptr;
  }
  return c;
}

// The whole text has to be a number: "1e3" gives 1000, while "12x", an empty text, "inf" and "nan"
// are refused. The value is written even on refusal, so use it only after a true answer.
bool ParseNumber(const std::wstring& text, double& value)
{
  wchar_t* end = nullptr;
  value = std::wcstod(text.c_str(), &end);
  return !text.empty() && end && *end == 0 && std::isfinite(value);
}

// What a selection box shows for a part of a feature: "Face<2>@Body",
// "Segment<3>@3DSketch", "Vertex<1>@Body", numbered from 1 in the feature.
std::wstring BoxItemText(long kind, const Feature& owner, long number)
{
  // Any kind other than a face or a segment is shown as a vertex.
  const wchar_t* what = kind == kSelFace ? L"Face" : kind == kSelSketchSegment ? L"Segment" : L"Vertex";
  return std::wstring(what) + L"<" + std::to_wstring(number) + L">@" + owner.name;
}

// Ten significant digits hide the rounding left over from dividing by a unit. The longest such
// text, with sign, point and exponent, fits well within 32 characters.
std::string NumberText(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// How a number box shows its value: a length box holds metres and shows
// them in the document's unit, an angle box holds radians and shows degrees
// (scale: what the box holds per shown unit, and the unit's name); any
// other box shows what it holds.
struct BoxScale
{
  // Shown value = held value / metres, and held value = typed value * metres. For an angle box
  // this is radians per degree, so the name fits lengths only.
  double metres = 1.0;
  std::string unit;
};

BoxScale ScaleOf(const App& app, const PageControl& c)
{
  if (c.kind == kControlNumberbox && c.units == kNumberBoxAngle)
    return {M_PI / 180.0, "deg"};
  if (c.kind != kControlNumberbox || c.units != kNumberBoxLength)
    return {};
  // Both tables are indexed by the document's length unit and must keep the same order: index 3
  // gives 0.0254 and "in".
  static constexpr double kMetres[] = {0.001, 0.01, 1.0, 0.0254, 0.3048};
  static constexpr const char* kNames[] = {"mm", "cm", "m", "in", "ft"};
  const Document* doc = app.Active();
  const long u = doc ? doc->lengthUnit : kUnitMillimetre;
  // A unit outside the known span falls back to the first entry, millimetres, instead of reading
  // past the tables.
  const std::size_t i = u >= kUnitMillimetre && u <= kUnitFoot ? static_cast<std::size_t>(u) : 0;
  return {kMetres[i], kNames[i]};
}

// " (MIN to MAX)" for a box with a range, empty for an open one.
std::string RangeText(const PageControl& c, const BoxScale& scale)
{
  // Limits at or beyond 1e299 in size count as no limit. A box limited on one side only shows
  // "any" for the other, as in " (0 to any)".
  const bool low = c.minimum > -1e299, high = c.maximum < 1e299;
  if (!low && !high)
    return {};
  return " (" + (low ? NumberText(c.minimum / scale.metres) : std::string("any")) + " to " +
         (high ? NumberText(c.maximum / scale.metres) : std::string("any")) + ")";
}

// A typed number (in the box's shown unit) as the box takes it: inside its
// range it stays, outside it becomes the nearer end, and the note tells the
// user which.  The value the box then holds.
double ClampToRange(const PageControl& c, double typed, const BoxScale& scale, std::string* note)
{
  // Take a box limited to 0.001 to 0.1 metres in a millimetre document. Typing 250 gives 0.25,
  // which is kept as 0.1, and the note says that 250 is outside 1 to 100 and that the box holds
  // 100. The minimum must not exceed the maximum, which std::clamp requires.
  const double number = typed * scale.metres;
  const double kept = std::clamp(number, c.minimum, c.maximum);
  if (kept != number && note) {
    const std::string name = c.caption.empty() ? std::to_string(c.id) : NarrowUtf8(c.caption);
    *note = name + ": " + NumberText(typed) + " is outside the range " + NumberText(c.minimum / scale.metres) +
            " to " + NumberText(c.maximum / scale.metres) + "; the box holds " + NumberText(kept / scale.metres);
  }
  return kept;
}

// A click on a group box's title: "1" opens the group, "0" closes it, and
// the page hears of it.
bool ToggleGroup(App& app, PageGroup& group, const std::wstring& value, std::string* error)
{
  if (value != L"0" && value != L"1")
    return Fail(error, "a group takes 0 or 1");
  // The handler may close the page, which owns the group, so the page is held until the handler
  // returns. The new state is set before the call, so a handler that looks at the group sees it.
  Ref<Page> page(app.openPage);
  group.expanded = value == L"1";
  if (page->handler)
    page->handler->GroupToggled(group.id, ToVariantBool(group.expanded));
  return true;
}

// Groups are addressed by their decimal number only. When a control answers to the same name, the
// control wins and this gives null, as it does for a name that is not a whole number, so PageSet
// goes on to look for a control.
PageGroup* FindGroup(const App& app, const std::wstring& name)
{
  wchar_t* end = nullptr;
  const long id = std::wcstol(name.c_str(), &end, 10);
  if (!app.openPage || name.empty() || !end || *end)
    return nullptr;
  for (const auto& g : app.openPage->groups)
    if (g->id == id && !app.openPage->FindControl(name))
      return g.get();
  return nullptr;
}

// The window of an ActiveX control, through the stock window-handle property.
HWND ControlWindow(const PageControl& c)
{
  if (!c.object)
    return nullptr;
  Ref<IDispatch> dispatch = QueryAs<IDispatch>(c.object.get(), IID_IDispatch);
  VARIANT handle;
  VariantInit(&handle);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!dispatch || FAILED(dispatch->Invoke(-515, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &handle, nullptr, nullptr)) ||
      handle.vt != VT_I4)
    return nullptr;
  // The property hands the handle over as a 32-bit integer. Going through intptr_t extends its
  // sign to pointer size, which is how 32-bit handle values are widened on 64-bit systems.
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(handle.lVal));
}

// What a list control in an ActiveX holder shows: its rows, read from its
// window as the user sees them, and the first selected one.
void ReadListWindow(const PageControl& c, PageControlInfo& info)
{
  HWND window = ControlWindow(c);
  if (!window)
    return;
  const LRESULT count = SendMessageW(window, LB_GETCOUNT, 0, 0);
  // A window that is not a list box, or a failed count, answers with zero or a negative number,
  // and then the loop does not run at all.
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(window, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length < 0)
      break;
    // The length leaves out the terminator that LB_GETTEXT writes as well, so the buffer is one
    // longer for the call and is then cut back to the text.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(window, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    info.items.push_back(std::move(text));
    if (info.current < 0 && SendMessageW(window, 0x0187, static_cast<WPARAM>(i), 0) > 0)  // LB_GETSEL
      info.current = static_cast<long>(i);  // the first selected row is marked
  }
}

}  // namespace

// Takes a picture of the open page as the user would read it: values come as text in the shown
// unit, not as the control holds them. Hidden and disabled controls are listed too, with their
// flags, although PageSet and PagePress refuse them.
std::vector<PageControlInfo> Host::OpenPageControls() const
{
  std::vector<PageControlInfo> out;
  if (!m_app->openPage)
    return out;
  for (const auto& c : m_app->openPage->controls) {
    PageControlInfo info;
    info.id = c->id;
    info.caption = c->caption;
    info.visible = c->visible;
    info.enabled = c->enabled;
    switch (c->kind) {
      case kControlLabel: info.kind = L"label"; break;
      case kControlCheckbox:
        info.kind = L"check box";
        info.value = c->checked ? L"1" : L"0";
        break;
      case kControlButton: info.kind = L"button"; break;
      case kControlOption:
        info.kind = L"option";
        info.value = c->checked ? L"1" : L"0";
        break;
      case kControlNumberbox:
      case kControlSlider:
        info.kind = c->kind == kControlSlider ? L"slider" : L"number box";
        {
          // In a millimetre document, a length box that holds 0.025 with limits 0.001 and 0.1
          // reads "25 mm (1 to 100)". Sliders share this path, but ScaleOf gives them a factor of
          // 1 and no unit.
          const BoxScale scale = ScaleOf(*m_app, *c.get());
          info.value = WidenUtf8(NumberText(c->value / scale.metres) + (scale.unit.empty() ? "" : " " + scale.unit) +
                                 RangeText(*c.get(), scale));
        }
        break;
      case kControlSelectionbox:
        info.kind = L"selection box";
        info.value = std::to_wstring(c->selectionCount) + L" picked";
        break;
      case kControlCombobox:
      case kControlListbox:
        info.kind = c->kind == kControlCombobox ? L"combo box" : L"list";
        info.items = c->items;
        info.current = c->current;
        // The current index may be negative or beyond the list, meaning that nothing is chosen;
        // the value then stays empty.
        if (c->current >= 0 && c->current < static_cast<long>(c->items.size()))
          info.value = c->items[static_cast<std::size_t>(c->current)];
        break;
      case kControlBitmapButton:
        info.kind = L"bitmap button";
        info.value = c->checked ? L"1" : L"0";
        info.bitmap = c->bitmap;
        break;
      case kControlActiveX:
        info.kind = L"ActiveX";
        info.value = c->progId;
        ReadListWindow(*c.get(), info);
        break;
      // A kind without a name of its own is still listed, by its number, so the caller sees that
      // the control is there.
      default: info.kind = L"control " + std::to_wstring(c->kind); break;
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Plays a user's input on one control or group. The name is tried as a group first, then as a
// usable control; the kind decides how the text is read. The control's own state changes before
// the handler hears of it, so a handler that reads the page sees the new value. Only a successful
// input goes on to drain the message queue.
bool Host::PageSet(const std::wstring& control, const std::wstring& value, std::string* error, std::string* note)
{
  if (PageGroup* group = FindGroup(*m_app, control)) {
    if (!ToggleGroup(*m_app, *group, value, error))
      return false;
    PumpMessages();
    return true;
  }
  PageControl* c = UsableControl(*m_app, control, error);
  if (!c)
    return false;
  // The handler may close the page from inside a call. These references keep the page, the control
  // it owns and the handler itself alive until the end of this function.
  Ref<Page> page(c->page);
  Ref<IKestoraPageHandler5> handler = page->handler;
  double number = 0;
  switch (c->kind) {
    case kControlCheckbox: {
      if (value != L"0" && value != L"1")
        return Fail(error, "a check box takes 0 or 1");
      c->checked = value == L"1";
      if (handler)
        handler->CheckboxToggled(c->id, ToVariantBool(c->checked));
      break;
    }
    case kControlOption:
      if (value != L"1")
        return Fail(error, "an option button can only be chosen (1)");
      c->SetChecked(VARIANT_TRUE);
      if (handler)
        handler->OptionChosen(c->id);
      break;
    case kControlNumberbox:
      if (!ParseNumber(value, number))
        return Fail(error, "not a number: " + NarrowUtf8(value));
      // The box keeps values inside its range and shows where it put them;
      // a length is typed in the document's unit, an angle in degrees.
      c->value = ClampToRange(*c, number, ScaleOf(*m_app, *c), note);
      if (handler)
        handler->NumberEdited(c->id, c->value);
      break;
    case kControlSlider:
      // A drag to the position and its release.
      if (!ParseNumber(value, number))
        return Fail(error, "not a number: " + NarrowUtf8(value));
      // The empty scale has a factor of 1: the typed number is what the slider holds, and only the
      // range is applied.
      c->value = ClampToRange(*c, number, {}, note);
      if (handler) {
        handler->SliderMoved(c->id, c->value);
        handler->SliderReleased(c->id, c->value);
      }
      break;
    case kControlCombobox:
    case kControlListbox: {
      long index = -1;
      // The item text is tried first, and the last of several equal items wins because the loop
      // runs to the end. Only if no text matches is the value read as an index from 0, so an item
      // called "2" takes precedence over the third row.
      for (std::size_t i = 0; i < c->items.size(); ++i)
        if (c->items[i] == value)
          index = static_cast<long>(i);
      if (index < 0 && ParseNumber(value, number) && number == std::floor(number) && number >= 0 &&
          number < static_cast<double>(c->items.size()))
        index = static_cast<long>(number);
      if (index < 0)
        return Fail(error, "no item " + NarrowUtf8(value) + " in " + NarrowUtf8(control));
      c->current = index;
      if (handler) {
        if (c->kind == kControlCombobox)
          handler->ComboChosen(c->id, index);
        else
          handler->ListChosen(c->id, index);
      }
      break;
    }
    case kControlSelectionbox: {
      // The user picks a feature while the box has the focus: the page is offered it.
      Document* doc = m_app->Active();
      Feature* f = doc ? doc->FindFeature(value) : nullptr;
      // "Name/k" or "Name/*": the k-th segment of a sketch or face of a
      // body, or all of them, picked one after the other.
      const std::size_t slash = value.rfind(L'/');
      // The whole value is tried as a feature name first, so a feature with a slash in its name
      // can still be picked. Otherwise the last slash separates owner and part: "Body/2" means
      // part 2 of "Body".
      if (!f && doc && slash != std::wstring::npos) {
        Feature* owner = doc->FindFeature(value.substr(0, slash));
        std::vector<std::pair<Ref<IUnknown>, long>> parts;
        if (owner)
          parts = FeaturePartsForSelection(*owner, value.substr(slash + 1));
        if (parts.empty())
          return Fail(error, "no segment or face " + NarrowUtf8(value));
        if (handler)
          handler->SelectionBoxFocused(c->id);
        // The parts' numbers in their feature: all of them in turn, or the one asked for.
        const std::wstring which = value.substr(slash + 1);
        // The loop counts up before using the number, so this starts one below. "*" starts at 0
        // and numbers the parts 1, 2, 3 and on; "3" starts at 2 and gives 3; "v2" skips the
        // letter, starts at 1 and gives 2.
        long number = which == L"*" ? 0 : std::wcstol(which.c_str() + (which[0] == L'v' ? 1 : 0), nullptr, 10) - 1;
        for (const auto& [object, kind] : parts) {
          ++number;
          // The box's filter: Kestora does not let a pick of another kind through.
          if (!c->Admits(kind))
            return Fail(error, "the selection box " + NarrowUtf8(control) + " does not take " + NarrowUtf8(value));
          // The answer starts as no, so a page without a handler, or a handler that leaves it
          // alone, refuses the pick. When one of several parts is refused, the parts taken before
          // it stay in the box and in the selection.
          VARIANT_BOOL take = VARIANT_FALSE;
          if (handler)
            handler->SelectionOffered(c->id, object.get(), kind, 0, &take);
          if (!Truth(take))
            return Fail(error, "the page refused " + NarrowUtf8(value));
          // The count, the box's items and the document's selection are brought up to date before
          // the handler is told, so that it finds them in agreement.
          ++c->selectionCount;
          c->boxItems.emplace_back(object.get(), BoxItemText(kind, *owner, number));
          doc->SelectObject(object.get(), kind, true, 0);
          doc->NoteSelectionBox(object.get(), c);
          if (handler)
            handler->SelectionBoxChanged(c->id, c->selectionCount);
        }
        break;
      }
      if (!f)
        return Fail(error, "no feature " + NarrowUtf8(value));
      // A whole feature is offered under a selection kind drawn from its own: planes and
      // coordinate systems have their own kinds, everything else counts as a plain feature. The
      // box's filter is then asked about that kind.
      const long kind = f->kind == L"RefPlane"   ? kSelRefPlane
                        : f->kind == L"CoordSys" ? kSelCoordinateSystem
                                                 : kSelFeature;
      if (!c->Admits(kind))
        return Fail(error, "the selection box " + NarrowUtf8(control) + " does not take " + NarrowUtf8(value));
      if (handler)
        handler->SelectionBoxFocused(c->id);
      VARIANT_BOOL take = VARIANT_FALSE;
      if (handler)
        handler->SelectionOffered(c->id, static_cast<IKestoraFeature*>(f), kind, 0, &take);
      if (!Truth(take))
        return Fail(error, "the page refused " + NarrowUtf8(value));
      ++c->selectionCount;
      c->boxItems.emplace_back(static_cast<IKestoraFeature*>(f), f->name);
      doc->SelectFeature(f, true, 0, true);
      if (handler)
        handler->SelectionBoxChanged(c->id, c->selectionCount);
      break;
    }
    default:
      return Fail(error, "control " + NarrowUtf8(control) + " takes no value");
  }
  PumpMessages();
  return true;
}

bool Host::PagePress(const std::wstring& control, std::string* error)
{
  PageControl* c = UsableControl(*m_app, control, error);
  if (!c)
    return false;
  if (c->kind != kControlButton && c->kind != kControlBitmapButton)
    return Fail(error, "control " + NarrowUtf8(control) + " is not a button");
  Ref<Page> page(c->page);
  // A bitmap button keeps a pressed state that flips with each press. It flips before the handler
  // runs and is what OpenPageControls reports as the button's value.
  if (c->kind == kControlBitmapButton)
    c->checked = !c->checked;
  if (page->handler)
    page->handler->ButtonPressed(c->id);
  PumpMessages();
  return true;
}

bool Host::PageOk(std::string* error)
{
  if (!m_app->openPage)
    return Fail(error, "no page is open");
  // A true answer means that the close was asked for; HasOpenPage tells whether the page has
  // really gone.
  m_app->openPage->CloseWith(kCloseOk);
  PumpMessages();
  return true;
}

bool Host::PageCancel(std::string* error)
{
  if (!m_app->openPage)
    return Fail(error, "no page is open");
  m_app->openPage->CloseWith(kCloseCancel);
  PumpMessages();
  return true;
}

std::vector<std::pair<long, bool>> Host::PageMenuEntries() const
{
  std::vector<std::pair<long, bool>> out;
  Ref<Page> page = m_app->openPage;
  if (!page)
    return out;
  // Asking the handler runs code of the add-in, which may change the menu, so the loop goes over a
  // copy of the entries. Without a handler each entry comes out as not available.
  for (const Page::MenuEntry& e : std::vector<Page::MenuEntry>(page->menuEntries)) {
    long state = 0;
    if (page->handler)
      page->handler->MenuEntryState(e.id, &state);
    out.emplace_back(e.id, state != 0);
  }
  return out;
}

bool Host::PageMenu(const std::wstring& entry, std::string* error)
{
  Ref<Page> page = m_app->openPage;
  if (!page)
    return Fail(error, "no page is open");
  wchar_t* end = nullptr;
  const long number = std::wcstol(entry.c_str(), &end, 10);
  // Text that reads as a whole number is compared with the entries' ids only, anything else with
  // their texts only, so an entry whose text is a number can be reached by its id alone.
  const bool isNumber = !entry.empty() && end && *end == 0;
  long id = 0;
  bool found = false;
  for (const Page::MenuEntry& e : page->menuEntries)
    if ((isNumber && e.id == number) || (!isNumber && e.text == entry)) {
      id = e.id;
      found = true;
      break;
    }
  if (!found)
    return Fail(error, "the page's menu has no entry " + NarrowUtf8(entry));
  // The menu offers only the entries the page says are available.
  long state = 0;
  if (page->handler)
    page->handler->MenuEntryState(id, &state);
  // The state stays 0 when the page has no handler, so this return also covers that case and the
  // call below can use the handler without a check.
  if (state == 0)
    return Fail(error, "the page's menu entry " + NarrowUtf8(entry) + " is not available");
  page->handler->MenuEntryChosen(id);
  PumpMessages();
  return true;
}

// The page decides through the handled flag. It starts false, so a page without a handler, or one
// whose handler does not set it, is reported as having no next step. PageBack follows the same
// pattern.
bool Host::PageNext(std::string* error)
{
  if (!m_app->openPage)
    return Fail(error, "no page is open");
  Ref<Page> page = m_app->openPage;
  VARIANT_BOOL handled = VARIANT_FALSE;
  if (page->handler)
    page->handler->ForwardRequested(&handled);
  PumpMessages();
  return Truth(handled) || Fail(error, "the page has no next step");
}

bool Host::PageBack(std::string* error)
{
  if (!m_app->openPage)
    return Fail(error, "no page is open");
  Ref<Page> page = m_app->openPage;
  VARIANT_BOOL handled = VARIANT_FALSE;
  if (page->handler)
    page->handler->BackRequested(&handled);
  PumpMessages();
  return Truth(handled) || Fail(error, "the page has no previous step");
}

// The index counts from 1, matching the numbering users see, and is turned into a position from 0
// below. The change is made in the box and in the document's selection before the handler hears
// the new count.
bool Host::PageRemove(const std::wstring& control, long index, std::string* error)
{
  PageControl* c = UsableControl(*m_app, control, error);
  if (!c)
    return false;
  if (c->kind != kControlSelectionbox)
    return Fail(error, "control " + NarrowUtf8(control) + " is not a selection box");
  if (index < 1 || index > static_cast<long>(c->boxItems.size()))
    return Fail(error, "the selection box " + NarrowUtf8(control) + " holds no item " + std::to_string(index));
  // The item leaves the box and the selection; the page hears the new count.
  IUnknown* object = c->boxItems[static_cast<std::size_t>(index - 1)].first;
  // Dropping the item may release the last reference the box held, so from here on the object's
  // pointer is only compared with others and never followed.
  c->boxItems.erase(c->boxItems.begin() + (index - 1));
  if (c->selectionCount > 0)
    --c->selectionCount;
  if (Document* doc = m_app->Active())
    std::erase_if(doc->selection, [&](const SelectedItem& s) { return s.object.get() == object; });
  Ref<Page> page(c->page);
  if (page->handler)
    page->handler->SelectionBoxChanged(c->id, c->selectionCount);
  PumpMessages();
  return true;
}

// Unlike in PageNext, the handled flag is not part of the answer: true means only that a page was
// open to be asked.
bool Host::PageHelp(std::string* error)
{
  if (!m_app->openPage)
    return Fail(error, "no page is open");
  Ref<Page> page = m_app->openPage;
  VARIANT_BOOL handled = VARIANT_FALSE;
  if (page->handler)
    page->handler->HelpRequested(&handled);
  PumpMessages();
  return true;
}

bool Host::PageUndo(std::string* error)
{
  if (!m_app->openPage)
    return Fail(error, "no page is open");
  Ref<Page> page = m_app->openPage;
  if (page->handler)
    page->handler->UndoRequested();
  PumpMessages();
  return true;
}

// --- messages, progress, selection ------------------------------------------------------------

void Host::QueueAnswer(long answer) { m_app->answers.push_back(answer); }
const std::vector<MessageRecord>& Host::Messages() const { return m_app->messages; }

// There is one listener at a time, and setting another replaces it. The same holds for the
// progress listener below.
void Host::SetMessageListener(std::function<void(const MessageRecord&)> listener)
{
  m_app->messageListener = std::move(listener);
}

void Host::SetProgressListener(std::function<void(const ProgressEvent&)> listener)
{
  m_app->progressListener = std::move(listener);
}

bool Host::SelectFeature(const std::wstring& name, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  Feature* f = doc->FindFeature(name);
  if (!f)
    return Fail(error, "no feature " + NarrowUtf8(name));
  doc->SelectFeature(f, true, 0, true);
  PumpMessages();
  return true;
}

void Host::ClearSelection()
{
  if (Document* doc = m_app->Active()) {
    doc->ClearSelection(1);
    // The open page's selection boxes show what is selected: a click into
    // empty space empties them with the selection.
    if (Page* page = m_app->openPage.get())
      for (const auto& c : page->controls)
        if (c->kind == kControlSelectionbox) {
          // The boxes are emptied directly, and no SelectionBoxChanged is sent from here as it is
          // in PageRemove. In a part, the selection event below is what tells listeners.
          c->selectionCount = 0;
          c->boxItems.clear();
        }
    if (doc->kind == kDocPart)
      doc->Fire(kPartSelectionChange);
  }
  PumpMessages();
}

bool Host::Undo(std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  if (!doc->Undo())
    return Fail(error, "nothing to undo");
  PumpMessages();
  return true;
}

bool Host::DeleteSelection(std::string* error)
{
  Ref<Document> doc(m_app->Active());
  if (!doc)
    return Fail(error, "no document is open");
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->DeleteSelection(&ok);
  PumpMessages();
  return Truth(ok) || Fail(error, "nothing selected to delete");
}

bool Host::RenameFeature(const std::wstring& name, const std::wstring& newName, std::string* error)
{
  Document* doc = m_app->Active();
  Feature* f = doc ? doc->FindFeature(name) : nullptr;
  if (!f)
    return Fail(error, "no feature " + NarrowUtf8(name));
  // The string is the caller's under COM rules, so it is freed here whatever SetName answers.
  BSTR text = ToBstr(newName);
  const HRESULT hr = f->SetName(text);
  SysFreeString(text);
  PumpMessages();
  // A taken name is answered with S_FALSE, which counts as success for FAILED, so the comparison
  // has to be with S_OK.
  if (hr != S_OK)
    return Fail(error, "cannot rename " + NarrowUtf8(name) + " to " + NarrowUtf8(newName) +
                         (hr == S_FALSE ? ": the name is taken" : ""));
  return true;
}

bool Host::SuppressFeature(const std::wstring& name, bool suppress, std::string* error)
{
  Document* doc = m_app->Active();
  Feature* f = doc ? doc->FindFeature(name) : nullptr;
  if (!f)
    return Fail(error, "no feature " + NarrowUtf8(name));
  if (f->kind == L"Origin")
    return Fail(error, "the origin cannot be suppressed");
  // The feature itself goes through its interface method; its descendants get the flag directly.
  // Each feature's chain of parents is walked to the top, so a sketch below a fillet below the
  // body follows the body too. Lifting the suppression clears the flag on all descendants as well,
  // including those that were suppressed on their own before.
  f->SetSuppressed(ToVariantBool(suppress));
  for (const auto& g : doc->features)  // what hangs below goes with it
    for (Feature* p = g->parent; p; p = p->parent)
      if (p == f)
        g->suppressed = suppress;
  if (doc->kind == kDocPart)
    doc->Fire(kPartSelectionSync);
  PumpMessages();
  return true;
}

bool Host::SetConfiguration(const std::wstring& name, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  if (name.empty())
    return Fail(error, "a configuration needs a name");
  // An index equal to the number of configurations means that the name is not known. The new
  // configuration is added at the end, so the same index then names it and is activated below.
  std::size_t index = doc->ConfigurationIndex(name);
  if (index == doc->configurations.size()) {
    // A new configuration starts from what the active one shows.
    Ref<Configuration> made = MakeObject<Configuration>(name);
    for (const auto& f : doc->features)
      made->hidden[f->persistId] = f->hidden;
    doc->configurations.push_back(made);
  }
  doc->ActivateConfiguration(index);
  PumpMessages();
  return true;
}

bool Host::DeleteConfiguration(const std::wstring& name, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  if (!doc->RemoveConfiguration(name, error))
    return false;
  PumpMessages();
  return true;
}

bool Host::SetDocumentState(const std::wstring& what, const std::wstring& value, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  if (what == L"page") {
    // A single dash clears the page class. This state is text, so it is handled before the number
    // check that applies to the others.
    doc->openPageClass = value == L"-" ? std::wstring() : value;
    return true;
  }
  double number = 0;
  if (!ParseNumber(value, number) || number != std::floor(number))
    return Fail(error, "the state " + NarrowUtf8(what) + " takes a whole number");
  // A known name with a number out of range falls through each test and ends in the same error as
  // an unknown name, which is why that message gives both the name and the value. The unit is the
  // index that ScaleOf uses for its tables.
  if (what == L"edit" && number >= 0 && number <= 4)
    doc->editState = static_cast<long>(number);
  else if (what == L"blocking" && (number == 0 || number == 1))
    doc->blocking = number == 1;
  else if (what == L"locked" && (number == 0 || number == 1))
    doc->locked = number == 1;
  else if (what == L"unit" && number >= 0 && number <= 4)
    doc->lengthUnit = static_cast<long>(number);
  else if (what == L"modified" && (number == 0 || number == 1)) {
    // Only setting the flag in a part raises the event; clearing it is silent. A successful Save
    // clears the flag too.
    doc->stateFlag = number == 1;
    if (doc->stateFlag && doc->kind == kDocPart)
      doc->Fire(kPartResetState);
  } else
    return Fail(error, "no document state " + NarrowUtf8(what) + " " + NarrowUtf8(value));
  PumpMessages();
  return true;
}

void Host::SetSettingSwitch(long setting, bool value) { m_app->switches[setting] = value; }

// Only kStreamWrite selects the write limit; any other mode sets the read limit. The limit not
// selected keeps its value.
void Host::SetStreamFault(long mode, std::size_t bytes)
{
  (mode == kStreamWrite ? m_app->streamWriteLimit : m_app->streamReadLimit) = bytes;
}

bool Host::EditSketch(const std::wstring& planeName, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->kind != kDocPart)
    return Fail(error, "sketches are made in parts");
  if (doc->activeSketch)
    return Fail(error, "a sketch is being edited already");
  Feature* plane = doc->FindFeature(planeName);
  if (!plane || plane->kind != L"RefPlane")
    return Fail(error, "no reference plane " + NarrowUtf8(planeName));
  Ref<IKestoraMathTransform> toModel;
  plane->QueryPlaneTransform(toModel.Out());
  // The cast needs the plane's transform to be the host's own MathTransform, since its numbers are
  // read straight from the object and not through the interface.
  doc->OpenSketch(static_cast<MathTransform*>(toModel.get())->data, false, kSelRefPlane,
                  Ref<IUnknown>(static_cast<IKestoraRefPlane*>(plane)));
  doc->Fire(kPartSelectionChange);
  PumpMessages();
  return true;
}

bool Host::EndSketch(std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || !doc->EndActiveSketch())
    return Fail(error, "no sketch is being edited");
  PumpMessages();
  return true;
}

// The answer 0 stands both for a sketch without points and for no sketch being edited.
int Host::SketchPointCount() const
{
  Document* doc = m_app->Active();
  return doc && doc->activeSketch ? static_cast<int>(doc->activeSketch->points.size()) : 0;
}

namespace {

HWND ActiveViewWindow(App& app, std::string* error)
{
  Document* doc = app.Active();
  if (!doc || doc->views.empty() || !doc->views.front()->window) {
    Fail(error, "no view window");
    return nullptr;
  }
  return doc->views.front()->window;
}

// Each coordinate is cut to 16 bits, the form mouse messages carry. A coordinate of -1 becomes
// 0xFFFF, which a window that reads the half as a signed number gets back as -1.
LPARAM Point(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

}  // namespace

bool Host::ViewClick(int x, int y, std::string* error)
{
  HWND window = ActiveViewWindow(*m_app, error);
  if (!window)
    return false;
  // The move comes first so that the view knows what lies under the cursor before the button goes
  // down. SendMessageW returns only after the window has dealt with the message, so the steps
  // cannot overlap.
  SendMessageW(window, WM_MOUSEMOVE, 0, Point(x, y));
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, Point(x, y));
  SendMessageW(window, WM_LBUTTONUP, 0, Point(x, y));
  PumpMessages();
  return true;
}

bool Host::ViewDrag(int x0, int y0, int x1, int y1, std::string* error)
{
  HWND window = ActiveViewWindow(*m_app, error);
  if (!window)
    return false;
  SendMessageW(window, WM_MOUSEMOVE, 0, Point(x0, y0));
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, Point(x0, y0));
  const int steps = 8;
  // Multiplying before dividing keeps the steps even in whole numbers and makes the last one land
  // exactly on the end point: from 0 to 100 the moves go to 12, 25, 37 and so on up to 100.
  for (int i = 1; i <= steps; ++i)
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON,
                 Point(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps));
  SendMessageW(window, WM_LBUTTONUP, 0, Point(x1, y1));
  PumpMessages();
  return true;
}

bool Host::SetViewOrientation(const std::wstring& name, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Fail(error, "no view is open");
  // The order is the meaning: the position plus one is the orientation code, so "front" is 1 and
  // "isometric" is 7.
  const wchar_t* names[] = {L"front", L"back", L"left", L"right", L"top", L"bottom", L"isometric"};
  for (long code = 1; code <= 7; ++code)
    if (name == names[code - 1]) {
      doc->views.front()->ShowOrientation(code);
      PumpMessages();
      return true;
    }
  return Fail(error, "no view orientation " + NarrowUtf8(name));
}

bool Host::SetSectionPlanes(const std::vector<std::array<double, 6>>& planes, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc)
    return Fail(error, "no document is open");
  if (planes.size() > 3)
    return Fail(error, "a section has at most three planes");
  // The planes are checked before one is stored, so a bad plane leaves the present section as it
  // was. The last three numbers of a plane are its normal, which need not have unit length. An
  // empty list passes and leaves no planes.
  for (const auto& p : planes) {
    for (double v : p)
      if (!std::isfinite(v))
        return Fail(error, "a section plane needs finite numbers");
    if (p[3] == 0 && p[4] == 0 && p[5] == 0)
      return Fail(error, "a section plane needs a normal that is not zero");
  }
  doc->sectionPlanes = planes;
  PumpMessages();
  return true;
}

bool Host::FitActiveView(std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Fail(error, "no view is open");
  doc->views.front()->ZoomToFit();
  PumpMessages();
  return true;
}

std::wstring Host::UndoStepName() const
{
  const Document* doc = m_app->Active();
  return doc ? doc->UndoStepName() : std::wstring();
}

// The first item with this text that suits the active document is run. An item with document kind
// 0 suits any document and also none; an item tied to a kind is not found while no document is
// open.
bool Host::RunMenuItem(const std::wstring& text, std::string* error)
{
  Document* doc = m_app->Active();
  const long docKind = doc ? doc->kind : 0;
  for (const MenuItem& item : m_app->menuItems) {
    if (item.text != text || (item.docKind && item.docKind != docKind))
      continue;
    if (!item.enableCallback.empty()) {
      // The state starts at 0, so an enable callback that succeeds without writing to it leaves
      // the item disabled.
      LONG state = 0;
      std::vector<VARIANT> args{VarLongRef(&state)};
      if (FAILED(m_app->CallCallback(item.enableCallback, args, nullptr, error)))
        return false;
      if (state == 0)
        return Fail(error, "menu item " + NarrowUtf8(text) + " is disabled");
    }
    const std::wstring callback = item.callback;
    std::vector<VARIANT> args;
    const HRESULT hr = m_app->CallCallback(callback, args, nullptr, error);
    PumpMessages();
    return SUCCEEDED(hr);
  }
  return Fail(error, "no menu item " + NarrowUtf8(text));
}

std::vector<std::wstring> Host::MenuItems() const
{
  std::vector<std::wstring> out;
  for (const MenuItem& item : m_app->menuItems)
    out.push_back(item.text);
  return out;
}

std::vector<FeatureInfo> Host::Features() const
{
  std::vector<FeatureInfo> out;
  Document* doc = m_app->Active();
  if (!doc)
    return out;
  for (const auto& f : doc->features) {
    FeatureInfo info;
    info.name = f->name;
    info.kind = f->kind;
    info.progId = f->progId;
    info.parent = f->parent ? f->parent->name : std::wstring();
    info.hidden = f->hidden;
    info.suppressed = f->suppressed;
    info.selected = doc->IsSelected(f.get());
    info.byAddin = f->kind == L"MacroFeature";
    info.message = f->validation;
    out.push_back(std::move(info));
  }
  return out;
}

int Host::AddinFeatureCount() const
{
  Document* doc = m_app->Active();
  return doc ? doc->AddinFeatureCount() : 0;
}

int Host::RebuildCount() const
{
  Document* doc = m_app->Active();
  return doc ? doc->rebuilds : 0;
}

bool Host::RenderActiveView(int width, int height, std::vector<std::uint8_t>& rgba, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Fail(error, "no view to draw");
  Ref<ModelView> view = doc->views.front();
  if (!view->Render(width, height, rgba))
    return Fail(error, "the view cannot be drawn off screen");
  return true;
}

bool Host::RenderActiveViewToPng(const std::filesystem::path& png, int width, int height, std::string* error)
{
  std::vector<std::uint8_t> rgba;
  // The && keeps a failed rendering from leaving an image file: writing starts only once the
  // pixels are there.
  return RenderActiveView(width, height, rgba, error) && WritePng(png, width, height, rgba, error);
}

void Host::PumpMessages()
{
  // Deferred work may post more: run until the queue stays empty. While the
  // status-bar progress runs, long work is still going on (a worker that
  // posts its end, a timer that polls it): wait for it as a user would.
  // A disabled frame means the same: an add-in worker runs behind its own
  // progress dialog.
  const auto busy = [&] {
    // Two signs count as long work going on: the running progress, and a frame window that exists
    // but is disabled. Without a frame window the progress alone decides.
    return m_app->progress->running || (m_app->frameWindow && !::IsWindowEnabled(m_app->frameWindow));
  };
  // Each pass empties the queue and returns if nothing is going on; otherwise it waits for the
  // work to end and goes round again, because the end of the work may have posted more. Both loops
  // are bounded, so a message that keeps posting itself cannot hold the host here for good.
  for (int pass = 0; pass < 100; ++pass) {
    for (int round = 0; round < 1000 && platform::PumpPendingMessages() > 0; ++round) {
    }
    if (!busy())
      return;
    platform::PumpUntil([&] { return !busy(); }, std::chrono::minutes(10));
  }
}

}  // namespace kestora

// --- macros and the right-click menu -----------------------------------------------------------

namespace kestora {

namespace {

// Integers are tried first, since a real number parser would take them as well and the add-in
// would get the wrong type. "12" becomes a long, "1.5" and "1e3" become doubles, and "abc" or an
// empty text becomes a string.
VARIANT ArgumentOf(const std::wstring& text)
{
  wchar_t* end = nullptr;
  const long whole = std::wcstol(text.c_str(), &end, 10);
  if (!text.empty() && end && *end == 0)
    return VarLong(whole);
  const double number = std::wcstod(text.c_str(), &end);
  if (!text.empty() && end && *end == 0) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = number;
    return v;
  }
  return VarBstr(text);
}

std::string DoublesText(const VARIANT& v)
{
  std::string out;
  const auto values = DoublesFromVariant(v);
  for (double d : values) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%.6g", out.empty() ? "" : " ", d);
    out += buffer;
  }
  return out;
}

}  // namespace

// Two names go to the add-in's broker interface, all others through the general callback route
// with converted arguments. The result text is set once a method was reached, even if it failed,
// so the caller can see the code; a missing add-in, unknown name or missing argument returns
// before that.
bool Host::CallAddinMethod(const std::wstring& name, const std::vector<std::wstring>& args, std::string* result,
                           std::string* error)
{
  HRESULT hr = DISP_E_UNKNOWNNAME;
  std::string text, told;
  if (name == L"QueryModelBox" || name == L"QueryScanPoint") {
    Document* doc = m_app->Active();
    Ref<IKestoraAddinBroker> broker;
    // The first connected add-in that offers the interface is used, and the test on broker stops
    // later ones from replacing it.
    for (const auto& a : m_app->addins)
      if (a->connected && a->addin && !broker)
        broker = QueryAs<IKestoraAddinBroker>(a->addin.get(), IID_IKestoraAddinBroker);
    if (!broker)
      return Fail(error, "no connected add-in answers " + NarrowUtf8(name));
    VARIANT answer;
    VariantInit(&answer);
    IUnknown* docObject = doc ? static_cast<IKestoraDoc*>(doc) : nullptr;
    if (name == L"QueryModelBox") {
      hr = broker->QueryModelBox(docObject, 0, &answer);
    } else {
      if (args.size() < 2)
        return Fail(error, "QueryScanPoint takes X Y [DEPTH]");
      const long x = std::wcstol(args[0].c_str(), nullptr, 10), y = std::wcstol(args[1].c_str(), nullptr, 10);
      const double depth = args.size() > 2 ? std::wcstod(args[2].c_str(), nullptr) : 0.0;
      hr = broker->QueryScanPoint(docObject, x, y, depth, 0, &answer);
    }
    text = HresultName(hr);
    if (answer.vt == (VT_ARRAY | VT_R8))
      text += " [" + DoublesText(answer) + "]";
    VariantClear(&answer);
  } else {
    std::vector<VARIANT> call;
    for (const auto& a : args)
      call.push_back(ArgumentOf(a));
    // A start value that marks the answer as untouched. A method that does write this very number
    // looks as if it had given no answer.
    const LONG unset = static_cast<LONG>(0x80000000);
    LONG answer = unset;
    // The method receives one argument more than the caller gave: a reference, in last place, into
    // which it can write its answer.
    call.push_back(VarLongRef(&answer));
    std::string failure;
    // A failed dispatch call carries the method's own result.
    HRESULT code = S_OK;
    if (m_app->CallCallback(name, call, nullptr, &failure, &code, &told) == DISP_E_UNKNOWNNAME)
      return Fail(error, failure.empty() ? "no add-in method " + NarrowUtf8(name) : failure);
    hr = code;
    text = HresultName(hr);
    if (answer != unset)
      text += " answer " + std::to_string(answer);
  }
  PumpMessages();
  if (result)
    *result = NarrowUtf8(name) + " -> " + text;
  if (FAILED(hr))
    return Fail(error, NarrowUtf8(name) + " failed: " + HresultText(hr) + (told.empty() ? "" : ": " + told));
  return true;
}

std::vector<std::wstring> Host::ContextMenuItems() const
{
  std::vector<std::wstring> out;
  Document* doc = m_app->Active();
  if (!doc)
    return out;
  // The selection type of the right-click: the first selected item's kind.
  long selKind = kSelNothing;
  if (!doc->selection.empty()) {
    const auto& item = doc->selection.front();
    // The temporary reference made by the query ends with this statement. The pointer stays good
    // because the document's selection still holds the object.
    Feature* f = static_cast<Feature*>(static_cast<IKestoraFeature*>(
        QueryAs<IKestoraFeature>(item.object.get(), IID_IKestoraFeature).get()));
    // Anything selected that is not a reference plane is treated as a feature, so a picked face
    // brings up the feature menu.
    selKind = f && f->kind == L"RefPlane" ? kSelRefPlane : kSelFeature;
  }
  // An item is offered when its document kind fits, with 0 fitting any kind, and its selection
  // kind matches exactly. Items with equal text are shown once, and classic items do not belong to
  // this menu.
  for (const MenuItem& m : m_app->menuItems)
    if (!m.classic && (m.docKind == 0 || m.docKind == doc->kind) && m.selKind == selKind &&
        std::find(out.begin(), out.end(), m.text) == out.end())
      out.push_back(m.text);
  return out;
}

}  // namespace kestora

// --- servers and ActiveX list controls -----------------------------------------------------------

namespace kestora {

// Differs from RegisterAddinLibrary in handing the path to the loader as given, and in treating a
// missing registration function as one more failed registration, through E_NOTIMPL.
bool Host::RegisterServer(const std::filesystem::path& library, std::string* error)
{
  const std::wstring path = platform::FromFsPath(library);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module)
    return Fail(error, "cannot load " + library.string());
  using Register = HRESULT (*)();
  auto reg = reinterpret_cast<Register>(GetProcAddress(module, "DllRegisterServer"));
  const HRESULT hr = reg ? reg() : E_NOTIMPL;
  FreeLibrary(module);
  if (FAILED(hr))
    return Fail(error, library.string() + " did not register: " + HresultText(hr));
  return true;
}

// The meaning of the index depends on the action: a row for the clicks, a command number for
// "command", and nothing for "delete". The input goes straight to the control's window as
// messages, so the control reacts through its own handling.
bool Host::ListInput(const std::wstring& control, const std::wstring& action, long index, std::string* error)
{
  PageControl* c = UsableControl(*m_app, control, error);
  if (!c)
    return false;
  if (c->kind != kControlActiveX || !c->object)
    return Fail(error, "control " + NarrowUtf8(control) + " holds no ActiveX control");
  // The control's window, through the stock window-handle property.
  Ref<IDispatch> dispatch = QueryAs<IDispatch>(c->object.get(), IID_IDispatch);
  VARIANT handle;
  VariantInit(&handle);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!dispatch || FAILED(dispatch->Invoke(-515, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &handle, nullptr, nullptr)) ||
      handle.vt != VT_I4)
    return Fail(error, "the control has no window");
  HWND window = reinterpret_cast<HWND>(static_cast<std::intptr_t>(handle.lVal));
  Ref<Page> page(c->page);
  const long height = static_cast<long>(SendMessageW(window, 0x01A1, 0, 0));  // item height
  // Points one pixel into the row and two from the left edge: row 3 at a height of 16 gives y =
  // 49. Rows are counted from the top of the window, and a height of 16 stands in when the window
  // reports none.
  const LPARAM at = MAKELPARAM(2, static_cast<WORD>(index * (height > 0 ? height : 16) + 1));
  if (action == L"click" || action == L"ctrl-click" || action == L"shift-click") {
    // The modifier travels in the message itself and the keyboard state is not changed, so a
    // control sees it only if it reads the key flags of the message.
    const WPARAM keys = action == L"ctrl-click" ? MK_CONTROL : action == L"shift-click" ? MK_SHIFT : 0;
    SendMessageW(window, WM_SETFOCUS, 0, 0);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
    // The left button flag is left out because the button is no longer down at this point, while a
    // held Ctrl or Shift still is.
    SendMessageW(window, WM_LBUTTONUP, keys, at);
  } else if (action == L"right-click") {
    SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, at);
    SendMessageW(window, WM_RBUTTONUP, 0, at);
  } else if (action == L"delete") {
    SendMessageW(window, WM_KEYDOWN, 0x2E, 0);
  } else if (action == L"command") {
    // A zero upper half with the number below it is how a menu choice arrives, so the control
    // handles this like a pick from its own right-click menu.
    SendMessageW(window, WM_COMMAND, static_cast<WPARAM>(index), 0);
  } else {
    return Fail(error, "no list action " + NarrowUtf8(action));
  }
  PumpMessages();
  return true;
}

}  // namespace kestora
