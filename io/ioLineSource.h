// Line splitting over the reader object's locked byte reads: the file is
// taken in large blocks (one lock per block, not per line) and handed out
// line by line without the line feed; a carriage return before it goes too,
// so the bytes are read untranslated.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "io/ioFileReadWrite.h"

class ioLineSource_c {
public:
    explicit ioLineSource_c(ioFileReadWrite_c& reader, std::size_t block = 1 << 16) : m_Reader(reader), m_Buf(block) {}

    // The next line; false at the end of the file.
    bool Next(std::string_view& line)
    {
        while (true) {
            const char* begin = m_Buf.data() + m_nPos;
            const char* nl = static_cast<const char*>(std::memchr(begin, '\n', m_nEnd - m_nPos));
            if (nl != nullptr) {
                std::size_t len = static_cast<std::size_t>(nl - begin);
                m_nPos += len + 1;
                if (len > 0 && begin[len - 1] == '\r') --len;
                line = std::string_view(begin, len);
                return true;
            }
            if (m_bEof) {
                if (m_nPos == m_nEnd) return false;
                std::size_t len = m_nEnd - m_nPos;
                m_nPos = m_nEnd;
                if (len > 0 && begin[len - 1] == '\r') --len;
                line = std::string_view(begin, len);
                return true;
            }
            Refill();
        }
    }

private:
    void Refill()
    {
        // Keep the unfinished line, grow when it fills the whole block.
        const std::size_t rest = m_nEnd - m_nPos;
        if (rest > 0 && m_nPos > 0) std::memmove(m_Buf.data(), m_Buf.data() + m_nPos, rest);
        m_nPos = 0;
        m_nEnd = rest;
        if (m_nEnd == m_Buf.size()) m_Buf.resize(m_Buf.size() * 2);
        const UINT want = static_cast<UINT>(m_Buf.size() - m_nEnd);
        const UINT got = m_Reader.ReadRawBytesLocked(m_Buf.data() + m_nEnd, want);
        m_nEnd += got;
        if (got == 0) m_bEof = true;
    }

    ioFileReadWrite_c& m_Reader;
    std::vector<char> m_Buf;
    std::size_t m_nPos = 0;
    std::size_t m_nEnd = 0;
    bool m_bEof = false;
};

// Scans up to three numbers the way "%f %f %f" does on a line whose commas,
// semicolons and tabs stand for blanks; returns how many were converted.
int ScanThreeFloats(std::string_view line, float out[3]);
