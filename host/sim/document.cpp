// Documents: identity, states, feature tree, selection, configurations,
// persist references and the host record of a part file.
#include "app.h"
#include "geometry.h"
#include "kestora/manipulator.h"
#include <platform/path.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace kestora {

// Implements the host's document object: one COM object that answers for the document and for its
// selection list, feature manager, configuration manager and other parts. The feature list holds
// counted references and gives out rising persist ids; the selection, undo steps, configurations
// and host record all refer back to those features. Commands change this shared state, mark the
// document dirty where its content changes, and tell add-ins through Fire. Deleted features leave
// the list but stay referenced by undo steps or the graveyard, so Undo and persist ids can still
// reach them. Close sends the last event and then cuts the links from features back to the
// document.
Document::Document(App* a, long k, std::wstring t) : app(a), kind(k), title(std::move(t))
{
  // The kind picks the one event interface this document offers; a kind that is neither part nor
  // assembly gets the drawing's. FindConnectionPoint later accepts just this id.
  const IID& iid = kind == kDocPart ? IID_DPartDocEvents : kind == kDocAssembly ? IID_DAssemblyDocEvents
                                                                                 : IID_DDrawingDocEvents;
  events = MakeObject<EventSource>(iid, static_cast<IConnectionPointContainer*>(this));
  // The code here keeps at least one configuration in the list: this one to begin with,
  // RemoveConfiguration refuses the active one, and LoadHostRecord replaces the list only when it
  // read some. Indexing by activeConfiguration relies on that.
  configurations.push_back(MakeObject<Configuration>(L"Default"));
  lights = DefaultLights();
}

Document::~Document()
{
  // The event source was given a pointer to this document and may be held by an add-in for longer
  // than the document lives, so it is detached before that pointer goes stale.
  if (events)
    events->Detach();
}

// Returns a borrowed pointer, or null for an interface it does not offer; adding the reference is
// left to QueryInterface. Each cast matters because the bases lie at different addresses within
// the object: a plain `this` turned into void* would give callers the wrong method table. IUnknown
// goes through IKestoraDoc each time, since COM compares objects by that pointer.
void* Document::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraDoc)
    return static_cast<IKestoraDoc*>(this);
  // Kind decides what the object admits to: a drawing asked for the part interface answers null
  // here, so a caller can tell the kinds apart by querying.
  if (iid == IID_IKestoraPartDoc && kind == kDocPart)
    return static_cast<IKestoraPartDoc*>(this);
  if (iid == IID_IKestoraAssemblyDoc && kind == kDocAssembly)
    return static_cast<IKestoraAssemblyDoc*>(this);
  if (iid == IID_IKestoraDrawingDoc && kind == kDocDrawing)
    return static_cast<IKestoraDrawingDoc*>(this);
  if (iid == IID_IKestoraDocExtension)
    return static_cast<IKestoraDocExtension*>(this);
  if (iid == IID_IKestoraDocExtra)
    return static_cast<IKestoraDocExtra*>(this);
  if (iid == IID_IKestoraDocLights)
    return static_cast<IKestoraDocLights*>(this);
  if (iid == IID_IKestoraSectionView)
    return static_cast<IKestoraSectionView*>(this);
  if (iid == IID_IKestoraFeatureManager)
    return static_cast<IKestoraFeatureManager*>(this);
  if (iid == IID_IKestoraSelectionList)
    return static_cast<IKestoraSelectionList*>(this);
  if (iid == IID_IKestoraConfigurationManager)
    return static_cast<IKestoraConfigurationManager*>(this);
  if (iid == IID_IKestoraFeatureTree && kind == kDocPart)
    return static_cast<IKestoraFeatureTree*>(this);
  if (iid == IID_IConnectionPointContainer)
    return static_cast<IConnectionPointContainer*>(this);
  if (iid == IID_IDispatch)
    return static_cast<IDispatch*>(this);
  // Refused once closed is set. Close sets that flag before it forgets the manipulation object, so
  // an add-in asking again from the destroy event does not get one for a closing document.
  if (iid == IID_IKestoraDocManipulation && kind == kDocPart && !closed)
    return DocumentManipulation(this);
  return nullptr;
}

// IDispatch is answered but has no members behind it: no type information here, no names in
// GetIDsOfNames and no member in Invoke. Callers have to use the document's own interfaces.
HRESULT Document::GetTypeInfoCount(UINT* count)
{
  if (!count)
    return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT Document::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
  if (info)
    *info = nullptr;
  return E_NOTIMPL;
}

HRESULT Document::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids)
{
  if (ids)
    *ids = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT Document::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
  return DISP_E_MEMBERNOTFOUND;
}

void* Configuration::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraConfiguration)
    return static_cast<IKestoraConfiguration*>(this);
  return nullptr;
}

// Takes the arguments by value and passes them on to the event source. Some hold allocated
// strings, as from VarBstr, so without an event source they are cleared here or they would leak.
HRESULT Document::Fire(DISPID id, std::vector<VARIANT> args)
{
  if (events)
    return events->Fire(id, std::move(args));
  ClearAll(args);
  return S_OK;
}

// --- identity and walk -------------------------------------------------------

HRESULT Document::QueryKind(long* out)
{
  if (!out)
    return E_POINTER;
  *out = kind;
  return S_OK;
}

HRESULT Document::QueryTitle(BSTR* out) { return OutBstr(title, out); }
HRESULT Document::QueryPath(BSTR* out) { return OutBstr(platform::FromFsPath(path), out); }

HRESULT Document::QueryNextDocument(IKestoraDoc** next)
{
  if (!next)
    return E_POINTER;
  *next = nullptr;
  if (!app)
    return S_FALSE;
  // Finds this document in the application's list and gives the one after it; the last one, or one
  // not in the list, gives S_FALSE and null. Comparing i + 1 with the size avoids size() - 1,
  // which would wrap round to a huge number on an empty list.
  auto& docs = app->documents;
  for (std::size_t i = 0; i + 1 < docs.size(); ++i)
    if (docs[i].get() == this)
      return Ref<IKestoraDoc>(docs[i + 1].get()).CopyTo(next);
  return S_FALSE;
}

HRESULT Document::QueryActiveView(IKestoraModelView** view)
{
  if (!view)
    return E_POINTER;
  *view = nullptr;
  return views.empty() ? S_FALSE : Ref<IKestoraModelView>(views.front().get()).CopyTo(view);
}

HRESULT Document::QueryFirstView(IKestoraModelView** view) { return QueryActiveView(view); }

HRESULT Document::QuerySelectionList(IKestoraSelectionList** list)
{
  // The selection list is this same object under another interface, as are the feature manager,
  // the extension and the configuration manager. CopyTo adds the caller's reference and reports
  // E_POINTER for a null pointer; the temporary Ref drops its own.
  return Ref<IKestoraSelectionList>(this).CopyTo(list);
}

HRESULT Document::QueryFeatureManager(IKestoraFeatureManager** manager)
{
  return Ref<IKestoraFeatureManager>(this).CopyTo(manager);
}

HRESULT Document::QueryExtension(IKestoraDocExtension** extension)
{
  return Ref<IKestoraDocExtension>(this).CopyTo(extension);
}

HRESULT Document::QueryActiveSketch(IKestoraSketch** sketch)
{
  if (!sketch)
    return E_POINTER;
  *sketch = nullptr;
  return activeSketch ? Ref<IKestoraSketch>(activeSketch.get()).CopyTo(sketch) : S_FALSE;
}

// --- states --------------------------------------------------------------------

HRESULT Document::QueryBlockingFlag(VARIANT_BOOL* out)
{
  if (!out)
    return E_POINTER;
  *out = ToVariantBool(blocking);
  return S_OK;
}

