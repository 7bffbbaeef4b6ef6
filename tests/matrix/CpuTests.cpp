// Processor classification, variant selection and the processor routines.
#include "matrix/SmallMatrixCpu.h"
#include "matrix/SmallMatrixDispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace
{

// Puts the shared variant index back to 0 after each test in the suite, even when the test failed.
// Other tests go through the same dispatch, and some expect results that only variant 0 gives.
class VariantIndexGuard : public ::testing::Test
{
protected:
    void TearDown() override { SmallMatrixVariantIndex.store(0); }
};

using SmallMatrixCpuSelection = VariantIndexGuard;

// The arguments are positional ints, so the order matters: Features(15, 1, 1, 1, 1, 0, 1) is
// family 15 with MMX, SSE, SSE2 and SSE3, no second logical processor, and long mode.
SmallMatrixCpuFeatures Features(int family, int mmx, int sse, int sse2, int sse3, int logical = 0,
                                int longMode = 0)
{
    SmallMatrixCpuFeatures f;
    f.family = family;
    f.hasMmx = mmx;
    f.hasSse = sse;
    f.hasSse2 = sse2;
    f.hasSse3 = sse3;
    f.hasMultipleLogical = logical;
    f.hasLongMode = longMode;
    return f;
}

// The rows also fix which input wins. Without CPUID the other fields are ignored, and family 4
// stays unknown with every flag set. Family 15 without SSE2 gets variant 1 even if SSE3 is
// reported. The same family 6 flags including SSE3 give variant 2 with the Intel flag set but
// variant 3 without it.
TEST(SmallMatrixCpuClassify, EveryCode)
{
    struct Row
    {
        int cpuid, intel;
        SmallMatrixCpuFeatures features;
        SmallMatrixCpuType expected;
        int variant;
    };
    const Row rows[] = {
        {0, 1, Features(6, 1, 1, 1, 1), SM_CPU_UNKNOWN, 0},
        {1, 1, Features(4, 1, 1, 1, 1), SM_CPU_UNKNOWN, 0},
        {1, 1, Features(5, 0, 0, 0, 0), SM_CPU_FAMILY5, 0},
        {1, 1, Features(5, 1, 0, 0, 0), SM_CPU_FAMILY5_MMX, 0},
        {1, 1, Features(6, 0, 0, 0, 0), SM_CPU_FAMILY6, 0},
        {1, 1, Features(6, 1, 0, 0, 0), SM_CPU_FAMILY6_MMX, 0},
        {1, 1, Features(6, 1, 1, 0, 0), SM_CPU_FAMILY6_SSE, 1},
        {1, 1, Features(6, 1, 1, 1, 1), SM_CPU_FAMILY6_SSE2, 2},
        {1, 1, Features(7, 0, 0, 0, 0), SM_CPU_FAMILY7, 1},
        {1, 1, Features(15, 1, 1, 0, 1), SM_CPU_FAMILY15_NO_SSE2, 1},
        {1, 1, Features(15, 1, 1, 1, 0, 0), SM_CPU_FAMILY15_SSE2, 2},
        {1, 1, Features(15, 1, 1, 1, 0, 1), SM_CPU_FAMILY15_SSE2_HTT, 2},
        {1, 1, Features(15, 1, 1, 1, 1, 1, 0), SM_CPU_FAMILY15_SSE3, 3},
        {1, 1, Features(15, 1, 1, 1, 1, 0, 1), SM_CPU_FAMILY15_SSE3_LONG_MODE, 3},
        {1, 0, Features(6, 1, 0, 0, 0), SM_CPU_UNKNOWN, 0},
        {1, 0, Features(6, 1, 1, 0, 0), SM_CPU_OTHER_SSE, 1},
        {1, 0, Features(15, 1, 1, 1, 0), SM_CPU_OTHER_SSE2, 2},
        {1, 0, Features(6, 1, 1, 1, 1), SM_CPU_OTHER_SSE3, 3},
    };
    for (const Row& r : rows)
    {
        const SmallMatrixCpuType code = SmallMatrixClassifyCpu(r.cpuid, r.intel, r.features);
        EXPECT_EQ(code, r.expected) << "family " << r.features.family;
        // The variant is derived from the code just returned, so this checks the two functions
        // chained as the dispatch uses them, not only the code table.
        EXPECT_EQ(SmallMatrixCpuTypeVariant(code), r.variant) << code;
    }
}

TEST_F(SmallMatrixCpuSelection, SetCpuTypeAcceptsExactlyTheCodes)
{
    // The code table: code -> variant.
    const std::map<int, int> table = {{-1, 0}, {0, 0},  {1, 0},  {2, 0},  {3, 0},  {4, 0},
                                      {5, 1},  {6, 2},  {7, 2},  {8, 3},  {9, 2},  {16, 1},
                                      {17, 1}, {32, 3}, {64, 1}, {65, 2}, {66, 3}};
    // The range runs past both ends of the table and through its gaps, such as 10 to 15 and 18 to
    // 31, so a range check in place of an exact match would be noticed.
    for (int code = -3; code <= 70; ++code)
    {
        const auto row = table.find(code);
        const int expected = row == table.end() ? -1 : row->second;
        // Starting from 1 instead of the default 0 shows that a rejected code leaves the index
        // alone. An index reset to 0 on error would fail the check below.
        SmallMatrixVariantIndex.store(1);
        const int status = SmallMatrixSetCpuType(code);
        if (expected < 0)
        {
            EXPECT_EQ(status, SM_ERR_CPU_TYPE) << code;
            EXPECT_EQ(SmallMatrixVariantIndex.load(), 1) << code;
        }
        else
        {
            EXPECT_EQ(status, SM_OK) << code;
            EXPECT_EQ(SmallMatrixVariantIndex.load(), expected) << code;
        }
    }
}

TEST_F(SmallMatrixCpuSelection, InitDispatchWarnsForOtherVendorsAfterSettingTheIndex)
{
    // The vendor warning is not a failure: the index has already been set to 3 when the status
    // comes back, so a caller may go on after it.
    EXPECT_EQ(SmallMatrixInitDispatchFor(1, 0, Features(6, 1, 1, 1, 1)), SM_WARN_CPU_VENDOR);
    EXPECT_EQ(SmallMatrixVariantIndex.load(), 3);
    EXPECT_EQ(SmallMatrixInitDispatchFor(1, 0, Features(15, 1, 1, 1, 0)), SM_WARN_CPU_VENDOR);
    EXPECT_EQ(SmallMatrixVariantIndex.load(), 2);
    // Without CPUID the SSE3 flags count for nothing. The previous call left the index at 2, so
    // the 0 read next must have been written by this call.
    EXPECT_EQ(SmallMatrixInitDispatchFor(0, 0, Features(15, 1, 1, 1, 1)), SM_WARN_CPU_VENDOR);
    EXPECT_EQ(SmallMatrixVariantIndex.load(), 0);
    EXPECT_EQ(SmallMatrixInitDispatchFor(1, 1, Features(6, 1, 1, 0, 0)), SM_OK);
    EXPECT_EQ(SmallMatrixVariantIndex.load(), 1);
}

TEST(SmallMatrixCpuDecode, FeatureBits)
{
    // Family 15 (model bits around it set), MMX, SSE, SSE2, HTT with two
    // logical processors, SSE3, long mode.
    const std::uint32_t eax = 0x0FF0F3Fu;
    const std::uint32_t edx = (1u << 23) | (1u << 25) | (1u << 26) | (1u << 28);
    // The arguments are EAX, EBX, ECX and EDX of leaf 1, then the highest extended leaf and EDX of
    // leaf 0x80000001. The logical processor count sits in bits 16 to 23 of EBX, so 0x00020000
    // means two.
    SmallMatrixCpuFeatures f = SmallMatrixCpuDecodeFeatures(eax, 0x00020000u, 1u, edx, 0x80000008u, 1u << 29);
    EXPECT_EQ(f.family, 15);
    EXPECT_EQ(f.hasMmx + f.hasSse + f.hasSse2 + f.hasSse3, 4);
    EXPECT_EQ(f.hasMultipleLogical, 1);
    EXPECT_EQ(f.hasLongMode, 1);

    // One logical processor; HTT alone is not enough.
    f = SmallMatrixCpuDecodeFeatures(eax, 0x00010000u, 0, edx, 0x80000008u, 1u << 29);
    EXPECT_EQ(f.hasMultipleLogical, 0);
    EXPECT_EQ(f.hasSse3, 0);
    // Long mode only when leaf 0x80000001 exists.
    f = SmallMatrixCpuDecodeFeatures(eax, 0, 0, edx, 0x80000000u, 1u << 29);
    EXPECT_EQ(f.hasLongMode, 0);
    // The extended EDX is judged on its own: with leaf 1's EDX all zero, long mode is still found
    // while MMX, SSE and SSE2 are not.
    f = SmallMatrixCpuDecodeFeatures(eax, 0, 0, 0, 0x80000001u, 1u << 29);
    EXPECT_EQ(f.hasLongMode, 1);
    EXPECT_EQ(f.hasMmx + f.hasSse + f.hasSse2, 0);
}

TEST(SmallMatrixCpuDecode, Vendor)
{
    // "Genu" "ineI" "ntel" in EBX, EDX, ECX.
    EXPECT_EQ(SmallMatrixCpuVendorIsGenuineIntel(0x756E6547u, 0x49656E69u, 0x6C65746Eu), 1);
    // "Auth" "enti" "cAMD".
    EXPECT_EQ(SmallMatrixCpuVendorIsGenuineIntel(0x68747541u, 0x69746E65u, 0x444D4163u), 0);
    // Intel's registers in the wrong order.
    EXPECT_EQ(SmallMatrixCpuVendorIsGenuineIntel(0x756E6547u, 0x6C65746Eu, 0x49656E69u), 0);
}

TEST(SmallMatrixCpuCacheLookup, FirstMatchingEntryInTableOrder)
{
    const SmallMatrixCacheDescriptor table[] = {{0x2C, 32}, {0x0D, 16}, {0x0E, 24}, {0, 0}};
    const SmallMatrixCacheDescriptor empty[] = {{0, 5}};
    const SmallMatrixCacheDescriptor highByteIgnored[] = {{0x1234560E, 7}, {0, 0}};

    // The low byte of EAX is the run count and must be 1. Both 0D and 0E are present, and 0D
    // stands earlier in the table, so the answer is 16 and not 24.
    const std::uint32_t both[4] = {0x000E0D01u, 0, 0, 0}; // bytes 0D and 0E in EAX
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(both, table), 16);
    // The top byte of a register counts as well. 0x2C leaves bit 31 clear, so EDX remains valid
    // and the search gives 32.
    const std::uint32_t inEdx[4] = {0x00000001u, 0, 0, 0x2C000000u};
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(inEdx, table), 32);
    // A zero descriptor ends the table before its size is looked at, so 5 is never returned
    // although the registers contain zero bytes.
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(both, empty), -1);
    // Only the low byte of a table entry is compared: 0x1234560E matches the byte 0E and gives 7.
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(both, highByteIgnored), 7);

    const std::uint32_t repeat[4] = {0x000E0D02u, 0, 0, 0}; // leaf must run twice
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(repeat, table), -1);
    // Each register carries its own validity bit. With bit 31 set in EAX and EDX, the bytes 0D, 0E
    // and 2C in them are all skipped.
    const std::uint32_t flagged[4] = {0x800E0D01u, 0, 0, 0x8000002Cu}; // bit 31: no descriptors
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(flagged, table), -1);
    const std::uint32_t count[4] = {0x00000001u, 0, 0, 0}; // the count byte is no descriptor
    const SmallMatrixCacheDescriptor one[] = {{0x01, 9}, {0, 0}};
    EXPECT_EQ(SmallMatrixCacheSizeFromLeaf2(count, one), -1);
}

