#include "shapereader.h"

#include "shapescan.h"
#include "shapesource.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Reader.hxx>
#include <IGESGeom_BoundedSurface.hxx>
#include <IGESGeom_TrimmedSurface.hxx>
#include <IGESSolid_Face.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Interface_InterfaceModel.hxx>
#include <XSControl_WorkSession.hxx>
#include <Interface_Static.hxx>
#include <OSD.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StepShape_Face.hxx>
#include <StepShape_OrientedFace.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <csignal>
#include <memory>
#include <cmath>
#include <mutex>
#include <new>
#include <sstream>

namespace kestora {

namespace {

// While it lives, faults (an access violation, a bus error, an arithmetic
// or illegal-instruction trap) raised anywhere in the process become the
// translator's own failures at the nearest point that catches them, by the
// translator library's handlers; the handlers the process had are put back
// afterwards.  Other signals keep theirs.  The handlers run on a stack of
// their own, so that a stack overflow (a file whose entities refer to
// themselves sends the translator into endless recursion) is caught too:
// on the exhausted stack the handler itself would fault and the process die.
class FaultsToFailures
{
public:
  FaultsToFailures() : m_stack(new char[kStackSize])
  {
    for (int s = 1; s < kSignals; ++s)
      ::sigaction(s, nullptr, &m_saved[s]);
    OSD::SetSignal(OSD_SignalMode_Set, false);
    for (int s = 1; s < kSignals; ++s)
      if (!IsFault(s) && s != SIGKILL && s != SIGSTOP)
        ::sigaction(s, &m_saved[s], nullptr);
    stack_t own = {};
    own.ss_sp = m_stack.get();
    own.ss_size = kStackSize;
    m_ownStack = ::sigaltstack(&own, &m_savedStack) == 0;
    if (m_ownStack)
      for (int s = 1; s < kSignals; ++s)
        if (IsFault(s)) {
          struct sigaction handler;
          ::sigaction(s, nullptr, &handler);
          handler.sa_flags |= SA_ONSTACK;
          ::sigaction(s, &handler, nullptr);
        }
  }
  ~FaultsToFailures()
  {
    for (int s = 1; s < kSignals; ++s)
      if (IsFault(s))
        ::sigaction(s, &m_saved[s], nullptr);
    if (m_ownStack)
      ::sigaltstack(&m_savedStack, nullptr);
  }
  FaultsToFailures(const FaultsToFailures&) = delete;
  FaultsToFailures& operator=(const FaultsToFailures&) = delete;

private:
  static constexpr int kSignals = 32;
  static constexpr std::size_t kStackSize = 256 * 1024;
  static bool IsFault(int s) { return s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL; }
  struct sigaction m_saved[kSignals] = {};
  std::unique_ptr<char[]> m_stack;
  stack_t m_savedStack = {};
  bool m_ownStack = false;
};

// Faces the file's model declares (the faces a complete read gives).
int DeclaredFaces(const Handle(Interface_InterfaceModel) & model, bool iges)
{
  int faces = 0;
  if (model.IsNull())
    return 0;
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient)& e = model->Value(i);
    if (iges ? e->IsKind(STANDARD_TYPE(IGESSolid_Face)) || e->IsKind(STANDARD_TYPE(IGESGeom_TrimmedSurface)) ||
                   e->IsKind(STANDARD_TYPE(IGESGeom_BoundedSurface))
             : e->IsKind(STANDARD_TYPE(StepShape_Face)) && !e->IsKind(STANDARD_TYPE(StepShape_OrientedFace)))
      ++faces;
  }
  return faces;
}

// Entities the translator could not load from the file's text.
int DamagedEntities(XSControl_Reader& reader)
{
  int damaged = 0;
  Interface_CheckIterator checks = reader.WS()->ModelCheckList(false);
  for (checks.Start(); checks.More(); checks.Next())
    if (checks.Value()->HasFailed())
      ++damaged;
  return damaged;
}

// A face fit to enter a part: valid by the checker, with finite bounds.
bool SoundFace(const TopoDS_Shape& face)
{
  if (!BRepCheck_Analyzer(face).IsValid())
    return false;
  Bnd_Box box;
  BRepBndLib::Add(face, box);
  if (box.IsVoid())
    return false;
  double b[6];
  box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
  for (double v : b)
    if (!std::isfinite(v))
      return false;
  return true;
}

