// BSTR, VARIANT and dispatch helpers.
#include "comutil.h"

#include <cstdio>

#include <algorithm>
#include <cstring>

namespace kestora {

// Takes the length from the BSTR's prefix, so embedded null characters survive. A null BSTR reads
// as an empty string.
std::wstring FromBstr(BSTR text)
{
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// The caller owns the result and frees it with SysFreeString. Empty text gives a zero-length BSTR,
// not null; null means the allocation failed.
BSTR ToBstr(const std::wstring& text)
{
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

HRESULT OutBstr(const std::wstring& text, BSTR* out)
{
  if (!out)
    return E_POINTER;
  *out = ToBstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The elements of a one-dimensional SAFEARRAY of a VARIANT (by value or by reference).
template <class T>
std::vector<T> ArrayElements(const VARIANT& v, VARTYPE type)
{
  std::vector<T> out;
  const VARIANT* value = &v;
  // Script callers often pass a reference to a VARIANT; one such level is unwrapped here.
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal)
    value = v.pvarVal;
  SAFEARRAY* array = nullptr;
  // The element type must match exactly, with no conversion: an array of VT_I4 read as VT_R8 gives
  // an empty vector.
  if (value->vt == (VT_ARRAY | type))
    array = value->parray;
  else if (value->vt == (VT_BYREF | VT_ARRAY | type) && value->pparray)
    array = *value->pparray;
  if (!array || SafeArrayGetDim(array) != 1)
    return out;
  // These defaults describe an empty range, so failed bound calls lead to the empty result. Both
  // bounds are inclusive: 1 to 3 means three elements.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  void* data = nullptr;
  if (upper < lower || FAILED(SafeArrayAccessData(array, &data)))
    return out;
  const T* items = static_cast<const T*>(data);
  // Elements are copied bitwise. For BSTR these are borrowed pointers still owned by the array, so
  // they must be used while the VARIANT lives and must not be freed.
  out.assign(items, items + (upper - lower + 1));
  SafeArrayUnaccessData(array);
  return out;
}

template <class T>
HRESULT ArrayToVariant(const T* items, std::size_t count, VARTYPE type, VARIANT* out)
{
  if (!out)
    return E_POINTER;
  // VariantInit doesn't release old contents, so out must not own anything on entry. It also
  // leaves VT_EMPTY behind if a later step fails.
  VariantInit(out);
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(count));
  if (!array)
    return E_OUTOFMEMORY;
  void* data = nullptr;
  // With no items the result is still an array, of length zero, rather than an empty VARIANT.
  if (count) {
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      return E_FAIL;
    }
    std::memcpy(data, items, count * sizeof(T));
    SafeArrayUnaccessData(array);
  }
  // Set only once the array is filled; from here the VARIANT owns it and VariantClear destroys it.
  out->vt = VT_ARRAY | type;
  out->parray = array;
  return S_OK;
}

}  // namespace

std::vector<double> DoublesFromVariant(const VARIANT& v)
{
  auto values = ArrayElements<double>(v, VT_R8);
  // An empty VT_R8 array also falls through, but fails the type test below and still returns
  // empty.
  if (!values.empty())
    return values;
  // Arrays of VARIANTs holding numbers are accepted as well.
  std::vector<double> out;
  const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? v.pvarVal : &v;
  if (value->vt == (VT_ARRAY | VT_VARIANT) && value->parray) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value->parray, 1, &lower);
    SafeArrayGetUBound(value->parray, 1, &upper);
    void* data = nullptr;
    if (upper >= lower && SUCCEEDED(SafeArrayAccessData(value->parray, &data))) {
      const VARIANT* items = static_cast<const VARIANT*>(data);
      for (LONG i = 0; i <= upper - lower; ++i) {
        const VARIANT& item = items[i];
        // Other types become 0.0 instead of being skipped, so later values keep their index: VT_I4
        // 2, a string and VT_R8 1.5 give 2, 0, 1.5.
        out.push_back(item.vt == VT_R8 ? item.dblVal : item.vt == VT_R4 ? item.fltVal
                      : item.vt == VT_I4 ? item.lVal : item.vt == VT_I2 ? item.iVal : 0.0);
      }
      SafeArrayUnaccessData(value->parray);
    }
  }
  return out;
}

HRESULT DoublesToVariant(const std::vector<double>& values, VARIANT* out)
{
  return ArrayToVariant(values.data(), values.size(), VT_R8, out);
}

