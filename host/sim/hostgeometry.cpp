// What a user does with host geometry (planes, sketches, extrusions, boxes,
// export) and how the view draws the part's bodies.
#include "app.h"
#include "kestora/partfile.h"
#include "geometry.h"
#include "workers.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <OSD_Parallel.hxx>
#include <Poly_Triangle.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <GL/gl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

namespace kestora {

namespace {

// The constant false result lets a caller record the message and give up in one return statement.
// Functions that return a pointer use it with the comma operator, as in "Fail(...), nullptr". A
// null `error` means that the caller does not want the text.
bool Fail(std::string* error, const std::string& message)
{
  if (error)
    *error = message;
  return false;
}

// Reads three consecutive doubles, so &p[3] of a nine-number array gives its second point. The
// callers below clear the VARIANT with VariantClear once the document call has returned.
VARIANT Point(const double* xyz)
{
  VARIANT v;
  DoublesToVariant({xyz[0], xyz[1], xyz[2]}, &v);
  return v;
}

// Null stands both for no active document and for an active document that is not a part; `error`
// holds the same message in both cases.
Document* ActivePart(App& app, std::string* error)
{
  Document* doc = app.Active();
  if (!doc || doc->kind != kDocPart)
    return Fail(error, "host geometry is made in parts"), nullptr;
  return doc;
}

// A non-null result guarantees that `activeSketch` is set, which SketchPointAt relies on when it
// dereferences it. If ActivePart has already failed, its message is kept, because the second test
// needs a document.
Document* Sketching(App& app, std::string* error)
{
  Document* doc = ActivePart(app, error);
  if (doc && !doc->activeSketch)
    return Fail(error, "no sketch is being edited"), nullptr;
  return doc;
}

// S_FALSE passes SUCCEEDED but counts as a failure here, so a document call that ends with it is
// reported to the user as an error.
bool Done(HRESULT hr, const std::string& what, std::string* error)
{
  return SUCCEEDED(hr) && hr != S_FALSE ? true : Fail(error, what + " failed: " + HresultText(hr));
}

}  // namespace

bool Host::InsertPlaneThroughPoints(const std::array<double, 9>& p, std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  VARIANT a = Point(&p[0]), b = Point(&p[3]), c = Point(&p[6]);
  Ref<IKestoraFeature> plane;
  // The result is held until the three VARIANTs are cleared, so that they are released whether the
  // call worked or not.
  const HRESULT hr = doc->InsertPlaneThroughPoints(a, b, c, 1, plane.Out());
  VariantClear(&a);
  VariantClear(&b);
  VariantClear(&c);
  return Done(hr, "a plane through the three points", error);
}

bool Host::InsertAxisThroughPoints(const std::array<double, 6>& p, std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  VARIANT a = Point(&p[0]), b = Point(&p[3]);
  Ref<IKestoraFeature> axis;
  const HRESULT hr = doc->InsertAxisThroughPoints(a, b, axis.Out());
  VariantClear(&a);
  VariantClear(&b);
  return Done(hr, "an axis through the two points", error);
}

bool Host::StartSpaceSketch(std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  // Starting a sketch here or in StartPlaneSketch requires that none is open; the drawing methods
  // below require the opposite.
  if (doc->activeSketch)
    return Fail(error, "a sketch is being edited already");
  return Done(doc->StartSpaceSketch(), "a 3D sketch", error);
}

bool Host::StartPlaneSketch(std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  if (doc->activeSketch)
    return Fail(error, "a sketch is being edited already");
  return Done(doc->OpenPlaneSketch(1), "a sketch on the selection", error);
}

bool Host::SketchLine(const std::array<double, 6>& e, std::string* error)
{
  Document* doc = Sketching(*m_app, error);
  Ref<IKestoraSketchSegment> s;
  // When Sketching returns null it has already set the error, so the short circuit returns false
  // without calling the document.
  return doc && Done(doc->DrawLine(e[0], e[1], e[2], e[3], e[4], e[5], s.Out()), "the line", error);
}

bool Host::SketchArc(const std::array<double, 9>& a, std::string* error)
{
  Document* doc = Sketching(*m_app, error);
  Ref<IKestoraSketchSegment> s;
  return doc && Done(doc->DrawArc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], 1, s.Out()), "the arc", error);
}

bool Host::SketchCircle(const std::array<double, 4>& c, std::string* error)
{
  Document* doc = Sketching(*m_app, error);
  Ref<IKestoraSketchSegment> s;
  return doc && Done(doc->DrawCircle(c[0], c[1], c[2], c[3], s.Out()), "the circle", error);
}

bool Host::SketchPointAt(const std::array<double, 3>& p, std::string* error)
{
  Document* doc = Sketching(*m_app, error);
  if (!doc)
    return false;
  // The line, arc and circle hand their numbers on unchanged; a point first goes through the
  // active sketch's ToSketch, and DrawPoint gets the converted coordinates.
  const auto local = doc->activeSketch->ToSketch(p);
  Ref<IKestoraSketchPoint> point;
  return Done(doc->DrawPoint(local[0], local[1], local[2], point.Out()), "the point", error);
}

