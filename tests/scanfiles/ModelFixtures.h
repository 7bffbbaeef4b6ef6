// Small helpers shared by the model-file tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/WinFormat.h"

// Builds paths to the test data, converts UTF-8 text to wide strings, reads files as raw bytes and
// makes temporary folders for the model-file tests.
inline std::string DataPath(const char* name) { return std::string(OMBRIX_DATA_DIR) + "/scanfiles/" + name; }
inline std::wstring WideDataPath(const char* name)
{
    std::string p = DataPath(name);
    return drumlin::Utf8ToWide(p.data(), p.size());
}
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
inline std::string TempFolder()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array. The caller has to
    // remove the folder.
    char tmpl[] = "/tmp/drumlin-model-XXXXXX";
    return mkdtemp(tmpl);
}
inline std::wstring Wide(const std::string& s) { return drumlin::Utf8ToWide(s.data(), s.size()); }
