// Features of the tree.
#include "app.h"

namespace kestora {

Feature::Feature(Document* d, std::wstring k, std::wstring n) : doc(d), kind(std::move(k)), name(std::move(n)) {}

// The answer depends on the feature's state: IID_IKestoraRefPlane is given only for kind RefPlane
// and IID_IKestoraSketchView only once a sketch is set, so the same query can fail on one feature
// and succeed on another. The casts matter because the result is a void pointer and each interface
// has its own base address.
void* Feature::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraFeature)
    return static_cast<IKestoraFeature*>(this);
  if (iid == IID_IKestoraEntity)
    return static_cast<IKestoraEntity*>(this);
  if (iid == IID_IKestoraMacroDefinition && kind == L"MacroFeature")
    return static_cast<IKestoraMacroDefinition*>(this);
  if (iid == IID_IKestoraRefPlane && kind == L"RefPlane")
    return static_cast<IKestoraRefPlane*>(this);
  if (iid == IID_IKestoraSketchView && sketch)
    return static_cast<IKestoraSketchView*>(this);
  return nullptr;
}

// The sketch object is asked for its own view interface, so the count comes from the sketch and
// not from this feature, which implements the same interface.
HRESULT Feature::CountSegments(long* count)
{
  const Ref<IKestoraSketchView> view = QueryAs<IKestoraSketchView>(sketch.get(), IID_IKestoraSketchView);
  if (!view)
    return E_NOINTERFACE;
  return view->CountSegments(count);
}

HRESULT Feature::ListSegments(VARIANT* segments)
{
  const Ref<IKestoraSketchView> view = QueryAs<IKestoraSketchView>(sketch.get(), IID_IKestoraSketchView);
  if (!view)
    return E_NOINTERFACE;
  return view->ListSegments(segments);
}

HRESULT Feature::QueryName(BSTR* out) { return OutBstr(name, out); }

// A taken name comes back as S_FALSE, which still passes SUCCEEDED, so callers must compare with
// S_OK to know that the rename happened.
HRESULT Feature::SetName(BSTR newName)
{
  const std::wstring wanted = FromBstr(newName);
  if (!doc || deleted)
    return E_FAIL;
  if (wanted.empty())
    return E_INVALIDARG;
  if (wanted == name)
    return S_OK;
  // Names are unique within a document: a taken name is refused.
  if (doc->FindFeature(wanted))
    return S_FALSE;
  // The old name is kept because the index entry still sits under it and the event reports both
  // names.
  const std::wstring old = name;
  name = wanted;
  if (doc->nameIndexValid) {
    // Names are unique: the old name's entry was this feature's.
    const auto it = doc->nameIndex.find(old);
    if (it != doc->nameIndex.end() && it->second == this)
      doc->nameIndex.erase(it);
    doc->nameIndex.emplace(name, this);
  }
  doc->dirty = true;
  if (doc->kind == kDocPart)
    doc->Fire(kPartFeatureRenamed, {VarLong(3), VarBstr(old), VarBstr(name)});
  return S_OK;
}

HRESULT Feature::QueryKindName(BSTR* out) { return OutBstr(kind, out); }

// Any value of what other than 2 changes the expanded state. The shown state is stored inverted,
// in hidden.
HRESULT Feature::SetTreeState(long what, VARIANT_BOOL state)
{
  // what 1: expanded state in the tree; 2: shown state of the geometry.
  if (what == 2)
    hidden = !Truth(state);
  else
    expanded = Truth(state);
  return S_OK;
}

// Refusal is reported through ok alone: a feature that is deleted or has no document still returns
// S_OK, with ok false.
HRESULT Feature::Select(VARIANT_BOOL append, long mark, VARIANT_BOOL* ok)
{
  const bool done = doc && !deleted && doc->SelectFeature(this, Truth(append), mark, true);
  if (ok)
    *ok = ToVariantBool(done);
  return S_OK;
}

HRESULT Feature::Select(VARIANT_BOOL append, VARIANT_BOOL* ok) { return Select(append, 0, ok); }

HRESULT Feature::Deselect(VARIANT_BOOL* ok)
{
  const bool was = doc && doc->IsSelected(this);
  if (was)
    doc->Deselect(this);
  if (ok)
    *ok = ToVariantBool(was);
  return S_OK;
}

// Only the child's parent pointer changes, so a child that had another parent moves here. Walking
// up from this feature finds loops: if A is the parent of B, attaching A to B meets A at the first
// step and is refused.
HRESULT Feature::AttachChildFeature(IKestoraFeature* child, VARIANT_BOOL* ok)
{
  if (ok)
    *ok = VARIANT_FALSE;
  if (!child || !doc)
    return E_POINTER;
  auto* c = static_cast<Feature*>(child);
  if (c == this || c->doc != doc)
    return E_INVALIDARG;
  for (Feature* p = parent; p; p = p->parent)
    if (p == c)
      return E_INVALIDARG;  // no cycles
  c->parent = this;
  doc->dirty = true;
  if (ok)
    *ok = VARIANT_TRUE;
  return S_OK;
}

