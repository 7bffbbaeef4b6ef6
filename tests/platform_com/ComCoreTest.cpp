/*
 * Tests reference counting, interface identity and GUID text conversion. MakeCounter returns a
 * pointer holding the sole reference, and the lifetime tests zero the shared g_countersDestroyed
 * before creating objects, then read it after each release. That pins the point of destruction, so
 * the order of releases inside a test matters.
 */
#include <gtest/gtest.h>

#include <platform/atl.h>

#include <thread>
#include <vector>

#include "TestObjects.h"

namespace {

// CreateInstance leaves the reference count at zero. The returned smart pointer adds the first
// reference, so the raw pointer must not be released separately.
CComPtr<ICounter> MakeCounter()
{
  CComObject<CCounter>* raw = nullptr;
  EXPECT_EQ(CComObject<CCounter>::CreateInstance(&raw), S_OK);
  return CComPtr<ICounter>(raw);
}

TEST(ComObject, LastReleaseDestroysExactlyOnce)
{
  g_countersDestroyed = 0;
  {
    CComPtr<ICounter> counter = MakeCounter();
    CComPtr<ICounter> copy = counter;
    CComQIPtr<INamed> named(counter.p);
    ASSERT_TRUE(named);
    // After both ICounter pointers let go, named holds the last reference, and it is dropped only
    // when the inner scope closes.
    counter.Release();
    copy.Release();
    EXPECT_EQ(g_countersDestroyed, 0) << "a reference is still held through another interface";
  }
  EXPECT_EQ(g_countersDestroyed, 1);
}

TEST(ComObject, QueryInterfaceIdentityAndMissingInterface)
{
  CComPtr<ICounter> counter = MakeCounter();
  CComQIPtr<INamed> named(counter.p);
  ASSERT_TRUE(named);

  // Each successful QueryInterface adds a reference to these raw pointers, so both are released by
  // hand below.
  IUnknown* fromCounter = nullptr;
  IUnknown* fromNamed = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromCounter)), S_OK);
  ASSERT_EQ(named->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromNamed)), S_OK);
  EXPECT_EQ(fromCounter, fromNamed);
  EXPECT_TRUE(counter.IsEqualObject(named));
  fromCounter->Release();
  fromNamed->Release();

  // Through INamed we can get back to ICounter: the same pointer.
  CComQIPtr<ICounter> back(named.p);
  EXPECT_EQ(back.p, counter.p);

  // The non-null start value proves that a failed query overwrites the output with null.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(counter->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(counter->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
  CComQIPtr<IDispatch> noDispatch(counter.p);
  EXPECT_FALSE(noDispatch);
}

TEST(ComObject, ConcurrentAddRefReleaseKeepsCount)
{
  g_countersDestroyed = 0;
  CComPtr<ICounter> counter = MakeCounter();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each AddRef precedes its Release and counter keeps its own reference, so the count stays
      // at one or more. A lost update would show as early destruction or as a count other than 2
      // below.
      for (int i = 0; i < 20000; ++i) {
        counter->AddRef();
        counter->Release();
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(g_countersDestroyed, 0);
  EXPECT_EQ(counter->AddRef(), 2u);
  EXPECT_EQ(counter->Release(), 1u);
  counter.Release();
  EXPECT_EQ(g_countersDestroyed, 1);
}

TEST(ComPtr, AssignmentAttachDetachKeepCountsBalanced)
{
  g_countersDestroyed = 0;
  CComPtr<ICounter> a = MakeCounter();
  CComPtr<ICounter> b = MakeCounter();
  EXPECT_FALSE(a == b);
  a = b;  // releases the first object
  EXPECT_EQ(g_countersDestroyed, 1);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != nullptr);
  a = a.p;  // self-assignment keeps it alive
  // Detach gives up the pointer without releasing it, and Attach takes it without adding a
  // reference. Once b lets go, c is the sole owner.
  ICounter* raw = a.Detach();
  EXPECT_EQ(a.p, nullptr);
  CComPtr<ICounter> c;
  c.Attach(raw);  // takes over the detached reference
  b.Release();
  EXPECT_EQ(g_countersDestroyed, 1);
  c = nullptr;
  EXPECT_EQ(g_countersDestroyed, 2);
}

TEST(Guid, TextRoundTripAndBadInput)
{
  constexpr GUID g = platform::MakeGuid("{6B1E4C2A-52D7-4E39-9C1B-2F6A1D0E7C31}");
  EXPECT_EQ(g, IID_ICounter);
  EXPECT_EQ(platform::GuidToString(g), L"{6B1E4C2A-52D7-4E39-9C1B-2F6A1D0E7C31}");

  GUID parsed{};
  EXPECT_EQ(CLSIDFromString(L"{6b1e4c2a-52d7-4e39-9c1b-2f6a1d0e7c31}", &parsed), S_OK);
  EXPECT_EQ(parsed, g);
  // In order: empty, one digit short, a non-hex digit, no braces or hyphens, and no closing brace.
  for (const wchar_t* bad : {L"", L"{6B1E4C2A-52D7-4E39-9C1B-2F6A1D0E7C3}", L"{6B1E4C2A-52D7-4E39-9C1B-2F6A1D0E7C3G}",
                             L"6B1E4C2A52D74E399C1B2F6A1D0E7C31", L"{6B1E4C2A-52D7-4E39-9C1B-2F6A1D0E7C31"})
    EXPECT_FALSE(platform::GuidFromString(bad, &parsed)) << std::wstring(bad).size();

  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Data3 >> 12, 4);  // random GUIDs carry version 4
}

}  // namespace
