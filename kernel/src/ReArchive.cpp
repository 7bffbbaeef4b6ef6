/*
 * Serializes values into one growing byte buffer and reads them back through a cursor. The writer
 * appends; a block is a 64-bit length, patched in once its contents are known, so BeginBlock and
 * EndBlock go in pairs. The reader checks each request against the bytes left. The first failure
 * clears m_bOk and later reads fail as well, so a caller can read a whole record and check the
 * state once at the end.
 */
#include "kernel/ReArchive.h"

#include <fstream>
#include <iterator>

void ReArchiveWriter::WriteBytes(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_Buffer.insert(m_Buffer.end(), p, p + size);
}

void ReArchiveWriter::Reserve(std::size_t size)
{
    // Compared with the spare capacity, because capacity is never below size and this subtraction
    // cannot wrap.
    if (size > m_Buffer.capacity() - m_Buffer.size())
        m_Buffer.reserve(m_Buffer.size() + size);
}

void ReArchiveWriter::WriteString(const std::wstring& s)
{
    // Code points as 32-bit values: exact on every platform whatever wchar_t is.
    Write<std::uint64_t>(s.size());
    for (wchar_t c : s)
        Write<std::uint32_t>(static_cast<std::uint32_t>(c));
}

std::size_t ReArchiveWriter::BeginBlock()
{
    std::size_t mark = m_Buffer.size();
    Write<std::uint64_t>(0);
    return mark;
}

void ReArchiveWriter::EndBlock(std::size_t mark)
{
    // The length leaves out its own 8 bytes: a mark of 100 and a buffer now 120 long give 12.
    std::uint64_t length = m_Buffer.size() - mark - sizeof(std::uint64_t);
    std::memcpy(m_Buffer.data() + mark, &length, sizeof(length));
}

bool ReArchiveWriter::SaveToFile(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(m_Buffer.data()), static_cast<std::streamsize>(m_Buffer.size()));
    // Closing flushes the stream first, so a write that fails only at the flush still shows in the
    // returned state.
    out.close();
    return static_cast<bool>(out);
}

ReArchiveReader::ReArchiveReader(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (p != nullptr)
        m_Buffer.assign(p, p + size);
}

ReArchiveReader ReArchiveReader::FromFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ReArchiveReader failed(std::vector<std::uint8_t>{});
        failed.Fail();
        return failed;
    }
    // Read whole in one go (the size first): a backup of a large mesh is
    // hundreds of megabytes.
    std::vector<std::uint8_t> bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    bool ok = static_cast<bool>(in) && size >= 0;
    // An empty file skips the read and gives a valid reader with nothing in it.
    if (ok && size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        // A file cut meanwhile reads short: what was read is what the reader sees.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        ok = !in.bad();
    }
    ReArchiveReader reader(std::move(bytes));
    if (!ok)
        reader.Fail();
    return reader;
}

bool ReArchiveReader::ReadBytes(void* data, std::size_t size)
{
    // Written as a subtraction because m_nPos + size could wrap for a huge size.
    if (!m_bOk || size > m_Buffer.size() - m_nPos) {
        m_bOk = false;
        if (size != 0)
            std::memset(data, 0, size);
        return false;
    }
    if (size != 0)
        std::memcpy(data, m_Buffer.data() + m_nPos, size);
    m_nPos += size;
    return true;
}

std::size_t ReArchiveReader::ReadCount(std::size_t elementSize)
{
    std::uint64_t n = Read<std::uint64_t>();
    if (!m_bOk)
        return 0;
    std::size_t rest = m_Buffer.size() - m_nPos;
    // Dividing avoids overflow in n * elementSize. With 40 bytes left and 4-byte elements, a count
    // above 10 is refused before a caller reserves memory for it.
    if (elementSize != 0 && n > rest / elementSize) {
        m_bOk = false;
        return 0;
    }
    if (elementSize == 0 && n > rest)  // elements of unknown size take at least a byte
    {
        m_bOk = false;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

bool ReArchiveReader::ReadString(std::wstring& s)
{
    std::size_t n = ReadCount(sizeof(std::uint32_t));
    s.clear();
    s.reserve(n);
    for (std::size_t i = 0; i < n && m_bOk; ++i)
        s.push_back(static_cast<wchar_t>(Read<std::uint32_t>()));
    if (!m_bOk)
        s.clear();
    return m_bOk;
}

std::size_t ReArchiveReader::BeginBlock()
{
    std::size_t n = ReadCount(1);
    // ReadCount has bounded n by the bytes left, so the end lies inside the buffer. The 0 of a
    // failure is not used as a position, since EndBlock tests m_bOk first.
    return m_bOk ? m_nPos + n : 0;
}

bool ReArchiveReader::EndBlock(std::size_t end, bool skipRest)
{
    if (!m_bOk)
        return false;
    if (m_nPos == end)
        return true;
    // Steps over trailing contents the caller did not read. A cursor already past the end means
    // the contents overran their block, and that fails.
    if (skipRest && m_nPos < end && end <= m_Buffer.size()) {
        m_nPos = end;
        return true;
    }
    m_bOk = false;
    return false;
}
