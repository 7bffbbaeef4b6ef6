/*
 * Builds scan files whose correct geometry is known beforehand. A SourceMesh, loaded from STL or
 * generated, is cut into slabs by CutIntoScans, and each of the three writers stores the slabs in
 * its own format. A writer gives each scan a placement and stores the vertices through its
 * inverse, so a reader that applies the placement must arrive at the source coordinates. The
 * returned ScanFixture keeps, for each slab, the source index of each local vertex, which lets a
 * test compare point by point.
 */
#include "ScanFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>

#include "DrumlinFileFormats.h"
#include "records/Records.h"
#include "shared/WinFormat.h"

namespace {

using M3 = std::array<std::array<double, 3>, 3>;

M3 RotZ(double a) { return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }
M3 RotX(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }

// Divides the cofactors by the determinant, which must not be zero. The matrices passed in are
// rotations that went through float, whose transpose is only nearly the inverse, so the full
// inverse is taken.
M3 Inverse(const M3& m)
{
    M3 r{};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Rows come from j and columns from i, which builds in the transposition, and the
            // cyclic steps build in the signs. For i = 0, j = 1 this gives (m[2][1] m[0][2] -
            // m[2][2] m[0][1]) / det.
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

std::wstring W(const std::string& s) { return drumlin::Utf8ToWide(s.data(), s.size()); }

// Texture pixel (col, row from the top) = (col, row, blue); a 24-bit BMP.
void WriteTexture(const std::string& path, int size, unsigned char blue)
{
    // Rows of a BMP are padded to a multiple of four bytes: size 5 needs 15 and gets 16.
    const int stride = (size * 3 + 3) & ~3;
    const std::uint32_t image = std::uint32_t(stride * size), fileSize = 54 + image;
    unsigned char h[54] = {'B', 'M'};
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(h + at, &v, 4); };
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(size));
    put32(22, std::uint32_t(size));
    h[26] = 1;
    h[28] = 24;
    put32(34, image);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(h), 54);
    std::vector<unsigned char> row(size_t(stride), 0);
    for (int y = size - 1; y >= 0; --y) {  // bottom row first
        for (int x = 0; x < size; ++x) {
            // Pixels are stored blue, green, red. Row and column wrap at 256, so a pixel's colour
            // tells its place only in textures up to that size.
            row[size_t(3 * x)] = blue;
            row[size_t(3 * x + 1)] = (unsigned char)(y % 256);
            row[size_t(3 * x + 2)] = (unsigned char)(x % 256);
        }
        out.write(reinterpret_cast<const char*>(row.data()), stride);
    }
}

// Cuts the source into slabs of equal triangle count along its longest axis.
std::vector<FixtureScan> CutIntoScans(const SourceMesh& s, int scans)
{
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int v = 0; v < s.VertexCount(); ++v)
        for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], s.xyz[size_t(3 * v + i)]), hi[i] = std::max(hi[i], s.xyz[size_t(3 * v + i)]);
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (hi[i] - lo[i] > hi[axis] - lo[axis]) axis = i;
    std::vector<int> order(size_t(s.TriangleCount()));
    std::iota(order.begin(), order.end(), 0);
    auto centre = [&](int t) {
        double c = 0;
        for (int k = 0; k < 3; ++k) c += s.xyz[size_t(3 * s.tri[size_t(3 * t + k)] + axis)];
        return c;
    };
    // Stable, so triangles with equal sums keep their source order and the cut is the same on each
    // run.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return centre(a) < centre(b); });
    std::vector<FixtureScan> out;
    out.resize(size_t(scans));
    for (int k = 0; k < scans; ++k) {
        FixtureScan& scan = out[size_t(k)];
        // The end of one slab is the start of the next, so no triangle is lost or doubled. With 10
        // triangles and 4 scans the bounds are 0, 2, 5, 7, 10.
        const size_t b = order.size() * size_t(k) / size_t(scans), e = order.size() * size_t(k + 1) / size_t(scans);
        // Maps source vertices to indices in this slab. A vertex used on both sides of a cut lands
        // in both slabs, which is what the correspondences in WriteScnFixture rest on.
        std::map<int, int> local;
        for (size_t i = b; i < e; ++i)
            for (int c = 0; c < 3; ++c) {
                const int v = s.tri[size_t(3 * order[i] + c)];
                // The size offered is the next free index; emplace ignores it when the vertex is
                // already known. Indices thus follow first use, and source[i] leads back from
                // local vertex i to the source.
                auto [it, fresh] = local.emplace(v, int(scan.source.size()));
                if (fresh) scan.source.push_back(v);
                scan.tri.push_back(it->second);
            }
        scan.blue = (unsigned char)(100 + k);
    }
    return out;
}

