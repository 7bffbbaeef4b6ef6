// Point files (.xyz .txt .vtx .pts .asc) and curve files (.ibl).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "common/TalvexModel.h"
#include "io/ioFileReadWrite.h"
#include "io/ioImportContext.h"
#include "io/ioLineSource.h"
#include "kernel/ReCurve.h"
#include "kernel/ReParallel.h"
#include "kernel/RePointCloud.h"
#include "kernel/RePositionIndex.h"

namespace {

// Threads for a job of size work: the reader's setting, or when it is 0 one
// thread below minWork and else the usable cores (at most eight).
int ThreadsFor(int setting, std::size_t work, std::size_t minWork)
{
    if (setting > 0) return setting;
    if (const int forced = ReForcedThreads()) return static_cast<int>(std::clamp<std::size_t>(work, 1, std::size_t(forced)));
    if (work < minWork) return 1;
    return std::clamp(ReUsableCores(), 1, 8);
}

// [begin, end) of part t when n items are cut into parts chunks.
inline std::size_t PartBegin(std::size_t n, int t, int parts)
{
    return n * static_cast<std::size_t>(t) / static_cast<std::size_t>(parts);
}

// --- Numbers -------------------------------------------------------------

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double kInvPow10[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
                                1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// The common decimal forms ("-12.345", "6e-3") converted exactly as
// std::from_chars converts them: the number is first taken to double, which
// is exact-rounded when the digits fit 53 bits and the power of ten is exact
// (|e| <= 22), and then to float, which rounds the same as the decimal value
// unless the double lies exactly halfway between two floats.  Returns the
// end of the number, or null when the text needs the full conversion (no
// digits, more than 19, a larger exponent, or a halfway case).
inline const char* ParseFloatFast(const char* p, const char* e, float& out)
{
    bool negative = false;
    if (p < e && *p == '-') {
        negative = true;
        ++p;
    }
    std::uint64_t m = 0;
    int digits = 0;
    const char* start = p;
    while (p < e && static_cast<unsigned>(*p - '0') < 10u) {
        m = m * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    digits = static_cast<int>(p - start);
    int exp10 = 0;
    if (p < e && *p == '.') {
        ++p;
        const char* f = p;
        while (p < e && static_cast<unsigned>(*p - '0') < 10u) {
            m = m * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        exp10 = -static_cast<int>(p - f);
        digits += static_cast<int>(p - f);
    }
    if (digits == 0 || digits > 19) return nullptr;  // no digits (inf, nan, "."), or too many for 64 bits
    if (p < e && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool expNegative = false;
        if (q < e && (*q == '-' || *q == '+')) {
            expNegative = *q == '-';
            ++q;
        }
        int x = 0;
        const char* xs = q;
        while (q < e && static_cast<unsigned>(*q - '0') < 10u && q - xs < 4) {
            x = x * 10 + (*q - '0');
            ++q;
        }
        if (q == xs || (q < e && static_cast<unsigned>(*q - '0') < 10u)) return nullptr;
        exp10 += expNegative ? -x : x;
        p = q;
    }
    if (m == 0) {
        out = negative ? -0.0f : 0.0f;
        return p;
    }
    if (m > (std::uint64_t(1) << 53) || exp10 < -22 || exp10 > 22) return nullptr;
    // A float keeps 24 of the double's 53 mantissa bits; the 29 dropped bits
    // tell how far the double lies from the halfway point 1000...0 between
    // two floats, in units of the double's last place.
    constexpr std::uint64_t kDropped = (std::uint64_t(1) << 29) - 1, kHalfway = std::uint64_t(1) << 28;
    double d = static_cast<double>(m);
    if (exp10 < 0) {
        // Multiplying by the rounded 1 / 10^k is off from the true value by
        // at most 2 units in the last place; further than that from halfway
        // it rounds to the same float.  Nearer, divide.
        const double quick = d * kInvPow10[-exp10];
        const std::uint64_t low = std::bit_cast<std::uint64_t>(quick) & kDropped;
        if (low + 4 < kHalfway || low > kHalfway + 4) {
            const float f = static_cast<float>(quick);
            out = negative ? -f : f;
            return p;
        }
        d /= kPow10[-exp10];
    } else {
        d *= kPow10[exp10];
    }
    if ((std::bit_cast<std::uint64_t>(d) & kDropped) == kHalfway) return nullptr;
    const float f = static_cast<float>(d);
    out = negative ? -f : f;
    return p;
}

// Separators between the numbers of a point line: blanks and the characters
// that stand for blanks.  The line feed only counts inside ScanThreeFloats'
// line, which cannot hold one.
struct SeparatorTable {
    bool is[256] = {};
    constexpr SeparatorTable()
    {
        for (unsigned char c : {' ', '\t', ',', ';', '\n', '\r', '\v', '\f'}) is[c] = true;
    }
};
constexpr SeparatorTable kSeparators;

// Up to three numbers from p, the way "%f %f %f" reads them once commas,
// semicolons and tabs are blanks; with stopAtLineFeed the scan ends at a line
// feed.  Returns how many were converted; end is where scanning stopped.
template <bool stopAtLineFeed>
inline int ScanNumbers(const char* p, const char* e, float out[3], const char*& end)
{
    int n = 0;
    while (n < 3) {
        while (p < e && kSeparators.is[static_cast<unsigned char>(*p)]) {
            if (stopAtLineFeed && *p == '\n') break;
            ++p;
        }
        if (p == e || (stopAtLineFeed && *p == '\n')) break;
        const char* s = p;
        if (*s == '+' && s + 1 < e && *(s + 1) != '-' && *(s + 1) != '+') ++s;
        float v = 0.0f;
        const char* q = ParseFloatFast(s, e, v);
        if (q == nullptr) {
            auto [stop, ec] = std::from_chars(s, e, v, std::chars_format::general);
            if (stop == s) break;
            if (ec == std::errc::result_out_of_range) {
                // Like %f: too large becomes infinity, too small zero.
                double d = 0.0;
                std::from_chars(s, e, d, std::chars_format::general);
                v = static_cast<float>(d);
            }
            q = stop;
        }
        out[n++] = v;
        p = q;
    }
    end = p;
    return n;
}

} // namespace

int ScanThreeFloats(std::string_view line, float out[3])
{
    const char* end = nullptr;
    return ScanNumbers<false>(line.data(), line.data() + line.size(), out, end);
}

void ioFileReadWrite_c::AddCloudToModel(RePointCloud* cloud)
{
    if (m_pModel != nullptr) m_pModel->AddEntityIntoModel(cloud, L"", L"", 1, 1);
    m_vecEntities.push_back(cloud);
}

namespace {

// Points as read (before the unit factor), three floats each, held in runs
// that follow one another in read order.
struct PointRuns {
    std::vector<const float*> xyz;  // run k
    std::vector<std::size_t> start{0};  // number of the first point of run k; last entry: the count

    void Add(const float* p, std::size_t n)
    {
        xyz.push_back(p);
        start.push_back(start.back() + n);
    }
    std::size_t Count() const { return start.back(); }

    // Walks the points forwards from a given number.  One cache line each,
    // as every thread moves its own.
    struct alignas(64) Cursor {
        std::size_t i = 0;  // point number
        std::size_t k = 0;  // its run, or one before it
    };
    const float* At(Cursor& c) const
    {
        while (c.i >= start[c.k + 1]) ++c.k;
        return xyz[c.k] + 3 * (c.i - start[c.k]);
    }

    // fn(i, point) for the points i in [b, e), in order.
    template <class Fn>
    void ForRange(std::size_t b, std::size_t e, Fn&& fn) const
    {
        if (b >= e) return;
        std::size_t k = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), b) - start.begin()) - 1;
        for (std::size_t i = b; i < e; ++k) {
            const std::size_t stop = std::min(e, start[k + 1]);
            const float* p = xyz[k] + 3 * (i - start[k]);
            for (; i < stop; ++i, p += 3) fn(i, p);
        }
    }
};

// The normalised form of a point that decides coincidence: per axis
// (coordinate - centre) / half-extent in single precision, 0 on an axis
// without extent; two points coincide when their forms are one position of
// the kernel's exact-position index (which takes -0 as +0).
struct PointKey {
    float k[3];
};

struct Normaliser {
    double centre[3];
    double half[3];

