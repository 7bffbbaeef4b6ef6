// Scanner scan sets (".xml") and scanner models (".dxm"): placed geometry is
// checked against the scan the fixtures were cut from, colours against the
// pixels the texture holds at each vertex's texture position.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "ScanFixtures.h"
#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "io/ioDxmProject.h"
#include "io/ioImportContext.h"
#include "io/ioModelStream.h"
#include "io/ioScanSetXml.h"
#include "kernel/ReMesh.h"
#include "platform/text.h"

namespace {

class ScannerImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.SetResourceDll(FromUtf8(OMBRIX_BIN_DIR) + L"/lang\\english\\TalvexRes.dll");
        model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0);
        ctx.m_pModel = &model;
        ctx.m_dUnitFactor = 0.001;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / ("ombrix_scanner-" + std::to_string(::getpid())) / (std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static const SourceMesh& Sheet()
    {
        static SourceMesh s = MakeWavySheet(60);
        return s;
    }
    // The mesh the current fixture was cut from.
    const SourceMesh& Cut() const { return m_pSource ? *m_pSource : Source(); }
    const SourceMesh* m_pSource = nullptr;
    // The real scan when scripts/fetch-scans brought it, else a generated sheet.
    static const SourceMesh& Source()
    {
        static SourceMesh s = [] {
            SourceMesh m;
            if (!LoadRealScan(m)) m = MakeWavySheet(60);
            return m;
        }();
        return s;
    }
    std::wstring Write(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).wstring();
    }

    // Every vertex of scan k's mesh, divided by the unit factor, lies on its
    // source vertex; its colour is the texture pixel it was given.  The
    // reader makes each scan manifold: where the scan's sheets touch, a
    // corner is split and the copies come after the vertices kept in file
    // order, and a face crowding an edge goes.  So the kept vertices are
    // followed through the file in order, each copy is found among the
    // scan's vertices, and nearly every face stays.
    // project: the mesh came from a scan project, whose texture coordinates
    // name the pixel row from the top and whose texture list ends with an
    // empty record.
    void ExpectScanPlaced(const ScanFixture& fx, int k, const ReMesh& mesh, bool textured, bool project = false)
    {
        const FixtureScan& scan = fx.scans[size_t(k)];
        const int n = int(scan.source.size());
        const int faces = int(scan.tri.size() / 3);
        ASSERT_LE(mesh.GetNumOfFaces(), faces);
        EXPECT_GE(mesh.GetNumOfFaces(), faces - faces / 100) << "scan " << k;
        ReMesh manifold(mesh);
        EXPECT_EQ(manifold.MakeManifold(), 0) << "scan " << k;
        // Coordinates are stored as floats: 1e-6 of the scan's size.
        double size = 1.0;
        for (double x : Cut().xyz) size = std::max(size, std::fabs(x));
        const double tolerance = 1e-6 * size;
        auto placed = [&](const ReVertex& v, int j) {
            const double* p = &Cut().xyz[size_t(3 * scan.source[size_t(j)])];
            for (int i = 0; i < 3; ++i)
                if (std::fabs(double(v[i]) / ctx.m_dUnitFactor - p[i]) > tolerance) return false;
            if (!textured) return true;
            const auto uv = FixturePixel(j);
            const ReColor& c = v.GetColor();
            const int green = project ? uv[1] : 255 - uv[1];
            return v.IsColored() && c.GetRed() == uv[0] && c.GetGreen() == green && c.GetBlue() == scan.blue;
        };
        int next = 0, kept = 0, misplaced = 0;
        for (int i = 0; i < mesh.GetNumOfVertices(); ++i) {
            const ReVertex& v = mesh.GetVertexAt(i);
            int j = next;
            while (j < n && !placed(v, j)) ++j;
            if (j < n) {
                next = j + 1;
                ++kept;
                continue;
            }
            j = 0;  // a copy of a split corner
            while (j < n && !placed(v, j)) ++j;
            misplaced += j == n ? 1 : 0;
        }
        EXPECT_EQ(misplaced, 0) << "scan " << k;
        EXPECT_GE(kept, n - n / 100) << "scan " << k;
        EXPECT_EQ(mesh.TestFlag(RE_FLAG_TEXTURED) != 0, textured);
        EXPECT_EQ(mesh.m_TextureRecords.size(), (textured ? 1u : 0u) + (project ? 1u : 0u));
    }

    CTalvexModel model;
    ioImportContext ctx;
    std::filesystem::path dir;
};

