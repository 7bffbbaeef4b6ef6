// Extraction per region on a generated mechanical part with known surfaces:
// every region gets a surface of the right kind with the right parameters,
// the acceptance rules, naming, choosing a kind, cancel and discarding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PartShapes.h"
#include "SweptShapes.h"
#include "features/TalvexServices.h"
#include "kernel/ReMesh.h"
#include "kernel/algo/FitPrimitive.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/RegionSurfaceExtraction.h"
#include "surface/SurfaceExtraction.h"

namespace {

using swept::Vec3;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The noisy part and one region per generated surface.
struct PartRegions {
    part::PartMesh part;
    ReMesh mesh;
    std::vector<std::unique_ptr<ReSubMesh>> own;
    std::vector<ReSubMesh*> regions;

    explicit PartRegions(double edge, double noise)
    {
        part = part::MakePart(edge, noise);
        part::ToReMesh(part, mesh);
        for (int s = 0; s < part::kSurfaces; ++s) {
            std::vector<int> faces;
            for (size_t f = 0; f < part.tris.size(); ++f)
                if (part.label[f] == s) faces.push_back(static_cast<int>(f));
            own.push_back(std::make_unique<ReSubMesh>(faces, &mesh));
            own.back()->ConstructTopology();
            regions.push_back(own.back().get());
        }
    }
};

// Resource texts as the services in use give them, with the threads that
// asked for them.
struct TextReaders : TalvexServices {
    TalvexServices* inner = nullptr;
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::wstring LoadText(unsigned id) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            threads.insert(std::this_thread::get_id());
        }
        return inner ? inner->LoadText(id) : TalvexServices::LoadText(id);
    }
};

// The percentages a run reports, and the report at which it is told to stop
// (0: never).
std::vector<int> g_percents;
std::size_t g_stopAtReport = 0;
int RecordPercent(int percent, const std::wstring&)
{
    g_percents.push_back(percent);
    return g_stopAtReport != 0 && g_percents.size() >= g_stopAtReport ? 0 : 1;
}

// A kernel reason as the user reads it: a sentence of its own.
std::wstring Sentence(const std::string& reason)
{
    std::wstring text(reason.begin(), reason.end());
    if (text.empty()) return text;
    text[0] = static_cast<wchar_t>(std::towupper(text[0]));
    if (text.back() != L'.') text += L'.';
    return text;
}

double AxisAngle(const Vec3& a, const Vec3& b)
{
    return std::acos(std::min(1.0, std::abs(a.normalized().dot(b.normalized()))));
}

// Distance of point p from the line through o along d.
double LineDistance(const Vec3& p, const Vec3& o, const Vec3& d)
{
    const Vec3 u = d.normalized();
    return (p - o - (p - o).dot(u) * u).norm();
}

}  // namespace

