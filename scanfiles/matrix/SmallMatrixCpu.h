// Processor detection and selection of the small-matrix variant.
//
// The processor is classified into a SmallMatrixCpuType code from its CPUID
// values, and a code selects the variant index of the dispatch table.  The
// classification is a pure function of those values (so it can be checked
// for any processor); the routines without arguments read the processor the
// code runs on.  Nothing calls the selection routines at start-up: the
// variant index stays 0 unless a caller asks for a selection.
#pragma once

#include <cstdint>

enum SmallMatrixCpuType : int
{
    SM_CPU_DEFAULT = -1,
    SM_CPU_UNKNOWN = 0,
    SM_CPU_FAMILY5 = 1,
    SM_CPU_FAMILY5_MMX = 2,
    SM_CPU_FAMILY6 = 3,
    SM_CPU_FAMILY6_MMX = 4,
    SM_CPU_FAMILY6_SSE = 5,
    SM_CPU_FAMILY15_SSE2 = 6,
    SM_CPU_FAMILY15_SSE2_HTT = 7,
    SM_CPU_FAMILY15_SSE3 = 8,
    SM_CPU_FAMILY6_SSE2 = 9,
    SM_CPU_FAMILY7 = 16,
    SM_CPU_FAMILY15_NO_SSE2 = 17,
    SM_CPU_FAMILY15_SSE3_LONG_MODE = 32,
    SM_CPU_OTHER_SSE = 64,
    SM_CPU_OTHER_SSE2 = 65,
    SM_CPU_OTHER_SSE3 = 66,
};

// Results of the selection routines besides SM_OK.
inline constexpr int SM_WARN_CPU_VENDOR = 20; // no CPUID or not "GenuineIntel"; index set anyway
inline constexpr int SM_ERR_CPU_TYPE = 21;    // not a SmallMatrixCpuType code; index unchanged

// What the detection reads of the processor; every flag is 0 or 1.
struct SmallMatrixCpuFeatures
{
    int family = 0;             // leaf 1 EAX bits 8-11
    int hasMmx = 0;             // leaf 1 EDX bit 23
    int hasSse = 0;             // leaf 1 EDX bit 25
    int hasSse2 = 0;            // leaf 1 EDX bit 26
    int hasMultipleLogical = 0; // leaf 1 EDX bit 28 and EBX bits 16-23 above 1
    int hasSse3 = 0;            // leaf 1 ECX bit 0
    int hasLongMode = 0;        // leaf 0x80000001 EDX bit 29, when that leaf exists
};

// One entry of a cache-descriptor table: the low byte of `descriptor` is
// compared with the processor's descriptor bytes.  A table ends with an
// entry whose descriptor is 0.
struct SmallMatrixCacheDescriptor
{
    std::uint32_t descriptor;
    std::int32_t value;
};

// ---- Pure functions of CPUID values -----------------------------------------

// Decodes leaf 1 (EAX, EBX, ECX, EDX), the highest extended leaf (EAX of
// leaf 0x80000000) and EDX of leaf 0x80000001 (ignored when that leaf does
// not exist).
SmallMatrixCpuFeatures SmallMatrixCpuDecodeFeatures(std::uint32_t leaf1Eax, std::uint32_t leaf1Ebx,
                                                    std::uint32_t leaf1Ecx, std::uint32_t leaf1Edx,
                                                    std::uint32_t highestExtendedLeaf,
                                                    std::uint32_t extendedLeaf1Edx);

// 1 when leaf 0's EBX, EDX, ECX spell "GenuineIntel".
int SmallMatrixCpuVendorIsGenuineIntel(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx);

// The code of a processor with these properties.
SmallMatrixCpuType SmallMatrixClassifyCpu(int cpuidAvailable, int genuineIntel,
                                          const SmallMatrixCpuFeatures& features);

// The variant (0 to 3) that a code selects, or -1 when the value is not a code.
int SmallMatrixCpuTypeVariant(int type);

// Sets the variant index for a processor with these properties and returns
// SM_OK, or SM_WARN_CPU_VENDOR when it has no CPUID or another vendor.
int SmallMatrixInitDispatchFor(int cpuidAvailable, int genuineIntel,
                               const SmallMatrixCpuFeatures& features);

// Cache-size lookup on the four registers of CPUID leaf 2 (EAX, EBX, ECX,
// EDX): the value of the first table entry whose descriptor byte the
// registers report, else -1.
int SmallMatrixCacheSizeFromLeaf2(const std::uint32_t registers[4],
                                  const SmallMatrixCacheDescriptor* table);

// ---- Selection ----------------------------------------------------------------

// Sets the variant index from a code: SM_OK, or SM_ERR_CPU_TYPE for a value
// that is not a code (index unchanged).
int SmallMatrixSetCpuType(int type);

// Detects the processor and sets the variant index from its code.
int SmallMatrixInitDispatch();

// ---- The processor the code runs on -----------------------------------------

SmallMatrixCpuType SmallMatrixDetectCpuType();
void SmallMatrixCpuReadFeatures(SmallMatrixCpuFeatures* features);

int SmallMatrixCpuidAvailable();
std::uint32_t SmallMatrixCpuMaxLeaf();
int SmallMatrixCpuHasTsc();
int SmallMatrixCpuHasMmx();
int SmallMatrixCpuHasSse();
int SmallMatrixCpuHasSse2();
int SmallMatrixCpuHasMultipleLogical();
int SmallMatrixCpuHasSse3();
int SmallMatrixCpuHasLongMode();
int SmallMatrixCpuIsGenuineIntel();
std::uint64_t SmallMatrixReadTimeStamp();

// x87 control and status words (16 bits) of the calling thread.
unsigned SmallMatrixGetX87Control();
unsigned SmallMatrixSetX87Control(unsigned value, unsigned mask);
unsigned SmallMatrixUpdateX87Control(unsigned value, unsigned mask);
void SmallMatrixLoadX87Control(unsigned short word);
unsigned SmallMatrixGetX87Status();
unsigned SmallMatrixClearX87Status();

// SSE control and status register of the calling thread.
unsigned SmallMatrixGetSseControl();
unsigned SmallMatrixSetSseControl(unsigned value, unsigned mask);
unsigned SmallMatrixSetSseRounding(unsigned roundingBits);
void SmallMatrixLoadSseControl(unsigned value);
unsigned SmallMatrixResetSseControl();
int SmallMatrixCpuHasDenormalsAreZero();

int SmallMatrixCacheSizeFromDescriptors(const SmallMatrixCacheDescriptor* table);
