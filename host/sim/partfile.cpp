// Part-file container on minizip.
#include "kestora/partfile.h"

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace kestora {

namespace {

constexpr const char* kRecordEntry = "Kestora/Document";
constexpr const char* kStreamPrefix = "Streams/";

bool Fail(std::string* error, std::string message)
{
  if (error)
    *error = std::move(message);
  return false;
}

bool ReadCurrentEntry(unzFile zip, std::vector<std::uint8_t>& out, std::uint64_t expected)
{
  if (unzOpenCurrentFile(zip) != UNZ_OK)
    return false;
  out.clear();
  // The size comes from the file: reserve no more than a sane amount up front.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 64u << 20)));
  std::uint8_t buffer[65536];
  int got = 0;
  while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
    out.insert(out.end(), buffer, buffer + got);
  // unzCloseCurrentFile checks the CRC once the whole entry was read.
  const int closed = unzCloseCurrentFile(zip);
  return got == 0 && closed == UNZ_OK && out.size() == expected;
}

bool WriteEntry(zipFile zip, const std::string& name, const void* data, std::size_t size)
{
  zip_fileinfo info{};
  if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION) != ZIP_OK)
    return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  bool ok = true;
  // zipWriteInFileInZip takes an unsigned length: write in bounded pieces.
  for (std::size_t done = 0; ok && done < size;) {
    const std::size_t piece = std::min<std::size_t>(size - done, 1u << 30);
    ok = zipWriteInFileInZip(zip, bytes + done, static_cast<unsigned>(piece)) == ZIP_OK;
    done += piece;
  }
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

bool PartFile::Read(const std::filesystem::path& path, std::string* error)
{
  hostRecord.clear();
  streams.clear();
  unzFile zip = unzOpen64(path.c_str());
  if (!zip)
    return Fail(error, "cannot open part file " + path.string());
  bool haveRecord = false;
  bool ok = true;
  std::string message;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024] = {};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      message = "damaged entry list";
      break;
    }
    const std::string entry = name;
    std::vector<std::uint8_t> bytes;
    if (!ReadCurrentEntry(zip, bytes, info.uncompressed_size)) {
      ok = false;
      message = "damaged entry " + entry;
      break;
    }
    if (entry == kRecordEntry) {
      hostRecord.assign(bytes.begin(), bytes.end());
      haveRecord = true;
    } else if (entry.rfind(kStreamPrefix, 0) == 0) {
      streams[WidenUtf8(entry.substr(std::char_traits<char>::length(kStreamPrefix)))] = std::move(bytes);
    }
  }
  unzClose(zip);
  if (ok && !haveRecord) {
    ok = false;
    message = "no document record";
  }
  if (!ok) {
    hostRecord.clear();
    streams.clear();
    return Fail(error, path.string() + ": not a part file (" + message + ")");
  }
  return true;
}

bool PartFile::Write(const std::filesystem::path& path, std::string* error) const
{
  std::filesystem::path temp = path;
  temp += ".saving";
  zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zip)
    return Fail(error, "cannot write " + temp.string());
  bool ok = WriteEntry(zip, kRecordEntry, hostRecord.data(), hostRecord.size());
  for (const auto& [name, bytes] : streams) {
    if (!ok)
      break;
    ok = WriteEntry(zip, kStreamPrefix + NarrowUtf8(name), bytes.data(), bytes.size());
  }
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return Fail(error, "cannot write part file " + path.string());
  }
  return true;
}

}  // namespace kestora
