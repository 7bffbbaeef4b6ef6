/*
 * Writes a scan model as a stream of UTF-16 labels and little-endian records, and reads such
 * streams back in nine versions. The writer lays out the small parts in memory and defers most
 * large record arrays as callbacks, which run when the bytes go to the sink, so the model must not
 * change in between. The reader walks the bytes once with a bounds-checked cursor whose failure
 * sticks, and builds mesh topology after the last record. Loading reads into a separate model and
 * replaces the target's content only after the whole stream was accepted.
 */
#include "io/ioModelStream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>


#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReSubMesh.h"
#include "kernel/ReTexture.h"

namespace {

// Zero lets the record count decide, and a positive number is used as it is. Relaxed access is
// enough because no other data depends on this value.
std::atomic<int> g_nStreamThreads{0};

// The only version that is written. The line feed belongs to the text, because the first line is
// read as a plain line in all versions, before the string form is known.
const wchar_t kMagicV13[] = L"####TALVEX MODEL#### V1.3\n";

// The reader looks for these texts inside the string it read, so a label still matches with its
// count behind it. No section label may be contained in another: "$Mesh Begin" does not occur in
// "$Sub Mesh Begin", and the reader's section loops depend on that.
const wchar_t kPartInfoBegin[] = L"$PartDoc information begin";
const wchar_t kModelBegin[] = L"$Model Begin";
const wchar_t kModelEnd[] = L"$Model End";
const wchar_t kCloudBegin[] = L"$Point Cloud Begin";
const wchar_t kCloudEnd[] = L"$Point Cloud End";
const wchar_t kMeshBegin[] = L"$Mesh Begin";
const wchar_t kMeshEnd[] = L"$Mesh End";
const wchar_t kSubMeshBegin[] = L"$Sub Mesh Begin";
const wchar_t kSubMeshEnd[] = L"$Sub Mesh End";
const wchar_t kConfigLabel[] = L"@Configuration property Begin:";
const wchar_t kPointLabel[] = L"@Point Begin:";
const wchar_t kVertexLabel[] = L"@Vertex Begin:";
const wchar_t kTextureLabel[] = L"@Texture Begin:";
const wchar_t kFaceLabel[] = L"@Face Begin:";
const wchar_t kFaceIndexLabel[] = L"@Face Index Begin:";

// Tested in this order: a line naming several versions takes the first.
const struct {
    const wchar_t* text;
    ioModelStreamVersion_e version;
} kVersions[] = {
    {L"####TALVEX MODEL#### V1.0", IO_STREAM_V1_0}, {L"####TALVEX MODEL#### V2.0", IO_STREAM_V2_0},
    {L"####TALVEX MODEL#### V3.0", IO_STREAM_V3_0}, {L"####TALVEX MODEL#### V4.0", IO_STREAM_V4_0},
    {L"####TALVEX MODEL#### V5.0", IO_STREAM_V5_0}, {L"####TALVEX MODEL#### V6.0", IO_STREAM_V6_0},
    {L"####TALVEX MODEL#### V1.1", IO_STREAM_V1_1}, {L"####TALVEX MODEL#### V1.2", IO_STREAM_V1_2},
    {L"####TALVEX MODEL#### V1.3", IO_STREAM_V1_3},
};

bool Has(const std::wstring& s, const wchar_t* text)
{
    return s.find(text) != std::wstring::npos;
}

// ---------------------------------------------------------------------------
// Record passes, split over threads for large models

// Threads for a pass over n records: one for small passes.
int ThreadsFor(std::size_t n)
{
    // A forced number applies to small passes too, even when there are fewer records than threads;
    // the callers then skip or loop over empty ranges.
    const int forced = g_nStreamThreads.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    return ReThreadsFor(static_cast<std::int64_t>(n), 4);
}

// ---------------------------------------------------------------------------
// Writing

class StreamWriter {
public:
    // out holds only the bytes between the record blocks; Emit hands the
    // whole stream to a sink piece by piece, filling the blocks a slice at a
    // time.
    explicit StreamWriter(ioStreamBytes& out) : m_Out(out) {}

