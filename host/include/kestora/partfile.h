// The part file on disk: one zip container holding the host's own record of
// the document and every named stream the document carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"

namespace kestora {

struct PartFile
{
  // The host's own document record (UTF-8 text, see document.cpp).
  std::string hostRecord;
  // Named streams by name; the bytes are stored as written.
  std::map<std::wstring, std::vector<std::uint8_t>> streams;

  // Reads a container; false with a message in *error on a missing or
  // damaged file (the PartFile is then left empty).
  bool Read(const std::filesystem::path& path, std::string* error);

  // Writes the container to a temporary file beside `path` and renames it
  // over `path`, so a failed save never destroys the file already there.
  bool Write(const std::filesystem::path& path, std::string* error) const;
};

// UTF-8 <-> wide text for names and records (wchar_t holds code points):
// the platform's conversions, each byte that starts no well-formed sequence
// read as U+FFFD.
inline std::string NarrowUtf8(const std::wstring& text) { return platform::ToUtf8(text); }
inline std::wstring WidenUtf8(const std::string& text)
{
  return platform::FromUtf8(text, platform::Utf8Replacement::PerByte);
}

}  // namespace kestora
