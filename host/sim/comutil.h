// Small helpers of the host's own COM objects: reference counting, counted
// pointers, BSTR and VARIANT conversions, and dispatch calls by name.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace kestora {

// A counted pointer of the host's own (no dependency on the add-in side's
// smart pointers, so host code controls exactly when references move).
template <class T>
class Ref
{
public:
  Ref() = default;
  Ref(T* p) : m_p(p)  // adds a reference
  {
    if (m_p)
      m_p->AddRef();
  }
  Ref(const Ref& other) : Ref(other.m_p) {}
  Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~Ref() { Reset(); }
  Ref& operator=(const Ref& other)
  {
    Ref copy(other);
    std::swap(m_p, copy.m_p);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept
  {
    if (this != &other) {
      Reset();
      m_p = std::exchange(other.m_p, nullptr);
    }
    return *this;
  }
  // Takes over a reference the caller already owns.
  static Ref Adopt(T* p)
  {
    Ref r;
    r.m_p = p;
    return r;
  }
  void Reset()
  {
    if (m_p)
      std::exchange(m_p, nullptr)->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T** Out()
  {
    Reset();
    return &m_p;
  }
  // Hands out a new reference through an out pointer.
  template <class I>
  HRESULT CopyTo(I** out) const
  {
    if (!out)
      return E_POINTER;
    *out = m_p;
    if (m_p)
      m_p->AddRef();
    return S_OK;
  }

private:
  T* m_p = nullptr;
};

// Asks `unknown` for interface I; empty when it does not answer.
template <class I>
Ref<I> QueryAs(IUnknown* unknown, const IID& iid)
{
  Ref<I> out;
  if (unknown)
    unknown->QueryInterface(iid, reinterpret_cast<void**>(out.Out()));
  return out;
}

// Reference count shared by the host's objects; derived classes implement
// QueryInterface with FindInterface.
class RefCounted
{
public:
  virtual ~RefCounted() = default;

protected:
  ULONG DoAddRef() { return ++m_refs; }
  ULONG DoRelease()
  {
    const ULONG left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }

private:
  std::atomic<ULONG> m_refs{0};
};

#define KESTORA_IUNKNOWN_IMPL()                                                                                 \
  HRESULT QueryInterface(REFIID iid, void** out) override                                                      \
  {                                                                                                              \
    if (!out)                                                                                                    \
      return E_POINTER;                                                                                          \
    *out = FindInterface(iid);                                                                                   \
    if (!*out)                                                                                                   \
      return E_NOINTERFACE;                                                                                      \
    AddRef();                                                                                                    \
    return S_OK;                                                                                                 \
  }                                                                                                              \
  ULONG AddRef() override { return DoAddRef(); }                                                                 \
  ULONG Release() override { return DoRelease(); }

// Creates a host object with one reference held by the returned Ref.
template <class T, class... Args>
Ref<T> MakeObject(Args&&... args)
{
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Text.
std::wstring FromBstr(BSTR text);
BSTR ToBstr(const std::wstring& text);  // caller frees
HRESULT OutBstr(const std::wstring& text, BSTR* out);

// VARIANT values.
std::vector<double> DoublesFromVariant(const VARIANT& v);
HRESULT DoublesToVariant(const std::vector<double>& values, VARIANT* out);
std::vector<std::uint8_t> BytesFromVariant(const VARIANT& v);
HRESULT BytesToVariant(const std::vector<std::uint8_t>& bytes, VARIANT* out);
std::vector<std::wstring> StringsFromVariant(const VARIANT& v);
HRESULT UnknownsToVariant(const std::vector<IUnknown*>& objects, VARIANT* out);

// Calls a dispatch method by name; `args` are given in call order (they are
// reversed for DISPPARAMS as dispatch expects).
// `failure` receives the member's own failure code when dispatch reports an
// exception (DISP_E_EXCEPTION).
HRESULT InvokeByName(IDispatch* target, const std::wstring& name, std::vector<VARIANT>& args,
                     VARIANT* result = nullptr, HRESULT* failure = nullptr);
HRESULT InvokeById(IDispatch* target, DISPID id, std::vector<VARIANT>& args, VARIANT* result = nullptr,
                   HRESULT* failure = nullptr);

// VARIANT builders for dispatch arguments (the caller clears them).
// A result code as people read it: its name ("E_FAIL") where it has a
// well-known one, with the number for the rest ("0x80041234").
std::string HresultName(HRESULT hr);
// A failure's code as the user reads it: the name and its number,
// "E_FAIL (0x80004005)"; the number alone when it has no name.
std::string HresultText(HRESULT hr);
std::string HresultNumber(HRESULT hr);  // "0x80004005"

VARIANT VarLong(long value);
VARIANT VarBstr(const std::wstring& text);
VARIANT VarUnknown(IUnknown* object);  // adds a reference
VARIANT VarDispatch(IDispatch* object);  // adds a reference
VARIANT VarLongRef(LONG* value);
VARIANT VarBoolRef(VARIANT_BOOL* value);
VARIANT VarVariantRef(VARIANT* value);
void ClearAll(std::vector<VARIANT>& args);

inline bool Truth(VARIANT_BOOL b) { return b != 0; }
inline VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace kestora
