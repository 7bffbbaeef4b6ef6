// File > Open of scan files into parts, Save As of the scan model, and
// scanner archives, as a user reaches them through Kestora.
#include "addin/CKestoraDocument.h"
#include "addin/CReveng.h"
#include "addin/ComBarrier.h"
#include "addin/DocRegistry.h"
#include "addin/ReFileOptionDlg.h"
#include "addin/ResourceLibrary.h"
#include "addin/Progress.h"
#include "addin/TalvexGlobals.h"
#include "kernel/ReMesh.h"
#include "kernel/ReModel.h"
#include "kernel/RePointCloud.h"
#include "kestora/host.h"
#include "tests/support/AddinHarness.h"

#include <platform/atl.h>
#include <platform/message.h>
#include <platform/ui.h>
#include <platform/path.h>
#include <platform/ziparchive.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kestora::Host;
using namespace addin_harness;

namespace {

fs::path TempDir()
{
    return addin_harness::TempDir("filecmds");
}
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new addin_harness::Environment("filecmds", true));

CReveng* Addin(Host& host)
{
    CKestoraPart* part = ActivePart(host);
    return part ? part->m_pAddin : nullptr;
}

int AddinFeatureCount(const Host& host)
{
    return static_cast<int>(AddinFeatureNames(host).size());
}

// A message of the resource library, alone or followed by the unit name
// and "!" (millimetres here).
bool SawMessage(const Host& host, unsigned id)
{
    const std::wstring text = ResString(id);
    for (const auto& m : host.Messages())
        if (!text.empty() && (m.text == text || m.text == text + ResString(715) + L"!"))
            return true;
    return false;
}

fs::path WriteText(const std::string& name, const std::string& text)
{
    const fs::path path = TempDir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A closed tetrahedron, edge 10 mm, as a binary STL.
fs::path WriteTetraStl(const std::string& name)
{
    const float p[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    const fs::path path = TempDir() / name;
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    const std::uint32_t count = 4;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int c = 0; c < 3; ++c)
            out.write(reinterpret_cast<const char*>(p[f[c]]), 12);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    return path;
}

// "x y z" lines on a 10 x 10 grid, spacing 1 mm, plus a far point.
fs::path WriteGridXyz(const std::string& name, double far = 0.0)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            text += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string((i * j) % 3) + "\n";
    if (far > 0.0)
        text += std::to_string(far) + " 0 0\n";
    return WriteText(name, text);
}

// A scan of the plane z = 0 over [x0, x0 + w] x [0, h] mm: a grid of step
// 0.5 mm starting at (x0, dy), as a binary STL.
fs::path WritePlanePatchStl(const std::string& name, double x0, double w, double h, double dy)
{
    const int nx = static_cast<int>(w / 0.5), ny = static_cast<int>(h / 0.5);
    std::vector<std::array<float, 9>> triangles;
    const auto p = [&](int i, int j) {
        return std::array<float, 3>{float(x0 + i * 0.5), float(dy + j * 0.5), 0.0f};
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const auto a = p(i, j), b = p(i + 1, j), c = p(i + 1, j + 1), d = p(i, j + 1);
            triangles.push_back({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
            triangles.push_back({a[0], a[1], a[2], c[0], c[1], c[2], d[0], d[1], d[2]});
        }
    const fs::path path = TempDir() / name;
    std::ofstream out(path, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    const auto count = static_cast<std::uint32_t>(triangles.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : triangles) {
        const float normal[3] = {0, 0, 1};
        out.write(reinterpret_cast<const char*>(normal), 12);
        out.write(reinterpret_cast<const char*>(t.data()), 36);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    return path;
}

double MeshArea(const ReMesh& m)
{
    double area = 0;
    for (int f = 0; f < m.GetNumOfFaces(); ++f) {
        const ReTriangle& t = m.GetFaceAt(f);
        if (t.IsDeleted())
            continue;
        const ReVertex &a = m.GetVertexAt(t.m_nVertexID[0]), &b = m.GetVertexAt(t.m_nVertexID[1]),
                       &c = m.GetVertexAt(t.m_nVertexID[2]);
        const ReVector<double> u(b.X() - a.X(), b.Y() - a.Y(), b.Z() - a.Z()), v(c.X() - a.X(), c.Y() - a.Y(), c.Z() - a.Z());
        area += 0.5 * u.Cross(v).Length();
    }
    return area;
}

ReBox ModelBox(CKestoraPart& part)
{
    return part.m_ScanModel.m_Model.CalculateBoxForAddIn();
}

// A zip archive with the given (name, content) entries, names stored as given.
fs::path WriteZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
{
    const fs::path path = TempDir() / name;
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const auto& [entry, content] : entries) {
        zip_fileinfo info{};
        EXPECT_EQ(zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return path;
}

} // namespace

TEST(FileOpenPaths, KestoraSuffixesAreTrimmed)
{
    struct Case {
        const wchar_t* given;
        const wchar_t* open;
        const wchar_t* saveAs;
    };
    const Case cases[] = {
        {L"/d/scan.xyz 1", L"/d/scan.xyz", L"/d/scan.xyz"},
        {L"/d/scan x.xyz", L"/d/scan x.xyz", L""},  // save-as: no blank after the last "."
        {L"/d/a b", L"/d/a", L""},
        {L"/my dir/scan.stl 1", L"/my dir/scan.stl", L"/my dir/scan.stl"},
        {L"/d/scan.stl", L"/d/scan.stl", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimOpenPath(c.given), c.open) << c.given;
        EXPECT_EQ(TrimSaveAsPath(c.given), c.saveAs) << c.given;
    }
}

TEST(FileOpen, PointFileGoesIntoANewPartWithItsFeature)
{
    auto host = StartHost();
    std::vector<kestora::ProgressEvent> progress;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) { progress.push_back(e); });
    std::string error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteGridXyz("grid.xyz"), &error)) << error;

    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    const ReModel& model = part->m_ScanModel.m_Model;
    ASSERT_EQ(model.GetNumOfPointClouds(), 1);
    EXPECT_EQ(model.GetPointCloud(0)->GetNumOfPoints(), 100);
    EXPECT_EQ(AddinFeatureCount(*host), 1);
    EXPECT_EQ(part->m_bModelLoaded, 1);
    // Millimetres by default: 9 mm across, stored in metres.
    const ReBox box = ModelBox(*part);
    EXPECT_NEAR(box.GetMaxPoint()[0] - box.GetMinPoint()[0], 0.009, 1e-6);
    // The import showed the host's progress bar and closed it again.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().kind, kestora::ProgressEvent::Started);
    EXPECT_EQ(progress.back().kind, kestora::ProgressEvent::Ended);
    EXPECT_FALSE(SawMessage(*host, 787));
    EXPECT_FALSE(SawMessage(*host, 790));

    // A second open goes into another new part by default.
    ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("tetra.stl"), &error)) << error;
    EXPECT_EQ(host->DocumentCount(), 2);
    CKestoraPart* second = ActivePart(*host);
    ASSERT_NE(second, part);
    ASSERT_EQ(second->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(second->m_ScanModel.m_Model.GetMesh(0)->GetNumOfFaces(), 4);
    EXPECT_EQ(AddinFeatureCount(*host), 1);
}