TEST_F(ScannerImport, ScanSetPlacesEveryScanOnTheSourceWithItsTextureColours)
{
    const ScanFixture fx = WriteScanSetFixture(dir.string(), Source(), 4, {true, true, false, true});
    ASSERT_EQ(ReadScanSetXmlFile(ctx, FromUtf8(fx.path)), 1);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 4);
    ASSERT_EQ(ctx.m_vecEntities.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const ReMesh& mesh = *model.m_Model.GetMesh(k);
        ExpectScanPlaced(fx, k, mesh, k != 2);
        const ReColor& c = mesh.GetColor();
        EXPECT_EQ(c.GetRed(), s_ScanMeshColors[k][0]);
        EXPECT_EQ(c.GetGreen(), s_ScanMeshColors[k][1]);
        EXPECT_EQ(c.GetBlue(), s_ScanMeshColors[k][2]);
    }
    // The scan whose texture is missing is named in the message.
    EXPECT_NE(ctx.m_strMessage.find(L"none-2.bmp"), std::wstring::npos);
    // Texture coordinates point at the pixel centre the colour came from.
    const ReVertex& v = model.m_Model.GetMesh(0)->GetVertexAt(7);
    ASSERT_NE(v.GetTexCoord(), nullptr);
    EXPECT_NEAR(v.GetTexCoord()->u, (7 + 0.5) / 256.0, 1e-6);
    EXPECT_NEAR(v.GetTexCoord()->v, 1.0 - (255 + 0.5) / 256.0, 1e-6);
}

TEST_F(ScannerImport, ScannerModelPlacesEveryAttachedScanByItsAlignment)
{
    const ScanFixture fx = WriteDxmFixture(dir.string(), Source(), 3);
    ASSERT_EQ(ImportDxmProject(ctx, FromUtf8(fx.path), nullptr), DXM_DONE) << ctx.m_strMessage;
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 3);
    for (int k = 0; k < 3; ++k) ExpectScanPlaced(fx, k, *model.m_Model.GetMesh(k), true);
    EXPECT_EQ(model.m_Model.GetMesh(1)->GetColor().GetGreen(), 255);
    EXPECT_EQ(model.m_Model.GetMesh(0)->TestFlag(kScanFromMergedModel), 0u);
}

TEST_F(ScannerImport, UnattachedScansAreSkippedAndAMergedModelMarksEveryMesh)
{
    const ScanFixture fx = WriteDxmFixture(dir.string(), Source(), 3);
    // Family 2 detached, family 3 a merged family.
    std::ifstream in(fx.path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    auto change = [&](const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    change("<Family id=\"2\" type=\"turntable\" attached=\"true\">", "<Family id=\"2\" type=\"turntable\" attached=\"false\">");
    change("<Family id=\"3\" type=\"turntable\" attached=\"true\">", "<Family id=\"3\" type=\"merged\" attached=\"true\">");
    std::ofstream(fx.path, std::ios::binary) << text;

    ASSERT_EQ(ImportDxmProject(ctx, FromUtf8(fx.path), nullptr), DXM_DONE) << ctx.m_strMessage;
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 2);
    ExpectScanPlaced(fx, 0, *model.m_Model.GetMesh(0), true);
    ExpectScanPlaced(fx, 2, *model.m_Model.GetMesh(1), true);
    for (int k = 0; k < 2; ++k) EXPECT_NE(model.m_Model.GetMesh(k)->TestFlag(kScanFromMergedModel), 0u);
}

TEST_F(ScannerImport, ScannerModelThatFailsMidwayLeavesThePartAsItWas)
{
    const ScanFixture fx = WriteDxmFixture(dir.string(), Source(), 3);
    std::filesystem::remove(dir / fx.scans[2].fileName);  // the third scan's file is gone
    int lastProgress = -1;
    static int* seen = nullptr;
    seen = &lastProgress;
    auto progress = +[](int percent, const std::wstring&) {
        *seen = percent;
        return 1;
    };
    EXPECT_EQ(ImportDxmProject(ctx, FromUtf8(fx.path), progress), DXM_FAILED);
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0);
    EXPECT_TRUE(ctx.m_vecEntities.empty());
    EXPECT_EQ(lastProgress, 100);
    EXPECT_NE(ctx.m_strMessage.find(L"scans/scan3.xml"), std::wstring::npos) << ctx.m_strMessage;
}

// A stop asked for at any of the model's progress reports ends the import
// with nothing added and nothing to tell, and no report comes after it.
TEST_F(ScannerImport, ScannerModelStopsAtTheReportThatAsksAndAddsNothing)
{
    const ScanFixture fx = WriteDxmFixture(dir.string(), Sheet(), 4);
    static int calls = 0, stopAt = -1, callsAfterStop = 0;
    auto progress = +[](int, const std::wstring&) {
        if (stopAt >= 0 && calls > stopAt) ++callsAfterStop;
        return calls++ == stopAt ? 0 : 1;
    };
    for (int stop = 0; stop < 4; ++stop) {
        SCOPED_TRACE(stop);
        CTalvexModel part;
        part.m_ModelProperty.mgInsertEntity(&part.m_Model, nullptr, 0);
        ioImportContext c;
        c.m_pModel = &part;
        calls = 0, stopAt = stop, callsAfterStop = 0;
        EXPECT_EQ(ImportDxmProject(c, FromUtf8(fx.path), progress), DXM_STOPPED);
        EXPECT_EQ(calls, stop + 1);
        EXPECT_EQ(callsAfterStop, 0);
        EXPECT_TRUE(c.m_vecEntities.empty());
        EXPECT_EQ(part.m_Model.GetNumOfEntities(), 0);
        EXPECT_FALSE(c.m_bHasMessage) << ToUtf8(c.m_strMessage);
    }
    calls = 0, stopAt = -1;
    EXPECT_EQ(ImportDxmProject(ctx, FromUtf8(fx.path), progress), DXM_DONE);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(model.m_Model.GetNumOfMeshes(), 4);
}

