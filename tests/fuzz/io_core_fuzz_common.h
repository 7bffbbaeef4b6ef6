// Shared by the io_core libFuzzer harnesses: the input goes to a scratch
// file that a reader object opens the way the importer does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "io/ioFileReadWrite.h"
#include "kernel/ReEntity.h"

inline std::wstring IoCoreScratchPath(const char* ext)
{
    const std::string p = "/tmp/io-core-fuzz-" + std::to_string(getpid()) + ext;
    return std::wstring(p.begin(), p.end());
}

inline bool IoCoreWriteScratch(const std::wstring& path, const uint8_t* data, size_t size)
{
    const std::string p(path.begin(), path.end());
    FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

// A reader with its own entities freed at the end (no model is bound).
struct IoCoreFuzzReader : ioFileReadWrite_c {
    IoCoreFuzzReader(const std::wstring& path, bool binary)
    {
        m_dUnitFactor = 1.0;
        opened = m_File.Open(path.c_str(), CFile::modeRead | (binary ? CFile::typeBinary : CFile::typeText)) != 0;
    }
    ~IoCoreFuzzReader() override
    {
        for (ReEntity* e : m_vecEntities) delete e;
    }
    bool opened = false;
};