    PointKey Key(const float* p) const
    {
        PointKey key;
        for (int a = 0; a < 3; ++a) key.k[a] = half[a] > 0 ? static_cast<float>((p[a] - centre[a]) / half[a]) : 0.0f;
        return key;
    }
};

inline std::uint64_t HashKey(const PointKey& key) { return RePositionIndex::Hash(key.k); }

// Box of the points as the merge defines it: from +1e16 and -1e16 per axis.
// Minimum and maximum do not depend on the order (a zero's sign can, but it
// changes neither centre nor half-extent), so boxes of parts simply unite.
struct PointBox {
    double lo[3] = {1e16, 1e16, 1e16}, hi[3] = {-1e16, -1e16, -1e16};

    void Add(const float* p)
    {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(p[a]));
            hi[a] = std::max(hi[a], double(p[a]));
        }
    }
    void Unite(const PointBox& o)
    {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], o.lo[a]);
            hi[a] = std::max(hi[a], o.hi[a]);
        }
    }
    Normaliser MakeNormaliser() const
    {
        Normaliser n;
        for (int a = 0; a < 3; ++a) {
            n.centre[a] = (hi[a] + lo[a]) / 2;
            n.half[a] = (hi[a] - lo[a]) / 2;
        }
        return n;
    }
};