void PutVertexLines(std::FILE* f, const SourceMesh& s, const FixtureScan& scan, const M3& A, const double pre[3],
                    const double post[3])
{
    // Local x = A (p - pre) + post.
    for (size_t k = 0; k < scan.source.size(); ++k) {
        const double* p = &s.xyz[size_t(3 * scan.source[k])];
        double d[3] = {p[0] - pre[0], p[1] - pre[1], p[2] - pre[2]}, x[3];
        for (int i = 0; i < 3; ++i) x[i] = A[i][0] * d[0] + A[i][1] * d[1] + A[i][2] * d[2] + post[i];
        // An empty textureName gives plain lines with blanks; otherwise the line has commas and
        // ends with the pixel. PutTextureLine must therefore have run for this scan before.
        if (scan.textureName.empty()) {
            std::fprintf(f, "%.17g %.17g %.17g\n", x[0], x[1], x[2]);
        } else {
            const auto uv = FixturePixel(int(k));
            std::fprintf(f, "%.17g, %.17g, %.17g, %d, %d\n", x[0], x[1], x[2], uv[0], uv[1]);
        }
    }
}

// Also closes the Vertices element that the caller opened, and the Scan element, so it must
// directly follow PutVertexLines. The indices count from 0 within the slab.
void PutTriangles(std::FILE* f, const FixtureScan& scan)
{
    std::fprintf(f, "    </Vertices>\n    <Triangles count=\"%zu\">\n", scan.tri.size() / 3);
    for (size_t t = 0; t < scan.tri.size(); t += 3) std::fprintf(f, "%d %d %d\n", scan.tri[t], scan.tri[t + 1], scan.tri[t + 2]);
    std::fprintf(f, "    </Triangles>\n  </Scan>\n");
}

// The texture file goes into folder + "/" + sub; the file names it sub + name.
void PutTextureLine(std::FILE* f, const std::string& folder, const std::string& sub, FixtureScan& scan, int size,
                    bool textured, int k)
{
    if (textured) {
        scan.textureName = sub + "texture" + std::to_string(k) + ".bmp";
        WriteTexture(folder + "/" + scan.textureName, size, scan.blue);
        std::fprintf(f, "    <Texture file=\"%s\" width=\"%d\" height=\"%d\"/>\n", scan.textureName.c_str(), size, size);
    } else {
        // Names a file that is not written here and leaves textureName empty, so the vertex lines
        // get no pixel columns.
        std::fprintf(f, "    <Texture file=\"none-%d.bmp\" width=\"%d\" height=\"%d\"/>\n", k, size, size);
    }
}

} // namespace

// Reads a binary STL: an 80-byte header, a count, then 50 bytes per triangle. Corners with exactly
// equal coordinates become one vertex, so neighbouring triangles share indices. When the file ends
// too early it returns false and mesh may be partly filled.
bool LoadSourceStl(const std::string& path, SourceMesh& mesh)
{
    std::ifstream in(path, std::ios::binary);
    char header[80];
    std::uint32_t n = 0;
    if (!in.read(header, 80) || !in.read(reinterpret_cast<char*>(&n), 4)) return false;
    std::map<std::array<float, 3>, int> weld;
    mesh = {};
    for (std::uint32_t t = 0; t < n; ++t) {
        float rec[12];
        std::uint16_t attr;
        if (!in.read(reinterpret_cast<char*>(rec), 48) || !in.read(reinterpret_cast<char*>(&attr), 2)) return false;
        int id[3];
        for (int c = 0; c < 3; ++c) {
            const std::array<float, 3> p{rec[3 + 3 * c], rec[4 + 3 * c], rec[5 + 3 * c]};
            auto [it, fresh] = weld.emplace(p, mesh.VertexCount());
            if (fresh) mesh.xyz.insert(mesh.xyz.end(), {p[0], p[1], p[2]});
            id[c] = it->second;
        }
        // Skips triangles that welding has collapsed; the area test below drops those with all
        // corners on one line. Their vertices stay in xyz, perhaps unused, but CutIntoScans takes
        // only vertices that a triangle names.
        if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) continue;
        // These pointers hold until xyz grows again, which is not before the next triangle.
        const double* a = &mesh.xyz[size_t(3 * id[0])];
        const double* b = &mesh.xyz[size_t(3 * id[1])];
        const double* c = &mesh.xyz[size_t(3 * id[2])];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2], cz = u[0] * v[1] - u[1] * v[0];
        if (cx * cx + cy * cy + cz * cz <= 0.0) continue;
        mesh.tri.insert(mesh.tri.end(), {id[0], id[1], id[2]});
    }
    return mesh.TriangleCount() > 0;
}

