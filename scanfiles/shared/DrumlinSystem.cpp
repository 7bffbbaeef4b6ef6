/*
 * Gives the library one process-wide system object and implements the services hanging from it.
 * The lookup functions read the global pointer and return a counted reference to a service, or an
 * empty one while no system is set, so callers must test the result. Two system classes fill in
 * their services in InitializeImp, and both place the error log in the current folder. The path
 * manager keeps a table of folders whose slot 1 is the root, and the debug output formats text and
 * hands it to an optional listener. Failures leave as wrapped errors naming the method.
 */
#include "DrumlinSystem.h"

#include <climits>
#include <cstdarg>
#include <string>
#include <unistd.h>

#include "Platform.h"
#include "WinFormat.h"

// Returns a reference, so the same function serves to read and to set the pointer. It is a plain
// pointer and by itself does not keep the system alive.
IDrumlinSystem*& DrumlinSystemPointer()
{
    static IDrumlinSystem* system = nullptr;
    return system;
}

namespace {
template <class R, class F>
CRefPtr<R> Lookup(F get)
{
    // Read once into a local, so the null test and the use below see the same object.
    IDrumlinSystem* raw = DrumlinSystemPointer();
    if (!raw)
        return CRefPtr<R>();
    // Holds the system while get runs and until the service reference has been built.
    CRefPtr<IDrumlinSystem> system;
    system.Assign(raw, true);
    return get(system.Get());
}
}  // namespace

CRefPtr<IPlatformFactory> LookupPlatformFactory()
{
    return Lookup<IPlatformFactory>([](IDrumlinSystem* s) { return s->GetPlatformFactory(); });
}

CRefPtr<IPlatformFileManager> LookupFileManager()
{
    return Lookup<IPlatformFileManager>([](IDrumlinSystem* s) { return s->GetFileManager(); });
}

CRefPtr<IErrorManager> LookupErrorManager()
{
    return Lookup<IErrorManager>([](IDrumlinSystem* s) { return s->GetErrorManager(); });
}

// ---------------------------------------------------------------------------

CSmallDrumlinSystem::~CSmallDrumlinSystem()
{
    // Released by hand to fix the order independently of how the members are declared: debug
    // output and path manager go before the error manager, the file manager and the platform
    // factory after it.
    m_componentO.Reset();
    m_pDebugOutput.Reset();
    m_pPathManager.Reset();
    m_pErrorManager.Reset();
    m_pFileManager.Reset();
    m_pPlatformFactory.Reset();
    // Backwards from 13, so components in higher slots go before those in lower ones.
    for (int i = 13; i >= 0; --i)
        m_components[i].Reset();
}

CText CSmallDrumlinSystem::CurrentFolderLogPath()
{
    char folder[PATH_MAX];
    std::wstring current;
    // If the folder cannot be read, current stays empty and the result is just \error.log.
    if (::getcwd(folder, sizeof folder))
        current = drumlin::Utf8ToWide(folder, std::char_traits<char>::length(folder));
    if (current.size() > 260)
        current.resize(260);
    CText path;
    // The 16 extra characters cover the ten of \error.log and a terminator; with the cut above,
    // the size is at most 276.
    path.FormatWithSize(L"%s\\error.log", static_cast<unsigned>(current.size() + 16), current.c_str());
    return path;
}

void CSmallDrumlinSystem::InitializeImp()
{
    DRUMLIN_TRY
    CText logPath = CurrentFolderLogPath();
    CErrorManager* manager = new CErrorManager();
    VALIDATE_POINTER_DRUMLIN(manager);
    m_pErrorManager.Assign(manager, false);
    // The result is not looked at, so a log folder that cannot be made does not stop the start-up.
    m_pErrorManager->Initialize(true, true, true, logPath.GetText(), true);
    m_pPathManager.Assign(new CPathManager(), false);
    m_pDebugOutput.Assign(new CDebugOutput(), false);
    m_pPlatformFactory.Assign(CPlatformFactory::GetInstance(), false);
    // Set last, so it is not reached when an earlier step throws.
    m_storedFlag = true;
    DRUMLIN_CATCH(CSmallDrumlinSystemError, L"CSmallDrumlinSystem object unable to initialize itself.  Scanning unavailable.")
}

void CDrumlinFileFormatsSystem::InitializeImp()
{
    DRUMLIN_TRY
    CPlatformFactory* factory = CPlatformFactory::GetInstance();
    VALIDATE_POINTER_DRUMLIN(factory);
    // Has to come before the next line, which asks the factory for the file manager.
    m_pPlatformFactory.Assign(factory, false);
    m_pFileManager = m_pPlatformFactory->CreateFileManager();
    m_pPathManager.Assign(new CPathManager(), false);
    CText logPath = CurrentFolderLogPath();
    m_pErrorManager.Assign(new CErrorManager(), false);
    m_pErrorManager->Initialize(true, true, true, logPath.GetText(), true);
    DRUMLIN_CATCH(CDrumlinFileFormatsSystemError, L"Tried to setup the system for the file formats DLL in method InitializeImp()")
}

// ---------------------------------------------------------------------------

void CPathManager::CheckSlot(int slot)
{
    // Slots outside the table are refused instead of reaching past it.
    if (slot < 0 || slot >= kSlotCount)
        throw static_cast<CError*>(new CPathManagerError(nullptr, L"Invalid path slot given."));
}

