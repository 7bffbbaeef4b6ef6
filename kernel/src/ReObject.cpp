/*
 * Writes and rebuilds objects whose concrete type is known only at run time. ReSaveObject puts the
 * type id first and wraps the object's own Save in a block; ReLoadObject reads the id, gets a
 * fresh object from the factory and lets its Load fill it. The factory's table is shared between
 * threads under one lock, and a type must be registered before it can be loaded.
 */
#include "kernel/ReObject.h"

#include <memory>
#include <mutex>
#include <unordered_map>

int ReColor::Save(ReArchiveWriter& ar) const
{
    ar.Write(m_r);
    ar.Write(m_g);
    ar.Write(m_b);
    return 1;
}

int ReColor::Load(ReArchiveReader& ar)
{
    BYTE r = ar.Read<BYTE>();
    BYTE g = ar.Read<BYTE>();
    BYTE b = ar.Read<BYTE>();
    // One check covers the three reads, so a failed read leaves the old color whole.
    if (!ar.Ok())
        return 0;
    Set(r, g, b);
    return 1;
}

int ReObject::Save(ReArchiveWriter& ar) const
{
    ar.Write(m_dwFlag);
    return 1;
}

int ReObject::Load(ReArchiveReader& ar)
{
    DWORD flag = ar.Read<DWORD>();
    if (!ar.Ok())
        return 0;
    m_dwFlag = flag;
    return 1;
}

namespace {
struct FactoryTable {
    std::mutex lock;
    std::unordered_map<std::uint32_t, ReObjectFactory::Creator> creators;
};
FactoryTable& Table()
{
    // Built on first use, so Register works even during another file's static initialization.
    static FactoryTable table;
    return table;
}
}  // namespace

bool ReObjectFactory::Register(ObjectType type, Creator create)
{
    FactoryTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.creators[type] = std::move(create);
    return true;
}

ReObject* ReObjectFactory::Create(ObjectType type)
{
    FactoryTable& t = Table();
    // The creator is copied out and called after the lock is released, so it may itself use the
    // factory without deadlocking.
    Creator create;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.creators.find(type);
        if (it == t.creators.end())
            return nullptr;
        create = it->second;
    }
    return create();
}

RE_REGISTER_OBJECT(ReObject)

void ReSaveObject(ReArchiveWriter& ar, const ReObject& obj)
{
    ar.Write<std::uint32_t>(obj.GetObjectType());
    std::size_t mark = ar.BeginBlock();
    obj.Save(ar);
    ar.EndBlock(mark);
}

// The caller owns the returned object; null means the load failed.
ReObject* ReLoadObject(ReArchiveReader& ar)
{
    // Objects nest (a model holds entities, a surface its curves); a corrupt
    // archive must not nest them deep enough to exhaust the stack.
    constexpr int kMaxDepth = 32;
    thread_local int depth = 0;
    if (depth >= kMaxDepth) {
        ar.Fail();
        return nullptr;
    }
    struct DepthGuard {
        int& d;
        explicit DepthGuard(int& v) : d(v) { ++d; }
        ~DepthGuard() { --d; }
    } guard(depth);
    auto type = static_cast<ObjectType>(ar.Read<std::uint32_t>());
    std::size_t end = ar.BeginBlock();
    if (!ar.Ok())
        return nullptr;
    std::unique_ptr<ReObject> obj(ReObjectFactory::Create(type));
    if (!obj) {
        ar.Fail();
        return nullptr;
    }
    if (!obj->Load(ar) || !ar.EndBlock(end))
    {
        ar.Fail();
        return nullptr;
    }
    return obj.release();
}
