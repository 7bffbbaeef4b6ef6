#include "io/ioOutputFile.h"

#include <platform/text.h>

ioOutputFile::ioOutputFile(const std::wstring& path) : m_strPath(platform::ToUtf8(path))
{
    m_pFile = std::fopen(m_strPath.c_str(), "wb");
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
    const bool flushed = m_bGood && std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    const bool closed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    if (flushed && closed)
        return true;
    std::remove(m_strPath.c_str());
    return false;
}

void ioOutputFile::Discard()
{
    if (!m_pFile)
        return;
    std::fclose(m_pFile);
    m_pFile = nullptr;
    std::remove(m_strPath.c_str());
}