TEST_F(ScannerImport, ScannerModelThatDoesNotReadIsRefusedWithoutUsingIt)
{
    const std::wstring path = Write("broken.dxm", "<Model name=\"x\"><Family");
    EXPECT_NE(ImportDxmProject(ctx, path, nullptr), DXM_NO_LIBRARY);
    EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0);
    EXPECT_TRUE(ctx.m_bHasMessage);
}

// Builds a one-scan set around vertex and triangle lines.
std::string OneScan(const std::string& vertices, int n, const std::string& triangles, int m, bool textured = false)
{
    return std::string("<ScanSet count=\"1\">\n<Scan id=\"1\">\n<Texture file=\"") + (textured ? "t.bmp" : "missing.bmp") +
           "\" width=\"4\" height=\"4\"/>\n<TurntablePosition>\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n</TurntablePosition>\n"
           "<Position>\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n</Position>\n<Vertices count=\"" +
           std::to_string(n) + "\">\n" + vertices + "</Vertices>\n<Triangles count=\"" + std::to_string(m) + "\">\n" +
           triangles + "</Triangles>\n</Scan>\n</ScanSet>\n";
}

TEST_F(ScannerImport, VertexLinesReadAsTheScannerWritesThem)
{
    // A 4 x 4 texture: pixel (x, y from the top) = (40x, 40y, 7).
    {
        std::string bmp(54 + 4 * 12, '\0');
        unsigned char h[54] = {'B', 'M'};
        auto put = [&](int at, unsigned v) { std::memcpy(h + at, &v, 4); };
        put(2, unsigned(bmp.size())), put(10, 54), put(14, 40), put(18, 4), put(22, 4);
        h[26] = 1, h[28] = 24;
        std::memcpy(bmp.data(), h, 54);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const size_t at = 54 + size_t(3 - y) * 12 + size_t(3 * x);
                bmp[at] = 7, bmp[at + 1] = char(40 * y), bmp[at + 2] = char(40 * x);
            }
        Write("t.bmp", bmp);
    }
    // Commas as separators with integer u v; real u v rounded; "#" keeps its
    // index as the origin; vertex 4 is not used.
    const std::string v = "1.5, 2.0, 3.0, 1, 2\n1.5 0 0 2.4 0.6\n# lost\n\n0 1 7 3 3\n9 9 9 0 0\n";
    const std::string t = "0 1 2\n1 3 2\nbad line\n0 1 9\n";
    ASSERT_EQ(ReadScanSetXmlFile(ctx, Write("set.xml", OneScan(v, 5, t, 4, true))), 1);
    ReMesh* mesh = model.m_Model.GetMesh(0);
    ASSERT_EQ(mesh->GetNumOfVertices(), 4);  // the unused one is left out
    const ReVertex& a = mesh->GetVertexAt(0);
    EXPECT_FLOAT_EQ(a[0], 0.0015f);
    EXPECT_FLOAT_EQ(a[1], 0.002f);
    EXPECT_FLOAT_EQ(a[2], 0.003f);
    // u 1, v 2 -> pixel column 1, row 4 - 2 - 1 = 1.
    EXPECT_EQ(a.GetColor().GetRed(), 40);
    EXPECT_EQ(a.GetColor().GetGreen(), 40);
    // u 2.4 -> 2, v 0.6 -> 1: column 2, row 2.
    EXPECT_EQ(mesh->GetVertexAt(1).GetColor().GetRed(), 80);
    EXPECT_EQ(mesh->GetVertexAt(1).GetColor().GetGreen(), 80);
    EXPECT_FLOAT_EQ(mesh->GetVertexAt(2)[0], 0.0f);  // the "#" line
    EXPECT_EQ(mesh->GetNumOfFaces(), 2);
    EXPECT_NE(ctx.m_strMessage.find(L"1 faces naming a vertex"), std::wstring::npos) << ctx.m_strMessage;
    // Texture projection stays finite.
    ASSERT_EQ(mesh->m_TextureRecords.size(), 1u);
    EXPECT_TRUE(std::isfinite(mesh->m_TextureRecords[0].m_dScaleU));
    EXPECT_TRUE(std::isfinite(mesh->m_TextureRecords[0].m_fOffsetV));
}

