/*
 * Watches a mailbox file for the path of a finished scan and announces it to the connected client.
 * Register must come before Connect, which finds the mailbox through the registry and starts a
 * timer on a hidden window. Each tick runs Poll, which takes the path out of the file, keeps it in
 * m_strScan and fires the scan event; the client then fetches the path with GetString. Since the
 * timer drives everything, the connecting thread must pump messages.
 */
#include "DrumlinConnector.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <platform/registry.h>
#include <platform/text.h>

namespace {

constexpr UINT_PTR kPollTimer = 1;

// A text value the scanning application records under its General key,
// empty when it is not there.
std::wstring GeneralValue(const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Drumlin\\Lumaview\\General", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    wchar_t buffer[1024] = {};
    // One wchar_t of the zeroed buffer is held back, so a value stored without a terminator still
    // ends properly. Text that does not fit makes the query fail and reads as empty.
    DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buffer) : std::wstring();
}

} // namespace

// Turns "C:\Lumaview" into "C:/Lumaview/connector.mailbox"; a trailing slash is not doubled, and
// an empty folder gives the bare file name.
std::wstring DrumlinMailboxPath(const std::wstring& rootFolder)
{
    std::wstring path = rootFolder;
    for (wchar_t& c : path)
        if (c == L'\\') c = L'/';
    if (!path.empty() && path.back() != L'/') path += L'/';
    return path + L"connector.mailbox";
}

LRESULT CConnectorWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == kPollTimer) {
        m_pOwner->Poll();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// The window holds a plain pointer to this object, so it must be gone before the object is.
CDrumlinConnector::~CDrumlinConnector() { Disconnect(); }

STDMETHODIMP CDrumlinConnector::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
STDMETHODIMP CDrumlinConnector::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
// Names and Invoke are declined, so clients must call through the interface's method table and not
// by late binding.
STDMETHODIMP CDrumlinConnector::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CDrumlinConnector::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CDrumlinConnector::Register(BSTR clientName, BSTR peerName, LONG)
{
    m_strClient = clientName ? clientName : L"";
    m_strPeer = peerName ? peerName : L"";
    return S_OK;
}

STDMETHODIMP CDrumlinConnector::Connect(LONG* result)
{
    // The result starts as 1, refused, and becomes 0 only at the end. Refusals still return S_OK,
    // so callers must check the result too.
    if (!result) return E_POINTER;
    *result = 1;
    // The mailbox the installation names, else the one in its folder.
    const std::wstring folder = GeneralValue(L"RootPath");
    const std::wstring mailbox = GeneralValue(L"Mailbox");
    if (m_strClient.empty() || (folder.empty() && mailbox.empty())) return S_OK;  // refused: not registered or not installed
    m_strMailbox = mailbox.empty() ? DrumlinMailboxPath(folder) : mailbox;
    // A second Connect reuses the window, and setting a timer with the same id replaces the
    // running one.
    if (!m_pWindow) {
        m_pWindow = std::make_unique<CConnectorWindow>(this);
        const RECT none{};
        if (!m_pWindow->CreateEx(0, L"DrumlinConnector", L"", 0, none, nullptr, 0)) {
            m_pWindow.reset();
            return S_OK;
        }
    }
    m_pWindow->SetTimer(kPollTimer, 100);
    *result = 0;
    return S_OK;
}

STDMETHODIMP CDrumlinConnector::Disconnect()
{
    // Does nothing without a window, so it may be called repeatedly and again from the destructor.
    if (m_pWindow) {
        m_pWindow->KillTimer(kPollTimer);
        m_pWindow->DestroyWindow();
        m_pWindow.reset();
    }
    return S_OK;
}

STDMETHODIMP CDrumlinConnector::SetClientVersion(BSTR version)
{
    m_strClientVersion = version ? version : L"";
    return S_OK;
}

STDMETHODIMP CDrumlinConnector::GetString(BSTR* text)
{
    // The caller owns the returned string and frees it with SysFreeString. Before the first scan
    // the text is empty.
    if (!text) return E_POINTER;
    *text = SysAllocString(m_strScan.c_str());
    return *text || m_strScan.empty() ? S_OK : E_OUTOFMEMORY;
}

void CDrumlinConnector::Poll()
{
    if (m_strMailbox.empty()) return;
    const std::string path = platform::ToUtf8(m_strMailbox);
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    std::getline(in, line);
    // Closed before the removal, since Windows does not delete a file that is held open this way.
    // Removing it before the event keeps the next tick from announcing the same scan again.
    in.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return;
    // Stored before the event fires, because the client may call GetString from within its
    // handler.
    m_strScan = platform::FromUtf8(line);
    CComPtr<IDrumlinConnectorCom> self(this);  // alive while the event runs
    FireEvent(kDrumlinScanEvent, LONG(1));
}