bool LoadRealScan(SourceMesh& mesh) { return LoadSourceStl(std::string(OMBRIX_DATA_DIR) + "/scans/pig.stl", mesh); }

// Makes (n + 1) squared vertices over the unit square and 2 n squared triangles: n = 200 gives
// 40401 and 80000. n must be above zero because the coordinates are divided by it.
SourceMesh MakeWavySheet(int n)
{
    SourceMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.xyz.insert(m.xyz.end(), {double(i) / n, double(j) / n, 0.1 * std::sin(6.0 * i / n) * std::cos(5.0 * j / n)});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The next row starts n + 1 further on. With n = 2, cell 0 gives 0 1 4 and 0 4 3, both
            // wound the same way.
            const int a = j * (n + 1) + i;
            m.tri.insert(m.tri.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
        }
    return m;
}

ScanFixture WriteScanSetFixture(const std::string& folder, const SourceMesh& source, int scans,
                                const std::vector<bool>& textured)
{
    ScanFixture fx;
    fx.path = folder + "/scanset.xml";
    fx.scans = CutIntoScans(source, scans);
    std::FILE* f = std::fopen(fx.path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + fx.path);
    std::fprintf(f, "<?xml version=\"1.0\"?>\n<ScanSet count=\"%d\">\n", scans);
    for (int k = 0; k < scans; ++k) {
        FixtureScan& scan = fx.scans[size_t(k)];
        std::fprintf(f, "  <Scan id=\"%d\">\n", k + 1);
        PutTextureLine(f, folder, "", scan, fx.textureSize, k < int(textured.size()) && textured[size_t(k)], k);
        // The placements differ from scan to scan and none is the identity, so a reader that skips
        // one or mixes up two gets wrong coordinates.
        const M3 RT = RotZ(0.4 * k + 0.3), RP = RotX(0.2 + 0.1 * k);
        const double tT[3] = {1.5 * k, -2.0, 0.25}, tP[3] = {10.0, 20.0 * k, -5.0};
        std::fprintf(f, "    <TurntablePosition>\n");
        for (int r = 0; r < 3; ++r) std::fprintf(f, "%.17g %.17g %.17g\n", RT[r][0], RT[r][1], RT[r][2]);
        std::fprintf(f, "%.17g %.17g %.17g\n    </TurntablePosition>\n    <Position>\n", tT[0], tT[1], tT[2]);
        for (int r = 0; r < 3; ++r) std::fprintf(f, "%.17g %.17g %.17g\n", RP[r][0], RP[r][1], RP[r][2]);
        std::fprintf(f, "%.17g %.17g %.17g\n    </Position>\n", tP[0], tP[1], tP[2]);
        std::fprintf(f, "    <Vertices count=\"%zu\">\n", scan.source.size());
        // Local x = RT^T RP (p - tP) + tT.
        M3 A{};
        // Using m as the first index of RT takes its transpose. A reader undoes the mapping with p
        // = RP^T RT (x - tT) + tP.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int m = 0; m < 3; ++m) A[i][j] += RT[m][i] * RP[m][j];
        PutVertexLines(f, source, scan, A, tP, tT);
        PutTriangles(f, scan);
    }
    std::fprintf(f, "</ScanSet>\n");
    std::fclose(f);
    return fx;
}