// A vertex named NaN or infinite, or too large for any part, is neither
// read as 0 nor kept: it goes with its faces and the user is told.  The
// others keep their places.
TEST_F(ScannerImport, NonFiniteAndFarVerticesAreDroppedAndReported)
{
    const char* bad[] = {"nan 0 1", "0 -NaN 1", "inf 0 1", "0 0 -Infinity", "1e999 0 1", "0 2e18 1"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        model.CleanUp();
        model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0);
        ctx.m_vecEntities.clear();
        ctx.m_strMessage.clear(), ctx.m_bHasMessage = 0;
        const std::string v = std::string("0 0 0\n1 0 0\n") + line + "\n0 1 0\n";
        ASSERT_EQ(ReadScanSetXmlFile(ctx, Write("set.xml", OneScan(v, 4, "0 1 3\n0 1 2\n1 2 3\n", 3))), 1);
        ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 1);
        const ReMesh& mesh = *model.m_Model.GetMesh(0);
        EXPECT_EQ(mesh.GetNumOfFaces(), 1);
        ASSERT_EQ(mesh.GetNumOfVertices(), 3);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(mesh.GetVertexAt(i)[k]), 0.001f);
        EXPECT_NE(ctx.m_strMessage.find(L"first problem at line 19"), std::wstring::npos) << ToUtf8(ctx.m_strMessage);
        EXPECT_NE(ctx.m_strMessage.find(L"1 vertices with an infinite, undefined or far out of range"), std::wstring::npos);
        EXPECT_NE(ctx.m_strMessage.find(L"2 faces using such vertices"), std::wstring::npos);
    }
}

TEST_F(ScannerImport, FacesTurnTowardsTheScannerAndEmptyScansAreSkipped)
{
    // Scan 1 has no vertices; scan 2's first face looks away from +z.
    const std::string text =
        "<ScanSet count=\"2\">\n<Scan id=\"1\">\n<Texture file=\"a.bmp\" width=\"4\" height=\"4\"/>\n"
        "<TurntablePosition>\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n</TurntablePosition>\n<Position>\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n</Position>\n"
        "<Vertices count=\"0\">\n</Vertices>\n</Scan>\n"
        "<Scan id=\"2\">\n<Texture file=\"a.bmp\" width=\"4\" height=\"4\"/>\n"
        "<TurntablePosition>\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n</TurntablePosition>\n<Position>\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n</Position>\n"
        "<Vertices count=\"3\">\n0 0 0\n0 1 0\n1 0 0\n</Vertices>\n<Triangles count=\"1\">\n0 1 2\n</Triangles>\n</Scan>\n</ScanSet>\n";
    ASSERT_EQ(ReadScanSetXmlFile(ctx, Write("set.xml", text)), 1);
    ASSERT_EQ(model.m_Model.GetNumOfMeshes(), 1);
    EXPECT_GT(model.m_Model.GetMesh(0)->GetFaceAt(0).GetNormal()[2], 0.9f);
}

TEST_F(ScannerImport, FileNamesFromScannerFilesStayInsideTheirFolder)
{
    struct Case {
        const wchar_t* name;
        bool accepted;
    };
    const Case cases[] = {{L"scan.xml", true},     {L"sub\\scan.xml", true},  {L"sub/./scan.xml", true},
                          {L"../scan.xml", false}, {L"sub\\..\\..\\x", false}, {L"/etc/passwd", false},
                          {L"\\server\\x", false}, {L"C:\\data\\x.xml", false}, {L"", false}};
    for (const Case& c : cases) {
        std::wstring joined;
        EXPECT_EQ(ioJoinScanFileName(L"/data/project/", c.name, joined), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(joined.rfind(L"/data/project/", 0), 0u) << joined;
        }
    }
}

// Every file of the corpus is refused (or read with a report) and leaves the
// part as it was when refused.
TEST_F(ScannerImport, BadScannerFilesAreRefusedWithAMessage)
{
    const std::filesystem::path bad = std::filesystem::path(OMBRIX_DATA_DIR) / "bad";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bad)) {
        const std::string name = entry.path().filename().string();
        const bool xml = name.rfind("scanxml_", 0) == 0, dxm = name.rfind("dxm_", 0) == 0 && entry.path().extension() == ".dxm";
        if (!xml && !dxm) continue;
        ++seen;
        ioImportContext c;
        c.m_pModel = &model;
        c.m_dUnitFactor = 0.001;
        const int before = model.m_Model.GetNumOfEntities();
        const int result = xml ? ReadScanSetXmlFile(c, entry.path().wstring()) : ImportDxmProject(c, entry.path().wstring(), nullptr);
        EXPECT_TRUE(c.m_bHasMessage) << name;
        EXPECT_EQ(model.m_Model.GetNumOfEntities(), before) << name << " result " << result;
    }
    EXPECT_GE(seen, 4);
}

} // namespace

// ---- scan projects through the scanning application's project server ----

#include <platform/com.h>
#include <platform/dll.h>

#include "io/ioScanProject.h"

