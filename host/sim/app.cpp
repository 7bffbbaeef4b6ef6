// The application object: revision, documents, add-in registrations, file
// and menu items, pages, message boxes, progress and application events.
#include "app.h"

#include <platform/path.h>
#include <platform/dll.h>

#include <cstdio>

namespace kestora {

App::App(const HostOptions& o) : options(o)
{
  events = MakeObject<EventSource>(IID_DKestoraEvents, static_cast<IConnectionPointContainer*>(this));
  progress = MakeObject<ProgressBar>(this);
  frameWindow = CreateHostFrame();
}

App::~App()
{
  // FindConnectionPoint hands out counted references to the event source, so it can outlive the
  // application. It is emptied and detached here, while the application it was built with still
  // exists.
  events->DropAll();
  events->Detach();
  DestroyViewWindow(frameWindow);
}

// Each cast picks the base whose table the caller will use, and must happen before the pointer
// becomes void*. IUnknown gives the same pointer as IKestoraApp, because COM compares objects by
// their IUnknown.
void* App::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraApp)
    return static_cast<IKestoraApp*>(this);
  if (iid == IID_IKestoraFrame)
    return static_cast<IKestoraFrame*>(this);
  if (iid == IID_IConnectionPointContainer)
    return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

void App::Fire(DISPID id, std::vector<VARIANT> args) { events->Fire(id, std::move(args)); }

HRESULT App::QueryRevisionText(BSTR* out) { return OutBstr(options.revision, out); }
HRESULT App::QueryLanguageFolder(BSTR* out) { return OutBstr(options.languageFolder, out); }

// Null for an unknown cookie, which the registration methods use as their test of a caller. The
// entry stays owned by the list.
LoadedAddin* App::AddinByCookie(long cookie)
{
  for (auto& a : addins)
    if (a->cookie == cookie)
      return a.get();
  return nullptr;
}

// The add-in must already be in the list under its cookie. A refused call leaves an earlier
// registration as it was; a repeated valid one replaces the module and the callback object.
HRESULT App::RegisterAddinModule(HINSTANCE module, IDispatch* callbacks, long cookie, VARIANT_BOOL* ok)
{
  LoadedAddin* addin = AddinByCookie(cookie);
  // Written before the check, so that a refused call reports false as well.
  if (ok)
    *ok = ToVariantBool(addin && callbacks);
  if (!addin || !callbacks)
    return E_INVALIDARG;
  addin->registeredModule = module;
  addin->callbacks = Ref<IDispatch>(callbacks);
  return S_OK;
}

HRESULT App::RegisterCallbackName(long cookie, BSTR name, VARIANT_BOOL* ok)
{
  LoadedAddin* addin = AddinByCookie(cookie);
  if (ok)
    *ok = ToVariantBool(addin != nullptr);
  if (!addin)
    return E_INVALIDARG;
  addin->callbackNames.push_back(FromBstr(name));
  return S_OK;
}

// Each call makes a new manager bound to the cookie.
HRESULT App::QueryCommandRegistry(long cookie, IKestoraCommandManager** manager)
{
  if (!manager)
    return E_POINTER;
  *manager = nullptr;
  if (!AddinByCookie(cookie))
    return E_INVALIDARG;
  return MakeObject<CommandManager>(this, cookie).CopyTo(manager);
}

// Having no active document is S_FALSE with a null pointer, which SUCCEEDED accepts: callers have
// to test the pointer too.
HRESULT App::QueryActiveDocument(IKestoraDoc** doc)
{
  if (!doc)
    return E_POINTER;
  *doc = nullptr;
  return m_active ? Ref<IKestoraDoc>(m_active).CopyTo(doc) : S_FALSE;
}

HRESULT App::QueryCurrentDocument(IKestoraDoc** doc) { return QueryActiveDocument(doc); }

HRESULT App::QueryFirstDocument(IKestoraDoc** doc)
{
  if (!doc)
    return E_POINTER;
  *doc = nullptr;
  return documents.empty() ? S_FALSE : Ref<IKestoraDoc>(documents.front().get()).CopyTo(doc);
}