// Needs an active part but does not ask for an open sketch, so what gets extruded is up to the
// document. `depth` is passed on without a check here.
bool Host::Extrude(double depth, bool surface, std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  if (surface)
    return Done(doc->AddExtrudedSurface(1, 0, 0, 0, 0, depth, 0.0, 0, 0, 0, 0, 0.0, 0.0, 0, 0, 0, 0),
                "the extruded surface", error);
  Ref<IKestoraFeature> f;
  return Done(doc->AddExtrusion(1, 0, 1, 0, 0, depth, 0.0, 0, 0, 1, 1, 0.0, 0.0, 1, 1, 1, 1, 1, 1, f.Out()),
              "the extrusion", error);
}

// The first three numbers are a corner, the last three the sizes along X, Y and Z from it: {1, 2,
// 3, 10, 20, 30} spans (1, 2, 3) to (11, 22, 33).
bool Host::MakeBox(const std::array<double, 6>& b, std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  // This has to be tested apart from the sign, since an infinite size would pass the "greater than
  // zero" test below.
  for (double v : b)
    if (!std::isfinite(v))
      return Fail(error, "box numbers must be finite");
  if (!(b[3] > 0) || !(b[4] > 0) || !(b[5] > 0))
    return Fail(error, "box sizes must be positive");
  // Open Cascade reports failure by throwing, for example for a positive size below its own
  // tolerance. The exception is turned into the usual false and message here.
  try {
    auto body = MakeObject<Body>(BRepPrimAPI_MakeBox(gp_Pnt(b[0], b[1], b[2]), b[3], b[4], b[5]).Shape());
    Ref<IKestoraFeature> f;
    return Done(doc->AddBodyFeature(static_cast<IKestoraBody*>(body.get()), 1, 1, f.Out()), "the box", error);
  } catch (const Standard_Failure& e) {
    return Fail(error, std::string("the box failed: ") + e.GetMessageString());
  }
}

bool Host::SelectFace(const std::wstring& name, int index, std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  Feature* f = doc->FindFeature(name);
  // A feature that exists but has no shape, such as one holding just a sketch, is refused in the
  // same way as an unknown name.
  if (!f || !f->shape) {
    // Name what could be picked, so that the user finds the right name.
    std::string shaped;
    for (const auto& other : doc->features)
      if (other->shape && !other->deleted)
        shaped += (shaped.empty() ? "" : ", ") + NarrowUtf8(other->name);
    return Fail(error, "no feature with a shape named " + NarrowUtf8(name) +
                           (shaped.empty() ? "; the part has no feature with a shape"
                                           : "; features with a shape: " + shaped));
  }
  // The body is built to number the faces. The numbers run from 1, so a shape with six faces
  // accepts 1 to 6.
  auto body = MakeObject<Body>(f->shape->shape);
  if (index < 1 || index > body->faces.Extent())
    return Fail(error, "no face " + std::to_string(index) + " in " + NarrowUtf8(name) +
                           (body->faces.Extent() == 0 ? ", which has no faces"
                                                      : ", which has faces 1 to " + std::to_string(body->faces.Extent())));
  auto face = MakeObject<Face>(body.get(), index);
  doc->SelectObject(static_cast<IKestoraFace*>(face.get()), kSelFace, false, 0);
  // Fired after the selection has been made, so that a listener that asks for the selection finds
  // the new face in it.
  doc->Fire(kPartSelectionChange);
  return true;
}

std::vector<std::pair<Ref<IUnknown>, long>> FeaturePartsForSelection(Feature& feature, const std::wstring& which)
{
  std::vector<std::pair<Ref<IUnknown>, long>> out;
  // "vK": the K-th vertex of the feature's shape.
  if (which.size() > 1 && which[0] == L'v' && feature.shape) {
    wchar_t* end = nullptr;
    // The whole text after the "v" must be a number: "v12" gives 12, while "v3x" leaves `end` at
    // the "x" and selects nothing.
    const long k = std::wcstol(which.c_str() + 1, &end, 10);
    TopTools_IndexedMapOfShape vertices;
    // The map holds each distinct vertex once, however many edges share it, so a box has vertices
    // 1 to 8. K is a position in this map.
    TopExp::MapShapes(feature.shape->shape, TopAbs_VERTEX, vertices);
    if (end && *end == 0 && k >= 1 && k <= vertices.Extent()) {
      auto vertex = MakeObject<Vertex>(TopoDS::Vertex(vertices(static_cast<int>(k))), feature.doc);
      out.emplace_back(Ref<IUnknown>(static_cast<IKestoraVertex*>(vertex.get())), kSelVertex);
    }
    // Returned even when no vertex was found, so that a bad "v" request does not go on to be read
    // as a segment or face number.
    return out;
  }
  // Zero stands for all parts and is reached through "*" alone, because a typed number below 1 is
  // turned away. "3" asks for the third part; "0", "3a" and an empty text give an empty list.
  long index = 0;
  if (which != L"*") {
    wchar_t* end = nullptr;
    index = std::wcstol(which.c_str(), &end, 10);
    if (which.empty() || !end || *end || index < 1)
      return out;
  }
  const auto wanted = [index](long k) { return index == 0 || index == k; };
  const Ref<IKestoraSketch> asked = QueryAs<IKestoraSketch>(feature.sketch.get(), IID_IKestoraSketch);
  // A sketch takes precedence over a shape: the numbers then mean its segments, counted from 1,
  // and the function returns without looking at faces, even if no segment matched.
  if (auto* sketch = dynamic_cast<Sketch*>(asked.get())) {
    for (std::size_t k = 0; k < sketch->segments.size(); ++k)
      if (wanted(static_cast<long>(k) + 1))
        out.emplace_back(Ref<IUnknown>(static_cast<IKestoraSketchSegment*>(sketch->segments[k].get())), kSelSketchSegment);
    return out;
  }
  if (feature.shape) {
    // The faces are numbered by a Body built from the shape, just as in SelectFace, so a number
    // means the same face in both.
    auto body = MakeObject<Body>(feature.shape->shape);
    for (int k = 1; k <= body->faces.Extent(); ++k)
      if (wanted(k)) {
        auto face = MakeObject<Face>(body.get(), k);
        out.emplace_back(Ref<IUnknown>(static_cast<IKestoraFace*>(face.get())), kSelFace);
      }
  }
  return out;
}

