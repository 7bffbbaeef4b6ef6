/*
 * Pins down the Automation value types: BSTR strings, VARIANT values and their conversions,
 * SAFEARRAY containers and dates. Ownership is the common thread: copies are independent,
 * interface copies add a reference, and clearing or destroying a container frees what it owns. The
 * tests check this by comparing pointers, by reading the counter object's reference count and by
 * using a copy after its original is gone. By-reference variants and locked arrays are the
 * exceptions, since clearing leaves their data in place.
 */
#include <gtest/gtest.h>

#include <platform/atl.h>

#include <cmath>
#include <cstring>

#include "TestObjects.h"

namespace {

TEST(Bstr, LengthPrefixedAndTerminated)
{
  const wchar_t text[] = {L'a', L'\0', L'b'};
  // The explicit length is needed because a scan for the terminator would stop after the first
  // character.
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);  // an embedded NUL is part of the string
  EXPECT_EQ(SysStringByteLen(s), 3 * sizeof(wchar_t));
  EXPECT_EQ(s[2], L'b');
  EXPECT_EQ(s[3], L'\0');
  UINT prefix;
  // The four bytes before the text hold its length in bytes, without the terminator. The expected
  // value is scaled by sizeof(wchar_t) because that size differs between platforms.
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 3 * sizeof(wchar_t));
  SysFreeString(s);

  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(VarBstrCmp(empty, nullptr, 0, 0), VARCMP_EQ);  // null equals empty
  SysFreeString(empty);
  SysFreeString(nullptr);

  BSTR a = SysAllocString(L"Mesh");
  BSTR b = SysAllocString(L"mesh");
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
  SysFreeString(a);
  SysFreeString(b);
}

TEST(ComBstr, CopyAppendCompare)
{
  CComBSTR a(L"scan");
  CComBSTR b = a;
  // Each object owns a separate buffer, which is why appending to b leaves a unchanged.
  EXPECT_NE(a.m_str, b.m_str);
  b += L" 1";
  EXPECT_TRUE(b == L"scan 1");
  EXPECT_TRUE(a == L"scan");
  EXPECT_TRUE(CComBSTR() == L"");
  // Detach and Attach pass the same buffer along without copying. From here raw is the owner until
  // c takes it, so it must not be freed as well.
  BSTR raw = b.Detach();
  EXPECT_EQ(b.m_str, nullptr);
  CComBSTR c;
  c.Attach(raw);
  EXPECT_EQ(c.Length(), 6u);
  CComBSTR moved(std::move(c));
  EXPECT_EQ(c.m_str, nullptr);
  EXPECT_EQ(moved.str(), L"scan 1");
}

TEST(Variant, CopyAndClearOwnStringsInterfacesAndArrays)
{
  g_countersDestroyed = 0;
  CComObject<CCounter>* counter = nullptr;
  ASSERT_EQ(CComObject<CCounter>::CreateInstance(&counter), S_OK);
  counter->AddRef();  // our reference

  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_UNKNOWN;
  a.punkVal = static_cast<ICounter*>(counter);
  counter->AddRef();  // owned by a
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.punkVal, a.punkVal);
  // The three references are the test's own, the one in a and the one VariantCopy added for b.
  EXPECT_EQ(counter->m_dwRef.load(), 3);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(counter->m_dwRef.load(), 2);

  // Copying over a value frees the old one: b's interface goes, a string comes.
  CComVariant text(L"points");
  ASSERT_EQ(VariantCopy(&b, &text), S_OK);
  EXPECT_EQ(counter->m_dwRef.load(), 1);
  EXPECT_NE(b.bstrVal, text.bstrVal);
  EXPECT_STREQ(b.bstrVal, L"points");
  VariantClear(&b);

  // Arrays are copied deeply, element references included.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG index = 1;
  // For interface elements the pointer itself is passed, not its address. The array adds its own
  // reference, raising the count from 1 to 2, and element 0 stays null.
  ASSERT_EQ(SafeArrayPutElement(array, &index, static_cast<ICounter*>(counter)), S_OK);
  EXPECT_EQ(counter->m_dwRef.load(), 2);
  VARIANT arr;
  VariantInit(&arr);
  arr.vt = VT_ARRAY | VT_UNKNOWN;
  // From here arr owns the array, so clearing arr destroys it and no separate SafeArrayDestroy may
  // follow.
  arr.parray = array;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &arr), S_OK);
  EXPECT_NE(copy.parray, array);
  // The test, the original array and the copied array hold one reference each. Clearing both
  // variants must bring this back to 1.
  EXPECT_EQ(counter->m_dwRef.load(), 3);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&arr), S_OK);
  EXPECT_EQ(counter->m_dwRef.load(), 1);

  counter->Release();
  EXPECT_EQ(g_countersDestroyed, 1);
}

