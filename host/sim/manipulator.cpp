// Triad manipulators and coordinate systems of a part document.  A triad
// belongs to the document it was made for; a drag is reported to its
// handler as a start, the drag points of the handle, and an end.
#include <algorithm>
#include <cmath>
#include <map>

#include <GL/gl.h>

#include "app.h"
#include "kestora/host.h"
#include "kestora/manipulator.h"

namespace kestora {

namespace {

// One object answers two COM interfaces over a single reference count. Moves are staged: SetOrigin
// fills pending, and UpdatePosition copies it to origin, the value that QueryOrigin, TriadOf and
// DrawTriads read. Remove is final: Show fails after it and SetVisible can no longer turn the
// triad on.
class TriadManipulator : public IKestoraManipulator, public IKestoraTriadManipulator, public RefCounted
{
public:
  TriadManipulator(Document* d, IKestoraManipulatorHandler2* h) : doc(d), handler(h) {}
  KESTORA_IUNKNOWN_IMPL()

  HRESULT QueryDefinition(IUnknown** definition) override
  {
    return Ref<IUnknown>(static_cast<IKestoraTriadManipulator*>(this)).CopyTo(definition);
  }
  HRESULT Show(IKestoraDoc* target, VARIANT_BOOL* ok) override
  {
    // Both sides are compared as IKestoraDoc pointers, because a Document converted to another
    // base could have a different address. Null and foreign documents are refused.
    const bool can = !removed && target && target == static_cast<IKestoraDoc*>(doc);
    // Or-ing with the old values means a refused call leaves a triad that is already on display as
    // it was.
    shown = shown || can;
    visible = visible || can;
    if (ok)
      *ok = ToVariantBool(can);
    return can ? S_OK : E_FAIL;
  }
  HRESULT SetVisible(VARIANT_BOOL v) override
  {
    visible = Truth(v) && !removed;
    return S_OK;
  }
  HRESULT QueryVisible(VARIANT_BOOL* v) override
  {
    // Both flags count, so SetVisible(true) before the first Show still reads back as false.
    if (!v)
      return E_POINTER;
    *v = ToVariantBool(shown && visible);
    return S_OK;
  }
  HRESULT Remove() override
  {
    removed = true;
    shown = visible = false;
    // The handler is let go here and not in the destructor, so a client that still holds the
    // removed triad does not keep the handler alive through it.
    handler.Reset();
    return S_OK;
  }
  HRESULT SetOrigin(IKestoraMathPoint* point) override
  {
    if (!point)
      return E_POINTER;
    VARIANT v;
    // Initialised first so that VariantClear below is valid even if the point writes nothing.
    VariantInit(&v);
    point->ReadCoordinates(&v);
    const auto xyz = DoublesFromVariant(v);
    VariantClear(&v);
    if (xyz.size() < 3)
      return E_INVALIDARG;
    pending = {xyz[0], xyz[1], xyz[2]};
    return S_OK;
  }
  HRESULT QueryOrigin(IKestoraMathPoint** point) override
  {
    return MakeObject<MathPoint>(origin, false).CopyTo(point);
  }
  HRESULT UpdatePosition() override
  {
    origin = pending;
    ++updates;
    return S_OK;
  }
  HRESULT SetSize(long pixels) override
  {
    size = pixels;
    return S_OK;
  }
  HRESULT QuerySize(long* pixels) override
  {
    if (!pixels)
      return E_POINTER;
    *pixels = size;
    return S_OK;
  }

