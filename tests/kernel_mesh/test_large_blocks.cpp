// Large blocks handed from pass to pass: kept pages move into the next
// blocks taken, and nothing built on them depends on fresh zeroed memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "MeshShapes.h"
#include "kernel/ReLargeBlocks.h"

namespace {

constexpr std::size_t kMB = std::size_t(1) << 20;

// Per page of [at, at + bytes): 1 resident, 0 mapped but not resident; an
// empty list when part of the range is not mapped at all.
std::vector<unsigned char> Residency(const void* at, std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (::mincore(const_cast<void*>(at), bytes, pages.data()) != 0) return {};
    for (unsigned char& p : pages) p &= 1;
    return pages;
}

bool AllResident(const void* at, std::size_t bytes)
{
    const auto r = Residency(at, bytes);
    return !r.empty() && std::all_of(r.begin(), r.end(), [](unsigned char p) { return p == 1; });
}

bool NoneResident(const void* at, std::size_t bytes)
{
    const auto r = Residency(at, bytes);
    return !r.empty() && std::all_of(r.begin(), r.end(), [](unsigned char p) { return p == 0; });
}

bool Unmapped(const void* at, std::size_t bytes) { return Residency(at, bytes).empty() && errno == ENOMEM; }

void FillPattern(void* at, std::size_t bytes, unsigned char value) { std::memset(at, value, bytes); }

}  // namespace

TEST(LargeBlocks, BlocksAreAlignedAndGoBackAtOnceOutsideAReuseTime)
{
    for (std::size_t bytes : {std::size_t(1), 3 * kMB, 9 * kMB + 17}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(ReTakeLargeBlock(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMB), 0u);
        FillPattern(block, bytes, 0x5A);
        EXPECT_EQ(block[bytes - 1], 0x5A);
        ReGiveLargeBlock(block, bytes);
        EXPECT_TRUE(Unmapped(block, bytes));
    }
}

// Of the 2 MB unit where a block's filling ends, filled less than a quarter,
// only the pages written are resident, whether or not the system backs the
// whole units before it with huge pages; nothing past the filling is.
TEST(LargeBlocks, TheUnitWhereTheFillingEndsHoldsOnlyTheWrittenPages)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = 16 * kMB, used = 8 * kMB + kMB / 8 + page;
    auto* block = static_cast<unsigned char*>(ReTakeLargeBlock(bytes, used));
    FillPattern(block, used, 0x11);
    EXPECT_TRUE(AllResident(block, used));
    EXPECT_TRUE(NoneResident(block + used, bytes - used));
    ReGiveLargeBlock(block, bytes);
}

TEST(LargeBlocks, KeptPagesMoveIntoTheFilledPartOfTheNextBlocks)
{
    ReLargeBlockReuse reuse;
    auto* first = static_cast<unsigned char*>(ReTakeLargeBlock(8 * kMB));
    FillPattern(first, 8 * kMB, 0xC3);
    ReGiveLargeBlock(first, 8 * kMB);
    EXPECT_FALSE(Unmapped(first, 8 * kMB));  // kept while blocks are reused

    // A larger block filled over 5 MB: two whole units of kept pages, with
    // what they held; the rest of the block is fresh.
    auto* second = static_cast<unsigned char*>(ReTakeLargeBlock(16 * kMB, 5 * kMB));
    EXPECT_TRUE(AllResident(second, 4 * kMB));
    EXPECT_EQ(second[0], 0xC3);
    EXPECT_EQ(second[4 * kMB - 1], 0xC3);
    EXPECT_TRUE(NoneResident(second + 4 * kMB, 12 * kMB));
    // The other 4 MB of the first block are still kept: the next block
    // takes them.
    auto* third = static_cast<unsigned char*>(ReTakeLargeBlock(4 * kMB));
    EXPECT_TRUE(AllResident(third, 4 * kMB));
    EXPECT_EQ(third[0], 0xC3);
    ReGiveLargeBlock(second, 16 * kMB);
    ReGiveLargeBlock(third, 4 * kMB);
}

// A block given back keeps only the units written in full: a unit written
// in part (in small pages) and the units never written go back to the
// system at once, so that the next block's fresh part never starts in a
// unit that would fault its pages in one by one.
TEST(LargeBlocks, OnlyUnitsWrittenInFullAreKept)
{
    ReLargeBlockReuse reuse;
    const std::size_t used = 4 * kMB + 64 * 1024;
    auto* block = static_cast<unsigned char*>(ReTakeLargeBlock(16 * kMB, used));
    FillPattern(block, used, 0x7E);
    ReGiveLargeBlock(block, 16 * kMB);
    EXPECT_TRUE(AllResident(block, 4 * kMB));
    for (std::size_t unit = 4 * kMB; unit < 16 * kMB; unit += 2 * kMB)
        EXPECT_TRUE(Unmapped(block + unit, 2 * kMB) || AllResident(block + unit, 2 * kMB)) << unit / kMB;
    EXPECT_TRUE(Unmapped(block + 6 * kMB, 10 * kMB));

    // The next block takes the two kept units, with what they held.
    auto* next = static_cast<unsigned char*>(ReTakeLargeBlock(8 * kMB));
    EXPECT_EQ(next[0], 0x7E);
    EXPECT_EQ(next[4 * kMB - 1], 0x7E);
    ReGiveLargeBlock(next, 8 * kMB);
}

