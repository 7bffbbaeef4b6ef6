// BSTR, VARIANT and SAFEARRAY.
#include "platform/oleauto.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <new>
#include <string>

#include "platform/com.h"
#include "platform/text.h"

// --- BSTR -------------------------------------------------------------------

namespace {

// The byte count sits in the four bytes before the characters.
constexpr std::size_t kBstrHeader = sizeof(UINT);

// Builds every BSTR in this file: one malloc block holding the byte count, the data and a zero
// terminator, with the returned pointer aimed past the count. A null source gives zeroed
// characters. The result must go back through SysFreeString, because the pointer handed out is not
// the start of the block.
BSTR AllocBstrBytes(const void* source, UINT byteLength)
{
  // The terminator is included here but not in the stored count, so SysStringByteLen reports just
  // the data.
  const std::size_t total = kBstrHeader + std::size_t(byteLength) + sizeof(OLECHAR);
  if (total < byteLength)  // overflow
    return nullptr;
  // Round up so the terminating wide NUL is always complete.
  const std::size_t rounded = (total + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(rounded));
  if (!block)
    return nullptr;
  // memcpy stores the count without assuming anything about alignment; SysStringByteLen reads it
  // back the same way.
  std::memcpy(block, &byteLength, kBstrHeader);
  unsigned char* chars = block + kBstrHeader;
  if (source)
    std::memcpy(chars, source, byteLength);
  else
    std::memset(chars, 0, byteLength);
  // Clears the terminator and any rounding slack. With a two-byte OLECHAR and 5 data bytes, total
  // is 4 + 5 + 2 = 11, rounded is 12, and 12 - 4 - 5 = 3 bytes are zeroed, so a whole wide NUL
  // follows even an odd length.
  std::memset(chars + byteLength, 0, rounded - kBstrHeader - byteLength);
  return reinterpret_cast<BSTR>(chars);
}

// Undoes the header offset to reach the pointer malloc returned. It must not be given null; the
// callers test for that first.
unsigned char* BstrBlock(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kBstrHeader; }

}  // namespace

// Measures up to the first NUL, so text with embedded NULs has to go through SysAllocStringLen
// instead. A null input yields a null BSTR, not an empty one.
BSTR SysAllocString(const OLECHAR* text)
{
  if (!text)
    return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

// Length counts characters, not bytes, and may span embedded NULs. With a null text the result is
// a zero-filled buffer of that length for the caller to fill in.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
  // Dividing the limit, rather than multiplying the length, keeps the test itself from
  // overflowing. The 64 bytes of headroom leave space for the header, terminator and rounding.
  if (length > (std::numeric_limits<UINT>::max() - 64) / sizeof(OLECHAR))
    return nullptr;
  return AllocBstrBytes(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

// Takes a raw byte count and does no character conversion. The copying code below uses it to
// duplicate BSTRs exactly, including embedded NULs and odd byte lengths.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength)
{
  if (byteLength > std::numeric_limits<UINT>::max() - 64)
    return nullptr;
  return AllocBstrBytes(bytes, byteLength);
}

void SysFreeString(BSTR text)
{
  if (text)
    std::free(BstrBlock(text));
}

// Reads the stored count instead of scanning for a NUL, so it takes constant time and counts
// embedded NULs. Null counts as length zero.
UINT SysStringByteLen(BSTR text)
{
  if (!text)
    return 0;
  UINT bytes;
  std::memcpy(&bytes, BstrBlock(text), kBstrHeader);
  return bytes;
}

// Integer division drops a trailing partial character when the byte length is not a multiple of
// the character size.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace {

wchar_t FoldCase(wchar_t c)
{
  // ASCII is folded by hand so that these letters do not depend on the C locale; characters from
  // 0x80 up go through towlower, which does.
  if (c >= L'A' && c <= L'Z')
    return c + (L'a' - L'A');
  if (c < 0x80)
    return c;
  return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

// Compares by character code, not by linguistic order, and ignores the locale argument. Lengths
// come from the BSTR header, so embedded NULs take part, and a null BSTR compares equal to an
// empty one because both have length zero.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags)
{
  const UINT a = SysStringLen(left), b = SysStringLen(right);
  const UINT n = a < b ? a : b;
  for (UINT i = 0; i < n; ++i) {
    wchar_t x = left[i], y = right[i];
    if (flags & NORM_IGNORECASE) {
      x = FoldCase(x);
      y = FoldCase(y);
    }
    if (x != y)
      return x < y ? VARCMP_LT : VARCMP_GT;
  }
  // The common prefix matched, so the shorter string sorts first: "ab" against "abc" gives
  // VARCMP_LT.
  if (a == b)
    return VARCMP_EQ;
  return a < b ? VARCMP_LT : VARCMP_GT;
}

// --- SAFEARRAY --------------------------------------------------------------

namespace {

// The element type is kept in the four bytes before the descriptor, as
// Windows does for arrays created with a type.
constexpr std::size_t kArrayPrefix = 16;

// Bytes one value of this type occupies, both as an array element and in a VARIANT. Zero means the
// type is not supported as an element, and SafeArrayCreate, VariantClear and Dereference all rely
// on that to reject types, so adding a case here widens what they accept.
ULONG ElementSize(VARTYPE vt)
{
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Picks the flag that marks elements owning a resource. ReleaseElements and CopyElements branch on
// these flags rather than on the type, so a new owning type needs a flag here and a branch in
// both.
USHORT FeaturesFor(VARTYPE vt)
{
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_VARIANT;
    default:
      return 0;
  }
}

// Meaningful just for descriptors laid out by AllocDescriptor; SafeArrayGetVartype checks
// FADF_HAVEVARTYPE before calling it.
VARTYPE StoredVartype(const SAFEARRAY* array)
{
  VARTYPE vt;
  std::memcpy(&vt, reinterpret_cast<const unsigned char*>(array) - 4, sizeof(vt));
  return vt;
}

// Product of all the bounds, so a single empty dimension makes the whole array empty.
std::size_t ElementCount(const SAFEARRAY* array)
{
  std::size_t count = 1;
  for (USHORT i = 0; i < array->cDims; ++i)
    count *= array->rgsabound[i].cElements;
  return count;
}

// Makes a descriptor without element storage. The caller must have checked that dims is at least
// 1, fill in the bounds and attach pvData.
SAFEARRAY* AllocDescriptor(VARTYPE vt, UINT dims)
{
  // SAFEARRAY already contains one bound, hence dims - 1 extra ones.
  const std::size_t size = kArrayPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  // calloc leaves pvData null and cLocks zero, so a half-built descriptor can be freed or
  // destroyed at once.
  auto* block = static_cast<unsigned char*>(std::calloc(1, size));
  if (!block)
    return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kArrayPrefix);
  std::memcpy(block + kArrayPrefix - 4, &vt, sizeof(vt));
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | FeaturesFor(vt));
  array->cbElements = ElementSize(vt);
  return array;
}

// Steps back over the prefix to the start of the block, so the descriptor must have come from
// AllocDescriptor. It frees neither the elements nor pvData.
void FreeDescriptor(SAFEARRAY* array) { std::free(reinterpret_cast<unsigned char*>(array) - kArrayPrefix); }

// Releases what the elements own but keeps the storage. Slots are reset as it goes, so a second
// pass finds nothing left to release. Plain numeric arrays match no branch and are left as they
// are.
void ReleaseElements(SAFEARRAY* array)
{
  if (!array->pvData)
    return;
  const std::size_t count = ElementCount(array);
  if (array->fFeatures & FADF_BSTR) {
    auto* items = static_cast<BSTR*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      SysFreeString(items[i]);
      items[i] = nullptr;
    }
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* items = static_cast<IUnknown**>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      if (items[i])
        items[i]->Release();
      items[i] = nullptr;
    }
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* items = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i)
      VariantClear(&items[i]);
  }
}

