// DrumlinLauncher: finds the scanning application Lumaview through the
// installation folder it records in the registry and starts it; when it
// cannot, opens the product's web page instead.
#pragma once

#include <cstdint>
#include <string>

// Results of LaunchLumaview.
constexpr std::int32_t kLumaviewStarted = 1;
constexpr std::int32_t kLumaviewNotStarted = 0;  // the web page was opened instead

// Exported under this name; arguments, if any, are ignored.
extern "C" std::int32_t LaunchLumaview(...);
using LaunchLumaviewFunction = std::int32_t (*)(...);

// The library's application object: its name captions the launcher's
// message box and it opens the product page.
class CDrumlinLauncherApp {
public:
    CDrumlinLauncherApp();
    const std::wstring& GetAppName() const { return m_appName; }
    int OpenProductWebPage();

private:
    std::wstring m_appName;
};

// The address opened when Lumaview cannot be started.
extern const wchar_t* const kProductWebPage;