// The STEP and IGES writer and reader, from the module beside this library
// (KestoraShapeFiles.so), loaded with the first export or import: their
// libraries are not loaded with every start of the host.
namespace {

// A function of the shape-file module, loaded once; null when it cannot be.
void* ShapeFileSymbol(const char* name)
{
  // The initializer runs once, even with several threads. A failed load is remembered as well, so
  // it is not tried again while the process runs. The handle is not closed here, which keeps the
  // function pointers taken from it valid.
  static void* const handle = []() -> void* {
    Dl_info self{};
    // Asking for the library that contains this very function yields its path on disk, so the
    // module is found wherever the host is installed and whatever the working directory is.
    if (!::dladdr(reinterpret_cast<void*>(&ShapeFileSymbol), &self) || !self.dli_fname)
      return nullptr;
    const std::filesystem::path module = std::filesystem::path(self.dli_fname).parent_path() / "KestoraShapeFiles.so";
    // RTLD_NOW resolves the module's symbols at once, so a missing dependency shows up as a failed
    // load instead of in the middle of an export. RTLD_LOCAL keeps its symbols out of the lookup
    // for other libraries.
    return ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  }();
  return handle ? ::dlsym(handle, name) : nullptr;
}

using ShapeFileWriter = bool (*)(const TopoDS_Shape& shapes, bool iges, const char* unit, std::string* text,
                                 std::string* error);

ShapeFileWriter LoadShapeFileWriter(std::string* error)
{
  // The lookup happens once, but the test below runs at each call, so a later caller also gets the
  // message when the writer is missing.
  static const auto writer = reinterpret_cast<ShapeFileWriter>(ShapeFileSymbol("KestoraWriteShapeFile"));
  if (!writer)
    Fail(error, "the STEP and IGES writer (KestoraShapeFiles.so) could not be loaded");
  return writer;
}

// Whether `path` names a STEP or IGES file by its extension (any case), and which.
bool ShapeFileKind(const std::filesystem::path& path, bool& iges)
{
  // "Part.STEP" becomes ".step", which is accepted with `iges` false. `iges` is also false for an
  // unknown extension, so the return value has to be checked first.
  std::wstring ext = path.extension().wstring();
  for (auto& c : ext)
    c = static_cast<wchar_t>(std::towlower(c));
  iges = ext == L".igs" || ext == L".iges";
  return iges || ext == L".step" || ext == L".stp";
}

using ShapeFileReader = bool (*)(const char* path, bool iges, TopoDS_Shape* faces, std::string* error,
                                 std::string* leftOut);

ShapeFileReader LoadShapeFileReader(std::string* error)
{
  static const auto reader = reinterpret_cast<ShapeFileReader>(ShapeFileSymbol("KestoraReadShapeFile"));
  if (!reader)
    Fail(error, "the STEP and IGES reader (KestoraShapeFiles.so) could not be loaded");
  return reader;
}

}  // namespace

bool Host::ImportGeometry(const std::filesystem::path& path, std::string* error, std::string* leftOut)
{
  // Cleared before the first possible failure, so that the caller does not read the text of an
  // earlier import.
  if (leftOut)
    leftOut->clear();
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  bool iges = false;
  if (!ShapeFileKind(path, iges))
    return Fail(error, "geometry is read from .step, .stp, .igs or .iges");
  const ShapeFileReader read = LoadShapeFileReader(error);
  if (!read)
    return false;
  // The default messenger is shared by the whole process, and the printers are not put back
  // afterwards.
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  TopoDS_Shape faces;
  if (!read(path.string().c_str(), iges, &faces, error, leftOut))
    return false;
  // One surface feature a face, as the file's faces came.
  for (TopExp_Explorer f(faces, TopAbs_FACE); f.More(); f.Next()) {
    // Each face gets a HostShape of its own, so the new features can be hidden or deleted
    // independently. Current() carries the placement gathered on the way down from the compound,
    // so the face stays where the file put it.
    auto held = std::make_shared<HostShape>();
    held->shape = f.Current();
    doc->AddShapeFeature(L"Surface", L"Imported Surface", held);
  }
  return true;
}