#if defined(__x86_64__)
std::string CpuinfoField(const std::string& name)
{
    // Takes the first line that starts with the name, so on a machine with several processors it
    // describes the first one listed. The offset of 2 steps over the colon and the space after it.
    // The result is empty if the file cannot be opened or has no such line, and callers then skip
    // their comparison.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return line.substr(line.find(':') + 2);
    return {};
}

TEST(SmallMatrixCpuRunning, ReadsThisProcessor)
{
    // Every x86-64 processor has CPUID, a time-stamp counter, MMX, SSE, SSE2
    // and long mode.
    EXPECT_EQ(SmallMatrixCpuidAvailable(), 1);
    EXPECT_GE(SmallMatrixCpuMaxLeaf(), 1u);
    EXPECT_EQ(SmallMatrixCpuHasTsc(), 1);
    EXPECT_EQ(SmallMatrixCpuHasMmx(), 1);
    EXPECT_EQ(SmallMatrixCpuHasSse(), 1);
    EXPECT_EQ(SmallMatrixCpuHasSse2(), 1);
    EXPECT_EQ(SmallMatrixCpuHasLongMode(), 1);
    const std::string vendor = CpuinfoField("vendor_id");
    if (!vendor.empty())
    {
        EXPECT_EQ(SmallMatrixCpuIsGenuineIntel(), vendor == "GenuineIntel" ? 1 : 0);
    }
    // The added spaces let a whole-word search match the first and last flag too. They also make
    // the string two characters long when the field is absent, hence the size test below. Linux
    // lists SSE3 as "pni".
    const std::string flags = " " + CpuinfoField("flags") + " ";
    if (flags.size() > 2)
    {
        EXPECT_EQ(SmallMatrixCpuHasSse3(), flags.find(" pni ") != std::string::npos ? 1 : 0);
    }

    SmallMatrixCpuFeatures features;
    SmallMatrixCpuReadFeatures(&features);
    // Detection must equal the classification of the separately read vendor and features, with
    // CPUID taken as present.
    EXPECT_EQ(SmallMatrixDetectCpuType(),
              SmallMatrixClassifyCpu(1, SmallMatrixCpuIsGenuineIntel(), features));
    const std::uint64_t t0 = SmallMatrixReadTimeStamp();
    EXPECT_GT(SmallMatrixReadTimeStamp(), t0);
}