// Exactly nine numbers are taken. The flag in ok is written before the size check, so a refused
// call reports false there too.
HRESULT Feature::SetMaterialValues(VARIANT values, long, VARIANT, VARIANT_BOOL* ok)
{
  const auto v = DoublesFromVariant(values);
  if (ok)
    *ok = ToVariantBool(v.size() == 9);
  if (v.size() != 9)
    return E_INVALIDARG;
  std::copy(v.begin(), v.end(), material.begin());
  materialSet = true;
  if (doc)
    doc->dirty = true;
  return S_OK;
}

// S_FALSE with an empty variant means that no material was ever set.
HRESULT Feature::QueryMaterialValues(VARIANT* values)
{
  if (!values)
    return E_POINTER;
  if (!materialSet) {
    VariantInit(values);
    return S_FALSE;
  }
  return DoublesToVariant(std::vector<double>(material.begin(), material.end()), values);
}

HRESULT Feature::QueryMacroDefinition(IKestoraMacroDefinition** definition)
{
  if (!definition)
    return E_POINTER;
  *definition = nullptr;
  if (kind != L"MacroFeature")
    return S_FALSE;
  return Ref<IKestoraMacroDefinition>(this).CopyTo(definition);
}

HRESULT Feature::QuerySuppressed(VARIANT_BOOL* out)
{
  if (!out)
    return E_POINTER;
  *out = ToVariantBool(suppressed);
  return S_OK;
}

HRESULT Feature::SetSuppressed(VARIANT_BOOL value)
{
  suppressed = Truth(value);
  if (doc)
    doc->dirty = true;
  return S_OK;
}

HRESULT Feature::QueryHidden(VARIANT_BOOL* out)
{
  if (!out)
    return E_POINTER;
  *out = ToVariantBool(hidden);
  return S_OK;
}

namespace {

// Features store only their parent, so children are found by scanning the whole document, and they
// come in the order of its feature list.
std::vector<Feature*> ChildrenOf(const Feature* f)
{
  std::vector<Feature*> out;
  if (f->doc)
    for (const auto& g : f->doc->features)
      if (g->parent == f)
        out.push_back(g.get());
  return out;
}

}  // namespace

HRESULT Feature::CountChildren(long* count)
{
  if (!count)
    return E_POINTER;
  *count = static_cast<long>(ChildrenOf(this).size());
  return S_OK;
}

HRESULT Feature::ListChildren(VARIANT* out)
{
  std::vector<IUnknown*> items;
  for (Feature* c : ChildrenOf(this))
    items.push_back(static_cast<IKestoraFeature*>(c));
  return UnknownsToVariant(items, out);
}

HRESULT Feature::CountParents(long* count)
{
  if (!count)
    return E_POINTER;
  *count = parent ? 1 : 0;
  return S_OK;
}

HRESULT Feature::ListParents(VARIANT* out)
{
  std::vector<IUnknown*> items;
  if (parent)
    items.push_back(static_cast<IKestoraFeature*>(parent));
  return UnknownsToVariant(items, out);
}

// The loop stops one short of the end, as the last feature has no follower. Writing i + 1 on the
// left also keeps an empty list from wrapping the unsigned size.
HRESULT Feature::QueryNextFeature(IKestoraFeature** next)
{
  if (!next)
    return E_POINTER;
  *next = nullptr;
  if (!doc)
    return S_FALSE;
  auto& list = doc->features;
  for (std::size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this)
      return Ref<IKestoraFeature>(list[i + 1].get()).CopyTo(next);
  return S_FALSE;
}

// The code is 0 for anything but a reference plane, 1 for a plane that is shown and 2 for one
// hidden by itself or by the document's setting for all planes.
HRESULT Feature::QueryDisplayCode(long* code)
{
  if (!code)
    return E_POINTER;
  *code = kind == L"RefPlane" ? ((hidden || (doc && !doc->referencePlanesShown)) ? 2 : 1) : 0;
  return S_OK;
}

HRESULT Feature::QueryComObject(IUnknown** object)
{
  return comObject.CopyTo(object);
}

// The given list replaces the earlier icons, so a count of 0, for which paths may be null, clears
// them.
HRESULT Feature::SetIcons(long count, BSTR* paths)
{
  if (count < 0 || (count > 0 && !paths))
    return E_INVALIDARG;
  icons.clear();
  for (long i = 0; i < count; ++i)
    icons.push_back(FromBstr(paths[i]));
  return S_OK;
}

HRESULT Feature::QueryProgId(BSTR* out) { return OutBstr(progId, out); }

// The output order differs from the stored one: the normal, stored at 9 to 11, moves up behind the
// origin, ahead of the x and y axes.
HRESULT Feature::ReadPlaneData(VARIANT* data)
{
  const auto& p = plane;  // origin, x axis, y axis, normal
  return DoublesToVariant({p[0], p[1], p[2], p[9], p[10], p[11], p[3], p[4], p[5], p[6], p[7], p[8]}, data);
}

// The three axes fill elements 0 to 8 and the origin 9 to 11. The remaining four keep their values
// from the identity.
HRESULT Feature::QueryPlaneTransform(IKestoraMathTransform** transform)
{
  Matrix16 m = IdentityTransform();
  for (int i = 0; i < 3; ++i) {
    m[i] = plane[3 + i];      // x axis
    m[3 + i] = plane[6 + i];  // y axis
    m[6 + i] = plane[9 + i];  // normal
    m[9 + i] = plane[i];      // origin
  }
  return MakeObject<MathTransform>(m).CopyTo(transform);
}

}  // namespace kestora
