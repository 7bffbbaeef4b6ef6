// The user's Cancel on a progress dialog: while a CancelOnFirstProgress
// lives, the first time a progress bar moves in a dialog with a Cancel
// button, that button is pressed as a user would press it.
#pragma once

#include <platform/message.h>
#include <platform/ui.h>

#include <functional>
#include <string>
#include <utility>

namespace test_support {

class CancelOnFirstProgress {
public:
    // `cancelText` is the button's caption; `onShown` runs just before the
    // press, while the run goes (a test checks there what holds meanwhile).
    explicit CancelOnFirstProgress(std::wstring cancelText, std::function<void()> onShown = {})
        : m_CancelText(std::move(cancelText)), m_OnShown(std::move(onShown))
    {
        m_Previous = platform::SetUiHandlers({});
        platform::UiHandlers handlers = m_Previous;
        handlers.progressChanged = [this](HWND bar) { OnBar(bar); };
        platform::SetUiHandlers(std::move(handlers));
    }
    ~CancelOnFirstProgress() { platform::SetUiHandlers(std::move(m_Previous)); }
    CancelOnFirstProgress(const CancelOnFirstProgress&) = delete;
    CancelOnFirstProgress& operator=(const CancelOnFirstProgress&) = delete;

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
    platform::UiHandlers m_Previous;
    bool m_bPressed = false;
};

// Runs `action` once, on the user-interface thread, the first time a
// progress bar moves in a dialog: something the user or the host does while
// a run goes, without stopping it.
class OnFirstProgress {
public:
    explicit OnFirstProgress(std::function<void()> action) : m_Action(std::move(action))
    {
        m_Previous = platform::SetUiHandlers({});
        platform::UiHandlers handlers = m_Previous;
        handlers.progressChanged = [this](HWND bar) {
            if (m_bDone || !GetParent(bar))
                return;
            m_bDone = true;
            m_Action();
        };
        platform::SetUiHandlers(std::move(handlers));
    }
    ~OnFirstProgress() { platform::SetUiHandlers(std::move(m_Previous)); }
    OnFirstProgress(const OnFirstProgress&) = delete;
    OnFirstProgress& operator=(const OnFirstProgress&) = delete;

    bool Done() const { return m_bDone; }

private:
    std::function<void()> m_Action;
    platform::UiHandlers m_Previous;
    bool m_bDone = false;
};

}  // namespace test_support