// Copies count elements of an array's type from src to dst (dst zeroed).
HRESULT CopyElements(const SAFEARRAY* array, const void* src, void* dst, std::size_t count)
{
  // BSTRs are duplicated by byte length; null entries stay null because dst starts out zeroed. If
  // an allocation fails midway, the slots already filled belong to the caller, which can release
  // the whole destination since the rest are still null.
  if (array->fFeatures & FADF_BSTR) {
    auto* from = static_cast<const BSTR*>(src);
    auto* to = static_cast<BSTR*>(dst);
    for (std::size_t i = 0; i < count; ++i) {
      if (from[i]) {
        to[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(from[i]), SysStringByteLen(from[i]));
        if (!to[i])
          return E_OUTOFMEMORY;
      }
    }
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* from = static_cast<IUnknown* const*>(src);
    auto* to = static_cast<IUnknown**>(dst);
    for (std::size_t i = 0; i < count; ++i) {
      // Interface pointers are shared, not cloned: both arrays then hold a reference to the same
      // object.
      to[i] = from[i];
      if (to[i])
        to[i]->AddRef();
    }
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* from = static_cast<const VARIANT*>(src);
    auto* to = static_cast<VARIANT*>(dst);
    for (std::size_t i = 0; i < count; ++i) {
      // VariantCopy clears its destination first, which is why dst must already hold valid, empty
      // variants. Zeroed memory qualifies, as VT_EMPTY is 0.
      HRESULT hr = VariantCopy(&to[i], &from[i]);
      if (FAILED(hr))
        return hr;
    }
  } else {
    std::memcpy(dst, src, count * array->cbElements);
  }
  return S_OK;
}

}  // namespace