std::vector<std::uint8_t> BytesFromVariant(const VARIANT& v)
{
  return ArrayElements<std::uint8_t>(v, VT_UI1);
}

HRESULT BytesToVariant(const std::vector<std::uint8_t>& bytes, VARIANT* out)
{
  return ArrayToVariant(bytes.data(), bytes.size(), VT_UI1, out);
}

// Accepts a single string, an array of BSTR or an array of VARIANT. The type can match only one of
// these, so the results never mix.
std::vector<std::wstring> StringsFromVariant(const VARIANT& v)
{
  std::vector<std::wstring> out;
  const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? v.pvarVal : &v;
  if (value->vt == VT_BSTR) {
    out.push_back(FromBstr(value->bstrVal));
    return out;
  }
  for (BSTR s : ArrayElements<BSTR>(*value, VT_BSTR))
    out.push_back(FromBstr(s));
  if (value->vt == (VT_ARRAY | VT_VARIANT) && value->parray) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value->parray, 1, &lower);
    SafeArrayGetUBound(value->parray, 1, &upper);
    void* data = nullptr;
    if (upper >= lower && SUCCEEDED(SafeArrayAccessData(value->parray, &data))) {
      const VARIANT* items = static_cast<const VARIANT*>(data);
      // An element that isn't a string becomes an empty one, which keeps the others at their
      // index.
      for (LONG i = 0; i <= upper - lower; ++i)
        out.push_back(items[i].vt == VT_BSTR ? FromBstr(items[i].bstrVal) : std::wstring());
      SafeArrayUnaccessData(value->parray);
    }
  }
  return out;
}

HRESULT UnknownsToVariant(const std::vector<IUnknown*>& objects, VARIANT* out)
{
  if (!out)
    return E_POINTER;
  VariantInit(out);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(objects.size()));
  if (!array)
    return E_OUTOFMEMORY;
  // The array's own reference is released when the VARIANT is cleared; the caller keeps its
  // references.
  for (LONG i = 0; i < static_cast<LONG>(objects.size()); ++i)
    SafeArrayPutElement(array, &i, objects[i]);  // adds a reference
  out->vt = VT_ARRAY | VT_UNKNOWN;
  out->parray = array;
  return S_OK;
}

HRESULT InvokeById(IDispatch* target, DISPID id, std::vector<VARIANT>& args, VARIANT* result, HRESULT* failure)
{
  if (!target)
    return E_POINTER;
  // IDispatch expects arguments last to first: a, b, c is passed as c, b, a. The copies are
  // shallow, so args still owns the values and the caller clears them once, after the call.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{};
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // Receives a return value the caller didn't ask for, so that it can be freed below.
  VARIANT ignored;
  VariantInit(&ignored);
  EXCEPINFO exception{};
  UINT badArg = 0;
  const HRESULT hr = target->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result ? result : &ignored,
                                    &exception, &badArg);
  VariantClear(&ignored);
  // DISP_E_EXCEPTION only says that the method raised an error; its own code is in scode. The
  // function still returns the outer code.
  if (failure)
    *failure = hr == DISP_E_EXCEPTION ? exception.scode : hr;
  // The caller of Invoke owns these strings. The zeroed structure makes them null when unset,
  // which SysFreeString accepts.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

HRESULT InvokeByName(IDispatch* target, const std::wstring& name, std::vector<VARIANT>& args, VARIANT* result,
                     HRESULT* failure)
{
  if (!target)
    return E_POINTER;
  // GetIDsOfNames takes non-const strings, hence the copy.
  std::wstring copy = name;
  LPOLESTR names[] = {copy.data()};
  DISPID id = 0;
  const HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  // A failed lookup returns without writing failure, so callers should initialize it.
  if (FAILED(hr))
    return hr;
  return InvokeById(target, id, args, result, failure);
}

