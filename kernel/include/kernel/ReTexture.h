// Texture record of a mesh: one per texture image attached to the mesh.
#pragma once

#include <string>
#include <vector>

#include "kernel/RePoint.h"

struct MeshTextureRecord {
    MeshTextureRecord() = default;
    ~MeshTextureRecord() { delete[] m_pPixels; }
    // A copy carries every field but the pixel buffer (null in the copy) and
    // the owned array (empty in the copy).
    MeshTextureRecord(const MeshTextureRecord& o) { CopyFields(o); }
    MeshTextureRecord& operator=(const MeshTextureRecord& o)
    {
        if (this != &o) {
            delete[] m_pPixels;
            m_pPixels = nullptr;
            m_Extra.clear();
            CopyFields(o);
        }
        return *this;
    }
    MeshTextureRecord(MeshTextureRecord&& o) noexcept { MoveFrom(o); }
    MeshTextureRecord& operator=(MeshTextureRecord&& o) noexcept
    {
        if (this != &o) {
            delete[] m_pPixels;
            MoveFrom(o);
        }
        return *this;
    }

    // Hands the pixel buffer (width x height RGB triples, bottom row first)
    // and the owned array over to another record, leaving this one without.
    void MoveTextureDataTo(MeshTextureRecord& to)
    {
        delete[] to.m_pPixels;
        to.m_pPixels = m_pPixels;
        m_pPixels = nullptr;
        to.m_Extra = std::move(m_Extra);
        m_Extra.clear();
    }
    // Takes ownership of a buffer allocated with new[].
    void SetPixels(unsigned char* pixels, int width, int height)
    {
        delete[] m_pPixels;
        m_pPixels = pixels;
        m_nWidth = width;
        m_nHeight = height;
    }

    std::wstring m_strImagePath;
    int m_bImagePresent = 0;
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    unsigned char* m_pPixels = nullptr;
    std::vector<unsigned char> m_Extra;
    // Planar mapping of the scan's x and y onto u and v.
    float m_fOffsetU = 0.0f;
    float m_fOffsetV = 0.0f;
    double m_dScaleU = 0.0;
    double m_dScaleV = 0.0;
    RePoint<float> m_Origin;
    float m_ViewDir[3] = {0.0f, 0.0f, 1.0f};

private:
    void CopyFields(const MeshTextureRecord& o)
    {
        m_strImagePath = o.m_strImagePath;
        m_bImagePresent = o.m_bImagePresent;
        m_nReserved1 = o.m_nReserved1;
        m_nReserved2 = o.m_nReserved2;
        m_nWidth = o.m_nWidth;
        m_nHeight = o.m_nHeight;
        m_fOffsetU = o.m_fOffsetU;
        m_fOffsetV = o.m_fOffsetV;
        m_dScaleU = o.m_dScaleU;
        m_dScaleV = o.m_dScaleV;
        m_Origin = o.m_Origin;
        for (int i = 0; i < 3; ++i)
            m_ViewDir[i] = o.m_ViewDir[i];
    }
    void MoveFrom(MeshTextureRecord& o)
    {
        CopyFields(o);
        m_pPixels = o.m_pPixels;
        o.m_pPixels = nullptr;
        m_Extra = std::move(o.m_Extra);
        o.m_Extra.clear();
    }
};

// Writes a record with its pixels; reads it back (1 on success).
void ReSaveTextureRecord(ReArchiveWriter& ar, const MeshTextureRecord& rec);
int ReLoadTextureRecord(ReArchiveReader& ar, MeshTextureRecord& rec);