// Builds the descriptor and its zeroed storage in one call. Zero bits are a valid initial value
// for each supported type: null BSTRs and pointers, VT_EMPTY variants, and numeric zero.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds)
{
  // The 0xFFFF limit comes from cDims being a USHORT; a larger count would be truncated in the
  // descriptor.
  if (dims == 0 || dims > 0xFFFF || !bounds || ElementSize(vt) == 0)
    return nullptr;
  SAFEARRAY* array = AllocDescriptor(vt, dims);
  if (!array)
    return nullptr;
  std::size_t count = 1;
  for (UINT i = 0; i < dims; ++i) {
    // Bounds are stored in reverse: for two dimensions, bounds[0] lands in rgsabound[1].
    // SafeArrayGetLBound and SafeArrayGetUBound reverse again, so dimension 1 is the first one the
    // caller passed.
    array->rgsabound[dims - 1 - i] = bounds[i];
    count *= bounds[i].cElements;
    if (count > (std::size_t(1) << 40)) {
      FreeDescriptor(array);
      return nullptr;
    }
  }
  // An array with no elements keeps pvData null, and the code that walks elements tests for that.
  if (count > 0) {
    array->pvData = std::calloc(count, array->cbElements);
    if (!array->pvData) {
      FreeDescriptor(array);
      return nullptr;
    }
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Empties the array but keeps the descriptor with its bounds. A locked array is refused because
// someone may still hold a pointer into the data.
HRESULT SafeArrayDestroyData(SAFEARRAY* array)
{
  if (!array)
    return E_INVALIDARG;
  if (array->cLocks > 0)
    return DISP_E_ARRAYISLOCKED;
  // Must come before the free, since the owned strings and objects are reached through pvData.
  ReleaseElements(array);
  // These flags mark storage that is not a separate heap block, so its elements are released but
  // the memory is left to its owner.
  if (!(array->fFeatures & (FADF_STATIC | FADF_EMBEDDED | FADF_AUTO)))
    std::free(array->pvData);
  array->pvData = nullptr;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
  if (!array)
    return S_OK;
  // If the data is locked the descriptor is kept too, so the caller still has a complete array and
  // can unlock it and try again.
  HRESULT hr = SafeArrayDestroyData(array);
  if (FAILED(hr))
    return hr;
  FreeDescriptor(array);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
  if (!array)
    return E_INVALIDARG;
  // Stops the count at 0xFFFF rather than letting it run on.
  if (array->cLocks >= 0xFFFF)
    return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
  if (!array)
    return E_INVALIDARG;
  // An unlock without a matching lock is reported instead of wrapping the unsigned count to a huge
  // value, which would make the array impossible to destroy.
  if (array->cLocks == 0)
    return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Hands out the element storage and takes a lock that holds off destruction. Each success needs
// one SafeArrayUnaccessData. The pointer is null for an array with no elements.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
  if (!array || !data)
    return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr))
    return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// Turns one index per dimension into an element address. The pointer goes straight into the
// array's storage, and no lock is taken.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element)
{
  if (!array || !indices || !element)
    return E_INVALIDARG;
  // indices[0] and rgsabound[0] are the right-most (fastest) dimension.
  std::size_t offset = 0;
  // Works from the slowest dimension to the fastest. With 3 elements in rgsabound[0], 2 in
  // rgsabound[1], lower bounds of 0 and indices {2, 1}, offset goes 0, then 1, then 1 * 3 + 2 = 5,
  // the last of six elements.
  for (int d = array->cDims - 1; d >= 0; --d) {
    const SAFEARRAYBOUND& b = array->rgsabound[d];
    // Widened to 64 bits because an index minus a negative lower bound can exceed the range of
    // LONG.
    const long long rel = static_cast<long long>(indices[d]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<long long>(b.cElements))
      return DISP_E_BADINDEX;
    offset = offset * b.cElements + static_cast<std::size_t>(rel);
  }
  *element = static_cast<unsigned char*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

// Gives the caller its own copy: a new BSTR, an added reference or a copied VARIANT, which the
// caller must release. Whatever value held before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value)
{
  if (!value)
    return E_INVALIDARG;
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element);
  if (FAILED(hr))
    return hr;
  if (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) {
    // CopyElements needs an empty destination: VariantCopy would otherwise try to clear garbage in
    // the caller's buffer, and a null BSTR would leave that garbage in place.
    if (array->fFeatures & FADF_VARIANT)
      VariantInit(static_cast<VARIANT*>(value));
    else
      std::memset(value, 0, array->cbElements);
    return CopyElements(array, element, value, 1);
  }
  std::memcpy(value, element, array->cbElements);
  return S_OK;
}

// Stores a copy and releases the element it replaces; the caller keeps ownership of value. For
// interface arrays value is the pointer itself, while for VARIANT and plain types it points to the
// data.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
  void* element = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(array, indices, &element);
  if (FAILED(hr))
    return hr;
  if (array->fFeatures & FADF_BSTR) {
    // The value is the BSTR itself (not a pointer to it), as on Windows.
    BSTR source = static_cast<BSTR>(value);
    BSTR copy = nullptr;
    if (source) {
      // Copies before the old string is freed, so a failed allocation leaves the element intact
      // and an element can be stored over itself.
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
      if (!copy)
        return E_OUTOFMEMORY;
    }
    auto* slot = static_cast<BSTR*>(element);
    SysFreeString(*slot);
    *slot = copy;
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* source = static_cast<IUnknown*>(value);
    auto* slot = static_cast<IUnknown**>(element);
    // AddRef comes before Release so that storing the object already in the slot cannot drop its
    // last reference.
    if (source)
      source->AddRef();
    if (*slot)
      (*slot)->Release();
    *slot = source;
  } else if (array->fFeatures & FADF_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
  } else {
    if (!value)
      return E_INVALIDARG;
    std::memcpy(element, value, array->cbElements);
  }
  return S_OK;
}

