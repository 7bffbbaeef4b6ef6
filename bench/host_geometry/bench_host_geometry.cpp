// Knitting 500 fitted sheets into one body through the host's modeler,
// beside BRepBuilderAPI_Sewing alone on the same sheets; closest points on a
// trimmed B-spline face through the face interface, 100 000 points a run.
// Each row reports wall and CPU time; the process's peak memory is printed
// at the end.
#include "kestora/host.h"

#include <platform/atl.h>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Face.hxx>

#include <benchmark/benchmark.h>

#include "BenchFigures.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int kRows = 20, kColumns = 25;  // 500 sheets

// A fixed formula, so the host's sheets and the directly made faces get identical poles.
double Height(double x, double y) { return 0.4 * std::sin(0.7 * x) * std::cos(0.5 * y) + 0.05 * x; }

// The bicubic Bezier patch (i, j) of a height field: neighbours share their
// boundary poles, so their edges meet exactly.
std::vector<double> PatchPoles(int i, int j)
{
  // Pole (u, v) starts at (v * 4 + u) * 3, and the fixture relies on this layout. The heights
  // serve as control points, so the surface is sure to meet the height field just at the patch
  // corners.
  std::vector<double> poles;  // V outer, U inner
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      // At u = 3 patch i gives x = i + 1, exactly what patch i + 1 gives at u = 0, so the shared
      // poles are equal to the last bit. The same holds for y between columns.
      const double x = i + u / 3.0, y = j + v / 3.0;
      poles.insert(poles.end(), {x, y, Height(x, y)});
    }
  return poles;
}

CComVariant Doubles(const std::vector<double>& values)
{
  // The variant owns the array once parray is set, and its destructor frees it. Temporaries passed
  // to a modeler call therefore last until that call has returned.
  CComVariant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    double d = values[i];
    SafeArrayPutElement(a, &i, &d);
  }
  v.vt = VT_ARRAY | VT_R8;
  v.parray = a;
  return v;
}

CComVariant Longs(const std::vector<long>& values)
{
  CComVariant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    // VT_I4 elements are 32 bits wide while long may be 64, so the value is narrowed before its
    // address is handed over for copying.
    LONG l = static_cast<LONG>(values[i]);
    SafeArrayPutElement(a, &i, &l);
  }
  v.vt = VT_ARRAY | VT_I4;
  v.parray = a;
  return v;
}

struct Fixture
{
  // Declared first so that it is destroyed last, after the modeler and the sheets have released
  // their interfaces.
  kestora::Host host;
  CComPtr<IKestoraModeler> modeler;
  std::vector<CComPtr<IKestoraBody>> sheets;  // through the host
  std::vector<TopoDS_Face> faces;             // the same patches made directly
  Fixture()
  {
    host.Application()->QueryModeler(&modeler);
    // The host takes the knots written out in full, 4 poles + order 4 = 8 values. The Open CASCADE
    // surface takes the distinct knots 0 and 1 with multiplicity 4 each, which is the same knot
    // vector.
    const std::vector<double> knots{0, 0, 0, 0, 1, 1, 1, 1};
    TColStd_Array1OfReal k(1, 2);
    k(1) = 0;
    k(2) = 1;
    TColStd_Array1OfInteger m(1, 2);
    m(1) = m(2) = 4;
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < kColumns; ++j) {
        const auto poles = PatchPoles(i, j);
        CComPtr<IKestoraSurface> s;
        // The third and fourth entries follow the pole counts: 4 here, 6 for the patch in
        // BM_ClosestPointOnTrimmedFace.
        modeler->MakeSplineSurface(Longs({4, 4, 4, 4, 0, 0, 3, 0}), Doubles(knots), Doubles(knots), Doubles(poles), &s);
        CComPtr<IKestoraBody> sheet;
        modeler->MakeSheetFromSurface(s, Doubles({0, 1, 0, 1}), &sheet);
        sheets.push_back(sheet);
        // Indices start at 1 with U first, whereas the flat list has V outermost. For u = 1, v = 2
        // the pole is read from offset (2 * 4 + 1) * 3 = 27 and stored at p(2, 3).
        TColgp_Array2OfPnt p(1, 4, 1, 4);
        for (int v = 0; v < 4; ++v)
          for (int u = 0; u < 4; ++u)
            p(u + 1, v + 1) = gp_Pnt(poles[(v * 4 + u) * 3], poles[(v * 4 + u) * 3 + 1], poles[(v * 4 + u) * 3 + 2]);
        Handle(Geom_BSplineSurface) surface = new Geom_BSplineSurface(p, k, k, m, m, 3, 3);
        faces.push_back(BRepBuilderAPI_MakeFace(surface, 0, 1, 0, 1, 1e-7).Face());
      }
  }
};

