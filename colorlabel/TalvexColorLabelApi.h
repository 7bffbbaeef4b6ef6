// The colour-label control's automation interface: a small swatch that
// shows the colour it is given (the decomposition page's painting colour).
#pragma once

#include <platform/atl.h>

struct ITalvexColorLabel : IDispatch {
    // Channels 0 to 255; values outside are clamped.
    STDMETHOD(SetColor)(LONG red, LONG green, LONG blue) PURE;
    // The colour shown, as 0x00BBGGRR.
    STDMETHOD(GetColor)(LONG* rgb) PURE;
    // The stock window-handle property, for the container.
    STDMETHOD(get_hWnd)(LONG* window) PURE;
};

DEFINE_INTERFACE_IID(ITalvexColorLabel, "5C2D8E41-7B3A-4F60-9E1D-2A4B6C8D0E11");

BEGIN_DISPATCH_MAP(ITalvexColorLabel)
DISP_METHOD(1, L"SetColor", &ITalvexColorLabel::SetColor)
DISP_METHOD(2, L"GetColor", &ITalvexColorLabel::GetColor)
DISP_PROPGET(-515, L"hWnd", &ITalvexColorLabel::get_hWnd)
END_DISPATCH_MAP()

DEFINE_GUID_STR(CLSID_TalvexColorLabel, "5C2D8E41-7B3A-4F60-9E1D-2A4B6C8D0E12");

inline constexpr const wchar_t* kTalvexColorLabelProgId = L"TALVEXCOLORLABEL.TalvexColorLabelCtrl.6";
