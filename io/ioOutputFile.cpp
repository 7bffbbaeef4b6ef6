/*
 * Carries an exporter's bytes from fwrite to their final name. ioOutputFile has ioReplacement
 * choose the path to write and opens it, Write appends, and Finish closes the stream before Commit
 * renames the file. An empty m_strTemp means there is nothing to commit or remove, so Discard can
 * run again from the destructors without effect.
 */
#include "io/ioOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include <platform/path.h>

ioReplacement::ioReplacement(const std::wstring& target) : m_strTarget(target)
{
    std::error_code ec;
    const std::filesystem::path native = platform::ToFsPath(target);
    const std::filesystem::file_status status = std::filesystem::status(native, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        m_strTemp = target;
        m_bInPlace = true;
        return;
    }
    // Renaming over a link would replace the link itself, so the target becomes the file it points
    // to, and the temporary file is created in that file's folder.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(native, ec))) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(native, ec);
        if (!ec) m_strTarget = platform::FromFsPath(resolved);
    }
    // Short names, so that the temporary file fits wherever the target's
    // name fits; the process id and a counter keep concurrent exports apart.
    static std::atomic<unsigned> counter{0};
    const platform::PathParts parts = platform::SplitPath(m_strTarget);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring temp = parts.drive + parts.dir + L"~" + std::to_wstring(::getpid()) + L"-" +
                                  std::to_wstring(counter.fetch_add(1)) + L".tmp";
        // With O_EXCL a taken name fails with EEXIST and the next counter value is tried; any
        // other error leaves m_strTemp empty.
        const int fd = ::open(platform::ToNativePath(temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_strTemp = temp;
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

ioReplacement::~ioReplacement() { Discard(); }

bool ioReplacement::Commit()
{
    if (m_strTemp.empty())
        return false;
    if (m_bInPlace)
        return true;
    std::error_code ec;
    std::filesystem::rename(platform::ToFsPath(m_strTemp), platform::ToFsPath(m_strTarget), ec);
    if (ec) {
        Discard();
        return false;
    }
    // The temporary name is gone: Discard now does nothing and a second Commit returns false.
    m_strTemp.clear();
    return true;
}

void ioReplacement::Discard()
{
    if (m_strTemp.empty() || m_bInPlace)
        return;
    std::error_code ec;
    std::filesystem::remove(platform::ToFsPath(m_strTemp), ec);
    m_strTemp.clear();
}

ioOutputFile::ioOutputFile(const std::wstring& path) : m_Replacement(path)
{
    if (!m_Replacement.WritePath().empty())
        m_pFile = std::fopen(platform::ToNativePath(m_Replacement.WritePath()).c_str(), "wb");
}

ioOutputFile::~ioOutputFile() { Discard(); }

void ioOutputFile::Write(const void* data, std::size_t size)
{
    if (!IsGood() || size == 0)
        return;
    if (std::fwrite(data, 1, size, m_pFile) != size)
        m_bGood = false;
}

bool ioOutputFile::Finish()
{
    if (!m_pFile)
        return false;
    // A failed write skips the flush, but fclose below still runs, as it releases the stream and
    // can itself report a late write error.
    const bool flushed = m_bGood && std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    const bool closed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    if (flushed && closed)
        return m_Replacement.Commit();
    m_Replacement.Discard();
    return false;
}

void ioOutputFile::Discard()
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_Replacement.Discard();
}
