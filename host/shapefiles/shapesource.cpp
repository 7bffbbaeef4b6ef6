/*
 * Opens one file through CFile, copies its whole contents into m_bytes and keeps the handle open
 * as long as the object lives. Open has to succeed before Bytes or OpenFileName mean anything,
 * since both rest on the state it fills. OpenFileName then leads a reader that accepts only names
 * back to the file already open.
 */
#include "shapesource.h"

#include <platform/mfc.h>
#include <platform/path.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>

namespace kestora {

struct ShapeSource::Held
{
  CFile file;
};

ShapeSource::ShapeSource() : m_held(std::make_unique<Held>()) {}
ShapeSource::~ShapeSource() = default;

bool ShapeSource::Open(const std::string& path, std::string* error)
{
  const auto fail = [&](const std::string& why) {
    if (error)
      *error = "cannot read " + path + ": " + why;
    return false;
  };
  CFileException opening;
  if (!m_held->file.Open(platform::FromFsPath(path).c_str(), CFile::modeRead | CFile::typeBinary, &opening))
    return fail(opening.m_cause == CFileException::fileNotFound ? "no such file"
                                                               : "it is no regular file, or it may not be read");
  try {
    const ULONGLONG length = m_held->file.GetLength();
    m_bytes.resize(static_cast<std::size_t>(length));
    for (std::size_t done = 0; done < m_bytes.size();) {
      // Read counts in UINT, so a large file is taken in pieces of at most 1 GiB: 2.5 GiB takes
      // three reads.
      const UINT chunk = static_cast<UINT>(std::min<std::size_t>(m_bytes.size() - done, 1u << 30));
      const UINT got = m_held->file.Read(m_bytes.data() + done, chunk);
      if (got == 0) {
        m_bytes.resize(done);  // cut while it was read
        break;
      }
      done += got;
    }
  } catch (CFileException* e) {
    e->Delete();
    return fail("reading failed");
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to hold it");
  }
  return true;
}

std::string ShapeSource::OpenFileName() const
{
  // Without /proc the file is named again by its path.
  const auto fd = reinterpret_cast<std::intptr_t>(m_held->file.m_hFile) - 1;
  // The handle value is the descriptor plus one: handle 8 gives /proc/self/fd/7.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::error_code ec;
  return std::filesystem::exists(name, ec) ? name : platform::ToNativePath(m_held->file.GetFilePath());
}

}  // namespace kestora