TEST(Variant, ByRefCopiesTheReferenceAndCopyIndTheValue)
{
  BSTR target = SysAllocString(L"held");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &target;

  CComVariant shallow;
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.vt, VT_BYREF | VT_BSTR);
  EXPECT_EQ(shallow.pbstrVal, &target);

  // Clearing a by-reference value does not free what it refers to.
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_STREQ(target, L"held");
  // Drops the pointer to target before the string is freed, so shallow's destructor finds an empty
  // variant.
  shallow.vt = VT_EMPTY;
  SysFreeString(target);
}

// A row uses number or text depending on its target type, and neither when hr is a failure.
struct Conversion {
  CComVariant from;
  VARTYPE to;
  HRESULT hr;
  double number;         // expected numeric value (for numeric targets)
  const wchar_t* text;   // expected text (for VT_BSTR)
};

TEST(Variant, ChangeTypeTable)
{
  // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A value beyond the
  // target's range is an overflow, as with 40000 against the SHORT maximum of 32767. True is
  // stored as -1, which explains both its number and its text. Doubles are printed with at most 15
  // significant digits, so 1.0 / 3.0 ends after fifteen threes.
  const Conversion cases[] = {
      {CComVariant(2.5), VT_I4, S_OK, 2, nullptr},         // half to even
      {CComVariant(3.5), VT_I4, S_OK, 4, nullptr},
      {CComVariant(-2.5), VT_I2, S_OK, -2, nullptr},
      {CComVariant(40000), VT_I2, DISP_E_OVERFLOW, 0, nullptr},
      {CComVariant(-1), VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
      {CComVariant(1e39), VT_R4, DISP_E_OVERFLOW, 0, nullptr},
      {CComVariant(true), VT_I4, S_OK, -1, nullptr},
      {CComVariant(7), VT_BOOL, S_OK, -1, nullptr},
      {CComVariant(0.0), VT_BOOL, S_OK, 0, nullptr},
      {CComVariant(L" 12 "), VT_I4, S_OK, 12, nullptr},
      {CComVariant(L"-1.5e2"), VT_R8, S_OK, -150, nullptr},
      {CComVariant(L"2.5"), VT_I4, S_OK, 2, nullptr},
      {CComVariant(L"True"), VT_BOOL, S_OK, -1, nullptr},
      {CComVariant(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr},
      {CComVariant(L""), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {CComVariant(), VT_I4, S_OK, 0, nullptr},
      {CComVariant(), VT_BSTR, S_OK, 0, L""},
      {CComVariant(42), VT_BSTR, S_OK, 0, L"42"},
      {CComVariant(0.1), VT_BSTR, S_OK, 0, L"0.1"},
      {CComVariant(1.0 / 3.0), VT_BSTR, S_OK, 0, L"0.333333333333333"},
      {CComVariant(1e20), VT_BSTR, S_OK, 0, L"1E+20"},
      {CComVariant(2.5f), VT_BSTR, S_OK, 0, L"2.5"},
      {CComVariant(true), VT_BSTR, S_OK, 0, L"-1"},
  };
  for (const Conversion& c : cases) {
    // A fresh empty variant per row lets the failure branch detect a target that was modified.
    CComVariant out;
    const HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
    SCOPED_TRACE(testing::Message() << "from vt " << c.from.vt << " to " << c.to);
    ASSERT_EQ(hr, c.hr);
    if (FAILED(hr)) {
      EXPECT_EQ(out.vt, VT_EMPTY) << "a failed conversion leaves the target alone";
      continue;
    }
    ASSERT_EQ(out.vt, c.to);
    if (c.to == VT_BSTR) {
      EXPECT_STREQ(out.bstrVal, c.text);
    } else {
      // Numeric results are widened to double so that one expected field serves each numeric
      // target. For example, 7 becomes VARIANT_TRUE and then -1.0.
      CComVariant asDouble;
      ASSERT_EQ(VariantChangeType(&asDouble, &out, 0, VT_R8), S_OK);
      EXPECT_DOUBLE_EQ(asDouble.dblVal, c.number);
    }
  }

  CComVariant none;
  // An empty variant converts to a null object pointer, whereas the number below has no interface
  // form and is refused.
  ASSERT_EQ(none.ChangeType(VT_DISPATCH), S_OK);
  EXPECT_EQ(none.pdispVal, nullptr);
  CComVariant number(5);
  EXPECT_EQ(number.ChangeType(VT_UNKNOWN), DISP_E_TYPEMISMATCH);

  CComVariant flagged(false);
  // Source and target are the same variant, so the boolean must be read before the string replaces
  // it. The flag selects the word instead of the number.
  ASSERT_EQ(VariantChangeType(&flagged, &flagged, VARIANT_ALPHABOOL, VT_BSTR), S_OK);  // in place
  EXPECT_STREQ(flagged.bstrVal, L"False");
}

TEST(SafeArray, LockRulesAndBounds)
{
  // The arguments are lower bound and element count, so the valid indices are 1 to 3.
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 1, 3);
  ASSERT_NE(array, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

  double* data = nullptr;
  // Accessing the data locks the array until the matching unaccess. The raw pointer counts from
  // zero whatever the lower bound, so data[2] is the element with index 3.
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  data[0] = 1.5;
  data[2] = -4;
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_R8;
  holder.parray = array;
  EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
  // The failed clear leaves the variant intact. It still owns the array and can be cleared once
  // the lock is gone.
  EXPECT_EQ(holder.vt, VT_ARRAY | VT_R8);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // Unlocks must balance locks; one more than was taken is an error.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);

  double value = 0;
  LONG index = 3;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &value), S_OK);
  EXPECT_EQ(value, -4);
  index = 4;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX);
  index = 0;
  EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_R8);
  EXPECT_EQ(VariantClear(&holder), S_OK);  // destroys the array
}

