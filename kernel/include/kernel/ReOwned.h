// Owning pointer to a polymorphic kernel object that deep-copies with its owner.
#pragma once

#include <memory>

#include "kernel/ReObject.h"

// Holds at most one heap object through a unique_ptr, which frees it with its owner. Copying
// clones the object, so two owners do not share one; moving hands it over and leaves the source
// empty. Load reads back exactly what Save wrote.
template <class T>
class ReOwned {
public:
    ReOwned() = default;
    explicit ReOwned(T* p) : m_p(p) {}
    ReOwned(const ReOwned& o) : m_p(o.m_p ? static_cast<T*>(o.m_p->Clone()) : nullptr) {}
    ReOwned(ReOwned&&) noexcept = default;
    ReOwned& operator=(const ReOwned& o)
    {
        if (this != &o)
            m_p.reset(o.m_p ? static_cast<T*>(o.m_p->Clone()) : nullptr);
        return *this;
    }
    ReOwned& operator=(ReOwned&&) noexcept = default;

    T* get() const { return m_p.get(); }
    T* operator->() const { return m_p.get(); }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset(T* p = nullptr) { m_p.reset(p); }
    T* release() { return m_p.release(); }

    // Presence byte, then the object with its type code.
    void Save(ReArchiveWriter& ar) const
    {
        ar.WriteBool(m_p != nullptr);
        if (m_p)
            ReSaveObject(ar, *m_p);
    }
    bool Load(ReArchiveReader& ar)
    {
        m_p.reset();
        if (!ar.ReadBool())
            return ar.Ok();
        std::unique_ptr<ReObject> obj(ReLoadObject(ar));
        // The kind test makes the cast to T valid; obj frees an object of the wrong kind. After a
        // failure the owner is empty, since the old object was dropped before reading.
        if (!obj || !obj->IsKindOf(T::GetClassType())) {
            ar.Fail();
            return false;
        }
        m_p.reset(static_cast<T*>(obj.release()));
        return true;
    }

private:
    std::unique_ptr<T> m_p;
};
