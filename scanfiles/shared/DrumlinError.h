// Errors of the library: heap objects of the CError family thrown by pointer,
// each layer wrapping what it caught in an error of its own class; the error
// manager that hands errors to an optional listener.
#pragma once

#include <cstdint>

#include "RefCounted.h"

// Filled by the CError constructor, so it records when an error object was built; a wrapping error
// carries its own, later time.
struct DrumlinTimeStamp {
    std::int32_t seconds = 0;      // since 1 January 1970 UTC
    std::uint16_t milliseconds = 0;
    std::int16_t timezone = 0;     // minutes west of UTC
    std::int16_t dstflag = 0;
};

// Base of the library's errors. An object is created with new, thrown as a pointer and owned by
// whoever catches it, who either deletes it or passes it as inner to a new error. Text, file and
// class name are copied into the object, so the caller's strings need not outlive the call.
class CError {
public:
    static constexpr int kMessageSize = 1024;

    // Takes ownership of inner. The message is stored as it stands, unlike the one given to
    // SetMessage, which is a format.
    CError(CError* inner = nullptr, const wchar_t* message = nullptr);
    // Not copyable: two objects holding the same inner error and name buffers would free them
    // twice.
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;
    // Virtual because handlers catch and delete derived errors through a CError pointer.
    virtual ~CError();

    virtual int GetCode() { return m_code; }
    virtual int GetSubCode() { return m_subCode; }
    virtual int GetLine() { return m_line; }
    virtual const wchar_t* GetFile() { return m_file; }
    virtual void SetCode(int code) { m_code = code; }
    virtual void SetSubCode(int code) { m_subCode = code; }
    virtual void SetLine(int line) { m_line = line; }
    virtual void SetFile(const wchar_t* file);
    // Replaces the whole message with the formatted text; a null format leaves the old one in
    // place.
    virtual void SetMessage(const wchar_t* format, ...);
    virtual void Log(int value = 0);
    virtual void Show();
    virtual void Warn(const wchar_t* type, const wchar_t* name);

    // Adds formatted text behind the message, within the same limit of kMessageSize characters.
    void AppendString(const wchar_t* format, ...);
    // Ignores null and empty names, so an error does not lose the class name it already has.
    void SetClassName(const wchar_t* name);

    // Points into the object: the text changes with SetMessage or AppendString and is gone once
    // the error is deleted.
    const wchar_t* GetMessage() const { return m_message; }
    const wchar_t* GetClassName() const { return m_className; }
    // The wrapped error stays owned by this one; callers may read it but must not delete it.
    CError* GetInnerError() const { return m_inner; }
    const DrumlinTimeStamp& GetTimeStamp() const { return m_time; }
    // The last error of the chain (this one when it wraps nothing).
    CError* GetInnermost();

private:
    void SetMessageText(const wchar_t* text);

    // Owned, and null at the end of the chain, which is where GetInnermost stops.
    CError* m_inner = nullptr;
    // One element more than the limit, for the terminator.
    wchar_t m_message[kMessageSize + 1];
    DrumlinTimeStamp m_time;
    wchar_t* m_className = nullptr;
    int m_code = 1;
    int m_subCode = 0;
    int m_line = 0;
    // Owned copy; stays null until SetFile is called, so GetFile can return null.
    wchar_t* m_file = nullptr;
};

