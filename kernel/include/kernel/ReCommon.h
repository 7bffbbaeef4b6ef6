// Small shared pieces of the kernel: reference counts, named attributes and
// rounding helpers for values shown to the user.
#pragma once

#include <string>

// An intrusive reference count, 0 at construction.
class ReReferenceCount {
public:
    ReReferenceCount() = default;
    virtual ~ReReferenceCount() = default;
    int AddReference() { return ++m_nCount; }
    int ReleaseReference() { return --m_nCount; }
    int GetReferenceCount() const { return m_nCount; }

protected:
    int m_nCount = 0;
};

// Base of the named attributes that element containers carry.  The base
// versions of the per-element operations do nothing.
class ReAttributeBase {
public:
    ReAttributeBase() = default;
    virtual ~ReAttributeBase() = default;
    virtual void Clear() {}
    virtual void Update() {}
    // Number of elements held; -1 for none known.
    virtual int GetSize() const { return -1; }
    virtual void SetName(const std::string& name)
    {
        m_strName = name;
        m_bNamed = 1;
    }
    virtual std::string GetName() const { return m_strName; }
    virtual void Resize(int) {}
    virtual void Remove(int) {}

    int IsNamed() const { return m_bNamed; }

protected:
    int m_nKind = 0;
    int m_bNamed = 0;
    std::string m_strName;
};

template <class T>
class ReAttribute : public ReAttributeBase {
public:
    T m_Value{};
};

class ReCommonFunc {
public:
    // The value rounded to n significant digits (n at least 1); zero and
    // non-finite values come back unchanged.
    static double s_GetEffectiveNum(double value, int digits);
    // The nearest of 1, 2 and 5 times a power of ten (in ratio), keeping the sign.
    static double s_GetRelativelyRndNum(double value);
    // The nearest power of ten (in ratio), keeping the sign.
    static double s_GetRelativelyRndNum2(double value);
};
