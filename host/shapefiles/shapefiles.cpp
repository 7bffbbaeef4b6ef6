// STEP and IGES writing and reading of the part's shapes.  Their libraries
// are large and only an export or an import needs them: the host loads this
// module with the first of these, not with every start.
#include "shapereader.h"

#include <BRepBuilderAPI_Transform.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Writer.hxx>
#include <StepAP214_Protocol.hxx>
#include <StepData_StepWriter.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Shape.hxx>

#include <new>
#include <sstream>
#include <string>

namespace {

bool Fail(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

}  // namespace

// Makes the text of a STEP file (iges false) or an IGES file of shapes,
// given in metres, into *text, with its numbers in unit ("MM", "CM", "M",
// "IN" or "FT") and that unit declared in the file; false with the reason in
// *error when a writer refuses them.  The caller puts the text on disk.
extern "C" __attribute__((visibility("default"))) bool KestoraWriteShapeFile(const TopoDS_Shape& shapes, bool iges,
                                                                             const char* unit, std::string* text,
                                                                             std::string* error)
{
  try {
    // The writers take their shapes in millimetres (the translators' own
    // unit) and convert them to the unit they declare in the file.
    gp_Trsf toMillimetres;
    toMillimetres.SetScale(gp_Pnt(0, 0, 0), 1000.0);
    const TopoDS_Shape scaled = BRepBuilderAPI_Transform(shapes, toMillimetres, true).Shape();
    const std::string fileUnit = unit;
    std::ostringstream out;
    if (!iges) {
      // STEP knows no centimetres here: such parts are written in millimetres.
      Interface_Static::SetCVal("write.step.unit",
                                fileUnit == "CM" ? "MM" : fileUnit == "IN" ? "INCH" : fileUnit.c_str());
      STEPControl_Writer writer;
      if (writer.Transfer(scaled, STEPControl_AsIs) != IFSelect_RetDone)
        return Fail(error, "the STEP writer refused the part's shapes");
      StepData_StepWriter model(writer.Model());
      model.SendModel(new StepAP214_Protocol);
      if (!model.Print(out))
        return Fail(error, "the STEP writer failed");
    } else {
      IGESControl_Controller::Init();
      IGESControl_Writer writer(fileUnit.c_str(), 1);  // faces as trimmed surfaces with their topology
      writer.AddShape(scaled);
      writer.ComputeModel();
      if (!writer.Write(out))
        return Fail(error, "the IGES writer failed");
    }
    *text = std::move(out).str();
    return true;
  } catch (const Standard_Failure& e) {
    return Fail(error, std::string("the geometry writer failed: ") + e.GetMessageString());
  } catch (const std::bad_alloc&) {
    return Fail(error, "not enough memory to write the part's shapes");
  }
}

// Reads a STEP (iges false) or IGES file into *faces (the sound faces, in
// metres, whatever unit the file declares); false with the reason, naming
// the file, in *error when nothing could be read.  What a damaged file held
// and was left out is said in *leftOut (empty when everything was read).
extern "C" __attribute__((visibility("default"))) bool KestoraReadShapeFile(const char* path, bool iges,
                                                                            TopoDS_Shape* faces, std::string* error,
                                                                            std::string* leftOut)
{
  kestora::ShapeFileRead read = kestora::ReadShapeFile(path, iges);
  if (!read.done)
    return Fail(error, read.reason);
  *faces = read.faces;
  if (leftOut)
    *leftOut = read.leftOut;
  return true;
}