namespace {

// The pixel box (from the view centre) of the model box's corners under the
// active view's transform: rotation rows 0-8, translation 9-11, scale 12.
struct PixelBox
{
    double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
};

PixelBox ProjectedModelBox(CKestoraPart& part)
{
    PixelBox out;
    CComPtr<IKestoraModelView> view;
    part.m_pHostDoc->QueryActiveView(&view);
    CComPtr<IKestoraMathTransform> transform;
    if (view)
        view->QueryTransform(&transform);
    VARIANT data;
    VariantInit(&data);
    if (!transform || FAILED(transform->ReadArrayData(&data)) || data.vt != (VT_ARRAY | VT_R8)) {
        ADD_FAILURE() << "no view transform";
        return out;
    }
    void* raw = nullptr;
    SafeArrayAccessData(data.parray, &raw);
    double m[16];
    std::copy_n(static_cast<const double*>(raw), 16, m);
    SafeArrayUnaccessData(data.parray);
    VariantClear(&data);
    const ReBox box = ModelBox(part);
    const RePoint<double> lo = box.GetMinPoint(), hi = box.GetMaxPoint();
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
        for (int j = 0; j < 2; ++j) {
            double v = m[9 + j];
            for (int i = 0; i < 3; ++i)
                v += m[i * 3 + j] * p[i];
            v *= m[12];
            out.low[j] = std::min(out.low[j], v);
            out.high[j] = std::max(out.high[j], v);
        }
    }
    return out;
}

} // namespace

// Zoom to fit frames a part that holds only scan data: the host knows its
// extent from the box the add-in gives it. The import is one undo step.
// A Cancel during File > Open stops that import, and only that one: the
// next open imports as usual.
TEST(FileOpen, CancelStopsTheImportAndIsTakenByIt)
{
    auto host = StartHost();
    std::string error;
    const auto stl = WriteTetraStl("cancelled.stl");
    bool pressed = false;
    host->SetProgressListener([&](const kestora::ProgressEvent& e) {
        if (!pressed && e.kind == kestora::ProgressEvent::Started) {
            pressed = true;
            g_bCancelProgress = 1;  // the user's Cancel as the import starts
        }
    });
    ASSERT_TRUE(host->OpenThroughAddin(stl, &error)) << error;
    ASSERT_TRUE(pressed);
    EXPECT_EQ(AddinFeatureCount(*host), 0);
    EXPECT_EQ(g_bCancelProgress, 0);
    host->SetProgressListener({});
    ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("after.stl"), &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(AddinFeatureCount(*host), 1);
    g_bCancelProgress = 0;
}

TEST(FileOpen, ViewFitFramesTheScanAndUndoTakesBackTheImport)
{
    auto host = StartHost();  // views of 640 x 480
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += std::to_string(5000 + 10 * i) + " " + std::to_string(-3000 + 4 * i) + " 700\n";
    std::string error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteText("far-line.xyz", text), &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(host->SetViewOrientation(L"front", &error)) << error;

    ASSERT_TRUE(host->FitActiveView(&error)) << error;
    const PixelBox fitted = ProjectedModelBox(*part);
    for (int j = 0; j < 2; ++j) {
        const double half = j == 0 ? 320 : 240;
        EXPECT_GE(fitted.low[j], -half) << j;
        EXPECT_LE(fitted.high[j], half) << j;
        // Centred on the view.
        EXPECT_NEAR(fitted.low[j] + fitted.high[j], 0.0, 1e-6) << j;
    }
    // The long side (x here) fills the view but for the margin.
    EXPECT_NEAR(fitted.high[0] - fitted.low[0], 0.9 * 640, 1.0);

    // Edit > Undo names the import and takes its feature back.
    EXPECT_EQ(host->UndoStepName(), L"Import Data");
    ASSERT_EQ(AddinFeatureCount(*host), 1);
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_EQ(AddinFeatureCount(*host), 0);
    EXPECT_EQ(host->UndoStepName(), L"");
    EXPECT_FALSE(host->Undo(&error));
}

namespace {

// An IGES file of one point entity (116) at (1, 2, 3), its global section
// naming the unit flag (and, for flag 3, the unit name).
fs::path WriteIgesPoint(const std::string& name, const std::string& unitFlag, const std::string& unitName)
{
    std::string out;
    std::map<char, int> count;
    auto add = [&](char section, std::string data) {
        data.resize(72, ' ');
        char seq[16];
        std::snprintf(seq, sizeof seq, "%c%7d\n", section, ++count[section]);
        out += data + seq;
    };
    const std::string global = "1H,,1H;,4HPART,8Hpart.igs,6HOmbrix,3H1.0,32,38,6,308,15,4HPART,1.0," + unitFlag +
                               "," + unitName + ",1,0.1,13H260101.000000,0.001,1000.0,4Hnone,4Hnone,11,0;";
    add('S', "point");
    for (size_t i = 0; i < global.size(); i += 72)
        add('G', global.substr(i, 72));
    add('D', "     116       1       0       0       0       0       0       0       0");
    add('D', "     116       0       0       1       0");
    add('P', "116,1.0,2.0,3.0,0;");
    char t[80];
    std::snprintf(t, sizeof t, "S%7dG%7dD%7dP%7d", count['S'], count['G'], count['D'], count['P']);
    add('T', t);
    return WriteText(name, out);
}

long HostLengthUnit(CKestoraPart& part)
{
    long unit = -1;
    part.m_pHostDoc->QueryLengthUnit(&unit);
    return unit;
}

} // namespace

// The unit an IGES file names becomes the part's and the document's, over
// the unit of the import options.
TEST(FileOpen, IgesUnitBecomesTheDocumentUnit)
{
    auto host = StartHost();
    std::string error;
    const struct {
        const char* flag;
        const char* name;
        long unit;
        double metres;
    } cases[] = {{"1", "2HIN", 3, 0.0254}, {"3", "2HCM", 1, 0.01}, {"6", "1HM", 2, 1.0}, {"2", "2HMM", 0, 0.001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host->OpenThroughAddin(WriteIgesPoint("unit.igs", c.flag, c.name), &error)) << error;
        CKestoraPart* part = ActivePart(*host);
        ASSERT_NE(part, nullptr);
        ASSERT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), 1);
        EXPECT_EQ(HostLengthUnit(*part), c.unit);
        EXPECT_DOUBLE_EQ(part->m_dModelUnitFactor, c.metres);
        EXPECT_NEAR(part->m_ScanModel.m_Model.GetPointCloud(0)->GetPointAt(0)[2], 3.0 * c.metres, 1e-6);
    }
    // Other files keep the unit of the import options.
    ASSERT_TRUE(host->OpenThroughAddin(WriteGridXyz("after.xyz"), &error)) << error;
    EXPECT_EQ(HostLengthUnit(*ActivePart(*host)), 0);
}