namespace {

class ScanProjectImport : public ScannerImport {
protected:
    void SetUp() override
    {
        ScannerImport::SetUp();
        CoInitialize(nullptr);
        m_hServers = LoadLibraryW((FromUtf8(OMBRIX_BIN_DIR) + L"/LumaviewServers.dll").c_str());
        ASSERT_NE(m_hServers, nullptr);
        auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(m_hServers, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    void TearDown() override
    {
        if (m_hServers) FreeLibrary(m_hServers);
        CoUninitialize();
        ScannerImport::TearDown();
    }
    HMODULE m_hServers = nullptr;
};

// A group's edges, faces' edge ids, vertices' edge lists and flags are what a
// fresh build from its final faces gives, whether the stitching welded or not.
void ExpectEdgesAsBuiltAfresh(const ReMesh& mesh)
{
    ReMesh fresh(mesh);
    for (int v = 0; v < fresh.GetNumOfVertices(); ++v) ClearShortIndexList(fresh.GetVertexAt(v).m_EdgeList);
    fresh.CalculateEdgesFromFacesAndVertices(nullptr, false);
    ASSERT_EQ(mesh.GetNumOfEdges(), fresh.GetNumOfEdges());
    for (int e = 0; e < mesh.GetNumOfEdges(); ++e) {
        const ReEdge &a = mesh.GetEdgeAt(e), &b = fresh.GetEdgeAt(e);
        ASSERT_TRUE(a.m_nVertexID[0] == b.m_nVertexID[0] && a.m_nVertexID[1] == b.m_nVertexID[1] &&
                    a.m_nFaceID[0] == b.m_nFaceID[0] && a.m_nFaceID[1] == b.m_nFaceID[1] && a.m_dwFlag == b.m_dwFlag)
            << "edge " << e << ": " << a.m_nVertexID[0] << " " << a.m_nVertexID[1] << " " << a.m_nFaceID[0] << " "
            << a.m_nFaceID[1] << " " << a.m_dwFlag << " / " << b.m_nVertexID[0] << " " << b.m_nVertexID[1] << " "
            << b.m_nFaceID[0] << " " << b.m_nFaceID[1] << " " << b.m_dwFlag;
    }
    for (int t = 0; t < mesh.GetNumOfFaces(); ++t) {
        const ReTriangle &a = mesh.GetFaceAt(t), &b = fresh.GetFaceAt(t);
        ASSERT_TRUE(std::equal(a.m_nEdgeID, a.m_nEdgeID + 3, b.m_nEdgeID) && a.m_dwFlag == b.m_dwFlag) << "face " << t;
    }
    for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
        const ReVertex &a = mesh.GetVertexAt(v), &b = fresh.GetVertexAt(v);
        ASSERT_EQ(a.GetNumOfEdges(), b.GetNumOfEdges()) << "vertex " << v;
        for (int k = 0; k < a.GetNumOfEdges(); ++k) ASSERT_EQ(a.GetEdgeIDAt(k), b.GetEdgeIDAt(k)) << "vertex " << v;
        ASSERT_EQ(a.m_dwFlag, b.m_dwFlag) << "vertex " << v;
    }
}

// The meshes of a project's groups as built, before the model takes them.
void ExpectGroupEdgesAsBuiltAfresh(const std::string& project, size_t groups)
{
    std::wstring why;
    const std::unique_ptr<ScanGroupNode> root = ImportScanProject(FromUtf8(project), 0.001, why);
    ASSERT_TRUE(root) << ToUtf8(why);
    size_t meshes = 0;
    std::vector<const ScanGroupNode*> open{root.get()};
    while (!open.empty()) {
        const ScanGroupNode* node = open.back();
        open.pop_back();
        for (const ReObject* entity : node->m_Entities) {
            ++meshes;
            ExpectEdgesAsBuiltAfresh(static_cast<const ReMesh&>(*entity));
        }
        open.insert(open.end(), node->m_Children.begin(), node->m_Children.end());
    }
    EXPECT_EQ(meshes, groups);
}

// The sheet has no seam for the stitching to close, so every vertex keeps
// its place exactly; the real scan's own boundaries are checked below.
TEST_F(ScanProjectImport, GroupsBecomeMeshesWithCorrespondingVerticesMerged)
{
    // Groups: 0 (scans 0 and 1) and 1 (scan 2) under the root, 2 (scan 3)
    // inside group 0.
    m_pSource = &Sheet();
    const ScanFixture fx = WriteScnFixture(dir.string(), *m_pSource, {{0, 0, 1, 2}, {-1, -1, 0}, {}});
    ASSERT_EQ(ImportScnProject(ctx, FromUtf8(fx.path)), 1) << ctx.m_strMessage;
    ASSERT_EQ(ctx.m_vecEntities.size(), 3u);
    // The tree is walked depth first: group 0, its sub-group 2, then group 1.
    const ReMesh& merged = static_cast<const ReMesh&>(*ctx.m_vecEntities[0]);
    const ReMesh& nested = static_cast<const ReMesh&>(*ctx.m_vecEntities[1]);

    // Group 0: the vertices of both scans, each shared source vertex once,
    // in order of first appearance, each on its source point.
    std::vector<int> expected;
    std::set<int> seen;
    for (int k : {0, 1})
        for (int v : fx.scans[size_t(k)].source)
            if (seen.insert(v).second) expected.push_back(v);
    double size = 1.0;
    for (double x : m_pSource->xyz) size = std::max(size, std::fabs(x));
    ASSERT_EQ(merged.GetNumOfVertices(), int(expected.size()));
    EXPECT_EQ(merged.GetNumOfFaces(), int((fx.scans[0].tri.size() + fx.scans[1].tri.size()) / 3));
    double worst = 0.0;
    for (int j = 0; j < merged.GetNumOfVertices(); ++j)
        for (int i = 0; i < 3; ++i)
            worst = std::max(worst, std::fabs(double(merged.GetVertexAt(j)[i]) / ctx.m_dUnitFactor -
                                              m_pSource->xyz[size_t(3 * expected[size_t(j)] + i)]));
    EXPECT_LE(worst, 1e-6 * size);
    for (int t = 0; t < merged.GetNumOfFaces(); ++t) {
        const int* id = merged.GetFaceAt(t).m_nVertexID;
        EXPECT_TRUE(id[0] != id[1] && id[1] != id[2] && id[0] != id[2]) << "face " << t;
    }
    // The list of textures ends with an empty record after the two scans'.
    ASSERT_EQ(merged.m_TextureRecords.size(), 3u);
    EXPECT_EQ(merged.m_TextureRecords[2].m_pPixels, nullptr);

    // Group 2: one scan, every vertex placed and coloured from its pixel.
    ExpectScanPlaced(fx, 3, nested, true, true);
    ExpectGroupEdgesAsBuiltAfresh(fx.path, 3);
}

// Scans large enough to be converted on several threads come out as small
// ones do: every vertex on its source point with its pixel's colour, every
// face kept, the edges as a fresh build gives them.
TEST_F(ScanProjectImport, LargeScansConvertedOnSeveralThreadsArePlacedAndColoured)
{
    static const SourceMesh big = MakeWavySheet(380);
    m_pSource = &big;
    const ScanFixture fx = WriteScnFixture(dir.string(), big, {{0, 1}, {-1, -1}, {}});
    ASSERT_GT(fx.scans[0].source.size(), 65536u);  // two parts of vertices at least
    ASSERT_EQ(ImportScnProject(ctx, FromUtf8(fx.path)), 1) << ctx.m_strMessage;
    ASSERT_EQ(ctx.m_vecEntities.size(), 2u);
    for (int k : {0, 1}) {
        const ReMesh& mesh = static_cast<const ReMesh&>(*ctx.m_vecEntities[size_t(k)]);
        EXPECT_EQ(mesh.GetNumOfFaces(), int(fx.scans[size_t(k)].tri.size() / 3));
        ExpectScanPlaced(fx, k, mesh, true, true);
    }
    ExpectGroupEdgesAsBuiltAfresh(fx.path, 2);
}

TEST_F(ScanProjectImport, GroupLeftOutIsSkippedWithItsSubGroups)
{
    m_pSource = &Sheet();
    const ScanFixture fx = WriteScnFixture(dir.string(), *m_pSource, {{0, 1, 2}, {-1, -1, 0}, {0, 1, 1}});
    ASSERT_EQ(ImportScnProject(ctx, FromUtf8(fx.path)), 1) << ctx.m_strMessage;
    ASSERT_EQ(ctx.m_vecEntities.size(), 1u);
    ExpectScanPlaced(fx, 1, static_cast<const ReMesh&>(*ctx.m_vecEntities[0]), true, true);
}

// On the real scan the stitching closes what lies closer than a fifth of an
// edge across the scan's own boundaries: the vertices it leaves alone stay
// exactly on their source points, and no face collapses.  The manifold
// repair after the seams splits pinched vertices into copies at the same
// place, so the places, not the vertices, are at most the source's.
TEST_F(ScanProjectImport, RealScanGroupKeepsItsVerticesWhereStitchingLeavesThem)
{
    const ScanFixture fx = WriteScnFixture(dir.string(), Source(), {{0, 0, 0}, {-1}, {}});
    ASSERT_EQ(ImportScnProject(ctx, FromUtf8(fx.path)), 1) << ctx.m_strMessage;
    ASSERT_EQ(ctx.m_vecEntities.size(), 1u);
    const ReMesh& mesh = static_cast<const ReMesh&>(*ctx.m_vecEntities[0]);
    std::set<int> distinct;
    size_t faces = 0;
    for (const FixtureScan& scan : fx.scans) {
        distinct.insert(scan.source.begin(), scan.source.end());
        faces += scan.tri.size() / 3;
    }
    EXPECT_GE(mesh.GetNumOfVertices(), int(distinct.size() * 99 / 100));
    EXPECT_GE(mesh.GetNumOfFaces(), int(faces * 99 / 100));
    // Source points by their rounded position.
    double size = 1.0;
    for (double x : Source().xyz) size = std::max(size, std::fabs(x));
    const double cell = 1e-6 * size;
    std::set<std::array<long long, 3>> points;
    for (int v : distinct) {
        const double* p = &Source().xyz[size_t(3 * v)];
        points.insert({std::llround(p[0] / cell), std::llround(p[1] / cell), std::llround(p[2] / cell)});
    }
    int onSource = 0;
    std::set<std::array<long long, 3>> places;
    for (int j = 0; j < mesh.GetNumOfVertices(); ++j) {
        const ReVertex& v = mesh.GetVertexAt(j);
        const long long c[3] = {std::llround(v[0] / ctx.m_dUnitFactor / cell), std::llround(v[1] / ctx.m_dUnitFactor / cell),
                                std::llround(v[2] / ctx.m_dUnitFactor / cell)};
        places.insert({c[0], c[1], c[2]});
        bool found = false;
        for (int dx = -2; dx <= 2 && !found; ++dx)
            for (int dy = -2; dy <= 2 && !found; ++dy)
                for (int dz = -2; dz <= 2 && !found; ++dz) found = points.count({c[0] + dx, c[1] + dy, c[2] + dz}) > 0;
        onSource += found;
    }
    EXPECT_GE(onSource, mesh.GetNumOfVertices() * 99 / 100);
    EXPECT_LE(places.size(), distinct.size());
    ReMesh analysed;
    analysed = mesh;
    analysed.CalculateEdgesFromFacesAndVertices(nullptr, true);
    EXPECT_EQ(analysed.GetAnalysis().nNonManifoldEdges, 0);
    EXPECT_EQ(analysed.GetAnalysis().nNonManifoldVertices, 0);
    for (int t = 0; t < mesh.GetNumOfFaces(); ++t) {
        const int* id = mesh.GetFaceAt(t).m_nVertexID;
        ASSERT_TRUE(id[0] != id[1] && id[1] != id[2] && id[0] != id[2]) << "face " << t;
    }
    ExpectGroupEdgesAsBuiltAfresh(fx.path, 1);
}

// Without their correspondences two neighbouring scans meet along a seam of
// coinciding boundary vertices, which the stitching welds: the group's
// edges are then built again from its stitched faces.
TEST_F(ScanProjectImport, SeamWithoutCorrespondencesIsWeldedAndItsEdgesBuiltAgain)
{
    m_pSource = &Sheet();
    const ScanFixture fx = WriteScnFixture(dir.string(), *m_pSource, {{0, 0}, {-1}, {}});
    std::vector<std::string> lines;
    size_t dropped = 0;
    {
        std::ifstream in(fx.path);
        for (std::string line; std::getline(in, line);)
            line.rfind("corr ", 0) == 0 ? void(++dropped) : lines.push_back(line);
    }
    ASSERT_GT(dropped, 0u);
    {
        std::ofstream out(fx.path, std::ios::trunc);
        for (const std::string& line : lines) out << line << '\n';
    }
    std::wstring why;
    const std::unique_ptr<ScanGroupNode> root = ImportScanProject(FromUtf8(fx.path), 0.001, why);
    ASSERT_TRUE(root && root->m_Children.size() == 1 && root->m_Children.front()->m_Entities.size() == 1) << ToUtf8(why);
    const ReMesh& mesh = static_cast<const ReMesh&>(*root->m_Children.front()->m_Entities.front());
    const size_t read = fx.scans[0].source.size() + fx.scans[1].source.size();
    EXPECT_LT(size_t(mesh.GetNumOfVertices()), read);
    ExpectGroupEdgesAsBuiltAfresh(fx.path, 1);
}

TEST_F(ScanProjectImport, BadProjectsAreRefusedWithAMessageAndNothingAdded)
{
    const std::filesystem::path bad = std::filesystem::path(OMBRIX_DATA_DIR) / "bad";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bad)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("scn_", 0) != 0) continue;
        ++seen;
        ioImportContext c;
        c.m_pModel = &model;
        EXPECT_EQ(ImportScnProject(c, entry.path().wstring()), 0) << name;
        EXPECT_TRUE(c.m_bHasMessage) << name;
        EXPECT_EQ(model.m_Model.GetNumOfEntities(), 0) << name;
    }
    EXPECT_GE(seen, 3);
}

