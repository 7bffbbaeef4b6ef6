#include "kernel/RePointCloud.h"

#include <algorithm>
#include <cstring>
#include <memory>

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
static_assert(sizeof(PackedPoint) == 32);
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

void RePointCloud::CalculateBox()
{
    m_Box.SetEmpty();
    for (const auto& p : m_Points)
        if (!p.IsDeleted())
            m_Box.AddPoint(p[0], p[1], p[2]);
}

void RePointCloud::MoveBy(const ReVector<double>& v)
{
    TranslatePointCloud(ReVector<float>(v));
    ReEntity::MoveBy(v);
}

void RePointCloud::SetNumOfPoints(int n)
{
    m_Points.resize(static_cast<std::size_t>(std::max(n, 0)));
    UpdateAfterDeletion();
}

int RePointCloud::AddPoint(const RePointCloudPoint& p)
{
    m_Points.push_back(p);
    if (p.IsDeleted())
        ++m_nNumOfDeletedPoints;
    if (p.IsSelected())
        ++m_nNumOfSelectedPoints;
    return static_cast<int>(m_Points.size()) - 1;
}

void RePointCloud::ClearDeletedFlag()
{
    for (auto& p : m_Points)
        p.m_dwFlag &= ~RE_FLAG_DELETED;
    m_nNumOfDeletedPoints = 0;
}

void RePointCloud::ClearSelectedFlag()
{
    for (auto& p : m_Points)
        p.m_dwFlag &= ~RE_FLAG_SELECTED;
    m_nNumOfSelectedPoints = 0;
    m_dwFlag &= ~RE_FLAG_ELEMENT_SELECTION;
}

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

int RePointCloud::RemoveDeletedPoints()
{
    const std::size_t before = m_Points.size();
    std::erase_if(m_Points, [](const RePointCloudPoint& p) { return p.IsDeleted() != 0; });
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
    if (!scratch || scratch->GetObjectType() != GetObjectType() || !check.AtEnd())
        return 0;
    ReArchiveReader ar = ReArchiveReader::FromFile(path);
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
    if (!RePointCloud::Load(ar) || !ReReadVersion(ar, kVersion))
        return 0;
    ar.ReadString(m_strTextureName);
    m_nTextureWidth = ar.Read<std::int32_t>();
    m_nTextureHeight = ar.Read<std::int32_t>();
    ar.ReadVector(m_PackedUV);
    return ar.Ok() ? 1 : 0;
}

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

RE_REGISTER_OBJECT(RePointCloudPoint)
RE_REGISTER_OBJECT(RePointCloud)
RE_REGISTER_OBJECT(ReColorPointCloud)