TEST_F(SmallMatrixCpuSelection, InitDispatchOnThisProcessor)
{
    const int status = SmallMatrixInitDispatch();
    EXPECT_EQ(status, SmallMatrixCpuIsGenuineIntel() ? SM_OK : SM_WARN_CPU_VENDOR);
    EXPECT_EQ(SmallMatrixVariantIndex.load(), SmallMatrixCpuTypeVariant(SmallMatrixDetectCpuType()));
}

// MXCSR_MASK as this processor reports it in the FXSAVE area (0 means the
// architectural default 0xFFBF). Which high bits are writable differs between
// vendors: AMD lets software set bit 17 (mask 0x2FFFF), Intel does not.
unsigned ReportedSseMask()
{
    // FXSAVE writes 512 bytes and faults unless the address is 16-byte aligned. The mask is at
    // byte offset 28.
    alignas(16) unsigned char area[512] = {};
    __asm__ __volatile__("fxsave %0" : "=m"(area));
    std::uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof mask);
    return mask != 0 ? mask : 0xFFBFu;
}

TEST(SmallMatrixCpuRunning, SseControl)
{
    const unsigned writable = ReportedSseMask();
    // MXCSR governs all later SSE arithmetic on this thread, so the starting value is kept and
    // loaded again at the end.
    const unsigned original = SmallMatrixGetSseControl();
    SmallMatrixLoadSseControl(0x1F80u | 0x6000u); // round toward zero
    // The calls that change the register return its previous value, which is how each step also
    // confirms the step before it.
    EXPECT_EQ(SmallMatrixResetSseControl(), 0x1F80u | 0x6000u);
    EXPECT_EQ(SmallMatrixGetSseControl(), 0x1F80u);
    EXPECT_EQ(SmallMatrixSetSseRounding(0x2000u), 0x1F80u);
    EXPECT_EQ(SmallMatrixGetSseControl(), 0x1F80u | 0x2000u);
    // The second argument selects the bits to replace. A value of 0 under mask 0x6000 clears the
    // rounding field and leaves the exception masks as they were.
    EXPECT_EQ(SmallMatrixSetSseControl(0, 0x6000u), 0x1F80u | 0x2000u);
    EXPECT_EQ(SmallMatrixGetSseControl(), 0x1F80u);
    // Bits the processor does not let software set are dropped, not loaded.
    SmallMatrixLoadSseControl(0xFFFF0000u | 0x1F80u);
    EXPECT_EQ(SmallMatrixGetSseControl(), 0x1F80u | (0xFFFF0000u & writable));
    // Denormals-are-zero (bit 6) sticks exactly when the processor has it.
    EXPECT_EQ(SmallMatrixCpuHasDenormalsAreZero(), (writable & 0x40u) != 0 ? 1 : 0);
    SmallMatrixLoadSseControl(0x1F80u | 0x40u);
    EXPECT_EQ(SmallMatrixGetSseControl() & 0x40u, writable & 0x40u);
    SmallMatrixLoadSseControl(original);
    EXPECT_EQ(SmallMatrixGetSseControl(), original);
}

