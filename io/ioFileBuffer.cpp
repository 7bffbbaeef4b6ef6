#include "io/ioFileBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <memory>
#include <new>

#include "kernel/ReLargeBlocks.h"
#include "platform/path.h"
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

bool ioFileBuffer::Open(const std::wstring& path) { return Open(platform::ToNativePath(path)); }

bool ioFileBuffer::Open(const std::string& utf8Path)
{
    // Read into memory rather than mapped: another program may rewrite or
    // cut the file while it is read, and a mapping would then fault (SIGBUS)
    // on the pages that are gone.  A file that changes size meanwhile is not
    // opened.
    Close();
    // Only regular files are read: without O_NONBLOCK a FIFO would block the
    // open until some writer came.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // A large file is read into a large block of the kernel's: while an
    // import reuses blocks, the passes after the reader take its pages over
    // once it is closed.
    const bool large = size >= kLargeFile;
    std::unique_ptr<char, Release> data(nullptr, Release{size});
    try {
        data.reset(size == 0 ? nullptr : large ? static_cast<char*>(ReTakeLargeBlock(size)) : new char[size]);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data.get() + done, std::min<size_t>(size - done, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // an error, or the file was cut while being read
        done += static_cast<size_t>(n);
    }
    char extra;
    const bool grown = done == size && ::read(fd, &extra, 1) > 0;
    // A file cut and written again while it was read has a new change time.
    struct stat after {};
    const bool changed = ::fstat(fd, &after) != 0 || after.st_size != st.st_size ||
                         after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
                         after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec;
    ::close(fd);
    if (done != size || grown || changed) return false;
    m_pData = data.release();
    m_nSize = size;
    return true;
}

void ioFileBuffer::Release::operator()(char* data) const
{
    if (data == nullptr) return;
    if (size >= kLargeFile)
        ReGiveLargeBlock(data, size);
    else
        delete[] data;
}

void ioFileBuffer::Close()
{
    Release{m_nSize}(const_cast<char*>(m_pData));
    m_pData = nullptr;
    m_nSize = 0;
}