// Dimensions are numbered from 1 in the order given to SafeArrayCreate, while rgsabound runs the
// other way.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
  if (!array || !bound)
    return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
  if (!array || !bound)
    return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 1 with 5 elements gives 5. An empty dimension gives
  // one less than its lower bound, so a loop from lower to upper runs zero times. The sum is done
  // in 64 bits to avoid wrapping along the way.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

// Prefers the type stored in front of the descriptor. Without it, the type can be inferred for
// owning elements alone, since a plain numeric array has no flag to tell its type.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
  if (!array || !vt)
    return E_INVALIDARG;
  if (array->fFeatures & FADF_HAVEVARTYPE)
    *vt = StoredVartype(array);
  else if (array->fFeatures & FADF_BSTR)
    *vt = VT_BSTR;
  else if (array->fFeatures & FADF_UNKNOWN)
    *vt = VT_UNKNOWN;
  else if (array->fFeatures & FADF_DISPATCH)
    *vt = VT_DISPATCH;
  else if (array->fFeatures & FADF_VARIANT)
    *vt = VT_VARIANT;
  else
    return E_INVALIDARG;
  return S_OK;
}

// Deep copy into a new, unlocked array. A null source is a success with a null result, which lets
// CopyValue handle a VARIANT whose parray is null.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
  if (!copy)
    return E_INVALIDARG;
  *copy = nullptr;
  if (!array)
    return S_OK;
  VARTYPE vt;
  HRESULT hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr))
    return hr;
  // The feature flags are rebuilt from the type rather than copied, so flags such as FADF_STATIC
  // do not carry over to storage that lives on the heap.
  SAFEARRAY* fresh = AllocDescriptor(vt, array->cDims);
  if (!fresh)
    return E_OUTOFMEMORY;
  // Both descriptors use the same reversed order, so the bounds copy straight across.
  for (USHORT i = 0; i < array->cDims; ++i)
    fresh->rgsabound[i] = array->rgsabound[i];
  const std::size_t count = ElementCount(array);
  if (count > 0 && array->pvData) {
    fresh->pvData = std::calloc(count, fresh->cbElements);
    if (!fresh->pvData) {
      FreeDescriptor(fresh);
      return E_OUTOFMEMORY;
    }
    hr = CopyElements(array, array->pvData, fresh->pvData, count);
    if (FAILED(hr)) {
      // Slots not yet reached are still zero, so destroying the partial copy releases just what
      // was copied.
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *copy = fresh;
  return S_OK;
}

// --- VARIANT ----------------------------------------------------------------

void VariantInit(VARIANTARG* v)
{
  if (!v)
    return;
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

// Releases what the variant owns and resets it to VT_EMPTY. It reads vt, so the variant must have
// been initialised first. On failure, such as a locked array, the contents are left unchanged.
HRESULT VariantClear(VARIANTARG* v)
{
  if (!v)
    return E_INVALIDARG;
  const VARTYPE vt = v->vt;
  // A VT_BYREF variant points at storage owned elsewhere, so it is reset without releasing
  // anything.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr))
        return hr;
    } else {
      switch (vt & VT_TYPEMASK) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal)
            v->punkVal->Release();
          break;
        default:
          if (ElementSize(vt & VT_TYPEMASK) == 0 && vt != VT_EMPTY && vt != VT_NULL && vt != VT_DECIMAL &&
              vt != VT_RECORD)
            return DISP_E_BADVARTYPE;
          break;
      }
    }
  }
  // Wiping the payload as well as the type makes a second clear harmless.
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
  return S_OK;
}

namespace {

// Copies the value of src (by value, not by reference) into a cleared dest.
HRESULT CopyValue(VARIANT* dest, const VARIANT* src)
{
  // Work is done on a bitwise copy, and dest is written at the end, so a failed allocation leaves
  // dest empty rather than sharing pointers with src.
  VARIANT tmp = *src;
  if (src->vt & VT_ARRAY) {
    HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
    if (FAILED(hr))
      return hr;
  } else {
    switch (src->vt) {
      case VT_BSTR:
        if (src->bstrVal) {
          tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
          if (!tmp.bstrVal)
            return E_OUTOFMEMORY;
        }
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (src->punkVal)
          src->punkVal->AddRef();
        break;
      default:
        break;
    }
  }
  *dest = tmp;
  return S_OK;
}

// Reads the value a VT_BYREF variant refers to into a plain VARIANT without
// taking ownership (a shallow view).
HRESULT Dereference(const VARIANT* src, VARIANT* view)
{
  VariantInit(view);
  const VARTYPE base = src->vt & ~VT_BYREF;
  if (!src->byref)
    return E_INVALIDARG;
  // A reference to a VARIANT yields that variant's contents, following a further reference if the
  // inner one is by reference too.
  if (base == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    if (inner->vt & VT_BYREF)
      return Dereference(inner, view);
    *view = *inner;
    return S_OK;
  }
  view->vt = base;
  if (base & VT_ARRAY) {
    view->parray = *src->pparray;
    return S_OK;
  }
  const ULONG size = ElementSize(base);
  if (size == 0)
    return DISP_E_BADVARTYPE;
  // The union members share one address, so copying size bytes to llVal fills whichever member
  // base selects.
  std::memcpy(&view->llVal, src->byref, size);
  return S_OK;
}

}  // namespace