TEST(FileOpen, ItemsComeWithTheConnectionAndGoWithIt)
{
    auto host = StartHost();
    std::string error;
    const fs::path scan = WriteGridXyz("items.xyz");
    for (const char* ext : {".xyz", ".txt", ".vtx", ".pts", ".asc", ".ibl", ".stl", ".ply", ".ply2", ".obj", ".3ds",
                            ".wrl", ".igs", ".vda", ".dzip"}) {
        const fs::path other = TempDir() / (std::string("probe") + ext);
        std::ofstream(other) << "";
        // Every reader's extension reaches the add-in: an empty file imports
        // nothing, and an empty scan archive is no archive.
        if (std::string(ext) == ".dzip") {
            EXPECT_FALSE(host->OpenThroughAddin(other, &error));
            EXPECT_TRUE(SawMessage(*host, kIdsArchiveUnreadable));
        } else {
            EXPECT_TRUE(host->OpenThroughAddin(other, &error)) << ext << ": " << error;
        }
    }
    host->DisconnectAddins();
    EXPECT_FALSE(host->OpenThroughAddin(scan, &error));
    EXPECT_FALSE(host->SaveAsThroughAddin(TempDir() / "items.stl", &error));
}

// Names the file system holds are opened as they are: one with a backslash
// (no folder separator there) and one whose bytes are no UTF-8.  A
// backslash path to a file that does not exist as written still names
// folders.
TEST(FileOpen, NamesWithABackslashOrBytesOutsideUtf8Open)
{
    auto host = StartHost();
    std::string error;
    for (const char* name : {"back\\slash.stl", "caf\xE9-\xFF.stl"}) {
        SCOPED_TRACE(name);
        const fs::path odd = TempDir() / name;
        fs::rename(WriteTetraStl("odd-name.stl"), odd);
        ASSERT_TRUE(host->NewPart(&error)) << error;
        ASSERT_TRUE(host->OpenThroughAddin(odd, &error)) << error;
        EXPECT_FALSE(SawMessage(*host, kIdsFileNotOpened));
        ASSERT_NE(ActivePart(*host), nullptr);
        EXPECT_EQ(ActivePart(*host)->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
        // The wide form of the name goes back to the same bytes.
        EXPECT_EQ(platform::ToFsPath(platform::FromFsPath(odd)), odd);
    }
    fs::create_directories(TempDir() / "sub");
    fs::rename(WriteTetraStl("odd-name.stl"), TempDir() / "sub" / "in.stl");
    EXPECT_EQ(platform::ToFsPath(platform::FromFsPath(TempDir()) + L"\\sub\\in.stl"), TempDir() / "sub" / "in.stl");
}

TEST(FileOpen, TargetOptionPicksTheActivePartButNeverAnAssembly)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    part->m_pAddin->m_nImportTarget = 0;
    ASSERT_TRUE(host->OpenThroughAddin(WriteGridXyz("a.xyz"), &error)) << error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("b.stl"), &error)) << error;
    EXPECT_EQ(host->DocumentCount(), 1);
    EXPECT_EQ(ActivePart(*host), part);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetNumOfEntities(), 2);
    EXPECT_EQ(AddinFeatureCount(*host), 2);

    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteGridXyz("c.xyz"), &error)) << error;
    EXPECT_EQ(host->DocumentCount(), 3);
    ASSERT_NE(ActivePart(*host), nullptr);
    EXPECT_NE(ActivePart(*host), part);
}

TEST(FileOpen, SizeWarningsAndNothingImported)
{
    auto host = StartHost();
    std::string error;
    // 600 mm long: too large, named in millimetres.
    ASSERT_TRUE(host->OpenThroughAddin(WriteGridXyz("long.xyz", 600.0), &error)) << error;
    EXPECT_TRUE(SawMessage(*host, 787));
    EXPECT_FALSE(SawMessage(*host, 790));

    // Every length under 0.001 mm.
    ASSERT_TRUE(host->OpenThroughAddin(WriteText("tiny.xyz", "0 0 0\n0.0005 0.0005 0.0005\n"), &error)) << error;
    EXPECT_TRUE(SawMessage(*host, 790));

    // An empty point file: the importer's message, no feature, no size warning,
    // and the open still counts as done.
    const size_t before = host->Messages().size();
    ASSERT_TRUE(host->OpenThroughAddin(WriteText("empty.xyz", ""), &error)) << error;
    EXPECT_EQ(AddinFeatureCount(*host), 0);
    ASSERT_GT(host->Messages().size(), before);
    EXPECT_EQ(host->Messages()[before].text, ResString(738));
    EXPECT_EQ(host->Messages().size(), before + 1);
}

// An exception inside a command callback (here thrown from inside the
// host's message box while File > Open reports an empty file) does not leave
// the add-in: the user is told with the library's text, Kestora gets the
// error code, and the next command works.
TEST(FileOpen, ExceptionInTheCommandIsToldAndAnsweredWithItsCode)
{
    struct Case {
        std::function<void()> raise;
        HRESULT code;
        unsigned text;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY, kIdsOutOfMemory},
        {[] { throw std::runtime_error("message box broke"); }, E_FAIL, kIdsUnexpectedFailure},
    };
    auto host = StartHost();
    ASSERT_FALSE(ResString(kIdsOutOfMemory).empty());
    ASSERT_FALSE(ResString(kIdsUnexpectedFailure).empty());
    for (const Case& c : cases) {
        bool armed = true;
        host->SetMessageListener([&](const kestora::MessageRecord&) {
            if (armed) {
                armed = false;
                c.raise();
            }
        });
        const size_t before = host->Messages().size();
        std::string error;
        EXPECT_FALSE(host->OpenThroughAddin(WriteText("empty.xyz", ""), &error));
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(c.code));
        EXPECT_NE(error.find(code), std::string::npos) << error;
        // The importer's message (the one that threw), then the failure.
        ASSERT_EQ(host->Messages().size(), before + 2);
        EXPECT_EQ(host->Messages()[before].text, ResString(738));
        EXPECT_EQ(host->Messages().back().text, ResString(c.text));
        EXPECT_EQ(host->Messages().back().icon, kestora::kIconStop);
        host->SetMessageListener({});

        ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("after.stl"), &error)) << error;
        EXPECT_NE(ActivePart(*host), nullptr);
    }
}