HRESULT Document::QueryEditState(long* out)
{
  if (!out)
    return E_POINTER;
  *out = editState;
  return S_OK;
}

HRESULT Document::QueryLockFlag(VARIANT_BOOL* out)
{
  if (!out)
    return E_POINTER;
  *out = ToVariantBool(locked);
  return S_OK;
}

HRESULT Document::QueryStateFlag(VARIANT_BOOL* out)
{
  if (!out)
    return E_POINTER;
  *out = ToVariantBool(stateFlag);
  return S_OK;
}

HRESULT Document::SetStateFlag(VARIANT_BOOL* ok)
{
  // Marks the document modified, as the host's own commands would.
  stateFlag = true;
  dirty = true;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

// --- units and configurations ------------------------------------------------

HRESULT Document::QueryLengthUnit(long* out)
{
  if (!out)
    return E_POINTER;
  *out = lengthUnit;
  return S_OK;
}

HRESULT Document::SetLengthUnit(long unit)
{
  // Relies on the unit constants running without gaps from millimetre to foot. LoadHostRecord
  // checks the same two ends, so a new unit outside them needs both places changed.
  if (unit < kUnitMillimetre || unit > kUnitFoot)
    return E_INVALIDARG;
  lengthUnit = unit;
  dirty = true;
  return S_OK;
}

HRESULT Document::QueryConfigurationManager(IKestoraConfigurationManager** manager)
{
  return Ref<IKestoraConfigurationManager>(this).CopyTo(manager);
}

HRESULT Document::QueryConfigurationByName(BSTR name, IKestoraConfiguration** configuration)
{
  if (!configuration)
    return E_POINTER;
  *configuration = nullptr;
  const std::wstring wanted = FromBstr(name);
  for (const auto& c : configurations)
    if (c->name == wanted)
      return Ref<IKestoraConfiguration>(c.get()).CopyTo(configuration);
  return S_FALSE;
}

HRESULT Document::QueryActiveConfiguration(IKestoraConfiguration** configuration)
{
  if (!configuration)
    return E_POINTER;
  return Ref<IKestoraConfiguration>(configurations.at(activeConfiguration).get()).CopyTo(configuration);
}

// Gives the size of the list, one past the last index, when no configuration has the name. Callers
// test for that value, not for -1. The comparison is exact, including case.
std::size_t Document::ConfigurationIndex(const std::wstring& name) const
{
  for (std::size_t i = 0; i < configurations.size(); ++i)
    if (configurations[i]->name == name)
      return i;
  return configurations.size();
}

// Swaps the visibility of features between configurations: the flags on the features always belong
// to the active one, and the others keep theirs in a map by persist id. Does nothing for the
// active index or one out of range, so no event goes out for a change that is none.
void Document::ActivateConfiguration(std::size_t index)
{
  if (index >= configurations.size() || index == activeConfiguration)
    return;
  // Saving has to come before loading, since the loop below overwrites the only copy of these
  // flags. With feature 7 hidden in A, going from A to B stores true under 7 in A, and coming back
  // to A hides it again.
  Configuration& left = *configurations[activeConfiguration].get();
  for (const auto& f : features)
    left.hidden[f->persistId] = f->hidden;
  const Configuration& entered = *configurations[index].get();
  for (const auto& f : features) {
    const auto it = entered.hidden.find(f->persistId);
    // A feature made after this configuration was last active has no entry in its map; it then
    // keeps the visibility it has now.
    if (it != entered.hidden.end())
      f->hidden = it->second;
  }
  activeConfiguration = index;
  dirty = true;
  if (kind == kDocPart)
    Fire(kPartConfigChange);
}

bool Document::RemoveConfiguration(const std::wstring& name, std::string* error)
{
  const std::size_t i = ConfigurationIndex(name);
  if (i == configurations.size()) {
    if (error)
      *error = "no configuration " + NarrowUtf8(name);
    return false;
  }
  if (i == activeConfiguration) {
    if (error)
      *error = "the active configuration cannot be deleted";
    return false;
  }
  // The add-ins hear of it while they can still look the configuration up.
  if (kind == kDocPart)
    Fire(kPartFeatureNotify, {VarLong(1), VarBstr(name)});
  configurations.erase(configurations.begin() + static_cast<std::ptrdiff_t>(i));
  // Erasing moves later entries down by one, so the active index follows: with 2 active and 0
  // deleted it becomes 1 and still means the same configuration. Equality cannot occur, as the
  // active one was refused above.
  if (activeConfiguration > i)
    --activeConfiguration;
  dirty = true;
  return true;
}

HRESULT Document::AddConfiguration(BSTR name, BSTR, BSTR, long, IKestoraConfiguration** configuration)
{
  if (configuration)
    *configuration = nullptr;
  const std::wstring wanted = FromBstr(name);
  // The name is the only key by which a configuration is shown, deleted or looked up, so an empty
  // or repeated one is refused before anything changes.
  if (wanted.empty() || ConfigurationIndex(wanted) != configurations.size())
    return E_INVALIDARG;
  // The new configuration starts from what the active one shows.
  Ref<Configuration> made = MakeObject<Configuration>(wanted);
  for (const auto& f : features)
    made->hidden[f->persistId] = f->hidden;
  configurations.push_back(made);
  // Activating stores the flags of the configuration being left and then loads the copy just made,
  // so nothing changes on screen. In a part the configuration event goes out from in there.
  ActivateConfiguration(configurations.size() - 1);
  return configuration ? Ref<IKestoraConfiguration>(made.get()).CopyTo(configuration) : S_OK;
}

HRESULT Document::ShowConfiguration(BSTR name, VARIANT_BOOL* ok)
{
  const std::size_t i = ConfigurationIndex(FromBstr(name));
  if (ok)
    *ok = ToVariantBool(i < configurations.size());
  if (i == configurations.size())
    return S_FALSE;
  // Showing the configuration that is already active succeeds too: ok is set and S_OK returned,
  // while ActivateConfiguration returns early without an event.
  ActivateConfiguration(i);
  return S_OK;
}

HRESULT Document::DeleteConfiguration(BSTR name, VARIANT_BOOL* ok)
{
  const bool done = RemoveConfiguration(FromBstr(name), nullptr);
  if (ok)
    *ok = ToVariantBool(done);
  return done ? S_OK : S_FALSE;
}

// --- the feature tree's commands -----------------------------------------------

HRESULT Document::QueryFeatureTree(IKestoraFeatureTree** tree)
{
  if (!tree)
    return E_POINTER;
  *tree = nullptr;
  if (kind != kDocPart)
    return E_NOINTERFACE;
  return Ref<IKestoraFeatureTree>(this).CopyTo(tree);
}

HRESULT Document::EnableUpdate(VARIANT_BOOL enable)
{
  treeUpdate = Truth(enable);
  return S_OK;
}

// Decides what hiding and body selection apply to: a feature with a shape that is neither a curve
// nor a sketch. Reference planes, folders and macro features without a shape fall out here.
bool Document::IsBodyFeature(const Feature& f)
{
  return f.shape && f.kind != L"Curve" && !f.sketch;
}

// Returns how many features really changed. Null, foreign, deleted and non-body entries are passed
// over, and so are those already in the wanted state, which means a feature listed twice counts
// once. However many change, there is one refresh event, and none when nothing did.
int Document::SetBodiesHidden(const std::vector<Feature*>& list, bool hide)
{
  int changed = 0;
  for (Feature* f : list)
    if (f && f->doc == this && !f->deleted && IsBodyFeature(*f) && f->hidden != hide) {
      f->hidden = hide;
      ++changed;
    }
  if (changed) {
    dirty = true;
    if (kind == kDocPart)
      Fire(kPartExtractionRefresh);
  }
  return changed;
}

namespace {

std::vector<Feature*> SelectedFeatures(const Document& doc)
{
  std::vector<Feature*> out;
  // Matches by address, so both sides must take the same cast path, Feature to IKestoraFeature to
  // IUnknown, as SelectFeature does when it stores the object. Another base could give a different
  // address for the same feature. Selected objects that are not features of this tree match
  // nothing.
  for (const auto& item : doc.selection)
    for (const auto& f : doc.features)
      if (item.object.get() == static_cast<IUnknown*>(static_cast<IKestoraFeature*>(f.get())))
        out.push_back(f.get());
  return out;
}

}  // namespace

HRESULT Document::HideSelectedBodies()
{
  SetBodiesHidden(SelectedFeatures(*this), true);
  return S_OK;
}

HRESULT Document::ShowSelectedBodies()
{
  SetBodiesHidden(SelectedFeatures(*this), false);
  return S_OK;
}

// --- selection -----------------------------------------------------------------

bool Document::IsSelected(const Feature* feature) const
{
  for (const auto& s : selection)
    if (s.object.get() == static_cast<IUnknown*>(static_cast<IKestoraFeature*>(const_cast<Feature*>(feature))))
      return true;
  return false;
}

// Refuses null, deleted and foreign features. Without append the old selection goes first. With
// append, a feature already selected stays where it is with its earlier mark and kind, and the
// call still returns true; the event is sent in that case as well when notify is set.
bool Document::SelectFeature(Feature* feature, bool append, long mark, bool notify)
{
  if (!feature || feature->doc != this || feature->deleted)
    return false;
  if (!append)
    selection.clear();
  if (!IsSelected(feature)) {
    SelectedItem item;
    item.object = Ref<IUnknown>(static_cast<IKestoraFeature*>(feature));
    // The order settles overlaps: the kind names of planes and coordinate systems come first, then
    // whatever has a sketch, then curves. Bodies end up as plain features here; SelectByName gives
    // them their solid or sheet kind afterwards.
    item.kind = feature->kind == L"RefPlane" ? kSelRefPlane
                : feature->kind == L"CoordSys"   ? kSelCoordinateSystem
                : feature->sketch                ? kSelSketch
                : feature->kind == L"Curve"      ? kSelCurveFeatureA
                                                 : kSelFeature;
    item.mark = mark;
    selection.push_back(std::move(item));
  }
  if (notify && kind == kDocPart)
    Fire(kPartSelectionChange);
  return true;
}

void Document::Deselect(Feature* feature)
{
  IUnknown* key = static_cast<IKestoraFeature*>(feature);
  std::erase_if(selection, [&](const SelectedItem& s) { return s.object.get() == key; });
  if (kind == kDocPart)
    Fire(kPartSelectionChange);
}

void Document::NoteSelectionBox(IUnknown* object, PageControl* box)
{
  // The item holds a counted reference to the page control that collected it, so that
  // DeselectObject can later find the box to correct. An object that is not selected is ignored.
  for (auto& item : selection)
    if (item.object.get() == object)
      item.box = Ref<PageControl>(box);
}

bool Document::DeselectObject(IUnknown* object)
{
  const auto it = std::find_if(selection.begin(), selection.end(),
                               [&](const SelectedItem& s) { return s.object.get() == object; });
  if (it == selection.end())
    return false;
  // Copied before the erase, because the item's own reference to the box goes away with the item.
  const Ref<PageControl> box = it->box;
  selection.erase(it);
  // The box shows what is selected: it loses the item, and its page, if
  // still open, is told the new count.
  if (box && box->page == app->openPage.get() && box->selectionCount > 0) {
    --box->selectionCount;
    std::erase_if(box->boxItems, [&](const auto& item) { return item.first == object; });
    // The handler is add-in code and might close the page during the call; this extra reference
    // keeps the page, and the id read from the box, valid until it returns.
    Ref<Page> page(box->page);
    if (page->handler)
      page->handler->SelectionBoxChanged(box->id, box->selectionCount);
  }
  if (kind == kDocPart)
    Fire(kPartSelectionChange);
  return true;
}

HRESULT Document::ClearSelection(long notify)
{
  selection.clear();
  // A nonzero notify tells the views, not the part's selection event that SelectFeature and
  // Deselect send. With zero this does the same as ClearSelectionQuiet.
  if (notify)
    for (const auto& v : views)
      v->events->Fire(kViewClearSelection);
  return S_OK;
}

HRESULT Document::ClearSelectionQuiet()
{
  selection.clear();
  return S_OK;
}

HRESULT Document::QuerySelectedCount(long* count)
{
  if (!count)
    return E_POINTER;
  *count = static_cast<long>(selection.size());
  return S_OK;
}

namespace {

// Selection indices count from 1; -1 is the last item.
const SelectedItem* ItemAt(const std::vector<SelectedItem>& list, long index)
{
  if (index == -1 && !list.empty())
    return &list.back();
  // With three items, 1 gives list[0] and 3 gives list[2], while 0 and 4 give null. An index of -1
  // on an empty list also lands here and gives null.
  if (index < 1 || index > static_cast<long>(list.size()))
    return nullptr;
  return &list[index - 1];
}

}  // namespace

HRESULT Document::QuerySelectedKind(long index, long* out)
{
  if (!out)
    return E_POINTER;
  const SelectedItem* item = ItemAt(selection, index);
  *out = item ? item->kind : kSelNothing;
  return S_OK;
}

HRESULT Document::QuerySelectedKindMarked(long index, long mark, long* out)
{
  if (!out)
    return E_POINTER;
  // A mark of -1 matches any item. An index out of range or a different mark is not an error: the
  // caller gets kSelNothing with S_OK, so it has to look at the kind rather than the result code.
  const SelectedItem* item = ItemAt(selection, index);
  *out = item && (mark == -1 || item->mark == mark) ? item->kind : kSelNothing;
  return S_OK;
}

HRESULT Document::QuerySelectedObject(long index, IUnknown** object)
{
  if (!object)
    return E_POINTER;
  *object = nullptr;
  const SelectedItem* item = ItemAt(selection, index);
  // Adds a reference for the caller, who then holds the object independently of the selection.
  return item ? item->object.CopyTo(object) : S_FALSE;
}

HRESULT Document::SetSelectionMode(long mode)
{
  selectionMode = mode;
  return S_OK;
}

HRESULT Document::EnableHostSelection(VARIANT_BOOL enable)
{
  hostSelection = Truth(enable);
  return S_OK;
}

// --- feature tree ----------------------------------------------------------------

Feature* Document::FindFeature(const std::wstring& name) const
{
  // Looks the name up in an index that is built when first needed and checks the hit against the
  // feature itself. If a feature "Boss" was renamed "Rib", looking up "Boss" still hits the old
  // entry, sees the other name and drops the index; the second pass rebuilds it and finds nothing.
  // Two passes are enough because a fresh index takes its keys from the current names.
  for (int pass = 0; pass < 2; ++pass) {
    if (!nameIndexValid) {
      nameIndex.clear();
      nameIndex.reserve(features.size());
      // The index holds plain pointers, so it must be dropped whenever features leave the list;
      // hence the NamesChanged calls after erasing. Of two features with one name, emplace keeps
      // the first.
      for (const auto& f : features)
        nameIndex.emplace(f->name, f.get());
      nameIndexValid = true;
    }
    const auto it = nameIndex.find(name);
    if (it == nameIndex.end())
      return nullptr;
    if (it->second->name == name && !it->second->deleted)
      return it->second;
    nameIndexValid = false;  // a name changed behind the index: made again
  }
  return nullptr;
}

std::wstring Document::UniqueName(const std::wstring& base) const
{
  if (!base.empty() && !FindFeature(base))
    return base;
  // A free base is used as it is; a taken one gets the lowest free number, so "Folder" is followed
  // by "Folder1" and "Folder2". An empty base always gets a number, beginning with
  // "MacroFeature1".
  const std::wstring stem = base.empty() ? L"MacroFeature" : base;
  for (int n = 1;; ++n) {
    std::wstring candidate = stem + std::to_wstring(n);
    if (!FindFeature(candidate))
      return candidate;
  }
}

void Document::AddFeature(const Ref<Feature>& feature)
{
  // Ids only rise, so the list is in id order as features are added. EndNamedStep depends on this
  // to tell what is new, and Undo sorts by id to restore the order.
  feature->persistId = nextPersistId++;
  features.push_back(feature);
  if (nameIndexValid)
    nameIndex.emplace(feature->name, feature.get());
  // A plain pointer without a reference of its own; whatever removes features from the list has to
  // set it again, as DeleteSelection, Undo and Close do.
  lastFeature = feature.get();
  dirty = true;
}

void Document::AddDefaultFeatures()
{
  struct PlaneDef
  {
    const wchar_t* name;
    std::array<double, 12> frame;  // origin, x axis, y axis, normal
  };
  // In each frame the normal is the x axis crossed with the y axis. For the top plane, (1,0,0) x
  // (0,0,-1) = (0,1,0). InsertPlaneThroughPoints fills the same twelve values in the same order.
  const PlaneDef planes[] = {
    {L"Front Plane", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {L"Top Plane", {0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 1, 0}},
    {L"Right Plane", {0, 0, 0, 0, 0, -1, 0, 1, 0, 1, 0, 0}},
  };
  AddFeature(MakeObject<Feature>(this, L"Origin", L"Origin"));
  for (const auto& p : planes) {
    auto f = MakeObject<Feature>(this, L"RefPlane", p.name);
    f->plane = p.frame;
    AddFeature(f);
  }
  // AddFeature has marked the document dirty, but one holding just its default features has
  // nothing to save.
  dirty = false;
}

int Document::AddinFeatureCount() const
{
  int n = 0;
  for (const auto& f : features)
    n += f->kind == L"MacroFeature" ? 1 : 0;
  return n;
}

HRESULT Document::FindFeatureByName(BSTR name, IKestoraFeature** feature)
{
  if (!feature)
    return E_POINTER;
  *feature = nullptr;
  Feature* f = FindFeature(FromBstr(name));
  return f ? Ref<IKestoraFeature>(f).CopyTo(feature) : S_FALSE;
}

HRESULT Document::FeatureAtPosition(long index, IKestoraFeature** feature)
{
  if (!feature)
    return E_POINTER;
  *feature = nullptr;
  if (index < 0 || index >= static_cast<long>(features.size()))
    return S_FALSE;
  // Positions count back from the newest feature.
  return Ref<IKestoraFeature>(features[features.size() - 1 - static_cast<std::size_t>(index)].get()).CopyTo(feature);
}

HRESULT Document::InsertMacroFeature(BSTR baseName, BSTR progId, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT,
                                     VARIANT, VARIANT, VARIANT, VARIANT, long iconCount, VARIANT icons, long,
                                     IKestoraFeature** feature)
{
  if (!feature)
    return E_POINTER;
  *feature = nullptr;
  if (kind != kDocPart || closed)
    return E_FAIL;
  const std::wstring prog = FromBstr(progId);
  std::string error;
  // The add-in's object is made before the feature, so an unknown program id returns with the
  // tree, the names and the id counter untouched.
  Ref<IUnknown> object = app->CreateByProgId(prog, &error);
  if (!object)
    return REGDB_E_CLASSNOTREG;
  auto f = MakeObject<Feature>(this, L"MacroFeature", UniqueName(FromBstr(baseName)));
  f->progId = prog;
  f->comObject = object;
  auto iconList = StringsFromVariant(icons);
  // The count can only shorten the list: three paths with a count of 1 keep the first. A negative
  // count, or one beyond the list, leaves the paths as they came.
  if (iconCount >= 0 && static_cast<std::size_t>(iconCount) < iconList.size())
    iconList.resize(iconCount);
  f->icons = std::move(iconList);
  AddFeature(f);
  // A new feature is selected, as after any command that makes one.
  SelectFeature(f.get(), false, 0, false);
  return Ref<IKestoraFeature>(f.get()).CopyTo(feature);
}

HRESULT Document::InsertFolder(long where, IKestoraFeature** folder)
{
  if (!folder)
    return E_POINTER;
  *folder = nullptr;
  if (kind != kDocPart)
    return E_FAIL;
  auto f = MakeObject<Feature>(this, L"Folder", UniqueName(L"Folder"));
  AddFeature(f);
  // Kind 2: the folder takes the selected features.
  if (where == 2)
    for (const auto& item : selection) {
      // Something selected that is not a feature gives an empty pointer and is skipped. The new
      // folder has been given no parent, so moving features or other folders beneath it cannot
      // close a ring.
      auto selected = QueryAs<IKestoraFeature>(item.object.get(), IID_IKestoraFeature);
      auto* g = static_cast<Feature*>(selected.get());
      if (g && g != f.get() && g->doc == this && g->kind != L"Origin")
        g->parent = f.get();
    }
  return Ref<IKestoraFeature>(f.get()).CopyTo(folder);
}

HRESULT Document::ReorderFeature(IKestoraFeature* feature, IKestoraFeature* folder, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (!feature)
    return E_POINTER;
  auto* f = static_cast<Feature*>(feature);
  auto* into = static_cast<Feature*>(folder);
  if (f->doc != this || f->deleted || f->kind == L"Origin")
    return E_INVALIDARG;
  if (into && (into->doc != this || into->deleted || into->kind != L"Folder" || into == f))
    return E_INVALIDARG;
  // Walks from the target folder up to the top. If A contains B, moving A into B visits B and then
  // A, which is the feature being moved, so the move is refused. Other code follows parent links
  // until null and needs them free of rings. A null folder skips the walk and puts the feature at
  // the top level.
  for (Feature* p = into; p; p = p->parent)
    if (p == f)
      return E_INVALIDARG;  // a folder does not go into itself
  f->parent = into;
  dirty = true;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT Document::EnableTreeUpdate(VARIANT_BOOL enable)
{
  treeUpdate = Truth(enable);
  return S_OK;
}

HRESULT Document::UpdateTree() { return S_OK; }

HRESULT Document::ResetTreeSelection(VARIANT_BOOL enable)
{
  treeSelection = Truth(enable);
  return S_OK;
}

HRESULT Document::DeleteSelection(VARIANT_BOOL* ok)
{
  // Selected features go with everything beneath them.
  std::vector<Ref<Feature>> doomed;
  auto isDoomed = [&](const Feature* f) {
    for (const auto& d : doomed)
      if (d.get() == f)
        return true;
    return false;
  };
  for (const auto& item : selection) {
    // The reference from QueryAs ends with this statement; the selection still holds the object
    // until it is cleared below, and by then doomed has a reference of its own.
    auto* f = static_cast<Feature*>(static_cast<IKestoraFeature*>(QueryAs<IKestoraFeature>(item.object.get(), IID_IKestoraFeature).get()));
    if (f && f->doc == this && !f->deleted && f->kind != L"Origin" && !isDoomed(f))
      doomed.emplace_back(f);
  }
  // The list grows while it is walked, so features at any depth are found: a folder adds its
  // subfolder, and the subfolder's turn adds what is inside it. The index is needed because
  // push_back may move the elements, which would break an iterator.
  for (std::size_t i = 0; i < doomed.size(); ++i)
    for (const auto& g : features)
      if (g->parent == doomed[i].get() && !isDoomed(g.get()))
        doomed.push_back(g);
  // Cleared even when nothing can be deleted, for example when just the origin was selected.
  selection.clear();
  if (ok)
    *ok = ToVariantBool(!doomed.empty());
  if (doomed.empty())
    return S_FALSE;
  // The notifications arrive inside this call, one per feature, while the
  // features are still in the tree: an item is going away.
  if (kind == kDocPart)
    for (const auto& f : doomed)
      if (!f->deleted)
        Fire(kPartFeatureNotify, {VarLong(3), VarBstr(f->name)});
  // One pass over the tree for all of them.
  for (const auto& f : doomed)
    f->deleted = true;
  std::erase_if(features, [](const Ref<Feature>& g) { return g->deleted; });
  NamesChanged();
  // Reading the old feature's flag works after the erase because doomed still holds a reference to
  // it.
  if (lastFeature && lastFeature->deleted)
    lastFeature = features.empty() ? nullptr : features.back().get();
  // Inside a named step the features are set aside for EndNamedStep, which makes them part of its
  // single undo step. Otherwise the deletion is a step of its own. Either way the references keep
  // the same objects, ids and add-in data for Undo.
  if (namedStepDepth > 0)
    namedStepRemoved.insert(namedStepRemoved.end(), doomed.begin(), doomed.end());
  else
    undoSteps.push_back({L"Delete", doomed, {}});
  dirty = true;
  return S_OK;
}

bool Document::Undo()
{
  if (undoSteps.empty())
    return false;
  // The step is taken off the stack before any event goes out, so an add-in that calls back during
  // the notifications does not meet the same step again.
  UndoStep step = std::move(undoSteps.back());
  undoSteps.pop_back();
  // What the step inserted is deleted for good (there is no redo), with the
  // same notifications a deletion by the user sends.
  if (kind == kDocPart)
    for (const auto& f : step.inserted)
      if (!f->deleted && f->doc == this)
        Fire(kPartFeatureNotify, {VarLong(3), VarBstr(f->name)});
  // Collects the addresses under which the selection stores features, so that items pointing at
  // the undone ones can be dropped in one pass.
  std::unordered_set<const IUnknown*> gone;
  for (const auto& f : step.inserted) {
    if (f->deleted || f->doc != this)
      continue;
    f->deleted = true;
    gone.insert(static_cast<IKestoraFeature*>(f.get()));
    // Keeps the feature alive although it cannot return, so that ObjectFromPersistId can still
    // answer "deleted" for its id rather than "unknown".
    graveyard.push_back(f);
  }
  std::erase_if(features, [](const Ref<Feature>& g) { return g->deleted; });
  std::erase_if(selection, [&](const SelectedItem& item) { return gone.count(item.object.get()) > 0; });
  NamesChanged();
  // A removed feature returns as the same object with its old id. Its name may have been taken
  // meanwhile: if "Rib" was deleted and another "Rib" made, the returning one becomes "Rib1".
  // Names have to stay unique because FindFeature gives one feature per name.
  for (const auto& f : step.removed) {
    f->deleted = false;
    if (FindFeature(f->name))
      f->name = UniqueName(f->name);
    features.push_back(f);
    if (nameIndexValid)
      nameIndex.emplace(f->name, f.get());
  }
  // Returning features were appended at the end; sorting by id puts them back where they were
  // created, and makes the last entry the newest feature again.
  std::sort(features.begin(), features.end(),
            [](const Ref<Feature>& a, const Ref<Feature>& b) { return a->persistId < b->persistId; });
  lastFeature = features.empty() ? nullptr : features.back().get();
  dirty = true;
  if (kind == kDocPart && !step.removed.empty())
    Fire(kPartFeatureTreeSync);
  return true;
}

std::wstring Document::UndoStepName() const
{
  return undoSteps.empty() ? std::wstring() : undoSteps.back().name;
}

bool Document::ModelExtent(std::array<double, 3>& low, std::array<double, 3>& high) const
{
  // The host's own geometry in this build is reference geometry and sketch
  // points; reference planes do not count towards the extent, as in the host.
  bool any = false;
  auto unite = [&](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    // The first box is taken as it is, so whatever the caller left in low and high plays no part;
    // later boxes widen it. A box (1,1,1)-(2,2,2) joined with (0,0,0)-(1,5,1) gives
    // (0,0,0)-(2,5,2). When there is no box at all, low and high stay untouched and the result is
    // false.
    for (int i = 0; i < 3; ++i) {
      low[i] = any ? std::min(low[i], std::min(a[i], b[i])) : std::min(a[i], b[i]);
      high[i] = any ? std::max(high[i], std::max(a[i], b[i])) : std::max(a[i], b[i]);
    }
    any = true;
  };
  if (hasAddinBox)
    unite(addinBoxLow, addinBoxHigh);
  std::array<double, 3> shapesLow{}, shapesHigh{};
  if (ShapeExtent(*this, shapesLow, shapesHigh))
    unite(shapesLow, shapesHigh);
  return any;
}

HRESULT Document::Rebuild(long, VARIANT_BOOL* ok)
{
  ++rebuilds;
  EndActiveSketch();  // a rebuild leaves the sketch being edited
  if (app)
    app->ValidateMacroFeatures(this);
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT Document::Refresh()
{
  for (const auto& v : views)
    v->Redraw();
  return S_OK;
}

HRESULT Document::RefreshAll() { return Refresh(); }

// Settings other than 185 read as 0 with S_OK. The value for 185 has only the middle byte of the
// colour set, which is pure green.
HRESULT Document::ReadSettingNumber(long setting, long* value)
{
  if (!value)
    return E_POINTER;
  // 185: the colour of selected items (0x00BBGGRR).
  *value = setting == 185 ? 0x0000FF00 : 0;
  return S_OK;
}

// --- views and reference planes ------------------------------------------------

HRESULT Document::ShowNamedView(BSTR name, long)
{
  const std::wstring n = FromBstr(name);
  // Names must match exactly, including case. Code 0 stands for an unknown name and leaves the
  // view alone; a known one turns the first view only.
  const long code = n == L"Front" ? 1 : n == L"Back" ? 2 : n == L"Left" ? 3 : n == L"Right" ? 4 : n == L"Top" ? 5
                  : n == L"Bottom" ? 6 : n == L"Isometric" ? 7 : 0;
  if (code == 0 || views.empty())
    return S_FALSE;
  return views.front()->ShowOrientation(code);
}

HRESULT Document::AfterNamedView() { return S_OK; }

HRESULT Document::ShowReferencePlanes()
{
  referencePlanesShown = true;
  return S_OK;
}

HRESULT Document::HideReferencePlanes()
{
  referencePlanesShown = false;
  return S_OK;
}

HRESULT Document::InsertPlaneThroughPoints(VARIANT p0, VARIANT p1, VARIANT p2, long, IKestoraFeature** plane)
{
  if (plane)
    *plane = nullptr;
  const auto a = DoublesFromVariant(p0), b = DoublesFromVariant(p1), c = DoublesFromVariant(p2);
  if (a.size() < 3 || b.size() < 3 || c.size() < 3 || kind != kDocPart)
    return E_INVALIDARG;
  // Two edges from the first point span the plane, and their cross product n is its normal. For
  // (0,0,0), (2,0,0) and (0,3,0), u is (2,0,0), w is (0,3,0) and n is (0,0,6), so the x axis
  // becomes (1,0,0), the normal (0,0,1) and the y axis (0,1,0). Swapping the last two points turns
  // the normal round.
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  // The length of n is twice the area of the triangle, so it is near zero for points on one line
  // and also for points that nearly coincide. Refusing them here avoids dividing by almost nothing
  // below, and no feature has been added yet.
  if (nl < 1e-12 || ul < 1e-12)
    return E_INVALIDARG;  // the points lie on one line
  auto f = MakeObject<Feature>(this, L"RefPlane", UniqueName(L"Plane"));
  const double x[3] = {u[0] / ul, u[1] / ul, u[2] / ul};
  for (double& v : n)
    v /= nl;
  // The normal and the x axis are perpendicular and of length one, so their cross product has
  // length one already and needs no scaling.
  const double y[3] = {n[1] * x[2] - n[2] * x[1], n[2] * x[0] - n[0] * x[2], n[0] * x[1] - n[1] * x[0]};
  f->plane = {a[0], a[1], a[2], x[0], x[1], x[2], y[0], y[1], y[2], n[0], n[1], n[2]};
  AddFeature(f);
  return plane ? Ref<IKestoraFeature>(f.get()).CopyTo(plane) : S_OK;
}

// --- sketch input switches (sketch.cpp does the sketches) ---------------------------

HRESULT Document::QuerySketchSwitchA(VARIANT_BOOL* v)
{
  if (!v)
    return E_POINTER;
  *v = ToVariantBool(sketchSwitchA);
  return S_OK;
}

HRESULT Document::SetSketchSwitchA(VARIANT_BOOL v)
{
  sketchSwitchA = Truth(v);
  return S_OK;
}

HRESULT Document::QuerySketchSwitchB(VARIANT_BOOL* v)
{
  if (!v)
    return E_POINTER;
  *v = ToVariantBool(sketchSwitchB);
  return S_OK;
}

HRESULT Document::SetSketchSwitchB(VARIANT_BOOL v)
{
  sketchSwitchB = Truth(v);
  return S_OK;
}


// --- assembly and drawing --------------------------------------------------------

void* Component::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraComponent)
    return static_cast<IKestoraComponent*>(this);
  return nullptr;
}

HRESULT Component::QueryModelDocument(IKestoraDoc** doc)
{
  if (!doc)
    return E_POINTER;
  *doc = nullptr;
  // A component may still hold a document that has been closed; that counts as no document,
  // because Close has emptied it.
  return model && !model->closed ? Ref<IKestoraDoc>(model.get()).CopyTo(doc) : S_FALSE;
}

HRESULT Component::QueryTransform(IKestoraMathTransform** transform)
{
  // Each call makes a new transform object. CopyTo gives the caller a reference and the temporary
  // drops its own, so a null pointer just frees the object again and returns E_POINTER.
  return MakeObject<MathTransform>(placement).CopyTo(transform);
}

HRESULT Document::CountComponents(long, long* count)
{
  if (!count)
    return E_POINTER;
  *count = static_cast<long>(components.size());
  return S_OK;
}

HRESULT Document::ListComponents(long, VARIANT* list)
{
  std::vector<IUnknown*> items;
  // These are borrowed pointers without added references; the component list keeps the objects
  // alive while the array is made.
  for (const auto& c : components)
    items.push_back(static_cast<IKestoraComponent*>(c.get()));
  return UnknownsToVariant(items, list);
}

HRESULT Document::QuerySheetCount(long* count)
{
  if (!count)
    return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT Document::QueryOpenPageClass(BSTR* className) { return OutBstr(openPageClass, className); }

// --- extension -------------------------------------------------------------------

HRESULT Document::QueryLastFeature(IKestoraFeature** feature)
{
  if (!feature)
    return E_POINTER;
  *feature = nullptr;
  return lastFeature ? Ref<IKestoraFeature>(lastFeature).CopyTo(feature) : S_FALSE;
}

namespace {

// The pointer returned is borrowed: the reference from QueryAs is gone on return, so it is good
// only while the caller's object lives. The downcast expects whatever answers IKestoraFeature to
// be the host's own Feature.
Feature* FeatureOf(IUnknown* object)
{
  auto f = QueryAs<IKestoraFeature>(object, IID_IKestoraFeature);
  return static_cast<Feature*>(f.get());
}

}  // namespace

HRESULT Document::QueryPersistIdSize(IUnknown* object, long* size)
{
  if (!size)
    return E_POINTER;
  // A feature of another document, or one whose document has closed, gets size 0 with S_OK; an
  // object that is no feature, or null, is an error.
  Feature* f = FeatureOf(object);
  *size = f && f->doc == this ? 4 : 0;
  return f ? S_OK : E_INVALIDARG;
}

HRESULT Document::QueryPersistId(IUnknown* object, long size, VARIANT* bytes)
{
  if (!bytes)
    return E_POINTER;
  VariantInit(bytes);
  Feature* f = FeatureOf(object);
  if (!f || f->doc != this || size < 4)
    return E_INVALIDARG;
  // The id is written with its lowest byte first: 258 becomes 2, 1, 0, 0. ObjectFromPersistId puts
  // it together the same way, so the order must change in both or in neither.
  const std::uint32_t id = f->persistId;
  return BytesToVariant({std::uint8_t(id), std::uint8_t(id >> 8), std::uint8_t(id >> 16), std::uint8_t(id >> 24)},
                        bytes);
}

HRESULT Document::ObjectFromPersistId(long size, VARIANT bytes, long* status, IUnknown** object)
{
  if (!status || !object)
    return E_POINTER;
  *object = nullptr;
  *status = kPersistUnknown;
  const auto b = BytesFromVariant(bytes);
  if (size != 4 || b.size() < 4)
    return E_INVALIDARG;
  // Reads 2, 1, 0, 0 back as 2 + 1 * 256 = 258. The top byte is made unsigned before the shift,
  // because as an int a value of 128 or more would run into the sign bit.
  const std::uint32_t id = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
  for (const auto& f : features)
    if (f->persistId == id) {
      *status = kPersistExists;
      return Ref<IUnknown>(static_cast<IKestoraFeature*>(f.get())).CopyTo(object);
    }
  auto findIn = [&](const std::vector<Ref<Feature>>& list) -> Feature* {
    for (const auto& f : list)
      if (f->persistId == id)
        return f.get();
    return nullptr;
  };
  // Not in the tree, so the feature may have been undone for good, or be waiting in an undo step
  // that could bring it back. Both count as deleted, and the caller still gets the object. An id
  // found nowhere gives S_FALSE and kPersistUnknown.
  Feature* gone = findIn(graveyard);
  for (const auto& step : undoSteps)
    if (!gone)
      gone = findIn(step.removed);
  if (gone) {
    *status = kPersistDeleted;
    return Ref<IUnknown>(static_cast<IKestoraFeature*>(gone)).CopyTo(object);
  }
  return S_FALSE;
}

HRESULT Document::ClearAddinBox()
{
  hasAddinBox = false;
  return S_OK;
}

namespace {

bool ReadMathPoint(const VARIANT& v, std::array<double, 3>& xyz)
{
  // One read of punkVal serves both types, since the members of the VARIANT union share their
  // storage and IDispatch derives from IUnknown.
  if ((v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) || !v.punkVal)
    return false;
  const Ref<IKestoraMathPoint> point = QueryAs<IKestoraMathPoint>(v.punkVal, IID_IKestoraMathPoint);
  if (!point)
    return false;
  xyz = static_cast<MathPoint*>(point.get())->xyz;
  // Infinite or NaN coordinates are refused, because minimum and maximum taken over them would
  // spoil the box and the model extent with it.
  return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
}

}  // namespace

HRESULT Document::SetAddinBox(VARIANT p1, VARIANT p2)
{
  std::array<double, 3> a{}, b{};
  // Both points are read into locals first, so a bad one leaves the earlier box in force.
  if (!ReadMathPoint(p1, a) || !ReadMathPoint(p2, b))
    return E_INVALIDARG;
  // Any two opposite corners will do: (5,0,2) and (1,3,2) give low (1,0,2) and high (5,3,2).
  for (int i = 0; i < 3; ++i) {
    addinBoxLow[i] = std::min(a[i], b[i]);
    addinBoxHigh[i] = std::max(a[i], b[i]);
  }
  hasAddinBox = true;
  return S_OK;
}

// A named step gathers the features inserted until its end into one undo
// step carrying the name; steps inside a step belong to the outer one.
HRESULT Document::BeginNamedStep()
{
  // Only the outermost begin notes the next id. If that is 10, features numbered 10 and up at the
  // end belong to the step, including those made in steps within it.
  if (namedStepDepth++ == 0)
    namedStepFirstId = nextPersistId;
  return S_OK;
}

HRESULT Document::EndNamedStep(BSTR name)
{
  if (namedStepDepth == 0)
    return E_UNEXPECTED;
  // An inner end just counts down; its name is not used. An end without a begin was refused above,
  // which keeps the depth from going below zero.
  if (--namedStepDepth > 0)
    return S_OK;
  // The name is noted even when the step turns out empty, while the undo stack receives only steps
  // with something to undo.
  namedSteps.push_back(FromBstr(name));
  UndoStep step{FromBstr(name), {}, {}};
  for (const auto& f : features)
    if (f->persistId >= namedStepFirstId)
      step.inserted.push_back(f);
  // Features that were there before the step and went during it come back
  // when the step is undone.
  for (const auto& f : namedStepRemoved)
    if (f->persistId < namedStepFirstId)
      step.removed.push_back(f);
  // Features both made and deleted within the step are in neither list, so their references are
  // dropped here and undoing the step does not bring them back.
  namedStepRemoved.clear();
  if (!step.inserted.empty() || !step.removed.empty())
    undoSteps.push_back(std::move(step));
  return S_OK;
}

HRESULT Document::SelectByName(BSTR name, BSTR type, VARIANT point, VARIANT_BOOL append, long mark, IUnknown*,
                               long, VARIANT_BOOL* ok)
{
  if (FromBstr(type) == L"SKETCHCURVE" && FromBstr(name).empty()) {
    // A sketch segment picked at a model point.
    const bool done = SelectSegmentAt(DoublesFromVariant(point), Truth(append), mark);
    if (ok)
      *ok = ToVariantBool(done);
    return done ? S_OK : S_FALSE;
  }
  Feature* f = FindFeature(FromBstr(name));
  // A body by its kind: solids for "SOLIDBODY", sheets for "SURFACEBODY".
  const std::wstring bodyKind = FromBstr(type);
  if (f && (bodyKind == L"SOLIDBODY" || bodyKind == L"SURFACEBODY")) {
    // The kind asked for must fit the body: "SOLIDBODY" on a sheet, or either kind on a feature
    // that is no body, selects nothing. Since this is settled before SelectFeature runs, a
    // mismatch leaves the current selection as it was.
    const bool solid = IsBodyFeature(*f) && FeatureHasSolid(*f);
    if (!IsBodyFeature(*f) || solid != (bodyKind == L"SOLIDBODY"))
      f = nullptr;
  }
  const bool done = f && SelectFeature(f, Truth(append), mark, true);
  if (done && f && IsBodyFeature(*f) && (bodyKind == L"SOLIDBODY" || bodyKind == L"SURFACEBODY"))
    for (auto& item : selection)
      if (item.object.get() == static_cast<IUnknown*>(static_cast<IKestoraFeature*>(f)))
        item.kind = bodyKind == L"SOLIDBODY" ? kSelSolidBody : kSelSheetBody;
  if (ok)
    *ok = ToVariantBool(done);
  return done ? S_OK : S_FALSE;
}

// --- events ------------------------------------------------------------------------

HRESULT Document::EnumConnectionPoints(IEnumConnectionPoints** points)
{
  // Connection points cannot be listed; a sink has to ask FindConnectionPoint for the event
  // interface that fits the document's kind.
  if (points)
    *points = nullptr;
  return E_NOTIMPL;
}

HRESULT Document::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
  if (!point)
    return E_POINTER;
  *point = nullptr;
  if (iid != events->Iid())
    return CONNECT_E_NOCONNECTION;
  return Ref<IConnectionPoint>(events.get()).CopyTo(point);
}

void Document::Close()
{
  if (closed)
    return;
  // Set before anything else happens, so a second Close, even one from a destroy handler, returns
  // at once and does not send the event twice.
  closed = true;
  ForgetDocumentManipulation(this);
  // Sent while the features, views and selection are still there, so add-ins can read the document
  // one last time. Everything after this line takes it apart.
  Fire(kind == kDocPart ? DISPID(kPartDestroy) : kind == kDocAssembly ? DISPID(kAsmDestroy) : DISPID(kDrwDestroy));
  for (const auto& v : views)
    v->Close();
  views.clear();
  openStreams.clear();
  streams.clear();  // and the part file they were read from is let go
  spare.reset();
  selection.clear();
  // Add-ins may hold features longer than the document lives. A null doc marks them as orphans,
  // which SelectFeature and other methods that compare doc then refuse. Features in undo steps and
  // the graveyard need the same, as they are no longer in the main list.
  for (const auto& f : features)
    f->doc = nullptr;
  for (const auto& step : undoSteps)
    for (const auto& f : step.removed)
      f->doc = nullptr;
  for (const auto& f : graveyard)
    f->doc = nullptr;
  features.clear();
  NamesChanged();
  components.clear();
  activeSketch.Reset();
  undoSteps.clear();
  graveyard.clear();
  lastFeature = nullptr;
  // The sinks go only after the last event has been sent.
  events->DropAll();
  events->Detach();
}

// --- host record -----------------------------------------------------------------
//
// One line per item, fields separated by tabs; text fields are UTF-8 with
// backslash, tab and newline escaped.

namespace {

std::string Escape(const std::wstring& text)
{
  std::string out;
  // Working byte by byte is enough: in UTF-8 these three characters never occur inside a longer
  // sequence. With them escaped, a record can be cut at newlines and tabs before any text is
  // decoded.
  for (char c : NarrowUtf8(text)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::wstring Unescape(const std::string& text)
{
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reads an escape as a pair, left to right, so two backslashes followed by t give one
    // backslash and a t, not a tab. Characters other than t and n stand for themselves, and a lone
    // backslash at the very end is kept.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    } else {
      out += text[i];
    }
  }
  return WidenUtf8(out);
}

std::vector<std::string> SplitTabs(const std::string& line)
{
  // Starts with one empty field, so even an empty line gives a list whose first entry can be read;
  // LoadHostRecord looks at f[0] without a check.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace

std::string Document::HostRecord(const std::filesystem::path& folder) const
{
  std::ostringstream out;
  // Seventeen significant digits let a double be read back as exactly the same value.
  out.precision(17);
  out << "kestora-document\t1\n";
  out << "kind\t" << kind << "\n";
  out << "unit\t" << lengthUnit << "\n";
  out << "planes\t" << (referencePlanesShown ? 1 : 0) << "\n";
  out << "next-id\t" << nextPersistId << "\n";
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    out << "config\t" << (i == activeConfiguration ? 1 : 0) << "\t" << Escape(configurations[i]->name) << "\n";
    // What an inactive configuration hides (the active one's is in the features).
    if (i != activeConfiguration)
      for (const auto& [id, hidden] : configurations[i]->hidden)
        out << "config-hidden\t" << id << "\t" << (hidden ? 1 : 0) << "\n";
  }
  for (const auto& c : components) {
    // Part paths are written relative to the given folder where possible, so an assembly and its
    // parts can move together. When no relative path can be made, the path stays as it is.
    std::filesystem::path part = c->model ? c->model->path : std::filesystem::path();
    std::error_code ec;
    const auto relative = std::filesystem::relative(part, folder, ec);
    if (!ec && !relative.empty())
      part = relative;
    out << "component\t" << Escape(platform::FromFsPath(part));
    for (double v : c->placement)
      out << "\t" << v;
    out << "\n";
  }
  for (const auto& f : features) {
    // The field order is fixed and LoadHostRecord reads it by position: id, parent id (0 for
    // none), three kind and name texts, three flags, the material, the plane, then the icon count
    // and the icons.
    out << "feature\t" << f->persistId << "\t" << (f->parent ? f->parent->persistId : 0) << "\t" << Escape(f->kind)
        << "\t" << Escape(f->name) << "\t" << Escape(f->progId) << "\t" << (f->hidden ? 1 : 0) << "\t"
        << (f->suppressed ? 1 : 0) << "\t" << (f->materialSet ? 1 : 0);
    for (double m : f->material)
      out << "\t" << m;
    for (double p : f->plane)
      out << "\t" << p;
    out << "\t" << f->icons.size();
    for (const auto& icon : f->icons)
      out << "\t" << Escape(icon);
    out << "\n";
  }
  // Geometry follows the complete feature list, so the reader has all features in place before it
  // meets the first shape or sketch line.
  for (const auto& f : features)
    out << GeometryRecord(*f.get());
  return out.str();
}

// Fills the document as it goes, so after a false return it may be partly loaded and should be
// given up. Configurations and parent links are gathered aside and put in place at the end.
bool Document::LoadHostRecord(const std::string& record, std::string* error)
{
  std::istringstream in(record);
  std::string line;
  int number = 0;
  std::vector<std::pair<Ref<Feature>, std::uint32_t>> parents;
  std::vector<Ref<Configuration>> configs;
  std::size_t active = 0;
  auto fail = [&](const std::string& what) {
    if (error)
      *error = "document record line " + std::to_string(number) + ": " + what;
    return false;
  };
  try {
    while (std::getline(in, line)) {
      ++number;
      const auto f = SplitTabs(line);
      if (number == 1) {
        if (f.size() < 2 || f[0] != "kestora-document")
          return fail("not a document record");
        if (std::stoi(f[1]) != 1)
          return fail("unknown record version " + f[1]);
        continue;
      }
      if (f[0] == "kind" && f.size() == 2) {
        kind = std::stol(f[1]);
      } else if (f[0] == "unit" && f.size() == 2) {
        lengthUnit = std::stol(f[1]);
      } else if (f[0] == "planes" && f.size() == 2) {
        referencePlanesShown = f[1] == "1";
      } else if (f[0] == "next-id" && f.size() == 2) {
        nextPersistId = static_cast<std::uint32_t>(std::stoul(f[1]));
      } else if (f[0] == "config" && f.size() == 3) {
        // The size before the push is the index the new entry will get, so a flag on the third
        // line makes index 2 active.
        if (f[1] == "1")
          active = configs.size();
        configs.push_back(MakeObject<Configuration>(Unescape(f[2])));
      } else if (f[0] == "config-hidden" && f.size() == 3 && !configs.empty()) {
        // These lines carry no configuration name: they belong to the config line before them, so
        // the order of lines matters.
        configs.back()->hidden[static_cast<std::uint32_t>(std::stoul(f[1]))] = f[2] == "1";
      } else if (f[0] == "component" && f.size() == 18) {
        // Only the path and the sixteen placement numbers are kept here, 2 + 16 = 18 fields;
        // opening the part is left to whoever uses componentRecords.
        ComponentRecord record;
        record.path = Unescape(f[1]);
        for (int i = 0; i < 16; ++i)
          record.placement[i] = RecordNumber(f[2 + i]);
        componentRecords.push_back(record);
      } else if (f[0] == "feature" && f.size() >= 31) {
        auto feat = MakeObject<Feature>(this, Unescape(f[3]), Unescape(f[4]));
        feat->persistId = static_cast<std::uint32_t>(std::stoul(f[1]));
        feat->progId = Unescape(f[5]);
        feat->hidden = f[6] == "1";
        feat->suppressed = f[7] == "1";
        feat->materialSet = f[8] == "1";
        for (int i = 0; i < 9; ++i)
          feat->material[i] = RecordNumber(f[9 + i]);
        for (int i = 0; i < 12; ++i)
          feat->plane[i] = RecordNumber(f[18 + i]);
        const std::size_t icons = std::stoul(f[30]);
        // The fixed part has 31 fields: nine up to the flags, nine for the material (9 to 17),
        // twelve for the plane (18 to 29) and the icon count at 30. With two icons the line must
        // have exactly 33.
        if (f.size() != 31 + icons)
          return fail("bad icon list");
        for (std::size_t i = 0; i < icons; ++i)
          feat->icons.push_back(Unescape(f[31 + i]));
        parents.emplace_back(feat, static_cast<std::uint32_t>(std::stoul(f[2])));
        // Checked before the feature joins the list, or it would find itself.
        if (FindFeature(feat->name))
          return fail("duplicate feature name");
        features.push_back(feat);
        if (nameIndexValid)
          nameIndex.emplace(feat->name, feat.get());
      } else if (f[0] == "shape" || f[0] == "sketch" || f[0] == "segment") {
        std::string why;
        if (!LoadGeometryRecord(f, &why))
          return fail(why);
      } else {
        return fail("unknown item '" + f[0] + "'");
      }
    }
  } catch (const std::domain_error& e) {
    // A domain_error brings its own wording for the user. Other exceptions, such as those
    // std::stoul throws for text that is no number or is too large, become "bad number".
    return fail(e.what());
  } catch (const std::exception&) {
    return fail("bad number");
  }
  if (number == 0)
    return fail("empty record");
  // Features made with geometry keep it in lines of their own: a feature
  // whose line is gone is a damaged record, not an empty feature.
  for (const auto& f : features) {
    const bool shaped = f->kind == L"Surface" || f->kind == L"Body" || f->kind == L"Curve" || f->kind == L"NetBlend";
    const bool sketched = f->kind == L"Sketch" || f->kind == L"3DSketch";
    if ((shaped && !f->shape) || (sketched && !f->sketch)) {
      if (error)
        *error = "document record: the " + std::string(shaped ? "shape" : "sketch") + " of feature '" +
                 NarrowUtf8(f->name) + "' is missing";
      return false;
    }
  }
  if (kind < kDocPart || kind > kDocDrawing)
    return fail("bad document kind");
  if (lengthUnit < kUnitMillimetre || lengthUnit > kUnitFoot)
    return fail("bad length unit");
  // Links are made after all lines are read, because a folder is often newer than what it holds
  // and so comes later in the record. A parent id that matches nothing, or the feature itself,
  // leaves the feature at the top level.
  for (auto& [feat, parentId] : parents) {
    if (!parentId)
      continue;
    for (const auto& g : features)
      if (g->persistId == parentId && g.get() != feat.get())
        feat->parent = g.get();
  }
  // A damaged record may make parents into a ring: such links are dropped.
  for (const auto& f : features) {
    // A chain without a ring cannot have more links than there are features. With three features
    // and A and B as each other's parent, the walk from A reaches four steps and A's link is
    // dropped; B then has A above it and stays.
    std::size_t steps = 0;
    for (Feature* p = f->parent; p && steps <= features.size(); p = p->parent)
      ++steps;
    if (steps > features.size())
      f->parent = nullptr;
  }
  std::uint32_t highest = 0;
  for (const auto& g : features)
    highest = std::max(highest, g->persistId);
  // New ids must lie above those in use, even if the record's own counter is too low: with a
  // counter of 5 and a feature 9, the next id is 10. A higher counter is kept, so the ids of
  // deleted features are not given out again.
  nextPersistId = std::max(nextPersistId, highest + 1);
  if (!configs.empty()) {
    configurations = std::move(configs);
    activeConfiguration = active;
  }
  lastFeature = features.empty() ? nullptr : features.back().get();
  return true;
}

}  // namespace kestora
