// A STEP or IGES file opened for the translator: opened as every reader of
// ours opens its input (a FIFO, a device or a folder is refused at once,
// never waited on), its bytes read for the checks made before translation,
// and the open file kept, so that the translator reads that very file.
#pragma once

#include <memory>
#include <string>

namespace kestora {

class ShapeSource
{
public:
  ShapeSource();
  ~ShapeSource();
  ShapeSource(const ShapeSource&) = delete;
  ShapeSource& operator=(const ShapeSource&) = delete;

  // False with the reason in *error when the file cannot be opened or read.
  bool Open(const std::string& path, std::string* error);
  const std::string& Bytes() const { return m_bytes; }
  // A name under which the open file itself is opened again.
  std::string OpenFileName() const;

private:
  struct Held;
  std::unique_ptr<Held> m_held;
  std::string m_bytes;
};

}  // namespace kestora
