// Every import route into a part, saved and reopened: the part read back
// holds what the import put in it (entities, names, counts, coordinates,
// faces, colours), compared against the model as imported before the save.
// Each file holds ordinary vertices and two far but finite ones (4000 and
// 1e5 file units), the kind a save once wrote and the loader then refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <platform/com.h>
#include <platform/stream.h>

#include "ScanFixtures.h"
#include "addin/ioImportWorker.h"
#include "addin/ioModelStreamPart.h"
#include "addin/ioPartFileReadWrite.h"
#include "common/TalvexModel.h"
#include "io/ioMeshWriters.h"
#include "kernel/ReMesh.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReTypes.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Where the farthest vertex of every fixture lies (x, file units): 1e5,
// or beyond the readers' far limit for the test of that limit.
double g_farthest = 1e5;

// A 3 x 3 grid (10 file units apart) whose middle vertex lies at x = 4000
// and whose last lies at x = 1e5; eight triangles.
struct Grid {
    std::vector<std::array<double, 3>> v;
    std::vector<std::array<int, 3>> f;
    Grid()
    {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                v.push_back({10.0 * i, 10.0 * j, 1.0 + i * j});
        v[4][0] = 4000.0;
        v[8][0] = g_farthest;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const int a = 3 * j + i;
                f.push_back({a, a + 1, a + 4});
                f.push_back({a, a + 4, a + 3});
            }
    }
};

std::string Num(double x)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", x);
    return b;
}

std::string Point(const std::array<double, 3>& p, const char* sep = " ")
{
    return Num(p[0]) + sep + Num(p[1]) + sep + Num(p[2]);
}

void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- file writers, one per route; each returns the file to import ----

fs::path PointText(const fs::path& dir)
{
    std::string text;
    for (const auto& p : Grid().v) text += Point(p) + "\n";
    Put(dir / "points.xyz", text);
    return dir / "points.xyz";
}

// Scan lines: the grid's rows, each after an "S" header line.
fs::path ScanLines(const fs::path& dir)
{
    const Grid g;
    std::string text;
    for (int row = 0; row < 3; ++row) {
        text += "S line " + std::to_string(row) + "\n";
        for (int i = 0; i < 3; ++i) text += Point(g.v[size_t(3 * row + i)]) + "\n";
    }
    Put(dir / "lines.asc", text);
    return dir / "lines.asc";
}

// IGES points (entity 116) in millimetres.
fs::path Iges(const fs::path& dir)
{
    std::vector<std::string> records;
    int count[128] = {};
    auto add = [&](char section, std::string data) {
        data.resize(72, ' ');
        char seq[16];
        std::snprintf(seq, sizeof seq, "%c%7d", section, ++count[int(section)]);
        records.push_back(data + seq);
    };
    const std::string global = "1H,,1H;,4HPART,8Hpart.igs,6HOmbrix,3H1.0,32,38,6,308,15,4HPART,1.0,2,2HMM,"
                               "1,0.1,13H260101.000000,0.001,1000.0,4Hnone,4Hnone,11,0;";
    add('S', "grid points");
    for (size_t i = 0; i < global.size(); i += 72) add('G', global.substr(i, 72));
    const Grid g;
    for (size_t k = 0; k < g.v.size(); ++k) {
        char d[80];
        std::snprintf(d, sizeof d, "%8d%8d%8d%8d%8d%8d%8d%8d%8d", 116, int(k) + 1, 0, 0, 0, 0, 0, 0, 0);
        add('D', d);
        std::snprintf(d, sizeof d, "%8d%8d%8d%8d%8d", 116, 0, 0, 1, 0);
        add('D', d);
    }
    for (const auto& p : g.v) add('P', "116," + Point(p, ",") + ";");
    char t[80];
    std::snprintf(t, sizeof t, "S%7dG%7dD%7dP%7d", count[int('S')], count[int('G')], count[int('D')], count[int('P')]);
    add('T', t);
    std::string bytes;
    for (const std::string& r : records) bytes += r + "\n";
    Put(dir / "points.igs", bytes);
    return dir / "points.igs";
}

// A VDA-FS point set, one point a line.
fs::path Vda(const fs::path& dir)
{
    const Grid g;
    std::vector<std::string> lines = {"PART1234 = HEADER / 1", "grid points",
                                      "P1       = PSET / " + std::to_string(g.v.size()) + ","};
    for (size_t k = 0; k < g.v.size(); ++k) lines.push_back(Point(g.v[k], ",") + (k + 1 < g.v.size() ? "," : ""));
    lines.push_back("PART1234 = END");
    std::string bytes;
    int n = 0;
    for (std::string l : lines) {
        l.resize(72, ' ');
        char seq[16];
        std::snprintf(seq, sizeof seq, "PART%04d", ++n);
        bytes += l + seq + "\r\n";
    }
    Put(dir / "PART1234.vda", bytes);
    return dir / "PART1234.vda";
}

