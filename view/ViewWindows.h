// The process-wide map from a model view's window to its view controller:
// a controller enters its window when it first draws a part's scan data and
// leaves it when it stops listening to the view.
#pragma once

#include "kestora/kestora.h"

#include <cstdint>
#include <map>

class CDocView;

extern std::map<std::uint64_t, CDocView*> g_ViewWindows;

// True and the controller when the window is in the map; false and null
// otherwise.
bool FindDocViewByWindow(HWND window, CDocView** controller);
void EnterViewWindow(HWND window, CDocView* controller);
// Removes every entry of the controller.
void LeaveViewWindows(const CDocView* controller);