bool Host::ExportGeometry(const std::filesystem::path& path, std::string* error)
{
  Document* doc = ActivePart(*m_app, error);
  if (!doc)
    return false;
  bool iges = false;
  if (!ShapeFileKind(path, iges))
    return Fail(error, "geometry is written as .step, .stp, .igs or .iges");
  // The file replaces a file, never a FIFO or a device (writing one would
  // wait for a reader, or never end).
  std::error_code ec;
  // The status follows symbolic links, so a link to a device is refused as well. A path that does
  // not exist yet passes, because exists() is then false.
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return Fail(error, "cannot write " + path.string() + ": it is no regular file");
  // The file carries its numbers in the part's length unit and declares it.
  long unit = kUnitMillimetre;
  // `unit` is set beforehand, so millimetres remain if the query does not write a value.
  doc->QueryLengthUnit(&unit);
  // Indexed by the unit's value, so the order must match the unit constants from kUnitMillimetre
  // to kUnitFoot. A value outside that range is written as "MM".
  static const char* const kFileUnits[] = {"MM", "CM", "M", "IN", "FT"};
  const char* fileUnit = unit >= kUnitMillimetre && unit <= kUnitFoot ? kFileUnits[unit] : "MM";
  const TopoDS_Shape shapes = PartShapes(*doc, iges);
  // Looking for an edge instead of a face lets a part made of curves alone be exported too.
  TopExp_Explorer any(shapes, TopAbs_EDGE);
  if (!any.More())
    return Fail(error, "the part has no geometry to write");
  // Loaded after the checks on the path and the part, so a request that fails them does not bring
  // in the module.
  const ShapeFileWriter write = LoadShapeFileWriter(error);
  if (!write)
    return false;
  // The writers' statistics are not the user's concern.
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  // The writer fills a string in memory, so a failure while the text is being made leaves an
  // existing file untouched.
  std::string text;
  if (!write(shapes, iges, fileUnit, &text, error))
    return false;
  // Written beside the old file and put in its place whole.
  return WriteFileReplacing(path, text, error);
}

// Hidden features are listed with `shown` false; features with neither a shape nor a sketch are
// left out. Without an active document the list is empty.
std::vector<Host::ShapeInfo> Host::Shapes() const
{
  std::vector<ShapeInfo> out;
  Document* doc = m_app->Active();
  if (!doc)
    return out;
  for (const auto& f : doc->features) {
    ShapeInfo info;
    info.name = f->name;
    info.kind = f->kind;
    info.shown = !f->hidden;
    if (f->shape) {
      const TopoDS_Shape& s = f->shape->shape;
      // Maps count a shared subshape once: a box gives 6 faces and 12 edges, although walking it
      // face by face meets each edge twice.
      TopTools_IndexedMapOfShape solids, faces, edges;
      TopExp::MapShapes(s, TopAbs_SOLID, solids);
      TopExp::MapShapes(s, TopAbs_FACE, faces);
      TopExp::MapShapes(s, TopAbs_EDGE, edges);
      info.solids = solids.Extent();
      info.faces = faces.Extent();
      info.edges = edges.Extent();
      info.valid = ShapeIsValid(s);
      // The exact box of a body of many free-form faces takes seconds: it is
      // made face by face on several threads (the union of the faces' exact
      // boxes and those of the edges and vertices outside faces), while one
      // thread measures the area and volume.
      TopTools_IndexedMapOfShape loose;
      // The third argument of the explorer skips what lies inside that kind of shape: first edges
      // within faces, then vertices within edges.
      for (TopExp_Explorer e(s, TopAbs_EDGE, TopAbs_FACE); e.More(); e.Next())
        loose.Add(e.Current());
      for (TopExp_Explorer v(s, TopAbs_VERTEX, TopAbs_EDGE); v.More(); v.Next())
        loose.Add(v.Current());
      // Item 0 measures, items 1 to F are the faces, and the rest are loose pieces. With 6 faces
      // and 2 loose edges there are 9 items, and item 7 is loose(1).
      const std::size_t parts = 1 + static_cast<std::size_t>(faces.Extent() + loose.Extent());
      std::vector<Bnd_Box> boxes(parts);
      // No lock is needed: `boxes` has its full size beforehand, each item writes its own entry,
      // and item 0 alone writes to `info`.
      ForEachItem(ThreadsFor(0, parts), parts, [&](int, std::size_t i) {
        if (i == 0) {
          GProp_GProps surface, volume;
          BRepGProp::SurfaceProperties(s, surface);
          info.area = surface.Mass();
          // Volume is measured for shapes with solids; for an open sheet it would have no meaning,
          // so it keeps its initial value.
          if (info.solids > 0) {
            BRepGProp::VolumeProperties(s, volume);
            info.volume = volume.Mass();
          }
        } else if (i <= static_cast<std::size_t>(faces.Extent())) {
          // The final false tells Open Cascade to ignore any triangulation, so the box does not
          // depend on whether the shape has been drawn or how finely.
          BRepBndLib::AddOptimal(faces(static_cast<int>(i)), boxes[i], false);
        } else {
          BRepBndLib::AddOptimal(loose(static_cast<int>(i) - faces.Extent()), boxes[i], false);
        }
      });
      // boxes[0] belongs to the measuring item and stays void; adding a void box changes nothing.
      Bnd_Box box;
      for (const Bnd_Box& b : boxes)
        box.Add(b);
      // Get() throws on a void box, as an empty shape would leave here.
      if (!box.IsVoid())
        box.Get(info.low[0], info.low[1], info.low[2], info.high[0], info.high[1], info.high[2]);
    } else if (f->sketch) {
      auto sk = QueryAs<IKestoraSketch>(f->sketch.get(), IID_IKestoraSketch);
      info.segments = static_cast<int>(static_cast<Sketch*>(sk.get())->segments.size());
      info.valid = true;
    } else {
      continue;
    }
    out.push_back(info);
  }
  return out;
}

