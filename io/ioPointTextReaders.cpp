// Point files (.xyz .txt .vtx .pts .asc) and curve files (.ibl).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "common/TalvexModel.h"
#include "io/ioFileReadWrite.h"
#include "io/ioLineSource.h"
#include "kernel/ReBPlusTree.h"
#include "kernel/ReCurve.h"
#include "kernel/RePointCloud.h"

namespace {

bool IsBlankLike(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Points of one read, three floats each (as read, before the unit factor).
struct PointBuffer {
    std::vector<float> xyz;
    long long skippedNonFinite = 0;

    void Add(const float p[3])
    {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            ++skippedNonFinite;
            return;
        }
        xyz.insert(xyz.end(), p, p + 3);
    }
    std::size_t Count() const { return xyz.size() / 3; }
};

void NoteSkipped(ioFileReadWrite_c& r, long long skipped)
{
    if (skipped <= 0) return;
    r.m_bHasMessage = 1;
    r.m_strMessage = std::to_wstring(skipped) + L" point(s) with coordinates that are not numbers were skipped.";
}

} // namespace

int ScanThreeFloats(std::string_view line, float out[3])
{
    const char* p = line.data();
    const char* e = p + line.size();
    int n = 0;
    while (n < 3) {
        while (p < e && IsBlankLike(*p)) ++p;
        if (p == e) break;
        const char* s = p;
        if (*s == '+' && s + 1 < e && *(s + 1) != '-' && *(s + 1) != '+') ++s;
        float v = 0.0f;
        auto [q, ec] = std::from_chars(s, e, v, std::chars_format::general);
        if (q == s) break;
        if (ec == std::errc::result_out_of_range) {
            // Like %f: too large becomes infinity, too small zero.
            double d = 0.0;
            std::from_chars(s, e, d, std::chars_format::general);
            v = static_cast<float>(d);
        }
        out[n++] = v;
        p = q;
    }
    return n;
}

void ioFileReadWrite_c::AddCloudToModel(RePointCloud* cloud)
{
    if (m_pModel != nullptr) m_pModel->AddEntityIntoModel(cloud, L"", L"", 1, 1);
    m_vecEntities.push_back(cloud);
}

namespace {

// The coincident-point merge over a flat array of points.
RePointCloud* BuildCloudFromArray(const float* xyz, std::size_t count, double unitFactor)
{
    if (count == 0) return nullptr;
    double lo[3] = {1e16, 1e16, 1e16}, hi[3] = {-1e16, -1e16, -1e16};
    for (std::size_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(xyz[3 * i + a]));
            hi[a] = std::max(hi[a], double(xyz[3 * i + a]));
        }
    double centre[3], half[3];
    for (int a = 0; a < 3; ++a) {
        centre[a] = (hi[a] + lo[a]) / 2;
        half[a] = (hi[a] - lo[a]) / 2;
    }
    ReBPlusTree tree(static_cast<int>(std::min<std::size_t>(count, 1 << 27)));
    std::vector<char> first(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        float q[3];
        for (int a = 0; a < 3; ++a)
            q[a] = half[a] > 0 ? static_cast<float>((xyz[3 * i + a] - centre[a]) / half[a]) : 0.0f;
        const int before = tree.GetNumOfDistinctVertices();
        first[i] = tree.InsertVertex(q) == before;  // a new number: the point's first occurrence
    }
    const int n = tree.GetNumOfDistinctVertices();
    if (n == 0) return nullptr;
    auto* cloud = new RePointCloud;
    cloud->SetNumOfPoints(n);
    int k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!first[i]) continue;
        RePointCloudPoint& p = cloud->GetPointAt(k++);
        p.Set(static_cast<float>(xyz[3 * i] * unitFactor), static_cast<float>(xyz[3 * i + 1] * unitFactor),
              static_cast<float>(xyz[3 * i + 2] * unitFactor));
    }
    cloud->SetNumOfPoints(k);
    return cloud;
}

} // namespace

RePointCloud* ioFileReadWrite_c::BuildPointCloud(const std::list<RePoint<float>>& points)
{
    std::vector<float> xyz;
    xyz.reserve(points.size() * 3);
    for (const RePoint<float>& p : points) xyz.insert(xyz.end(), p.Array(), p.Array() + 3);
    return BuildCloudFromArray(xyz.data(), points.size(), m_dUnitFactor);
}

