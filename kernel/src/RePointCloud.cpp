/*
 * Stores point clouds in a hand-managed array, keeps their box and flag counts, and moves them to
 * and from archives. RePointArray separates raw storage from constructed points, which lets large
 * ranges be filled in place by several threads. The cloud classes sit on top of it: deleting a
 * point first just sets a flag, and RemoveDeletedPoints later drops the flagged points, recounts
 * and renews the box. Code that changes flags directly must call UpdateAfterDeletion to bring the
 * cached counts back in step. Archives hold points as fixed-size records rather than as separate
 * objects.
 */
#include "kernel/RePointCloud.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "kernel/ReParallel.h"

#include "kernel/ReSerialize.h"

namespace {
constexpr std::uint16_t kVersion = 1;

// Fixed-size record of one point in archives.
struct PackedPoint {
    std::uint32_t flag;
    float xyz[3];
    float normal[3];
    std::uint8_t rgb[3];
    std::uint8_t pad;
};
// The fields add up to 4 + 12 + 12 + 3 + 1 = 32 bytes, so this also proves that there is no hidden
// padding in the record.
static_assert(sizeof(PackedPoint) == 32);

// Threads worth using for a pass over n points.
int ThreadsForPoints(std::size_t n)
{
    return ReThreadsFor(static_cast<std::int64_t>(n), 8);
}

// Returns raw storage with no points in it; the caller must construct them in place and release
// the block with FreePoints, which passes the same alignment.
RePointCloudPoint* AllocatePoints(std::size_t n)
{
    // Without this check the byte count could wrap around and yield a block far too small for n
    // points.
    if (n > std::size_t(-1) / sizeof(RePointCloudPoint))
        throw std::bad_alloc();
    return static_cast<RePointCloudPoint*>(
        ::operator new(n * sizeof(RePointCloudPoint), std::align_val_t(alignof(RePointCloudPoint))));
}

void FreePoints(RePointCloudPoint* p)
{
    if (p != nullptr)
        ::operator delete(static_cast<void*>(p), std::align_val_t(alignof(RePointCloudPoint)));
}

// Default points in [b, e).  Large ranges are split over threads, so fresh
// pages are mapped and filled on several cores.  The point constructors only
// set fields.
void ConstructPoints(RePointCloudPoint* b, RePointCloudPoint* e, int threads)
{
    const std::size_t n = static_cast<std::size_t>(e - b);
    // Zero or a negative count means that the number of threads is chosen here from n.
    if (threads <= 0)
        threads = ThreadsForPoints(n);
    if (threads <= 1 || n < 200000) {
        for (; b != e; ++b)
            new (b) RePointCloudPoint();
        return;
    }
    // Part t covers n * t / threads up to n * (t + 1) / threads, so neighbors share a bound and no
    // point is missed or built twice. For 200000 points on 3 threads the parts start at 0, 66666
    // and 133333.
    ReRunParts(threads, [&](int t) {
        for (RePointCloudPoint *p = b + n * t / threads, *q = b + n * (t + 1) / threads; p != q; ++p)
            new (p) RePointCloudPoint();
    });
}
}  // namespace

int RePointCloudPoint::Save(ReArchiveWriter& ar) const
{
    RePoint<float>::Save(ar);
    ReWriteVec(ar, m_Normal);
    return 1;
}

int RePointCloudPoint::Load(ReArchiveReader& ar)
{
    RePoint<float>::Load(ar);
    ReReadVec(ar, m_Normal);
    return ar.Ok() ? 1 : 0;
}

RePointCloud::RePointCloud()
{
    m_Color = RePointDefaultColor();
}

int RePointCloud::Save(ReArchiveWriter& ar) const
{
    ReEntity::Save(ar);
    ReWriteVersion(ar, kVersion);
    // Deleted points are written too, with their flags, so the counts stored after them still fit
    // the points on loading.
    std::vector<PackedPoint> packed(m_Points.size());
    for (std::size_t i = 0; i < m_Points.size(); ++i) {
        const RePointCloudPoint& p = m_Points[i];
        PackedPoint& q = packed[i];
        q.flag = p.m_dwFlag;
        std::memcpy(q.xyz, p.m_xyz, sizeof(q.xyz));
        std::memcpy(q.normal, p.m_Normal.m_v, sizeof(q.normal));
        q.rgb[0] = p.m_Color.m_r;
        q.rgb[1] = p.m_Color.m_g;
        q.rgb[2] = p.m_Color.m_b;
        q.pad = 0;
    }
    ar.WriteVector(packed);
    ar.Write<std::int32_t>(m_nNumOfDeletedPoints);
    ar.Write<std::int32_t>(m_nNumOfSelectedPoints);
    ar.Write<std::int32_t>(m_bDerivedDataValid);
    return 1;
}