// Defines an error class that differs from its base only in type and class name. Base constructors
// run first, so with several levels the most derived name is set last and remains. A failed name
// copy is swallowed, because an exception leaving the constructor would replace the error being
// reported; the base's name then stays. L## #Name makes the name a string and then a wide literal.
#define DRUMLIN_DECLARE_ERROR(Name, Base)                                          \
    class Name : public Base {                                                     \
    public:                                                                        \
        Name(CError* inner = nullptr, const wchar_t* message = nullptr)            \
            : Base(inner, message)                                                 \
        {                                                                          \
            try {                                                                  \
                SetClassName(L## #Name);                                           \
            } catch (...) {                                                        \
            }                                                                      \
        }                                                                          \
    };

// The macro brings its own semicolon, so these lines have none. A base must be declared before the
// classes built on it.
DRUMLIN_DECLARE_ERROR(CNullPointerError, CError)
DRUMLIN_DECLARE_ERROR(CExternalFileFormatsError, CError)
DRUMLIN_DECLARE_ERROR(CModelFileWrapperError, CError)
DRUMLIN_DECLARE_ERROR(IDrumlinSystemError, CError)
DRUMLIN_DECLARE_ERROR(CSmallDrumlinSystemError, IDrumlinSystemError)
DRUMLIN_DECLARE_ERROR(CDrumlinFileFormatsSystemError, CSmallDrumlinSystemError)
DRUMLIN_DECLARE_ERROR(CSingletonError, CError)
DRUMLIN_DECLARE_ERROR(CPlatformFactoryError, CError)
DRUMLIN_DECLARE_ERROR(CPlatformError, CError)
DRUMLIN_DECLARE_ERROR(CPlatformCounterError, CError)
DRUMLIN_DECLARE_ERROR(CPathManagerError, CError)
DRUMLIN_DECLARE_ERROR(CDebugOutputError, CError)
DRUMLIN_DECLARE_ERROR(CTextError, CError)
DRUMLIN_DECLARE_ERROR(CGenericContainerError, CError)
DRUMLIN_DECLARE_ERROR(CGenericContainerAdapterError, CError)
DRUMLIN_DECLARE_ERROR(CGenericSTLVectorContainerAdapterError, CGenericContainerAdapterError)
DRUMLIN_DECLARE_ERROR(CIndexError, CError)
DRUMLIN_DECLARE_ERROR(CBasicIndexError, CError)
DRUMLIN_DECLARE_ERROR(CRefPtrIntIndexError, CError)
DRUMLIN_DECLARE_ERROR(CRefPtrUIntIndexError, CError)
DRUMLIN_DECLARE_ERROR(CRefPtrStringIndexError, CError)
DRUMLIN_DECLARE_ERROR(CWin32FileManagerError, CError)
DRUMLIN_DECLARE_ERROR(CWin32FileError, CError)
DRUMLIN_DECLARE_ERROR(CWin32DateTimeError, CError)
DRUMLIN_DECLARE_ERROR(CWin32RegistryError, CError)
DRUMLIN_DECLARE_ERROR(CWin32SystemInfoError, CError)
DRUMLIN_DECLARE_ERROR(CXmlParserError, CError)
DRUMLIN_DECLARE_ERROR(CNumberBlockParserError, CError)
DRUMLIN_DECLARE_ERROR(CCharacterEncoderError, CError)
DRUMLIN_DECLARE_ERROR(CModelXmlReaderError, CError)
DRUMLIN_DECLARE_ERROR(CModelXmlHandlerV1Error, CError)
DRUMLIN_DECLARE_ERROR(CRemoveArchivePathError, CError)
DRUMLIN_DECLARE_ERROR(CModelXmlWriterError, CError)
DRUMLIN_DECLARE_ERROR(CModelRecordError, CError)
DRUMLIN_DECLARE_ERROR(CFamilyRecordError, CError)
DRUMLIN_DECLARE_ERROR(CScanRecordError, CError)
DRUMLIN_DECLARE_ERROR(CPositionRecordError, CError)
DRUMLIN_DECLARE_ERROR(CPinCollectionRecordError, CError)
DRUMLIN_DECLARE_ERROR(CMatrixRecordError, CError)

// Receives the errors handed to the error manager; implemented by the
// embedding program.
class IErrorListener {
public:
    virtual ~IErrorListener() = default;
    // The error is only lent for the call: LogAndDelete, for one, deletes it right afterwards. A
    // listener that needs the data later must copy it.
    virtual void OnShowError(CError* error) = 0;
    virtual void OnLogError(CError* error) = 0;
    virtual void OnWarning(CError* error, const wchar_t* type, const wchar_t* name) = 0;
};

// Reporting side of the error system, reached through LookupErrorManager. The virtual base lets a
// class that also inherits IRefCounted virtually by another path share a single reference-counted
// base.
class IErrorManager : public virtual IRefCounted {
public:
    virtual void SetLogging(bool on) = 0;
    virtual bool IsLogging() = 0;
    virtual void SetShowMessages(bool show, bool innermost) = 0;
    virtual bool IsShowingMessages() = 0;
    virtual bool IsShowingInnermost() = 0;
    virtual void SetOptionFlag(bool on) = 0;
    virtual bool GetOptionFlag() = 0;
    virtual const wchar_t* GetLogFilePath() = 0;
    virtual void LogError(CError* error, int value) = 0;
    virtual void ShowError(CError* error) = 0;
    virtual int WarnError(CError* error, const wchar_t* type, const wchar_t* name) = 0;
    // Builds and throws a CError that owns inner; format may be null, which leaves the message
    // empty.
    [[noreturn]] virtual void ThrowError(CError* inner, int subCode, int code, const wchar_t* format, ...) = 0;
    // Returns whether the folder of path could be made; the settings are stored in either case.
    virtual bool Initialize(bool show, bool log, bool option, const wchar_t* path, bool innermost) = 0;
    virtual void SetListener(IErrorListener* listener) = 0;
    virtual IErrorListener* GetListener() = 0;
};

// Keeps the reporting settings and one listener. Errors pass through it without being stored, so
// it never owns one beyond the call.
class CErrorManager : public CRefCounted, public IErrorManager {
public:
    CErrorManager();
    ~CErrorManager() override;
    void SetLogging(bool on) override { m_logging = on; }
    bool IsLogging() override { return m_logging; }
    void SetShowMessages(bool show, bool innermost) override
    {
        m_showMessages = show;
        m_innermost = innermost;
    }
    bool IsShowingMessages() override { return m_showMessages; }
    bool IsShowingInnermost() override { return m_innermost; }
    void SetOptionFlag(bool on) override { m_option = on; }
    bool GetOptionFlag() override { return m_option; }
    // The pointer belongs to the manager and goes stale at the next Initialize, which replaces the
    // buffer.
    const wchar_t* GetLogFilePath() override { return m_logPath; }
    void LogError(CError* error, int value) override;
    void ShowError(CError* error) override;
    int WarnError(CError* error, const wchar_t* type, const wchar_t* name) override;
    [[noreturn]] void ThrowError(CError* inner, int subCode, int code, const wchar_t* format, ...) override;
    bool Initialize(bool show, bool log, bool option, const wchar_t* path, bool innermost) override;
    // The listener is not owned: it must outlive the manager or be taken out with null first,
    // because later errors are sent to this pointer.
    void SetListener(IErrorListener* listener) override { m_listener = listener; }
    // The listener is not handed out.
    IErrorListener* GetListener() override { return nullptr; }

    // Creates every missing folder of a back-slash path, outer first.
    static bool CreateFolderPath(const wchar_t* folder);

private:
    wchar_t* m_logPath = nullptr;
    bool m_logging = true;
    // Governs the message box only; the listener is called regardless.
    bool m_showMessages = true;
    // Selects whose text the box shows: the last error of the chain when true, the outermost when
    // false.
    bool m_innermost = true;
    bool m_option = true;
    IErrorListener* m_listener = nullptr;
};

// Throws a CNullPointerError when p is null.
#define VALIDATE_POINTER_DRUMLIN(p)                                                    \
    do {                                                                               \
        if ((p) == nullptr)                                                            \
            throw static_cast<CError*>(new CNullPointerError(nullptr,                  \
                L"NULL Pointer in VALIDATE_POINTER_DRUMLIN"));                         \
    } while (0)

// Two steps are needed: the outer macro expands __FILE__ to its string first, and this one then
// puts the L in front. Pasted directly, the result would be the unknown name L__FILE__.
#define DRUMLIN_WIDEN2(x) L##x
#define DRUMLIN_WIDEN(x) DRUMLIN_WIDEN2(x)
#define DRUMLIN_SOURCE_FILE DRUMLIN_WIDEN(__FILE__)

namespace drumlin {
// Hands ownership of the error to whichever handler catches it.
[[noreturn]] void ThrowNew(CError* error);
// Wraps a caught error in a new one of class E with the sentence, records the
// handler's place, and returns it.
template <class E, class... A>
CError* Wrap(CError* inner, bool unknown, int line, const wchar_t* file, const wchar_t* format, A... args)
{
    // From here on the new error owns inner, which is null when the exception was not a CError.
    CError* e = new E(inner, nullptr);
    // Must precede AppendString, since SetMessage replaces what is there. The sentence is a
    // format, so a literal percent sign in it has to be doubled.
    e->SetMessage(format, args...);
    // Marks the message when the cause is unknown: "Tried X" becomes "Tried X An unknown (...)
    // error occurred.", as there is no inner error to tell more.
    if (unknown)
        e->AppendString(L" An unknown (...) error occurred.");
    // The line is that of the catch macro, so it tells which handler wrapped the error and not
    // where the failure arose.
    e->SetLine(line);
    e->SetFile(file);
    return e;
}
// Accepts null; otherwise the error and its chain are freed, even if logging them throws.
void LogAndDelete(CError* error);
}  // namespace drumlin

// The two handlers of the library's convention: wrap and throw on.
#define DRUMLIN_TRY try {
// Closes the block opened by DRUMLIN_TRY, so the two must be used as a pair. The arguments are the
// sentence and its values; they are evaluated inside the handlers and can therefore use parameters
// but no variables declared after DRUMLIN_TRY. Each layer that uses it adds one error to the
// chain, with the original cause innermost.
#define DRUMLIN_CATCH(ErrClass, ...)                                                            \
    }                                                                                           \
    catch (CError * caught_)                                                                    \
    {                                                                                           \
        throw drumlin::Wrap<ErrClass>(caught_, false, __LINE__, DRUMLIN_SOURCE_FILE, __VA_ARGS__); \
    }                                                                                           \
    catch (...)                                                                                 \
    {                                                                                           \
        throw drumlin::Wrap<ErrClass>(nullptr, true, __LINE__, DRUMLIN_SOURCE_FILE, __VA_ARGS__);  \
    }

// The handlers of the places that stop the chain: wrap, log, delete, go on.
#define DRUMLIN_CATCH_LOG(ErrClass, ...)                                                         \
    }                                                                                            \
    catch (CError * caught_)                                                                     \
    {                                                                                            \
        drumlin::LogAndDelete(                                                                   \
            drumlin::Wrap<ErrClass>(caught_, false, __LINE__, DRUMLIN_SOURCE_FILE, __VA_ARGS__)); \
    }                                                                                            \
    catch (...)                                                                                  \
    {                                                                                            \
        drumlin::LogAndDelete(                                                                   \
            drumlin::Wrap<ErrClass>(nullptr, true, __LINE__, DRUMLIN_SOURCE_FILE, __VA_ARGS__));  \
    }
