// Model views: an off-screen OpenGL surface each, the view transform, and
// the repaint and overlay events in which the add-in draws.
#include "app.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace kestora {

namespace {

Matrix16 RotationAbout(int axis, double angle)
{
  Matrix16 m = IdentityTransform();
  const double c = std::cos(angle), s = std::sin(angle);
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  m[a * 3 + a] = c;
  m[a * 3 + b] = s;
  m[b * 3 + a] = -s;
  m[b * 3 + b] = c;
  return m;
}

// Rotation part of a * b (apply a first, then b) in the row-vector layout.
Matrix16 Then(const Matrix16& a, const Matrix16& b)
{
  Matrix16 m = IdentityTransform();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += a[r * 3 + k] * b[k * 3 + c];
      m[r * 3 + c] = sum;
    }
  return m;
}

}  // namespace

ModelView::ModelView(Document* d, int width, int height)
  : doc(d), surface(width, height), orientation(IdentityTransform())
{
  events = MakeObject<EventSource>(IID_DModelViewEvents, static_cast<IConnectionPointContainer*>(this));
  scale = width / 250.0;  // about 250 model units across a new view
  window = CreateViewWindow(this);
}

ModelView::~ModelView()
{
  events->Detach();
  DestroyViewWindow(window);
}

void* ModelView::FindInterface(const IID& iid)
{
  if (iid == IID_IUnknown || iid == IID_IKestoraModelView)
    return static_cast<IKestoraModelView*>(this);
  if (iid == IID_IKestoraViewDisplay)
    return static_cast<IKestoraViewDisplay*>(this);
  if (iid == IID_IConnectionPointContainer)
    return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

HRESULT ModelView::EnableGraphicsUpdate(VARIANT_BOOL enable)
{
  graphicsUpdate = Truth(enable);
  return S_OK;
}

HRESULT ModelView::QueryGraphicsUpdate(VARIANT_BOOL* out)
{
  if (!out)
    return E_POINTER;
  *out = ToVariantBool(graphicsUpdate);
  return S_OK;
}

HRESULT ModelView::QueryWindow(HWND* out)
{
  if (!out)
    return E_POINTER;
  *out = window;
  return S_OK;
}

HRESULT ModelView::QueryDisplayState(long* out)
{
  if (!out)
    return E_POINTER;
  *out = displayState;
  return S_OK;
}

HRESULT ModelView::SetDisplayState(long state)
{
  displayState = state;
  return S_OK;
}

HRESULT ModelView::QueryTransform(IKestoraMathTransform** out)
{
  Matrix16 m = orientation;
  m[9] = translation[0];
  m[10] = translation[1];
  m[11] = translation[2];
  m[12] = scale;
  return MakeObject<MathTransform>(m).CopyTo(out);
}

HRESULT ModelView::QueryOrientation(IKestoraMathTransform** out)
{
  return MakeObject<MathTransform>(orientation).CopyTo(out);
}

HRESULT ModelView::QueryTranslation(IKestoraMathVector** out)
{
  return MakeObject<MathPoint>(translation, true).CopyTo(out);
}

HRESULT ModelView::QueryScale(double* out)
{
  if (!out)
    return E_POINTER;
  *out = scale;
  return S_OK;
}

HRESULT ModelView::ShowOrientation(long code)
{
  const double q = std::acos(0.0);  // a quarter turn
  switch (code) {
    case 1: orientation = IdentityTransform(); break;              // front
    case 2: orientation = RotationAbout(1, 2 * q); break;          // back
    case 3: orientation = RotationAbout(1, q); break;              // left
    case 4: orientation = RotationAbout(1, -q); break;             // right
    case 5: orientation = RotationAbout(0, q); break;              // top
    case 6: orientation = RotationAbout(0, -q); break;             // bottom
    case 7:                                                        // isometric
      orientation = Then(RotationAbout(1, -q / 2), RotationAbout(0, std::atan(1 / std::sqrt(2.0))));
      break;
    default: return E_INVALIDARG;
  }
  fittedSpan.reset();
  return Redraw();
}

HRESULT ModelView::RotateAboutCentre(double angleX, double angleY)
{
  orientation = Then(Then(orientation, RotationAbout(0, angleX)), RotationAbout(1, angleY));
  fittedSpan.reset();
  return Redraw();
}

void ModelView::ZoomToFit()
{
  std::array<double, 3> low{}, high{};
  if (!doc || !doc->ModelExtent(low, high)) {
    translation = {0, 0, 0};
    scale = surface.Width() / 250.0;
    fittedSpan.reset();
    Redraw();
    return;
  }
  // The box's corners in view axes (the rotation the picture is drawn with).
  std::array<double, 3> vlow{}, vhigh{};
  for (int corner = 0; corner < 8; ++corner) {
    const std::array<double, 3> p{corner & 1 ? high[0] : low[0], corner & 2 ? high[1] : low[1],
                                  corner & 4 ? high[2] : low[2]};
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int i = 0; i < 3; ++i)
        v += orientation[i * 3 + j] * p[i];
      vlow[j] = corner == 0 ? v : std::min(vlow[j], v);
      vhigh[j] = corner == 0 ? v : std::max(vhigh[j], v);
    }
  }
  for (int j = 0; j < 3; ++j)
    translation[j] = -(vlow[j] + vhigh[j]) / 2;
  fittedSpan = {vhigh[0] - vlow[0], vhigh[1] - vlow[1]};
  FitScale();
  Redraw();
}

