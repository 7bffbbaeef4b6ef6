// Property pages and their controls, driven by the user (a script or a test).
#include "app.h"

#include <algorithm>
#include <cwchar>

namespace kestora {

// --- controls ------------------------------------------------------------------

PageControl::PageControl(Page* p, long i, long k, std::wstring c) : page(p), id(i), kind(k), caption(std::move(c))
{
  // A number box holds a length until its page says otherwise (SetRange).
  if (kind == kControlNumberbox)
    units = kNumberBoxLength;
}

// One class implements the interfaces of all control kinds, so the kind decides which of them a
// caller may get. The casts matter: each base can sit at its own address inside the object, and a
// bare this would point to the wrong one.
void* PageControl::FindInterface(const IID& iid)
{
  // IUnknown is answered through the same base every time, as COM compares these pointers to tell
  // whether two references mean one object.
  if (iid == IID_IUnknown || iid == IID_IKestoraPageControl)
    return static_cast<IKestoraPageControl*>(this);
  // Each kind answers its own interface only.
  if (iid == IID_IKestoraPageCheckbox && kind == kControlCheckbox)
    return static_cast<IKestoraPageCheckbox*>(this);
  if (iid == IID_IKestoraPageOption && kind == kControlOption)
    return static_cast<IKestoraPageOption*>(this);
  if (iid == IID_IKestoraPageBitmapButton && kind == kControlBitmapButton)
    return static_cast<IKestoraPageBitmapButton*>(this);
  if (iid == IID_IKestoraPageButton && kind == kControlButton)
    return static_cast<IKestoraPageButton*>(this);
  if (iid == IID_IKestoraPageLabel && kind == kControlLabel)
    return static_cast<IKestoraPageLabel*>(this);
  if (iid == IID_IKestoraPageCombobox && kind == kControlCombobox)
    return static_cast<IKestoraPageCombobox*>(this);
  if (iid == IID_IKestoraPageSelectionbox && kind == kControlSelectionbox)
    return static_cast<IKestoraPageSelectionbox*>(this);
  // A slider shares the number box's value and range methods, so both kinds answer this interface.
  if (iid == IID_IKestoraPageNumberbox && (kind == kControlNumberbox || kind == kControlSlider))
    return static_cast<IKestoraPageNumberbox*>(this);
  if (iid == IID_IKestoraPageListbox && kind == kControlListbox)
    return static_cast<IKestoraPageListbox*>(this);
  if (iid == IID_IKestoraPageActiveX && kind == kControlActiveX)
    return static_cast<IKestoraPageActiveX*>(this);
  return nullptr;
}

HRESULT PageControl::SetVisible(VARIANT_BOOL v)
{
  visible = Truth(v);
  return S_OK;
}

HRESULT PageControl::SetEnabled(VARIANT_BOOL v)
{
  enabled = Truth(v);
  return S_OK;
}

HRESULT PageControl::QueryVisible(VARIANT_BOOL* v)
{
  if (!v)
    return E_POINTER;
  *v = ToVariantBool(visible);
  return S_OK;
}

HRESULT PageControl::QueryEnabled(VARIANT_BOOL* v)
{
  if (!v)
    return E_POINTER;
  *v = ToVariantBool(enabled);
  return S_OK;
}

HRESULT PageControl::QueryId(long* out)
{
  if (!out)
    return E_POINTER;
  *out = id;
  return S_OK;
}

// Position -1 means that nothing is selected; with three items the accepted range is -1 to 2. A
// refused position leaves the selection alone.
HRESULT PageControl::SelectAt(long position)
{
  if (position < -1 || position >= static_cast<long>(items.size()))
    return E_INVALIDARG;
  current = position;
  return S_OK;
}

HRESULT PageControl::IsChecked(VARIANT_BOOL* v)
{
  if (!v)
    return E_POINTER;
  *v = ToVariantBool(checked);
  return S_OK;
}

// The other option buttons are cleared across the whole page, whatever group they were added
// through. Clearing a button selects no other, so a page can have none chosen.
HRESULT PageControl::SetChecked(VARIANT_BOOL v)
{
  checked = Truth(v);
  // Choosing one option button clears the others of its page.
  if (checked && kind == kControlOption && page)
    for (const auto& c : page->controls)
      if (c.get() != this && c->kind == kControlOption)
        c->checked = false;
  return S_OK;
}

// Only the path is recorded; no file is opened here, so success says nothing about the bitmap
// itself.
HRESULT PageControl::SetBitmapFile(BSTR path, long, VARIANT_BOOL* ok)
{
  bitmap = FromBstr(path);
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT PageControl::QueryCaption(BSTR* out) { return OutBstr(caption, out); }

HRESULT PageControl::SetText(BSTR text)
{
  caption = FromBstr(text);
  return S_OK;
}

// The items go after those already there and the selection stays put. A null list is accepted only
// with a count of 0.
HRESULT PageControl::AddItems(short count, BSTR* list)
{
  if (count < 0 || (count > 0 && !list))
    return E_INVALIDARG;
  for (short i = 0; i < count; ++i)
    items.push_back(FromBstr(list[i]));
  return S_OK;
}

HRESULT PageControl::QueryCurrent(short* item)
{
  if (!item)
    return E_POINTER;
  *item = static_cast<short>(current);
  return S_OK;
}

HRESULT PageControl::SetCurrent(short item) { return SelectAt(item); }

HRESULT PageControl::GetItemCount(long* count)
{
  if (!count)
    return E_POINTER;
  *count = selectionCount;
  return S_OK;
}

// A filter with a count of 0 is still a filter: filtered becomes true with an empty list, and
// Admits then refuses every kind. Before the first call Admits accepts everything.
HRESULT PageControl::SetFilter(long count, long* kinds)
{
  if (count < 0 || (count > 0 && !kinds))
    return E_INVALIDARG;
  filterKinds.assign(kinds, kinds + count);
  filtered = true;
  return S_OK;
}

bool PageControl::Admits(long selectionKind) const
{
  return !filtered || std::find(filterKinds.begin(), filterKinds.end(), selectionKind) != filterKinds.end();
}

// The text is set to null before the index is checked, so a caller that ignores the error does not
// free a stray pointer.
HRESULT PageControl::GetItemText(long index, BSTR* text)
{
  if (!text)
    return E_POINTER;
  *text = nullptr;
  if (index < 0 || index >= static_cast<long>(boxItems.size()))
    return E_INVALIDARG;
  return OutBstr(boxItems[static_cast<std::size_t>(index)].second, text);
}

HRESULT PageControl::GetValue(double* out)
{
  if (!out)
    return E_POINTER;
  *out = value;
  return S_OK;
}

// The value is stored as given and not held to minimum and maximum.
HRESULT PageControl::SetValue(double v)
{
  value = v;
  return S_OK;
}

// Equal limits are allowed. A refused range changes nothing, and an accepted one does not move the
// current value into it.
HRESULT PageControl::SetRange(long u, double lo, double hi, double inc, VARIANT_BOOL)
{
  if (lo > hi)
    return E_INVALIDARG;
  units = u;
  minimum = lo;
  maximum = hi;
  increment = inc;
  return S_OK;
}

// The answer starts as false and turns true only once the object exists. If creation fails, the
// control keeps its earlier progId and object.
HRESULT PageControl::SetClassId(BSTR id, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (!page || !page->app)
    return E_UNEXPECTED;
  std::string error;
  Ref<IUnknown> created = page->app->CreateByProgId(FromBstr(id), &error);
  if (!created)
    return REGDB_E_CLASSNOTREG;
  progId = FromBstr(id);
  object = created;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT PageControl::QueryObject(IUnknown** out)
{
  if (!out)
    return E_POINTER;
  *out = nullptr;
  // A control without an object is no error: the caller gets S_FALSE and a null pointer.
  return object ? object.CopyTo(out) : S_FALSE;
}

HRESULT PageControl::SetHeight(short h)
{
  height = h;
  return S_OK;
}

// --- groups and pages ------------------------------------------------------------

void* PageGroup::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraPageGroup)
    return static_cast<IKestoraPageGroup*>(this);
  return nullptr;
}

// The group keeps no list of its own; the control joins the page's list, where FindControl looks
// for it.
HRESULT PageGroup::InsertControl(long cid, long kind, BSTR caption, long align, long options, BSTR tip,
                                 IUnknown** control)
{
  return page->InsertControl(cid, kind, caption, align, options, tip, control);
}

HRESULT PageGroup::SetExpanded(VARIANT_BOOL v)
{
  expanded = Truth(v);
  return S_OK;
}

Page::Page(App* a, std::wstring t, long o, IUnknown* h) : app(a), title(std::move(t)), options(o), handlerObject(h)
{
  // This may come out null when the add-in's object lacks the interface, which is why CloseWith
  // tests handler before each call.
  handler = QueryAs<IKestoraPageHandler5>(h, IID_IKestoraPageHandler5);
}

void* Page::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraPage)
    return static_cast<IKestoraPage*>(this);
  return nullptr;
}

