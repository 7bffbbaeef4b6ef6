// STEP and IGES writing of the part's shapes.  Its libraries are large and
// only an export needs them: the host loads this module with the first
// export, not with every start.
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Shape.hxx>

#include <string>

namespace {

bool Fail(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

}  // namespace

// Writes shapes to path as IGES (iges) or STEP; false with the reason in
// *error when a writer refuses them or the file cannot be written.
extern "C" __attribute__((visibility("default"))) bool KestoraWriteShapeFile(const TopoDS_Shape& shapes,
                                                                             const char* path, bool iges,
                                                                             std::string* error)
{
  const std::string target = path;
  try {
    if (!iges) {
      STEPControl_Writer writer;
      if (writer.Transfer(shapes, STEPControl_AsIs) != IFSelect_RetDone)
        return Fail(error, "the STEP writer refused the part's shapes");
      if (writer.Write(target.c_str()) != IFSelect_RetDone)
        return Fail(error, "cannot write " + target);
      return true;
    }
    IGESControl_Controller::Init();
    IGESControl_Writer writer("MM", 1);  // faces as trimmed surfaces with their topology
    writer.AddShape(shapes);
    writer.ComputeModel();
    if (!writer.Write(target.c_str()))
      return Fail(error, "cannot write " + target);
    return true;
  } catch (const Standard_Failure& e) {
    return Fail(error, std::string("the geometry writer failed: ") + e.GetMessageString());
  }
}
