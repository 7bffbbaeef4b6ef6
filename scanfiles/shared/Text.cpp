/*
 * Keeps a zero-terminated wide string in a heap buffer, with a private lock obtained from the
 * platform factory. Setting, assigning and formatting all go through CopyText, which fills a new
 * buffer under the lock before freeing the old one; Append does the same for joined text. A null
 * buffer means no text, and comparisons tell it apart from an allocated empty string, though
 * GetText returns null for both. Reading and comparing take no lock and look straight at the
 * current buffer.
 */
#include "Text.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "DrumlinSystem.h"
#include "Platform.h"
#include "WinFormat.h"

CText::CText()
{
    DRUMLIN_TRY
    CreateInternalLock();
    DRUMLIN_CATCH_LOG(CError, L"Constructing a CText(void) object")
}

CText::CText(const wchar_t* text)
{
    DRUMLIN_TRY
    CreateInternalLock();
    CopyText(text, 0);
    DRUMLIN_CATCH_LOG(CError, L"Constructing a CText(LPCTSTR const) object")
}

CText::CText(const CText& other) : IText()
{
    DRUMLIN_TRY
    CreateInternalLock();
    // GetText returns null for an empty source, so the copy then has no buffer at all.
    CopyText(other.GetText(), 0);
    DRUMLIN_CATCH_LOG(CError, L"Constructing a CText(const CText &) object")
}

CText::~CText()
{
    // No lock is taken here, so nobody else may be using the object by now.
    delete m_pLock;
    delete[] m_pBuffer;
}

// Must run before any text is stored, since CopyText locks first. A repeated call replaces the
// lock, so the old one must not be held at that moment.
void CText::CreateInternalLock()
{
    DRUMLIN_TRY
    CRefPtr<CPlatformFactory> factory(CPlatformFactory::GetInstance());
    VALIDATE_POINTER_DRUMLIN(factory.Get());
    IPlatformInfiniteLock* lock = factory->CreateInfiniteLock();
    if (lock != m_pLock) {
        delete m_pLock;
        m_pLock = lock;
    }
    VALIDATE_POINTER_DRUMLIN(m_pLock);
    DRUMLIN_CATCH(CTextError, L"CText object creating its internal lock")
}

void CText::LockInternal()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pLock);
    m_pLock->Lock();
    DRUMLIN_CATCH(CTextError, L"CText object locking its internal lock")
}

void CText::UnlockInternal()
{
    DRUMLIN_TRY
    VALIDATE_POINTER_DRUMLIN(m_pLock);
    m_pLock->Unlock();
    DRUMLIN_CATCH(CTextError, L"CText object unlocking its internal lock.")
}

// The pointer is borrowed: it becomes invalid when the text is next replaced, emptied or
// destroyed.
const wchar_t* CText::GetText() const
{
    if (!m_pBuffer || m_pBuffer[0] == 0)
        return nullptr;
    return m_pBuffer;
}

unsigned CText::GetLength() const { return m_pBuffer ? static_cast<unsigned>(std::wcslen(m_pBuffer)) : 0; }

// Replaces the text with a copy. A length of zero or less takes the whole source, and a null
// source leaves no buffer. The source must be zero-terminated even when a length is given, because
// its full length is measured.
void CText::CopyText(const wchar_t* text, int length)
{
    bool locked = false;
    try {
        LockInternal();
        locked = true;
        // Covers self-assignment and equal content, including null over null, without a new
        // allocation.
        if (text == m_pBuffer || (text && m_pBuffer && std::wcscmp(text, m_pBuffer) == 0)) {
            UnlockInternal();
            return;
        }
        // The source may lie inside the buffer about to be freed: copy it first.
        size_t n = 0;
        wchar_t* fresh = nullptr;
        if (text) {
            size_t available = std::wcslen(text);
            n = length > 0 ? static_cast<size_t>(length) : available;
            // The extra element and the zero fill provide the terminator. Length 5 with the source
            // "ab" allocates six elements, copies two and leaves the rest zero.
            fresh = new wchar_t[n + 1]();
            std::wmemcpy(fresh, text, n < available ? n : available);
        }
        // Freed only after the allocation and copy have succeeded, so if memory runs out the old
        // text is still there.
        delete[] m_pBuffer;
        m_pBuffer = fresh;
        UnlockInternal();
    } catch (CError* e) {
        // An error while unlocking is deleted here so that it does not replace the original one.
        if (locked)
            try { UnlockInternal(); } catch (CError* u) { delete u; }
        throw drumlin::Wrap<CTextError>(e, false, __LINE__, DRUMLIN_SOURCE_FILE,
                                        L"CText::CopyText() is unable to allocate a text buffer");
    } catch (...) {
        if (locked)
            try { UnlockInternal(); } catch (CError* u) { delete u; }
        throw drumlin::Wrap<CTextError>(nullptr, true, __LINE__, DRUMLIN_SOURCE_FILE,
                                        L"CText::CopyText() is unable to allocate a text buffer");
    }
}

void CText::SetText(const wchar_t* text, int length)
{
    DRUMLIN_TRY
    CopyText(text, length);
    DRUMLIN_CATCH(CTextError, L"Tried to store text up to length %d in method CText::SetText()", length)
}

void CText::SetText(const wchar_t* text)
{
    DRUMLIN_TRY
    CopyText(text, 0);
    DRUMLIN_CATCH(CTextError, L"Tried to set the internal string to be the given text in method CText::SetText()")
}