// A scan with one vertex far out (inch units), or without a usable place:
// the far vertex stays, the unusable one goes with its faces and the user
// is told; either way the part's model stream written from the import
// reads back whole.
TEST_F(ScanProjectImport, FarAndUnusableVerticesGiveAPartThatReadsBack)
{
    static const SourceMesh sheet = MakeWavySheet(8);
    const struct {
        double x;
        bool kept;
    } cases[] = {{4000.0, true}, {1e5, true}, {3e38, false}, {NAN, false}, {INFINITY, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        SourceMesh source = sheet;
        source.xyz[3 * 40] = c.x;
        CTalvexModel part;
        part.m_ModelProperty.mgInsertEntity(&part.m_Model, nullptr, 0);
        ioImportContext inch;
        inch.m_pModel = &part;
        inch.m_dUnitFactor = 0.0254;
        const ScanFixture fx = WriteScnFixture(dir.string(), source, {{0, 0}, {-1}, {}});
        ASSERT_EQ(ImportScnProject(inch, FromUtf8(fx.path)), 1) << ToUtf8(inch.m_strMessage);
        ASSERT_EQ(inch.m_vecEntities.size(), 1u);
        const ReMesh& mesh = static_cast<const ReMesh&>(*inch.m_vecEntities[0]);
        float largest = 0.0f;
        for (int v = 0; v < mesh.GetNumOfVertices(); ++v)
            for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(mesh.GetVertexAt(v)[k]));
        if (c.kept) {
            EXPECT_FLOAT_EQ(largest, float(c.x * 0.0254));
            EXPECT_FALSE(inch.m_bHasMessage);
        } else {
            EXPECT_LT(largest, 100.0f);
            EXPECT_NE(inch.m_strMessage.find(L"1 vertices with an infinite, undefined or far out of range"),
                      std::wstring::npos) << ToUtf8(inch.m_strMessage);
        }

        ioStreamBytes bytes;
        ioWriteModelStream(bytes, part.m_Model, {}, {});
        CTalvexModel back;
        ioModelStreamContent_s content;
        ASSERT_EQ(ioReadModelStream(bytes.data(), bytes.size(), back, content, {}), 1);
        EXPECT_EQ(content.nDroppedFaces, 0);
        ASSERT_EQ(back.m_Model.GetNumOfMeshes(), 1);
        EXPECT_EQ(back.m_Model.GetMesh(0)->GetNumOfVertices(), mesh.GetNumOfVertices());
        EXPECT_EQ(back.m_Model.GetMesh(0)->GetNumOfFaces(), mesh.GetNumOfFaces());
    }
}