void ModelView::FitScale()
{
  // A margin of 5 % on each side; a flat or point-like model keeps a sane scale.
  const double w = surface.Width() * 0.9, h = surface.Height() * 0.9;
  const double dx = (*fittedSpan)[0], dy = (*fittedSpan)[1];
  const double sx = dx > 0 ? w / dx : HUGE_VAL, sy = dy > 0 ? h / dy : HUGE_VAL;
  const double fit = std::min(sx, sy);
  scale = std::isfinite(fit) ? fit : surface.Width() / 250.0;
}

bool ModelView::Zoom(double factor)
{
  if (!(factor > 0) || !std::isfinite(factor) || !std::isfinite(scale * factor))
    return false;
  scale *= factor;
  fittedSpan.reset();
  Redraw();
  return true;
}

void ModelView::Pan(double dxPixels, double dyPixels)
{
  translation[0] += dxPixels / scale;
  translation[1] -= dyPixels / scale;
  fittedSpan.reset();
  Redraw();
}

void ModelView::Rotate(double degreesAboutVertical, double degreesAboutHorizontal)
{
  const double toRadians = std::acos(-1.0) / 180.0;
  orientation = Then(Then(orientation, RotationAbout(1, degreesAboutVertical * toRadians)),
                     RotationAbout(0, degreesAboutHorizontal * toRadians));
  fittedSpan.reset();
  Redraw();
}

HRESULT ModelView::SetOrientation(IKestoraMathTransform* given)
{
  if (!given)
    return E_POINTER;
  VARIANT data;
  VariantInit(&data);
  const HRESULT hr = given->ReadArrayData(&data);
  const std::vector<double> v = SUCCEEDED(hr) ? DoublesFromVariant(data) : std::vector<double>{};
  VariantClear(&data);
  if (v.size() < 9)
    return E_INVALIDARG;
  // Only a rotation is an orientation: rows of unit length, at right angles.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int k = 0; k < 3; ++k)
        dot += v[i * 3 + k] * v[j * 3 + k];
      if (!std::isfinite(dot) || std::abs(dot - (i == j ? 1.0 : 0.0)) > 1e-6)
        return E_INVALIDARG;
    }
  Matrix16 m = IdentityTransform();
  std::copy_n(v.begin(), 9, m.begin());
  orientation = m;
  fittedSpan.reset();
  return Redraw();
}