ScanFixture WriteDxmFixture(const std::string& folder, const SourceMesh& source, int scans)
{
    ScanFixture fx;
    fx.path = folder + "/model.dxm";
    fx.scans = CutIntoScans(source, scans);
    // The model first, written and read back through the library, so that
    // the scans are stored against the matrices exactly as they read back.
    CRefPtr<IModelRecord> model(new CModelRecord());
    model->SetName(L"Fixture");
    model->SetGUID(L"model-guid");
    for (int k = 0; k < scans; ++k) {
        const std::wstring id = std::to_wstring(k + 1);
        CRefPtr<IFamilyRecord> family(new CFamilyRecord());
        family->SetID(unsigned(k + 1));
        family->SetGUID((L"family-" + id).c_str());
        family->SetAttached(true);
        const M3 R = RotZ(0.5 * k + 0.2);
        CRefPtr<IMatrixRecord> origin(new CMatrixRecord());
        // Strips count from 1: three rotation rows, then the translation in strip 4 with a last
        // value of 1.
        for (int r = 0; r < 3; ++r) origin->SetMatrixStrip(unsigned(r + 1), float(R[r][0]), float(R[r][1]), float(R[r][2]), 0);
        origin->SetMatrixStrip(4, float(5.0 * k), -3.0f, float(1.25 * k), 1);
        family->GetPosition()->SetOrigin(origin);
        model->AddFamily(family);
        CRefPtr<IScanRecord> scan(new CScanRecord());
        scan->SetID(unsigned(k + 1));
        scan->SetGUID((L"scan-" + id).c_str());
        scan->SetFamilyGUID((L"family-" + id).c_str());
        scan->SetFamilyID(unsigned(k + 1));
        fx.scans[size_t(k)].fileName = "scans/scan" + std::to_string(k + 1) + ".xml";
        scan->SetFileName(W(fx.scans[size_t(k)].fileName).c_str());
        scan->SetAttached(true);
        model->AddScan(scan);
    }
    IDrumlinFileFormats* formats = nullptr;
    GetFileFormats(&formats);
    CModelFileWrapper wrapper;
    wrapper.SetModelRecord(model);
    if (formats->WriteModelFile(W(fx.path).c_str(), &wrapper) != 0) throw std::runtime_error("cannot write model");
    IDrumlinModelFile* read = nullptr;
    if (formats->ReadModelFile(W(fx.path).c_str(), &read) != 0) throw std::runtime_error("cannot read model back");
    std::string scansFolder = folder + "/scans";
    std::filesystem::create_directories(scansFolder);
    for (int k = 0; k < scans; ++k) {
        FixtureScan& scan = fx.scans[size_t(k)];
        double m[16];
        read->GetAlignmentMatrices((L"scan-" + std::to_wstring(k + 1)).c_str(), m);
        // p = x R + t, so x = (p - t) R^-1: local = (R^-1)^T (p - t).
        M3 R{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R[i][j] = m[4 * i + j];
        const M3 Ri = Inverse(R);
        M3 A{};
        // The swapped indices turn the row-vector inverse into the column form that PutVertexLines
        // expects; there the translation is taken off first and zero is added after.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) A[i][j] = Ri[j][i];
        const double t[3] = {m[12], m[13], m[14]}, zero[3] = {0, 0, 0};
        std::FILE* f = std::fopen((folder + "/" + scan.fileName).c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + scan.fileName);
        std::fprintf(f, "<ScanSet count=\"1\">\n  <Scan id=\"%d\">\n", k + 1);
        // The texture name carries scans/ because it is given relative to the model's folder, not
        // to the scan file beside it.
        PutTextureLine(f, folder, "scans/", scan, fx.textureSize, true, k);
        std::fprintf(f, "    <Vertices count=\"%zu\">\n", scan.source.size());
        PutVertexLines(f, source, scan, A, t, zero);
        PutTriangles(f, scan);
        std::fprintf(f, "</ScanSet>\n");
        std::fclose(f);
    }
    formats->ReleaseModelFile(read);
    return fx;
}

// Groups and scans are counted from 0 in layout and from 1 in the file. nestedIn holds the parent
// of each group, negative for the root, and the length of groupOf sets the number of scans.
ScanFixture WriteScnFixture(const std::string& folder, const SourceMesh& source, const ScnLayout& layout)
{
    ScanFixture fx;
    fx.path = folder + "/project.scn";
    const int scans = int(layout.groupOf.size());
    fx.scans = CutIntoScans(source, scans);
    const int groups = int(layout.nestedIn.size());
    std::filesystem::create_directories(folder + "/scans");
    std::FILE* f = std::fopen(fx.path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + fx.path);
    // The root uses number 1000, so a layout must have fewer than 1000 groups to keep the numbers
    // apart.
    std::fprintf(f, "LumaviewProject 1\nroot 1000\ngroup 1000 included 1 flag 1 items");
    for (int g = 0; g < groups; ++g)
        if (layout.nestedIn[size_t(g)] < 0) std::fprintf(f, " %d", g + 1);
    std::fprintf(f, "\n");
    for (int g = 0; g < groups; ++g) {
        const int included = g < int(layout.includedGroup.size()) ? layout.includedGroup[size_t(g)] : 1;
        std::fprintf(f, "group %d included %d flag 1 items", g + 1, included);
        for (int c = 0; c < groups; ++c)
            if (layout.nestedIn[size_t(c)] == g) std::fprintf(f, " %d", c + 1);
        std::fprintf(f, "\n");
    }
    for (int k = 0; k < scans; ++k) {
        FixtureScan& scan = fx.scans[size_t(k)];
        scan.fileName = "scans/scan" + std::to_string(k + 1) + ".lvscan";
        scan.textureName = "scans/texture" + std::to_string(k + 1) + ".bmp";
        WriteTexture(folder + "/" + scan.textureName, fx.textureSize, scan.blue);
        // Alignment: a rotation about z and a translation, floats in column
        // order; the scan is stored in its own frame against exactly these floats.
        const M3 R = RotZ(0.3 * k + 0.1);
        float m[16] = {};
        // Element (i, j) goes to m[4 * j + i]. Entries 3, 7 and 11, the start of the bottom row,
        // keep the zero they were set to above.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[4 * j + i] = float(R[i][j]);
        m[12] = float(2.0 * k), m[13] = 1.5f, m[14] = float(-0.5 * k), m[15] = 1.0f;
        // Taken back from the floats, so the inverse matches the rounded matrix that the file will
        // hold, not the exact R.
        M3 Mf{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) Mf[i][j] = double(m[4 * j + i]);
        const M3 Mi = Inverse(Mf);
        std::ofstream out(folder + "/" + scan.fileName, std::ios::binary);
        const std::uint32_t nv = std::uint32_t(scan.source.size()), nt = std::uint32_t(scan.tri.size() / 3);
        // A mark of 8 bytes and two counts, then 32 bytes per vertex and 12 per triangle: 3
        // vertices and 1 triangle make 16 + 96 + 12 = 124 bytes.
        out.write("LVSCAN01", 8);
        out.write(reinterpret_cast<const char*>(&nv), 4);
        out.write(reinterpret_cast<const char*>(&nt), 4);
        for (std::uint32_t i = 0; i < nv; ++i) {
            const double* p = &source.xyz[size_t(3 * scan.source[i])];
            const double d[3] = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
            float rec[8] = {};
            const auto uv = ScnTexCoord(int(i));
            rec[0] = uv[0], rec[1] = uv[1];
            for (int a = 0; a < 3; ++a) rec[2 + a] = float(Mi[a][0] * d[0] + Mi[a][1] * d[1] + Mi[a][2] * d[2]);
            out.write(reinterpret_cast<const char*>(rec), 32);
        }
        for (int idx : scan.tri) {
            const std::int32_t v = idx;
            out.write(reinterpret_cast<const char*>(&v), 4);
        }
        std::fprintf(f, "scan %d included 1 file \"%s\" texture \"%s\" align", layout.groupOf[size_t(k)] + 1,
                     scan.fileName.c_str(), scan.textureName.c_str());
        // Nine digits bring a float back exactly, so the reader gets the very matrix used for the
        // vertices.
        for (float x : m) std::fprintf(f, " %.9g", double(x));
        std::fprintf(f, "\n");
    }
    // Correspondences between scans of one group: shared source vertices.
    for (int g = 0; g < groups; ++g) {
        std::vector<int> members;
        for (int k = 0; k < scans; ++k)
            if (layout.groupOf[size_t(k)] == g) members.push_back(k);
        for (size_t a = 0; a < members.size(); ++a)
            for (size_t b = a + 1; b < members.size(); ++b) {
                std::map<int, int> inA;
                const FixtureScan& A = fx.scans[size_t(members[a])];
                const FixtureScan& B = fx.scans[size_t(members[b])];
                for (size_t i = 0; i < A.source.size(); ++i) inA[A.source[i]] = int(i);
                for (size_t j = 0; j < B.source.size(); ++j) {
                    auto it = inA.find(B.source[j]);
                    // Writes the group, then place and vertex for A, then the same for B. The
                    // places a and b count from 0 within the group and are not scan numbers; only
                    // the group counts from 1.
                    if (it != inA.end()) std::fprintf(f, "corr %d %zu %d %zu %zu\n", g + 1, a, it->second, b, j);
                }
            }
    }
    std::fclose(f);
    return fx;
}
