// The part file on disk: one zip container holding the host's own record of
// the document and every named stream the document carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestora {

// How the streams of a part file are written.
struct PartFileWriteOptions
{
  // zlib level of the stream entries, 1 (fastest) to 9; 0 stores them as
  // they are.
  int level = 1;
  // Threads that deflate; 0: one per hardware thread.  The bytes written do
  // not depend on it.
  int threads = 0;
};

struct PartFile
{
  // The host's own document record (UTF-8 text, see document.cpp).
  std::string hostRecord;
  // Named streams by name; the bytes are stored as written.
  std::map<std::wstring, std::vector<std::uint8_t>> streams;

  // Reads a container; false with a message in *error on a missing or
  // damaged file (the PartFile is then left empty).  Any zip whose entries
  // are stored or deflated reads.
  bool Read(const std::filesystem::path& path, std::string* error);

  // Writes the container to a temporary file beside `path` and renames it
  // over `path`, so a failed save never destroys the file already there.
  bool Write(const std::filesystem::path& path, std::string* error, const PartFileWriteOptions& options = {}) const;
};

// PartFile::Write on bytes the caller keeps: no copy of the streams is made.
bool WritePartFile(const std::filesystem::path& path, std::string_view hostRecord,
                   const std::map<std::wstring, std::span<const std::uint8_t>>& streams, std::string* error,
                   const PartFileWriteOptions& options = {});

// UTF-8 <-> wide text for names and records (wchar_t holds code points).
std::string NarrowUtf8(const std::wstring& text);
std::wstring WidenUtf8(const std::string& text);

}  // namespace kestora