HRESULT ModelView::SetTranslation(IKestoraMathVector* given)
{
  if (!given)
    return E_POINTER;
  VARIANT data;
  VariantInit(&data);
  const HRESULT hr = given->ReadCoordinates(&data);
  const std::vector<double> v = SUCCEEDED(hr) ? DoublesFromVariant(data) : std::vector<double>{};
  VariantClear(&data);
  if (v.size() < 3 || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
    return E_INVALIDARG;
  translation = {v[0], v[1], v[2]};
  fittedSpan.reset();
  return Redraw();
}

HRESULT ModelView::SetScale(double given)
{
  if (!(given > 0) || !std::isfinite(given))
    return E_INVALIDARG;
  scale = given;
  fittedSpan.reset();
  return Redraw();
}

HRESULT ModelView::TranslateBy(double dx, double dy)
{
  // In the units of the view transform (its scale times view units: window
  // pixels here), as a model point turned by QueryTransform moves.
  if (!std::isfinite(dx) || !std::isfinite(dy))
    return E_INVALIDARG;
  translation[0] += dx / scale;
  translation[1] -= dy / scale;
  fittedSpan.reset();
  return Redraw();
}

HRESULT ModelView::Redraw()
{
  if (graphicsUpdate && !(doc && doc->app && doc->app->shuttingDown))
    Draw();
  return S_OK;
}

HRESULT ModelView::QueryNextView(IKestoraModelView** next)
{
  if (!next)
    return E_POINTER;
  *next = nullptr;
  if (!doc)
    return S_FALSE;
  auto& list = doc->views;
  for (std::size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this)
      return Ref<IKestoraModelView>(list[i + 1].get()).CopyTo(next);
  return S_FALSE;
}

HRESULT ModelView::EnumConnectionPoints(IEnumConnectionPoints** points)
{
  if (points)
    *points = nullptr;
  return E_NOTIMPL;
}

HRESULT ModelView::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
  if (!point)
    return E_POINTER;
  *point = nullptr;
  if (iid != IID_DModelViewEvents)
    return CONNECT_E_NOCONNECTION;
  return Ref<IConnectionPoint>(events.get()).CopyTo(point);
}

namespace {

void DrawReferencePlane(const Feature& f, double half)
{
  const auto& p = f.plane;
  auto corner = [&](double u, double v) {
    glVertex3d(p[0] + u * p[3] + v * p[6], p[1] + u * p[4] + v * p[7], p[2] + u * p[5] + v * p[8]);
  };
  glColor4ub(120, 160, 220, 60);
  glBegin(GL_QUADS);
  corner(-half, -half);
  corner(half, -half);
  corner(half, half);
  corner(-half, half);
  glEnd();
  glColor3ub(60, 90, 160);
  glBegin(GL_LINE_LOOP);
  corner(-half, -half);
  corner(half, -half);
  corner(half, half);
  corner(-half, half);
  glEnd();
}

}  // namespace

