// What the user does while a run shows its progress dialog: while a
// CancelOnFirstProgress lives, the first time a progress bar moves in a
// dialog with a Cancel button, that button is pressed as a user would press
// it; while an OnFirstProgress lives, its action runs then instead.
#pragma once

#include <platform/message.h>
#include <platform/ui.h>

#include <functional>
#include <string>
#include <utility>

namespace test_support {

// Hears every move of a progress bar (on the user-interface thread) while
// it lives; the handlers in force before come back when it goes.
class ProgressBarWatch {
public:
    explicit ProgressBarWatch(std::function<void(HWND bar)> moved)
    {
        m_Previous = platform::SetUiHandlers({});
        platform::UiHandlers handlers = m_Previous;
        handlers.progressChanged = std::move(moved);
        platform::SetUiHandlers(std::move(handlers));
    }
    ~ProgressBarWatch() { platform::SetUiHandlers(std::move(m_Previous)); }
    ProgressBarWatch(const ProgressBarWatch&) = delete;
    ProgressBarWatch& operator=(const ProgressBarWatch&) = delete;

private:
    platform::UiHandlers m_Previous;
};

class CancelOnFirstProgress {
public:
    // `cancelText` is the button's caption; `onShown` runs just before the
    // press, while the run goes (a test checks there what holds meanwhile).
    explicit CancelOnFirstProgress(std::wstring cancelText, std::function<void()> onShown = {})
        : m_CancelText(std::move(cancelText)), m_OnShown(std::move(onShown))
    {
    }

    bool Pressed() const { return m_bPressed; }

private:
    void OnBar(HWND bar)
    {
        const HWND dialog = GetParent(bar);
        if (m_bPressed || !dialog)
            return;
        for (HWND child : platform::GetChildWindows(dialog))
            if (platform::GetWindowClass(child) == WC_BUTTON && platform::GetWindowString(child) == m_CancelText) {
                if (m_OnShown)
                    m_OnShown();
                m_bPressed = true;
                platform::UserClick(child);
                return;
            }
    }

    std::wstring m_CancelText;
    std::function<void()> m_OnShown;
    bool m_bPressed = false;
    ProgressBarWatch m_Watch{[this](HWND bar) { OnBar(bar); }};
};

// Runs `action` once, on the user-interface thread, the first time a
// progress bar moves in a dialog: something the user or the host does while
// a run goes, without stopping it.
class OnFirstProgress {
public:
    explicit OnFirstProgress(std::function<void()> action) : m_Action(std::move(action)) {}

    bool Done() const { return m_bDone; }

private:
    std::function<void()> m_Action;
    bool m_bDone = false;
    ProgressBarWatch m_Watch{[this](HWND bar) {
        if (m_bDone || !GetParent(bar))
            return;
        m_bDone = true;
        m_Action();
    }};
};

}  // namespace test_support