PointBox BoxOf(const PointRuns& points, int threads)
{
    const std::size_t count = points.Count();
    std::vector<PointBox> boxes(static_cast<std::size_t>(threads));
    ReRunParts(threads, [&](int t) {
        PointBox box;
        points.ForRange(PartBegin(count, t, threads), PartBegin(count, t + 1, threads),
                        [&](std::size_t, const float* p) { box.Add(p); });
        boxes[static_cast<std::size_t>(t)] = box;
    });
    PointBox all;
    for (const PointBox& b : boxes) all.Unite(b);
    return all;
}

// first[i] = 1 when point i is the first of its position, else 0; returns the
// number of distinct positions.  The points are spread by hash over buckets
// small enough for the cache, keeping index order within each bucket; every
// bucket is then merged on its own, so the first point of a position is the
// first of it in its bucket.  Any number of threads gives the same marks.
std::size_t MarkFirstPoints(const PointRuns& points, const Normaliser& norm, unsigned char* first, int threads)
{
    struct Entry {
        PointKey key;
        std::uint32_t index;
    };
    const std::size_t count = points.Count();
    if (count > std::size_t(INT32_MAX)) throw std::bad_alloc();  // more than a cloud can number
    int bucketBits = 4;
    while (bucketBits < 16 && ((std::size_t(1) << bucketBits) < std::size_t(threads) * 8 ||
                               (count >> bucketBits) > 32768))
        ++bucketBits;
    const std::size_t buckets = std::size_t(1) << bucketBits;
    const int shift = 64 - bucketBits;

    // Per thread and bucket: counts, then write positions.
    std::vector<std::size_t> at(static_cast<std::size_t>(threads) * buckets, 0);
    ReRunParts(threads, [&](int t) {
        std::size_t* c = &at[static_cast<std::size_t>(t) * buckets];
        points.ForRange(PartBegin(count, t, threads), PartBegin(count, t + 1, threads),
                        [&](std::size_t, const float* p) { ++c[HashKey(norm.Key(p)) >> shift]; });
    });
    std::vector<std::size_t> bucketStart(buckets + 1, 0);
    std::size_t pos = 0;
    for (std::size_t k = 0; k < buckets; ++k) {
        bucketStart[k] = pos;
        for (int t = 0; t < threads; ++t) {
            std::size_t& c = at[static_cast<std::size_t>(t) * buckets + k];
            const std::size_t n = c;
            c = pos;
            pos += n;
        }
    }
    bucketStart[buckets] = pos;

    std::unique_ptr<Entry[]> entries(new Entry[count]);
    ReRunParts(threads, [&](int t) {
        std::size_t* w = &at[static_cast<std::size_t>(t) * buckets];
        points.ForRange(PartBegin(count, t, threads), PartBegin(count, t + 1, threads),
                        [&](std::size_t i, const float* p) {
                            const PointKey key = norm.Key(p);
                            entries[w[HashKey(key) >> shift]++] = Entry{key, static_cast<std::uint32_t>(i)};
                        });
    });

    std::atomic<std::size_t> nextBucket{0};
    std::vector<std::size_t> distinct(static_cast<std::size_t>(threads), 0);
    ReRunParts(threads, [&](int t) {
        RePositionIndex index;  // entry numbers within the bucket
        std::size_t found = 0;
        for (std::size_t k; (k = nextBucket.fetch_add(1, std::memory_order_relaxed)) < buckets;) {
            const Entry* bucket = entries.get() + bucketStart[k];
            const std::size_t n = bucketStart[k + 1] - bucketStart[k];
            if (n == 0) continue;
            index.Reset(n);
            auto keyOf = [bucket](std::uint32_t j) { return bucket[j].key.k; };
            for (std::size_t j = 0; j < n; ++j) {
                const bool firstOfPosition = index.FindOrAdd(bucket[j].key.k, std::uint32_t(j), keyOf) == j;
                found += firstOfPosition ? 1 : 0;
                first[bucket[j].index] = firstOfPosition ? 1 : 0;
            }
        }
        distinct[static_cast<std::size_t>(t)] = found;
    });
    std::size_t n = 0;
    for (std::size_t d : distinct) n += d;
    return n;
}