// --- drawing ----------------------------------------------------------------------------

namespace {

// The model-space edges of a shown sketch feature's segments (none for
// other features); construction geometry marked in `construction`.
std::vector<TopoDS_Edge> SketchEdges(const Feature& f, std::vector<bool>* construction = nullptr)
{
  std::vector<TopoDS_Edge> edges;
  if (!f.sketch || f.hidden || f.suppressed || f.deleted)
    return edges;
  auto sk = QueryAs<IKestoraSketch>(f.sketch.get(), IID_IKestoraSketch);
  if (!sk)
    return edges;
  for (const auto& s : static_cast<Sketch*>(sk.get())->segments)
    if (auto e = SegmentEdge(*s.get())) {
      // The flag is added along with the edge, and a segment that yields no edge adds neither. The
      // two lists therefore stay in step, and DrawHostCurves can read both with one index.
      edges.push_back(*e);
      if (construction)
        construction->push_back(s->construction);
    }
  return edges;
}

void DrawEdge(const TopoDS_Edge& e, double deflection)
{
  // A degenerated edge, such as the pole of a sphere, has no curve in space to sample.
  if (BRep_Tool::Degenerated(e))
    return;
  BRepAdaptor_Curve curve(e);
  // Sampled before glBegin, so giving up on a failed curve does not leave a primitive open. The
  // number of points follows from the curvature and the allowed distance between chord and curve.
  GCPnts_QuasiUniformDeflection points(curve, deflection);
  if (!points.IsDone())
    return;
  glBegin(GL_LINE_STRIP);
  for (int k = 1; k <= points.NbPoints(); ++k) {
    const gp_Pnt p = points.Value(k);
    glVertex3d(p.X(), p.Y(), p.Z());
  }
  glEnd();
}

}  // namespace

// False means that nothing visible has an extent; `low` and `high` are then left as they were.
// Both drawing functions stop in that case and otherwise derive their curve tolerance from this
// box.
bool ShapeExtent(const Document& doc, std::array<double, 3>& low, std::array<double, 3>& high)
{
  Bnd_Box box;
  for (const auto& f : doc.features) {
    if (f->shape && !f->hidden && !f->suppressed)
      BRepBndLib::Add(f->shape->shape, box);
    for (const auto& e : SketchEdges(*f.get()))
      BRepBndLib::Add(e, box);
  }
  if (box.IsVoid())
    return false;
  box.Get(low[0], low[1], low[2], high[0], high[1], high[2]);
  return true;
}

namespace {

// A shape's faces as triangles with their normals, in the current colour (or
// depth only, when colour writes are off).
void DrawFaces(const TopoDS_Shape& shape)
{
  glBegin(GL_TRIANGLES);
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face& face = TopoDS::Face(ex.Current());
    TopLoc_Location location;
    // A face without a mesh is passed over, so TriangulateForDrawing has to run on the shape
    // before this.
    Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
    if (mesh.IsNull())
      continue;
    // Mesh nodes are stored in the face's own frame; the location moves them to where the face
    // sits in the shape.
    const gp_Trsf t = location.Transformation();
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    for (int i = 1; i <= mesh->NbTriangles(); ++i) {
      int a, b, c;
      mesh->Triangle(i).Get(a, b, c);
      // Swapping two corners flips the normal computed below. For (0,0,0), (1,0,0), (0,1,0) it is
      // (0,0,1); with the last two exchanged it is (0,0,-1), which is what a reversed face needs.
      if (reversed)
        std::swap(b, c);
      const gp_Pnt pa = mesh->Node(a).Transformed(t), pb = mesh->Node(b).Transformed(t),
                   pc = mesh->Node(c).Transformed(t);
      // One flat normal for the triangle, with a length of twice its area. It is not scaled to
      // unit length here, so lighting relies on the GL_NORMALIZE that DrawHostShapes enables.
      const gp_Vec n = gp_Vec(pa, pb).Crossed(gp_Vec(pa, pc));
      glNormal3d(n.X(), n.Y(), n.Z());
      glVertex3d(pa.X(), pa.Y(), pa.Z());
      glVertex3d(pb.X(), pb.Y(), pb.Z());
      glVertex3d(pc.X(), pc.Y(), pc.Z());
    }
  }
  glEnd();
}

// Splits the work between the two drawing functions: DrawHostShapes draws edges of shapes with
// faces, DrawHostCurves those of shapes without, so no shape's edges are drawn by both.
bool HasFaces(const TopoDS_Shape& shape)
{
  return TopExp_Explorer(shape, TopAbs_FACE).More();
}

