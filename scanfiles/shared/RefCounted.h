// Reference counting through one virtual base, the smart pointer that holds
// every counted object, and the holder of process-wide single instances.
#pragma once

#include <atomic>
#include <cstdint>

class IRefCounted {
public:
    virtual ~IRefCounted() = default;
    virtual long AddRef() = 0;
    virtual long Release() = 0;
};

class CRefCounted : public virtual IRefCounted {
public:
    CRefCounted() = default;
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;
    long AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    long Release() override
    {
        long now = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (now == 0)
            delete this;
        return now;
    }
    long GetRefCount() const { return m_count.load(); }

private:
    std::atomic<std::int32_t> m_count{1};
};

template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    // Adopts the creator's first reference: no AddRef.
    CRefPtr(T* p) : m_p(p) {}
    CRefPtr(const CRefPtr& o) : m_p(o.m_p) { SafeAddRef(m_p); }
    CRefPtr(CRefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    // Up-casts and run-time tested down-casts; either takes a reference.
    template <class U>
    CRefPtr(const CRefPtr<U>& o) : m_p(o.Get() ? dynamic_cast<T*>(o.Get()) : nullptr)
    {
        SafeAddRef(m_p);
    }
    ~CRefPtr() { Reset(); }

    CRefPtr& operator=(const CRefPtr& o)
    {
        if (o.m_p != m_p) {
            T* old = m_p;
            m_p = o.m_p;
            SafeAddRef(m_p);
            SafeRelease(old);
        }
        return *this;
    }
    CRefPtr& operator=(CRefPtr&& o) noexcept
    {
        if (this != &o) {
            T* old = m_p;
            m_p = o.m_p;
            o.m_p = nullptr;
            SafeRelease(old);  // the reference this pointer held, whatever it held
        }
        return *this;
    }
    // Assignment from a plain pointer; addRef false adopts the creator's reference.
    void Assign(T* p, bool addRef)
    {
        if (p == m_p)
            return;
        T* old = m_p;
        m_p = p;
        if (addRef)
            SafeAddRef(m_p);
        SafeRelease(old);
    }
    void Reset()
    {
        T* old = m_p;
        m_p = nullptr;
        SafeRelease(old);
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    bool IsNull() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the reference to the caller.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    static void SafeAddRef(T* p)
    {
        if (!p)
            return;
        try {
            p->AddRef();
        } catch (...) {
        }
    }
    static void SafeRelease(T* p)
    {
        if (!p)
            return;
        try {
            p->Release();
        } catch (...) {
        }
    }
    T* m_p = nullptr;
};

class ISingleton : public CRefCounted {};

// One instance per process; the instance pointer does not own it.
template <class T>
class CSingleton : public ISingleton {
public:
    static T* GetInstance();
    const wchar_t* GetSingletonName() const { return m_szName; }

protected:
    CSingleton() { m_szName[0] = 0; }
    ~CSingleton() override
    {
        if (s_pInstance == static_cast<T*>(this))
            s_pInstance = nullptr;
    }
    void SetSingletonName(const wchar_t* name)
    {
        int i = 0;
        for (; name && name[i] && i < 254; ++i)
            m_szName[i] = name[i];
        m_szName[i] = 0;
    }
    static inline T* s_pInstance = nullptr;

private:
    wchar_t m_szName[255];
};