TEST(FileOpen, ScanSurvivesSaveReopenAndSaveAsReimports)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("scan.stl"), &error)) << error;
    const fs::path partFile = TempDir() / "scan.kpart";
    ASSERT_TRUE(host->Save(partFile, &error)) << error;
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->OpenPart(partFile, &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    EXPECT_EQ(part->m_ScanModel.m_Model.GetMesh(0)->GetNumOfFaces(), 4);
    EXPECT_EQ(AddinFeatureCount(*host), 1);
    const ReBox box = ModelBox(*part);
    EXPECT_TRUE(part->m_ScanModel.m_Model.GetMesh(0)->IsShown());

    // Every save-as format comes back with the same box; the meshes with
    // the same four faces.
    for (const char* ext : {"stl", "obj", "wrl", "3ds", "xyz"}) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(host->OpenPart(partFile, &error)) << error;
        const fs::path out = TempDir() / (std::string("export.") + ext);
        ASSERT_TRUE(host->SaveAsThroughAddin(out, &error)) << error;
        ASSERT_TRUE(fs::exists(out));
        ASSERT_TRUE(host->OpenThroughAddin(out, &error)) << error;
        CKestoraPart* back = ActivePart(*host);
        ASSERT_NE(back, nullptr);
        const ReModel& model = back->m_ScanModel.m_Model;
        if (std::string(ext) == "xyz") {
            ASSERT_EQ(model.GetNumOfPointClouds(), 1);
            EXPECT_EQ(model.GetPointCloud(0)->GetNumOfPoints(), 4);
        } else {
            ASSERT_EQ(model.GetNumOfMeshes(), 1);
            EXPECT_EQ(model.GetMesh(0)->GetNumOfFaces(), 4);
        }
        const ReBox again = ModelBox(*back);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(again.GetMinPoint()[i], box.GetMinPoint()[i], 1e-5);
            EXPECT_NEAR(again.GetMaxPoint()[i], box.GetMaxPoint()[i], 1e-5);
        }
    }
}

TEST(Export, EveryWriterTellsTheUserWhenItCannotWrite)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("unwritable.stl"), &error)) << error;
    const fs::path plainFile = WriteText("plain-file", "not a folder");
    // A place that cannot be created (under a regular file), and a file that
    // opens but takes no bytes (a full disk).
    const bool haveFullDevice = fs::exists("/dev/full");
    for (const char* ext : {"stl", "obj", "wrl", "3ds", "xyz"}) {
        SCOPED_TRACE(ext);
        std::vector<fs::path> targets{plainFile / (std::string("out.") + ext)};
        const fs::path full = TempDir() / (std::string("full.") + ext);
        fs::remove(full);
        if (haveFullDevice) {
            fs::create_symlink("/dev/full", full);
            targets.push_back(full);
        }
        for (const fs::path& target : targets) {
            SCOPED_TRACE(target.string());
            const size_t before = host->Messages().size();
            EXPECT_FALSE(host->SaveAsThroughAddin(target, &error));
            ASSERT_EQ(host->Messages().size(), before + 1);
            EXPECT_EQ(host->Messages().back().text, ResString(kIdsExportNotWritten));
            EXPECT_EQ(host->Messages().back().icon, kestora::kIconStop);
        }
        fs::remove(full);
    }
    // The STL export command keeps its own text.
    const size_t before = host->Messages().size();
    EXPECT_EQ(Addin(*host)->ExportSTL((plainFile / "x.stl").wstring()), 0);
    ASSERT_EQ(host->Messages().size(), before + 1);
    EXPECT_EQ(host->Messages().back().text, ResString(kIdsStlExportFailed));
}

TEST(Export, StlExportAndNoPart)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->OpenThroughAddin(WriteTetraStl("e.stl"), &error)) << error;
    CReveng* addin = Addin(*host);
    ASSERT_NE(addin, nullptr);
    const fs::path out = TempDir() / "exported.stl";
    EXPECT_EQ(addin->ExportSTL(out.wstring()), 1);
    EXPECT_EQ(fs::file_size(out), 84u + 4u * 50u);
    // The export command's own dialog: Cancel writes nothing, a chosen path
    // is written.
    std::optional<std::wstring> chosen;
    platform::UiHandlers h;
    h.chooseFile = [&](const platform::FileDialogRequest& r) {
        EXPECT_FALSE(r.open);
        EXPECT_EQ(r.defaultExtension, L"stl");
        return chosen;
    };
    const platform::UiHandlers old = platform::SetUiHandlers(h);
    fs::remove(out);
    EXPECT_EQ(addin->ExportSTLDialog(), S_OK);
    EXPECT_FALSE(fs::exists(out));
    chosen = out.wstring();
    EXPECT_EQ(addin->ExportSTLDialog(), S_OK);
    EXPECT_TRUE(fs::exists(out));
    platform::SetUiHandlers(old);
    // A path that cannot be created: the failure message and 0.
    EXPECT_EQ(addin->ExportSTL((TempDir() / "no-such-dir" / "x.stl").wstring()), 0);

    // Without a part the save-as items do nothing and say so to Kestora.
    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    EXPECT_EQ(addin->SaveAsFile(L"SaveAsSTL", (TempDir() / "none.stl 1").wstring()), S_FALSE);
    EXPECT_FALSE(fs::exists(TempDir() / "none.stl"));
    EXPECT_EQ(addin->ExportSTL((TempDir() / "none.stl").wstring()), 0);
    EXPECT_FALSE(fs::exists(TempDir() / "none.stl"));
}

// An input that is no readable file is told to the user.
TEST(FileOpen, InputThatCannotBeOpenedIsTold)
{
    auto host = StartHost();
    std::string error;
    const fs::path folder = TempDir() / "a-folder.stl";
    fs::create_directories(folder);
    const size_t before = host->Messages().size();
    host->OpenThroughAddin(folder, &error);
    ASSERT_GT(host->Messages().size(), before);
    EXPECT_EQ(host->Messages()[before].text, ResString(kIdsFileNotOpened));
}

