/*
 * Stores an entity's general data and keeps display settings that can differ per configuration.
 * The settings are a list of pairs, searched by the address of the configuration. The _conf
 * setters go through PropertyFor, which adds a pair on first use, while IsShown_conf falls back to
 * the entity itself when there is none. Loading an entity empties that list.
 */
#include "kernel/ReEntity.h"

#include <algorithm>

namespace {
constexpr std::uint16_t kEntityVersion = 1;
}

int ReEntity::Save(ReArchiveWriter& ar) const
{
    ReObject::Save(ar);
    ReWriteVersion(ar, kEntityVersion);
    ar.WriteString(m_strName);
    m_Box.Save(ar);
    m_Color.Save(ar);
    ar.Write(m_Material.m_Opacity);
    // Raw bytes without a length: the size of the array is part of the stored layout, and Load
    // must use the same one.
    ar.WriteBytes(m_Material.m_Values, sizeof(m_Material.m_Values));
    ar.WriteVector(m_PersistID);
    // Configuration properties are keyed by live host objects and are not stored.
    return 1;
}

// Reads in exactly the order Save writes. Values go straight into the members, so after a result
// of 0 the entity may be partly overwritten.
int ReEntity::Load(ReArchiveReader& ar)
{
    if (!ReObject::Load(ar) || !ReReadVersion(ar, kEntityVersion))
        return 0;
    ar.ReadString(m_strName);
    m_Box.Load(ar);
    m_Color.Load(ar);
    m_Material.m_Opacity = ar.Read<BYTE>();
    ar.ReadBytes(m_Material.m_Values, sizeof(m_Material.m_Values));
    ar.ReadVector(m_PersistID);
    m_ConfigProps.clear();
    return ar.Ok() ? 1 : 0;
}

// Shifts only the box. An empty box stays as it is, since its corners describe no extent.
void ReEntity::MoveBy(const ReVector<double>& v)
{
    if (m_Box.IsEmpty())
        return;
    for (int i = 0; i < 3; ++i) {
        m_Box.m_Min[i] += v[i];
        m_Box.m_Max[i] += v[i];
    }
}

void ReEntity::SetKestoraPersistID(const BYTE* data, int length)
{
    if (data == nullptr || length <= 0)
        m_PersistID.clear();
    else
        m_PersistID.assign(data, data + length);
}

// The pointer leads into the entity's own storage and holds only until the ID is set or loaded
// again.
const BYTE* ReEntity::GetKestoraPersistID(int& length) const
{
    length = static_cast<int>(m_PersistID.size());
    return m_PersistID.empty() ? nullptr : m_PersistID.data();
}

int ReEntity::FindConfigureProperty(const void* config) const
{
    return std::any_of(m_ConfigProps.begin(), m_ConfigProps.end(),
                       [config](const auto& p) { return p.first == config; })
               ? 1
               : 0;
}

// Replacing an existing entry keeps one pair per configuration, which the searches rely on as they
// stop at the first match.
void ReEntity::AddConfigProperty(const void* config, const ReEntityProperty& prop)
{
    if (ReEntityProperty* existing = GetConfigProperty(config))
        *existing = prop;
    else
        m_ConfigProps.emplace_back(config, prop);
}

int ReEntity::RemoveConfigProperty(const void* config)
{
    auto it = std::find_if(m_ConfigProps.begin(), m_ConfigProps.end(),
                           [config](const auto& p) { return p.first == config; });
    if (it == m_ConfigProps.end())
        return 0;
    m_ConfigProps.erase(it);
    return 1;
}

ReEntityProperty* ReEntity::GetConfigProperty(const void* config)
{
    for (auto& p : m_ConfigProps)
        if (p.first == config)
            return &p.second;
    return nullptr;
}

// A new entry starts as a copy of the entity's current flags, colour, name and material, so
// setting one of them for a configuration leaves the rest looking the same. From then on, changes
// to the entity no longer reach that configuration.
ReEntityProperty& ReEntity::PropertyFor(const void* config)
{
    if (ReEntityProperty* p = GetConfigProperty(config))
        return *p;
    ReEntityProperty prop(m_dwFlag, m_Color, m_strName);
    prop.m_Material = m_Material;
    m_ConfigProps.emplace_back(config, prop);
    return m_ConfigProps.back().second;
}

void ReEntity::SetShown_conf(const void* config, int shown)
{
    ReEntityProperty& p = PropertyFor(config);
    if (shown)
        p.m_dwFlag |= RE_FLAG_SHOWN;
    else
        p.m_dwFlag &= ~RE_FLAG_SHOWN;
}

int ReEntity::IsShown_conf(const void* config) const
{
    for (const auto& p : m_ConfigProps)
        if (p.first == config)
            return p.second.IsShown() ? 1 : 0;
    return IsShown();
}

void ReEntity::SetColor_conf(const void* config, const ReColor& color)
{
    PropertyFor(config).m_Color = color;
}

void ReEntity::SetMaterial_conf(const void* config, const Material& material)
{
    PropertyFor(config).m_Material = material;
}

RE_REGISTER_OBJECT(ReEntity)
