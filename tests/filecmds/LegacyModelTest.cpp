// Legacy model files: a file written the way the format lays it out opens
// into a part with its host objects (features, plane, bodies, sketches and a
// folder per group); damaged files are refused and the part stays as it was.
#include "addin/CKestoraDocument.h"
#include "addin/ioPartFileReadWrite.h"
#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "kernel/ReArchive.h"
#include "kernel/ReAux.h"
#include "kernel/ReCurve.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSurface.h"
#include "kestora/host.h"
#include "tests/support/AddinHarness.h"

#include <platform/mfc.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>

namespace fs = std::filesystem;
using namespace addin_harness;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment("legacy", true));

// Builds 20 points with x running from the argument to 1.9 beyond it, y cycling through 0 to 3 and
// z fixed at 0.5. The four callers pass x values 5 apart, so the clouds don't overlap and each
// gets its own name, such as "Cloud at 5".
RePointCloud* Cloud(float x)
{
    auto* cloud = new RePointCloud;
    cloud->SetName(L"Cloud at " + std::to_wstring(int(x)));
    for (int i = 0; i < 20; ++i)
        cloud->AddPoint(RePointCloudPoint(RePoint<float>(x + i * 0.1f, float(i % 4), 0.5f)));
    return cloud;
}

// A model with two groups of clouds, a reference plane, a cylinder, a
// B-spline surface and a curve, written as a legacy model file.
fs::path WriteLegacyFile(const std::string& name, const wchar_t* magic)
{
    CTalvexModel model;
    auto* plane = new ReAuxPlane(ReVector<double>(0, 0, 1), RePoint<double>(0, 0, 3));
    plane->SetCornerPoint(0, RePoint<double>(0, 0, 3));
    plane->SetCornerPoint(1, RePoint<double>(4, 0, 3));
    plane->SetCornerPoint(2, RePoint<double>(4, 4, 3));
    plane->SetCornerPoint(3, RePoint<double>(0, 4, 3));
    model.AddEntityIntoModel(plane, L"Lid", L"", 1, 1);
    std::list<ReEntity*> first{Cloud(0), Cloud(5)}, second{Cloud(10), Cloud(15)};
    model.AddEntityGroupIntoModel(first, L"Left", L"", 1);
    model.AddEntityGroupIntoModel(second, L"Right", L"", 1);
    auto* cylinder = new ReQuadricCylinder;
    cylinder->m_Origin = RePoint<double>(20, 0, 0);
    cylinder->m_Axis = ReVector<double>(0, 0, 1);
    cylinder->m_dRadius = 2;
    cylinder->m_dLength = 5;
    model.AddEntityIntoModel(cylinder, L"Shaft", L"", 1, 1);
    auto* surface = new ReBSurface;
    surface->SetDegree(1, 1);
    surface->SetNumOfKnots_U(4);
    surface->SetNumOfKnots_V(4);
    // Two control points per direction at degree 1 need 2 + 1 + 1 = 4 knots. The loop gives 0, 0,
    // 1, 1, so the patch ends exactly on its corner points.
    for (int i = 0; i < 4; ++i) {
        surface->SetKnotAt_U(i, i < 2 ? 0.0 : 1.0);
        surface->SetKnotAt_V(i, i < 2 ? 0.0 : 1.0);
    }
    surface->SetNumOfCtrlPnts(2, 2);
    surface->SetCtrlPntAt(0, 0, ReCPoint(0, 0, -2));
    surface->SetCtrlPntAt(1, 0, ReCPoint(3, 0, -2));
    // This corner lies at z = -1 while the other three lie at -2, which makes the patch twisted
    // rather than flat.
    surface->SetCtrlPntAt(0, 1, ReCPoint(0, 3, -1));
    surface->SetCtrlPntAt(1, 1, ReCPoint(3, 3, -2));
    model.AddEntityIntoModel(surface, L"Skin", L"", 1, 1);
    // The third point is at z = 10 and the four points share no plane, so the curve can't be drawn
    // as a planar sketch; the first test looks for it as a 3D sketch.
    auto* curve = ReBCurve::s_MakeBcurveByInterpolatingPoints(
        {RePoint<double>(0, 0, 9), RePoint<double>(1, 2, 9), RePoint<double>(3, 2, 10), RePoint<double>(5, 0, 9)}, 3, 0, 1);
    model.AddEntityIntoModel(curve, L"Edge", L"", 1, 1);

    const fs::path path = TempDir("legacy") / name;
    CStdioFile file;
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns a path.
    EXPECT_TRUE(file.Open(path.wstring().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
    // The stream is binary, so wide text goes out as two-byte characters and the line break is the
    // byte pair 0A 00, which the damage test searches for. Other text stands before the marker, so
    // an importer can't rely on finding it at the start of the line.
    file.WriteString(std::wstring(L"saved by an old release ") + magic + L"\n");
    // The view and the kernel model are each serialized into a memory buffer and copied as raw
    // bytes, while the property tree writes straight to the file.
    ReArchiveWriter view;
    model.m_ViewXForm.Save(view);
    file.Write(view.Buffer().data(), static_cast<UINT>(view.Buffer().size()));
    file.WriteString(L"\n");
    ReArchiveWriter kernel;
    model.m_Model.Save(kernel);
    file.Write(kernel.Buffer().data(), static_cast<UINT>(kernel.Buffer().size()));
    model.m_ModelProperty.Save(file);
    file.Close();
    return path;
}

// Binds a fresh reader to the active part's scan model and feature manager and passes on its
// result: 1 for an opened file, 0 for a refused one. Having no active part is reported as a
// failure and also gives 0.
int Import(kestora::Host& host, const fs::path& path)
{
    CKestoraPart* part = ActivePart(host);
    EXPECT_TRUE(part);
    if (!part)
        return 0;
    ioPartFileReadWrite_c io;
    io.SetDocument(&part->m_ScanModel, &part->m_FeatureManager, part);
    const std::wstring wide = path.wstring();
    return io.ImportFile(wide.c_str(), 0, 0);
}

}  // namespace

TEST(LegacyModel, OpensWithItsHostObjectsAndAFolderPerGroup)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    ASSERT_EQ(Import(*host, WriteLegacyFile("model.lox", L"####LOXA MODEL#### V1.1")), 1);
    CKestoraPart* part = ActivePart(*host);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), 4);

    // Every cloud has its feature, and each group's features sit in a folder.
    std::map<std::wstring, std::vector<std::wstring>> folders;
    int folderCount = 0, planes = 0;
    for (const auto& f : host->Features()) {
        if (f.kind == L"Folder")
            ++folderCount;
        if (f.kind == L"RefPlane")
            ++planes;
        // Features are grouped by the name of their parent, so one left at the top level would
        // land under an empty key. The total of 4 checked below also means that nothing but the
        // clouds is flagged as the add-in's.
        if (f.byAddin)
            folders[f.parent].push_back(f.name);
    }
    EXPECT_EQ(folderCount, 2);
    EXPECT_EQ(folders.size(), 2u);
    for (const auto& [folder, members] : folders)
        EXPECT_FALSE(folder.empty()) << "a cloud outside its group's folder";
    std::size_t members = 0;
    for (const auto& [folder, names] : folders)
        members += names.size();
    EXPECT_EQ(members, 4u);
    EXPECT_EQ(planes, 3 + 2);  // the default planes, the lid and the cylinder's base

    // The surface, the cylinder and the curve are host geometry, all valid.
    int bodies = 0, sketches = 0;
    for (const auto& s : host->Shapes()) {
        EXPECT_TRUE(s.valid) << s.name.c_str();
        // The comparison adds 1 or 0. The two bodies expected are the surface and the cylinder.
        bodies += s.kind == L"Body";
        sketches += s.kind == L"3DSketch" && s.segments == 1;
        if (s.name == L"Skin") {
            EXPECT_EQ(s.faces, 1);
        }
        // Having one solid picks out the cylinder, whose three faces are the side and the two
        // ends.
        if (s.kind == L"Body" && s.solids == 1) {
            EXPECT_EQ(s.faces, 3);  // the extruded circle
        }
    }
    EXPECT_EQ(bodies, 2);
    EXPECT_EQ(sketches, 1);
}