// Clears dest, then deep-copies src. A by-reference source is copied as a reference, so dest then
// points at the same outside storage.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src)
{
  if (!dest || !src)
    return E_INVALIDARG;
  // Needed because clearing dest would otherwise destroy the source before it is copied.
  if (dest == src)
    return S_OK;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr))
    return hr;
  if (src->vt & VT_BYREF) {
    *dest = *src;
    return S_OK;
  }
  return CopyValue(dest, src);
}

namespace {

// Types that NumberOf can read and StoreNumber can write; Convert tests this before using either,
// so the three lists must stay in step.
bool IsNumeric(VARTYPE vt)
{
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Common form for numeric conversions. Currency is held as an integer scaled by 10000, so 12500
// reads as 1.25, and true reads as -1.
long double NumberOf(const VARIANT& v)
{
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return static_cast<long double>(v.llVal);
    case VT_UI8: return static_cast<long double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_CY: return static_cast<long double>(v.cyVal.int64) / 10000.0L;
    case VT_BOOL: return v.boolVal ? -1 : 0;
    default: return 0;
  }
}

template <class T>
HRESULT ToInteger(long double value, T& out)
{
  // NaN compares false with everything, so it would slip through the range test below.
  if (std::isnan(value))
    return DISP_E_OVERFLOW;
  // Rounding happens before the range check: for an unsigned byte, 255.4 becomes 255 and fits,
  // while 255.5 becomes 256 and overflows. Halves go to the even neighbour, so 2.5 gives 2 and 3.5
  // gives 4.
  const long double r = std::nearbyintl(value);  // round half to even
  if (r < static_cast<long double>(std::numeric_limits<T>::min()) ||
      r > static_cast<long double>(std::numeric_limits<T>::max()))
    return DISP_E_OVERFLOW;
  out = static_cast<T>(r);
  return S_OK;
}

// Stores a number into a VARIANT of numeric type vt.
HRESULT StoreNumber(long double value, VARTYPE vt, VARIANT& out)
{
  VariantInit(&out);
  // The type is set before the conversion can fail; the payload is still zero then, so the caller
  // can clear out either way.
  out.vt = vt;
  switch (vt) {
    case VT_I1: return ToInteger(value, out.cVal);
    case VT_UI1: return ToInteger(value, out.bVal);
    case VT_I2: return ToInteger(value, out.iVal);
    case VT_UI2: return ToInteger(value, out.uiVal);
    case VT_I4: return ToInteger(value, out.lVal);
    case VT_UI4: return ToInteger(value, out.ulVal);
    case VT_INT: return ToInteger(value, out.intVal);
    case VT_UINT: return ToInteger(value, out.uintVal);
    case VT_I8: return ToInteger(value, out.llVal);
    case VT_UI8: return ToInteger(value, out.ullVal);
    case VT_R4:
      // Finite values too large for a float are rejected, while infinities and NaN pass through
      // unchanged.
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(value);
      return S_OK;
    case VT_R8:
      out.dblVal = static_cast<double>(value);
      return S_OK;
    case VT_DATE:
      out.date = static_cast<double>(value);
      return S_OK;
    case VT_CY:
      // Scales to the stored form and rounds at the fourth decimal: 1.23456 becomes 12346, which
      // reads back as 1.2346.
      return ToInteger(value * 10000.0L, out.cyVal.int64);
    case VT_BOOL:
      out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}


// Text form used when Convert targets VT_BSTR. The 7 and 15 significant digits keep binary
// rounding noise out of the text, so a double 0.1 prints as 0.1.
std::wstring FormatNumber(const VARIANT& v, USHORT flags)
{
  char buffer[64];
  switch (v.vt) {
    case VT_R4:
      std::snprintf(buffer, sizeof buffer, "%.7G", static_cast<double>(v.fltVal));
      break;
    case VT_R8:
    case VT_DATE:
      std::snprintf(buffer, sizeof buffer, "%.15G", v.vt == VT_R8 ? v.dblVal : v.date);
      break;
    case VT_CY: {
      std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(v.cyVal.int64) / 10000.0);
      std::string s = buffer;
      // Trims the fixed four decimals: 12.5000 becomes 12.5. For 100.0000 the loop stops at the
      // point, which protects the zeros of the whole part, and the next step removes the point.
      while (!s.empty() && s.back() == '0')
        s.pop_back();
      if (!s.empty() && s.back() == '.')
        s.pop_back();
      return FromUtf8(s);
    }
    case VT_BOOL:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
        return v.boolVal ? L"True" : L"False";
      return v.boolVal ? L"-1" : L"0";
    case VT_I8:
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v.llVal));
      break;
    case VT_UI8:
      std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(v.ullVal));
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "%.0Lf", NumberOf(v));
      break;
  }
  return FromUtf8(buffer);
}