// Showing a page that is already up succeeds without effect, but a closed page cannot be shown
// again.
HRESULT Page::Show()
{
  if (closed)
    return E_FAIL;
  if (shown)
    return S_OK;
  // One property page at a time: a page shown over another closes it.
  if (app->openPage && app->openPage.get() != this)
    app->openPage->CloseWith(kCloseByHost);
  // Any earlier page has finished closing by now, so its handler has been told before this page
  // takes openPage.
  shown = true;
  app->openPage = Ref<Page>(this);
  app->pagesShown.emplace_back(this);
  return S_OK;
}

HRESULT Page::Close(long reason)
{
  // The add-in closes its own page: any true value accepts it.
  if (closed)
    return S_FALSE;
  // A reason of 0 becomes kCloseCancel; 1, -1 or any other number becomes kCloseOk.
  CloseWith(reason ? kCloseOk : kCloseCancel);
  return S_OK;
}

// The handler hears PageClosing while the page is still in openPage and PageClosed after it has
// left, so a page shown from PageClosed does not find this one in its way.
void Page::CloseWith(long reason)
{
  if (closed)
    return;
  // Set before the handler is called: if the handler closes the page again from inside
  // PageClosing, that call returns at once instead of notifying twice.
  closed = true;
  // Clearing openPage may drop the last outside reference, and the lines after it still use this
  // page.
  Ref<Page> keep(this);
  if (handler)
    handler->PageClosing(reason);
  if (app->openPage.get() == this)
    app->openPage.Reset();
  if (handler)
    handler->PageClosed();
  app->PageClosed(this);
  // The handler may itself hold the page; letting go of it here breaks such a circle of
  // references, which would otherwise keep both alive.
  handler.Reset();
  handlerObject.Reset();
  // The controls stay in the list with their captions and values; only the objects they host are
  // released.
  for (const auto& c : controls)
    c->object.Reset();
}