TEST(LegacyModel, DamagedOrForeignFilesLeaveThePartAsItWas)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    // A good file is imported first, so the part already has content that a failed import could
    // disturb.
    ASSERT_EQ(Import(*host, WriteLegacyFile("first.lox", L"####LOXA MODEL#### V1.1")), 1);
    const auto before = host->Features().size();
    CKestoraPart* part = ActivePart(*host);
    const int clouds = part->m_ScanModel.m_Model.GetNumOfPointClouds();

    const fs::path good = WriteLegacyFile("good.lox", L"####LOXA MODEL#### V1.1");
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The explicit length 2 keeps the zero byte in the search string. The match is the end of the
    // marker line, so the view transform starts at magicEnd + 2.
    const std::size_t magicEnd = bytes.find(std::string("\n\0", 2));
    struct Case
    {
        const char* name;
        std::string content;
    };
    std::string junk = bytes.substr(0, magicEnd + 2) + std::string(4000, '\x7f');
    // Each case damages a different section. Cutting at magicEnd + 12, for instance, keeps the
    // marker line and just 10 bytes of the view, while the junk case keeps the marker line and
    // follows it with 4000 equal bytes.
    const Case cases[] = {
        {"truncated in the model", bytes.substr(0, bytes.size() / 2)},
        {"truncated in the tree", bytes.substr(0, bytes.size() - 30)},
        {"no magic", bytes.substr(magicEnd + 2)},
        {"empty", ""},
        {"junk after the magic", junk},
        {"cut in the view", bytes.substr(0, magicEnd + 12)},
    };
    for (const auto& c : cases) {
        const fs::path path = TempDir("legacy") / "bad.lox";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the import reads it. Opening it again truncates what the previous case
        // left.
        std::ofstream(path, std::ios::binary) << c.content;
        host->QueueAnswer(1);
        EXPECT_EQ(Import(*host, path), 0) << c.name;
        EXPECT_EQ(host->Features().size(), before) << c.name;
        EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), clouds) << c.name;
    }
    EXPECT_EQ(Import(*host, TempDir("legacy") / "missing.lox"), 0);
    EXPECT_EQ(host->Features().size(), before);
}