// Gives the document its first view but does not list or activate it; NewDocument does both for
// new files.
Ref<Document> App::CreateDocument(long kind, const std::wstring& title)
{
  auto doc = MakeObject<Document>(this, kind, title);
  doc->views.push_back(MakeObject<ModelView>(doc.get(), options.viewWidth, options.viewHeight));
  return doc;
}

void App::Activate(Document* doc)
{
  if (m_active == doc)
    return;
  // Set before the event, so that a handler asking for the active document gets the new one.
  // Activating the current document again fires nothing.
  m_active = doc;
  Fire(kAppActiveDocChanged);
}

Ref<Document> App::NewDocument(long kind)
{
  // One counter serves all kinds: an assembly made right after Part1 is Assembly2. A kind that is
  // neither part nor assembly is titled as a drawing.
  const wchar_t* stem = kind == kDocPart ? L"Part" : kind == kDocAssembly ? L"Assembly" : L"Drawing";
  auto doc = CreateDocument(kind, stem + std::to_wstring(++untitledCount));
  if (kind != kDocDrawing)
    doc->AddDefaultFeatures();
  // The document is complete with its default features, listed and active before the load event,
  // so handlers can find it through the application.
  documents.push_back(doc);
  Activate(doc.get());
  // The add-ins learn of the new document, then of its view.
  Fire(kAppDocumentLoaded, {VarDispatch(static_cast<IDispatch*>(doc.get())), VarLong(0), VarLong(0)});
  if (kind == kDocPart)
    doc->Fire(kPartViewCreated);
  return doc;
}

HRESULT App::NewPartDocument(IKestoraDoc** out)
{
  if (out)
    *out = nullptr;
  auto doc = NewDocument(kDocPart);
  // A caller that passes no pointer still gets the document made; it stays in the list.
  return out ? Ref<IKestoraDoc>(doc.get()).CopyTo(out) : S_OK;
}

bool App::CloseDocument(Document* doc)
{
  // The list may hold the last reference, and doc is still used after it is erased from there.
  Ref<Document> keep(doc);
  auto it = std::find_if(documents.begin(), documents.end(), [&](const Ref<Document>& d) { return d.get() == doc; });
  if (it == documents.end())
    return false;
  // Whatever page is open is closed first, while the document is still listed.
  if (openPage)
    openPage->CloseWith(kCloseByHost);
  // Collected before Close, while the components are still at hand; the references also keep the
  // parts alive through the loop at the end.
  std::vector<Ref<Document>> parts;
  for (const auto& c : doc->components)
    parts.push_back(c->model);
  doc->Close();
  // Searched again because the iterator found above would be stale if closing the page or the
  // document changed the list.
  documents.erase(std::find_if(documents.begin(), documents.end(),
                               [&](const Ref<Document>& d) { return d.get() == doc; }));
  if (m_active == doc) {
    // Cleared first, so that Activate sees a change. With no document left it gets null, equal to
    // m_active, and returns without an event; the change is then fired here instead.
    m_active = nullptr;
    Activate(documents.empty() ? nullptr : documents.back().get());
    if (documents.empty())
      Fire(kAppActiveDocChanged);
  }
  // Parts that were open only for this assembly close with it.
  for (const auto& part : parts) {
    // A part stays open while a component of any remaining document uses it. A part placed twice
    // is in parts twice: the closed test, or the false return for a document no longer listed,
    // makes the second turn do nothing. A subassembly closes its own parts through the recursion.
    bool used = false;
    for (const auto& d : documents)
      for (const auto& c : d->components)
        used |= c->model.get() == part.get();
    if (part->openedAsComponent && !used && !part->closed)
      CloseDocument(part.get());
  }
  return true;
}

HRESULT App::QueryMainFrame(IKestoraFrame** frame) { return Ref<IKestoraFrame>(this).CopyTo(frame); }

HRESULT App::QueryWindow(HWND* window)
{
  if (!window)
    return E_POINTER;
  *window = frameWindow;
  return S_OK;
}

