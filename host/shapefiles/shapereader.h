// Reading STEP and IGES files into shapes, safe against damaged files: the
// text is checked before the translator takes it, faults inside the
// translator become failures of the read, and each face read is checked
// before it is given out.  What the file held and could not be read is said.
#pragma once

#include <TopoDS_Shape.hxx>

#include <string>

namespace kestora {

struct ShapeFileRead
{
  bool done = false;
  TopoDS_Shape faces;   // the sound faces read, in metres
  std::string reason;   // why nothing was read (names the file)
  std::string leftOut;  // what a partial read left out (names the file); empty when all was read
};

ShapeFileRead ReadShapeFile(const std::string& path, bool iges);

}  // namespace kestora