TEST(ScanArchive, EntriesLeavingTheFolderAreRefused)
{
    const fs::path base = TempDir() / "zipcase";
    fs::create_directories(base / "inner" / "scan");
    const fs::path outside = base / "inner" / "victim.txt";
    std::ofstream(outside) << "keep";
    // The user's own folder named like the archive, holding a file with an
    // entry's name: never written into.
    std::ofstream(base / "inner" / "scan" / "a.scn") << "mine";
    const fs::path archive = WriteZip("zipcase/inner/scan.dzip", {
                                                                      {"a.scn", "first"},
                                                                      {"sub/notes.txt", "n"},
                                                                      {"../victim.txt", "overwritten"},
                                                                      {"sub/../../escape.txt", "x"},
                                                                      {"/tmp/absolute-ombrix.txt", "x"},
                                                                      {"b.scn", "second"},
                                                                  });
    std::wstring scan, folder;
    std::vector<std::wstring> files;
    ASSERT_EQ(UnpackScanArchive(archive.wstring(), scan, files, folder), ScanArchiveResult::Unpacked);
    // A new private folder under the temporary folder.
    EXPECT_EQ(fs::path(folder).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // The later ".scn" entry wins.
    EXPECT_EQ(fs::path(scan), fs::path(folder) / "b.scn");
    ASSERT_EQ(files.size(), 3u);
    std::string text;
    std::ifstream(outside) >> text;
    EXPECT_EQ(text, "keep");
    std::ifstream(base / "inner" / "scan" / "a.scn") >> text;
    EXPECT_EQ(text, "mine");
    fs::remove_all(folder);
    EXPECT_FALSE(fs::exists(base / "inner" / "escape.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-ombrix.txt"));

    struct NameCase {
        const wchar_t* name;
        bool safe;
    };
    for (const NameCase& c : {NameCase{L"a/b.scn", true}, NameCase{L"..a/b", true}, NameCase{L"..", false},
                              NameCase{L"a\\..\\..\\b", false}, NameCase{L"C:x", false}, NameCase{L"\\x", false}})
        EXPECT_EQ(ZipArchive::IsSafeEntryName(c.name), c.safe) << c.name;
}

// Archives that are no scan archive, hold no project, or would fill the disk
// unpack nothing and say why; data beyond an entry's declared size is never
// written.
TEST(ScanArchive, ArchivesThatCannotBeUnpackedSayWhy)
{
    const fs::path notZip = WriteText("not-a-zip.dzip", "plain text, no archive");
    const fs::path noProject = WriteZip("no-project.dzip", {{"scan.stl", "solid x"}, {"notes.txt", "n"}});
    const fs::path bomb = WriteZip("zeros.dzip", {{"zeros.scn", std::string(8u << 20, '\0')}});
    struct Case {
        fs::path archive;
        ScanArchiveResult result;
        unsigned message;
    };
    for (const Case& c : {Case{notZip, ScanArchiveResult::Unreadable, kIdsArchiveUnreadable},
                          Case{noProject, ScanArchiveResult::NoProject, kIdsArchiveWithoutProject},
                          Case{bomb, ScanArchiveResult::TooLarge, kIdsArchiveTooLarge}}) {
        SCOPED_TRACE(c.archive.string());
        std::wstring scan, folder;
        std::vector<std::wstring> files;
        EXPECT_EQ(UnpackScanArchive(c.archive.wstring(), scan, files, folder), c.result);
        EXPECT_TRUE(files.empty());
        EXPECT_TRUE(scan.empty());
        if (!folder.empty()) {
            EXPECT_TRUE(fs::is_empty(folder));
            fs::remove_all(folder);
        }
        // Through File > Open: the reason, and no part.
        auto host = StartHost();
        std::string error;
        const int documents = host->DocumentCount();
        EXPECT_FALSE(host->OpenThroughAddin(c.archive, &error));
        EXPECT_TRUE(SawMessage(*host, c.message));
        EXPECT_EQ(host->DocumentCount(), documents);
    }

    // An entry whose data runs past the size its header declares.
    const fs::path lying = TempDir() / "lying.dzip";
    {
        const std::string data(100000, 'x');
        std::string packed(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);
        zipFile zip = zipOpen64(lying.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zip, nullptr);
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip2(zip, "small.scn", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_BEST_COMPRESSION, 1),
                  ZIP_OK);
        zipWriteInFileInZip(zip, packed.data(), static_cast<unsigned>(packed.size()));
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        zipCloseFileInZipRaw(zip, 1000, crc);  // declares 1000 bytes
        zipClose(zip, nullptr);
    }
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(lying.wstring()));
    EXPECT_EQ(zip.GetEntrySize(0), 1000u);
    const fs::path out = TempDir() / "lying-out";
    fs::remove_all(out);
    EXPECT_FALSE(zip.ExtractEntry(0, platform::FromFsPath(out)));
    EXPECT_FALSE(fs::exists(out / "small.scn"));
}

namespace {

// One entry of a hand-made archive: its name, the bytes stored (raw deflate
// or as they are) and the sizes its directory record declares.
struct RawEntry {
    std::string name, stored;
    std::uint64_t declaredSize = 0, declaredPacked = 0;
    bool deflated = true;
    std::uint32_t crc = 0;  // of the unpacked bytes
};

std::uint32_t Crc(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data)
{
    std::string packed(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

// An archive whose directory declares whatever sizes the entries give,
// 64-bit ones in the zip64 field.  The local headers defer their sizes to a
// data descriptor, as streaming writers do, so only the directory speaks.
fs::path WriteRawZip(const std::string& name, const std::vector<RawEntry>& entries)
{
    std::string out, directory;
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF); u16(s, v >> 16); };
    auto u64 = [&](std::string& s, std::uint64_t v) { u32(s, std::uint32_t(v)); u32(s, std::uint32_t(v >> 32)); };
    for (const RawEntry& e : entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const unsigned method = e.deflated ? 8 : 0;
        u32(out, 0x04034b50);
        u16(out, 45);
        u16(out, 8);  // sizes in a data descriptor
        u16(out, method);
        u32(out, 0);
        u32(out, 0);  // crc
        u32(out, 0);
        u32(out, 0);
        u16(out, unsigned(e.name.size()));
        u16(out, 0);
        out += e.name + e.stored;
        const bool wide = e.declaredSize >= 0xFFFFFFFFu || e.declaredPacked >= 0xFFFFFFFFu;
        std::string extra;
        if (wide) {
            u16(extra, 1);
            u16(extra, 16);
            u64(extra, e.declaredSize);
            u64(extra, e.declaredPacked);
        }
        u32(directory, 0x02014b50);
        u16(directory, 45);
        u16(directory, 45);
        u16(directory, 8);
        u16(directory, method);
        u32(directory, 0);
        u32(directory, e.crc);
        u32(directory, wide ? 0xFFFFFFFFu : std::uint32_t(e.declaredPacked));
        u32(directory, wide ? 0xFFFFFFFFu : std::uint32_t(e.declaredSize));
        u16(directory, unsigned(e.name.size()));
        u16(directory, unsigned(extra.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, 0);
        u32(directory, offset);
        directory += e.name + extra;
    }
    const std::uint32_t directoryAt = static_cast<std::uint32_t>(out.size());
    out += directory;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, unsigned(entries.size()));
    u16(out, unsigned(entries.size()));
    u32(out, static_cast<std::uint32_t>(directory.size()));
    u32(out, directoryAt);
    u16(out, 0);
    return WriteText(name, out);
}

} // namespace