  Document* doc;
  Ref<IKestoraManipulatorHandler2> handler;
  std::array<double, 3> origin{}, pending{};
  long size = 0;
  long updates = 0;
  bool shown = false, visible = false, removed = false;

private:
  void* FindInterface(const IID& iid)
  {
    // Two bases each bring an IUnknown, so it has to be reached through one fixed base: COM
    // compares these pointers to tell whether two interfaces belong to the same object.
    if (iid == IID_IUnknown || iid == IID_IKestoraManipulator)
      return static_cast<IKestoraManipulator*>(this);
    if (iid == IID_IKestoraTriadManipulator)
      return static_cast<IKestoraTriadManipulator*>(this);
    return nullptr;
  }
};

// The document's manipulation service; it shares the document's reference
// count and identity.
class DocManipulation final : public IKestoraDocManipulation, public IKestoraManipulatorFactory
{
public:
  explicit DocManipulation(Document* d) : doc(d) {}
  HRESULT QueryInterface(REFIID iid, void** out) override
  {
    if (!out)
      return E_POINTER;
    if (iid == IID_IKestoraManipulatorFactory) {
      *out = static_cast<IKestoraManipulatorFactory*>(this);
      AddRef();
      return S_OK;
    }
    // Everything but the factory, IUnknown included, is answered by the document, which is what
    // gives the two one identity.
    return static_cast<IKestoraDoc*>(doc)->QueryInterface(iid, out);
  }
  // Counting goes to the document alone. The service itself is owned by the Services map and ends
  // in ForgetDocumentManipulation, not on a last Release.
  ULONG AddRef() override { return static_cast<IKestoraDoc*>(doc)->AddRef(); }
  ULONG Release() override { return static_cast<IKestoraDoc*>(doc)->Release(); }

  HRESULT QueryManipulatorFactory(IKestoraManipulatorFactory** factory) override
  {
    if (!factory)
      return E_POINTER;
    *factory = nullptr;
    if (doc->closed || doc->kind != kDocPart)
      return E_FAIL;
    *factory = this;
    AddRef();
    return S_OK;
  }
  HRESULT CreateManipulator(long kind, IUnknown* handler, IKestoraManipulator** manipulator) override
  {
    if (!manipulator)
      return E_POINTER;
    *manipulator = nullptr;
    if (kind != 0 || doc->closed)
      return E_INVALIDARG;
    auto h = QueryAs<IKestoraManipulatorHandler2>(handler, IID_IKestoraManipulatorHandler2);
    auto triad = MakeObject<TriadManipulator>(doc, h.get());
    // The list holds a reference, so a triad outlives the client's own until the document is
    // forgotten, even when removed. Order is creation order; TriadOf and DragTriad search it from
    // the back to get the newest.
    triads.push_back(triad);
    return Ref<IKestoraManipulator>(triad.get()).CopyTo(manipulator);
  }
  HRESULT QueryCoordinateSystemData(BSTR name, VARIANT* data) override
  {
    if (!data)
      return E_POINTER;
    Feature* f = doc->FindFeature(FromBstr(name));
    if (!f || f->kind != L"CoordSys" || f->deleted)
      return E_INVALIDARG;
    const auto& p = f->plane;  // origin, x, y, z
    // The result puts the axes first and the origin last, unlike plane. An origin of (1, 2, 3)
    // with unrotated axes gives 1,0,0, 0,1,0, 0,0,1, 1,2,3.
    return DoublesToVariant({p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[0], p[1], p[2]}, data);
  }
  HRESULT InsertCoordinateSystem(VARIANT origin, VARIANT xAxis, VARIANT yAxis, IKestoraFeature** feature) override
  {
    if (feature)
      *feature = nullptr;
    const auto o = DoublesFromVariant(origin), x = DoublesFromVariant(xAxis), y = DoublesFromVariant(yAxis);
    if (o.size() < 3 || x.size() < 3 || y.size() < 3 || doc->kind != kDocPart)
      return E_INVALIDARG;
    // x normalised; y made square to it; z = x cross y.
    const auto unit = [](std::array<double, 3> v) {
      const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // Written as a negated comparison so that NaN fails too. The zero vector stands for "no
      // direction" and is tested for below.
      if (!(n > 1e-12) || !std::isfinite(n))
        return std::array<double, 3>{0, 0, 0};
      return std::array<double, 3>{v[0] / n, v[1] / n, v[2] / n};
    };
    const auto ex = unit({x[0], x[1], x[2]});
    // Takes the part of y along ex away. With x = (2,0,0) and y = (1,3,0), ex is (1,0,0), d is 1,
    // the rest is (0,3,0), ey becomes (0,1,0) and ez (0,0,1).
    const double d = ex[0] * y[0] + ex[1] * y[1] + ex[2] * y[2];
    const auto ey = unit({y[0] - d * ex[0], y[1] - d * ex[1], y[2] - d * ex[2]});
    // A y parallel to x leaves nothing after the subtraction, so it is refused here just like an
    // axis of no length.
    if (ex == std::array<double, 3>{0, 0, 0} || ey == std::array<double, 3>{0, 0, 0})
      return E_INVALIDARG;
    // ex and ey are square unit vectors, so the product already has length one and the frame is
    // right-handed.
    const std::array<double, 3> ez{ex[1] * ey[2] - ex[2] * ey[1], ex[2] * ey[0] - ex[0] * ey[2],
                                   ex[0] * ey[1] - ex[1] * ey[0]};
    auto f = MakeObject<Feature>(doc, L"CoordSys", doc->UniqueName(L"Coordinate System"));
    f->plane = {o[0], o[1], o[2], ex[0], ex[1], ex[2], ey[0], ey[1], ey[2], ez[0], ez[1], ez[2]};
    doc->AddFeature(f);
    doc->dirty = true;
    return feature ? Ref<IKestoraFeature>(f.get()).CopyTo(feature) : S_OK;
  }