namespace {

// Point lines of one piece of text that holds whole lines (a last line
// without its line feed included).
void ParsePointLines(const char* b, const char* e, bool skipUpperS, PointBuffer& out)
{
    float p[3];
    while (b < e) {
        const char* nl = static_cast<const char*>(std::memchr(b, '\n', static_cast<std::size_t>(e - b)));
        const char* end = nl ? nl : e;
        std::string_view line(b, static_cast<std::size_t>(end - b));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        b = nl ? nl + 1 : e;
        if (line.empty()) continue;
        if (skipUpperS && line[0] == 'S') continue;
        if (ScanThreeFloats(line, p) == 3) out.Add(p);
    }
}

// The file is taken in large blocks under the lock; the whole lines of each
// block are parsed by a few threads at once and their points appended in
// file order.
int ReadPointLines(ioFileReadWrite_c& r, bool skipUpperS)
{
    constexpr std::size_t kBlock = 8u << 20;
    const unsigned hw = std::thread::hardware_concurrency();
    const int workers = static_cast<int>(std::clamp(hw, 1u, 4u));
    std::vector<char> buf;
    std::size_t carry = 0;
    PointBuffer pts;
    std::vector<PointBuffer> parts(workers);
    bool eof = false;
    std::size_t block = 1u << 16;  // grows to kBlock, so small files stay cheap
    while (!eof) {
        if (buf.size() < carry + block) buf.resize(carry + block);
        const UINT got = r.ReadRawBytesLocked(buf.data() + carry, static_cast<UINT>(block));
        if (got == block) block = std::min(block * 2, kBlock);
        eof = got == 0;
        const std::size_t size = carry + got;
        // Whole lines only, unless the file has ended.
        std::size_t cut = size;
        if (!eof) {
            while (cut > 0 && buf[cut - 1] != '\n') --cut;
            if (cut == 0) {  // one line longer than the block: read on
                carry = size;
                continue;
            }
        }
        const char* base = buf.data();
        if (workers == 1 || cut < (1u << 16)) {
            ParsePointLines(base, base + cut, skipUpperS, pts);
        } else {
            std::vector<const char*> bounds{base};
            for (int w = 1; w < workers; ++w) {
                const char* q = base + cut * w / workers;
                if (q < bounds.back()) q = bounds.back();
                const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(base + cut - q)));
                bounds.push_back(nl ? nl + 1 : base + cut);
            }
            bounds.push_back(base + cut);
            std::vector<std::thread> threads;
            for (int w = 1; w < workers; ++w)
                threads.emplace_back([&, w] { ParsePointLines(bounds[w], bounds[w + 1], skipUpperS, parts[w]); });
            ParsePointLines(bounds[0], bounds[1], skipUpperS, parts[0]);
            for (std::thread& t : threads) t.join();
            for (PointBuffer& part : parts) {
                pts.xyz.insert(pts.xyz.end(), part.xyz.begin(), part.xyz.end());
                pts.skippedNonFinite += part.skippedNonFinite;
                part.xyz.clear();
                part.skippedNonFinite = 0;
            }
        }
        carry = size - cut;
        if (carry > 0) std::memmove(buf.data(), buf.data() + cut, carry);
        if (eof) break;
    }
    NoteSkipped(r, pts.skippedNonFinite);
    RePointCloud* cloud = BuildCloudFromArray(pts.xyz.data(), pts.Count(), r.m_dUnitFactor);
    if (cloud == nullptr) return 0;
    r.AddCloudToModel(cloud);
    return 1;
}

} // namespace

int ioFileReadWrite_c::ReadPointTextFile(const wchar_t*)
{
    return ReadPointLines(*this, false);
}

int ioFileReadWrite_c::ReadAscFile(const wchar_t*)
{
    return ReadPointLines(*this, true);
}

int ioFileReadWrite_c::ReadIblFile(const wchar_t*)
{
    ioLineSource_c lines(*this);
    PointBuffer all;
    std::vector<RePoint<double>> curve;
    const double uf = m_dUnitFactor;
    auto closeCurve = [&]() {
        if (!curve.empty()) {
            ReBCurve* c = ReBCurve::s_MakeBcurveByInterpolatingPoints(curve, 3, 0, 1);
            if (c != nullptr) m_vecEntities.push_back(c);
        }
        curve.clear();
    };
    std::string_view raw;
    std::string line;
    float p[3];
    while (lines.Next(raw)) {
        if (raw.empty()) continue;
        line.assign(raw);
        for (char& c : line) {
            if (c == ',' || c == ';' || c == '\t') c = ' ';
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (line.find("begin curve") != std::string::npos) {
            closeCurve();
        } else if (ScanThreeFloats(line, p) == 3) {
            const std::size_t before = all.Count();
            all.Add(p);
            if (all.Count() != before) curve.emplace_back(p[0] * uf, p[1] * uf, p[2] * uf);
        }
    }
    closeCurve();
    NoteSkipped(*this, all.skippedNonFinite);
    auto* cloud = new RePointCloud;
    const int n = static_cast<int>(all.Count());
    cloud->SetNumOfPoints(n);
    for (int i = 0; i < n; ++i)
        cloud->GetPointAt(i).Set(static_cast<float>(all.xyz[3 * i] * uf), static_cast<float>(all.xyz[3 * i + 1] * uf),
                                 static_cast<float>(all.xyz[3 * i + 2] * uf));
    AddCloudToModel(cloud);
    return 1;
}
