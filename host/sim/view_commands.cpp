// What a user does to the views of the active document: display mode, zoom,
// pan, rotate, a second window on the same document, and its picture.
#include "app.h"

#include <cmath>

namespace kestora {

namespace {

// The result is false on purpose, so a caller can report and leave in one `return Refuse(...)`; a
// null `error` just drops the message.
bool Refuse(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

}  // namespace

bool Host::SetActiveViewDisplayMode(long mode, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Refuse(error, "no view is open");
  // The view itself judges the mode: a failed HRESULT becomes the refusal, so no list of valid
  // modes is kept here.
  if (FAILED(doc->views.front()->SetDisplayMode(mode)))
    return Refuse(error, "no display mode " + std::to_string(mode));
  PumpMessages();
  return true;
}

bool Host::ZoomActiveView(double factor, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Refuse(error, "no view is open");
  if (!doc->views.front()->Zoom(factor))
    return Refuse(error, "zoom needs a positive factor");
  PumpMessages();
  return true;
}

bool Host::PanActiveView(double dxPixels, double dyPixels, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Refuse(error, "no view is open");
  // NaN and infinities are stopped here, before they can reach the view's translation; zero and
  // negative distances pass.
  if (!std::isfinite(dxPixels) || !std::isfinite(dyPixels))
    return Refuse(error, "pan needs two pixel distances");
  doc->views.front()->Pan(dxPixels, dyPixels);
  PumpMessages();
  return true;
}

bool Host::SetActiveViewPerspective(bool perspective, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Refuse(error, "no view is open");
  // Projection is set on every view of the document, whereas display mode, zoom, pan and rotate
  // touch the front view alone.
  for (auto& view : doc->views) {
    view->perspective = perspective;
    view->Redraw();
  }
  PumpMessages();
  return true;
}

bool Host::RotateActiveView(double degreesAboutVertical, double degreesAboutHorizontal, std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Refuse(error, "no view is open");
  if (!std::isfinite(degreesAboutVertical) || !std::isfinite(degreesAboutHorizontal))
    return Refuse(error, "rotate needs two angles in degrees");
  doc->views.front()->Rotate(degreesAboutVertical, degreesAboutHorizontal);
  PumpMessages();
  return true;
}

bool Host::AddActiveDocumentView(std::string* error)
{
  Document* doc = m_app->Active();
  if (!doc || doc->views.empty())
    return Refuse(error, "no view is open");
  const ModelView& first = *doc->views.front().get();
  auto view = MakeObject<ModelView>(doc, first.surface.Width(), first.surface.Height());
  view->orientation = first.orientation;
  view->translation = first.translation;
  view->scale = first.scale;
  view->displayMode = first.displayMode;
  // Appending leaves the front view where it was, so the other commands keep acting on the old
  // view and not on this new one.
  doc->views.push_back(view);
  // Fired only for part documents, and after the view has joined the list, so a handler that
  // counts views already finds it.
  if (doc->kind == kDocPart)
    doc->Fire(kPartViewCreated);
  PumpMessages();
  return true;
}

int Host::ActiveDocumentViewCount() const
{
  const Document* doc = m_app->Active();
  return doc ? static_cast<int>(doc->views.size()) : 0;
}

bool Host::RenderActiveDocumentView(int index, int width, int height, std::vector<std::uint8_t>& rgba,
                                    std::string* error)
{
  Document* doc = m_app->Active();
  // The sign is tested before the cast to `size_t` below, where -1 would turn into a huge index.
  // With two views, 0 and 1 pass while -1 and 2 are refused.
  if (!doc || index < 0 || index >= static_cast<int>(doc->views.size()))
    return Refuse(error, "no such view");
  Ref<ModelView> view = doc->views[static_cast<std::size_t>(index)];
  if (!view->Render(width, height, rgba))
    return Refuse(error, "the view cannot be drawn off screen");
  return true;
}

}  // namespace kestora