// A few very long edges (a far corner of one scan) must not widen the seam
// reach over the whole scan: the scan's own border is not welded together,
// every vertex stays where the scan put it and every triangle stays.
TEST_F(ScanProjectImport, FarCornerDoesNotWeldTheScanBorderTogether)
{
    for (int corner : {80, 0}) {
        SCOPED_TRACE(corner);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        SourceMesh source = MakeWavySheet(8);
        source.xyz[size_t(3 * corner)] = 1e5;
        CTalvexModel part;
        part.m_ModelProperty.mgInsertEntity(&part.m_Model, nullptr, 0);
        ioImportContext c;
        c.m_pModel = &part;
        const ScanFixture fx = WriteScnFixture(dir.string(), source, {{0}, {-1}, {}});
        ASSERT_EQ(ImportScnProject(c, FromUtf8(fx.path)), 1) << ToUtf8(c.m_strMessage);
        ASSERT_EQ(c.m_vecEntities.size(), 1u);
        const ReMesh& mesh = static_cast<const ReMesh&>(*c.m_vecEntities[0]);
        ASSERT_EQ(mesh.GetNumOfVertices(), source.VertexCount());
        EXPECT_EQ(mesh.GetNumOfFaces(), source.TriangleCount());
        // Each source vertex has its own mesh vertex at its place (the
        // fixture's alignment round-trips through float).
        std::vector<char> met(size_t(source.VertexCount()), 0);
        for (int v = 0; v < mesh.GetNumOfVertices(); ++v) {
            const ReVertex& p = mesh.GetVertexAt(v);
            int best = -1;
            double bestD = 1e300;
            for (int s = 0; s < source.VertexCount(); ++s) {
                const double d = std::hypot(p[0] - source.xyz[size_t(3 * s)], p[1] - source.xyz[size_t(3 * s + 1)],
                                            p[2] - source.xyz[size_t(3 * s + 2)]);
                if (d < bestD) bestD = d, best = s;
            }
            EXPECT_LT(bestD, 1e-5 * std::max(1.0, std::fabs(source.xyz[size_t(3 * best)]))) << "vertex " << v;
            EXPECT_FALSE(met[size_t(best)]) << "source vertex " << best << " met twice";
            met[size_t(best)] = 1;
        }
    }
}

