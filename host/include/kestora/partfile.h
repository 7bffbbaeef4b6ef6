// The part file on disk: one zip container holding the host's own record of
// the document and every named stream the document carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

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

// A part file held open for reading: Open reads the document record and the
// list of streams; a stream's bytes stay in the file until ReadStream
// inflates them straight into the caller's buffer, or WritePartFile copies
// them into another part file as they are stored.  The file stays open, so a
// part file saved over it later does not change what is read.
class PartArchive
{
public:
  // Null with a message in *error on a missing or damaged file.  Any zip
  // whose entries are stored or deflated opens.
  static std::shared_ptr<const PartArchive> Open(const std::filesystem::path& path, std::string* error);
  ~PartArchive();
  PartArchive(const PartArchive&) = delete;
  PartArchive& operator=(const PartArchive&) = delete;

  // The host's own document record (UTF-8 text, see document.cpp).
  const std::string& HostRecord() const { return m_record; }

  std::size_t StreamCount() const;
  const std::wstring& StreamName(std::size_t stream) const;
  // The stream's size as the file states it, believable for its stored size.
  std::uint64_t StreamSize(std::size_t stream) const;
  // Reads the whole stream into out, which has room for StreamSize bytes;
  // false when the stored bytes are damaged (out then holds no meaning).
  bool ReadStream(std::size_t stream, std::uint8_t* out) const;

  struct Entry;  // where and how an entry is stored

private:
  PartArchive();
  friend bool CopyArchivedStream(const PartArchive&, std::size_t, void*, const std::string&);

  int m_fd = -1;
  std::string m_record;
  std::vector<Entry> m_streams;
};

// Writes `bytes` to a temporary file beside `path`, flushes it to the disk
// and renames it over `path`: a failed write (a full disk) leaves the file
// that was there as it was.
bool WriteFileReplacing(const std::filesystem::path& path, std::string_view bytes, std::string* error);

// One stream for WritePartFile: bytes in memory, or a stream of an open
// part file, copied as it is stored there.
struct PartStreamSource
{
  std::span<const std::uint8_t> bytes;
  const PartArchive* archive = nullptr;
  std::size_t stream = 0;
};

// Writes a part file to a temporary file beside `path` and renames it over
// `path`, so a failed save never destroys the file already there.  No copy
// of the streams is made.
bool WritePartFile(const std::filesystem::path& path, std::string_view hostRecord,
                   const std::map<std::wstring, PartStreamSource>& streams, std::string* error,
                   const PartFileWriteOptions& options = {});

// A part file read whole into memory.
struct PartFile
{
  // The host's own document record (UTF-8 text, see document.cpp).
  std::string hostRecord;
  // Named streams by name; the bytes are stored as written.
  std::map<std::wstring, std::vector<std::uint8_t>> streams;

  // Reads a container; false with a message in *error on a missing or
  // damaged file (the PartFile is then left empty).
  bool Read(const std::filesystem::path& path, std::string* error);

  // Writes the container as WritePartFile does.
  bool Write(const std::filesystem::path& path, std::string* error, const PartFileWriteOptions& options = {}) const;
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
