/*
 * These tests pin down the containers, hash map, index and reference counting that other code
 * builds on. An index pairs a hash map with insertion positions, so adding, replacing and removing
 * must keep lookup by key and by position in agreement. Reference-counted elements add a second
 * duty, since an index holds its own reference and gives it up on replacement, removal or
 * destruction. Misuse is checked through the captured error chain, whose sentences run from the
 * outer call to the inner cause.
 */
#include <gtest/gtest.h>

#include "ErrorCapture.h"
#include "shared/GenericContainer.h"
#include "shared/Index.h"

using TextContainer = CGenericContainer<CGenericSTLVectorAdapter<CText>>;
using IntContainer = CGenericContainer<CGenericSTLVectorAdapter<int>>;

TEST(GenericContainer, IndexErrorsCarryThreeSentences)
{
    // The constructor argument is the initial number of elements, not a capacity, so 0 starts
    // empty and the 3 used further down creates three default elements.
    CRefPtr<IntContainer> c(new IntContainer(0));
    c->AddLast(1);
    // With one element stored, 1 is the first index past the end and -1 the first below the start.
    for (int bad : {1, -1}) {
        auto chain = ChainOf([&] { c->GetAt(bad); });
        ASSERT_EQ(chain.chain.size(), 3u);
        // Each layer adds its own sentence, so the container comes first, its vector adapter
        // second and the range check that failed last.
        EXPECT_EQ(chain.chain[0], L"Tried to return element from generic container at index " + std::to_wstring(bad));
        EXPECT_EQ(chain.chain[1], L"Tried to return element from STL vector container at index " + std::to_wstring(bad));
        EXPECT_EQ(chain.chain[2], L"The index " + std::to_wstring(bad) + L" given was invalid (size of the vector 1).");
        EXPECT_EQ(chain.classes[2], L"CGenericSTLVectorContainerAdapterError");
    }
}

TEST(GenericContainer, InsertRemoveAndEmptyCases)
{
    CRefPtr<IntContainer> c(new IntContainer(0));
    c->AddLast(1);
    c->AddLast(2);
    // The flag chooses between inserting after the index (true) and before it (false). The
    // contents grow from 1, 2 to 1, 2, 3, then 1, 2, 3, 4, then 1, 2, 3, 4, 5.
    c->Insert(3, 1, true);   // after the last index appends
    c->Insert(4, 3, false);  // before the count appends
    c->Insert(5, 4, true);   // after the count appends too
    ASSERT_EQ(c->GetCount(), 5);
    EXPECT_EQ(c->GetAt(2), 3);
    EXPECT_EQ(c->GetAt(4), 5);
    // The count is 5, so inserting before 5 would still append, but 6 would leave a gap and is
    // refused.
    EXPECT_NE(ChainOf([&] { c->Insert(9, 6, false); }).chain.size(), 0u);
    // Removing index 1 takes out the 2 and shifts the rest down to 1, 3, 4, 5, which is why Pop
    // then returns 5.
    c->RemoveAt(1);
    EXPECT_EQ(c->GetAt(0), 1);
    EXPECT_EQ(c->GetAt(1), 3);
    EXPECT_EQ(c->Pop(), 5);

    CRefPtr<TextContainer> empty(new TextContainer(0));
    auto first = ChainOf([&] { empty->GetFirst(); });
    EXPECT_EQ(first.chain.back(), L"There are no elements in the generic container.");
    auto pop = ChainOf([&] { empty->Pop(); });
    EXPECT_EQ(pop.chain.front(), L"Tried to pop an element at the end of a generic container");
    auto removeLast = ChainOf([&] { empty->RemoveLast(); });
    ASSERT_EQ(removeLast.chain.size(), 2u);
    EXPECT_EQ(removeLast.chain[0], L"Tried to remove element from the end of a generic container");
    EXPECT_EQ(removeLast.chain[1], L"Asked for the last element in STL list, but the list was empty.");

    CRefPtr<TextContainer> one(new TextContainer(0));
    one->AddLast(CText(L"only"));
    EXPECT_STREQ(one->Pop().GetText(), L"only");
    EXPECT_TRUE(one->IsEmpty());
    one->AddFirst(CText(L"again"));
    EXPECT_EQ(one->GetCount(), 1);

    CRefPtr<TextContainer> three(new TextContainer(3));
    EXPECT_EQ(three->GetCount(), 3);
    // A default element is a text without a buffer, so GetText gives null and not an empty string.
    EXPECT_EQ(three->GetAt(2).GetText(), nullptr);
}