// Parses a number with "C" conventions, surrounding blanks allowed.
bool ParseNumber(const wchar_t* text, UINT length, long double& out)
{
  // from_chars works on char, so the text is narrowed first; anything beyond ASCII cannot be part
  // of a number and fails. With length zero the pointer is not read, so a null BSTR simply fails
  // as blank.
  std::string narrow;
  for (UINT i = 0; i < length; ++i) {
    if (text[i] > 0x7F)
      return false;
    narrow.push_back(static_cast<char>(text[i]));
  }
  std::size_t b = narrow.find_first_not_of(" \t");
  std::size_t e = narrow.find_last_not_of(" \t");
  if (b == std::string::npos)
    return false;
  narrow = narrow.substr(b, e - b + 1);
  const char* first = narrow.data();
  const char* last = first + narrow.size();
  bool negative = false;
  // from_chars does not accept a leading plus, so the sign is taken off here. A second sign is
  // then refused, as from_chars would accept a minus and let "+-5" through.
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    ++first;
  }
  if (first == last || *first == '+' || *first == '-')
    return false;
  long long whole = 0;
  // Whole numbers are tried as integers first, so large ones do not pass through a double's 53-bit
  // precision. Text such as "12.5" stops at the point, leaving p short of last, and falls through
  // to the floating-point parse.
  auto [p, ec] = std::from_chars(first, last, whole);
  if (ec == std::errc() && p == last) {
    out = negative ? -static_cast<long double>(whole) : static_cast<long double>(whole);
    return true;
  }
  double d = 0;
  auto [q, ec2] = std::from_chars(first, last, d);
  if (ec2 != std::errc() || q != last)
    return false;
  out = negative ? -d : d;
  return true;
}

// Boolean words are recognised for VT_BOOL alone, ignoring case and blanks; other text must be a
// number. So "True" and "5" both become VARIANT_TRUE, and "yes" is a type mismatch.
HRESULT FromString(BSTR text, VARTYPE vt, VARIANT& out)
{
  const UINT length = SysStringLen(text);
  if (vt == VT_BOOL) {
    std::wstring s(text ? text : L"", length);
    std::wstring folded;
    for (wchar_t c : s)
      if (c != L' ' && c != L'\t')
        folded.push_back(FoldCase(c));
    if (folded == L"true" || folded == L"#true#") {
      VariantInit(&out);
      out.vt = VT_BOOL;
      out.boolVal = VARIANT_TRUE;
      return S_OK;
    }
    if (folded == L"false" || folded == L"#false#") {
      VariantInit(&out);
      out.vt = VT_BOOL;
      out.boolVal = VARIANT_FALSE;
      return S_OK;
    }
  }
  long double value = 0;
  if (!ParseNumber(text, length, value))
    return DISP_E_TYPEMISMATCH;
  return StoreNumber(value, vt, out);
}

HRESULT ToInterface(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
  if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH && src.vt != VT_EMPTY)
    return DISP_E_TYPEMISMATCH;
  VariantInit(&out);
  out.vt = vt;
  if (src.vt == VT_EMPTY || !src.punkVal) {  // nothing becomes a null object
    out.punkVal = nullptr;
    return S_OK;
  }
  void* p = nullptr;
  // QueryInterface returns a pointer with its own reference, which out then owns; src keeps the
  // one it had.
  HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
  if (FAILED(hr))
    return vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : hr;
  out.punkVal = static_cast<IUnknown*>(p);
  return S_OK;
}

// Core of VariantChangeTypeEx. The source must already be dereferenced. Out is initialised first,
// so the caller can clear it whatever the result. The order of tests matters: same type, arrays,
// objects, then the target type.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out)
{
  VariantInit(&out);
  // Identical types need just a deep copy, which also covers arrays of the same element type.
  if (src.vt == vt)
    return CopyValue(&out, &src);
  if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY))
    return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_DISPATCH && vt != VT_UNKNOWN && !(flags & VARIANT_NOVALUEPROP)) {
    // Objects convert through their default value.
    if (!src.pdispVal)
      return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                      &value, nullptr, nullptr);
    if (FAILED(hr))
      return DISP_E_TYPEMISMATCH;
    // The added flag limits this to one level: if the default value is itself an object, it is not
    // asked for its own default value. The fetched value is owned here and released once
    // converted.
    hr = Convert(value, flags | VARIANT_NOVALUEPROP, vt, out);
    VariantClear(&value);
    return hr;
  }
  switch (vt) {
    case VT_EMPTY:
      return S_OK;
    case VT_NULL:
      if (src.vt != VT_EMPTY)
        return DISP_E_TYPEMISMATCH;
      out.vt = VT_NULL;
      return S_OK;
    case VT_BSTR: {
      if (src.vt == VT_EMPTY) {
        out.vt = VT_BSTR;
        // Empty becomes an allocated zero-length string, so a null bstrVal can be taken as an
        // allocation failure.
        out.bstrVal = SysAllocStringLen(L"", 0);
        return out.bstrVal ? S_OK : E_OUTOFMEMORY;
      }
      if (src.vt == VT_DATE) {
        out.vt = VT_BSTR;
        return VarBstrFromDate(src.date, LOCALE_USER_DEFAULT, 0, &out.bstrVal);
      }
      if (!IsNumeric(src.vt))
        return DISP_E_TYPEMISMATCH;
      const std::wstring text = FormatNumber(src, flags);
      out.vt = VT_BSTR;
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return ToInterface(src, vt, out);
    default:
      break;
  }
  // Separates recognised types that have no conversion here from type codes that are not valid
  // targets at all.
  if (!IsNumeric(vt))
    return vt == VT_ERROR || vt == VT_VARIANT || vt == VT_DECIMAL || vt == VT_RECORD ? DISP_E_TYPEMISMATCH
                                                                                      : DISP_E_BADVARTYPE;
  if (src.vt == VT_EMPTY)
    return StoreNumber(0, vt, out);
  if (src.vt == VT_BSTR && vt == VT_DATE) {
    std::wstring text(src.bstrVal ? src.bstrVal : L"", SysStringLen(src.bstrVal));
    DATE date = 0;
    // Date syntax is tried first, then a plain number. "2.5" is not a date, so it falls through
    // and becomes the serial date 2.5, noon on 1 January 1900.
    if (SUCCEEDED(VarDateFromStr(text.c_str(), LOCALE_USER_DEFAULT, 0, &date)))
      return StoreNumber(date, VT_DATE, out);
    return FromString(src.bstrVal, vt, out);
  }
  if (src.vt == VT_BSTR)
    return FromString(src.bstrVal, vt, out);
  if (!IsNumeric(src.vt))
    return DISP_E_TYPEMISMATCH;
  return StoreNumber(NumberOf(src), vt, out);
}

}  // namespace