TEST(SafeArray, StringElementsAreCopiedInAndOutAndFreed)
{
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  CComBSTR name(L"plane");
  LONG index = 0;
  // For string elements the BSTR itself is passed and the array stores a copy, so name keeps its
  // own string.
  ASSERT_EQ(SafeArrayPutElement(array, &index, name.m_str), S_OK);
  ASSERT_EQ(SafeArrayPutElement(array, &index, name.m_str), S_OK);  // replaces (and frees) the first copy
  BSTR out = nullptr;
  // Reading an element hands out a new string that the caller frees.
  ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
  EXPECT_NE(out, name.m_str);
  EXPECT_STREQ(out, L"plane");
  SysFreeString(out);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  // The original array is already destroyed, so this read succeeds only if the copy has strings of
  // its own.
  ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
  EXPECT_STREQ(out, L"plane");
  SysFreeString(out);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, TwoDimensionsAndRedim)
{
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};  // [0..1][10..12], left-most first
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  LONG lower = 0;
  // Dimensions are numbered from 1 starting at the left, so dimension 2 is bounds[1] with lower
  // bound 10. The index array used for elements runs the opposite way.
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
  EXPECT_EQ(lower, 10);
  // indices[0] is the right-most dimension.
  LONG indices[2] = {12, 1};
  LONG value = 99;
  ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  // Index 12 lies 2 above its lower bound of 10 and index 1 lies 1 above 0. With three elements
  // per row the offset is 1 * 3 + 2 = 5.
  EXPECT_EQ(data[1 * 3 + 2], 99);  // the right-most index varies fastest
  SafeArrayUnaccessData(array);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  SAFEARRAY* vector = SafeArrayCreateVector(VT_I4, 0, 2);
  LONG i = 1;
  value = 5;
  SafeArrayPutElement(vector, &i, &value);
  LONG got = -1;
  EXPECT_EQ(SafeArrayGetElement(vector, &i, &got), S_OK);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(SafeArrayDestroy(vector), S_OK);
}