// The coincident-point merge: a cloud of the first point of each distinct
// position, in read order, times the unit factor; null without points.
// box: that of all the points; threadSetting: as m_nReadThreads.
RePointCloud* BuildMergedCloud(const PointRuns& points, const PointBox& box, double unitFactor, int threadSetting)
{
    const std::size_t count = points.Count();
    if (count == 0) return nullptr;
    const int threads = ThreadsFor(threadSetting, count, 100000);
    const Normaliser norm = box.MakeNormaliser();
    std::unique_ptr<unsigned char[]> first(new unsigned char[count]);
    const std::size_t n = MarkFirstPoints(points, norm, first.get(), threads);
    if (n == 0) return nullptr;
    // Part t of the points gives the cloud's points before[t] ..
    // before[t + 1] - 1: its first points, in order.  The cloud's points are
    // made right at their coordinates, part by part on the threads.
    std::vector<std::size_t> before(static_cast<std::size_t>(threads) + 1, 0);
    std::vector<PointRuns::Cursor> cursors(static_cast<std::size_t>(threads));
    ReRunParts(threads, [&](int t) {
        const std::size_t b = PartBegin(count, t, threads), e = PartBegin(count, t + 1, threads);
        std::size_t c = 0;
        for (std::size_t i = b; i < e; ++i) c += first[i];
        before[static_cast<std::size_t>(t) + 1] = c;
        cursors[static_cast<std::size_t>(t)].i = b;
    });
    for (int t = 0; t < threads; ++t) before[static_cast<std::size_t>(t) + 1] += before[static_cast<std::size_t>(t)];
    auto cloud = std::make_unique<RePointCloud>();
    cloud->m_Points.AppendByParts(before, [&](int t, float* xyz) {
        PointRuns::Cursor& c = cursors[static_cast<std::size_t>(t)];
        while (!first[c.i]) ++c.i;
        const float* p = points.At(c);
        ++c.i;
        for (int a = 0; a < 3; ++a) xyz[a] = static_cast<float>(p[a] * unitFactor);
    });
    return cloud.release();
}

} // namespace

RePointCloud* ioFileReadWrite_c::BuildPointCloud(const std::list<RePoint<float>>& points)
{
    std::vector<float> xyz;
    xyz.reserve(points.size() * 3);
    for (const RePoint<float>& p : points) xyz.insert(xyz.end(), p.Array(), p.Array() + 3);
    PointRuns runs;
    runs.Add(xyz.data(), points.size());
    return BuildMergedCloud(runs, BoxOf(runs, ThreadsFor(m_nReadThreads, points.size(), 100000)), m_dUnitFactor,
                            m_nReadThreads);
}