TEST(LegacyModel, FirstLayoutNamesItsDatumsFromTheResourceLibrary)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    // The content is laid out as in the other tests, so it is the V1.0 marker alone that makes the
    // importer take the datum names from the resources.
    ASSERT_EQ(Import(*host, WriteLegacyFile("old.lox", L"####LOXA MODEL#### V1.0")), 1);
    ReDatumGeo& datums = ActivePart(*host)->m_ScanModel.m_Model.GetDatumGeo();
    const unsigned planes[3] = {5, 6, 7}, axes[3] = {247, 248, 249};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(datums.GetDatumPlane(i)->GetName(), mgLoadResourceString(planes[i]));
        // Two empty strings would also compare equal above, so the name must be shown to hold
        // text.
        EXPECT_FALSE(datums.GetDatumPlane(i)->GetName().empty());
        EXPECT_EQ(datums.GetDatumAxis(i)->GetName(), mgLoadResourceString(axes[i]));
    }

    // The later layout keeps the names it stored.
    ASSERT_TRUE(host->NewPart(&error)) << error;
    ASSERT_EQ(Import(*host, WriteLegacyFile("new.lox", L"####LOXA MODEL#### V1.1")), 1);
    ReDatumGeo& kept = ActivePart(*host)->m_ScanModel.m_Model.GetDatumGeo();
    // The writer never renames its datums, so the stored names equal those of a
    // default-constructed set.
    ReDatumGeo fresh;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kept.GetDatumPlane(i)->GetName(), fresh.GetDatumPlane(i)->GetName());
}

TEST(LegacyModel, OpensThroughTheHostsOpenFileDialog)
{
    // The mesh item of the open dialog lists legacy models, so the host
    // hands a .lox to the add-in like any scan file.
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    // This goes through the host's own open path instead of the Import helper, so choosing the
    // reader for the file is tested too.
    ASSERT_TRUE(host->OpenThroughAddin(WriteLegacyFile("dialog.lox", L"####LOXA MODEL#### V1.1"), &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_TRUE(part);
    // Two groups of two clouds give 4, the same count as a direct import.
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), 4);
}