  Document* doc;
  std::vector<Ref<TriadManipulator>> triads;
};

// Keyed by address, so an entry must be erased before its document's memory can be reused;
// otherwise a new document there would get the old service.
std::map<const Document*, std::unique_ptr<DocManipulation>>& Services()
{
  static std::map<const Document*, std::unique_ptr<DocManipulation>> services;
  return services;
}

}  // namespace

// Makes the service on first use and adds no reference. The void pointer comes from an
// IKestoraDocManipulation pointer and must be cast back to exactly that type, since the class has
// several bases.
void* DocumentManipulation(Document* doc)
{
  auto& slot = Services()[doc];
  if (!slot)
    slot = std::make_unique<DocManipulation>(doc);
  return static_cast<IKestoraDocManipulation*>(slot.get());
}

void ForgetDocumentManipulation(const Document* doc)
{
  const auto it = Services().find(doc);
  if (it == Services().end())
    return;
  // Clients may hold triads beyond this point, so each is switched off before the list lets go of
  // it.
  for (auto& t : it->second->triads)
    t->Remove();
  Services().erase(it);
}

// Reports the newest triad not removed, even one not shown, whereas DragTriad wants a visible one;
// the two can pick different triads. On false, state is untouched.
bool TriadOf(const Document* doc, TriadState& state)
{
  const auto it = Services().find(doc);
  if (it == Services().end())
    return false;
  for (auto i = it->second->triads.rbegin(); i != it->second->triads.rend(); ++i) {
    const TriadManipulator& t = *i->get();
    if (t.removed)
      continue;
    state.origin = t.origin;
    state.size = t.size;
    state.shown = t.shown;
    state.visible = t.shown && t.visible;
    return true;
  }
  return false;
}

void DrawTriads(const Document& doc, double scale)
{
  const auto it = Services().find(&doc);
  if (it == Services().end() || !(scale > 0))
    return;
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDisable(GL_LIGHTING);
  // Without the depth test the triad is drawn over the model instead of being hidden inside it.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CLIP_PLANE0);
  glLineWidth(3);
  for (const auto& t : it->second->triads) {
    if (t->removed || !t->shown || !t->visible)
      continue;
    // Dividing pixels by scale keeps the arm's length on screen constant under zoom. A size of 0
    // falls back to 80, so at scale 400 the arm is 0.2 model units.
    const double arm = (t->size > 0 ? t->size : 80) / scale;
    const auto& o = t->origin;
    const GLubyte colours[3][3] = {{230, 30, 30}, {30, 190, 30}, {30, 60, 230}};
    glBegin(GL_LINES);
    for (int a = 0; a < 3; ++a) {
      glColor3ubv(colours[a]);
      glVertex3d(o[0], o[1], o[2]);
      glVertex3d(o[0] + (a == 0) * arm, o[1] + (a == 1) * arm, o[2] + (a == 2) * arm);
    }
    glEnd();
    // The rings, at a third of the arm.
    for (int a = 0; a < 3; ++a) {
      glColor3ubv(colours[a]);
      glBegin(GL_LINE_LOOP);
      for (int k = 0; k < 48; ++k) {
        const double u = 6.283185307179586 * k / 48, c = arm / 3 * std::cos(u), s = arm / 3 * std::sin(u);
        // Ring a lies in the plane square to axis a: (0, c, s), (c, 0, s) and (c, s, 0) for a = 0,
        // 1, 2. The line loop closes the last of the 48 steps.
        const double p[3] = {a == 0 ? 0 : c, a == 1 ? 0 : (a == 0 ? c : s), a == 2 ? 0 : s};
        glVertex3d(o[0] + p[0], o[1] + p[1], o[2] + p[2]);
      }
      glEnd();
    }
  }
  glPopAttrib();
}

bool DragTriad(Document* doc, long handle, const std::vector<std::array<double, 3>>& points, std::string* error)
{
  const auto it = Services().find(doc);
  TriadManipulator* triad = nullptr;
  if (it != Services().end())
    for (auto i = it->second->triads.rbegin(); !triad && i != it->second->triads.rend(); ++i)
      if (!(*i)->removed && (*i)->shown && (*i)->visible)
        triad = i->get();
  if (!triad) {
    if (error)
      *error = "no triad is shown";
    return false;
  }
  if (handle < 0 || handle >= kTriadHandleCount) {
    if (error)
      *error = "a triad has handles 0 to 9";
    return false;
  }
  // The handler may call Remove from inside a callback, which resets the triad's own handler
  // reference. These two local references keep both objects alive, and the remaining drag points
  // and the end are still delivered.
  Ref<TriadManipulator> keep(triad);
  Ref<IKestoraManipulatorHandler2> handler = triad->handler;
  IUnknown* self = static_cast<IKestoraManipulator*>(triad);
  if (handler)
    handler->OnDragStart(self, handle);
  // With no points the handler still gets its start and end.
  for (const auto& p : points) {
    auto point = MakeObject<MathPoint>(p, false);
    if (handler)
      handler->OnTriadDrag(self, handle, static_cast<IKestoraMathPoint*>(point.get()));
  }
  if (handler)
    handler->OnEndDrag(self, handle);
  return true;
}

bool Host::DragTriad(long handle, const std::vector<std::array<double, 3>>& points, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->kind != kDocPart) {
    if (error)
      *error = "triads are shown in parts";
    return false;
  }
  // Qualified, because the plain name would find this member function instead of the free one.
  const bool ok = kestora::DragTriad(doc, handle, points, error);
  PumpMessages();
  return ok;
}