// Reads slot 1, the one SetRootPath fills. The text belongs to the table, so copy it if the root
// may be set again.
const wchar_t* CPathManager::GetRootPath(bool withSeparator)
{
    DRUMLIN_TRY
    return withSeparator ? m_pathsWithSeparator[1].GetText() : m_paths[1].GetText();
    DRUMLIN_CATCH(CPathManagerError, L"Tried to get the root path in method GetRootPath()")
}

// Each slot is stored twice, with and without a closing back-slash, so both forms can be returned
// without building a string. A bad slot ends in a CPathManagerError that wraps the one from
// CheckSlot.
const wchar_t* CPathManager::GetPath(int slot, bool withSeparator)
{
    DRUMLIN_TRY
    CheckSlot(slot);
    return withSeparator ? m_pathsWithSeparator[slot].GetText() : m_paths[slot].GetText();
    DRUMLIN_CATCH(CPathManagerError, L"Tried to get the specified path in method GetPath()")
}

void CPathManager::CreateFilePath(CText& out, int slot, const wchar_t* fileName)
{
    DRUMLIN_TRY
    CheckSlot(slot);
    // With C:\data in the slot and a.txt as name the result is C:\data\a.txt; a slot without text
    // yields the file name alone.
    const wchar_t* base = m_pathsWithSeparator[slot].GetText();
    if (base)
        out.SetText(drumlin::Format(L"%s%s", base, fileName ? fileName : L"").c_str());
    else
        out.SetText(fileName);
    DRUMLIN_CATCH(CPathManagerError, L"Tried to create a custom file path in method CreateFilePath()")
}

void CPathManager::SetRootPath(const wchar_t* path)
{
    DRUMLIN_TRY
    SetPath(1, path, false);
    DRUMLIN_CATCH(CPathManagerError, L"Tried to setup the root path in method SetRootPath()")
}

// The root is joined in when the slot is set, so set the root first: changing it later leaves the
// other slots as they were.
void CPathManager::SetPath(int slot, const wchar_t* path, bool relativeToRoot)
{
    DRUMLIN_TRY
    CheckSlot(slot);
    std::wstring full;
    const wchar_t* root = m_pathsWithSeparator[1].GetText();
    // With root C:\app, logs becomes C:\app\logs. Slot 1 is never joined to itself, and without a
    // root the path is taken as given.
    if (relativeToRoot && slot != 1 && root)
        full = drumlin::Format(L"%s%s", root, path ? path : L"");
    else if (path)
        full = path;
    // Also protects full.back() below, which needs at least one character.
    if (full.empty()) {
        m_paths[slot].SetText(L"");
        m_pathsWithSeparator[slot].SetText(L"\\");
        return;
    }
    if (full.back() == L'\\' || full.back() == L'/')
        full.pop_back();
    m_paths[slot].SetText(full.c_str());
    m_pathsWithSeparator[slot].SetText((full + L"\\").c_str());
    DRUMLIN_CATCH(CPathManagerError, L"Tried to set a new path in method SetPath()")
}

// ---------------------------------------------------------------------------

namespace {
std::wstring FormatDebug(const wchar_t* format, va_list args)
{
    wchar_t buffer[4096];
    // The bound is the size of the local buffer; returning a wstring copies the text out before
    // the buffer goes.
    drumlin::FormatBoundedV(buffer, 4096, format, args);
    return buffer;
}
}  // namespace

int CDebugOutput::Output(int value, const wchar_t* format, ...)
{
    DRUMLIN_TRY
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    std::wstring text = FormatDebug(format, args);
    va_end(args);
    // The listener's answer becomes the result; without one it is the text length. The text exists
    // only during the call, so a listener must copy what it keeps.
    if (m_pListener)
        return m_pListener->OnOutput(value, text.c_str());
    return static_cast<int>(text.size());
    DRUMLIN_CATCH(CDebugOutputError, L"Tried to create formatted text and send to a listenerin method CDebugOutput::Output()")
}

// Generates a recording method that works like Output but passes a name instead of a number; Call
// is the listener method to use. The handlers put name into Sentence, which works because it is a
// parameter and still visible outside the try block.
#define DRUMLIN_DEBUG_RECORD(Method, Call, Sentence)                        \
    int CDebugOutput::Method(const wchar_t* name, const wchar_t* format, ...) \
    {                                                                       \
        DRUMLIN_TRY                                                         \
        if (!format)                                                        \
            return 0;                                                       \
        va_list args;                                                       \
        va_start(args, format);                                             \
        std::wstring text = FormatDebug(format, args);                      \
        va_end(args);                                                       \
        if (m_pListener)                                                    \
            return m_pListener->Call(name, text.c_str());                   \
        return static_cast<int>(text.size());                               \
        DRUMLIN_CATCH(CDebugOutputError, Sentence, name)                    \
    }

// Each line expands to a complete member function, so no semicolon follows; Sentence must contain
// one %s for the name.
DRUMLIN_DEBUG_RECORD(RecordAction, OnAction, L"Attempted to record an action with name \"%s\"")
DRUMLIN_DEBUG_RECORD(RecordCheckpoint, OnCheckpoint, L"Attempted to record a checkpoint with name \"%s\"")
DRUMLIN_DEBUG_RECORD(RecordComment, OnComment, L"Attempted to record a comment for area \"%s\"")