    void Bytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        m_Out.insert(m_Out.end(), b, b + n);
    }
    // Room for count fixed-size records at this point of the stream;
    // fill(out, begin, end) writes records [begin, end) at out when Emit
    // reaches them.
    using Fill = std::function<void(std::uint8_t*, std::size_t, std::size_t)>;
    // Notes where the block belongs instead of writing it. The offset is the present end of m_Out,
    // which only grows, so the blocks lie in stream order and Emit can walk them once. What fill
    // refers to must stay alive and unchanged until Emit has run.
    void Records(std::size_t count, std::size_t recordBytes, Fill fill)
    {
        if (count == 0)
            return;
        m_Blocks.push_back({m_Out.size(), count, recordBytes, std::move(fill)});
        m_nDeferred += count * recordBytes;
    }
    // The whole stream's size, blocks included.
    std::uint64_t Size() const { return m_Out.size() + m_nDeferred; }
    // The stream in order through write(bytes, n), each block filled a slice
    // of records at a time into one buffer (split over the threads); false
    // as soon as write fails.
    bool Emit(const std::function<bool(const std::uint8_t*, std::size_t)>& write)
    {
        // A slice is about 8 MiB: for 27-byte records it holds 8388608 / 27 = 310689 of them. A
        // single record larger than that still gets a slice of its own, through the maximum with 1
        // below.
        constexpr std::size_t kSlice = std::size_t(8) << 20;
        ioStreamBytes slice;
        std::size_t at = 0;
        for (const Block& b : m_Blocks) {
            // First come the bytes laid out between the previous block and this one. Blocks that
            // follow each other directly have equal offsets and write nothing here.
            if (b.offset > at && !write(m_Out.data() + at, b.offset - at))
                return false;
            at = b.offset;
            // A point cloud whose points are all deleted makes a block of one record with no
            // bytes. It is skipped here, before the division by the record size.
            if (b.recordBytes == 0)
                continue;
            const std::size_t perSlice = std::max<std::size_t>(1, kSlice / b.recordBytes);
            for (std::size_t first = 0; first < b.count; first += perSlice) {
                const std::size_t n = std::min(perSlice, b.count - first);
                slice.resize(n * b.recordBytes);
                const int threads = ThreadsFor(n);
                ReRunParts(threads, [&](int t) {
                    const auto [begin, end] = RePartRange(n, threads, t);
                    // The output address counts from the start of the slice, while the record
                    // numbers count from the start of the block, hence first is added only to the
                    // latter. Each part fills its own stretch of the buffer.
                    if (begin < end)
                        b.fill(slice.data() + begin * b.recordBytes, first + begin, first + end);
                });
                if (!write(slice.data(), slice.size()))
                    return false;
            }
        }
        m_Blocks.clear();
        // What follows the last block goes out at the end. An empty rest counts as success without
        // another call to write.
        return at >= m_Out.size() || write(m_Out.data() + at, m_Out.size() - at);
    }
    // The bytes are taken out by shifts, lowest first: 300 is written as 2C 01 00 00.
    void Int(std::int32_t v)
    {
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                   static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
        Bytes(b, 4);
    }
    void Short(std::int16_t v)
    {
        const std::uint16_t u = static_cast<std::uint16_t>(v);
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
        Bytes(b, 2);
    }
    // Sends the bit pattern through Int, so the value comes back exactly, special values included.
    void Float(float f)
    {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        Int(static_cast<std::int32_t>(u));
    }
    void Color(const ReColor& c)
    {
        const std::uint8_t b[3] = {c.GetRed(), c.GetGreen(), c.GetBlue()};
        Bytes(b, 3);
    }
    // UTF-16 little-endian code units of the text.
    void Utf16(const std::wstring& s)
    {
        for (wchar_t wc : s) {
            auto c = static_cast<std::uint32_t>(wc);
            // Characters above 0xFFFF become two units: 0x1F600 less 0x10000 is 0xF600, which
            // gives D83D and DE00.
            if (c >= 0x10000 && c <= 0x10FFFF) {
                c -= 0x10000;
                Unit(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
                Unit(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                // A value beyond the Unicode range is replaced by U+FFFD. Where wchar_t has 16
                // bits, units pass through here unchanged, surrogates included.
                Unit(c > 0x10FFFF ? 0xFFFD : static_cast<std::uint16_t>(c));
            }
        }
    }
    // A counted string: byte count, then the text.
    void String(const std::wstring& s)
    {
        // The byte count is known only after the text is encoded, since one character may take two
        // units. A zero holds the place and is overwritten afterwards: "ab" ends up with a count
        // of 4. The place is kept as an index because the vector may move while it grows.
        const std::size_t countAt = m_Out.size();
        Int(0);
        Utf16(s);
        const auto n = static_cast<std::uint32_t>(m_Out.size() - countAt - 4);
        for (int i = 0; i < 4; ++i)
            m_Out[countAt + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    // Joins label and number in one string, such as "@Face Begin:12", which the reader's Label
    // takes apart again.
    void Label(const wchar_t* label, long n) { String(label + std::to_wstring(n)); }

private:
    void Unit(std::uint16_t u)
    {
        m_Out.push_back(static_cast<std::uint8_t>(u));
        m_Out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    // offset is a position in m_Out, not in the finished stream, where the earlier blocks lie in
    // between.
    struct Block {
        std::size_t offset, count, recordBytes;
        Fill fill;
    };
    ioStreamBytes& m_Out;
    std::uint64_t m_nDeferred = 0;  // bytes of the blocks not in m_Out
    std::vector<Block> m_Blocks;
};

// The record blocks copy floats and ints with memcpy, both when writing and when reading. The
// single-value methods build their bytes by shifts and would not need this.
static_assert(std::endian::native == std::endian::little, "the stream's numbers are copied as they lie in memory");

void PutColor(std::uint8_t* out, const ReColor& c)
{
    out[0] = c.GetRed();
    out[1] = c.GetGreen();
    out[2] = c.GetBlue();
}

// ReadEntityHead takes these fields in the same order, so a change here needs the same change
// there. The persist ID is preceded by its length and may be empty.
void WriteEntityHead(StreamWriter& w, const ReEntity& e)
{
    w.String(e.GetName());
    const auto& persist = e.GetKestoraPersistID();
    w.Int(static_cast<std::int32_t>(persist.size()));
    w.Bytes(persist.data(), persist.size());
    w.Color(e.GetColor());
    w.Int(e.IsShown() ? 1 : 0);
}

void WriteConfigs(StreamWriter& w, const ReEntity& e, const ioModelStreamConfigs_s& configs)
{
    // The label carries the number of entries ahead of them, so the ones to be written are picked
    // first. Entries with a null key are left out, and without a nameOf function all are.
    std::vector<int> written;
    for (int i = 0; i < e.GetSizeOfConfigsPropertyArray(); ++i)
        if (e.GetConfigPropertyPair(i).first != nullptr && configs.nameOf)
            written.push_back(i);
    w.Label(kConfigLabel, static_cast<long>(written.size()));
    for (int i : written) {
        const auto& pair = e.GetConfigPropertyPair(i);
        // The key is a pointer that means nothing in another session, so its name is stored and
        // turned back into a key by configs.find on reading.
        w.String(configs.nameOf(pair.first));
        w.Int(pair.second.IsShown() ? 1 : 0);
        w.Color(pair.second.m_Color);
        w.String(pair.second.m_strName);
    }
}

// One record of 27 bytes: colour in 0 to 2, position in 3 to 14, normal in 15 to 26.
// ReadPointCloud relies on these offsets.
void PutPoint(std::uint8_t* out, const RePointCloudPoint& p)
{
    PutColor(out, p.GetColor());
    std::memcpy(out + 3, p.Array(), 12);
    const float n[3] = {p.GetNormal()[0], p.GetNormal()[1], p.GetNormal()[2]};
    std::memcpy(out + 15, n, 12);
}

void WritePointCloud(StreamWriter& w, const RePointCloud& cloud, const ioModelStreamConfigs_s& configs)
{
    w.String(kCloudBegin);
    WriteEntityHead(w, cloud);
    WriteConfigs(w, cloud, configs);
    long live = 0;
    for (const auto& p : cloud.m_Points)
        if (!p.IsDeleted())
            ++live;
    w.Label(kPointLabel, live);
    const auto& points = cloud.m_Points;
    // With no deleted points, record i is point i and the block can be filled from any starting
    // place, so it may be split over threads.
    if (static_cast<std::size_t>(live) == points.size()) {
        w.Records(points.size(), 27, [&points](std::uint8_t* out, std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i, out += 27)
                PutPoint(out, points[i]);
        });
    } else {
        // Deleted points are skipped: the live ones are written in one pass.
        w.Records(1, static_cast<std::size_t>(live) * 27, [&points](std::uint8_t* out, std::size_t, std::size_t) {
            // Emit sees one record of live * 27 bytes, so this runs once, on one thread, and the
            // whole block is in memory at that moment. The place of a live point depends on how
            // many were skipped before it, which rules out splitting.
            for (const auto& p : points)
                if (!p.IsDeleted()) {
                    PutPoint(out, p);
                    out += 27;
                }
        });
    }
    w.String(kCloudEnd);
}

// The sections follow in the order ReadMesh expects: head, manifold tag, configurations, vertices,
// images, faces. Vertex and face arrays without texture data are deferred blocks; textured
// vertices and images are copied into memory at once.
void WriteMesh(StreamWriter& w, const ReMesh& mesh, const ioModelStreamConfigs_s& configs)
{
    w.String(kMeshBegin);
    WriteEntityHead(w, mesh);
    w.Int(mesh.GetManifoldTag());
    WriteConfigs(w, mesh, configs);
    const int nv = mesh.GetNumOfVertices();
    w.Label(kVertexLabel, nv);
    // n records hold n - 1 images and a closing empty one; a lone record
    // with an image (as the scanner readers leave it) is written as one
    // image with its closing record, so that its texture is not lost.
    const std::size_t records = mesh.m_TextureRecords.size();
    const bool loneImage = records == 1 && mesh.m_TextureRecords[0].m_pPixels && mesh.m_TextureRecords[0].m_nWidth > 0 &&
                           mesh.m_TextureRecords[0].m_nHeight > 0;
    // Three records are written as 3 and carry two images. A lone image is written as 2 and
    // carries one. A lone record without pixels gives 0, and then no texture coordinates are
    // written either.
    const int textures = records >= 2 ? static_cast<int>(records) : loneImage ? 2 : 0;
    w.Int(textures);
    if (textures > 0) {
        // The label names the number of images, one less than the number written just before it.
        // The reader goes by the earlier number.
        w.Label(kTextureLabel, textures - 1);
        w.Int(mesh.m_nTextureShown);
    }
    if (textures == 0) {
        // Without coordinates a vertex takes 15 bytes, 3 of colour and 12 of position, a fixed
        // size that lets the block be filled in parallel.
        w.Records(static_cast<std::size_t>(nv), 15, [&mesh](std::uint8_t* out, std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i, out += 15) {
                const ReVertex& v = mesh.GetVertexAt(static_cast<int>(i));
                PutColor(out, v.GetColor());
                std::memcpy(out + 3, v.Array(), 12);
            }
        });
    }
    // Textured records differ in length with the number of extra textures, so they cannot form a
    // fixed-size block and go directly into the stream buffer.
    for (int i = 0; i < nv && textures > 0; ++i) {
        const ReVertex& v = mesh.GetVertexAt(i);
        w.Color(v.GetColor());
        for (int k = 0; k < 3; ++k)
            w.Float(v[k]);
        static const VertexTexCoord_s kNone;
        // A vertex without coordinates writes the default ones, because the reader expects these
        // fields for each vertex of a textured mesh.
        const VertexTexCoord_s& t = v.GetTexCoord() ? *v.GetTexCoord() : kNone;
        w.Float(t.u);
        w.Float(t.v);
        w.Short(t.texture);
        const int k = t.extraTextures.m_nCount;
        w.Int(k);
        // The reader takes exactly two floats per extra texture, so a coordinate list that is too
        // short is filled up with zeros.
        for (int j = 0; j < 2 * k; ++j)
            w.Float(j < t.extraCoords.m_nCount ? t.extraCoords[j] : 0.0f);
        for (int j = 0; j < k; ++j)
            w.Short(t.extraTextures[j]);
    }
    for (int i = 0; i + 1 < textures; ++i) {
        const MeshTextureRecord& r = mesh.m_TextureRecords[i];
        // Negative sizes are written as 0, so that the sizes and the number of pixel bytes behind
        // them agree.
        const int width = std::max(r.m_nWidth, 0), height = std::max(r.m_nHeight, 0);
        w.Int(width);
        w.Int(height);
        for (int k = 0; k < 3; ++k)
            w.Float(r.m_Origin[k]);
        for (int k = 0; k < 3; ++k)
            w.Float(r.m_ViewDir[k]);
        // The reader skips no image, so a record without pixels still has to fill width * height *
        // 3 bytes and is written as zeros.
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
        if (r.m_pPixels)
            w.Bytes(r.m_pPixels, bytes);
        else
            w.Bytes(std::vector<std::uint8_t>(bytes).data(), bytes);
    }
    const int nf = mesh.GetNumOfFaces();
    w.Label(kFaceLabel, nf);
    // 36 bytes per face: the normal in 0 to 11, three vertex ids in 12 to 23, three edge ids in 24
    // to 35.
    w.Records(static_cast<std::size_t>(nf), 36, [&mesh](std::uint8_t* out, std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i, out += 36) {
            const ReTriangle& f = mesh.GetFaceAt(static_cast<int>(i));
            const float n[3] = {f.GetNormal()[0], f.GetNormal()[1], f.GetNormal()[2]};
            std::int32_t id[6];
            f.GetThreeVerticesID(id[0], id[1], id[2]);
            f.GetThreeEdgesID(id[3], id[4], id[5]);
            std::memcpy(out, n, 12);
            std::memcpy(out + 12, id, 24);
        }
    });
    w.String(kMeshEnd);
}

// The parent is stored as its index among the model's meshes, so those must stand earlier in the
// stream and in the same order.
void WriteSubMesh(StreamWriter& w, const ReModel& model, const ReSubMesh& sub, const ioModelStreamConfigs_s& configs)
{
    w.String(kSubMeshBegin);
    w.Int(model.GetMeshIndex(sub.GetParentMesh()));
    w.Int(static_cast<std::int32_t>(sub.m_dwFlag));
    w.Int(sub.m_nMark);
    WriteEntityHead(w, sub);
    WriteConfigs(w, sub, configs);
    w.Label(kFaceIndexLabel, sub.GetNumOfFaces());
    const auto& faces = sub.GetFaceIDs();
    w.Records(faces.size(), 4, [&faces](std::uint8_t* out, std::size_t b, std::size_t e) {
        std::memcpy(out, faces.data() + b, (e - b) * 4);
    });
    w.String(kSubMeshEnd);
}

// ---------------------------------------------------------------------------
// Reading

struct VersionTraits {
    // Text carries a byte count instead of ending at a line feed. ReadMesh also uses this to tell
    // which form the texture header has.
    bool countedStrings;
    bool partInfo;
    bool hostCounters;   // six host-feature counters, two sub-mesh name counters
    bool allNameCounters;
    bool configs;
    int subMeshWords;    // 0 none, 1 flag word, 2 flag and mark words
    // The link to a feature is a block of ID bytes with its length; before that it was the
    // feature's name as text.
    bool persistLink;
    bool manifoldTag;
    bool extendedTextures;  // further texture pairs per vertex, six floats per image
};

VersionTraits TraitsOf(ioModelStreamVersion_e v)
{
    VersionTraits t{};
    // These tests go by the order of the enumerators, not by the printed numbers. The V1.3 stream
    // written here holds the host counters, which are tied to V6.0 and later, so V1.3 has to rank
    // after V6.0.
    t.countedStrings = v >= IO_STREAM_V1_1;
    t.partInfo = v != IO_STREAM_V1_0;
    t.hostCounters = v >= IO_STREAM_V6_0;
    t.allNameCounters = v >= IO_STREAM_V1_2;
    t.configs = v != IO_STREAM_V1_0;
    t.subMeshWords = v <= IO_STREAM_V2_0 ? 0 : v == IO_STREAM_V3_0 ? 1 : 2;
    t.persistLink = v >= IO_STREAM_V5_0;
    t.manifoldTag = v >= IO_STREAM_V1_2;
    t.extendedTextures = v == IO_STREAM_V1_3;
    return t;
}

// Cursor over bytes it does not own. A failed read leaves it failed for good and later reads give
// zeros, so callers can take several values in a row and test Ok once, but must do so before they
// trust the values.
class StreamReader {
public:
    StreamReader(const std::uint8_t* data, std::size_t size) : m_p(data), m_End(data + size), m_Begin(data) {}

    bool Ok() const { return m_bOk; }
    std::size_t Remaining() const { return static_cast<std::size_t>(m_End - m_p); }
    std::size_t Position() const { return static_cast<std::size_t>(m_p - m_Begin); }
    // Stops at the end of the data when the position lies beyond it. A failure that has already
    // happened is not undone.
    void Seek(std::size_t pos) { m_p = m_Begin + std::min(pos, static_cast<std::size_t>(m_End - m_Begin)); }

    // Compares with the bytes left rather than adding to the pointer, so a huge n cannot overflow.
    bool Need(std::size_t n)
    {
        if (!m_bOk || Remaining() < n)
            m_bOk = false;
        return m_bOk;
    }
    // The pointer leads into the caller's bytes and stays good only as long as they do. On failure
    // the cursor does not move.
    const std::uint8_t* Take(std::size_t n)
    {
        if (!Need(n))
            return nullptr;
        const std::uint8_t* p = m_p;
        m_p += n;
        return p;
    }
    std::int32_t Int()
    {
        const std::uint8_t* b = Take(4);
        if (!b)
            return 0;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                         static_cast<std::uint32_t>(b[2]) << 16 |
                                         static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::int16_t Short()
    {
        const std::uint8_t* b = Take(2);
        if (!b)
            return 0;
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
    }
    float Float()
    {
        const auto u = static_cast<std::uint32_t>(Int());
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    ReColor Color()
    {
        const std::uint8_t* b = Take(3);
        return b ? ReColor(b[0], b[1], b[2]) : ReColor();
    }
    // A counted string (byte count, UTF-16 text).  Any length the stream
    // holds is accepted; an odd or negative count is damage.
    bool Counted(std::wstring& s)
    {
        const std::int32_t n = Int();
        // The sign is tested before the conversion to size_t, where -2 would turn into a huge
        // length.
        if (!m_bOk || n < 0 || (n & 1) != 0 || static_cast<std::size_t>(n) > Remaining())
            return m_bOk = false;
        Decode(m_p, static_cast<std::size_t>(n) / 2, s);
        m_p += n;
        return true;
    }
    // A UTF-16 text line; the line feed is dropped.  The last line of the
    // data may end without one.
    bool Line(std::wstring& s)
    {
        if (!m_bOk || Remaining() < 2)
            return m_bOk = false;
        const std::uint8_t* q = m_p;
        // Steps by whole units, so a line feed is found only on a unit boundary: U+0A00, stored as
        // 00 0A, is not mistaken for one.
        while (q + 1 < m_End && !(q[0] == 0x0A && q[1] == 0))
            q += 2;
        Decode(m_p, static_cast<std::size_t>(q - m_p) / 2, s);
        // Without a line feed the cursor goes to the very end, past a single odd byte if there is
        // one.
        m_p = q + 1 < m_End ? q + 2 : m_End;
        return true;
    }

private:
    static void Decode(const std::uint8_t* p, std::size_t units, std::wstring& s)
    {
        s.clear();
        s.reserve(units);
        for (std::size_t i = 0; i < units; ++i) {
            std::uint32_t c = p[2 * i] | p[2 * i + 1] << 8;
            // Joins two surrogate units into one code point: D83D and DE00 give 0x1F600. The test
            // on i keeps the second unit inside the text, and an unpaired unit is kept as it
            // stands.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
                const std::uint32_t d = p[2 * i + 2] | p[2 * i + 3] << 8;
                if (d >= 0xDC00 && d < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                    ++i;
                }
            }
            s.push_back(static_cast<wchar_t>(c));
        }
    }

    const std::uint8_t* m_p;
    const std::uint8_t* m_End;
    const std::uint8_t* m_Begin;
    bool m_bOk = true;
};

// The meshes and sub-meshes read, whose edges and analysis are built once
// every record is read: the stream's bytes may be gone by then.
struct PendingTopology {
    // Neither list owns its entries. They belong to the model once Adopt has run, so Build has to
    // be called while that model still holds them.
    std::vector<ReMesh*> meshes;
    std::vector<ReSubMesh*> subMeshes;

    void Build() const
    {
        // The analysis refreshes the vertex flags and the manifold tag.
        for (ReMesh* mesh : meshes) {
            mesh->CalculateEdgesFromFacesAndVertices(nullptr, false);
            mesh->Analysis(0);
        }
        for (ReSubMesh* sub : subMeshes)
            sub->ConstructTopology();
    }
};

// Reads one stream of a known version into the model. Differences between versions are looked up
// in m_T, so the methods have no version numbers in them. The first mismatch ends the read with
// failure, and what was adopted up to then stays in the model.
class VersionReader {
public:
    VersionReader(StreamReader& in, ioModelStreamVersion_e version, CTalvexModel& model,
                  ioModelStreamContent_s& content, const ioModelStreamConfigs_s& configs, PendingTopology& pending)
        : m_In(in), m_T(TraitsOf(version)), m_Model(model), m_Content(content), m_Configs(configs), m_Pending(pending)
    {
    }

    // After each section s holds the next label, and the loops test it in the fixed order clouds,
    // meshes, sub-meshes. A section out of order matches no later loop and fails at the last test,
    // which accepts only the model's end label.
    int Read()
    {
        std::wstring s;
        if (m_T.partInfo && !ReadPartInfo())
            return 0;
        if (!Str(s) || !Has(s, kModelBegin) || !Str(m_Content.strModelName))
            return 0;
        m_Model.m_Model.SetName(m_Content.strModelName);
        if (!Str(s))
            return 0;
        while (Has(s, kCloudBegin)) {
            if (!ReadPointCloud() || !Str(s))
                return 0;
        }
        while (Has(s, kMeshBegin)) {
            if (!ReadMesh() || !Str(s))
                return 0;
        }
        while (Has(s, kSubMeshBegin)) {
            if (!ReadSubMesh() || !Str(s))
                return 0;
        }
        return Has(s, kModelEnd) ? 1 : 0;
    }

private:
    bool Str(std::wstring& s) { return m_T.countedStrings ? m_In.Counted(s) : m_In.Line(s); }

    // A label's count: the decimal number after its first colon.  The count
    // must fit the bytes left, each element taking at least minBytes.
    bool Label(const wchar_t* text, long& n, std::size_t minBytes)
    {
        std::wstring s;
        if (!Str(s) || !Has(s, text))
            return false;
        // Every text passed in ends with a colon, so the search succeeds once the label has
        // matched.
        const auto colon = s.find(L':');
        std::size_t i = colon + 1;
        long long value = 0;
        bool digits = false;
        // The bound on value stops the loop long before a long run of digits could overflow; the
        // test below then refuses the number.
        while (i < s.size() && s[i] >= L'0' && s[i] <= L'9' && value < (1LL << 40)) {
            value = value * 10 + (s[i++] - L'0');
            digits = true;
        }
        // Callers pass the count on as int, so it has to fit 31 bits. A label without a number is
        // damage, not zero.
        if (!digits || value > 0x7FFFFFFF)
            return false;
        // Checked before anything is allocated: "@Vertex Begin:1200" with 15 bytes each is
        // accepted only if at least 18000 bytes are left. A false count therefore cannot ask for a
        // huge array.
        if (minBytes > 0 && static_cast<unsigned long long>(value) > m_In.Remaining() / minBytes)
            return false;
        n = static_cast<long>(value);
        return true;
    }

    bool ReadPartInfo()
    {
        std::wstring s;
        if (!Str(s) || !Has(s, kPartInfoBegin))
            return false;
        auto& info = m_Content.partInfo;
        info.bHasStoredConfig = m_In.Int();
        // The text follows only when the flag is set; the writer leaves it out for an empty
        // configuration and stores 0.
        if (info.bHasStoredConfig != 0 && !Str(info.strStoredConfig))
            return false;
        m_Content.bHasPartInfo = true;
        // The name counters came in two steps: the first two arrive with the host counters, the
        // other two in later versions. The bHas flags tell the caller which of them were in the
        // stream.
        if (m_T.hostCounters) {
            for (int& c : info.nHostFeatureCounts)
                c = m_In.Int();
            info.nNameCounters[0] = m_In.Int();
            info.nNameCounters[1] = m_In.Int();
            m_Content.bHasHostCounters = true;
        }
        if (m_T.allNameCounters) {
            info.nNameCounters[2] = m_In.Int();
            info.nNameCounters[3] = m_In.Int();
            m_Content.bHasAllNameCounters = true;
        }
        return m_In.Ok();
    }

    // Name, feature link, colour and shown state.
    bool ReadEntityHead(ReEntity& e, ioModelStreamLink_s& link)
    {
        std::wstring name;
        if (!Str(name))
            return false;
        e.SetName(name);
        if (m_T.persistLink) {
            const std::int32_t n = m_In.Int();
            // A negative length is refused before the conversion to an unsigned size, and Need
            // makes sure the pointer taken next is valid.
            if (n < 0 || !m_In.Need(static_cast<std::size_t>(n)))
                return false;
            const std::uint8_t* b = m_In.Take(static_cast<std::size_t>(n));
            link.persistID.assign(b, b + n);
            // Kept on the entity too, so a save before binding keeps it.
            e.SetKestoraPersistID(b, n);
        } else {
            link.bByName = true;
            if (!Str(link.strFeatureName))
                return false;
        }
        e.SetColor(m_In.Color());
        e.SetShown(m_In.Int() != 0 ? 1 : 0);
        return m_In.Ok();
    }

    bool ReadConfigs(ReEntity& e)
    {
        if (!m_T.configs)
            return true;
        long n = 0;
        // The smallest entry takes 15 bytes: two empty strings with 4-byte counts, 4 for the shown
        // state and 3 for the colour.
        if (!Label(kConfigLabel, n, 4 + 4 + 3 + 4))
            return false;
        for (long i = 0; i < n; ++i) {
            std::wstring config, material;
            if (!Str(config))
                return false;
            const bool shown = m_In.Int() != 0;
            const ReColor color = m_In.Color();
            if (!Str(material))
                return false;
            // An entry whose configuration the caller does not know is read in full and then
            // dropped, so the cursor still stands at the next entry.
            const void* key = m_Configs.find ? m_Configs.find(config) : nullptr;
            if (key)
                e.AddConfigProperty(key, ReEntityProperty(shown ? RE_FLAG_SHOWN : 0, color, material));
        }
        return m_In.Ok();
    }

    // The read model only owns what was read; names, tree and boxes are
    // made when the entities move into the caller's model.
    void Adopt(ReEntity* e, ioModelStreamLink_s& link)
    {
        // Called with a released pointer, so from here on the model owns the entity and the link
        // only refers to it. Links are gathered in the order the entities were read.
        m_Model.m_Model.AddEntity(e);
        link.pEntity = e;
        m_Content.links.push_back(std::move(link));
    }

    // The cloud is held by a unique_ptr until its end label has matched, so an early return frees
    // it and the model does not see a half-read cloud.
    bool ReadPointCloud()
    {
        auto cloud = std::make_unique<RePointCloud>();
        ioModelStreamLink_s link;
        long m = 0;
        if (!ReadEntityHead(*cloud, link) || !ReadConfigs(*cloud) || !Label(kPointLabel, m, 27))
            return false;
        // The array gets its full size before the threads start, so they only fill existing places
        // and nothing moves under them.
        cloud->SetNumOfPoints(static_cast<int>(m));
        const std::uint8_t* records = m_In.Take(static_cast<std::size_t>(m) * 27);
        if (!records)
            return false;
        RePointCloud& c = *cloud;
        const auto n = static_cast<std::size_t>(m);
        const int threads = ThreadsFor(n);
        ReRunParts(threads, [&](int t) {
            const auto [begin, end] = RePartRange(n, threads, t);
            // Each part finds its own start: a part beginning at point 1000 reads from byte 27000
            // of the records.
            const std::uint8_t* b = records + begin * 27;
            for (std::size_t i = begin; i < end; ++i, b += 27) {
                RePointCloudPoint& p = c.GetPointAt(static_cast<int>(i));
                float f[6];
                std::memcpy(f, b + 3, sizeof f);
                p.Set(f[0], f[1], f[2]);
                p.SetNormal(f[3], f[4], f[5]);
                p.SetColor(b[0], b[1], b[2]);
            }
        });
        std::wstring s;
        if (!Str(s) || !Has(s, kCloudEnd))
            return false;
        Adopt(cloud.release(), link);
        return true;
    }

    bool ReadVertexTexture(ReVertex& v)
    {
        VertexTexCoord_s* t = v.GetOrCreateTexCoord();
        t->u = m_In.Float();
        t->v = m_In.Float();
        t->texture = m_In.Short();
        // Older versions hold a single coordinate pair and texture number, so their vertex record
        // ends here after 10 bytes.
        if (!m_T.extendedTextures)
            return m_In.Ok();
        const std::int32_t k = m_In.Int();
        // Each extra texture takes 10 bytes: two floats and a 16-bit number. Testing them all at
        // once comes before the lists are allocated.
        if (!m_In.Ok() || k < 0 || k > 32767 || !m_In.Need(static_cast<std::size_t>(k) * 10))
            return false;
        // The coordinate list holds two values per texture, so the largest k accepted is 16383;
        // 16384 would need 32768 entries.
        if (2 * k > 32767)
            return false;  // more pairs than a vertex's coordinate list holds
        t->extraCoords.AllocateExact(2 * k);
        for (int j = 0; j < 2 * k; ++j)
            t->extraCoords[j] = m_In.Float();
        t->extraTextures.AllocateExact(k);
        for (int j = 0; j < k; ++j)
            t->extraTextures[j] = m_In.Short();
        return m_In.Ok();
    }

    bool ReadTextureImage(ReMesh& mesh)
    {
        const std::int32_t width = m_In.Int(), height = m_In.Int();
        if (!m_In.Ok() || width < 0 || height < 0)
            return false;
        MeshTextureRecord rec;
        rec.m_bImagePresent = 1;
        // Only the newest version stores an origin and a view direction; for others the record
        // keeps the values it was created with.
        if (m_T.extendedTextures) {
            float f[6];
            for (float& x : f)
                x = m_In.Float();
            rec.m_Origin.Set(f[0], f[1], f[2]);
            for (int k = 0; k < 3; ++k)
                rec.m_ViewDir[k] = f[3 + k];
        }
        // Multiplied in 64 bits: two sizes below 2^31 times 3 stay below 2^64, so the product
        // cannot wrap. Comparing it with the bytes left comes before the allocation.
        const auto bytes = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 3;
        if (!m_In.Ok() || bytes > m_In.Remaining())
            return false;
        // An image without pixels still gets a buffer of one byte. SetPixels takes the buffer
        // over, and the record is then moved into the mesh.
        auto* pixels = new unsigned char[bytes > 0 ? bytes : 1];
        std::memcpy(pixels, m_In.Take(static_cast<std::size_t>(bytes)), static_cast<std::size_t>(bytes));
        rec.SetPixels(pixels, width, height);
        mesh.m_TextureRecords.push_back(std::move(rec));
        mesh.SetFlag(RE_FLAG_TEXTURED, 1);
        mesh.m_nTextureImageMark = 1;
        return true;
    }

    bool ReadMesh()
    {
        auto mesh = std::make_unique<ReMesh>();
        ioModelStreamLink_s link;
        if (!ReadEntityHead(*mesh, link))
            return false;
        if (m_T.manifoldTag) {
            const std::int32_t tag = m_In.Int();
            mesh->SetManifoldTag(m_In.Ok() ? tag : 1);
        }
        long nv = 0;
        if (!ReadConfigs(*mesh) || !Label(kVertexLabel, nv, 15))
            return false;

        long textures = 0;
        // Here the number is always stored, and the label and the shown state follow only when it
        // is above zero, as WriteMesh lays them out.
        if (m_T.countedStrings) {
            textures = m_In.Int();
            if (!m_In.Ok() || textures < 0)
                return false;
            if (textures > 0) {
                std::wstring label;
                if (!Str(label))
                    return false;
                mesh->m_nTextureShown = m_In.Int();
            }
        } else {
            // The texture line is optional: without it the vertex records
            // start right after the vertex label.
            const std::size_t mark = m_In.Position();
            std::wstring s;
            // The length is tested first because Line would otherwise mark the reader as failed,
            // and the Seek back to the vertex records does not clear that.
            if (m_In.Remaining() >= 2 && m_In.Line(s) && Has(s, kTextureLabel)) {
                const auto colon = s.find(L':');
                textures = std::wcstol(s.c_str() + colon + 1, nullptr, 10);
                if (textures < 0)
                    return false;
                mesh->m_nTextureShown = m_In.Int();
            } else {
                m_In.Seek(mark);
            }
        }
        // Each image takes at least its two sizes.
        if (static_cast<unsigned long>(textures) > m_In.Remaining() / 8 + 1)
            return false;

        // The label was tested with 15 bytes per vertex before the textures were known. Texture
        // data adds at least 10, so 1000 textured vertices need 25000 bytes.
        const std::size_t vertexBytes = textures > 0 ? 15 + 10 : 15;
        if (static_cast<std::size_t>(nv) > m_In.Remaining() / vertexBytes)
            return false;
        mesh->SetVertexArraySize(static_cast<int>(nv));
        ReMesh* owner = mesh.get();
        // Fills one vertex from the first 15 bytes of its record, for both paths below. It touches
        // only vertex i, so parts with separate ranges can call it at the same time.
        const auto putVertex = [owner](std::size_t i, const std::uint8_t* b) -> ReVertex& {
            ReVertex& v = owner->GetVertexAt(static_cast<int>(i));
            float f[3];
            std::memcpy(f, b + 3, sizeof f);
            v.SetColor(b[0], b[1], b[2]);
            v.Set(f[0], f[1], f[2]);
            // The vertex ID and the parent mesh are not in the stream; they come from the place in
            // the array and the mesh being read.
            v.SetID(static_cast<int>(i));
            v.SetParentMesh(owner);
            return v;
        };
        if (textures > 0) {
            // Records of varying size: one after the other.
            for (long i = 0; i < nv; ++i) {
                const std::uint8_t* b = m_In.Take(15);
                if (!b || !ReadVertexTexture(putVertex(static_cast<std::size_t>(i), b)))
                    return false;
            }
        } else {
            const std::uint8_t* records = m_In.Take(static_cast<std::size_t>(nv) * 15);
            if (!records)
                return false;
            const auto n = static_cast<std::size_t>(nv);
            const int threads = ThreadsFor(n);
            ReRunParts(threads, [&](int t) {
                const auto [begin, end] = RePartRange(n, threads, t);
                for (std::size_t i = begin; i < end; ++i)
                    putVertex(i, records + i * 15);
            });
        }

        // From two records on, the last one is the closing record and has no image: 3 means two
        // images read and an empty record added below, again three in all. A value of 1 means one
        // image and no closing record.
        const long images = textures >= 2 ? textures - 1 : textures;
        for (long i = 0; i < images; ++i)
            if (!ReadTextureImage(*mesh))
                return false;
        if (textures >= 2)
            mesh->m_TextureRecords.emplace_back();

        long nf = 0;
        if (!Label(kFaceLabel, nf, 36))
            return false;
        const std::uint8_t* records = m_In.Take(static_cast<std::size_t>(nf) * 36);
        if (!records)
            return false;
        mesh->SetFaceArraySize(static_cast<int>(nf));
        const auto n = static_cast<std::size_t>(nf);
        const int threads = ThreadsFor(n);
        // Each part notes bad corners in a local flag and stores here at most once. Faces are
        // written either way and sorted out afterwards, since leaving one out shifts the numbers
        // of those behind it.
        std::atomic<bool> badCorner{false};
        ReRunParts(threads, [&](int t) {
            const auto [begin, end] = RePartRange(n, threads, t);
            const std::uint8_t* b = records + begin * 36;
            bool bad = false;
            for (std::size_t i = begin; i < end; ++i, b += 36) {
                float normal[3];
                std::int32_t id[6];
                std::memcpy(normal, b, sizeof normal);
                // Positions 0 to 2 are the corners and 3 to 5 the edges, as WriteMesh packed them.
                std::memcpy(id, b + 12, sizeof id);
                for (int k = 0; k < 3; ++k)
                    bad = bad || id[k] < 0 || id[k] >= nv;
                ReTriangle& f = owner->GetFaceAt(static_cast<int>(i));
                f.SetNormal(ReVector<float>(normal[0], normal[1], normal[2]));
                f.SetThreeVerticesID(id[0], id[1], id[2]);
                f.SetThreeEdgesID(id[3], id[4], id[5]);
                f.SetParentMesh(owner);
                f.m_nID = static_cast<int>(i);
            }
            if (bad)
                badCorner.store(true, std::memory_order_relaxed);
        });
        // Runs after the parallel pass, on one thread, because faces are moved to other places in
        // the array.
        if (badCorner.load())
            DropFacesOutsideVertices(*owner, nv);
        std::wstring s;
        if (!Str(s) || !Has(s, kMeshEnd))
            return false;
        // Noted before release gives the pointer away; the object itself stays where it is.
        m_Pending.meshes.push_back(mesh.get());
        Adopt(mesh.release(), link);
        return true;
    }

    // Faces naming a vertex the mesh does not hold are left out, the others
    // keep their order.  Earlier builds could save such faces after
    // stitching scans; the rest of the mesh is still good.  Sub-meshes of
    // the mesh follow the new face numbers.
    void DropFacesOutsideVertices(ReMesh& mesh, long nv)
    {
        const int n = mesh.GetNumOfFaces();
        // Old face number to new one, -1 for a face left out. If face 1 of five is bad, this
        // becomes 0, -1, 1, 2, 3 and four faces are kept.
        std::vector<int> renumber(static_cast<std::size_t>(n), -1);
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            const int* id = mesh.GetFaceAt(i).m_nVertexID;
            if (id[0] < 0 || id[0] >= nv || id[1] < 0 || id[1] >= nv || id[2] < 0 || id[2] >= nv)
                continue;
            // kept never passes i, so moving faces forward overwrites only places that have been
            // dealt with.
            if (kept != i)
                mesh.GetFaceAt(kept) = mesh.GetFaceAt(i);
            mesh.GetFaceAt(kept).m_nID = kept;
            renumber[static_cast<std::size_t>(i)] = kept++;
        }
        mesh.SetFaceArraySize(kept);
        m_Content.nDroppedFaces += n - kept;
        // Stored only for meshes that lost faces; ReadSubMesh takes a missing entry to mean that
        // the numbers are unchanged.
        m_FaceRenumber[&mesh] = std::move(renumber);
    }

    bool ReadSubMesh()
    {
        auto sub = std::make_unique<ReSubMesh>();
        ioModelStreamLink_s link;
        const std::int32_t parentIndex = m_In.Int();
        // The index can only name a mesh already read, which holds because the mesh sections come
        // first. An index without a mesh ends the read.
        ReMesh* parent = m_In.Ok() ? m_Model.m_Model.GetMesh(parentIndex) : nullptr;
        if (!parent)
            return false;
        sub->SetParent(parent);
        if (m_T.subMeshWords >= 1) {
            auto flags = static_cast<DWORD>(m_In.Int());
            // In the newest version the stored selected bit is cleared, so the sub-mesh does not
            // come back selected.
            if (m_T.extendedTextures)
                flags &= ~RE_FLAG_SELECTED;
            sub->m_dwFlag = flags;
        }
        if (m_T.subMeshWords >= 2)
            sub->m_nMark = m_In.Int();
        long k = 0;
        if (!ReadEntityHead(*sub, link) || !ReadConfigs(*sub) || !Label(kFaceIndexLabel, k, 4))
            return false;
        const auto renumbered = m_FaceRenumber.find(parent);
        const std::vector<int>* renumber = renumbered != m_FaceRenumber.end() ? &renumbered->second : nullptr;
        // The stream numbers the faces as they were before any were dropped, so the range test
        // needs the old count. With the five faces above, 4 is valid and becomes 3, 1 is skipped,
        // and 5 is damage.
        const int faceCount = renumber ? static_cast<int>(renumber->size()) : parent->GetNumOfFaces();
        std::vector<int> faces;
        faces.reserve(static_cast<std::size_t>(k));
        for (long i = 0; i < k; ++i) {
            int f = m_In.Int();
            if (f < 0 || f >= faceCount)
                return false;
            if (renumber && (f = (*renumber)[static_cast<std::size_t>(f)]) < 0)
                continue;  // a face left out of the mesh
            faces.push_back(f);
        }
        std::wstring s;
        // Ok has to be tested here because a failed Int returns 0, which looks like a valid face
        // number in the loop above.
        if (!m_In.Ok() || !Str(s) || !Has(s, kSubMeshEnd))
            return false;
        sub->m_FaceIDs = std::move(faces);
        m_Pending.subMeshes.push_back(sub.get());
        Adopt(sub.release(), link);
        return true;
    }

    StreamReader& m_In;
    VersionTraits m_T;
    CTalvexModel& m_Model;
    ioModelStreamContent_s& m_Content;
    const ioModelStreamConfigs_s& m_Configs;
    PendingTopology& m_Pending;
    std::unordered_map<const ReMesh*, std::vector<int>> m_FaceRenumber;  // meshes that lost faces
};

int ReadRecords(const std::uint8_t* data, std::size_t size, CTalvexModel& model, ioModelStreamContent_s& content,
                const ioModelStreamConfigs_s& configs, PendingTopology& pending)
{
    // Two readers share the same start: head sees at most 512 bytes and finds the first line, and
    // in continues from the position it reached.
    StreamReader in(data, size);
    std::wstring first;
    // The magic line is short; a stream whose first line feed is far away
    // is no model stream.
    StreamReader head(data, std::min<std::size_t>(size, 512));
    if (!head.Line(first))
        return 0;
    content.eVersion = ioModelStreamVersionOf(first);
    if (content.eVersion == IO_STREAM_UNKNOWN)
        return 0;
    in.Seek(head.Position());
    VersionReader reader(in, content.eVersion, model, content, configs, pending);
    return reader.Read();
}

} // namespace

// Text before or after the version, such as a carriage return, does not matter, because the match
// may lie anywhere in the line.
ioModelStreamVersion_e ioModelStreamVersionOf(const std::wstring& firstLine)
{
    for (const auto& v : kVersions)
        if (Has(firstLine, v.text))
            return v.version;
    return IO_STREAM_UNKNOWN;
}


void ioSetModelStreamThreads(int threads)
{
    // A negative number is stored as 0 and so returns to the automatic choice.
    g_nStreamThreads.store(std::max(threads, 0), std::memory_order_relaxed);
}

namespace {

// Fixes the order of the stream, which VersionReader::Read follows step by step. Nothing reaches
// the sink yet: the writer keeps references into the model for its deferred blocks.
void LayOutModel(StreamWriter& w, const ReModel& model, const ioModelStreamPartInfo_s& info,
                 const ioModelStreamConfigs_s& configs)
{
    w.Utf16(kMagicV13);
    w.String(kPartInfoBegin);
    // A configuration that is flagged but empty is stored as absent, so flag and text always
    // agree.
    const bool stored = info.bHasStoredConfig != 0 && !info.strStoredConfig.empty();
    w.Int(stored ? 1 : 0);
    if (stored)
        w.String(info.strStoredConfig);
    for (int c : info.nHostFeatureCounts)
        w.Int(c);
    for (int c : info.nNameCounters)
        w.Int(c);
    w.String(kModelBegin);
    w.String(model.GetName());
    for (int i = 0; i < model.GetNumOfPointClouds(); ++i)
        WritePointCloud(w, *model.GetPointCloud(i), configs);
    // Meshes go before sub-meshes, because reading a sub-mesh looks up its parent among the meshes
    // already read.
    for (int i = 0; i < model.GetNumOfMeshes(); ++i)
        WriteMesh(w, *model.GetMesh(i), configs);
    for (int i = 0; i < model.GetNumOfSubMeshes(); ++i)
        WriteSubMesh(w, model, *model.GetSubMesh(i), configs);
    w.String(kModelEnd);
}

} // namespace

// Appends to out and leaves what it already holds. The result of the sink version is not needed,
// since both callbacks here return true.
void ioWriteModelStream(ioStreamBytes& out, const ReModel& model, const ioModelStreamPartInfo_s& info,
                        const ioModelStreamConfigs_s& configs)
{
    ioStreamSink sink;
    sink.begin = [&out](std::uint64_t size) {
        // The full size is known before the first byte, so the vector can grow once instead of
        // being copied again and again.
        out.reserve(out.size() + static_cast<std::size_t>(size));
        return true;
    };
    sink.write = [&out](const std::uint8_t* bytes, std::size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
    };
    ioWriteModelStream(sink, model, info, configs);
}

bool ioWriteModelStream(const ioStreamSink& sink, const ReModel& model, const ioModelStreamPartInfo_s& info,
                        const ioModelStreamConfigs_s& configs)
{
    // Holds everything except the deferred blocks. It and the model have to last until Emit is
    // done, which is why layout and output happen in one call.
    ioStreamBytes between;
    StreamWriter w(between);
    LayOutModel(w, model, info, configs);
    // The sink learns the total size before any write and can decline, in which case no byte is
    // sent. The begin callback may be left unset; write is needed.
    if (sink.begin && !sink.begin(w.Size()))
        return false;
    return w.Emit(sink.write);
}

// The bytes must stay valid until this returns. After a failure the model may already hold
// entities, without their topology, so it should be a model that can be thrown away, as in
// ioLoadModelStream.
int ioReadModelStream(const std::uint8_t* data, std::size_t size, CTalvexModel& model,
                      ioModelStreamContent_s& content, const ioModelStreamConfigs_s& configs)
{
    PendingTopology pending;
    if (!ReadRecords(data, size, model, content, configs, pending))
        return 0;
    pending.Build();
    return 1;
}

int ioReadModelStream(ioStreamBytes&& bytes, CTalvexModel& model, ioModelStreamContent_s& content,
                      const ioModelStreamConfigs_s& configs)
{
    PendingTopology pending;
    const int read = ReadRecords(bytes.data(), bytes.size(), model, content, configs, pending);
    // Frees the stream before the topology is built, so the two do not take memory at the same
    // time. Swapping with an empty vector gives the storage back, which clear would not do. No
    // entity points into the bytes any more; the records were copied.
    ioStreamBytes().swap(bytes);
    if (!read)
        return 0;
    pending.Build();
    return 1;
}

bool ioReadWholeStream(IStream* stream, ioStreamBytes& bytes)
{
    bytes.clear();
    if (!stream)
        return false;
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return false;
    const ULONGLONG size = stat.cbSize.QuadPart;
    // Stat gives the size of the whole stream, so reading starts at the beginning wherever the
    // stream's position was.
    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Read takes a 32-bit count, so larger streams come in pieces of at most 1 GiB. A short
        // read is fine: done moves on by what arrived and the loop asks again.
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        ULONG got = 0;
        // A read that brings nothing before the stated size ends the copy.
        if (FAILED(stream->Read(bytes.data() + done, chunk, &got)) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Moves the entities themselves, not copies, so pointers to them, such as those in the content's
// links, stay good.
void ioAdoptModelStream(CTalvexModel& loaded, CTalvexModel& target, const std::wstring& modelName)
{
    // Hand the entities over in their kernel order (meshes before their
    // sub-meshes), each with the name it was read with.
    std::vector<ReEntity*> entities;
    // The pointers are listed first, because removing entities changes what the indices mean.
    for (int i = 0; i < loaded.m_Model.GetNumOfEntities(); ++i)
        entities.push_back(loaded.m_Model.GetEntityAt(i));
    loaded.m_ModelProperty.CleanUp();
    // Between this loop and AddEntityIntoModel below, the entities belong to no model and only the
    // local list knows them.
    for (ReEntity* e : entities)
        loaded.m_Model.RemoveEntity(e);

    target.CleanUp();
    target.m_Model.SetName(modelName);
    target.m_ModelProperty.mgInsertEntity(&target.m_Model, nullptr, 0);
    for (ReEntity* e : entities) {
        // Kept in a copy, so the name stays as it was read even if adding the entity changes the
        // entity's own.
        const std::wstring name = e->GetName();
        target.AddEntityIntoModel(e, name, std::wstring(), 0, 1);
    }
}

int ioLoadModelStream(const std::uint8_t* data, std::size_t size, CTalvexModel& target,
                      ioModelStreamContent_s& content, const ioModelStreamConfigs_s& configs)
{
    // Everything is read into local objects. On failure they go away with what was read, and
    // target and content are as they were before the call.
    ioModelStreamContent_s read;
    CTalvexModel loaded;
    if (size == 0 || !ioReadModelStream(data, size, loaded, read, configs))
        return 0;
    ioAdoptModelStream(loaded, target, read.strModelName);
    // Assigned last, so the caller gets content only together with the entities it refers to.
    content = std::move(read);
    return 1;
}

int ioLoadModelStream(IStream* stream, CTalvexModel& target, ioModelStreamContent_s& content,
                      const ioModelStreamConfigs_s& configs)
{
    // The whole stream is copied into memory first, as the reader needs its bytes in one piece.
    ioStreamBytes bytes;
    if (!ioReadWholeStream(stream, bytes))
        return 0;
    return ioLoadModelStream(bytes.data(), bytes.size(), target, content, configs);
}