TEST(Dates, NumbersAndText)
{
  struct Case {
    double date;
    const wchar_t* text;
  };
  // The whole part counts days from 12/30/1899 and the fraction is the time of day. The fraction
  // counts forward even for negative dates: -1.25 is day -1, 12/29/1899, plus a quarter day, 6:00
  // AM. Day 0 prints the time alone.
  const Case cases[] = {
      {0.0, L"12:00:00 AM"},
      {36526.0, L"1/1/2000"},
      {36526.5, L"1/1/2000 12:00:00 PM"},
      {-1.25, L"12/29/1899 6:00:00 AM"},
      {0.75, L"6:00:00 PM"},
      {2958465.0 + 86399.0 / 86400.0, L"12/31/9999 11:59:59 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    CComBSTR text;
    ASSERT_EQ(VarBstrFromDate(c.date, LOCALE_USER_DEFAULT, 0, &text), S_OK);
    EXPECT_STREQ(text, c.text);
    // A start value far from each case shows that the parser really wrote the result.
    DATE parsed = -1e9;
    ASSERT_EQ(VarDateFromStr(text, LOCALE_USER_DEFAULT, 0, &parsed), S_OK);
    EXPECT_NEAR(parsed, c.date, 1e-9);
  }

  CComBSTR part;
  ASSERT_EQ(VarBstrFromDate(36526.5, 0, VAR_DATEVALUEONLY, &part), S_OK);
  EXPECT_STREQ(part, L"1/1/2000");
  // The next call overwrites the pointer without freeing it, so the earlier string must be
  // released first.
  part.Empty();
  ASSERT_EQ(VarBstrFromDate(36526.5, 0, VAR_TIMEVALUEONLY, &part), S_OK);
  EXPECT_STREQ(part, L"12:00:00 PM");

  DATE date = 0;
  EXPECT_EQ(VarDateFromStr(L"2000-01-01 18:00", 0, 0, &date), S_OK);
  // 18:00 is three quarters of a day, hence 36526 + 0.75.
  EXPECT_DOUBLE_EQ(date, 36526.75);
  EXPECT_EQ(VarDateFromStr(L"1/1/2000 6:00 PM", 0, VAR_DATEVALUEONLY, &date), S_OK);
  EXPECT_DOUBLE_EQ(date, 36526.0);
  // These are empty text, a word, an impossible day, month 13, hour 25 and hour 0 combined with
  // PM.
  for (const wchar_t* bad : {L"", L"hello", L"2/30/2001", L"13/1/2000", L"1/1/2000 25:00", L"1/1/2000 0:30 PM"})
    EXPECT_EQ(VarDateFromStr(bad, 0, 0, &date), DISP_E_TYPEMISMATCH) << bad;

  EXPECT_EQ(VarDateFromStr(L"2000-03-01", 0, 0, &date), S_OK);  // a leap year
  // January has 31 days and February 29 in 2000, so 36526 + 31 + 29 = 36586.
  EXPECT_DOUBLE_EQ(date, 36586.0);

  CComVariant asDate(36526.5, VT_DATE);
  ASSERT_EQ(asDate.ChangeType(VT_BSTR), S_OK);
  EXPECT_STREQ(asDate.bstrVal, L"1/1/2000 12:00:00 PM");
  // The half day survives the trip through text because noon is written out as a time.
  ASSERT_EQ(asDate.ChangeType(VT_DATE), S_OK);
  EXPECT_DOUBLE_EQ(asDate.date, 36526.5);
}

}  // namespace
