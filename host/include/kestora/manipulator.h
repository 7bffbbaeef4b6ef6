// Kestora's on-screen manipulators and coordinate systems: the triad (three
// arrows, three planes, a centre handle and three rings) that a page shows
// at a point and whose drags Kestora reports to the page's handler, and the
// frames of the part's coordinate-system features.
#pragma once

#include <array>

#include "kestora/kestora.h"

inline constexpr IID IID_IKestoraManipulatorHandler2 = {
    0x6b3f2a20 + 190, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}};
inline constexpr IID IID_IKestoraManipulator = {
    0x6b3f2a20 + 191, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}};
inline constexpr IID IID_IKestoraTriadManipulator = {
    0x6b3f2a20 + 192, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}};
inline constexpr IID IID_IKestoraManipulatorFactory = {
    0x6b3f2a20 + 193, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}};
inline constexpr IID IID_IKestoraDocManipulation = {
    0x6b3f2a20 + 194, 0x41c7, 0x4e0a, {0x9a, 0x11, 0x5e, 0x20, 0x7c, 0x31, 0xb1, 0x00}};

namespace kestora {
// Selection kind of a coordinate-system feature.
constexpr long kSelCoordinateSystem = 61;
// Triad handles as reported in drags: 0 centre, 1-3 the X, Y, Z arrows,
// 4-6 the XY, YZ, XZ planes, 7-9 the rings about Z, X, Y.
constexpr long kTriadHandleCount = 10;

// What Kestora shows of a document's newest triad.
struct TriadState {
  std::array<double, 3> origin{};
  long size = 0;
  bool shown = false;    // shown in the document once
  bool visible = false;  // shown and not hidden since
};
}  // namespace kestora

// Implemented by the add-in; Kestora calls it while the user drags a
// manipulator.  Only the fourth and fifth notifications carry a drag.
struct IKestoraManipulatorHandler2 : IUnknown
{
  virtual HRESULT OnDelete(IUnknown* manipulator) = 0;
  virtual HRESULT OnDoubleClick(IUnknown* manipulator, long handle) = 0;
  virtual HRESULT OnEndDrag(IUnknown* manipulator, long handle) = 0;
  // The drag point (an IKestoraMathPoint, model coordinates) of the handle.
  virtual HRESULT OnTriadDrag(IUnknown* manipulator, long handle, IUnknown* point) = 0;
  virtual HRESULT OnDragStart(IUnknown* manipulator, long handle) = 0;
  virtual HRESULT OnEndNoDrag(IUnknown* manipulator, long handle) = 0;
  virtual HRESULT OnHandleSelected(IUnknown* manipulator, long handle) = 0;
  virtual HRESULT OnUpdateDrag(IUnknown* manipulator, long handle) = 0;
  virtual HRESULT OnHighlight(IUnknown* manipulator, long handle) = 0;
  virtual HRESULT OnStringValue(IUnknown* manipulator, long handle, BSTR value) = 0;
  virtual HRESULT OnNumberValue(IUnknown* manipulator, long handle, double value) = 0;
};

struct IKestoraManipulator : IUnknown
{
  // The object that defines the manipulator (a triad answers IKestoraTriadManipulator).
  virtual HRESULT QueryDefinition(IUnknown** definition) = 0;
  // Shows it in the document's views; true when shown.
  virtual HRESULT Show(IKestoraDoc* doc, VARIANT_BOOL* ok) = 0;
  virtual HRESULT SetVisible(VARIANT_BOOL visible) = 0;
  virtual HRESULT QueryVisible(VARIANT_BOOL* visible) = 0;
  // Takes it out of the views for good; the handler is released.
  virtual HRESULT Remove() = 0;
};

struct IKestoraTriadManipulator : IUnknown
{
  virtual HRESULT SetOrigin(IKestoraMathPoint* origin) = 0;
  virtual HRESULT QueryOrigin(IKestoraMathPoint** origin) = 0;
  // Redraws the triad where its origin now is.
  virtual HRESULT UpdatePosition() = 0;
  virtual HRESULT SetSize(long pixels) = 0;
  virtual HRESULT QuerySize(long* pixels) = 0;
};

struct IKestoraManipulatorFactory : IUnknown
{
  // Kind 0: a triad.  The handler receives the drags.
  virtual HRESULT CreateManipulator(long kind, IUnknown* handler, IKestoraManipulator** manipulator) = 0;
};

// A part document answers this through QueryInterface.
struct IKestoraDocManipulation : IUnknown
{
  virtual HRESULT QueryManipulatorFactory(IKestoraManipulatorFactory** factory) = 0;
  // Twelve numbers of the named coordinate system: its x, y and z axes (one
  // row each) and its origin.
  virtual HRESULT QueryCoordinateSystemData(BSTR name, VARIANT* data) = 0;
  // A coordinate-system feature at origin with the x axis along xAxis and
  // the y axis in the plane of xAxis and yAxis (three numbers each).
  virtual HRESULT InsertCoordinateSystem(VARIANT origin, VARIANT xAxis, VARIANT yAxis, IKestoraFeature** feature) = 0;
};

DECLARE_IID_OF(IKestoraManipulatorHandler2, IID_IKestoraManipulatorHandler2);
DECLARE_IID_OF(IKestoraManipulator, IID_IKestoraManipulator);
DECLARE_IID_OF(IKestoraTriadManipulator, IID_IKestoraTriadManipulator);
DECLARE_IID_OF(IKestoraManipulatorFactory, IID_IKestoraManipulatorFactory);
DECLARE_IID_OF(IKestoraDocManipulation, IID_IKestoraDocManipulation);
