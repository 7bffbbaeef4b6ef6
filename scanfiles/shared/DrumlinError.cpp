/*
 * Builds the library's heap-allocated errors and carries them to whoever reports them. An error
 * owns the one it wraps, so deleting the outermost frees the whole chain. Log, Show and Warn look
 * up the current error manager on each call and do nothing when there is none; the manager passes
 * the error to its listener and, for Show, may also open a message box. Reporting does not take
 * ownership, so the code that caught an error still has to delete it or wrap it. The manager's
 * Initialize also creates the folders leading to the log path.
 */
#include "DrumlinError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>

#include <platform/ui.h>

#include "DrumlinSystem.h"
#include "WinFormat.h"

namespace {

// Returns a new[] copy that the caller must release with delete[], or null for null. The n + 1
// takes the terminator along.
wchar_t* CopyWide(const wchar_t* s)
{
    if (!s)
        return nullptr;
    size_t n = std::wcslen(s);
    auto* p = new wchar_t[n + 1];
    std::wmemcpy(p, s, n + 1);
    return p;
}

}  // namespace

CError::CError(CError* inner, const wchar_t* message)
{
    // Must come first: without a message nothing else terminates the buffer, and AppendString
    // tests this character to see whether the message is empty.
    m_message[0] = 0;
    m_inner = inner;
    // The message is taken as plain text: a percent sign in it never reads
    // arguments that were not passed.
    if (message)
        SetMessageText(message);
    // The constructors of derived classes replace this name afterwards; if their copy fails, the
    // name set here stays.
    m_className = CopyWide(L"CError");
    timeval tv{};
    gettimeofday(&tv, nullptr);
    m_time.seconds = static_cast<std::int32_t>(tv.tv_sec);
    m_time.milliseconds = static_cast<std::uint16_t>(tv.tv_usec / 1000);
    tm local{};
    time_t now = tv.tv_sec;
    localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC, hence the sign change: 3600 (one hour east) gives -60,
    // and -18000 gives 300.
    m_time.timezone = static_cast<std::int16_t>(-local.tm_gmtoff / 60);
    m_time.dstflag = static_cast<std::int16_t>(local.tm_isdst > 0 ? 1 : 0);
}

CError::~CError()
{
    delete[] m_className;
    delete[] m_file;
    // Runs the same destructor on the wrapped error, and so on down the chain; an inner error must
    // therefore not be deleted separately.
    delete m_inner;
}

void CError::SetFile(const wchar_t* file)
{
    // Copying before deleting keeps the old name if the allocation throws, and also works when
    // file is the pointer returned by GetFile.
    wchar_t* copy = CopyWide(file);
    delete[] m_file;
    m_file = copy;
}

void CError::SetClassName(const wchar_t* name)
{
    if (!name || !*name)
        return;
    wchar_t* copy = CopyWide(name);
    delete[] m_className;
    m_className = copy;
}

void CError::SetMessageText(const wchar_t* text)
{
    // Tabs and line breaks are dropped; the message holds at most 1024 characters.
    int n = 0;
    // The limit counts kept characters, not those read, so dropped tabs and line breaks use up no
    // room.
    for (const wchar_t* p = text; *p && n < kMessageSize; ++p) {
        if (*p == 9 || *p == 10 || *p == 13)
            continue;
        m_message[n++] = *p;
    }
    // n can reach 1024 here, which is why the buffer has one element more than kMessageSize.
    m_message[n] = 0;
}

void CError::SetMessage(const wchar_t* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    // Formatted into a separate string first, so an argument may point into the present message.
    std::wstring text = drumlin::FormatV(format, args);
    va_end(args);
    if (text.size() > static_cast<size_t>(kMessageSize))
        text.resize(kMessageSize);
    SetMessageText(text.c_str());
}

void CError::AppendString(const wchar_t* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    std::wstring text = drumlin::FormatV(format, args);
    va_end(args);
    // With no message yet, the text takes the same path as SetMessage; otherwise it is copied
    // behind the existing characters.
    if (m_message[0] == 0) {
        if (text.size() > static_cast<size_t>(kMessageSize))
            text.resize(kMessageSize);
        SetMessageText(text.c_str());
        return;
    }
    if (text.size() > static_cast<size_t>(kMessageSize))
        text.resize(kMessageSize);
    // What does not fit behind the message is cut.
    size_t have = std::wcslen(m_message);
    // With 1000 characters present, room is 24: of a 50-character text 24 are copied and the
    // terminator lands at index 1024, the last element.
    size_t room = kMessageSize - have;
    size_t n = text.size() < room ? text.size() : room;
    std::wmemcpy(m_message + have, text.data(), n);
    m_message[have + n] = 0;
}

CError* CError::GetInnermost()
{
    CError* e = this;
    while (e->m_inner)
        e = e->m_inner;
    return e;
}

void CError::Log(int value)
{
    CRefPtr<IErrorManager> manager = LookupErrorManager();
    if (manager)
        manager->LogError(this, value);
}

void CError::Show()
{
    CRefPtr<IErrorManager> manager = LookupErrorManager();
    if (manager)
        manager->ShowError(this);
}