void CText::Append(const wchar_t* text)
{
    if (!text)
        return;
    bool locked = false;
    try {
        LockInternal();
        locked = true;
        size_t n = std::wcslen(text);
        if (n != 0) {
            if (!m_pBuffer || GetLength() == 0) {
                // CopyText takes the lock a second time, which works only because the lock is
                // recursive.
                CopyText(text, 0);
            } else {
                size_t have = GetLength();
                // Appending "cd" to "ab" allocates five elements: two, two and the zero-filled
                // terminator.
                auto* fresh = new wchar_t[have + n + 1]();
                std::wmemcpy(fresh, m_pBuffer, have);
                std::wmemcpy(fresh + have, text, n);
                // Freed last, because the appended text may lie inside this same buffer.
                delete[] m_pBuffer;
                m_pBuffer = fresh;
            }
        }
        UnlockInternal();
    } catch (CError* e) {
        if (locked)
            try { UnlockInternal(); } catch (CError* u) { delete u; }
        throw drumlin::Wrap<CTextError>(e, false, __LINE__, DRUMLIN_SOURCE_FILE,
                                        L"CText::Appendis trying to allocate a text buffer");
    } catch (...) {
        if (locked)
            try { UnlockInternal(); } catch (CError* u) { delete u; }
        throw drumlin::Wrap<CTextError>(nullptr, true, __LINE__, DRUMLIN_SOURCE_FILE,
                                        L"CText::Appendis trying to allocate a text buffer");
    }
}

// Leaves a null buffer, not an allocated empty string, so Equals(nullptr) is true afterwards.
void CText::Empty()
{
    DRUMLIN_TRY
    LockInternal();
    DRUMLIN_CATCH_LOG(CTextError, L"Acquiring a lock before emptying a CText")
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    DRUMLIN_TRY
    UnlockInternal();
    DRUMLIN_CATCH_LOG(CTextError, L"Releasing a lock after emptying a CText")
}

// Works through a fixed buffer of 1024 characters, terminator included; FormatWithSize takes a
// chosen size. A null format leaves the text unchanged.
CText& CText::Format(const wchar_t* format, ...)
{
    if (!format)
        return *this;
    va_list args;
    va_start(args, format);
    wchar_t buffer[1024];
    drumlin::FormatBoundedV(buffer, 1024, format, args);
    va_end(args);
    // The old text is replaced only after formatting, so an argument may point into this object's
    // own buffer.
    CopyText(buffer, 0);
    return *this;
}

CText& CText::FormatWithSize(const wchar_t* format, unsigned size, ...)
{
    if (!format)
        return *this;
    if (size == 0)
        size = 1;  // room for the terminator alone
    std::wstring scratch(size, L'\0');
    va_list args;
    // The variable arguments begin after the size, not after the format, so the size must stay the
    // last named parameter.
    va_start(args, size);
    int n = drumlin::FormatBoundedV(scratch.data(), size, format, args);
    va_end(args);
    // A negative result is treated as the text not fitting. It raises a warning and no exception,
    // and whatever the scratch buffer holds is still stored.
    if (n < 0) {
        CRefPtr<IErrorManager> manager = LookupErrorManager();
        VALIDATE_POINTER_DRUMLIN(manager.Get());
        CError warning(nullptr, nullptr);
        warning.SetMessage(L"Input buffer size %u not large enough to complete format text", size);
        manager->WarnError(&warning, L"warning", L"TextObject");
    }
    // A wide string keeps a terminator beyond its own characters, so the copy stops even if all of
    // them were filled.
    CopyText(scratch.c_str(), 0);
    return *this;
}

CText& CText::operator=(const wchar_t* text)
{
    CopyText(text, 0);
    return *this;
}

CText& CText::operator=(const CText& other)
{
    if (this != &other)
        CopyText(other.GetText(), 0);
    return *this;
}

bool CText::operator==(const CText& other) const
{
    if (this == &other)
        return true;
    // Two missing buffers are equal, but a missing buffer never equals an allocated one, not even
    // an empty one.
    if (!m_pBuffer || !other.m_pBuffer)
        return !m_pBuffer && !other.m_pBuffer;
    return std::wcscmp(m_pBuffer, other.m_pBuffer) == 0;
}

bool CText::EqualsNoCase(const CText& other) const
{
    if (this == &other)
        return true;
    if (!m_pBuffer || !other.m_pBuffer)
        return !m_pBuffer && !other.m_pBuffer;
    return drumlin::CompareNoCase(m_pBuffer, other.m_pBuffer) == 0;
}

bool CText::Equals(const wchar_t* text) const
{
    // Null matches only a missing buffer.
    if (!text)
        return m_pBuffer == nullptr;
    if (!m_pBuffer)
        return false;
    return std::wcscmp(m_pBuffer, text) == 0;
}

bool CText::EqualsNoCase(const wchar_t* text) const
{
    if (!text)
        return m_pBuffer == nullptr;
    if (!m_pBuffer)
        return false;
    return drumlin::CompareNoCase(m_pBuffer, text) == 0;
}

// An index at or past the end gives 0. The length is measured on every call, so a loop over a long
// text costs more than it appears to.
wchar_t CText::operator[](unsigned index) const { return index < GetLength() ? m_pBuffer[index] : 0; }

double CText::ToDouble() const
{
    DRUMLIN_TRY
    if (GetLength() == 0)
        return 0.0;
    return drumlin::WideToDouble(m_pBuffer);
    DRUMLIN_CATCH(CTextError, L"Tried to convert the text to a double in method CText::ToDouble()")
}

float CText::ToFloat() const
{
    DRUMLIN_TRY
    if (GetLength() == 0)
        return 0.0f;
    // Goes through the double conversion, so both share the same parsing.
    return static_cast<float>(ToDouble());
    DRUMLIN_CATCH(CTextError, L"Tried to convert the text to a float in method CText::ToFloat()")
}

const CText& CText::EmptyText()
{
    // Built on the first call, which needs the platform factory for the lock. Later calls return
    // the same object.
    static const CText empty;
    return empty;
}