// --- file items and menus ---------------------------------------------------------

HRESULT App::RegisterOpenFileEntry(long cookie, BSTR callback, BSTR description, BSTR extensions, BSTR optionsText,
                                   BSTR optionsCallback, long* ok)
{
  FileItem item;
  item.cookie = cookie;
  item.callback = FromBstr(callback);
  item.description = FromBstr(description);
  item.extensions = FromBstr(extensions);
  item.optionsText = FromBstr(optionsText);
  item.optionsCallback = FromBstr(optionsCallback);
  // An entry needs a known add-in and a callback name; otherwise nothing is stored. Open and save
  // entries share fileItems and are told apart by saveAs.
  const bool valid = AddinByCookie(cookie) && !item.callback.empty();
  if (valid)
    fileItems.push_back(item);
  if (ok)
    *ok = valid ? 1 : 0;
  return valid ? S_OK : E_INVALIDARG;
}

HRESULT App::UnregisterOpenFileEntry(long cookie, BSTR callback, BSTR description, BSTR extensions, long* ok)
{
  const auto cb = FromBstr(callback), d = FromBstr(description), e = FromBstr(extensions);
  // The cookie and all three texts must equal those registered; the options are not compared. One
  // call removes one entry, so an entry registered twice needs two calls.
  auto it = std::find_if(fileItems.begin(), fileItems.end(), [&](const FileItem& f) {
    return !f.saveAs && f.cookie == cookie && f.callback == cb && f.description == d && f.extensions == e;
  });
  const bool found = it != fileItems.end();
  if (found)
    fileItems.erase(it);
  if (ok)
    *ok = found ? 1 : 0;
  return found ? S_OK : S_FALSE;
}

HRESULT App::RegisterSaveAsEntry(long cookie, BSTR callback, BSTR description, BSTR extension, long opts, long* ok)
{
  FileItem item;
  item.saveAs = true;
  item.cookie = cookie;
  item.callback = FromBstr(callback);
  item.description = FromBstr(description);
  item.extensions = FromBstr(extension);
  item.options = opts;
  const bool valid = AddinByCookie(cookie) && !item.callback.empty();
  if (valid)
    fileItems.push_back(item);
  if (ok)
    *ok = valid ? 1 : 0;
  return valid ? S_OK : E_INVALIDARG;
}

HRESULT App::UnregisterSaveAsEntry(long cookie, BSTR callback, BSTR description, BSTR extension, long, long* ok)
{
  const auto cb = FromBstr(callback), d = FromBstr(description), e = FromBstr(extension);
  // The saveAs test keeps an open entry with the same texts from being removed here.
  auto it = std::find_if(fileItems.begin(), fileItems.end(), [&](const FileItem& f) {
    return f.saveAs && f.cookie == cookie && f.callback == cb && f.description == d && f.extensions == e;
  });
  const bool found = it != fileItems.end();
  if (found)
    fileItems.erase(it);
  if (ok)
    *ok = found ? 1 : 0;
  return found ? S_OK : S_FALSE;
}

HRESULT App::InsertContextMenuEntry(long docKind, long cookie, long selKind, BSTR text, BSTR callback,
                                    BSTR enableCallback, BSTR hint, long, long* ok)
{
  // Stored as given, without looking up the cookie; equal entries are kept side by side.
  MenuItem item;
  item.docKind = docKind;
  item.cookie = cookie;
  item.selKind = selKind;
  item.text = FromBstr(text);
  item.callback = FromBstr(callback);
  item.enableCallback = FromBstr(enableCallback);
  item.hint = FromBstr(hint);
  menuItems.push_back(item);
  if (ok)
    *ok = 1;
  return S_OK;
}