std::string HresultName(HRESULT hr)
{
// The # operator takes the argument unexpanded, giving "E_FAIL" and not its value. Passing the
// codes through another macro first would lose the names.
#define KESTORA_CODE(code) {code, #code}
  static const std::pair<HRESULT, const char*> kNames[] = {
    KESTORA_CODE(S_OK), KESTORA_CODE(S_FALSE), KESTORA_CODE(E_NOTIMPL), KESTORA_CODE(E_NOINTERFACE),
    KESTORA_CODE(E_POINTER), KESTORA_CODE(E_ABORT), KESTORA_CODE(E_FAIL), KESTORA_CODE(E_UNEXPECTED),
    KESTORA_CODE(E_ACCESSDENIED), KESTORA_CODE(E_HANDLE), KESTORA_CODE(E_OUTOFMEMORY), KESTORA_CODE(E_INVALIDARG),
    KESTORA_CODE(CLASS_E_NOAGGREGATION), KESTORA_CODE(CLASS_E_CLASSNOTAVAILABLE), KESTORA_CODE(CLASS_E_NOTLICENSED),
    KESTORA_CODE(REGDB_E_CLASSNOTREG), KESTORA_CODE(CO_E_CLASSSTRING), KESTORA_CODE(CO_E_DLLNOTFOUND),
    KESTORA_CODE(CO_E_ERRORINDLL), KESTORA_CODE(DISP_E_UNKNOWNINTERFACE), KESTORA_CODE(DISP_E_MEMBERNOTFOUND),
    KESTORA_CODE(DISP_E_PARAMNOTFOUND), KESTORA_CODE(DISP_E_TYPEMISMATCH), KESTORA_CODE(DISP_E_UNKNOWNNAME),
    KESTORA_CODE(DISP_E_NONAMEDARGS), KESTORA_CODE(DISP_E_BADVARTYPE), KESTORA_CODE(DISP_E_EXCEPTION),
    KESTORA_CODE(DISP_E_OVERFLOW), KESTORA_CODE(DISP_E_BADINDEX), KESTORA_CODE(DISP_E_BADPARAMCOUNT),
    KESTORA_CODE(DISP_E_PARAMNOTOPTIONAL), KESTORA_CODE(CONNECT_E_NOCONNECTION), KESTORA_CODE(CONNECT_E_ADVISELIMIT),
    KESTORA_CODE(CONNECT_E_CANNOTCONNECT), KESTORA_CODE(STG_E_INVALIDFUNCTION), KESTORA_CODE(STG_E_FILENOTFOUND),
    KESTORA_CODE(STG_E_ACCESSDENIED), KESTORA_CODE(STG_E_INVALIDPOINTER), KESTORA_CODE(STG_E_INVALIDPARAMETER),
    KESTORA_CODE(STG_E_MEDIUMFULL), KESTORA_CODE(STG_E_WRITEFAULT), KESTORA_CODE(STG_E_READFAULT),
  };
#undef KESTORA_CODE
  for (const auto& [code, name] : kNames)
    if (code == hr)
      return name;
  // Unlisted codes come back as their number, which HresultText relies on to avoid printing it
  // twice.
  return HresultNumber(hr);
}

std::string HresultNumber(HRESULT hr)
{
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  return hex;
}

std::string HresultText(HRESULT hr)
{
  const std::string name = HresultName(hr), number = HresultNumber(hr);
  // E_FAIL becomes "E_FAIL (0x80004005)", while a code without a name is shown as the number
  // alone.
  return name == number ? name : name + " (" + number + ")";
}

VARIANT VarLong(long value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = static_cast<LONG>(value);
  return v;
}

// The VARIANT owns the new string, so it needs VariantClear or ClearAll.
VARIANT VarBstr(const std::wstring& text)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ToBstr(text);
  return v;
}

// Takes its own reference, which VariantClear releases; the caller's is untouched. A null object
// is allowed and stays null.
VARIANT VarUnknown(IUnknown* object)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  if (object)
    object->AddRef();
  return v;
}

VARIANT VarDispatch(IDispatch* object)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  if (object)
    object->AddRef();
  return v;
}

// Only the address is stored, so the variable must outlive the call that writes to it. Clearing a
// by-reference VARIANT leaves its target alone.
VARIANT VarLongRef(LONG* value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = value;
  return v;
}

VARIANT VarBoolRef(VARIANT_BOOL* value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BOOL;
  v.pboolVal = value;
  return v;
}

VARIANT VarVariantRef(VARIANT* value)
{
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = value;
  return v;
}

// Frees the strings and references the arguments own. Emptying the vector as well keeps a repeated
// call harmless.
void ClearAll(std::vector<VARIANT>& args)
{
  for (auto& v : args)
    VariantClear(&v);
  args.clear();
}

}  // namespace kestora
