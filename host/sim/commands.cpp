// Command groups, command entries and the status-bar progress bar.
#include "app.h"

namespace kestora {

void* CommandGroup::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraCommandGroup)
    return static_cast<IKestoraCommandGroup*>(this);
  return nullptr;
}

// The entry's index is its place in the list, so inserting ahead of existing entries moves their
// indexes up by one. The text parameters arrive as textA, textC, textB, and each goes to the field
// of the same name.
HRESULT CommandGroup::InsertCommandEntry(BSTR textA, long position, BSTR textC, BSTR textB, long image,
                                         BSTR callback, BSTR enableCallback, long id, long* index)
{
  CommandEntry e;
  e.textA = FromBstr(textA);
  e.textB = FromBstr(textB);
  e.textC = FromBstr(textC);
  e.callback = FromBstr(callback);
  e.enableCallback = FromBstr(enableCallback);
  e.image = image;
  e.userId = id;
  // -1 appends; any other position inserts before that entry.
  std::size_t at = entries.size();
  // Negative positions and those at or past the end fall back to appending. With three entries,
  // position 1 inserts at 1, while -1, 3 and 7 all insert at 3.
  if (position >= 0 && static_cast<std::size_t>(position) < entries.size())
    at = static_cast<std::size_t>(position);
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), e);
  if (index)
    *index = static_cast<long>(at);
  return S_OK;
}

HRESULT CommandGroup::Activate(VARIANT_BOOL* ok)
{
  active = true;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

void* CommandManager::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraCommandManager)
    return static_cast<IKestoraCommandManager*>(this);
  return nullptr;
}

HRESULT CommandManager::NewCommandGroup(long userId, BSTR title, BSTR, BSTR, long, IKestoraCommandGroup** group)
{
  if (!group)
    return E_POINTER;
  *group = nullptr;
  // The key is the pair of user id and cookie, so two add-ins may use the same id. On a duplicate
  // the caller gets a null group, cleared above.
  for (const auto& g : app->commandGroups)
    if (g->userId == userId && g->cookie == cookie)
      return E_INVALIDARG;  // one group per user id and add-in
  auto g = MakeObject<CommandGroup>(userId, FromBstr(title), cookie);
  app->commandGroups.push_back(g);
  return Ref<IKestoraCommandGroup>(g.get()).CopyTo(group);
}

// A missing group gives S_FALSE, which is still a success code, so callers that test only FAILED
// must look at ok to tell the cases apart.
HRESULT CommandManager::DeleteCommandGroup(long userId, VARIANT_BOOL* ok)
{
  const auto before = app->commandGroups.size();
  std::erase_if(app->commandGroups,
                [&](const Ref<CommandGroup>& g) { return g->userId == userId && g->cookie == cookie; });
  const bool removed = app->commandGroups.size() != before;
  if (ok)
    *ok = ToVariantBool(removed);
  return removed ? S_OK : S_FALSE;
}

void* ProgressBar::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraProgressBar)
    return static_cast<IKestoraProgressBar*>(this);
  return nullptr;
}

// Calling this while already running replaces the range and title and sends another Started event
// without an Ended one.
HRESULT ProgressBar::Start(long lo, long hi, BSTR t, VARIANT_BOOL* ok)
{
  running = true;
  lower = lo;
  upper = hi;
  position = lo;
  title = FromBstr(t);
  if (ok)
    *ok = VARIANT_TRUE;
  app->ProgressChanged({ProgressEvent::Started, lower, upper, position, title});
  return S_OK;
}

HRESULT ProgressBar::SetPosition(long p, VARIANT_BOOL* ok)
{
  // Reported before the early return, so a stopped bar still fills ok, with VARIANT_FALSE.
  if (ok)
    *ok = ToVariantBool(running);
  if (!running)
    return S_FALSE;
  // The position is stored and sent as given, without clamping to the range from Start.
  position = p;
  app->ProgressChanged({ProgressEvent::Moved, lower, upper, position, title});
  return S_OK;
}

HRESULT ProgressBar::SetTitle(BSTR t, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = ToVariantBool(running);
  if (!running)
    return S_FALSE;
  title = FromBstr(t);
  app->ProgressChanged({ProgressEvent::Retitled, lower, upper, position, title});
  return S_OK;
}

HRESULT ProgressBar::End(VARIANT_BOOL* ok)
{
  // Read before running is cleared, so ok tells whether this call ended the progress. A second End
  // returns S_FALSE and sends no event.
  if (ok)
    *ok = ToVariantBool(running);
  if (!running)
    return S_FALSE;
  running = false;
  app->ProgressChanged({ProgressEvent::Ended, lower, upper, position, title});
  return S_OK;
}

}  // namespace kestora
