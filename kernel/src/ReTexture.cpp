/*
 * Writes a texture record to an archive and reads it back. The two functions mirror each other
 * field by field, so a change to the order or type of a field in one must be made in the other.
 * The pixels are optional, and a flag before them tells the loader whether they follow.
 */
#include "kernel/ReTexture.h"

#include "kernel/ReSerialize.h"

void ReSaveTextureRecord(ReArchiveWriter& ar, const MeshTextureRecord& rec)
{
    ReWriteVersion(ar, 1);
    ar.WriteString(rec.m_strImagePath);
    ar.Write<std::int32_t>(rec.m_bImagePresent);
    ar.Write<std::int32_t>(rec.m_nReserved1);
    ar.Write<std::int32_t>(rec.m_nReserved2);
    ar.Write<std::int32_t>(rec.m_nWidth);
    ar.Write<std::int32_t>(rec.m_nHeight);
    // Without a pointer or with a size of zero or less, only the flag is written; the width and
    // height above are still saved as they are.
    const bool hasPixels = rec.m_pPixels != nullptr && rec.m_nWidth > 0 && rec.m_nHeight > 0;
    ar.WriteBool(hasPixels);
    if (hasPixels)
        ar.WriteArray(rec.m_pPixels, static_cast<std::size_t>(rec.m_nWidth) * rec.m_nHeight * 3);
    ar.WriteVector(rec.m_Extra);
    ar.Write(rec.m_fOffsetU);
    ar.Write(rec.m_fOffsetV);
    ar.Write(rec.m_dScaleU);
    ar.Write(rec.m_dScaleV);
    ReWritePoint(ar, rec.m_Origin);
    ar.WriteBytes(rec.m_ViewDir, sizeof(rec.m_ViewDir));
}

int ReLoadTextureRecord(ReArchiveReader& ar, MeshTextureRecord& rec)
{
    if (!ReReadVersion(ar, 1))
        return 0;
    // Reading goes into a local record, so a failed load leaves rec untouched.
    MeshTextureRecord r;
    ar.ReadString(r.m_strImagePath);
    r.m_bImagePresent = ar.Read<std::int32_t>();
    r.m_nReserved1 = ar.Read<std::int32_t>();
    r.m_nReserved2 = ar.Read<std::int32_t>();
    const int w = ar.Read<std::int32_t>();
    const int h = ar.Read<std::int32_t>();
    if (ar.ReadBool()) {
        std::size_t n = ar.ReadCount(1);
        // Three bytes per pixel: a 4 by 2 image must come with exactly 24.
        if (w <= 0 || h <= 0 || n != static_cast<std::size_t>(w) * h * 3) {
            ar.Fail();
            return 0;
        }
        auto* pixels = new unsigned char[n];
        ar.ReadBytes(pixels, n);
        r.SetPixels(pixels, w, h);
    } else {
        r.m_nWidth = w;
        r.m_nHeight = h;
    }
    ar.ReadVector(r.m_Extra);
    r.m_fOffsetU = ar.Read<float>();
    r.m_fOffsetV = ar.Read<float>();
    r.m_dScaleU = ar.Read<double>();
    r.m_dScaleV = ar.Read<double>();
    ReReadPoint(ar, r.m_Origin);
    ar.ReadBytes(r.m_ViewDir, sizeof(r.m_ViewDir));
    if (!ar.Ok())
        return 0;
    rec = std::move(r);
    return 1;
}
