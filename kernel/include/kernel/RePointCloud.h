// Point clouds: points with flag words, colours and normals.
#pragma once

#include <string>
#include <vector>

#include "kernel/ReEntity.h"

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

    // The cloud alone in a file of the kernel's format; 1 on success.
    int SavePntCld(const std::string& path) const;
    int LoadPntCld(const std::string& path);

    std::vector<RePointCloudPoint> m_Points;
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