// The part at 0.05 noise: planes, the two cylinders and the cone each come
// out of the automatic run as their kind, radii within 0.15 and axes within
// 0.15 degrees of the generated ones.
TEST(SurfaceExtraction, AutomaticRunFindsEveryKnownSurface)
{
  for (double edge : {1.0, 1.5}) {
    SCOPED_TRACE("edge " + std::to_string(edge));
    g_surfaceNameCounters.clear();
    PartRegions fx(edge, 0.05);
    SurfaceExtractionSet set;
    g_percents.clear();
    g_stopAtReport = 0;
    EXPECT_EQ(set.RunAutomatic(fx.regions, ReProgress(&RecordPercent)), ReAlgoStatus::Done);

    // The start, then one report per surface made.
    ASSERT_EQ(g_percents.size(), size_t(part::kSurfaces) + 1);
    EXPECT_EQ(g_percents.front(), 0);
    EXPECT_EQ(g_percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    ASSERT_EQ(set.m_Quadrics.size(), size_t(part::kSurfaces));
    EXPECT_TRUE(set.m_Others.empty());
    EXPECT_TRUE(set.FreeRegions(fx.regions).empty());

    const Vec3 z(0, 0, 1);
    const Vec3 planeNormal[6] = {z, z, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    const double planeOffset[6] = {part::H, 0, part::L, part::W, -part::L, -part::W};
    for (int s = 0; s < part::kSurfaces; ++s) {
        const std::vector<ReEntity*> results = [&] {
            std::vector<ReEntity*> r;
            for (auto& [surface, region] : set.m_RegionMap)
                if (region == fx.regions[s]) r.push_back(surface);
            return r;
        }();
        ASSERT_EQ(results.size(), 1u) << "surface " << s;
        ReEntity* e = results[0];
        EXPECT_EQ(static_cast<ReQuadric*>(e)->m_pSourceRegion, fx.regions[s]);
        if (s <= part::SideYMinus) {
            auto* p = dynamic_cast<ReQuadricPlane*>(e);
            ASSERT_NE(p, nullptr) << "surface " << s;
            const Vec3 n = swept::ToVec(p->m_Normal);
            EXPECT_LE(AxisAngle(n, planeNormal[s]), 0.15 * kDeg) << "surface " << s;
            EXPECT_NEAR(std::abs(swept::ToVec(p->m_Origin).dot(planeNormal[s])), std::abs(planeOffset[s]), 0.15)
                << "surface " << s;
        } else if (s == part::Fillet || s == part::Hole) {
            auto* c = dynamic_cast<ReQuadricCylinder*>(e);
            ASSERT_NE(c, nullptr) << "surface " << s;
            const double r = s == part::Fillet ? part::Rf : part::Rh;
            const Vec3 o = s == part::Fillet ? Vec3(part::L - part::Rf, part::W - part::Rf, 0) : Vec3(part::Hx, part::Hy, 0);
            EXPECT_NEAR(c->m_dRadius, r, 0.15) << "surface " << s;
            EXPECT_LE(AxisAngle(swept::ToVec(c->m_Axis), z), 0.15 * kDeg) << "surface " << s;
            EXPECT_LE(LineDistance(swept::ToVec(c->m_Origin), o, z), 0.15) << "surface " << s;
        } else {
            auto* c = dynamic_cast<ReQuadricCone*>(e);
            ASSERT_NE(c, nullptr) << "surface " << s;
            EXPECT_LE(AxisAngle(swept::ToVec(c->m_Axis), z), 0.15 * kDeg);
            EXPECT_NEAR(c->m_dHalfAngle, 45.0 * kDeg, 0.15 * kDeg);
            EXPECT_LE(LineDistance(swept::ToVec(c->m_Origin), Vec3(part::Hx, part::Hy, 0), z), 0.15);
        }
    }
  }
}

// Names: every quadric renamed after each run in list order, per kind;
// a chosen kind takes the next number of its kind.
TEST(SurfaceExtraction, NamesCountPerKindAndRunsRenameQuadrics)
{
    g_surfaceNameCounters.clear();
    PartRegions fx(2.0, 0.02);
    TextReaders readers;
    readers.inner = SetServices(&readers);
    SurfaceExtractionSet set;
    // First run on the walls only, on a worker as the page runs it: the
    // worker names its results without reading resources.
    std::vector<ReSubMesh*> first(fx.regions.begin() + part::SideXPlus, fx.regions.begin() + part::SideYMinus + 1);
    std::thread::id worker;
    std::thread run([&] {
        worker = std::this_thread::get_id();
        set.RunAutomatic(first);
    });
    run.join();
    SetServices(readers.inner);
    EXPECT_EQ(readers.threads.count(worker), 0u);
    EXPECT_FALSE(readers.threads.empty());
    ASSERT_EQ(set.m_Quadrics.size(), 4u);
    std::set<std::wstring> names;
    for (ReEntity* e : set.m_Quadrics) names.insert(e->GetName());
    const std::wstring plane = Services().LoadText(SurfaceNameStringId(OT_QUADRICPLANE));
    EXPECT_EQ(names, (std::set<std::wstring>{plane + L"1", plane + L"2", plane + L"3", plane + L"4"}));
    // The second run adds the rest and renames the first four after them.
    set.RunAutomatic(fx.regions);
    ASSERT_EQ(set.m_Quadrics.size(), size_t(part::kSurfaces));
    EXPECT_EQ(set.m_Quadrics.front()->GetName(), plane + L"5");
    EXPECT_EQ(g_surfaceNameCounters[OT_QUADRICPLANE], 4 + 6);
    EXPECT_EQ(g_surfaceNameCounters[OT_QUADRICCYLINDER], 2);
    EXPECT_EQ(g_surfaceNameCounters[OT_QUADRICCONE], 1);
}

// A sweep comes out of its fit as a compound of one member per profile; the
// page names and counts it ("Auto made: ...") by its kind's name, which it
// must have: an extrusion and a revolution fitted to generated sweeps.
TEST(SurfaceExtraction, CompoundSweepsAreNamedAsTheirKind)
{
    ReMesh wave, vase;
    swept::GridMesh(wave, 80, 30, false, [](double u, double v) {
        const double x = 60.0 * u;
        return Vec3(x, 6.0 * std::sin(x / 8.0) + 0.02 * x * x, 30.0 * v);
    }, 0.02);
    swept::GridMesh(vase, 120, 40, true, [](double u, double v) {
        const double a = 2.0 * swept::kPi * u, z = 50.0 * v, r = 15.0 + 4.0 * std::sin(z / 8.0);
        return Vec3(r * std::cos(a), r * std::sin(a), z);
    }, 0.02);
    for (const auto& [mesh, kind] : {std::pair<ReMesh*, ObjectType>{&wave, OT_EXTRUDESURFACE},
                                     std::pair<ReMesh*, ObjectType>{&vase, OT_REVOLVESURFACE}}) {
        ReSurfaceOfKindResult r = ExtractSurfaceOfKind(*mesh, kind);
        ASSERT_TRUE(r.IsDone()) << kind << ": " << r.reason;
        const ObjectType made = r.made.surface->GetObjectType();
        EXPECT_NE(0u, SurfaceNameStringId(made)) << made;
        EXPECT_EQ(SurfaceNameStringId(kind), SurfaceNameStringId(made)) << made;
        EXPECT_EQ(SurfaceFailureStringId(kind), SurfaceFailureStringId(made)) << made;
    }
}

// Choosing a kind for the selected regions: a fit replaces the results it
// merges; a kind the region cannot take (a sphere on a plane) gives nothing
// and leaves the results as they were.
TEST(SurfaceExtraction, ChosenKindReplacesOrLeavesResults)
{
    g_surfaceNameCounters.clear();
    PartRegions fx(1.5, 0.05);
    SurfaceExtractionSet set;
    set.RunAutomatic(fx.regions);
    ReEntity* hole = nullptr;
    for (auto& [s, r] : set.m_RegionMap)
        if (r == fx.regions[part::Hole]) hole = s;
    ASSERT_NE(hole, nullptr);
    // A sphere on the top plane: refused, nothing changes.
    ReEntity* topResult = nullptr;
    for (auto& [s, r] : set.m_RegionMap)
        if (r == fx.regions[part::Top]) topResult = s;
    const size_t before = set.Results().size();
    EXPECT_EQ(set.ExtractAsType({fx.regions[part::Top]}, {topResult}, OT_QUADRICSPHERE), nullptr);
    EXPECT_EQ(set.Results().size(), before);
    EXPECT_TRUE(set.IsResult(topResult));

    // The hole fitted again as a cylinder: its old result goes, the new one
    // holds the hole's region, the countersink's result is untouched.
    ReEntity* sink = nullptr;
    for (auto& [s, r] : set.m_RegionMap)
        if (r == fx.regions[part::Countersink]) sink = s;
    ReEntity* merged = set.ExtractAsType({fx.regions[part::Hole]}, {hole}, OT_QUADRICCYLINDER);
    ASSERT_NE(merged, nullptr);
    EXPECT_FALSE(set.IsResult(hole));
    EXPECT_TRUE(set.IsResult(sink));
    EXPECT_EQ(set.RegionsOf(merged), std::vector<ReSubMesh*>{fx.regions[part::Hole]});
    EXPECT_EQ(set.Results().size(), before);
    EXPECT_NEAR(static_cast<ReQuadricCylinder*>(merged)->m_dRadius, part::Rh, 0.15);

    // Discarding gives every region back.
    std::set<ReSubMesh*> freed;
    set.DiscardResults([&](ReSubMesh* r) { freed.insert(r); });
    EXPECT_EQ(freed.size(), size_t(part::kSurfaces));
    EXPECT_TRUE(set.Results().empty());
    EXPECT_EQ(set.FreeRegions(fx.regions).size(), size_t(part::kSurfaces));
}

// Shapes none of the four quadrics fit go to the second pass: a torus, an
// extrusion of a wavy profile, and a free-form dome.
TEST(SurfaceExtraction, SecondPassTakesTorusExtrusionAndFreeForm)
{
    g_surfaceNameCounters.clear();
    ReMesh torus, wave, dome;
    swept::GridMesh(torus, 90, 30, false, [](double u, double v) {
        const double a = 2.0 * u, b = 2.5 * v;
        const double r = 30.0 + 6.0 * std::cos(b);
        return Vec3(r * std::cos(a), r * std::sin(a), 6.0 * std::sin(b));
    }, 0.02);
    swept::GridMesh(wave, 80, 30, false, [](double u, double v) {
        const double x = 60.0 * u;
        return Vec3(x, 6.0 * std::sin(x / 8.0) + 0.02 * x * x, 30.0 * v);
    }, 0.02);
    swept::GridMesh(dome, 40, 40, false, [](double u, double v) {
        const double x = 40.0 * u - 20.0, y = 40.0 * v - 20.0;
        return Vec3(x, y, 3.0 * std::sin(x / 9.0) * std::cos(y / 7.0) + 0.01 * x * y);
    }, 0.01);
    std::vector<std::unique_ptr<ReSubMesh>> own;
    std::vector<ReSubMesh*> regions;
    for (ReMesh* m : {&torus, &wave, &dome}) {
        std::vector<int> all(static_cast<size_t>(m->GetNumOfFaces()));
        for (int f = 0; f < m->GetNumOfFaces(); ++f) all[f] = f;
        own.push_back(std::make_unique<ReSubMesh>(all, m));
        regions.push_back(own.back().get());
    }
    SurfaceExtractionSet set;
    set.m_FreeformTolerance = 0.05;
    set.RunAutomatic(regions);
    const auto kindOf = [&](ReSubMesh* r) {
        for (auto& [s, reg] : set.m_RegionMap)
            if (reg == r) return s->GetObjectType();
        return OT_UNKNOWN;
    };
    EXPECT_EQ(kindOf(regions[0]), OT_TORUSSURFACE);
    EXPECT_EQ(kindOf(regions[1]), OT_COMPOUNDEXTRUDESURFACE);
    EXPECT_EQ(kindOf(regions[2]), OT_BSURFACE);
    const std::wstring extrusion = Services().LoadText(SurfaceNameStringId(OT_EXTRUDESURFACE));
    for (ReEntity* c : set.m_Compounds) EXPECT_EQ(c->GetName(), extrusion + L"1");
    ASSERT_EQ(set.m_Others.size(), 2u);
    // The free-form figures are the sampled mean and largest distance.
    for (size_t i = 0; i < set.m_Others.size(); ++i)
        if (set.m_Others[i]->GetObjectType() == OT_BSURFACE) {
            EXPECT_DOUBLE_EQ(set.m_OtherTolerance[i], 0.05);
            EXPECT_GT(set.m_OtherFirst[i], 0.0);
            EXPECT_LE(set.m_OtherFirst[i], set.m_OtherSecond[i]);
            EXPECT_LT(set.m_OtherSecond[i], 0.2);
        }
}

// A cancel set before the run makes nothing and leaves every region free;
// a stop at the report of the first surface stops before the next region.
TEST(SurfaceExtraction, CancelStopsBetweenRegions)
{
    PartRegions fx(2.0, 0.05);
    SurfaceExtractionSet set;
    ReCancelFlag cancel{1};
    ReProgress cancelled;
    cancelled.WatchCancel(cancel);
    EXPECT_EQ(set.RunAutomatic(fx.regions, cancelled), ReAlgoStatus::Stopped);
    EXPECT_TRUE(set.Results().empty());
    g_percents.clear();
    g_stopAtReport = 2;
    EXPECT_EQ(set.RunAutomatic(fx.regions, ReProgress(&RecordPercent)), ReAlgoStatus::Stopped);
    g_stopAtReport = 0;
    EXPECT_EQ(set.Results().size(), 1u);
    EXPECT_EQ(set.FreeRegions(fx.regions).size(), size_t(part::kSurfaces - 1));
}

// The extraction of one kind straight from a mesh (the Fit commands).
TEST(SurfaceExtraction, FitKindsFromAWholeMesh)
{
    g_surfaceNameCounters.clear();
    ReMesh cyl, flat;
    swept::GridMesh(cyl, 60, 20, false, [](double u, double v) {
        const double a = 2.2 * u;
        return Vec3(12.0 * std::cos(a), 12.0 * std::sin(a), 40.0 * v);
    }, 0.05);
    swept::GridMesh(flat, 20, 20, false, [](double u, double v) { return Vec3(30 * u, 20 * v, 5.0); }, 0.05);
    SurfaceExtractionSet set;
    ReEntity* c = set.ExtractSurface(&cyl, OT_QUADRICCYLINDER);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(static_cast<ReQuadricCylinder*>(c)->m_dRadius, 12.0, 0.15);
    ReEntity* p1 = set.ExtractSurface(&flat, OT_QUADRICPLANE);
    ReEntity* p2 = set.ExtractSurface(&flat, OT_QUADRICPLANE);
    ASSERT_TRUE(p1 && p2);
    const std::wstring plane = Services().LoadText(SurfaceNameStringId(OT_QUADRICPLANE));
    EXPECT_EQ(p1->GetName(), plane + L"1");
    EXPECT_EQ(p2->GetName(), plane + L"2");
    EXPECT_EQ(set.m_PlaneOffsets.count(p1), 1u);
    EXPECT_EQ(set.ExtractSurface(&flat, OT_QUADRICSPHERE), nullptr);
    EXPECT_EQ(set.ExtractSurface(&flat, OT_POINTCLOUD), nullptr);
    EXPECT_EQ(set.m_Quadrics.size(), 3u);
}

namespace {
int g_reportsBeforeStop = 0;
int g_reportsSeen = 0;
int StopAfterSomeReports(int, const std::wstring&)
{
    return ++g_reportsSeen < g_reportsBeforeStop ? 1 : 0;
}
}  // namespace

// A stop asked while the free-form fit of a region runs ends that fit
// between its rounds: the region stays free and nothing half-made is listed.
TEST(SurfaceExtraction, StopDuringAFreeFormFitLeavesTheRegionFree)
{
    ReMesh dome;
    swept::GridMesh(dome, 60, 60, false, [](double u, double v) {
        const double x = 40.0 * u - 20.0, y = 40.0 * v - 20.0;
        return Vec3(x, y, 3.0 * std::sin(x / 5.0) * std::cos(y / 4.0) + 0.01 * x * y);
    }, 0.01);
    std::vector<int> all(static_cast<size_t>(dome.GetNumOfFaces()));
    for (int f = 0; f < dome.GetNumOfFaces(); ++f) all[f] = f;
    ReSubMesh region(all, &dome);
    std::vector<ReSubMesh*> regions{&region};

    // Unstopped, the region becomes a free-form surface; stopped at the
    // run's second report (the fit's first), it stays free.
    for (int stopAt : {0, 2}) {
        SurfaceExtractionSet set;
        set.m_FreeformTolerance = 0.02;
        set.m_TrimMargin = 2.0;  // the dome's units are millimetres
        g_reportsSeen = 0;
        g_reportsBeforeStop = stopAt == 0 ? 1 << 30 : stopAt;
        set.RunAutomatic(regions, ReProgress(&StopAfterSomeReports));
        if (stopAt == 0) {
            ASSERT_EQ(set.m_Others.size(), 1u);
            EXPECT_EQ(set.m_Others[0]->GetObjectType(), OT_BSURFACE);
        } else {
            EXPECT_GE(g_reportsSeen, stopAt);
            EXPECT_TRUE(set.Results().empty());
            EXPECT_EQ(set.FreeRegions(regions).size(), 1u);
        }
    }
}

// A noisy patch of a cylinder of radius r, `width` across its axis and
// `length` along it, one region of all its faces.
struct CylinderPatch {
    part::PartMesh shape;
    ReMesh mesh;
    std::unique_ptr<ReSubMesh> region;

    CylinderPatch(double r, double width, double length, double noise)
    {
        constexpr int n = 21;
        unsigned seed = 12345;
        const auto unit = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return double((seed >> 8) & 0xffff) / 65535.0 - 0.5;
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double a = (double(i) / (n - 1) - 0.5) * width / r, y = double(j) / (n - 1) * length;
                const double rr = r + 2.0 * noise * unit();  // even noise of the given spread
                shape.pts.push_back({rr * std::sin(a), y, rr * std::cos(a) - r});
            }
        for (int i = 0; i + 1 < n; ++i)
            for (int j = 0; j + 1 < n; ++j) {
                const int v = i * n + j;
                shape.tris.push_back({v, v + n, v + 1});
                shape.tris.push_back({v + 1, v + n, v + n + 1});
            }
        shape.label.assign(shape.tris.size(), 0);
        part::ToReMesh(shape, mesh);
        std::vector<int> faces(shape.tris.size());
        for (size_t f = 0; f < faces.size(); ++f) faces[f] = static_cast<int>(f);
        region = std::make_unique<ReSubMesh>(faces, &mesh);
        region->ConstructTopology();
    }
};

// A kind the region cannot take, or too small or too flat a region for the
// kind, gives no surface: the region stays free, marked failed with the
// fit's reason, and the user's text is the kind's failure message with that
// reason.  The same regions take the kinds they have (the shallow patch as a
// plane, a deep patch of a small radius as that cylinder).
TEST(SurfaceExtraction, KindsARegionCannotTakeAreRefused)
{
    g_surfaceNameCounters.clear();
    PartRegions fx(1.5, 0.05);
    const std::vector<int>& topFaces = fx.regions[part::Top]->GetFaceIDs();
    ReSubMesh sliver(std::vector<int>(topFaces.begin(), topFaces.begin() + 3), &fx.mesh);
    sliver.ConstructTopology();
    // 4 mm of a 200 mm radius: 0.01 mm deep, under the 0.05 mm noise.
    CylinderPatch shallow(200.0, 4.0, 4.0, 0.05);
    // 4 mm of a 3 mm radius: 0.6 mm deep.
    CylinderPatch deep(3.0, 4.0, 4.0, 0.05);
    const std::string tooFew = ReFitRefusalText(ReFitRefusal::TooFewPoints);
    struct Case {
        const char* what;
        ReSubMesh* region;
        ObjectType kind;
        const char* reason;  // null: any reason the kernel gives
    };
    const Case refused[] = {
        {"top as sphere", fx.regions[part::Top], OT_QUADRICSPHERE, nullptr},
        {"top as cylinder", fx.regions[part::Top], OT_QUADRICCYLINDER, nullptr},
        {"top as cone", fx.regions[part::Top], OT_QUADRICCONE, nullptr},
        {"sliver as sphere", &sliver, OT_QUADRICSPHERE, nullptr},
        {"sliver as cylinder", &sliver, OT_QUADRICCYLINDER, nullptr},
        {"sliver as cone", &sliver, OT_QUADRICCONE, nullptr},
        {"sliver as torus", &sliver, OT_TORUSSURFACE, tooFew.c_str()},
        {"shallow patch as cylinder", shallow.region.get(), OT_QUADRICCYLINDER, nullptr},
        {"shallow patch as sphere", shallow.region.get(), OT_QUADRICSPHERE, nullptr},
    };
    SurfaceExtractionSet set;
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set.ExtractAsType({c.region}, {}, c.kind), nullptr);
        EXPECT_TRUE(set.Results().empty());
        EXPECT_FALSE(set.IsExtracted(c.region));
        ASSERT_EQ(set.m_Failed.count(c.region), 1u);
        const ExtractionFailure& why = set.m_Failed.at(c.region);
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_FALSE(why.reason.empty());
        if (c.reason) {
            EXPECT_EQ(why.reason, c.reason);
        }
        // The user's text ends with the reason as a sentence (the page test
        // checks the kind's message before it, with the resources loaded).
        const std::wstring text = ExtractionFailureText(why), reason = Sentence(why.reason);
        EXPECT_EQ(text.size() - reason.size(), text.rfind(reason));
    }

    ReEntity* plane = set.ExtractAsType({shallow.region.get()}, {}, OT_QUADRICPLANE);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(set.m_Failed.count(shallow.region.get()), 0u);  // a surface clears the mark
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(set.ExtractAsType({deep.region.get()}, {}, OT_QUADRICCYLINDER));
    ASSERT_NE(cylinder, nullptr);
    EXPECT_NEAR(cylinder->m_dRadius, 3.0, 0.15);

    set.m_FreeformTolerance = 0.05;
    ReEntity* freeform = set.ExtractAsType({fx.regions[part::Top]}, {}, OT_BSURFACE);
    ASSERT_NE(freeform, nullptr);
    ASSERT_EQ(set.m_Others.size(), 1u);
    EXPECT_EQ(set.RegionsOf(freeform), std::vector<ReSubMesh*>{fx.regions[part::Top]});
    // The sampled mean and largest distance of the scan from the surface:
    // within a few noise widths although the hole leaves the surface uncovered.
    EXPECT_GT(set.m_OtherFirst[0], 0.0);
    EXPECT_LT(set.m_OtherSecond[0], 0.3);
}