fs::path Stl(const fs::path& dir)
{
    const Grid g;
    std::string text = "solid grid\n";
    for (const auto& t : g.f) {
        text += "facet normal 0 0 1\nouter loop\n";
        for (int c : t) text += "vertex " + Point(g.v[size_t(c)]) + "\n";
        text += "endloop\nendfacet\n";
    }
    Put(dir / "grid.stl", text + "endsolid grid\n");
    return dir / "grid.stl";
}

fs::path Ply(const fs::path& dir)
{
    const Grid g;
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(g.v.size()) +
                       "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                       std::to_string(g.f.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& p : g.v) text += Point(p) + "\n";
    for (const auto& t : g.f) text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
    Put(dir / "grid.ply", text);
    return dir / "grid.ply";
}

// An OBJ with a material whose diffuse map is a 3 x 3 image: each vertex
// sits on its own pixel.
fs::path ObjTextured(const fs::path& dir)
{
    const Grid g;
    unsigned char px[3 * 3 * 3];
    for (int k = 0; k < 27; ++k) px[k] = static_cast<unsigned char>(20 * k + 7);
    if (!WriteBmp24((dir / "skin.bmp").wstring().c_str(), px, 3, 3)) return {};
    Put(dir / "grid.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd skin.bmp\n");
    std::string text = "mtllib grid.mtl\n";
    for (const auto& p : g.v) text += "v " + Point(p) + "\n";
    for (int k = 0; k < 9; ++k) text += "vt " + Num((k % 3 + 0.5) / 3) + " " + Num((k / 3 + 0.5) / 3) + "\n";
    text += "usemtl skin\n";
    for (const auto& t : g.f) {
        text += "f";
        for (int c : t) text += " " + std::to_string(c + 1) + "/" + std::to_string(c + 1);
        text += "\n";
    }
    Put(dir / "grid.obj", text);
    return dir / "grid.obj";
}

// A 3DS file of one object.
fs::path ThreeDs(const fs::path& dir)
{
    const Grid g;
    std::string b;
    std::vector<size_t> open;
    auto raw = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
    auto u16 = [&](uint16_t v) { raw(&v, 2); };
    auto u32 = [&](uint32_t v) { raw(&v, 4); };
    auto chunk = [&](uint16_t id) { open.push_back(b.size()), u16(id), u32(0); };
    auto close = [&] {
        const uint32_t len = uint32_t(b.size() - open.back());
        std::memcpy(&b[open.back() + 2], &len, 4);
        open.pop_back();
    };
    chunk(0x4D4D), chunk(0x3D3D), chunk(0x4000);
    raw("grid", 5);
    chunk(0x4100), chunk(0x4110), u16(uint16_t(g.v.size()));
    for (const auto& p : g.v)
        for (double x : p) {
            const float f = float(x);
            raw(&f, 4);
        }
    close();
    chunk(0x4120), u16(uint16_t(g.f.size()));
    for (const auto& t : g.f) u16(uint16_t(t[0])), u16(uint16_t(t[1])), u16(uint16_t(t[2])), u16(7);
    close(), close(), close(), close(), close();
    Put(dir / "grid.3ds", b);
    return dir / "grid.3ds";
}

fs::path Vrml(const fs::path& dir)
{
    const Grid g;
    std::string text = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
    for (const auto& p : g.v) text += Point(p) + ",\n";
    text += "] }\ncoordIndex [\n";
    for (const auto& t : g.f) text += std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) + ", -1,\n";
    Put(dir / "grid.wrl", text + "] } }\n");
    return dir / "grid.wrl";
}

// The scanner fixtures: a small wavy sheet, one scan, with the far vertices.
SourceMesh FarSheet()
{
    SourceMesh s = MakeWavySheet(8);
    s.xyz[3 * 40] = 4000.0;
    s.xyz[3 * 80] = g_farthest;
    return s;
}

// A scan set's import removes spike faces, and the far vertices of the sheet
// above are spikes: here the sheet's columns reach out to them instead, so
// that they lie in a flat, far-reaching sheet (vertex 40 at x = 4000 and
// vertex 80 at x = 1e5, as above).
SourceMesh FarFlatSheet()
{
    SourceMesh s = MakeWavySheet(8);
    const double column[9] = {0, 1000, 2000, 3000, 4000, 25000, 50000, 75000, g_farthest};
    for (int v = 0; v < s.VertexCount(); ++v) {
        s.xyz[size_t(3 * v)] = column[v % 9];
        s.xyz[size_t(3 * v + 1)] *= 1e5;
    }
    return s;
}

