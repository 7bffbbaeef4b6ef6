// Kestora's section view: a document shows its model cut by up to three
// planes; the add-in cuts its own drawing and picking the same way.
#pragma once

#include "kestora/kestora.h"

struct IKestoraSectionView;
inline constexpr IID IID_IKestoraSectionView = {0x6b3f2a20 + 162, 0x41c7, 0x4e0a,
                                                {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}};
DECLARE_IID_OF(IKestoraSectionView, IID_IKestoraSectionView)

// Asked of a document.  Each plane is a point and a normal; what lies on
// the normal's side of every set plane stays, the rest is cut away.
struct IKestoraSectionView : IUnknown
{
  // Non-zero while the document's views show the section.
  virtual HRESULT QuerySectionActive(long* active) = 0;
  // Plane index (0 to 2): its point and normal.  A plane that is not set
  // answers a zero normal; the first plane is set whenever the section is
  // active.
  virtual HRESULT QuerySectionPlane(long index, double point[3], double normal[3]) = 0;
};
