/*
 * Puts the reader's access to its open file behind one lock and supplies the line clean-up and
 * point order that text and mesh readers need. Each locked method enters m_csFile, checks that the
 * file is open, makes its file call and leaves again, so a thread sampling progress never meets a
 * read halfway. A closed file yields false, null or 0 rather than an error.
 */
#include "io/ioFileReadWrite.h"

#include <cwctype>

#include "kernel/ReBPlusTree.h"

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L',' || c == L';';
}

} // namespace

void NormalizeSeparators(std::wstring& line)
{
    std::size_t b = 0, e = line.size();
    while (b < e && std::iswspace(line[b])) ++b;
    while (e > b && std::iswspace(line[e - 1])) --e;
    std::wstring out;
    out.reserve(e - b);
    std::size_t i = b;
    while (i < e) {
        if (!IsSeparator(line[i])) {
            out.push_back(line[i++]);
            continue;
        }
        // A mixed run counts once, so "1,;2" becomes "1 2" and an empty field vanishes. Trimming
        // removed white space only: a line starting with a comma keeps one leading blank.
        std::size_t j = i;
        while (j < e && IsSeparator(line[j])) ++j;
        if (j == e) break;  // a run at the end of the line goes
        out.push_back(L' ');
        i = j;
    }
    line.swap(out);
}

bool PointLessWithTolerance(const RePoint<float>& a, const RePoint<float>& b)
{
    const float tol = 1e-7f;
    // The first of x and y to differ by more than tol decides; otherwise z does. (0, 0, 1) comes
    // before (0.00000005, 0, 2) because the x values count as equal.
    for (int i = 0; i < 2; ++i)
        if (std::abs(a[i] - b[i]) > tol) return a[i] < b[i] - tol;
    return a[2] < b[2] - tol;
}

ioFileReadWrite_c::ioFileReadWrite_c()
{
    InitializeCriticalSection(&m_csFile);
}

ioFileReadWrite_c::~ioFileReadWrite_c()
{
    // No thread may still be inside a locked method here.
    DeleteCriticalSection(&m_csFile);
    delete m_pVertexTree;
    m_pVertexTree = nullptr;
    // m_File closes itself when still open.
}

bool ioFileReadWrite_c::ReadLineLocked(std::wstring& line)
{
    EnterCriticalSection(&m_csFile);
    BOOL ok = FALSE;
    if (m_File.IsOpen()) ok = m_File.ReadString(line);
    LeaveCriticalSection(&m_csFile);
    if (!ok) line.clear();
    return ok != FALSE;
}

wchar_t* ioFileReadWrite_c::ReadLineLocked(wchar_t* buffer, UINT capacity)
{
    if (buffer == nullptr || capacity == 0) return nullptr;
    EnterCriticalSection(&m_csFile);
    wchar_t* r = m_File.IsOpen() ? m_File.ReadString(buffer, capacity) : nullptr;
    LeaveCriticalSection(&m_csFile);
    return r;
}

UINT ioFileReadWrite_c::ReadBytesLocked(void* buffer, UINT count)
{
    if (buffer == nullptr || count == 0) return 0;
    EnterCriticalSection(&m_csFile);
    UINT n = m_File.IsOpen() ? m_File.Read(buffer, count) : 0;
    LeaveCriticalSection(&m_csFile);
    return n;
}

UINT ioFileReadWrite_c::ReadRawBytesLocked(void* buffer, UINT count)
{
    if (buffer == nullptr || count == 0) return 0;
    EnterCriticalSection(&m_csFile);
    UINT n = m_File.IsOpen() ? m_File.CFile::Read(buffer, count) : 0;
    LeaveCriticalSection(&m_csFile);
    return n;
}

ULONGLONG ioFileReadWrite_c::GetFilePositionLocked()
{
    EnterCriticalSection(&m_csFile);
    ULONGLONG pos = m_File.IsOpen() ? m_File.GetPosition() : 0;
    LeaveCriticalSection(&m_csFile);
    return pos;
}

ULONGLONG ioFileReadWrite_c::GetFileLengthLocked()
{
    EnterCriticalSection(&m_csFile);
    ULONGLONG length = m_File.IsOpen() ? m_File.GetLength() : 0;
    LeaveCriticalSection(&m_csFile);
    return length;
}

int ioFileReadWrite_c::SampleProgress(ULONGLONG startPosition)
{
    EnterCriticalSection(&m_csFile);
    int percent;
    if (m_bProgressByFilePos != 0) {
        const ULONGLONG pos = m_File.IsOpen() ? m_File.GetPosition() : startPosition;
        // The positions are unsigned, so subtracting without this test would wrap below
        // startPosition.
        const double done = pos > startPosition ? double(pos - startPosition) : 0.0;
        const float divisor = m_fProgressDivisor > 0.0f ? m_fProgressDivisor : 1.0f;
        // 100 percent is reached after 10000 * divisor bytes: with a divisor of 10, 50000 bytes
        // give 50.
        percent = static_cast<int>((done / 10000.0) * 100.0 / divisor);
    } else {
        percent = m_nProgress;
    }
    LeaveCriticalSection(&m_csFile);
    return percent;
}
