// Root of the kernel's object hierarchy: ReObject with its flag word, the
// colour value, and the factory that recreates objects from archives by type.
#pragma once

#include <functional>

#include "kernel/ReArchive.h"
#include "kernel/ReTypes.h"

// An RGB colour: three bytes and nothing else, so that a point or a mesh
// vertex carrying one grows by three bytes, not by a table pointer too.
class ReColor {
public:
    ReColor() = default;
    ReColor(BYTE r, BYTE g, BYTE b) : m_r(r), m_g(g), m_b(b) {}
    ReColor(const ReColor&) = default;
    ReColor& operator=(const ReColor&) = default;

    BYTE GetRed() const { return m_r; }
    BYTE GetGreen() const { return m_g; }
    BYTE GetBlue() const { return m_b; }
    void Set(BYTE r, BYTE g, BYTE b)
    {
        m_r = r;
        m_g = g;
        m_b = b;
    }
    bool operator==(const ReColor& o) const { return m_r == o.m_r && m_g == o.m_g && m_b == o.m_b; }
    bool operator!=(const ReColor& o) const { return !(*this == o); }

    int Save(ReArchiveWriter& ar) const;
    int Load(ReArchiveReader& ar);
    // Byte-stream form: the same three bytes.
    void Write(ReArchiveWriter& ar) const { Save(ar); }
    int Read(ReArchiveReader& ar) { return Load(ar); }

    BYTE m_r = 0;
    BYTE m_g = 0;
    BYTE m_b = 0;
};

// Surface material: an opacity byte (255 opaque) and five reflectance values.
struct Material {
    BYTE m_Opacity = 255;
    float m_Values[5] = {1.0f, 1.0f, 1.0f, 0.3f, 0.0f};

    bool operator==(const Material&) const = default;
};

class ReObject {
public:
    ReObject() = default;
    ReObject(const ReObject&) = default;
    ReObject& operator=(const ReObject&) = default;
    virtual ~ReObject() = default;

    // Writes the object's data (not its type code) to the archive; 1 on success.
    virtual int Save(ReArchiveWriter& ar) const;
    // Reads what Save wrote; 1 on success, 0 when the archive is short or corrupt.
    virtual int Load(ReArchiveReader& ar);
    virtual ObjectType GetObjectType() const { return OT_OBJECT; }
    virtual bool IsKindOf(ObjectType type) const { return type == OT_OBJECT; }
    // A new object of the same class holding a deep copy of this one.
    virtual ReObject* Clone() const { return new ReObject(*this); }
    static constexpr ObjectType GetClassType() { return OT_OBJECT; }

    // Flag word helpers.
    int TestFlag(DWORD mask) const { return (m_dwFlag & mask) != 0 ? 1 : 0; }
    void SetFlag(DWORD mask, int on)
    {
        if (on)
            m_dwFlag |= mask;
        else
            m_dwFlag &= ~mask;
    }
    int IsShown() const { return TestFlag(RE_FLAG_SHOWN); }
    void SetShown(int on) { SetFlag(RE_FLAG_SHOWN, on); }
    int IsSelected() const { return TestFlag(RE_FLAG_SELECTED); }
    void SetSelected(int on) { SetFlag(RE_FLAG_SELECTED, on); }
    int IsDeleted() const { return TestFlag(RE_FLAG_DELETED); }
    void SetDeleted(int on) { SetFlag(RE_FLAG_DELETED, on); }
    int IsTemporary() const { return TestFlag(RE_FLAG_TEMPORARY); }
    void SetTemporary(int on) { SetFlag(RE_FLAG_TEMPORARY, on); }
    int IsPicked() const { return TestFlag(RE_FLAG_PICKED); }
    void SetPicked(int on) { SetFlag(RE_FLAG_PICKED, on); }
    int IsHighlighted() const { return TestFlag(RE_FLAG_HIGHLIGHTED); }
    void SetHighlighted(int on) { SetFlag(RE_FLAG_HIGHLIGHTED, on); }

    // The flag word, read and written directly by callers.
    DWORD m_dwFlag = 0;
};

// Declares the type code, IsKindOf chain and deep copy of a concrete class.
#define RE_OBJECT_CLASS(Class, Base, Code)                                                   \
public:                                                                                      \
    static constexpr ObjectType GetClassType() { return Code; }                             \
    ObjectType GetObjectType() const override { return Code; }                              \
    bool IsKindOf(ObjectType type) const override { return type == Code || Base::IsKindOf(type); } \
    Class* Clone() const override { return new Class(*this); }

// Recreates objects by type code when an archive is read.  Each concrete
// class registers itself once (RE_REGISTER_OBJECT in its source file).
class ReObjectFactory {
public:
    using Creator = std::function<ReObject*()>;
    static bool Register(ObjectType type, Creator create);
    // A new default object of that type, or null for an unknown code.
    static ReObject* Create(ObjectType type);
};

#define RE_REGISTER_OBJECT(Class)                                                              \
    namespace {                                                                              \
    [[maybe_unused]] const bool s_registered_##Class =                                       \
        ReObjectFactory::Register(Class::GetClassType(), [] { return static_cast<ReObject*>(new Class); }); \
    }

// Writes an object with its type code and a length, so a reader can recreate
// it through the factory and check that it read exactly what was written.
void ReSaveObject(ReArchiveWriter& ar, const ReObject& obj);
// Reads one object written by ReSaveObject; null when the type is unknown or
// the data is short or corrupt (the archive is then in the failed state).
ReObject* ReLoadObject(ReArchiveReader& ar);

// Class versions written at the head of each class's data.  A loader refuses
// data newer than it knows.
inline void ReWriteVersion(ReArchiveWriter& ar, std::uint16_t version)
{
    ar.Write<std::uint16_t>(version);
}
inline bool ReReadVersion(ReArchiveReader& ar, std::uint16_t newest)
{
    std::uint16_t v = ar.Read<std::uint16_t>();
    if (!ar.Ok() || v == 0 || v > newest) {
        ar.Fail();
        return false;
    }
    return true;
}