HRESULT App::RemoveContextMenuEntry(long docKind, long cookie, long selKind, BSTR text, BSTR callback, BSTR, BSTR,
                                    long, long* ok)
{
  const auto t = FromBstr(text), cb = FromBstr(callback);
  // Classic entries live in the same list and are skipped. The enable callback and hint take no
  // part in the match, so entries differing only there are removed in the order they were added.
  auto it = std::find_if(menuItems.begin(), menuItems.end(), [&](const MenuItem& m) {
    return !m.classic && m.docKind == docKind && m.cookie == cookie && m.selKind == selKind && m.text == t &&
           m.callback == cb;
  });
  const bool found = it != menuItems.end();
  if (found)
    menuItems.erase(it);
  if (ok)
    *ok = found ? 1 : 0;
  return found ? S_OK : S_FALSE;
}

HRESULT App::InsertClassicMenuEntry(long docKind, long selKind, BSTR text, BSTR callback, long, long, long* ok)
{
  MenuItem item;
  // A classic entry carries no cookie, so it is found again by document kind, selection kind, text
  // and callback alone.
  item.classic = true;
  item.docKind = docKind;
  item.selKind = selKind;
  item.text = FromBstr(text);
  item.callback = FromBstr(callback);
  menuItems.push_back(item);
  if (ok)
    *ok = 1;
  return S_OK;
}

HRESULT App::RemoveClassicMenuEntry(long docKind, long selKind, BSTR text, BSTR callback, long, long, long* ok)
{
  const auto t = FromBstr(text), cb = FromBstr(callback);
  auto it = std::find_if(menuItems.begin(), menuItems.end(), [&](const MenuItem& m) {
    return m.classic && m.docKind == docKind && m.selKind == selKind && m.text == t && m.callback == cb;
  });
  const bool found = it != menuItems.end();
  if (found)
    menuItems.erase(it);
  if (ok)
    *ok = found ? 1 : 0;
  return found ? S_OK : S_FALSE;
}

HRESULT App::SetStatusText(BSTR text)
{
  statusText = FromBstr(text);
  return S_OK;
}

// --- pages, progress, messages -------------------------------------------------------

HRESULT App::NewPropertyPage(BSTR title, long opts, IUnknown* handler, long* error, IKestoraPage** page)
{
  if (!page)
    return E_POINTER;
  *page = nullptr;
  // The handler is tested before the document: when both are wrong, the error is 1.
  if (!handler || !QueryAs<IKestoraPageHandler5>(handler, IID_IKestoraPageHandler5)) {
    if (error)
      *error = 1;  // the object does not handle page events
    return E_INVALIDARG;
  }
  if (!m_active) {
    if (error)
      *error = 2;  // pages belong to a document
    return E_FAIL;
  }
  if (error)
    *error = 0;
  return MakeObject<Page>(this, FromBstr(title), opts, handler).CopyTo(page);
}

void App::PageClosed(Page* page)
{
  // Only the page recorded as open clears the record; another page reporting its end leaves it
  // alone.
  if (openPage.get() == page)
    openPage.Reset();
}

HRESULT App::QueryStatusProgress(IKestoraProgressBar** bar) { return progress.CopyTo(bar); }

void App::ProgressChanged(const ProgressEvent& e)
{
  if (progressListener)
    progressListener(e);
}

namespace {

// The answer given when no scripted one is left: yes wherever the buttons offer it, otherwise OK,
// even for button sets that are not listed.
long DefaultAnswer(long buttons)
{
  switch (buttons) {
    case kButtonsYesNo:
    case kButtonsYesNoCancel: return kAnswerYes;
    default: return kAnswerOk;
  }
}

}  // namespace

HRESULT App::AskUser(BSTR text, long icon, long buttons, long* answer)
{
  MessageRecord record;
  record.text = FromBstr(text);
  record.icon = icon;
  record.buttons = buttons;
  // Scripted answers are used up in order, whatever the question. With a single "no" queued, the
  // first of two yes/no questions gets no and the second gets the default yes.
  if (!answers.empty()) {
    record.answer = answers.front();
    record.scripted = true;
    answers.pop_front();
  } else {
    record.answer = DefaultAnswer(buttons);
  }
  // Recorded before the listener runs, so the list already holds the message when it is told.
  messages.push_back(record);
  if (messageListener)
    messageListener(record);
  if (answer)
    *answer = record.answer;
  return S_OK;
}