// A fit that runs out of steps before it settles is refused as not
// converged: the region stays free, marked with that reason; with the
// steps it needs the same region takes its cylinder and loses the mark.
TEST(SurfaceExtraction, AFitThatDoesNotConvergeIsRefusedWithItsReason)
{
    PartRegions fx(1.5, 0.05);
    ReSubMesh* fillet = fx.regions[part::Fillet];
    SurfaceExtractionSet set;
    set.m_nFitIterations = 1;
    for (ObjectType kind : {OT_QUADRICCYLINDER, OT_TORUSSURFACE}) {
        EXPECT_EQ(set.ExtractAsType({fillet}, {}, kind), nullptr);
        ASSERT_EQ(set.m_Failed.count(fillet), 1u);
        EXPECT_EQ(set.m_Failed.at(fillet).kind, kind);
        EXPECT_EQ(set.m_Failed.at(fillet).reason, ReFitRefusalText(ReFitRefusal::NoConvergence));
    }
    EXPECT_TRUE(set.Results().empty());
    set.m_nFitIterations = 100;
    auto* cylinder = dynamic_cast<ReQuadricCylinder*>(set.ExtractAsType({fillet}, {}, OT_QUADRICCYLINDER));
    ASSERT_NE(cylinder, nullptr);
    EXPECT_NEAR(cylinder->m_dRadius, part::Rf, 0.15);
    EXPECT_EQ(set.m_Failed.count(fillet), 0u);
}