// Declared sizes cannot talk an archive past the size guard: not by a huge
// declared entry, not by a packed size the file does not hold, not by sizes
// that wrap past 2^64 when added, and not by data that inflates far beyond
// what the stored bytes allow.  Each is refused as too large, with nothing
// left in the temporary folder.
TEST(ScanArchive, DeclaredSizesCannotBypassTheSizeGuard)
{
    const std::string zeros(24u << 20, '\0');
    const std::string bomb = RawDeflate(zeros);
    std::string filler(400000, '\0');
    std::uint32_t state = 12345;
    for (char& c : filler) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    const std::string small = RawDeflate("scan");
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
    };
    const std::vector<Case> cases = {
        {"huge-entry.dzip", {{"a.scn", small, 1ull << 63, 600}}},
        {"huge-packed.dzip", {{"a.scn", small, 1ull << 63, 1ull << 62}}},
        {"wrapping.dzip",
         {{"a.scn", small, (1ull << 63) + 4096, 1ull << 62}, {"b.scn", small, (1ull << 63) + 4096, 1ull << 62}}},
        // The zeros declare their true size, and a packed size the archive
        // really holds (thanks to the filler), yet inflate from a few KB.
        {"inflating.dzip",
         {{"filler.bin", filler, filler.size(), filler.size(), false},
          {"zeros.scn", bomb, zeros.size(), filler.size()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = WriteRawZip(c.name, c.entries);
        std::wstring scan, folder;
        std::vector<std::wstring> files;
        EXPECT_EQ(UnpackScanArchive(archive.wstring(), scan, files, folder), ScanArchiveResult::TooLarge);
        EXPECT_TRUE(files.empty());
        EXPECT_TRUE(scan.empty());
        if (!folder.empty()) {
            EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
            fs::remove_all(folder);
        }
    }

    // The same archive with honest small entries unpacks: the guard is no
    // blanket refusal of hand-made archives.
    const std::string text = "scan text";
    const fs::path honest =
        WriteRawZip("honest.dzip", {{"a.scn", RawDeflate(text), text.size(), RawDeflate(text).size(), true, Crc(text)},
                                    {"b.bin", filler, filler.size(), filler.size(), false, Crc(filler)}});
    std::wstring scan, folder;
    std::vector<std::wstring> files;
    ASSERT_EQ(UnpackScanArchive(honest.wstring(), scan, files, folder), ScanArchiveResult::Unpacked);
    std::ifstream in(platform::ToFsPath(scan));
    std::string back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, text);
    EXPECT_EQ(fs::file_size(fs::path(folder) / "b.bin"), filler.size());
    fs::remove_all(folder);
}

// Entries are found directly, in any order: each extraction writes its own
// entry's bytes.
TEST(ScanArchive, EntriesExtractInAnyOrder)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 300; ++i)
        entries.emplace_back("e" + std::to_string(i) + ".txt", "entry " + std::to_string(i));
    const fs::path archive = WriteZip("many.dzip", entries);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(platform::FromFsPath(archive)));
    ASSERT_EQ(zip.GetCount(), 300);
    const fs::path out = TempDir() / "many-out";
    fs::remove_all(out);
    for (int i : {299, 0, 150, 7, 298, 1}) {
        ASSERT_TRUE(zip.ExtractEntry(i, platform::FromFsPath(out)));
        std::ifstream in(out / entries[size_t(i)].first);
        std::string back((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(back, entries[size_t(i)].second);
    }
}

// Entry names longer than any fixed buffer and outside ASCII are read whole
// and extracted under their UTF-8 names, whatever the process locale.
TEST(ScanArchive, LongAndNonAsciiEntryNames)
{
    std::string longName;
    while (longName.size() < 5000)
        longName += std::string(99, 'a') + "/";
    longName += "end.txt";
    const std::string accented = "Messung_Pr\xC3\xBC" "fling.scn";
    const fs::path archive =
        WriteZip("names.dzip", {{longName, "deep"}, {accented, "scan"}, {"Caf\xC3\xA9" " \"quoted\"/x.txt", "q"}});
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(platform::FromFsPath(archive)));
    ASSERT_EQ(zip.GetCount(), 3);
    EXPECT_EQ(zip.GetEntryName(0), platform::FromFsPath(fs::path(longName)));
    EXPECT_EQ(zip.GetEntryName(1), L"Messung_Pr\u00FCfling.scn");
    const fs::path out = TempDir() / "names-out";
    fs::remove_all(out);
    EXPECT_TRUE(zip.ExtractEntry(1, platform::FromFsPath(out)));
    EXPECT_TRUE(zip.ExtractEntry(2, platform::FromFsPath(out)));
    EXPECT_TRUE(fs::exists(out / accented));
    EXPECT_TRUE(fs::exists(out / "Caf\xC3\xA9" " \"quoted\"" / "x.txt"));
}

TEST(ScanArchive, OpenRemovesWhatItExtractedAndNothingElse)
{
    auto host = StartHost();
    const fs::path dir = TempDir() / "open-dzip";
    fs::create_directories(dir);
    std::ofstream(dir / "neighbour.txt") << "stay";
    const fs::path archive = WriteZip("open-dzip/take.dzip", {{"take.scn", "s"}, {"../neighbour.txt", "gone"}});
    std::string error;
    // The archive unpacks under a temporary folder of this test's own.
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string restore = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    // Scanner project files have no reader here: nothing is imported, but
    // the open completes and the inch unit sticks.
    const bool opened = host->OpenThroughAddin(archive, &error);
    if (oldTemp)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(opened) << error;
    EXPECT_FALSE(fs::exists(dir / "take"));
    EXPECT_TRUE(fs::is_empty(temp));
    std::string text;
    std::ifstream(dir / "neighbour.txt") >> text;
    EXPECT_EQ(text, "stay");
    CReveng* addin = Addin(*host);
    ASSERT_NE(addin, nullptr);
    EXPECT_EQ(addin->m_nImportUnit, 3);
    // The options dialog opens on inch from then on.
    int unitShown = -1;
    platform::UiHandlers h;
    h.dialog = [&](const platform::DialogRequest& r) {
        unitShown = static_cast<int>(SendMessageW(GetDlgItem(r.dialog, 40013), LB_GETCURSEL, 0, 0));
        return IDCANCEL;
    };
    const platform::UiHandlers old = platform::SetUiHandlers(h);
    addin->OnOptionsPressPntCld();
    platform::SetUiHandlers(old);
    EXPECT_EQ(unitShown, 3);
    addin->m_nImportUnit = 0;
}

