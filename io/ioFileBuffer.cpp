#include "io/ioFileBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>

#include "platform/text.h"

std::wstring ioLowerExtension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
    std::wstring ext = path.substr(dot);
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext;
}

void ioSplitExportPath(const std::wstring& path, std::wstring& folder, std::wstring& title)
{
    const size_t slash = path.find_last_of(L"/\\");
    folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    title = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (const size_t dot = title.find_last_of(L'.'); dot != std::wstring::npos) title.resize(dot);
}

bool ioFileBuffer::Open(const std::wstring& path) { return Open(platform::ToUtf8(path)); }

bool ioFileBuffer::Open(const std::string& utf8Path)
{
    Close();
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_nSize = static_cast<size_t>(st.st_size);
    if (m_nSize == 0) {
        ::close(fd);
        return true;
    }
    void* p = ::mmap(nullptr, m_nSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        m_nSize = 0;
        return false;
    }
    ::madvise(p, m_nSize, MADV_SEQUENTIAL);
    m_pData = static_cast<const char*>(p);
    m_bMapped = true;
    return true;
}

void ioFileBuffer::Close()
{
    if (m_bMapped) ::munmap(const_cast<char*>(m_pData), m_nSize);
    m_pData = nullptr;
    m_nSize = 0;
    m_bMapped = false;
}