TEST(LargeBlocks, TheLastReuseTimeToEndReturnsTheKeptBlocks)
{
    unsigned char* block = nullptr;
    {
        ReLargeBlockReuse outer;
        {
            ReLargeBlockReuse inner;
            block = static_cast<unsigned char*>(ReTakeLargeBlock(6 * kMB));
            FillPattern(block, 6 * kMB, 1);
            ReGiveLargeBlock(block, 6 * kMB);
        }
        EXPECT_TRUE(AllResident(block, 6 * kMB));  // the outer time still keeps it
    }
    EXPECT_TRUE(Unmapped(block, 6 * kMB));
}

// Trimming the kept blocks to a size gives back those kept longest until
// what is left fits; what stays still moves, with its values, into the
// next block taken.
TEST(LargeBlocks, KeepAtMostGivesBackTheBlocksKeptLongest)
{
    ReLargeBlockReuse reuse;
    std::vector<unsigned char*> blocks;
    for (unsigned char value : {0x21, 0x22, 0x23}) {
        auto* block = static_cast<unsigned char*>(ReTakeLargeBlock(4 * kMB));
        FillPattern(block, 4 * kMB, value);
        blocks.push_back(block);
    }
    for (unsigned char* block : blocks)
        ReGiveLargeBlock(block, 4 * kMB);
    ReKeepAtMost(5 * kMB);  // room for one block: the newest
    EXPECT_TRUE(Unmapped(blocks[0], 4 * kMB));
    EXPECT_TRUE(Unmapped(blocks[1], 4 * kMB));
    EXPECT_TRUE(AllResident(blocks[2], 4 * kMB));
    ReKeepAtMost(4 * kMB);  // already fits: nothing goes
    EXPECT_TRUE(AllResident(blocks[2], 4 * kMB));

    auto* next = static_cast<unsigned char*>(ReTakeLargeBlock(4 * kMB));
    EXPECT_TRUE(AllResident(next, 4 * kMB));
    EXPECT_EQ(next[0], 0x23);
    EXPECT_EQ(next[4 * kMB - 1], 0x23);
    ReGiveLargeBlock(next, 4 * kMB);
    ReKeepAtMost(0);
    EXPECT_TRUE(Unmapped(next, 4 * kMB));
}

// Records and topology built on pages full of old data are those built on
// fresh pages: every field the builders read is written first.
TEST(LargeBlocks, MeshBuiltOnReusedPagesMatchesOneBuiltOnFreshPages)
{
    const auto build = [](ReMesh& m) {
        shapes::MakeSphere(m, 160, 160);
        ASSERT_EQ(m.CalculateEdgesFromFacesAndVertices(nullptr, true), 1);
        m.Analysis(0, nullptr);
    };
    ReMesh fresh;
    build(fresh);
    ASSERT_GT(static_cast<std::size_t>(fresh.GetNumOfEdges()) * sizeof(ReEdge), 2 * kMB);

    ReLargeBlockReuse reuse;
    for (int i = 0; i < 4; ++i) {
        void* junk = ReTakeLargeBlock(8 * kMB);
        FillPattern(junk, 8 * kMB, 0xFF);
        ReGiveLargeBlock(junk, 8 * kMB);
    }
    ReMesh reused;
    build(reused);

    ASSERT_EQ(reused.GetNumOfVertices(), fresh.GetNumOfVertices());
    ASSERT_EQ(reused.GetNumOfFaces(), fresh.GetNumOfFaces());
    ASSERT_EQ(reused.GetNumOfEdges(), fresh.GetNumOfEdges());
    for (int e = 0; e < fresh.GetNumOfEdges(); ++e) {
        const ReEdge &a = fresh.GetEdgeAt(e), &b = reused.GetEdgeAt(e);
        ASSERT_EQ(a.m_dwFlag, b.m_dwFlag) << e;
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(a.m_nVertexID[k], b.m_nVertexID[k]) << e;
            ASSERT_EQ(a.m_nFaceID[k], b.m_nFaceID[k]) << e;
        }
    }
    for (int f = 0; f < fresh.GetNumOfFaces(); ++f) {
        const ReTriangle &a = fresh.GetFaceAt(f), &b = reused.GetFaceAt(f);
        ASSERT_EQ(a.m_dwFlag, b.m_dwFlag) << f;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(a.m_nEdgeID[k], b.m_nEdgeID[k]) << f;
    }
    for (int v = 0; v < fresh.GetNumOfVertices(); ++v) {
        const ReVertex &a = fresh.GetVertexAt(v), &b = reused.GetVertexAt(v);
        ASSERT_EQ(a.m_dwFlag, b.m_dwFlag) << v;
        ASSERT_EQ(a.GetNumOfEdges(), b.GetNumOfEdges()) << v;
        for (int k = 0; k < a.GetNumOfEdges(); ++k) ASSERT_EQ(a.GetEdgeIDAt(k), b.GetEdgeIDAt(k)) << v;
    }
    EXPECT_EQ(reused.m_nManifoldTag, fresh.m_nManifoldTag);
}