// Takes nothing from the scripted answers, so a plain notice does not shift the replies meant for
// later questions.
HRESULT App::TellUser(BSTR text, long icon)
{
  MessageRecord record;
  record.text = FromBstr(text);
  record.icon = icon;
  record.buttons = 0;  // none to press: nothing to answer
  messages.push_back(record);
  if (messageListener)
    messageListener(record);
  return S_OK;
}

HRESULT App::OpenHelpTopic(BSTR file, long topic, VARIANT_BOOL* ok)
{
  // The request is only recorded, and success is reported for any topic.
  helpTopics.emplace_back(FromBstr(file), topic);
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT App::ReadSettingSwitch(long setting, VARIANT_BOOL* value)
{
  if (!value)
    return E_POINTER;
  // A setting never written reads as false; find is used so that reading adds no entry.
  auto it = switches.find(setting);
  *value = ToVariantBool(it != switches.end() && it->second);
  return S_OK;
}

HRESULT App::WriteSettingSwitch(long setting, VARIANT_BOOL value)
{
  switches[setting] = Truth(value);
  return S_OK;
}

HRESULT App::QueryGeometryFactory(IKestoraGeometryFactory** factory)
{
  return MakeObject<GeometryFactory>().CopyTo(factory);
}

HRESULT App::QueryModeler(IKestoraModeler** modeler)
{
  if (!modeler)
    return E_POINTER;
  *modeler = nullptr;
  // Made at the first request and shared by later ones; QueryInterface gives the caller a
  // reference of its own.
  if (!m_modeler)
    m_modeler = NewModeler();
  return m_modeler->QueryInterface(IID_IKestoraModeler, reinterpret_cast<void**>(modeler));
}

HRESULT App::EnumConnectionPoints(IEnumConnectionPoints** points)
{
  if (points)
    *points = nullptr;
  // Enumeration is not offered: add-ins reach the event source by its interface id through
  // FindConnectionPoint.
  return E_NOTIMPL;
}

HRESULT App::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
  if (!point)
    return E_POINTER;
  *point = nullptr;
  if (iid != IID_DKestoraEvents)
    return CONNECT_E_NOCONNECTION;
  return Ref<IConnectionPoint>(events.get()).CopyTo(point);
}

// --- calls into the add-ins -----------------------------------------------------------

HRESULT App::CallCallback(const std::wstring& name, std::vector<VARIANT>& args, VARIANT* result, std::string* error,
                          HRESULT* methodCode, std::string* toldUser)
{
  // "MODULE@Function," names an export of a loaded add-in library.
  const auto at = name.find(L'@');
  // "Tools@Run,1" gives module Tools and function Run; without a comma the rest of the name is the
  // function. The export is called without arguments, and result, methodCode and toldUser keep the
  // caller's values on this path.
  if (at != std::wstring::npos) {
    const std::wstring module = name.substr(0, at);
    std::wstring function = name.substr(at + 1);
    function = function.substr(0, function.find(L','));
    for (const auto& a : addins) {
      std::wstring stem = platform::FromFsPath(a->path.stem());
      auto lower = [](std::wstring s) {
        for (auto& c : s)
          c = static_cast<wchar_t>(std::towlower(c));
        return s;
      };
      // The file stem is compared without regard to case, but the export name must match exactly.
      if (a->module && lower(stem) == lower(module)) {
        auto proc = reinterpret_cast<void (*)()>(GetProcAddress(a->module, NarrowUtf8(function).c_str()));
        // The right library lacks the export: the search ends and the error below is given.
        if (!proc)
          break;
        proc();
        // The arguments are used up on every path, so the caller must not clear or reuse their
        // contents.
        ClearAll(args);
        return S_OK;
      }
    }
    ClearAll(args);
    if (error)
      *error = "no loaded add-in exports " + NarrowUtf8(name);
    return DISP_E_UNKNOWNNAME;
  }
  // Stands when no connected add-in is asked. The first add-in that knows the name ends the
  // search, even if its callback fails; the two "not found" codes pass the call on to the next.
  HRESULT last = DISP_E_UNKNOWNNAME;
  HRESULT code = S_OK;
  // The count tells messages shown during this call from older ones.
  const std::size_t shownBefore = messages.size();
  for (const auto& a : addins) {
    if (!a->connected || !a->callbacks)
      continue;
    last = InvokeByName(a->callbacks.get(), name, args, result, &code);
    if (last != DISP_E_UNKNOWNNAME && last != DISP_E_MEMBERNOTFOUND)
      break;
  }
  ClearAll(args);
  // What the add-in told the user while failing says more than its code.
  const std::string told = messages.size() > shownBefore ? NarrowUtf8(messages.back().text) : std::string();
  // A callback that was found but failed reports the code InvokeByName filled in; success and an
  // unknown name report the call's own result.
  if (methodCode)
    *methodCode = FAILED(last) && last != DISP_E_UNKNOWNNAME ? code : last;
  if (toldUser)
    *toldUser = FAILED(last) ? told : std::string();
  if (FAILED(last) && error) {
    *error = last == DISP_E_UNKNOWNNAME ? "no connected add-in has the callback " + NarrowUtf8(name)
                                        : "callback " + NarrowUtf8(name) + " failed with " + HresultText(code) +
                                              (told.empty() ? "" : ": " + told);
  }
  return last;
}