// A session whose folders and files carry accents, blanks, apostrophes and
// double quotes: every step finds its file and writes where it says.
TEST(MainSession, PathsWithAccentsAndQuotesThroughTheRunner)
{
    const fs::path dir = TempDir() / "Pr\xC3\xBC" "fling \"Nr. 1\" l'atelier";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(WriteTetraStl("accent-mesh.stl"), dir / "Messung Pr\xC3\xBC" "fling.stl");
    std::ofstream(dir / "session \xC3\xA9t\xC3\xA9.kestora")
        << "addin \"" << kAddinPath.string() << "\"\n"
        << "open \"Messung Pr\xC3\xBC" "fling.stl\"\n"
           "expect-features 1\n"
           "save \"Teil \"\"A\"\"/Pr\xC3\xBC" "fling.kpart\"\n"
           "close\n"
           "open-part \"Teil \"\"A\"\"/Pr\xC3\xBC" "fling.kpart\"\n"
           "expect-features 1\n"
           "save-as \"Teil \"\"A\"\"/Export d'\xC3\xA9t\xC3\xA9.stl\"\n";
    const fs::path runner = fs::path(OMBRIX_BIN_DIR) / "kestora";
    const fs::path log = TempDir() / "accent-log.txt";
    // The session path reaches the runner untouched by the shell.
    setenv("OMBRIX_TEST_SESSION", (dir / "session \xC3\xA9t\xC3\xA9.kestora").c_str(), 1);
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + runner.string() + " run \"$OMBRIX_TEST_SESSION\" > " +
                                log.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(log).rdbuf();
    EXPECT_TRUE(fs::exists(dir / "Teil \"A\"" / "Pr\xC3\xBC" "fling.kpart"));
    EXPECT_EQ(fs::file_size(dir / "Teil \"A\"" / "Export d'\xC3\xA9t\xC3\xA9.stl"), 84u + 4u * 50u);
}

// The main session's road through the kestora runner, on small generated files.
TEST(MainSession, OpenSaveReopenExportAndRenderThroughTheRunner)
{
    const fs::path dir = TempDir() / "session";
    fs::create_directories(dir);
    fs::copy_file(WriteGridXyz("session-scan.xyz"), dir / "scan.xyz", fs::copy_options::overwrite_existing);
    fs::copy_file(WriteTetraStl("session-mesh.stl"), dir / "mesh.stl", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "road.kestora") << "addin " << kAddinPath.string() << "\n"
                                        << "open scan.xyz\n"
                                           "features\n"
                                           "expect-features 1\n"
                                           "save out/scan.kpart\n"
                                           "close\n"
                                           "open-part out/scan.kpart\n"
                                           "expect-features 1\n"
                                           "save-as out/scan-export.xyz\n"
                                           "open mesh.stl\n"
                                           "expect-features 1\n"
                                           "save out/mesh.kpart\n"
                                           "close\n"
                                           "open-part out/mesh.kpart\n"
                                           "expect-features 1\n"
                                           "save-as out/mesh-export.stl\n"
                                           "view isometric\n"
                                           "render out/view.png 64 48\n";
    const fs::path runner = fs::path(OMBRIX_BIN_DIR) / "kestora";
    // The add-in keeps Kestora's application object after its disconnect,
    // as in Kestora, where the process ends with it: the runner's exit is not
    // checked for leaks.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + runner.string() + " run " + (dir / "road.kestora").string() + " > " +
                                (dir / "log.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "log.txt").rdbuf();
    std::ifstream log(dir / "log.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Point Cloud1"), std::string::npos) << text;
    EXPECT_EQ(fs::file_size(dir / "out" / "mesh-export.stl"), 84u + 4u * 50u);
    // 100 grid points, one line each.
    std::ifstream xyz(dir / "out" / "scan-export.xyz");
    int lines = 0;
    for (std::string line; std::getline(xyz, line);)
        lines += line.empty() ? 0 : 1;
    EXPECT_EQ(lines, 100);
    EXPECT_GT(fs::file_size(dir / "out" / "view.png"), 0u);
}

namespace {

// What the options dialog showed, and the user's moves in it.
struct OptionsSeen {
    std::vector<std::wstring> units;
    int unitShown = -1;
    bool targetVisible = false, mergeVisible = false, folderVisible = false;
    bool newPartChecked = false;
};

// Installs a dialog handler that records the options dialog and lets `act`
// drive it; the folder chooser answers `folder`.  Restores the old handlers.
class OptionsUser {
public:
    OptionsUser(std::function<int(HWND)> act, std::wstring folder = {})
    {
        platform::UiHandlers h;
        h.dialog = [this, act](const platform::DialogRequest& r) {
            EXPECT_EQ(r.templateId, ReFileOptionDlg::IDD);
            HWND d = r.dialog;
            seen.units = platform::GetControlItems(GetDlgItem(d, 40013));
            seen.unitShown = static_cast<int>(SendMessageW(GetDlgItem(d, 40013), LB_GETCURSEL, 0, 0));
            // The dialog itself is never on a screen: its controls' own style says.
            auto shown = [d](int id) { return (GetWindowLongPtrW(GetDlgItem(d, id), GWL_STYLE) & WS_VISIBLE) != 0; };
            seen.targetVisible = shown(1036) && shown(1042);
            seen.mergeVisible = shown(40014);
            seen.folderVisible = shown(1704) && shown(1705) && shown(1706);
            seen.newPartChecked = IsDlgButtonChecked(d, 1036) != 0;
            return act(d);
        };
        h.chooseFolder = [folder](const platform::FolderRequest& r) -> std::optional<std::wstring> {
            EXPECT_EQ(r.title, L"Select texture file(s) directory");
            if (folder.empty())
                return std::nullopt;
            return folder;
        };
        m_old = platform::SetUiHandlers(h);
    }
    ~OptionsUser() { platform::SetUiHandlers(m_old); }
    OptionsSeen seen;

private:
    platform::UiHandlers m_old;
};

} // namespace

TEST(ImportOptions, MeshDialogWithAPartActiveTakesEveryChoice)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CReveng* addin = Addin(*host);
    ASSERT_NE(addin, nullptr);
    OptionsUser user([](HWND d) {
        platform::UserSelect(GetDlgItem(d, 40013), 3);
        platform::UserClick(GetDlgItem(d, 1042));
        platform::UserCheck(GetDlgItem(d, 40014), true);
        platform::UserClick(GetDlgItem(d, 1704));
        return IDOK;
    }, L"/scans/textures");
    EXPECT_EQ(addin->OnOptionsPressMesh(), S_OK);
    EXPECT_EQ(user.seen.units.size(), 5u);
    EXPECT_EQ(user.seen.unitShown, 0);
    EXPECT_TRUE(user.seen.targetVisible);
    EXPECT_TRUE(user.seen.newPartChecked);
    EXPECT_TRUE(user.seen.mergeVisible);
    EXPECT_TRUE(user.seen.folderVisible);
    EXPECT_EQ(addin->m_nImportUnit, 3);
    EXPECT_EQ(addin->m_nImportTarget, 0);
    EXPECT_EQ(addin->m_bMergeMeshes, 1);
    EXPECT_EQ(addin->m_bTextureFolderChosen, 1);
    EXPECT_EQ(addin->m_strTextureFolder, L"/scans/textures/");
    addin->m_nImportUnit = 0;
    addin->m_nImportTarget = 1;
    addin->m_bMergeMeshes = 0;
}

