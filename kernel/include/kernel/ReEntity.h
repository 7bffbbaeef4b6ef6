// ReEntity: every kernel entity (meshes, clouds, curves, surfaces, reference
// geometry, the model) with its name, box, colour, material, host persist
// identifier and per-configuration display properties.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/ReGeometry.h"
#include "kernel/ReObject.h"

// Display state of an entity in one host configuration.
struct ReEntityProperty {
    ReEntityProperty() = default;
    ReEntityProperty(DWORD flags, const ReColor& color, const std::wstring& name = {})
        : m_dwFlag(flags), m_Color(color), m_strName(name)
    {
    }
    ReEntityProperty(DWORD flags, const std::wstring& name, const ReColor& color)
        : m_dwFlag(flags), m_Color(color), m_strName(name)
    {
    }
    bool IsShown() const { return (m_dwFlag & RE_FLAG_SHOWN) != 0; }

    DWORD m_dwFlag = RE_FLAG_SHOWN;
    ReColor m_Color;
    Material m_Material;
    std::wstring m_strName;
};

class ReEntity : public ReObject {
    RE_OBJECT_CLASS(ReEntity, ReObject, OT_ENTITY)

public:
    ReEntity() = default;
    ReEntity(const ReEntity&) = default;
    ReEntity& operator=(const ReEntity&) = default;
    ~ReEntity() override = default;

    int Save(ReArchiveWriter& ar) const override;
    int Load(ReArchiveReader& ar) override;
    // Recomputes the bounding box from the entity's geometry.
    virtual void CalculateBox() {}
    // Moves the entity's geometry by the vector.
    virtual void MoveBy(const ReVector<double>& v);
    // The entity this one belongs to (a sub-mesh's mesh), if any.  Containers
    // store the link by position when they save, and restore it after loading.
    virtual ReEntity* GetParentEntity() const { return nullptr; }
    virtual void SetParentEntity(ReEntity*) {}

    const std::wstring& GetName() const { return m_strName; }
    void SetName(const std::wstring& name) { m_strName = name; }

    const ReBox& GetMinMaxBox() const { return m_Box; }
    void GetMinMaxBox(RePoint<double>& minPt, RePoint<double>& maxPt) const { m_Box.GetMinMax(minPt, maxPt); }
    void SetMinMaxBox(const ReBox& box) { m_Box = box; }

    const ReColor& GetColor() const { return m_Color; }
    void SetColor(const ReColor& c) { m_Color = c; }
    void SetColor(BYTE r, BYTE g, BYTE b) { m_Color.Set(r, g, b); }
    const Material& GetMaterial() const { return m_Material; }
    void SetMaterial(const Material& m) { m_Material = m; }
    // Opacity byte of the material, 255 opaque.
    BYTE GetAlpha() const { return m_Material.m_Opacity; }
    void SetAlpha(BYTE a) { m_Material.m_Opacity = a; }

    // Persist identifier of the entity's host feature: a byte string.
    void SetKestoraPersistID(const BYTE* data, int length);
    const BYTE* GetKestoraPersistID(int& length) const;
    const std::vector<BYTE>& GetKestoraPersistID() const { return m_PersistID; }
    bool HasKestoraPersistID() const { return !m_PersistID.empty(); }

    // Properties per host configuration; the configuration is an opaque key.
    int FindConfigureProperty(const void* config) const;
    void AddConfigProperty(const void* config, const ReEntityProperty& prop);
    int RemoveConfigProperty(const void* config);
    ReEntityProperty* GetConfigProperty(const void* config);
    int GetSizeOfConfigsPropertyArray() const { return static_cast<int>(m_ConfigProps.size()); }
    // Pair i (configuration, property); i is trusted.
    std::pair<const void*, ReEntityProperty>& GetConfigPropertyPair(int i) { return m_ConfigProps[i]; }
    const std::pair<const void*, ReEntityProperty>& GetConfigPropertyPair(int i) const { return m_ConfigProps[i]; }
    // The setters add a record (from the entity's present state) when the
    // configuration has none yet.
    void SetShown_conf(const void* config, int shown);
    int IsShown_conf(const void* config) const;
    void SetColor_conf(const void* config, const ReColor& color);
    void SetMaterial_conf(const void* config, const Material& material);

    std::wstring m_strName;
    ReBox m_Box;
    ReColor m_Color;
    Material m_Material;
    std::vector<BYTE> m_PersistID;
    std::vector<std::pair<const void*, ReEntityProperty>> m_ConfigProps;

private:
    ReEntityProperty& PropertyFor(const void* config);
};
