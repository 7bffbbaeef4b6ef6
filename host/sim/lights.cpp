// The lights of a document and the display mode of a model view: what the
// add-in reads before it draws into a view.
#include "app.h"

#include <cmath>
#include <cstddef>

namespace kestora {

// The record's layout is Kestora's: the add-ins read the fields at these places.
static_assert(offsetof(KestoraLight, diffuse) == 8 && offsetof(KestoraLight, colour) == 16 &&
              offsetof(KestoraLight, direction) == 40 && offsetof(KestoraLight, ambient) == 120 &&
              offsetof(KestoraLight, specular) == 128);

std::vector<KestoraLight> DefaultLights()
{
  auto light = [](long kind) {
    KestoraLight l{};
    l.kind = kind;
    l.colour[0] = l.colour[1] = l.colour[2] = 1.0;
    return l;
  };
  KestoraLight ambient = light(kLightAmbient);
  ambient.ambient = 0.25;
  // A headlight along the view direction and a weaker one from above left.
  KestoraLight head = light(kLightDirectional);
  head.diffuse = 0.6;
  head.specular = 0.15;
  head.direction[2] = 1.0;
  KestoraLight side = light(kLightDirectional);
  side.diffuse = 0.25;
  const double n = std::sqrt(0.5 * 0.5 + 0.7 * 0.7 + 0.5 * 0.5);
  side.direction[0] = -0.5 / n;
  side.direction[1] = 0.7 / n;
  side.direction[2] = 0.5 / n;
  return {ambient, head, side};
}

HRESULT Document::QueryLightCount(long* count)
{
  if (!count)
    return E_POINTER;
  *count = static_cast<long>(lights.size());
  return S_OK;
}

HRESULT Document::QueryLight(long index, KestoraLight* light)
{
  if (!light)
    return E_POINTER;
  if (index < 0 || index >= static_cast<long>(lights.size()))
    return E_INVALIDARG;
  *light = lights[static_cast<std::size_t>(index)];
  return S_OK;
}

HRESULT ModelView::QueryDisplayMode(long* mode)
{
  if (!mode)
    return E_POINTER;
  *mode = displayMode;
  return S_OK;
}

HRESULT ModelView::SetDisplayMode(long mode)
{
  if (mode < kDisplayWireframe || mode > kDisplayShadedEdges)
    return E_INVALIDARG;
  displayMode = mode;
  return Redraw();
}

HRESULT Document::QuerySectionActive(long* active)
{
  if (!active)
    return E_POINTER;
  *active = sectionPlanes.empty() ? 0 : 1;
  return S_OK;
}

HRESULT Document::QuerySectionPlane(long index, double point[3], double normal[3])
{
  if (!point || !normal)
    return E_POINTER;
  if (index < 0 || index > 2)
    return E_INVALIDARG;
  for (int k = 0; k < 3; ++k)
    point[k] = normal[k] = 0;
  if (index < static_cast<long>(sectionPlanes.size()))
    for (int k = 0; k < 3; ++k) {
      point[k] = sectionPlanes[static_cast<std::size_t>(index)][k];
      normal[k] = sectionPlanes[static_cast<std::size_t>(index)][3 + k];
    }
  return S_OK;
}

}  // namespace kestora