fs::path ScanSet(const fs::path& dir) { return WriteScanSetFixture(dir.string(), FarFlatSheet(), 1, {true}).path; }
fs::path ScannerModel(const fs::path& dir) { return WriteDxmFixture(dir.string(), FarSheet(), 1).path; }
fs::path ScanProject(const fs::path& dir) { return WriteScnFixture(dir.string(), FarSheet(), {{0}, {-1}, {}}).path; }

// What a part holds, entity by entity in the model's order.
struct EntityState {
    int kind = 0;
    std::wstring name;
    std::vector<double> xyz;
    std::vector<int> faces;
    std::vector<int> colours;  // 0xRRGGBB per vertex
    bool textured = false;
    size_t textures = 0;  // texture images with pixels
};

std::vector<EntityState> StateOf(const ReModel& model)
{
    std::vector<EntityState> out;
    for (int k = 0; k < model.GetNumOfPointClouds(); ++k) {
        const RePointCloud& cloud = *model.GetPointCloud(k);
        EntityState e;
        e.kind = ReModel::EK_POINTCLOUD;
        e.name = cloud.GetName();
        for (int i = 0; i < cloud.GetNumOfPoints(); ++i)
            for (int c = 0; c < 3; ++c) e.xyz.push_back(double(cloud.GetPointAt(i)[c]));
        out.push_back(std::move(e));
    }
    for (int k = 0; k < model.GetNumOfMeshes(); ++k) {
        const ReMesh& mesh = *model.GetMesh(k);
        EntityState e;
        e.kind = ReModel::EK_MESH;
        e.name = mesh.GetName();
        for (int i = 0; i < mesh.GetNumOfVertices(); ++i) {
            const ReVertex& v = mesh.GetVertexAt(i);
            for (int c = 0; c < 3; ++c) e.xyz.push_back(double(v[c]));
            const ReColor& col = v.GetColor();
            e.colours.push_back(col.GetRed() << 16 | col.GetGreen() << 8 | col.GetBlue());
        }
        for (int t = 0; t < mesh.GetNumOfFaces(); ++t)
            for (int c = 0; c < 3; ++c) e.faces.push_back(mesh.GetFaceAt(t).m_nVertexID[c]);
        e.textured = mesh.TestFlag(RE_FLAG_TEXTURED) != 0;
        for (const MeshTextureRecord& r : mesh.m_TextureRecords)
            e.textures += r.m_pPixels && r.m_nWidth > 0 && r.m_nHeight > 0 ? 1 : 0;
        out.push_back(std::move(e));
    }
    return out;
}

struct Route {
    const char* what;
    std::function<fs::path(const fs::path&)> write;
    int kind;         // of the one entity the import makes
    bool textured;    // the mesh carries a texture
    bool toldInItsOwnBox = false;  // the import shows what it skipped itself
};

std::ostream& operator<<(std::ostream& out, const Route& r) { return out << r.what; }

class ImportRoundTrip : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("ombrix_roundtrip-" + std::to_string(::getpid())) /
               std::to_string(std::hash<std::string>()(info->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Scan projects are read through the scanning application's project
        // server, registered in this test's own registry.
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
        fs::remove_all(root);
    }
    fs::path root;
    HMODULE m_hServers = nullptr;
};

const Route kRoutes[] = {
    {"point text", PointText, ReModel::EK_POINTCLOUD, false},
    {"scan lines", ScanLines, ReModel::EK_POINTCLOUD, false},
    {"IGES", Iges, ReModel::EK_POINTCLOUD, false},
    {"VDA-FS", Vda, ReModel::EK_POINTCLOUD, false},
    {"STL", Stl, ReModel::EK_MESH, false},
    {"PLY", Ply, ReModel::EK_MESH, false},
    {"OBJ with a textured material", ObjTextured, ReModel::EK_MESH, true},
    {"3DS", ThreeDs, ReModel::EK_MESH, false},
    {"VRML", Vrml, ReModel::EK_MESH, false},
    {"scanner scan set", ScanSet, ReModel::EK_MESH, true},
    {"scanner model", ScannerModel, ReModel::EK_MESH, true, true},
    {"scan project", ScanProject, ReModel::EK_MESH, true, true},
};