// A face over the whole of its B-spline surface (a patch made into a
// sheet): one wire, its parameter box the surface's own, every edge on a
// side of that box.
Handle(Geom_BSplineSurface) WholeSplineFace(const TopoDS_Face& face)
{
  TopLoc_Location location;
  // This form of Surface() leaves the location out, so the spline is in the face's own frame, the
  // same one its mesh nodes use. The cast gives null for other kinds of surface.
  Handle(Geom_BSplineSurface) spline = Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(face, location));
  if (spline.IsNull() || spline->IsUPeriodic() || spline->IsVPeriodic())
    return nullptr;
  int wires = 0;
  for (TopExp_Explorer w(face, TopAbs_WIRE); w.More(); w.Next())
    ++wires;
  // A second wire would be a hole, which a grid over the whole parameter box would cover up.
  if (wires != 1)
    return nullptr;
  double u0, u1, v0, v1;
  spline->Bounds(u0, u1, v0, v1);
  // The tolerance grows with the parameter range: 1e-9 for a range up to 1, and 1e-6 for a range
  // of 1000.
  const double eps = 1e-9 * std::max({1.0, u1 - u0, v1 - v0});
  const auto onSide = [&](const gp_Pnt2d& p) {
    return std::fabs(p.X() - u0) <= eps || std::fabs(p.X() - u1) <= eps || std::fabs(p.Y() - v0) <= eps ||
           std::fabs(p.Y() - v1) <= eps;
  };
  // The middle is tested besides the ends because a diagonal trim would pass on its ends alone: in
  // a unit square both lie on sides, but its middle (0.5, 0.5) does not.
  for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
    double a, b;
    Handle(Geom2d_Curve) pcurve = BRep_Tool::CurveOnSurface(TopoDS::Edge(e.Current()), face, a, b);
    if (pcurve.IsNull() || !onSide(pcurve->Value(a)) || !onSide(pcurve->Value(b)) ||
        !onSide(pcurve->Value(0.5 * (a + b))))
      return nullptr;
  }
  return spline;
}

// Steps along one direction of a patch: the knots and a few steps in each
// knot span (more for a higher degree), each step halved where a chord
// along the iso-lines at the sides and the middle of the other direction
// strays from the surface by more than `deflection`; at most 129 in all.
std::vector<double> GridSteps(const Handle(Geom_BSplineSurface)& spline, bool alongU, double deflection)
{
  double u0, u1, v0, v1;
  spline->Bounds(u0, u1, v0, v1);
  const double low = alongU ? u0 : v0, high = alongU ? u1 : v1;
  const double across[3] = {alongU ? v0 : u0, alongU ? 0.5 * (v0 + v1) : 0.5 * (u0 + u1), alongU ? v1 : u1};
  const TColStd_Array1OfReal& knots = alongU ? spline->UKnots() : spline->VKnots();
  // Degree 3 gives 6 steps in each knot span, degree 1 gives 2.
  const int per = std::max(2, 2 * (alongU ? spline->UDegree() : spline->VDegree()));
  std::vector<double> steps;
  for (int k = knots.Lower(); k < knots.Upper(); ++k) {
    // Clipped to the surface's bounds, since the knots of an unclamped spline reach beyond them.
    // Spans that vanish by this are skipped.
    const double a = std::max(knots(k), low), b = std::min(knots(k + 1), high);
    if (b > a)
      for (int i = 0; i < per; ++i)
        steps.push_back(a + (b - a) * i / per);
  }
  // Each span leaves out its own end, so a shared knot appears once and the upper bound has to be
  // added. A cubic with knots 0, 1, 2 starts with 2 * 6 + 1 = 13 steps.
  steps.push_back(high);
  const auto at = [&](double t, double s) { return alongU ? spline->Value(t, s) : spline->Value(s, t); };
  // Compares the surface at the middle parameter with the middle of the chord, on three iso-lines;
  // one that is too far off is enough to split the step.
  const auto strays = [&](double a, double b) {
    for (double s : across) {
      const gp_Pnt pa = at(a, s), pb = at(b, s), pm = at(0.5 * (a + b), s);
      const gp_Pnt chord((pa.XYZ() + pb.XYZ()) * 0.5);
      if (pm.Distance(chord) > deflection)
        return true;
    }
    return false;
  };
  constexpr std::size_t kMost = 129;
  for (bool split = true; split && steps.size() < kMost;) {
    split = false;
    std::vector<double> finer{steps.front()};
    for (std::size_t i = 1; i < steps.size(); ++i) {
      // The sum is the size the list would reach without further splits, so splitting while it is
      // below 129 can bring it to 129 but not past it.
      if (finer.size() + (steps.size() - i) < kMost && strays(steps[i - 1], steps[i])) {
        finer.push_back(0.5 * (steps[i - 1] + steps[i]));
        split = true;
      }
      finer.push_back(steps[i]);
    }
    steps.swap(finer);
  }
  // Many knot spans can exceed the limit before any splitting. A cubic with 50 spans starts with
  // 301 steps, which dropping every second one reduces to 151 and then 76.
  while (steps.size() > kMost) {
    std::vector<double> thinned;
    for (std::size_t i = 0; i < steps.size(); i += 2)
      thinned.push_back(steps[i]);
    // With an even count the last step falls out. It is put back because the grid would otherwise
    // stop short of the patch's side.
    if (thinned.back() != high)
      thinned.push_back(high);
    steps.swap(thinned);
  }
  return steps;
}