HRESULT Page::InsertGroup(long gid, BSTR caption, long, IKestoraPageGroup** group)
{
  if (!group)
    return E_POINTER;
  auto g = MakeObject<PageGroup>(this, gid, FromBstr(caption));
  groups.push_back(g);
  // The page keeps its own reference in groups, and the caller receives another that it must
  // release.
  return Ref<IKestoraPageGroup>(g.get()).CopyTo(group);
}

// Alignment, options and tip are accepted but not kept. An id already in use is not refused, and
// FindControl then finds the control added first.
HRESULT Page::InsertControl(long cid, long kind, BSTR caption, long, long, BSTR, IUnknown** control)
{
  if (!control)
    return E_POINTER;
  *control = nullptr;
  if (closed)
    return E_FAIL;
  auto c = MakeObject<PageControl>(this, cid, kind, FromBstr(caption));
  controls.push_back(c);
  // The control has several IUnknown bases, so the cast picks the one FindInterface also answers
  // with.
  return Ref<IUnknown>(static_cast<IKestoraPageControl*>(c.get())).CopyTo(control);
}

HRESULT Page::SetMessageText(BSTR text)
{
  message = FromBstr(text);
  return S_OK;
}

// Entry ids are unique within a page: a repeated id is refused and the first entry stays.
HRESULT Page::AddMenuEntry(long id, BSTR text, long, BSTR tip)
{
  if (closed)
    return E_FAIL;
  for (const MenuEntry& e : menuEntries)
    if (e.id == id)
      return E_INVALIDARG;
  menuEntries.push_back({id, FromBstr(text), FromBstr(tip)});
  return S_OK;
}

// Text that is a whole decimal number is matched against ids only, anything else against captions
// only. "12" looks for id 12, while "12 mm" stops the parse at the space and is compared as a
// caption.
PageControl* Page::FindControl(const std::wstring& idOrCaption) const
{
  wchar_t* end = nullptr;
  const long number = std::wcstol(idOrCaption.c_str(), &end, 10);
  // Empty text does not count as a number, although wcstol returns 0 for it, so it finds the first
  // control with an empty caption and not id 0.
  const bool isNumber = !idOrCaption.empty() && end && *end == 0;
  for (const auto& c : controls)
    if ((isNumber && c->id == number) || (!isNumber && c->caption == idOrCaption))
      return c.get();
  return nullptr;
}

}  // namespace kestora