TEST_P(ImportRoundTrip, ReopensWithWhatWasImported)
{
    const Route& route = GetParam();
    const fs::path dir = root / route.what;
    fs::create_directories(dir);
    const fs::path file = route.write(dir);
    ASSERT_FALSE(file.empty());

    CTalvexModel part;
    part.m_ModelProperty.mgInsertEntity(&part.m_Model, nullptr, 0);
    ioPartFileReadWrite_c importer;
    importer.SetDocument(&part, nullptr, nullptr);
    const std::wstring path = file.wstring();
    importer.m_strTexturePath = path;  // as the import command sets it
    ASSERT_EQ(ioImportFile(importer, path.c_str(), UT_INCH, 0, 0), 1) << ToUtf8(importer.m_strMessage);
    const std::vector<EntityState> imported = StateOf(part.m_Model);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].kind, route.kind);
    EXPECT_EQ(imported[0].textured, route.textured) << ToUtf8(importer.m_strMessage);
    if (route.kind == ReModel::EK_MESH) {
        EXPECT_GE(imported[0].faces.size(), 3 * 8u);
    }
    // Both far vertices came in, in the file's ratio of 1e5 to 4000.
    double largest = 0.0;
    for (double x : imported[0].xyz) largest = std::max(largest, std::fabs(x));
    EXPECT_TRUE(std::any_of(imported[0].xyz.begin(), imported[0].xyz.end(),
                            [&](double x) { return std::fabs(x - largest * 0.04) <= 1e-5 * largest; }))
        << "largest " << largest << "; told: " << ToUtf8(importer.m_strMessage);

    ioStreamBytes bytes;
    {
        ioPartFileReadWrite_c save;
        save.SetDocument(&part, nullptr, nullptr);
        ASSERT_EQ(ioFileWriteModelStream(save, bytes), 1);
    }
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(stream, nullptr);
    CTalvexModel reopened;
    ioPartFileReadWrite_c reader;
    reader.SetDocument(&reopened, nullptr, nullptr);
    const int read = ioFileLoadModelFromStream(reader, stream);
    stream->Release();
    ASSERT_EQ(read, 1) << "saved, but the part does not reopen";
    EXPECT_EQ(reader.m_nDroppedFaces, 0);

    const std::vector<EntityState> back = StateOf(reopened.m_Model);
    ASSERT_EQ(back.size(), imported.size());
    for (size_t k = 0; k < back.size(); ++k) {
        EXPECT_EQ(back[k].kind, imported[k].kind);
        EXPECT_EQ(back[k].name, imported[k].name);
        ASSERT_EQ(back[k].xyz.size(), imported[k].xyz.size());
        for (size_t i = 0; i < back[k].xyz.size(); ++i)
            ASSERT_NEAR(back[k].xyz[i], imported[k].xyz[i], 1e-7 * largest) << "coordinate " << i;
        EXPECT_EQ(back[k].faces, imported[k].faces);
        EXPECT_EQ(back[k].colours, imported[k].colours);
        EXPECT_EQ(back[k].textured, imported[k].textured);
        EXPECT_EQ(back[k].textures, imported[k].textures);
    }
}

// A vertex beyond the far limit (1e30 file units, finite even in float) is
// dropped by every route, with its faces, and the user is told; what is left
// saves and reopens.
TEST_P(ImportRoundTrip, FarOutVertexIsDroppedAndTold)
{
    const Route& route = GetParam();
    const fs::path dir = root / route.what;
    fs::create_directories(dir);
    g_farthest = 1e30;
    const fs::path file = route.write(dir);
    g_farthest = 1e5;
    ASSERT_FALSE(file.empty());

    CTalvexModel part;
    part.m_ModelProperty.mgInsertEntity(&part.m_Model, nullptr, 0);
    ioPartFileReadWrite_c importer;
    importer.SetDocument(&part, nullptr, nullptr);
    const std::wstring path = file.wstring();
    importer.m_strTexturePath = path;
    ASSERT_EQ(ioImportFile(importer, path.c_str(), UT_INCH, 0, 0), 1) << ToUtf8(importer.m_strMessage);
    const std::vector<EntityState> imported = StateOf(part.m_Model);
    ASSERT_EQ(imported.size(), 1u);
    double largest = 0.0;
    for (double x : imported[0].xyz) largest = std::max(largest, std::fabs(x));
    // What is left is the fixture without its far corner.
    EXPECT_LT(largest, 1e10) << "told: " << ToUtf8(importer.m_strMessage);
    EXPECT_GT(largest, 0.0);
    // Project imports tell the user in a message box of their own (their
    // texts are checked on the readers' own tests).
    if (!route.toldInItsOwnBox) {
        EXPECT_NE(importer.m_strMessage.find(L"far out of range"), std::wstring::npos)
            << "told: " << ToUtf8(importer.m_strMessage);
    }

    ioStreamBytes bytes;
    {
        ioPartFileReadWrite_c save;
        save.SetDocument(&part, nullptr, nullptr);
        ASSERT_EQ(ioFileWriteModelStream(save, bytes), 1);
    }
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_NE(stream, nullptr);
    CTalvexModel reopened;
    ioPartFileReadWrite_c reader;
    reader.SetDocument(&reopened, nullptr, nullptr);
    EXPECT_EQ(ioFileLoadModelFromStream(reader, stream), 1);
    stream->Release();
    const std::vector<EntityState> back = StateOf(reopened.m_Model);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].xyz.size(), imported[0].xyz.size());
    EXPECT_EQ(back[0].faces, imported[0].faces);
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, ImportRoundTrip, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

} // namespace
