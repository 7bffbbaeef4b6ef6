// Point clouds: points with flag words, colours and normals.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ReEntity.h"

class RePlane;
class ReScanLine;
class ReQuadricPlane;
class ReQuadricCylinder;
class ReQuadricCone;
class ReQuadricSphere;

// A cloud point: a float point with a normal.  Point flags: 0x2 selected,
// 0x4 deleted, 0x10000 processed, 0x20000 coloured (marked), 0x100000 taken,
// 0x200000 boundary.
class RePointCloudPoint : public RePoint<float> {
public:
    RePointCloudPoint() = default;
    RePointCloudPoint(const RePoint<float>& p) : RePoint<float>(p) {}
    RePointCloudPoint(float x, float y, float z) : RePoint<float>(x, y, z) {}

    static constexpr ObjectType GetClassType() { return OT_POINTCLOUDPOINT; }
    ObjectType GetObjectType() const override { return OT_POINTCLOUDPOINT; }
    bool IsKindOf(ObjectType type) const override { return type == OT_POINTCLOUDPOINT || ReObject::IsKindOf(type); }
    RePointCloudPoint* Clone() const override { return new RePointCloudPoint(*this); }
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;

    const ReVector<float>& GetNormal() const { return m_Normal; }
    void SetNormal(const ReVector<float>& n) { m_Normal = n; }
    void SetNormal(float x, float y, float z) { m_Normal.Set(x, y, z); }

    ReVector<float> m_Normal;
};

// The point array of a cloud: a vector of points whose large resizes make
// the new points on several threads (the first touch of fresh memory is most
// of the cost of a large cloud).  Offers the vector operations clouds use.
class RePointArray {
public:
    using value_type = RePointCloudPoint;
    using iterator = RePointCloudPoint*;
    using const_iterator = const RePointCloudPoint*;

    RePointArray() = default;
    RePointArray(const RePointArray& o);
    RePointArray(RePointArray&& o) noexcept { swap(o); }
    RePointArray& operator=(const RePointArray& o);
    RePointArray& operator=(RePointArray&& o) noexcept
    {
        RePointArray(std::move(o)).swap(*this);
        return *this;
    }
    ~RePointArray();
    void swap(RePointArray& o) noexcept
    {
        std::swap(m_p, o.m_p);
        std::swap(m_nSize, o.m_nSize);
        std::swap(m_nCapacity, o.m_nCapacity);
    }

    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    std::size_t capacity() const { return m_nCapacity; }
    RePointCloudPoint* data() { return m_p; }
    const RePointCloudPoint* data() const { return m_p; }
    RePointCloudPoint& operator[](std::size_t i) { return m_p[i]; }
    const RePointCloudPoint& operator[](std::size_t i) const { return m_p[i]; }
    RePointCloudPoint& front() { return m_p[0]; }
    const RePointCloudPoint& front() const { return m_p[0]; }
    RePointCloudPoint& back() { return m_p[m_nSize - 1]; }
    const RePointCloudPoint& back() const { return m_p[m_nSize - 1]; }
    iterator begin() { return m_p; }
    iterator end() { return m_p + m_nSize; }
    const_iterator begin() const { return m_p; }
    const_iterator end() const { return m_p + m_nSize; }
    const_iterator cbegin() const { return m_p; }
    const_iterator cend() const { return m_p + m_nSize; }

    void reserve(std::size_t n);
    // New points are default points.  threads: 0 picks by size, 1 stays on
    // this thread; the result is the same.
    void resize(std::size_t n, int threads = 0);
    void resize(std::size_t n, const RePointCloudPoint& value);
    void assign(std::size_t n, const RePointCloudPoint& value);
    void clear() { resize(0); }
    void push_back(const RePointCloudPoint& p);
    template <class... Args>
    RePointCloudPoint& emplace_back(Args&&... args)
    {
        push_back(RePointCloudPoint(std::forward<Args>(args)...));
        return back();
    }
    // Appends bounds.back() - bounds.front() points made by parts at once:
    // part t makes the points bounds[t] .. bounds[t + 1] - 1 of the appended
    // run, in order, each at the coordinates next(t, xyz) gives, with no
    // flags.  Large runs are split over threads.
    void AppendByParts(const std::vector<std::size_t>& bounds, const std::function<void(int, float*)>& next);
    void pop_back() { m_p[--m_nSize].RePointCloudPoint::~RePointCloudPoint(); }
    // Removes the points for which pred is true, keeping the order of the
    // rest; returns how many went.
    template <class Pred>
    std::size_t erase_if(Pred pred)
    {
        std::size_t w = 0;
        for (std::size_t i = 0; i < m_nSize; ++i)
            if (!pred(m_p[i])) {
                if (w != i) m_p[w] = m_p[i];
                ++w;
            }
        const std::size_t removed = m_nSize - w;
        resize(w);
        return removed;
    }

private:
    // Moves the points to storage for n (n >= size).
    void Reallocate(std::size_t n);