namespace {

// Points of one chunk of the file, three floats each, and the points left
// out because a coordinate was not finite or lay too far out (ioUsablePoint).
struct PointChunk {
    std::vector<float> xyz;
    PointBox box;
    long long skippedNonFinite = 0;
};

void NoteSkipped(ioFileReadWrite_c& r, long long skipped)
{
    if (skipped <= 0) return;
    r.m_bHasMessage = 1;
    r.m_strMessage =
        std::to_wstring(skipped) + L" point(s) with an infinite, undefined or far out of range coordinate were skipped.";
}

// Point lines of one chunk of text that holds whole lines (a last line
// without its line feed included).
void ParsePointLines(const char* b, const char* e, bool skipUpperS, double unitFactor, PointChunk& out)
{
    out.xyz.reserve(out.xyz.size() + static_cast<std::size_t>(e - b) / 6);
    // The numbers are scanned straight from the text up to the line feed (a
    // number never holds one, and a carriage return before it is a blank),
    // then the rest of the line is skipped.
    float p[3];
    while (b < e) {
        const char* stop = b;
        const bool point = !(skipUpperS && *b == 'S') && ScanNumbers<true>(b, e, p, stop) == 3;
        const char* nl = static_cast<const char*>(std::memchr(stop, '\n', static_cast<std::size_t>(e - stop)));
        b = nl ? nl + 1 : e;
        if (!point) continue;
        if (!ioUsablePoint(p, unitFactor)) {
            ++out.skippedNonFinite;
            continue;
        }
        out.xyz.insert(out.xyz.end(), p, p + 3);
        out.box.Add(p);
    }
}

// Splits [base, base + size) into parts chunks that begin at line starts;
// returns the parts + 1 bounds.
std::vector<const char*> LineBounds(const char* base, std::size_t size, int parts)
{
    std::vector<const char*> bounds{base};
    for (int w = 1; w < parts; ++w) {
        const char* q = std::max(base + PartBegin(size, w, parts), bounds.back());
        const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(base + size - q)));
        bounds.push_back(nl ? nl + 1 : base + size);
    }
    bounds.push_back(base + size);
    return bounds;
}

// Fresh memory of a large buffer mapped by several threads at once rather
// than page by page inside the file reads.
void TouchPages(char* p, std::size_t size, int threads)
{
    constexpr std::size_t kPage = 4096;
    if (threads <= 1 || size < (std::size_t(4) << 20)) return;
    const std::size_t pages = size / kPage;
    ReRunParts(threads, [&](int t) {
        for (std::size_t i = PartBegin(pages, t, threads), e = PartBegin(pages, t + 1, threads); i < e; ++i)
            p[i * kPage] = 0;
    });
}

// A text buffer that keeps its contents when it grows.
struct TextBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;

    void Reserve(std::size_t size, std::size_t keep, int threads)
    {
        if (size <= capacity) return;
        std::unique_ptr<char[]> grown(new char[size]);
        TouchPages(grown.get(), size, threads);
        if (keep > 0) std::memcpy(grown.get(), data.get(), keep);
        data = std::move(grown);
        capacity = size;
    }
};