TEST(HashMap, GrowsByTheRuleAndKeepsEveryKey)
{
    // The map grows only when its threshold is exceeded: 128 buckets times 0.75 gives 96, so the
    // 96 keys added here just fit.
    TIndex<unsigned, bool> index(128, 0.75f, HashInteger, EqualWord, EqualByte);
    for (unsigned k = 0; k < 96; ++k)
        index.Add(k * 7 + 1, true);
    EXPECT_EQ(index.Map().GetBucketCount(), 128u);
    // The 97th key forces growth to twice the buckets plus one, 2 * 128 + 1 = 257. The new
    // threshold is 257 * 0.75 = 192.75, cut down to 192.
    index.Add(100000, true);
    EXPECT_EQ(index.Map().GetBucketCount(), 257u);
    EXPECT_EQ(index.Map().GetThreshold(), 192u);
    for (unsigned k = 0; k < 96; ++k) {
        EXPECT_TRUE(index.Get(k * 7 + 1));
        // Positions follow the order of insertion and must survive the move to new buckets.
        EXPECT_EQ(index.KeyAt(static_cast<int>(k)), k * 7 + 1);
    }
    HashMap<int, int> bad(128, 1.5f, HashInteger, EqualWord, EqualWord);
    EXPECT_EQ(bad.GetThreshold(), 96u);  // an invalid load factor falls back to 0.75
}

TEST(HashMap, KeyFunctions)
{
    CText empty, a(L"a"), abc(L"abc"), ABC(L"ABC");
    // Fixed values pin the text hash, so a change to its arithmetic shows up here.
    EXPECT_EQ(HashText(&empty), 0u);
    EXPECT_EQ(HashText(&a), 1u);
    EXPECT_EQ(HashText(&abc), 299u);
    EXPECT_FALSE(EqualText(&abc, &ABC));
    // On a platform with 32-bit integers, -1 and 4294967295 have the same bits, so both key types
    // must hash alike.
    int minusOne = -1;
    unsigned big = 4294967295u;
    EXPECT_EQ(HashInteger(&minusOne), HashInteger(&big));
}

TEST(TIndex, PositionsReplacementAndRemoval)
{
    TIndex<int, int> index(128, 0.75f, HashInteger, EqualWord, EqualWord);
    EXPECT_EQ(index.Add(5, 50), 0);
    EXPECT_EQ(index.Add(3, 30), 1);
    EXPECT_EQ(index.Add(9, 90), 2);
    // Adding an existing key overwrites its value, 30 becoming 33, but keeps position 1 and the
    // count of 3.
    EXPECT_EQ(index.Add(3, 33), 1);
    EXPECT_EQ(index.GetCount(), 3);
    EXPECT_EQ(index.Get(3), 33);
    // Removal closes the gap: key 9 moves from position 2 to 1, and At(1) must then find its value
    // 90.
    index.Remove(3);
    EXPECT_EQ(index.KeyAt(0), 5);
    EXPECT_EQ(index.KeyAt(1), 9);
    EXPECT_EQ(index.GetCount(), 2);
    auto again = ChainOf([&] { index.Remove(3); });
    EXPECT_EQ(again.chain[0], L"Tried to remove a key that did not exist inside of the hashmap inside an index.");
    auto at = ChainOf([&] { index.At(2); });
    ASSERT_EQ(at.chain.size(), 2u);
    EXPECT_EQ(at.chain[0], L"Retrieving the value type at index 2");
    EXPECT_EQ(at.chain[1], L"Invalid subscript given to the TIndex::At method");
    EXPECT_EQ(ChainOf([&] { index.KeyAt(-1); }).chain[0], L"Invalid subscript given to the TIndex::KeyAt method");
    EXPECT_EQ(index.At(1), 90);
}