    RePointCloudPoint* m_p = nullptr;
    std::size_t m_nSize = 0;
    std::size_t m_nCapacity = 0;
};

class RePointCloud : public ReEntity {
    RE_OBJECT_CLASS(RePointCloud, ReEntity, OT_POINTCLOUD)

public:
    RePointCloud();

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    void CalculateBox() override;
    void MoveBy(const ReVector<double>& v) override;

    int GetNumOfPoints() const { return static_cast<int>(m_Points.size()); }
    // Resizes the array; new points are at the origin with no flags.
    // threads: 0 picks by size, 1 keeps the work on this thread; the result
    // is the same.
    void SetNumOfPoints(int n, int threads = 0);
    // Index trusted.
    RePointCloudPoint& GetPointAt(int i) { return m_Points[i]; }
    const RePointCloudPoint& GetPointAt(int i) const { return m_Points[i]; }
    void SetPointAt(int i, const RePointCloudPoint& p) { m_Points[i] = p; }
    // Appends and returns the new point's index.
    int AddPoint(const RePointCloudPoint& p);

    int GetNumOfDeletedPoints() const { return m_nNumOfDeletedPoints; }
    int GetNumOfSelectedPoints() const { return m_nNumOfSelectedPoints; }
    int HasSelectedPoints() const { return m_nNumOfSelectedPoints > 0 ? 1 : 0; }
    // Clears the deleted bit of every point.
    void ClearDeletedFlag();
    // Clears the selected bit of every point and the element-selection bit.
    void ClearSelectedFlag();
    // Counts deleted and selected points again after callers changed flags,
    // and marks derived data (normals, curvature) out of date.
    void UpdateAfterDeletion();
    // Drops the deleted points from the array; returns how many went.
    virtual int RemoveDeletedPoints();
    void TranslatePointCloud(const ReVector<float>& v);
    // The points within thickness / 2 of the plane (deleted points left
    // out), projected onto it, merged in cells of about the thickness and
    // ordered along the section (SliceCloudByPlane in
    // kernel/algo/PlaneSection.h) into line, whose points are replaced;
    // count receives their number.  Non-zero when a point was found.
    int IntersectWithPlane(const RePlane& plane, double thickness, ReScanLine& line, int& count) const;

    // Quadric extraction: fits the quadric to the live points (FitPrimitive)
    // and makes a new surface spanning them, which the caller owns.  flag 1
    // takes the best fit of the kind whatever it is; flag 0 (automatic
    // extraction) refuses a fit whose RMS distance is more than three times
    // the points' own noise.  Returns 1 with surface and err (the RMS
    // distance, model units) set; 0 leaves both as they were.
    int ExtractPlane(ReQuadricPlane*& surface, double& err, int flag) const;
    int ExtractCylinder(ReQuadricCylinder*& surface, double& err, int flag) const;
    int ExtractCone(ReQuadricCone*& surface, double& err, int flag) const;
    int ExtractSphere(ReQuadricSphere*& surface, double& err, int flag) const;

    // The cloud alone in a file of the kernel's format; 1 on success.
    int SavePntCld(const std::string& path) const;
    int LoadPntCld(const std::string& path);

    RePointArray m_Points;
    int m_nNumOfDeletedPoints = 0;
    int m_nNumOfSelectedPoints = 0;
    // Whether normals and other derived data match the points.
    int m_bDerivedDataValid = 0;
};

// A cloud coloured from a texture: the texture's name and size, and per point
// the texel it came from packed as (v << 16) | u.
class ReColorPointCloud : public RePointCloud {
    RE_OBJECT_CLASS(ReColorPointCloud, RePointCloud, OT_COLORPOINTCLOUD)

public:
    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    int RemoveDeletedPoints() override;

    std::wstring m_strTextureName;
    int m_nTextureWidth = 0;
    int m_nTextureHeight = 0;
    std::vector<std::uint32_t> m_PackedUV;
};
