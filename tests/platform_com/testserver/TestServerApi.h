// What the test server offers: one creatable class with a dual interface.
#pragma once

#include <platform/atl.h>

struct IWidget : IDispatch {
  STDMETHOD(Resize)(LONG width, LONG height) PURE;
  STDMETHOD(get_Area)(LONG* area) PURE;
};
DEFINE_INTERFACE_IID(IWidget, "5B0C7E11-3D42-4C8A-9B6E-7F1A2C3D4E01");

BEGIN_DISPATCH_MAP(IWidget)
DISP_METHOD(1, L"Resize", &IWidget::Resize)
DISP_PROPGET(2, L"Area", &IWidget::get_Area)
END_DISPATCH_MAP()

DEFINE_GUID_STR(CLSID_TestWidget, "5B0C7E11-3D42-4C8A-9B6E-7F1A2C3D4E02");
DEFINE_GUID_STR(CLSID_TestGadget, "5B0C7E11-3D42-4C8A-9B6E-7F1A2C3D4E03");
DEFINE_GUID_STR(LIBID_TestServer, "5B0C7E11-3D42-4C8A-9B6E-7F1A2C3D4E04");

// The second server, built from the same source: its own class and ProgID.
DEFINE_GUID_STR(CLSID_OtherWidget, "5B0C7E11-3D42-4C8A-9B6E-7F1A2C3D4E12");