void CError::Warn(const wchar_t* type, const wchar_t* name)
{
    CRefPtr<IErrorManager> manager = LookupErrorManager();
    // Replaces null strings, so the manager and its listener receive readable text for both.
    if (manager)
        manager->WarnError(this, type ? type : L"NoTypeGiven", name ? name : L"NoNameGiven");
}

namespace drumlin {

void ThrowNew(CError* error) { throw error; }

void LogAndDelete(CError* error)
{
    if (!error)
        return;
    // An exception from the manager or its listener is swallowed, so the delete below is still
    // reached and the caller can carry on. The pointer is dead after this call.
    try {
        error->Log(0);
    } catch (...) {
    }
    delete error;
}

}  // namespace drumlin

// ---------------------------------------------------------------------------

CErrorManager::CErrorManager() { m_logPath = CopyWide(L".\\error.log"); }

CErrorManager::~CErrorManager() { delete[] m_logPath; }

void CErrorManager::LogError(CError* error, int)
{
    // No log file is written: the listener, when set, is the only receiver.
    if (m_listener)
        m_listener->OnLogError(error);
}

void CErrorManager::ShowError(CError* error)
{
    if (!error)
        return;
    // The listener hears of the error even when message boxes are turned off.
    if (m_listener)
        m_listener->OnShowError(error);
    if (!m_showMessages)
        return;
    // In a chain A wrapping B wrapping C the box shows C's message, the original cause, when
    // m_innermost is set, and A's otherwise.
    CError* shown = m_innermost ? error->GetInnermost() : error;
    MessageBoxW(nullptr, shown->GetMessage(), L"DrumlinFileFormats", MB_OK | MB_ICONWARNING);
}

int CErrorManager::WarnError(CError* error, const wchar_t* type, const wchar_t* name)
{
    if (m_listener)
        m_listener->OnWarning(error, type, name);
    return 0;
}

void CErrorManager::ThrowError(CError* inner, int subCode, int code, const wchar_t* format, ...)
{
    // The new error takes over inner, so the catcher frees both with one delete.
    CError* e = new CError(inner, nullptr);
    if (format) {
        va_list args;
        va_start(args, format);
        std::wstring text = drumlin::FormatV(format, args);
        va_end(args);
        // The finished text goes in as an argument, so a percent sign in it is not read as a
        // format a second time.
        e->SetMessage(L"%s", text.c_str());
    }
    e->SetSubCode(subCode);
    e->SetCode(code);
    throw e;
}

bool CErrorManager::CreateFolderPath(const wchar_t* folder)
{
    if (!folder)
        return false;
    std::wstring path(folder);
    size_t first = path.find(L'\\');
    if (path.empty() || first == std::wstring::npos)
        return false;
    size_t pos;
    if (first != 0) {
        // For C:\data\logs first is 2 and pos 3; the loop then makes C:\data and, from pos 8,
        // C:\data\logs.
        pos = first + 1;  // a drive or first folder taken as existing
    } else {
        // A network path: the server and the share are taken as existing.
        size_t server = path.find(L'\\', 2);
        if (server == std::wstring::npos)
            return true;
        size_t share = path.find(L'\\', server + 1);
        if (share == std::wstring::npos)
            return true;
        // For \\srv\share\a the separators are at 5 and 11, so pos is 12 and only the last folder
        // is created.
        pos = share + 1;
    }
    while (pos <= path.size()) {
        size_t next = path.find(L'\\', pos);
        std::wstring prefix = path.substr(0, next == std::wstring::npos ? path.size() : next);
        // Skips the empty part between doubled back-slashes and the one after a trailing
        // back-slash.
        if (next != pos && pos < path.size()) {
            std::string native = drumlin::WideToNarrowPath(prefix.c_str());
            for (char& c : native)
                if (c == '\\')
                    c = '/';
            // An existing entry counts as success, so the call can be repeated on the same path.
            if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
        if (next == std::wstring::npos)
            break;
        pos = next + 1;
    }
    return true;
}

bool CErrorManager::Initialize(bool show, bool log, bool option, const wchar_t* path, bool innermost)
{
    try {
        m_showMessages = show;
        m_logging = log;
        m_option = option;
        m_innermost = innermost;
        // Copied before the old path is freed, since path may be the pointer that GetLogFilePath
        // returned.
        wchar_t* copy = CopyWide(path ? path : L"");
        delete[] m_logPath;
        m_logPath = copy;
        std::wstring p(m_logPath);
        size_t cut = p.rfind(L'\\');
        std::wstring folder = cut == std::wstring::npos ? std::wstring() : p.substr(0, cut);
        // The flags and the path are already stored at this point, so a false result does not undo
        // them. A path without a back-slash gives an empty folder and therefore false.
        return CreateFolderPath(folder.c_str());
    } catch (CError* e) {
        e->Log(0);
        e->Show();
        // The chain ends here: this handler owns the caught error and reports it before freeing
        // it.
        delete e;
        return false;
    } catch (...) {
        return false;
    }
}