bool ModelView::Draw()
{
  if (!surface.MakeCurrent())
    return false;
  const int w = surface.Width(), h = surface.Height();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Background: the host's vertical gradient.
  glBegin(GL_QUADS);
  glColor3ub(214, 222, 235);
  glVertex2d(-1, -1);
  glVertex2d(1, -1);
  glColor3ub(250, 251, 253);
  glVertex2d(1, 1);
  glVertex2d(-1, 1);
  glEnd();
  glClear(GL_DEPTH_BUFFER_BIT);

  // Model space: the view's rotation and translation in the model-view
  // matrix (a rigid motion, so normals stay unit length for lighting), the
  // scale in the orthographic projection.  The depth range reaches well past
  // the model.
  double depth = 1e6 / scale;
  std::array<double, 3> low{}, high{};
  if (doc && doc->ModelExtent(low, high)) {
    double reach = 0;
    for (int i = 0; i < 3; ++i)
      reach += std::max(low[i] * low[i], high[i] * high[i]) + translation[i] * translation[i];
    depth = 4 * std::sqrt(reach) + 100.0 / scale;
  }
  if (!std::isfinite(depth) || depth <= 0)
    depth = 1e6 / scale;
  // In a parallel view the depth range goes up in whole powers of two: a
  // model box that grows or shrinks a little (previews coming and going)
  // keeps the same projection, and so the same depth values.
  if (!perspective)
    depth = std::exp2(std::ceil(std::log2(depth)));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // In perspective the eye stands three model reaches in front of the
  // view's centre, and the frustum shows at that depth what the parallel
  // view shows.
  const double reach = depth / 4, eye = perspective ? 3 * reach : 0;
  if (perspective) {
    const double nearDepth = reach, farDepth = 5 * reach, atNear = nearDepth / eye;
    glFrustum(-w / 2.0 / scale * atNear, w / 2.0 / scale * atNear, -h / 2.0 / scale * atNear,
              h / 2.0 / scale * atNear, nearDepth, farDepth);
  } else {
    glOrtho(-w / 2.0 / scale, w / 2.0 / scale, -h / 2.0 / scale, h / 2.0 / scale, -depth, depth);
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  GLdouble m[16] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m[i * 4 + j] = orientation[i * 3 + j];
  m[12] = translation[0];
  m[13] = translation[1];
  m[14] = translation[2] - eye;
  m[15] = 1.0;
  glLoadMatrixd(m);
  glEnable(GL_DEPTH_TEST);
  // The see-through reference planes first, writing no depth: the bodies,
  // sketches and the add-in's drawing behind a plane still show.
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Reference planes size themselves to the model: they reach a little past
  // its extent (50 units each way in an empty part).
  double planeHalf = 50.0;
  if (doc && doc->ModelExtent(low, high)) {
    double reach = 0;
    for (int i = 0; i < 3; ++i)
      reach = std::max({reach, std::fabs(low[i]), std::fabs(high[i])});
    if (reach > 0)
      planeHalf = 1.2 * reach;
  }
  if (doc && doc->referencePlanesShown)
    for (const auto& f : doc->features)
      if (f->kind == L"RefPlane" && !f->hidden && !f->suppressed)
        DrawReferencePlane(*f.get(), planeHalf);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  // The part's bodies.
  if (doc)
    DrawHostShapes(*doc, displayMode);
  // Origin triad, 40 pixels long at any zoom.
  const double arm = 40.0 / scale;
  glLineWidth(2);
  glBegin(GL_LINES);
  glColor3ub(200, 40, 40);
  glVertex3d(0, 0, 0);
  glVertex3d(arm, 0, 0);
  glColor3ub(40, 160, 40);
  glVertex3d(0, 0, 0);
  glVertex3d(0, arm, 0);
  glColor3ub(40, 40, 200);
  glVertex3d(0, 0, 0);
  glVertex3d(0, 0, arm);
  glEnd();
  glLineWidth(1);

  // The add-in draws in model space; the part's curves and sketches go over
  // its scans (which carry them); then the add-in draws over the finished
  // picture.
  const auto addinDraws = [this](DISPID event, std::vector<VARIANT> args) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    events->Fire(event, std::move(args));
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
  };
  addinDraws(kViewRepaint, {VarLong(1)});
  if (doc)
    DrawHostCurves(*doc, scale);
  addinDraws(kViewOverlay, {});
  // A page's triad over everything (manipulator.cpp).
  if (doc)
    DrawTriads(*doc, scale);
  glFinish();
  ++repaints;
  return true;
}

bool ModelView::Render(int width, int height, std::vector<std::uint8_t>& rgba)
{
  if (!surface.Valid())
    return false;
  if (width != surface.Width() || height != surface.Height()) {
    if (!surface.Resize(width, height))
      return false;
    if (fittedSpan)
      FitScale();
  }
  if (!Draw())
    return false;
  rgba = surface.ReadPixels();
  return true;
}

void ModelView::Close()
{
  events->Fire(kViewDestroy);
  events->DropAll();
  doc = nullptr;
}

}  // namespace kestora
