// STEP and IGES writing of the part's shapes.  Its libraries are large and
// only an export needs them: the host loads this module with the first
// export, not with every start.
#include <BRepBuilderAPI_Transform.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Reader.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Reader.hxx>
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

// Writes shapes, given in metres, to path as IGES (iges) or STEP with its
// numbers in unit ("MM", "CM", "M", "IN" or "FT") and that unit declared in
// the file; false with the reason in *error when a writer refuses them or
// the file cannot be written.
extern "C" __attribute__((visibility("default"))) bool KestoraWriteShapeFile(const TopoDS_Shape& shapes,
                                                                             const char* path, bool iges,
                                                                             const char* unit, std::string* error)
{
  const std::string target = path;
  try {
    // The writers take their shapes in millimetres (the translators' own
    // unit) and convert them to the unit they declare in the file.
    gp_Trsf toMillimetres;
    toMillimetres.SetScale(gp_Pnt(0, 0, 0), 1000.0);
    const TopoDS_Shape scaled = BRepBuilderAPI_Transform(shapes, toMillimetres, true).Shape();
    const std::string fileUnit = unit;
    if (!iges) {
      // STEP knows no centimetres here: such parts are written in millimetres.
      Interface_Static::SetCVal("write.step.unit",
                                fileUnit == "CM" ? "MM" : fileUnit == "IN" ? "INCH" : fileUnit.c_str());
      STEPControl_Writer writer;
      if (writer.Transfer(scaled, STEPControl_AsIs) != IFSelect_RetDone)
        return Fail(error, "the STEP writer refused the part's shapes");
      if (writer.Write(target.c_str()) != IFSelect_RetDone)
        return Fail(error, "cannot write " + target);
      return true;
    }
    IGESControl_Controller::Init();
    IGESControl_Writer writer(fileUnit.c_str(), 1);  // faces as trimmed surfaces with their topology
    writer.AddShape(scaled);
    writer.ComputeModel();
    if (!writer.Write(target.c_str()))
      return Fail(error, "cannot write " + target);
    return true;
  } catch (const Standard_Failure& e) {
    return Fail(error, std::string("the geometry writer failed: ") + e.GetMessageString());
  }
}

// Reads a STEP (iges false) or IGES file into *shapes, in metres whatever
// unit the file declares; false with the reason in *error when the file
// cannot be read or holds no shape.
extern "C" __attribute__((visibility("default"))) bool KestoraReadShapeFile(const char* path, bool iges,
                                                                            TopoDS_Shape* shapes, std::string* error)
{
  const std::string source = path;
  try {
    // The readers give their shapes in millimetres.
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");
    TopoDS_Shape read;
    if (iges) {
      IGESControl_Controller::Init();
      IGESControl_Reader reader;
      if (reader.ReadFile(source.c_str()) != IFSelect_RetDone)
        return Fail(error, "cannot read " + source + " as IGES");
      reader.TransferRoots();
      read = reader.OneShape();
    } else {
      STEPControl_Reader reader;
      if (reader.ReadFile(source.c_str()) != IFSelect_RetDone)
        return Fail(error, "cannot read " + source + " as STEP");
      reader.TransferRoots();
      read = reader.OneShape();
    }
    if (read.IsNull())
      return Fail(error, source + " holds no shape");
    gp_Trsf toMetres;
    toMetres.SetScale(gp_Pnt(0, 0, 0), 0.001);
    *shapes = BRepBuilderAPI_Transform(read, toMetres, true).Shape();
    return true;
  } catch (const Standard_Failure& e) {
    return Fail(error, std::string("the geometry reader failed: ") + e.GetMessageString());
  }
}