std::string Faces(int n)
{
  return std::to_string(n) + (n == 1 ? " face" : " faces");
}

// The translation itself, its faults turned into Standard_Failure.
void Translate(XSControl_Reader& reader, const ShapeSource& source, const std::string& path, bool iges,
               ShapeFileRead& out)
{
  OCC_CATCH_SIGNALS
  const char* kind = iges ? "IGES" : "STEP";
  IFSelect_ReturnStatus status;
  if (iges) {
    if (const std::string problem = IgesFileProblem(source.OpenFileName()); !problem.empty()) {
      out.reason = "cannot read " + path + ": " + problem;
      return;
    }
    status = reader.ReadFile(source.OpenFileName().c_str());
  } else {
    std::istringstream in(source.Bytes());
    status = reader.ReadStream(path.c_str(), in);
  }
  if (status != IFSelect_RetDone) {
    out.reason = "cannot read " + path + " as " + kind + ": the file is damaged";
    return;
  }
  const int roots = reader.NbRootsForTransfer();
  const int transferred = reader.TransferRoots();
  const int declared = DeclaredFaces(reader.Model(), iges);
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(reader.OneShape(), TopAbs_FACE, faces);
  BRep_Builder builder;
  TopoDS_Compound kept;
  builder.MakeCompound(kept);
  int sound = 0;
  for (int i = 1; i <= faces.Extent(); ++i)
    if (SoundFace(faces(i))) {
      builder.Add(kept, faces(i));
      ++sound;
    }
  if (sound == 0) {
    const int damaged = DamagedEntities(reader);
    out.reason = path + " holds no face that could be read" +
                 (faces.Extent() > 0 ? " (" + Faces(faces.Extent()) + " failed the geometry check)"
                  : damaged > 0      ? " (" + std::to_string(damaged) + " of its entities were not readable)"
                                     : "");
    return;
  }
  const int total = std::max(declared, faces.Extent());
  if (sound < total)
    out.leftOut = path + ": " + std::to_string(sound) + " of " + Faces(total) + " read; " +
                  std::to_string(total - sound) + (total - sound == 1 ? " is" : " are") +
                  " damaged and left out";
  else if (transferred < roots)
    out.leftOut = path + ": " + std::to_string(roots - transferred) + " of " + std::to_string(roots) +
                  " shapes could not be read and are left out";
  else if (const int damaged = DamagedEntities(reader); damaged > 0)
    out.leftOut = path + ": every face was read; " + std::to_string(damaged) + " of the file's entities " +
                  (damaged == 1 ? "was" : "were") + " not readable and " + (damaged == 1 ? "is" : "are") + " left out";
  // The translators give millimetres.
  gp_Trsf toMetres;
  toMetres.SetScale(gp_Pnt(0, 0, 0), 0.001);
  out.faces = BRepBuilderAPI_Transform(kept, toMetres, true).Shape();
  out.done = true;
}

}  // namespace

ShapeFileRead ReadShapeFile(const std::string& path, bool iges)
{
  ShapeFileRead out;
  ShapeSource source;
  if (!source.Open(path, &out.reason))
    return out;
  // The translators' settings, state and the process's fault handlers are
  // shared: one read at a time.
  static std::mutex reading;
  const std::lock_guard<std::mutex> lock(reading);
  if (!iges)
    if (const std::string problem = StepTextProblem(source.Bytes()); !problem.empty()) {
      out.reason = "cannot read " + path + ": " + problem;
      return out;
    }
  const FaultsToFailures faults;
  try {
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");
    if (iges) {
      IGESControl_Controller::Init();
      IGESControl_Reader reader;
      Translate(reader, source, path, true, out);
    } else {
      STEPControl_Reader reader;
      Translate(reader, source, path, false, out);
    }
  } catch (const Standard_Failure& e) {
    out = ShapeFileRead{};
    out.reason = "cannot read " + path + ": the translator failed (" + e.DynamicType()->Name() +
                 (*e.GetMessageString() ? std::string(": ") + e.GetMessageString() : std::string()) + ")";
  } catch (const std::bad_alloc&) {
    out = ShapeFileRead{};
    out.reason = "cannot read " + path + ": not enough memory";
  }
  return out;
}

}  // namespace kestora