// Converts into a local result and replaces dest at the end, so a failed conversion leaves dest as
// it was. The locale argument is not used.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID, USHORT flags, VARTYPE vt)
{
  if (!dest || !src)
    return E_INVALIDARG;
  if (vt & VT_BYREF)
    return DISP_E_TYPEMISMATCH;
  VARIANT view;
  const VARIANT* source = src;
  if (src->vt & VT_BYREF) {
    HRESULT hr = Dereference(src, &view);
    if (FAILED(hr))
      return hr;
    // The view borrows its contents from src, so it is not cleared on any path.
    source = &view;
  }
  VARIANT result;
  HRESULT hr = Convert(*source, flags, vt, result);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Clearing dest may free what src refers to (dest == src): convert first.
  if (dest == src && (src->vt & VT_BYREF)) {
    *dest = result;
    return S_OK;
  }
  // This can fail, for instance when dest holds a locked array; the finished result is then
  // released so it does not leak.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt)
{
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

// --- Dates ------------------------------------------------------------------

namespace {

constexpr double kMinDate = -657434.0;       // 100-01-01
constexpr double kMaxDate = 2958465.999999;  // 9999-12-31 23:59:59

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
  // Counts years from March, so the leap day falls at the end of the year and does not shift the
  // other months.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to get the floor; yoe then stays
  // within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year; the 153 / 5 step reproduces the 31 and 30 day month pattern. For
  // 1970-01-01, y is 1969 and the month index 10, giving 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year cycle has 146097 days. For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days counted so far before dividing by 365, which gives the year within the
  // cycle.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Maps the March-based month back: 0 to 9 become March to December, 10 and 11 become January and
  // February, which belong to the next calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Day 0 of a DATE, expressed in days since 1970: -25569. Adding it turns DATE days into civil
// days, and subtracting it does the reverse.
const long long kOleEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(long long y, unsigned m)
{
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool PartsToDate(long long y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, double& out)
{
  // The month is tested before DaysInMonth runs, because that function indexes a table with m - 1.
  if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
    return false;
  const long long days = DaysFromCivil(y, mo, d) - kOleEpoch;
  // For example, 06:00 is 0.25, so 1899-12-29 06:00 is stored as -1 - 0.25 = -1.25.
  const double time = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  // Before the epoch the fraction still counts forward within the day.
  out = days >= 0 ? days + time : days - time;
  return true;
}

bool DateToParts(double date, SYSTEMTIME& st, USHORT* dayOfYear)
{
  // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
  // one-day slack is settled by the year test further down.
  if (!(date >= kMinDate - 1 && date <= kMaxDate + 1))
    return false;
  long long days = static_cast<long long>(date);  // toward zero
  // The sign is dropped because the fraction counts forward even for negative dates: -1.25 is day
  // -1 at 06:00.
  double fraction = std::fabs(date - static_cast<double>(days));
  long long seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {  // rounding reached the next day
    seconds -= 86400;
    days += date >= 0 ? 1 : -1;
  }
  long long y;
  unsigned m, d;
  CivilFromDays(days + kOleEpoch, y, m, d);
  if (y < 100 || y > 9999)
    return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(seconds / 3600);
  st.wMinute = static_cast<WORD>(seconds / 60 % 60);
  st.wSecond = static_cast<WORD>(seconds % 60);
  st.wMilliseconds = 0;
  const long long civil = days + kOleEpoch;
  // Adding 7 before the last remainder keeps the result non-negative for days before 1970. Sunday
  // is 0.
  st.wDayOfWeek = static_cast<WORD>(((civil % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  if (dayOfYear)
    *dayOfYear = static_cast<USHORT>(civil - DaysFromCivil(y, 1, 1) + 1);
  return true;
}

}  // namespace

HRESULT VarBstrFromDate(DATE date, LCID, ULONG flags, BSTR* text)
{
  if (!text)
    return E_INVALIDARG;
  *text = nullptr;
  SYSTEMTIME st{};
  if (!DateToParts(date, st, nullptr))
    return E_INVALIDARG;
  const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  const bool noDays = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  // With neither part worth showing (the value 0) the time is shown.
  const bool showDate = (flags & VAR_DATEVALUEONLY) || (!(flags & VAR_TIMEVALUEONLY) && !noDays);
  // Without flags, 2.0 gives "1/1/1900", 2.5 gives "1/1/1900 12:00:00 PM" and 0 gives "12:00:00
  // AM".
  const bool showTime = (flags & VAR_TIMEVALUEONLY) || (!(flags & VAR_DATEVALUEONLY) && (!midnight || !showDate));
  char buffer[64];
  int n = 0;
  if (showDate)
    n += std::snprintf(buffer + n, sizeof buffer - n, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
  if (showTime) {
    // Hours 0 and 12 both show as 12 on a twelve-hour clock.
    const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    n += std::snprintf(buffer + n, sizeof buffer - n, "%s%u:%02u:%02u %s", showDate ? " " : "", hour12, st.wMinute,
                       st.wSecond, st.wHour < 12 ? "AM" : "PM");
  }
  const std::wstring wide = FromUtf8(buffer);
  *text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

namespace {

// Reads an unsigned number of at most `maxDigits` digits.
bool ReadNumber(const std::wstring& s, std::size_t& i, unsigned& out, int maxDigits)
{
  int digits = 0;
  out = 0;
  while (i < s.size() && s[i] >= L'0' && s[i] <= L'9' && digits < maxDigits) {
    out = out * 10 + static_cast<unsigned>(s[i] - L'0');
    ++i;
    ++digits;
  }
  return digits > 0;
}

void SkipBlanks(const std::wstring& s, std::size_t& i)
{
  while (i < s.size() && (s[i] == L' ' || s[i] == L'\t'))
    ++i;
}

}  // namespace

// Parses an optional date and an optional time, at least one of which must be present. The output
// is written on success alone, and the locale is ignored.
HRESULT VarDateFromStr(LPCOLESTR text, LCID, ULONG flags, DATE* date)
{
  if (!text || !date)
    return E_INVALIDARG;
  const std::wstring s(text);
  std::size_t i = 0;
  SkipBlanks(s, i);
  // A text with just a time falls on day 0, so "6:00 PM" gives 0.75.
  unsigned year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  bool haveDate = false, haveTime = false;

  // A date: M/D/YYYY or YYYY-MM-DD.
  const std::size_t start = i;
  unsigned a = 0, b = 0, c = 0;
  // The first number may equally be the hour of a time such as "10:30", so the separator decides,
  // and the else branch rewinds to start. Once a separator is seen, a malformed date is an error.
  if (ReadNumber(s, i, a, 4) && i < s.size() && (s[i] == L'/' || s[i] == L'-')) {
    const wchar_t sep = s[i++];
    if (!ReadNumber(s, i, b, 2) || i >= s.size() || s[i] != sep)
      return DISP_E_TYPEMISMATCH;
    ++i;
    if (!ReadNumber(s, i, c, 4))
      return DISP_E_TYPEMISMATCH;
    if (sep == L'-') {
      year = a;
      month = b;
      day = c;
    } else {
      month = a;
      day = b;
      year = c;
    }
    haveDate = true;
    if (i < s.size() && s[i] == L'T')
      ++i;
  } else {
    i = start;
  }

  // A time: h:mm[:ss] [AM|PM].
  SkipBlanks(s, i);
  if (i < s.size()) {
    if (!ReadNumber(s, i, hour, 2) || i >= s.size() || s[i] != L':')
      return DISP_E_TYPEMISMATCH;
    ++i;
    if (!ReadNumber(s, i, minute, 2))
      return DISP_E_TYPEMISMATCH;
    if (i < s.size() && s[i] == L':') {
      ++i;
      if (!ReadNumber(s, i, second, 2))
        return DISP_E_TYPEMISMATCH;
    }
    SkipBlanks(s, i);
    if (i + 1 < s.size() && (s[i + 1] == L'M' || s[i + 1] == L'm') &&
        (s[i] == L'A' || s[i] == L'a' || s[i] == L'P' || s[i] == L'p')) {
      if (hour < 1 || hour > 12)
        return DISP_E_TYPEMISMATCH;
      const bool pm = s[i] == L'P' || s[i] == L'p';
      // Taking the remainder first turns 12 AM into 0 and 12 PM into 12, while 1 PM becomes 13.
      // Without a marker the hour is read on a 24-hour clock.
      hour = hour % 12 + (pm ? 12 : 0);
      i += 2;
    }
    SkipBlanks(s, i);
    if (i != s.size())
      return DISP_E_TYPEMISMATCH;
    haveTime = true;
  }
  if (!haveDate && !haveTime)
    return DISP_E_TYPEMISMATCH;
  if (flags & VAR_DATEVALUEONLY)
    hour = minute = second = 0;
  if (flags & VAR_TIMEVALUEONLY) {
    year = 1899;
    month = 12;
    day = 30;
  }
  double out = 0;
  // Range checks happen here, so 2/30/2024 and 25:00 fail. Two-digit years are not expanded:
  // 1/2/24 means year 24, which is below 100 and refused.
  if (!PartsToDate(year, month, day, hour, minute, second, out))
    return DISP_E_TYPEMISMATCH;
  *date = out;
  return S_OK;
}