TEST(SmallMatrixCpuRunning, X87Control)
{
    const unsigned original = SmallMatrixGetX87Control();
    // Precision control (bits 8-9) to double precision, then back.
    EXPECT_EQ(SmallMatrixSetX87Control(0x0200u, 0x0300u), original);
    EXPECT_EQ(SmallMatrixGetX87Control(), (original & ~0x0300u) | 0x0200u);
    const unsigned doublePrecision = SmallMatrixGetX87Control();
    // Asking for the precision already in force changes nothing. The next update does change it,
    // yet still returns the earlier word.
    EXPECT_EQ(SmallMatrixUpdateX87Control(0x0200u, 0x0300u), doublePrecision);
    EXPECT_EQ(SmallMatrixGetX87Control(), doublePrecision);
    EXPECT_EQ(SmallMatrixUpdateX87Control(0x0300u, 0x0300u), doublePrecision);
    EXPECT_EQ(SmallMatrixGetX87Control(), doublePrecision | 0x0300u);
    SmallMatrixLoadX87Control(static_cast<unsigned short>(original));
    EXPECT_EQ(SmallMatrixGetX87Control(), original);
    SmallMatrixClearX87Status();
    // The low six status bits are the exception flags.
    EXPECT_EQ(SmallMatrixGetX87Status() & 0x3Fu, 0u);
}
#endif

} // namespace