// The face's own grid over its parameters as its triangulation.
void GridTriangulate(const TopoDS_Face& face, const Handle(Geom_BSplineSurface)& spline, double deflection)
{
  const std::vector<double> us = GridSteps(spline, true, deflection);
  const std::vector<double> vs = GridSteps(spline, false, deflection);
  const int nu = static_cast<int>(us.size()), nv = static_cast<int>(vs.size());
  // One node for each pair of steps and two triangles for each cell: 3 by 4 steps give 12 nodes
  // and 2 * 2 * 3 = 12 triangles. The last argument reserves room for the parameters set below.
  Handle(Poly_Triangulation) mesh = new Poly_Triangulation(nu * nv, 2 * (nu - 1) * (nv - 1), true);
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      // Nodes are numbered from 1 with v running fastest: with nv = 4, i = 1 and j = 2 is node 7.
      // The next step in v is thus +1 and the next in u is +nv.
      const int at = i * nv + j + 1;
      mesh->SetNode(at, spline->Value(us[i], vs[j]));
      mesh->SetUVNode(at, gp_Pnt2d(us[i], vs[j]));
    }
  int t = 1;
  for (int i = 0; i + 1 < nu; ++i)
    for (int j = 0; j + 1 < nv; ++j) {
      // Both triangles run so that their normal follows the u direction crossed with the v
      // direction, the surface's own normal. DrawFaces turns them round for a reversed face.
      const int a = i * nv + j + 1, b = (i + 1) * nv + j + 1;
      mesh->SetTriangle(t++, Poly_Triangle(a, b, b + 1));
      mesh->SetTriangle(t++, Poly_Triangle(a, b + 1, a + 1));
    }
  mesh->Deflection(deflection);
  // The mesh goes into the data that copies of a TopoDS_Face share, so the shape being drawn gets
  // it even though a copy of its face is passed in.
  BRep_Builder().UpdateFace(face, mesh);
}

}  // namespace

// A face over a whole patch shows the patch's own grid (cheap, on every
// core) instead of the mesher's triangles.
void TriangulateForDrawing(const TopoDS_Shape& shape, double deflection)
{
  std::vector<std::pair<TopoDS_Face, Handle(Geom_BSplineSurface)>> grids;
  bool others = false;
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face& face = TopoDS::Face(ex.Current());
    TopLoc_Location location;
    // A face that already has a mesh keeps it, whatever deflection is asked for now. Repeated
    // drawing thus costs little after the first time.
    if (!BRep_Tool::Triangulation(face, location).IsNull())
      continue;
    Handle(Geom_BSplineSurface) spline = WholeSplineFace(face);
    if (spline.IsNull())
      others = true;
    else
      grids.emplace_back(face, spline);
  }
  OSD_Parallel::For(0, static_cast<int>(grids.size()), [&](int i) {
    // Caught inside the loop body so that a failing face does not stop the parallel loop; it
    // simply stays without a mesh.
    try {
      GridTriangulate(grids[static_cast<std::size_t>(i)].first, grids[static_cast<std::size_t>(i)].second,
                      deflection);
    } catch (const Standard_Failure&) {
      // Left to the mesher below.
    }
  });
  // A grid that failed leaves its face without a triangulation, which is how it is noticed here
  // and handed to the mesher.
  for (const auto& g : grids) {
    TopLoc_Location location;
    others = others || BRep_Tool::Triangulation(g.first, location).IsNull();
  }
  // The mesher takes the whole shape. The deflection is absolute (false: not relative to edge
  // size), 0.3 is the angular limit in radians, and the last argument lets it use several threads.
  if (others)
    BRepMesh_IncrementalMesh(shape, deflection, false, 0.3, true);
}

namespace {

void DrawShapeEdges(const TopoDS_Shape& shape, double deflection)
{
  // The map drops repeats, so an edge between two faces is drawn once: 12 edges for a box instead
  // of 24.
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  for (int i = 1; i <= edges.Extent(); ++i)
    DrawEdge(TopoDS::Edge(edges(i)), deflection);
}

bool Drawn(const Feature& f)
{
  return f.shape && !f.hidden && !f.suppressed;
}

}  // namespace

