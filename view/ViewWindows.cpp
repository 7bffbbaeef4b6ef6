/*
 * Keeps the view controllers in one map keyed by window handle, so that code given just a handle,
 * such as a window procedure, finds its controller.
 */
#include "view/ViewWindows.h"

#include <iterator>

std::map<std::uint64_t, CDocView*> g_ViewWindows;

namespace {

std::uint64_t Key(HWND window) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)); }

}  // namespace

bool FindDocViewByWindow(HWND window, CDocView** controller)
{
    const auto it = g_ViewWindows.find(Key(window));
    if (controller)
        *controller = it == g_ViewWindows.end() ? nullptr : it->second;
    return it != g_ViewWindows.end();
}

void EnterViewWindow(HWND window, CDocView* controller)
{
    if (window && controller)
        g_ViewWindows[Key(window)] = controller;
}

void LeaveViewWindows(const CDocView* controller)
{
    // Erasing returns the following entry, so the loop steps on itself only when it keeps one.
    for (auto it = g_ViewWindows.begin(); it != g_ViewWindows.end();)
        it = it->second == controller ? g_ViewWindows.erase(it) : std::next(it);
}