TEST(ImportOptions, TheMergeSwitchMergesOverlappingScansOfOneSurfaceIntoOneMesh)
{
    auto host = StartHost();
    std::string error;
    // Two scans of the plane z = 0, 6 x 6 mm each, overlapping by 2 mm in x,
    // their grids a quarter step apart as two scans would be.
    ASSERT_TRUE(host->OpenThroughAddin(WritePlanePatchStl("left.stl", 0, 6, 6, 0), &error)) << error;
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    CReveng* addin = Addin(*host);
    ASSERT_NE(addin, nullptr);
    addin->m_nImportTarget = 0;  // into the active part
    addin->m_bMergeMeshes = 1;
    ASSERT_TRUE(host->OpenThroughAddin(WritePlanePatchStl("right.stl", 4.25, 6, 6, 0.25), &error)) << error;
    EXPECT_EQ(ActivePart(*host), part);

    const ReModel& model = part->m_ScanModel.m_Model;
    ASSERT_EQ(1, model.GetNumOfMeshes());
    EXPECT_EQ(1, AddinFeatureCount(*host));
    ReMesh& merged = *model.GetMesh(0);
    // The union of the two patches, once: 10.25 x ~6 mm (stored in metres),
    // not the 72 mm2 of the two patches stacked.
    EXPECT_NEAR(MeshArea(merged), 10.25e-3 * 6e-3, 0.05 * 10.25e-3 * 6e-3);
    merged.CalculateBox();
    const ReBox box = merged.GetMinMaxBox();
    EXPECT_NEAR(box.GetMinPoint()[0], 0.0, 1e-6);
    EXPECT_NEAR(box.GetMaxPoint()[0], 10.25e-3, 1e-6);
    for (int v = 0; v < merged.GetNumOfVertices(); ++v)
        ASSERT_NEAR(merged.GetVertexAt(v).Z(), 0.0f, 1e-9f);
    // Import and merge are one step: one undo takes both back.
    ASSERT_TRUE(host->Undo(&error)) << error;
    EXPECT_EQ(1, model.GetNumOfMeshes());
    EXPECT_NEAR(MeshArea(*model.GetMesh(0)), 36e-6, 1e-9);

    addin->m_nImportTarget = 1;
    addin->m_bMergeMeshes = 0;
}

TEST(ImportOptions, CancelRestoresUnitAndTargetButKeepsABrowsedFolder)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CReveng* addin = Addin(*host);
    ASSERT_NE(addin, nullptr);
    addin->m_nImportUnit = 1;
    {
        OptionsUser user([](HWND d) {
            platform::UserSelect(GetDlgItem(d, 40013), 4);
            platform::UserClick(GetDlgItem(d, 1042));
            platform::UserCheck(GetDlgItem(d, 40014), true);
            platform::UserClick(GetDlgItem(d, 1704));
            return IDCANCEL;
        }, L"/tex");
        addin->OnOptionsPressMesh();
        EXPECT_EQ(user.seen.unitShown, 1);
    }
    EXPECT_EQ(addin->m_nImportUnit, 1);
    EXPECT_EQ(addin->m_nImportTarget, 1);
    EXPECT_EQ(addin->m_bMergeMeshes, 0);
    EXPECT_EQ(addin->m_bTextureFolderChosen, 1);
    EXPECT_EQ(addin->m_strTextureFolder, L"/tex/");

    // Point files, no part active: target, merge and folder hidden, and only
    // unit and target come back.
    ASSERT_TRUE(host->Close(&error)) << error;
    ASSERT_TRUE(host->NewDocument(kestora::kDocAssembly, &error)) << error;
    addin->m_bMergeMeshes = 1;
    OptionsUser user([](HWND d) {
        platform::UserSelect(GetDlgItem(d, 40013), 2);
        return IDOK;
    });
    addin->OnOptionsPressPntCld();
    EXPECT_FALSE(user.seen.targetVisible);
    EXPECT_FALSE(user.seen.mergeVisible);
    EXPECT_FALSE(user.seen.folderVisible);
    EXPECT_EQ(addin->m_nImportUnit, 2);
    EXPECT_EQ(addin->m_nImportTarget, 1);
    EXPECT_EQ(addin->m_bMergeMeshes, 1);
    EXPECT_EQ(addin->m_strTextureFolder, L"/tex/");
    addin->m_nImportUnit = 0;
    addin->m_bMergeMeshes = 0;
    addin->m_bTextureFolderChosen = 0;
    addin->m_strTextureFolder.clear();
}

TEST(ScannerHandOver, ScanGoesIntoANewPartInInchWithoutSizeWarnings)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CKestoraPart* first = ActivePart(*host);
    ASSERT_NE(first, nullptr);
    CReveng* addin = first->m_pAddin;
    addin->m_nImportTarget = 0;  // the hand-over ignores the target option
    addin->m_strPendingScanFile = WriteGridXyz("handed.xyz", 600.0).wstring();
    addin->ImportConnectorScan();
    addin->m_nImportTarget = 1;

    EXPECT_EQ(host->DocumentCount(), 2);
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    ASSERT_NE(part, first);
    ASSERT_EQ(part->m_ScanModel.m_Model.GetNumOfPointClouds(), 1);
    EXPECT_EQ(AddinFeatureCount(*host), 1);
    const ReBox box = ModelBox(*part);
    EXPECT_NEAR(box.GetMaxPoint()[0] - box.GetMinPoint()[0], 600 * 0.0254, 1e-4);
    EXPECT_EQ(addin->m_nImportUnit, 0);
    for (const auto& m : host->Messages())
        EXPECT_NE(m.text.rfind(ResString(787), 0), 0u) << "size warning shown";
}

TEST(ScannerHandOver, SingleMeshKeepsTheAnalysisOfItsImport)
{
    auto host = StartHost();
    std::string error;
    ASSERT_TRUE(host->NewPart(&error)) << error;
    CReveng* addin = ActivePart(*host)->m_pAddin;
    addin->m_strPendingScanFile = WriteTetraStl("handed.stl").wstring();
    addin->ImportConnectorScan();
    CKestoraPart* part = ActivePart(*host);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->m_ScanModel.m_Model.GetNumOfMeshes(), 1);
    const ReMeshAnalysis& a = part->m_ScanModel.m_Model.GetMesh(0)->GetAnalysis();
    EXPECT_EQ(a.nFaces, 4);
    EXPECT_EQ(a.nEdges, 6);
    EXPECT_EQ(a.nBoundaryEdges, 0);
    EXPECT_EQ(a.nComponents, 1);
}