// Stop answers for the import's progress: the first `stopAt` calls go on,
// the next one asks to stop.
int g_nProgressCalls = 0;
int g_nStopAt = -1;
int StopAtCall(int, const std::wstring&) { return g_nProgressCalls++ == g_nStopAt ? 0 : 1; }

// A stop asked for at any of the import's progress reports ends it with
// nothing added and nothing to tell; a run that is not stopped imports.
TEST_F(ScanProjectImport, StopAskedAtAnyReportEndsTheImportWithNothingAdded)
{
    m_pSource = &Sheet();
    const ScanFixture fx = WriteScnFixture(dir.string(), *m_pSource, {{0, 0, 1, 1}, {-1, -1}, {}});
    g_nProgressCalls = 0, g_nStopAt = -1;
    ASSERT_EQ(ImportScnProject(ctx, FromUtf8(fx.path), ReProgress(StopAtCall)), 1);
    EXPECT_EQ(ctx.m_vecEntities.size(), 2u);
    const int calls = g_nProgressCalls;
    ASSERT_GT(calls, 4);
    for (int stop = 0; stop < calls; ++stop) {
        SCOPED_TRACE(stop);
        CTalvexModel part;
        part.m_ModelProperty.mgInsertEntity(&part.m_Model, nullptr, 0);
        ioImportContext c;
        c.m_pModel = &part;
        c.m_dUnitFactor = 0.001;
        g_nProgressCalls = 0, g_nStopAt = stop;
        EXPECT_EQ(ImportScnProject(c, FromUtf8(fx.path), ReProgress(StopAtCall)), 0);
        EXPECT_TRUE(c.m_vecEntities.empty());
        EXPECT_EQ(part.m_Model.GetNumOfEntities(), 0);
        EXPECT_FALSE(c.m_bHasMessage);
    }
}

TEST(ScanProjectServerMissing, ProjectIsRefusedWithAMessage)
{
    ioImportContext c;
    EXPECT_EQ(ImportScnProject(c, L"/nowhere/project.scn"), 0);
    EXPECT_TRUE(c.m_bHasMessage);
}

} // namespace