namespace {
// Each live object adds one to a shared counter, so a test can see exactly when the last reference
// destroys it. The counter must outlive the objects, which is why the tests declare it first.
struct Counted : CRefCounted {
    explicit Counted(int* alive) : alive(alive) { ++*alive; }
    ~Counted() override { --*alive; }
    int* alive;
};
}  // namespace

TEST(RefCounting, CountsAndSmartPointer)
{
    int alive = 0;
    auto* raw = new Counted(&alive);
    EXPECT_EQ(raw->AddRef(), 2);
    EXPECT_EQ(raw->Release(), 1);
    // A new object starts with one reference, and the smart pointer takes that one over without
    // adding its own. The count therefore stays at 1.
    CRefPtr<Counted> p(raw);
    const CRefPtr<Counted>& self = p;
    // Were the old reference released before the new one was taken, this assignment would destroy
    // the object, as p holds the only reference.
    p = self;  // assigning a pointer to itself keeps the count
    EXPECT_EQ(raw->GetRefCount(), 1);
    {
        CRefPtr<Counted> q = p;
        EXPECT_EQ(raw->GetRefCount(), 2);
    }
    // This drops the last reference, so raw must not be used afterwards.
    p.Reset();
    EXPECT_EQ(alive, 0);
}

TEST(RefPtrIndex, ElementsAndReferences)
{
    int alive = 0;
    CRefPtr<CRefPtrStringIndex<Counted>> index(new CRefPtrStringIndex<Counted>());
    CRefPtr<Counted> g1(new Counted(&alive)), g2(new Counted(&alive)), g3(new Counted(&alive));
    index->Add(CText(L"G1"), g1);
    index->Add(CText(L"G2"), g2);
    index->Add(CText(L"G3"), g3);
    // One reference belongs to g2 and the other to the index.
    EXPECT_EQ(g2->GetRefCount(), 2);
    index->Remove(CText(L"G2"));
    EXPECT_EQ(g2->GetRefCount(), 1);
    EXPECT_EQ(index->GetAtIndex(0).Get(), g1.Get());
    EXPECT_EQ(index->GetAtIndex(1).Get(), g3.Get());
    EXPECT_TRUE(index->Get(CText(L"g1")).IsNull());  // case matters
    // Positions outside the range give null here, while TIndex::At raises an error for them.
    EXPECT_TRUE(index->GetAtIndex(-1).IsNull());
    EXPECT_TRUE(index->GetAtIndex(index->GetCount()).IsNull());
    auto removeAbsent = ChainOf([&] { index->Remove(CText(L"nope")); });
    EXPECT_EQ(removeAbsent.chain[0], L"Tried to remove an element from a RefPtrStringIndex");
    EXPECT_EQ(removeAbsent.classes[1], L"CIndexError");
    // The index releases g1 and takes g2 under the same key, so g1 falls back to the single
    // reference held by the test.
    EXPECT_EQ(index->Add(CText(L"G1"), g2), 0);  // replacing keeps the position
    EXPECT_EQ(g1->GetRefCount(), 1);
    g1.Reset();
    g2.Reset();
    g3.Reset();
    // Only the index still holds objects: g2 under "G1" and g3 under "G3". The first object died
    // when g1 was reset.
    EXPECT_EQ(alive, 2);
    index.Reset();
    EXPECT_EQ(alive, 0);

    CRefPtr<CBasicIndex<unsigned, bool>> ids(new CBasicIndex<unsigned, bool>());
    // An absent key reads as false, the same as a stored false, so Contains is the call that tells
    // whether a key is present.
    EXPECT_FALSE(ids->Get(4));
    ids->Add(4, true);
    EXPECT_TRUE(ids->Contains(4));
    auto keyAt = ChainOf([&] { ids->KeyAt(ids->GetCount()); });
    EXPECT_EQ(keyAt.chain[0], L"Determining the key for the index: 1");
}