// Reads the rest of the file into point chunks in file order.  The text is
// taken in blocks, each by locked reads of at most kReadStep bytes, so the
// read position the user-interface thread shows moves as the file is read.
// The whole lines of a block are parsed by several threads while the next
// block is read into the other buffer.  buffers: the two text buffers, for
// the caller to release.
std::vector<PointChunk> ReadPointChunks(ioFileReadWrite_c& r, bool skipUpperS, TextBuffer (&buffers)[2])
{
    constexpr std::size_t kMinBlock = 1u << 16;
    constexpr std::size_t kFirstBlock = 1u << 20;  // doubled per block up to kMaxBlock
    constexpr std::size_t kMaxBlock = 32u << 20;
    constexpr std::size_t kReadStep = 8u << 20;
    constexpr std::size_t kOneChunk = 1u << 16;  // less text is parsed in one chunk
    const int threads = ThreadsFor(r.m_nReadThreads, kMaxBlock, 0);
    const ULONGLONG length = r.GetFileLengthLocked(), position = r.GetFilePositionLocked();
    const std::size_t rest = length > position ? static_cast<std::size_t>(length - position) : 0;
    std::size_t block = std::clamp(rest + 1, kMinBlock, kFirstBlock);

    // Appends up to `block` bytes of the file at buf + size; false at the end.
    auto fill = [&](TextBuffer& buf, std::size_t& size) {
        buf.Reserve(size + block, size, threads);
        const std::size_t stop = size + block;
        while (size < stop) {
            const UINT got = r.ReadRawBytesLocked(buf.data.get() + size, static_cast<UINT>(std::min(kReadStep, stop - size)));
            if (got == 0) return false;
            size += got;
        }
        return true;
    };

    std::vector<PointChunk> chunks;
    int cur = 0;
    std::size_t size = 0;
    bool more = fill(buffers[cur], size);
    while (true) {
        char* text = buffers[cur].data.get();
        // Whole lines only, unless the file has ended.
        std::size_t cut = size;
        if (more) {
            while (cut > 0 && text[cut - 1] != '\n') --cut;
            if (cut == 0) {  // one line longer than the block: read on
                block = std::min(block * 2, std::size_t(1) << 30);
                more = fill(buffers[cur], size);
                continue;
            }
        }
        const std::size_t carry = size - cut;
        TextBuffer& next = buffers[1 - cur];
        if (more) {
            next.Reserve(carry + block, 0, threads);
            std::memcpy(next.data.get(), text + cut, carry);
        }
        const int parts = cut < kOneChunk ? 1 : threads;
        const std::vector<const char*> bounds = LineBounds(text, cut, parts);
        const std::size_t firstChunk = chunks.size();
        chunks.resize(firstChunk + static_cast<std::size_t>(parts));
        auto parse = [&](int t) {
            // Parsed into a chunk of the thread's own: the chunks lie side by
            // side, and one written point by point would share cache lines.
            PointChunk chunk;
            ParsePointLines(bounds[static_cast<std::size_t>(t)], bounds[static_cast<std::size_t>(t) + 1], skipUpperS,
                            r.m_dUnitFactor, chunk);
            chunks[firstChunk + static_cast<std::size_t>(t)] = std::move(chunk);
        };
        std::size_t nextSize = carry;
        bool nextMore = false;
        if (!more || threads == 1) {
            ReRunParts(parts, parse);
            if (more) nextMore = fill(next, nextSize);
        } else {
            // The next block is read while this one is parsed: part 0, the
            // calling thread's, reads.
            ReRunParts(parts + 1, [&](int t) {
                if (t == 0)
                    nextMore = fill(next, nextSize);
                else
                    parse(t - 1);
            });
        }
        if (!more) break;
        if (block < kMaxBlock) block = std::min(block * 2, kMaxBlock);
        cur = 1 - cur;
        size = nextSize;
        more = nextMore;
    }
    return chunks;
}

int ReadPointLines(ioFileReadWrite_c& r, bool skipUpperS)
{
    TextBuffer buffers[2];
    const std::vector<PointChunk> chunks = ReadPointChunks(r, skipUpperS, buffers);
    // Giving large buffers back to the system takes a while: done aside
    // while the points are merged.
    std::jthread release;
    if (r.m_nReadThreads != 1)
        release = std::jthread([a = std::move(buffers[0].data), b = std::move(buffers[1].data)]() mutable {
            a.reset();
            b.reset();
        });
    PointRuns runs;
    PointBox box;
    long long skipped = 0;
    for (const PointChunk& chunk : chunks) {
        if (!chunk.xyz.empty()) runs.Add(chunk.xyz.data(), chunk.xyz.size() / 3);
        box.Unite(chunk.box);
        skipped += chunk.skippedNonFinite;
    }
    NoteSkipped(r, skipped);
    RePointCloud* cloud = BuildMergedCloud(runs, box, r.m_dUnitFactor, r.m_nReadThreads);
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
    PointChunk all;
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
            if (!ioUsablePoint(p, uf)) {
                ++all.skippedNonFinite;
                continue;
            }
            all.xyz.insert(all.xyz.end(), p, p + 3);
            curve.emplace_back(p[0] * uf, p[1] * uf, p[2] * uf);
        }
    }
    closeCurve();
    NoteSkipped(*this, all.skippedNonFinite);
    auto* cloud = new RePointCloud;
    const int n = static_cast<int>(all.xyz.size() / 3);
    cloud->SetNumOfPoints(n);
    for (int i = 0; i < n; ++i)
        cloud->GetPointAt(i).Set(static_cast<float>(all.xyz[3 * i] * uf), static_cast<float>(all.xyz[3 * i + 1] * uf),
                                 static_cast<float>(all.xyz[3 * i + 2] * uf));
    AddCloudToModel(cloud);
    return 1;
}