// Built on first use and shared, since the library may call a benchmark function several times to
// settle its iteration count.
Fixture& Shared()
{
  static Fixture f;
  return f;
}

void BM_KnitThroughHost(benchmark::State& state)
{
  Fixture& f = Shared();
  // Borrowed pointers: the fixture's sheets keep the references, so nothing here is released.
  std::vector<IKestoraBody*> raw;
  for (auto& s : f.sheets)
    raw.push_back(s);
  long made = 0;
  for (auto _ : state) {
    // Declared inside the loop so that one knit's results are freed before the next begins; that
    // release is part of the measured time.
    CComVariant bodies, errors;
    f.modeler->KnitSheets(static_cast<long>(raw.size()), raw.data(), 0, 1e-7, &made, &bodies, &errors);
    benchmark::DoNotOptimize(made);
  }
  state.counters["bodies"] = double(made);
  state.counters["sheets"] = double(raw.size());
}

void BM_SewingAlone(benchmark::State& state)
{
  Fixture& f = Shared();
  int shells = 0;
  for (auto _ : state) {
    // A sewing object gathers the shapes added to it, so each iteration starts with a new one. The
    // tolerance equals the 1e-7 passed to KnitSheets, to keep the two rows comparable.
    BRepBuilderAPI_Sewing sewing(1e-7);
    for (const auto& face : f.faces)
      sewing.Add(face);
    sewing.Perform();
    shells = 0;
    // Counts shells in the result; a face left outside a shell does not show up in this figure.
    for (TopExp_Explorer ex(sewing.SewedShape(), TopAbs_SHELL); ex.More(); ex.Next())
      ++shells;
    benchmark::DoNotOptimize(shells);
  }
  state.counters["bodies"] = double(shells);
  state.counters["sheets"] = double(f.faces.size());
}

void BM_ClosestPointOnTrimmedFace(benchmark::State& state)
{
  Fixture& f = Shared();
  // One wavy patch over 3 x 3 cells, trimmed to the middle of its box.
  std::vector<double> poles;
  // Six poles per direction at steps of 0.6 span 0 to 3. With order 4 this needs 6 + 4 = 10 knots,
  // hence the two inner ones.
  for (int v = 0; v < 6; ++v)
    for (int u = 0; u < 6; ++u) {
      const double x = u * 0.6, y = v * 0.6;
      poles.insert(poles.end(), {x, y, Height(x, y)});
    }
  CComPtr<IKestoraSurface> s;
  f.modeler->MakeSplineSurface(Longs({4, 4, 6, 6, 0, 0, 3, 0}), Doubles({0, 0, 0, 0, 0.33, 0.67, 1, 1, 1, 1}),
                               Doubles({0, 0, 0, 0, 0.33, 0.67, 1, 1, 1, 1}), Doubles(poles), &s);
  CComPtr<IKestoraBody> sheet;
  // The limits lie inside the 0 to 1 knot range on all four sides, so the face has edges where the
  // underlying surface carries on.
  f.modeler->MakeSheetFromSurface(s, Doubles({0.15, 0.85, 0.1, 0.9}), &sheet);
  CComPtr<IKestoraFace> face;
  sheet->QueryFirstFace(&face);
  // The fixed seed repeats the same points from run to run. x and y reach 0.5 beyond the patch on
  // each side, so the queries include points past the trimmed edges as well as points over the
  // face.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> xy(-0.5, 3.5), z(-0.6, 0.6);
  std::vector<std::array<double, 3>> points(100000);
  for (auto& p : points)
    p = {xy(rng), xy(rng), z(rng)};
  for (auto _ : state)
    for (const auto& p : points) {
      VARIANT result;
      VariantInit(&result);
      face->ClosestPoint(p[0], p[1], p[2], &result);
      // The result is a plain VARIANT without a destructor, so whatever it holds must be cleared
      // here or it would pile up over 100 000 queries per iteration.
      VariantClear(&result);
    }
  // One iteration covers the full point set, so the items rate reads as points per second.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(points.size()));
}

BENCHMARK(BM_KnitThroughHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SewingAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ClosestPointOnTrimmedFace)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  ombrix_bench::RunBenchmarks();
  rusage u{};
  // Read after the benchmarks, as the peak covers the process so far: the fixture and whichever
  // rows ran. Linux gives ru_maxrss in kilobytes, hence the division by 1024.
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak memory of the process: %.1f MB\n", static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}