// Looks up the class, gets its in-process factory and creates the object; the first step that
// fails returns an empty reference and its reason in *error.
Ref<IUnknown> App::CreateByProgId(const std::wstring& progId, std::string* error)
{
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) {
    if (error)
      *error = "class " + NarrowUtf8(progId) + " is not registered";
    return {};
  }
  Ref<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.Out()));
  if (FAILED(hr) || !factory) {
    if (error)
      *error = "no class factory for " + NarrowUtf8(progId);
    return {};
  }
  Ref<IUnknown> object;
  if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.Out())))) {
    if (error)
      *error = "cannot create " + NarrowUtf8(progId);
    return {};
  }
  return object;
}

void App::ValidateMacroFeatures(Document* doc)
{
  if (!doc || doc->kind != kDocPart)
    return;
  // The callbacks below could drop the last other reference to the document.
  Ref<Document> keep(doc);
  // Copy: a callback may change the tree.
  const auto list = doc->features;
  for (const auto& f : list) {
    // Tested at each turn, since an earlier callback may have deleted a feature or moved it out of
    // this document after the list was copied.
    if (f->kind != L"MacroFeature" || f->deleted || f->doc != doc)
      continue;
    // The object is created once and kept with the feature. If creation fails, the reason becomes
    // the validation text and the next pass tries again.
    if (!f->comObject) {
      std::string error;
      f->comObject = CreateByProgId(f->progId, &error);
      if (!f->comObject) {
        f->validation = WidenUtf8(error);
        continue;
      }
    }
    auto com = QueryAs<IKestoraComFeature>(f->comObject.get(), IID_IKestoraComFeature);
    if (!com)
      continue;
    IUnknown* app = static_cast<IKestoraApp*>(this);
    IUnknown* d = static_cast<IKestoraDoc*>(doc);
    IUnknown* feature = static_cast<IKestoraFeature*>(f.get());
    VARIANT answer;
    // A VARIANT starts with undefined contents; it has to be initialised before the callback fills
    // it and VariantClear reads its type.
    VariantInit(&answer);
    com->StartOnDemand(app, d, feature, &answer);
    VariantClear(&answer);
    VARIANT message;
    VariantInit(&message);
    com->ValidateEntity(app, d, feature, &message);
    // An answer that is no string clears the text, including an earlier creation error.
    f->validation = message.vt == VT_BSTR ? FromBstr(message.bstrVal) : std::wstring();
    VariantClear(&message);
  }
}

void App::CloseAll()
{
  if (openPage)
    openPage->CloseWith(kCloseByHost);
  // The last document is looked up afresh each time, because closing an assembly can also remove
  // parts from the list.
  while (!documents.empty())
    CloseDocument(documents.back().get());
}

}  // namespace kestora