bool Host::QueryTriad(TriadState& state, std::string* error) const
{
  Document* doc = m_app->Active();
  if (doc && TriadOf(doc, state))
    return true;
  if (error)
    *error = "no triad in the active part";
  return false;
}

bool Host::InsertCoordinateSystem(const std::array<double, 9>& frame, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->kind != kDocPart) {
    if (error)
      *error = "coordinate systems are made in parts";
    return false;
  }
  auto* service = static_cast<IKestoraDocManipulation*>(DocumentManipulation(doc));
  VARIANT o, x, y;
  // frame holds the origin, then x, then y; z is derived by the service. The three variants are
  // cleared on success and failure alike, before the result is looked at.
  DoublesToVariant({frame[0], frame[1], frame[2]}, &o);
  DoublesToVariant({frame[3], frame[4], frame[5]}, &x);
  DoublesToVariant({frame[6], frame[7], frame[8]}, &y);
  Ref<IKestoraFeature> feature;
  const HRESULT hr = service->InsertCoordinateSystem(o, x, y, feature.Out());
  VariantClear(&o);
  VariantClear(&x);
  VariantClear(&y);
  if (SUCCEEDED(hr))
    return true;
  if (error)
    *error = "the axes give no coordinate system";
  return false;
}

}  // namespace kestora