void DrawHostShapes(const Document& doc, long mode)
{
  std::array<double, 3> low{}, high{};
  if (!ShapeExtent(doc, low, high))
    return;
  // The floor keeps the deflections above zero when the extent is practically a single point.
  const double size = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2], 1e-9});
  // Saves the state changed below, colour mask and matrix mode included. The matching pop stands
  // after the catch block, so it also runs when a shape throws.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  // The normals from DrawFaces have the length of a cross product and must be scaled to unit
  // length for the lighting.
  glEnable(GL_NORMALIZE);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  // Lights the back of a face as well, which matters for open sheets that can be seen from both
  // sides.
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  // The light sits with the viewer.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // The last component 0 makes this a direction instead of a position. OpenGL transforms it by the
  // matrix current at the call, hence the identity matrix around it.
  const GLfloat direction[4] = {0.3f, 0.4f, 1.0f, 0.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glPopMatrix();
  // Pushes filled faces slightly back in depth, so that edges lying exactly on them are not broken
  // up by them.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 1.0f);
  // Shaded modes draw the faces lit; the hidden-line modes draw them into
  // depth only, so that they hide the edges (and whatever the add-in draws)
  // behind them; wireframe draws no faces.  Shaded draws no edges.
  const bool shaded = mode == kDisplayShaded || mode == kDisplayShadedEdges;
  const bool faces = mode != kDisplayWireframe;
  // For a part 0.2 across, edges may stray 0.0002 from their curves, and the face meshes below
  // 0.0004.
  const double deflection = 0.001 * size;
  try {
    for (const auto& f : doc.features)
      if (Drawn(*f.get()) && faces && HasFaces(f->shape->shape))
        TriangulateForDrawing(f->shape->shape, 0.002 * size);
    glDisable(GL_LIGHTING);
    glLineWidth(1.5f);
    // Hidden lines greyed: every edge grey first; the visible ones are drawn
    // again in the edge colour once the faces are in the depth buffer.
    if (mode == kDisplayHiddenGreyed) {
      // With the depth test off, depth is not written either, so the grey edges do not get in the
      // way of the faces and edges drawn afterwards.
      glDisable(GL_DEPTH_TEST);
      glColor3ub(160, 164, 172);
      for (const auto& f : doc.features)
        if (Drawn(*f.get()) && HasFaces(f->shape->shape))
          DrawShapeEdges(f->shape->shape, deflection);
      glEnable(GL_DEPTH_TEST);
    }
    if (faces) {
      if (shaded)
        glEnable(GL_LIGHTING);
      else
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      for (const auto& f : doc.features)
        if (Drawn(*f.get())) {
          glColor3ub(f->kind == L"Surface" ? 190 : 170, 180, f->kind == L"Surface" ? 120 : 205);
          DrawFaces(f->shape->shape);
        }
      // Must come before the edges: with colour writes still off, the hidden-line modes would show
      // none of them.
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glDisable(GL_LIGHTING);
    }
    // Edges over the faces.
    if (mode != kDisplayShaded) {
      // Tested against the depth the faces left behind, so edges behind a face stay hidden.
      // Wireframe has drawn no faces, so there the part hides none of its own edges.
      glColor3ub(30, 30, 40);
      for (const auto& f : doc.features)
        if (Drawn(*f.get()) && HasFaces(f->shape->shape))
          DrawShapeEdges(f->shape->shape, deflection);
    }
  } catch (const Standard_Failure&) {
    // A shape that cannot be meshed is left out of the picture.
  }
  glPopAttrib();
}

void DrawHostCurves(const Document& doc, double scale)
{
  std::array<double, 3> low{}, high{};
  if (!ShapeExtent(doc, low, high))
    return;
  const double deflection = 0.001 * std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2], 1e-9});
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDisable(GL_LIGHTING);
  glLineWidth(2.0f);
  try {
    // Curves (shapes of edges only) keep their depth, drawn a few pixels
    // nearer the viewer: a curve on a scan shows over the scan's facets,
    // and whatever stands in front of it still hides it.
    glEnable(GL_DEPTH_TEST);
    // Lets a curve win over something already drawn at exactly the same depth.
    glDepthFunc(GL_LEQUAL);
    GLdouble modelView[16];
    // The shift has to act after the view's own transformation, so the matrix is rebuilt as
    // translation times the saved one. The viewer looks along -Z, hence a positive Z brings the
    // curves closer.
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // `scale` must not be zero. A scale of 2000 gives a shift of 0.002, so the shift shrinks as
    // the scale grows.
    glTranslated(0, 0, 4.0 / scale);
    glMultMatrixd(modelView);
    glColor3ub(30, 30, 40);
    for (const auto& f : doc.features)
      if (Drawn(*f.get()) && !HasFaces(f->shape->shape))
        DrawShapeEdges(f->shape->shape, deflection);
    glPopMatrix();
    // Sketches as their curves, over everything: drawn geometry in the
    // sketch colour, construction geometry dashed.
    glDisable(GL_DEPTH_TEST);
    glColor3ub(20, 60, 220);
    // The low eight bits are on and each is repeated twice, giving dashes of 16 pixels with gaps
    // of 16. The pattern has no effect until stippling is enabled for an edge.
    glLineStipple(2, 0x00FF);
    for (const auto& f : doc.features) {
      // A fresh list for each feature, because SketchEdges appends to it and the index must match
      // that feature's edges.
      std::vector<bool> construction;
      const auto edges = SketchEdges(*f.get(), &construction);
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (construction[i])
          glEnable(GL_LINE_STIPPLE);
        DrawEdge(edges[i], deflection);
        // Switched off after each edge, so that a dashed construction line does not make the next
        // one dashed too.
        glDisable(GL_LINE_STIPPLE);
      }
    }
  } catch (const Standard_Failure&) {
    // A curve that cannot be sampled is left out of the picture.
  }
  glPopAttrib();
}

// Null when there is no active document, no feature of that name, or a feature without a sketch.
IKestoraSketch* Host::FeatureSketch(const std::wstring& feature) const
{
  Document* doc = m_app->Active();
  Feature* f = doc ? doc->FindFeature(feature) : nullptr;
  if (!f || !f->sketch)
    return nullptr;
  IKestoraSketch* out = nullptr;
  QueryAs<IKestoraSketch>(f->sketch.get(), IID_IKestoraSketch).CopyTo(&out);
  return out;
}

}  // namespace kestora
