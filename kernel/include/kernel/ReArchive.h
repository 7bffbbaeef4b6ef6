// Binary archives of the kernel: little-endian, length-checked, versioned.
//
// A writer collects bytes in memory and can store them in a file; a reader
// works on a byte buffer (or a file read whole) and never reads past its end:
// a read beyond the end, or a count the remaining bytes cannot hold, puts the
// reader into the failed state, after which every read yields zero and Ok()
// answers false.  Loaders check Ok() and report failure.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the archive writes values in the machine's byte order, which must be little-endian");

class ReArchiveWriter {
public:
    ReArchiveWriter() = default;

    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    void Write(T value)
    {
        WriteBytes(&value, sizeof(T));
    }
    void WriteBool(bool value) { Write<std::uint8_t>(value ? 1 : 0); }
    void WriteBytes(const void* data, std::size_t size);
    // A 64-bit count followed by the elements' raw bytes.
    template <class T>
        requires std::is_trivially_copyable_v<T>
    void WriteArray(const T* data, std::size_t count)
    {
        Write<std::uint64_t>(count);
        if (count != 0)
            WriteBytes(data, count * sizeof(T));
    }
    template <class T>
    void WriteVector(const std::vector<T>& v)
    {
        WriteArray(v.data(), v.size());
    }
    void WriteString(const std::wstring& s);
    // Room for `size` more bytes, taken before a long series of writes so
    // that the buffer is not moved again and again as it grows.  Room kept
    // unwritten costs address space only.
    void Reserve(std::size_t size);

    // Nested blocks: BeginBlock writes a placeholder length that EndBlock fills
    // in, so a reader can check a block's size or skip it.
    std::size_t BeginBlock();
    void EndBlock(std::size_t mark);

    const std::vector<std::uint8_t>& Buffer() const { return m_Buffer; }
    std::size_t Size() const { return m_Buffer.size(); }
    bool SaveToFile(const std::string& path) const;

private:
    std::vector<std::uint8_t> m_Buffer;
};

class ReArchiveReader {
public:
    explicit ReArchiveReader(std::vector<std::uint8_t> buffer) : m_Buffer(std::move(buffer)) {}
    ReArchiveReader(const void* data, std::size_t size);
    // Reads the whole file; a missing or unreadable file gives a failed reader.
    static ReArchiveReader FromFile(const std::string& path);

    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    T Read()
    {
        T value{};
        ReadBytes(&value, sizeof(T));
        return value;
    }
    template <class T>
        requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    bool Read(T& value)
    {
        value = Read<T>();
        return m_bOk;
    }
    bool ReadBool() { return Read<std::uint8_t>() != 0; }
    bool ReadBytes(void* data, std::size_t size);
    // Count of a following array whose elements take elementSize bytes each;
    // fails (and gives 0) when the rest of the buffer cannot hold them.
    std::size_t ReadCount(std::size_t elementSize);
    template <class T>
        requires std::is_trivially_copyable_v<T>
    bool ReadVector(std::vector<T>& v)
    {
        std::size_t n = ReadCount(sizeof(T));
        v.resize(n);
        if (n != 0)
            ReadBytes(v.data(), n * sizeof(T));
        if (!m_bOk)
            v.clear();
        return m_bOk;
    }
    bool ReadString(std::wstring& s);

    // Reads a block written by BeginBlock/EndBlock; returns its end offset (0
    // when the length does not fit).  EndBlock checks that the loader consumed
    // exactly the block, or skips what it left when skipRest is set.
    std::size_t BeginBlock();
    bool EndBlock(std::size_t end, bool skipRest = false);

    bool Ok() const { return m_bOk; }
    void Fail() { m_bOk = false; }
    std::size_t Position() const { return m_nPos; }
    std::size_t Remaining() const { return m_bOk ? m_Buffer.size() - m_nPos : 0; }
    bool AtEnd() const { return m_nPos == m_Buffer.size(); }

private:
    std::vector<std::uint8_t> m_Buffer;
    std::size_t m_nPos = 0;
    bool m_bOk = true;
};