// Reads must follow the order of Save. The points are replaced before the counts are read, so a
// failure there returns 0 with the cloud already changed; LoadPntCld tries the file on another
// object first for this reason.
int RePointCloud::Load(ReArchiveReader& ar)
{
    if (!ReEntity::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    std::vector<PackedPoint> packed;
    if (!ar.ReadVector(packed))
        return 0;
    m_Points.assign(packed.size(), RePointCloudPoint());
    for (std::size_t i = 0; i < packed.size(); ++i) {
        RePointCloudPoint& p = m_Points[i];
        const PackedPoint& q = packed[i];
        p.m_dwFlag = q.flag;
        std::memcpy(p.m_xyz, q.xyz, sizeof(q.xyz));
        std::memcpy(p.m_Normal.m_v, q.normal, sizeof(q.normal));
        p.m_Color.Set(q.rgb[0], q.rgb[1], q.rgb[2]);
    }
    m_nNumOfDeletedPoints = ar.Read<std::int32_t>();
    m_nNumOfSelectedPoints = ar.Read<std::int32_t>();
    m_bDerivedDataValid = ar.Read<std::int32_t>();
    return ar.Ok() ? 1 : 0;
}

// Deleted points are left out, and a cloud without live points ends with an empty box. The result
// must not depend on the number of threads.
void RePointCloud::CalculateBox()
{
    m_Box.SetEmpty();
    const std::size_t n = m_Points.size();
    const int threads = ThreadsForPoints(n);
    if (threads <= 1) {
        for (const auto& p : m_Points)
            if (!p.IsDeleted())
                m_Box.AddPoint(p[0], p[1], p[2]);
        return;
    }
    // Each part boxes its own run; the runs' boxes are then united in order.
    // A box keeps its first value on ties (+0 / -0), and a coordinate that is
    // not a number only sticks as the very first one, so a part whose first
    // point is not a number makes the parts disagree with one pass: then the
    // single pass decides.
    std::vector<ReBox> boxes(static_cast<std::size_t>(threads));
    // Elements are char rather than bool because std::vector<bool> packs its flags into shared
    // words, which parts on different threads could not write independently.
    std::vector<char> nanFirst(static_cast<std::size_t>(threads), 0);
    ReRunParts(threads, [&](int t) {
        // ReBox::AddPoint's rule, inline: the first point sets both corners,
        // later ones move a corner only when strictly beyond it.
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        bool empty = true;
        for (std::size_t i = n * t / threads, e = n * (t + 1) / threads; i < e; ++i) {
            const RePointCloudPoint& p = m_Points[i];
            if (p.IsDeleted())
                continue;
            for (int a = 0; a < 3; ++a) {
                const double v = p[a];
                if (empty) {
                    lo[a] = hi[a] = v;
                } else {
                    // The argument order matters: std::min and std::max return their first
                    // argument on a tie or when v is NaN, so the corner held so far stays.
                    // Swapping the arguments would let a later NaN in.
                    lo[a] = std::min(lo[a], v);
                    hi[a] = std::max(hi[a], v);
                }
            }
            // Cleared only after the three axes are done, so the first live point sets both
            // corners on each axis.
            empty = false;
        }
        if (empty)
            return;
        ReBox& box = boxes[static_cast<std::size_t>(t)];
        box.AddPoint(lo[0], lo[1], lo[2]);
        box.AddPoint(hi[0], hi[1], hi[2]);
        // Given the order used above, a NaN corner can only come from the part's first live point.
        for (int a = 0; a < 3; ++a)
            if (std::isnan(lo[a]) || std::isnan(hi[a]))
                nanFirst[static_cast<std::size_t>(t)] = 1;
    });
    for (int t = 0; t < threads; ++t) {
        if (nanFirst[static_cast<std::size_t>(t)]) {
            // Drops whatever earlier parts have already added, so that the single pass starts
            // afresh.
            m_Box.SetEmpty();
            for (const auto& p : m_Points)
                if (!p.IsDeleted())
                    m_Box.AddPoint(p[0], p[1], p[2]);
            return;
        }
        const ReBox& box = boxes[static_cast<std::size_t>(t)];
        // A part whose points are all deleted has no corners to add.
        if (box.IsEmpty())
            continue;
        const RePoint<double> lo = box.GetMinPoint(), hi = box.GetMaxPoint();
        m_Box.AddPoint(lo[0], lo[1], lo[2]);
        m_Box.AddPoint(hi[0], hi[1], hi[2]);
    }
}

// The shift is narrowed to float for the points, while the base class gets it in full precision.
void RePointCloud::MoveBy(const ReVector<double>& v)
{
    TranslatePointCloud(ReVector<float>(v));
    ReEntity::MoveBy(v);
}

// --- RePointArray ---------------------------------------------------------

RePointArray::RePointArray(const RePointArray& o)
{
    // Built in a local array and swapped in at the end: if copying a point throws, the local's
    // destructor cleans up the points made so far.
    RePointArray copy;
    copy.reserve(o.m_nSize);
    for (const RePointCloudPoint& p : o)
        copy.push_back(p);
    swap(copy);
}

RePointArray& RePointArray::operator=(const RePointArray& o)
{
    // The copy is complete before the swap, so a failed copy leaves this array as it was; the old
    // points go away with the temporary.
    if (this != &o)
        RePointArray(o).swap(*this);
    return *this;
}

// The array holds exactly RePointCloudPoint objects, so their destructors are
// called directly rather than through the virtual table; an empty destructor
// then costs no pass over the points.
RePointArray::~RePointArray()
{
    for (std::size_t i = 0; i < m_nSize; ++i)
        m_p[i].RePointCloudPoint::~RePointCloudPoint();
    FreePoints(m_p);
}

// n must be at least m_nSize. The old block is given up only after every point has been copied, so
// a throw leaves the array unchanged. On success, pointers and references into the old block are
// no longer valid.
void RePointArray::Reallocate(std::size_t n)
{
    RePointCloudPoint* p = AllocatePoints(n);
    std::size_t built = 0;
    try {
        for (; built < m_nSize; ++built)
            new (p + built) RePointCloudPoint(m_p[built]);
    } catch (...) {
        for (std::size_t i = 0; i < built; ++i)
            p[i].RePointCloudPoint::~RePointCloudPoint();
        FreePoints(p);
        throw;
    }
    for (std::size_t i = 0; i < m_nSize; ++i)
        m_p[i].RePointCloudPoint::~RePointCloudPoint();
    FreePoints(m_p);
    m_p = p;
    m_nCapacity = n;
}

void RePointArray::reserve(std::size_t n)
{
    if (n > m_nCapacity)
        Reallocate(n);
}

// Shrinking destroys the tail but keeps the storage; growing appends default points.
void RePointArray::resize(std::size_t n, int threads)
{
    if (n <= m_nSize) {
        for (std::size_t i = n; i < m_nSize; ++i)
            m_p[i].RePointCloudPoint::~RePointCloudPoint();
        m_nSize = n;
        return;
    }
    // Grows to twice the old capacity or 1.5 times n, whichever is less, but at least to n. With
    // capacity 100, n = 101 gives min(200, 151) = 151, while n = 1000 gives exactly 1000. This
    // leaves room for further growth without doubling an already huge block.
    if (n > m_nCapacity)
        Reallocate(std::max(n, std::min(2 * m_nCapacity, n + (n >> 1))));
    ConstructPoints(m_p + m_nSize, m_p + n, threads);
    m_nSize = n;
}

void RePointArray::resize(std::size_t n, const RePointCloudPoint& value)
{
    if (n <= m_nSize) {
        resize(n);
        return;
    }
    const RePointCloudPoint copy(value);  // value may lie in this array
    if (n > m_nCapacity)
        reserve(std::max(n, 2 * m_nCapacity));
    // The size advances with each point, so if a copy throws, the array counts just the points
    // that exist.
    for (; m_nSize < n; ++m_nSize)
        new (m_p + m_nSize) RePointCloudPoint(copy);
}

void RePointArray::assign(std::size_t n, const RePointCloudPoint& value)
{
    // Copied before clear(), since value may be one of the points being dropped.
    const RePointCloudPoint copy(value);
    clear();
    resize(n, copy);
}

void RePointArray::push_back(const RePointCloudPoint& p)
{
    if (m_nSize == m_nCapacity) {
        const RePointCloudPoint copy(p);  // p may lie in this array
        // Starts at 16 and then doubles, so a long series of appends copies each point only a few
        // times on average.
        Reallocate(std::max<std::size_t>(16, 2 * m_nCapacity));
        new (m_p + m_nSize) RePointCloudPoint(copy);
    } else {
        new (m_p + m_nSize) RePointCloudPoint(p);
    }
    ++m_nSize;
}

// Part t appends the points numbered bounds[t] up to bounds[t + 1], calling next(t, xyz) once for
// each in order. With 10 points present and bounds {4, 6, 9}, part 0 fills places 10 and 11 and
// part 1 fills 12 to 14. The bounds must not decrease. For large appends the parts may run at the
// same time, so next must allow concurrent calls with different t.
void RePointArray::AppendByParts(const std::vector<std::size_t>& bounds, const std::function<void(int, float*)>& next)
{
    if (bounds.size() < 2 || bounds.back() <= bounds.front())
        return;
    const std::size_t add = bounds.back() - bounds.front();
    // Room is made up front because the parts write through a fixed pointer; the block must not
    // move while they run.
    reserve(m_nSize + add);
    RePointCloudPoint* base = m_p + m_nSize - bounds.front();
    const int parts = static_cast<int>(bounds.size() - 1);
    // Counts the points each part has constructed, so that after a throw exactly those are
    // destroyed, even when parts stopped at different places.
    std::vector<std::size_t> built(static_cast<std::size_t>(parts), 0);
    auto make = [&](int t) {
        const std::size_t b = bounds[static_cast<std::size_t>(t)], e = bounds[static_cast<std::size_t>(t) + 1];
        std::size_t k = b;
        try {
            for (; k < e; ++k) {
                float xyz[3];
                next(t, xyz);
                new (base + k) RePointCloudPoint(xyz[0], xyz[1], xyz[2]);
            }
        } catch (...) {
            built[static_cast<std::size_t>(t)] = k - b;
            throw;
        }
        built[static_cast<std::size_t>(t)] = k - b;
    };
    try {
        if (add < 200000) {
            for (int t = 0; t < parts; ++t)
                make(t);
        } else {
            ReRunParts(parts, make);
        }
    } catch (...) {
        for (int t = 0; t < parts; ++t)
            for (std::size_t i = 0; i < built[static_cast<std::size_t>(t)]; ++i)
                base[bounds[static_cast<std::size_t>(t)] + i].RePointCloudPoint::~RePointCloudPoint();
        throw;
    }
    // Counted in only now: until all parts succeed, the array keeps its old size and a throw
    // leaves its old points in use.
    m_nSize += add;
}

// --- RePointCloud ----------------------------------------------------------

void RePointCloud::SetNumOfPoints(int n, int threads)
{
    const bool wasEmpty = m_Points.empty();
    // A negative n is taken as 0.
    m_Points.resize(static_cast<std::size_t>(std::max(n, 0)), threads);
    if (wasEmpty) {
        // Only fresh points: none deleted or selected.
        m_nNumOfDeletedPoints = 0;
        m_nNumOfSelectedPoints = 0;
        m_bDerivedDataValid = 0;
    } else {
        // Shrinking may have cut off flagged points, so the counts are taken again from those
        // left.
        UpdateAfterDeletion();
    }
}

// Returns the index of the new point: the first point added to an empty cloud gets 0.
int RePointCloud::AddPoint(const RePointCloudPoint& p)
{
    // p may be a point of this cloud, which the growth below moves.
    const bool deleted = p.IsDeleted() != 0, selected = p.IsSelected() != 0;
    m_Points.push_back(p);
    if (deleted)
        ++m_nNumOfDeletedPoints;
    if (selected)
        ++m_nNumOfSelectedPoints;
    return static_cast<int>(m_Points.size()) - 1;
}

void RePointCloud::ClearDeletedFlag()
{
    for (auto& p : m_Points)
        p.m_dwFlag &= ~RE_FLAG_DELETED;
    m_nNumOfDeletedPoints = 0;
}

// Besides the points' own flags, this clears the cloud's flag for having selected elements.
void RePointCloud::ClearSelectedFlag()
{
    for (auto& p : m_Points)
        p.m_dwFlag &= ~RE_FLAG_SELECTED;
    m_nNumOfSelectedPoints = 0;
    m_dwFlag &= ~RE_FLAG_ELEMENT_SELECTION;
}

// Recounts from the flags in one pass and marks the derived data as out of date. A point that is
// both deleted and selected counts in both totals.
void RePointCloud::UpdateAfterDeletion()
{
    int deleted = 0, selected = 0;
    for (const auto& p : m_Points) {
        deleted += (p.m_dwFlag & RE_FLAG_DELETED) != 0;
        selected += (p.m_dwFlag & RE_FLAG_SELECTED) != 0;
    }
    m_nNumOfDeletedPoints = deleted;
    m_nNumOfSelectedPoints = selected;
    m_bDerivedDataValid = 0;
}

// Returns how many points were dropped. Indices held by callers may no longer fit afterwards, and
// the box is computed again only if something was removed.
int RePointCloud::RemoveDeletedPoints()
{
    const std::size_t before = m_Points.size();
    m_Points.erase_if([](const RePointCloudPoint& p) { return p.IsDeleted() != 0; });
    const int removed = static_cast<int>(before - m_Points.size());
    UpdateAfterDeletion();
    if (removed != 0)
        CalculateBox();
    return removed;
}

void RePointCloud::TranslatePointCloud(const ReVector<float>& v)
{
    for (auto& p : m_Points)
        for (int i = 0; i < 3; ++i)
            p.m_xyz[i] += v[i];
}

int RePointCloud::SavePntCld(const std::string& path) const
{
    ReArchiveWriter ar;
    ReSaveObject(ar, *this);
    return ar.SaveToFile(path) ? 1 : 0;
}

int RePointCloud::LoadPntCld(const std::string& path)
{
    // Check the whole file on a scratch object first, so a bad file leaves
    // this cloud untouched; then read it into this one.
    ReArchiveReader check = ReArchiveReader::FromFile(path);
    std::unique_ptr<ReObject> scratch(ReLoadObject(check));
    // The type must match exactly, so a plain cloud does not accept a file of a derived one, and
    // bytes left over after the object also reject the file.
    if (!scratch || scratch->GetObjectType() != GetObjectType() || !check.AtEnd())
        return 0;
    ReArchiveReader ar = ReArchiveReader::FromFile(path);
    // Steps over the type id and opens the block that ReSaveObject wrote, because Load reads only
    // what lies inside it. The id was already checked on the scratch object.
    ar.Read<std::uint32_t>();
    const std::size_t end = ar.BeginBlock();
    return Load(ar) && ar.EndBlock(end) ? 1 : 0;
}

int ReColorPointCloud::Save(ReArchiveWriter& ar) const
{
    RePointCloud::Save(ar);
    ReWriteVersion(ar, kVersion);
    ar.WriteString(m_strTextureName);
    ar.Write<std::int32_t>(m_nTextureWidth);
    ar.Write<std::int32_t>(m_nTextureHeight);
    ar.WriteVector(m_PackedUV);
    return 1;
}

int ReColorPointCloud::Load(ReArchiveReader& ar)
{
    // The base part comes first, then this class's own version number, so each level can check its
    // own layout.
    if (!RePointCloud::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ar.ReadString(m_strTextureName);
    m_nTextureWidth = ar.Read<std::int32_t>();
    m_nTextureHeight = ar.Read<std::int32_t>();
    ar.ReadVector(m_PackedUV);
    return ar.Ok() ? 1 : 0;
}

// The texture coordinates must be packed before the base call, which removes the points whose
// flags say what to drop. If the second of three points is deleted, entries 0 and 2 move to 0 and
// 1 and the size becomes 2. Pairing by index then holds as long as erase_if keeps the remaining
// points in order. When there is not one entry per point, the list is left alone.
int ReColorPointCloud::RemoveDeletedPoints()
{
    if (m_PackedUV.size() == m_Points.size()) {
        std::size_t w = 0;
        for (std::size_t i = 0; i < m_Points.size(); ++i)
            if (!m_Points[i].IsDeleted())
                m_PackedUV[w++] = m_PackedUV[i];
        m_PackedUV.resize(w);
    }
    return RePointCloud::RemoveDeletedPoints();
}

// LoadPntCld depends on the cloud types being registered, as its scratch object comes from the
// factory through ReLoadObject.
RE_REGISTER_OBJECT(RePointCloudPoint)
RE_REGISTER_OBJECT(RePointCloud)
RE_REGISTER_OBJECT(ReColorPointCloud)
