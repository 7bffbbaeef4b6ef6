// The colour-label control's automation interface: a small swatch that
// shows the colour it is given (the decomposition page's painting colour,
// the deviation page's special colours), or a strip of colours shown from
// the top down (the deviation page's legend).
#pragma once

#include <platform/atl.h>

struct ITalvexColorLabel : IDispatch {
    // One colour; channels 0 to 255, values outside are clamped.
    STDMETHOD(SetColor)(LONG red, LONG green, LONG blue) PURE;
    // The first `count` colours of `colors` (a one-dimensional array of
    // 32-bit values 0x00BBGGRR), shown in order from the top of the strip.
    // E_INVALIDARG when the array is not one or holds fewer than `count`.
    STDMETHOD(SetColors)(LONG count, VARIANT colors) PURE;
    // 0 shows the first colour over the whole control, 1 the colours as a strip.
    STDMETHOD(SetLayout)(LONG layout) PURE;
    // The first colour shown, as 0x00BBGGRR (black when none was given).
    STDMETHOD(GetColor)(LONG* rgb) PURE;
    // Every colour shown, as VT_ARRAY|VT_I4 of 0x00BBGGRR values.
    STDMETHOD(GetColors)(VARIANT* colors) PURE;
    STDMETHOD(GetLayout)(LONG* layout) PURE;
    // The stock window-handle property, for the container.
    STDMETHOD(get_hWnd)(LONG* window) PURE;
};

DEFINE_INTERFACE_IID(ITalvexColorLabel, "5C2D8E41-7B3A-4F60-9E1D-2A4B6C8D0E11");

BEGIN_DISPATCH_MAP(ITalvexColorLabel)
DISP_METHOD(1, L"SetColor", &ITalvexColorLabel::SetColor)
DISP_METHOD(2, L"SetColors", &ITalvexColorLabel::SetColors)
DISP_METHOD(3, L"SetLayout", &ITalvexColorLabel::SetLayout)
DISP_METHOD(4, L"GetColor", &ITalvexColorLabel::GetColor)
DISP_METHOD(5, L"GetColors", &ITalvexColorLabel::GetColors)
DISP_METHOD(6, L"GetLayout", &ITalvexColorLabel::GetLayout)
DISP_PROPGET(-515, L"hWnd", &ITalvexColorLabel::get_hWnd)
END_DISPATCH_MAP()

DEFINE_GUID_STR(CLSID_TalvexColorLabel, "5C2D8E41-7B3A-4F60-9E1D-2A4B6C8D0E12");

inline constexpr const wchar_t* kTalvexColorLabelProgId = L"TALVEXCOLORLABEL.TalvexColorLabelCtrl.6";
