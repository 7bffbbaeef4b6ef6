// Processor detection, variant selection and the processor routines beside
// them.
#include "SmallMatrixCpu.h"

#include "SmallMatrixDispatch.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Identifies the processor through CPUID, sorts it into a type, and maps that type to a variant
// index from 0 to 3, stored in the process-wide SmallMatrixVariantIndex. The decoding and
// classifying functions work only on the values passed in, so they can be run for a processor
// other than the present one; the functions further down read the real registers and feed them.
// Further routines read and change the x87 and SSE control words and look up a cache value in a
// caller's table. On other architectures the hardware reads yield 0 and the loads do nothing.
#define SMALLMATRIX_X86 1
#include <cpuid.h>
#include <x86intrin.h>
#include <xmmintrin.h>
#else
#define SMALLMATRIX_X86 0
#endif

namespace
{

inline int Bit(std::uint32_t value, int bit)
{
    return static_cast<int>((value >> bit) & 1u);
}

struct CpuidRegisters
{
    // The zero defaults are what callers see when no CPUID instruction is compiled in, so each
    // feature bit then reads as absent.
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegisters Cpuid(std::uint32_t leaf)
{
    CpuidRegisters r;
#if SMALLMATRIX_X86
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

CpuidRegisters Leaf1()
{
    return SmallMatrixCpuidAvailable() ? Cpuid(1) : CpuidRegisters{};
}

#if SMALLMATRIX_X86
// Bits of MXCSR that this processor lets software set; loading any other bit
// would fault, so they are dropped from every value loaded here.
unsigned SseWritableMask()
{
    // FXSAVE writes a 512-byte image and faults unless its address is 16-byte aligned.
    alignas(16) unsigned char area[512];
    std::memset(area, 0, sizeof area);
    __asm__ __volatile__("fxsave %0" : "=m"(area));
    std::uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof mask);
    // The mask sits at byte 28 of the image. Processors that report none leave 0 there, and the
    // default 0xFFBF then applies, which has bit 6 clear.
    return mask != 0 ? mask : 0xFFBFu;
}
#endif

} // namespace

// ---- Pure functions ---------------------------------------------------------

SmallMatrixCpuFeatures SmallMatrixCpuDecodeFeatures(std::uint32_t leaf1Eax, std::uint32_t leaf1Ebx,
                                                    std::uint32_t leaf1Ecx, std::uint32_t leaf1Edx,
                                                    std::uint32_t highestExtendedLeaf,
                                                    std::uint32_t extendedLeaf1Edx)
{
    SmallMatrixCpuFeatures f;
    // Only the four base family bits are taken; the extended family field is not added. For
    // example, EAX 0x000306A9 shifted by 8 is 0x306, whose low four bits give family 6.
    f.family = static_cast<int>((leaf1Eax >> 8) & 0xFu);
    f.hasMmx = Bit(leaf1Edx, 23);
    f.hasSse = Bit(leaf1Edx, 25);
    f.hasSse2 = Bit(leaf1Edx, 26);
    // Bit 28 alone is not enough: the count in EBX bits 16 to 23 must also exceed 1. EBX
    // 0x00020800 gives 2 and passes, while 0x00010800 gives 1 and does not.
    f.hasMultipleLogical = (Bit(leaf1Edx, 28) && ((leaf1Ebx >> 16) & 0xFFu) > 1) ? 1 : 0;
    f.hasSse3 = Bit(leaf1Ecx, 0);
    // The extended EDX value means something only if the processor reports that leaf, so a lower
    // maximum forces 0.
    f.hasLongMode = highestExtendedLeaf >= 0x80000001u ? Bit(extendedLeaf1Edx, 29) : 0;
    return f;
}

int SmallMatrixCpuVendorIsGenuineIntel(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx)
{
    // CPUID spreads the name over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel". The buffer
    // has no terminator, hence the comparison of exactly 12 bytes.
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

SmallMatrixCpuType SmallMatrixClassifyCpu(int cpuidAvailable, int genuineIntel,
                                          const SmallMatrixCpuFeatures& f)
{
    if (!cpuidAvailable)
        return SM_CPU_UNKNOWN;
    if (genuineIntel)
    {
        // For a genuine Intel processor the family is decided first and the features only refine
        // it; a family without a case is unknown, whatever its features.
        switch (f.family)
        {
        case 7:
            return SM_CPU_FAMILY7;
        case 15:
            if (!f.hasSse2)
                return SM_CPU_FAMILY15_NO_SSE2;
            // SSE3 is tested before multiple logical processors, so the latter matters only for a
            // family 15 processor without SSE3.
            if (f.hasSse3)
                return f.hasLongMode ? SM_CPU_FAMILY15_SSE3_LONG_MODE : SM_CPU_FAMILY15_SSE3;
            return f.hasMultipleLogical ? SM_CPU_FAMILY15_SSE2_HTT : SM_CPU_FAMILY15_SSE2;
        case 5:
            return f.hasMmx ? SM_CPU_FAMILY5_MMX : SM_CPU_FAMILY5;
        case 6:
            // The richest set is tested first, since a processor with SSE2 normally reports SSE
            // and MMX too. SSE3 is not consulted here, so family 6 reaches variant 2 at most.
            if (f.hasSse2)
                return SM_CPU_FAMILY6_SSE2;
            if (f.hasSse)
                return SM_CPU_FAMILY6_SSE;
            return f.hasMmx ? SM_CPU_FAMILY6_MMX : SM_CPU_FAMILY6;
        default:
            return SM_CPU_UNKNOWN;
        }
    }
    // Other vendors are sorted by features alone, highest first; their family number plays no
    // part.
    if (f.hasSse3)
        return SM_CPU_OTHER_SSE3;
    if (f.hasSse2)
        return SM_CPU_OTHER_SSE2;
    if (f.hasSse)
        return SM_CPU_OTHER_SSE;
    return SM_CPU_UNKNOWN;
}

int SmallMatrixCpuTypeVariant(int type)
{
    // Several types share a variant, and -1 marks a value that is no known type. Each type the
    // classifier can return has a case here, so a new type needs one as well.
    switch (type)
    {
    case SM_CPU_DEFAULT:
    case SM_CPU_UNKNOWN:
    case SM_CPU_FAMILY5:
    case SM_CPU_FAMILY5_MMX:
    case SM_CPU_FAMILY6:
    case SM_CPU_FAMILY6_MMX:
        return 0;
    case SM_CPU_FAMILY6_SSE:
    case SM_CPU_FAMILY7:
    case SM_CPU_FAMILY15_NO_SSE2:
    case SM_CPU_OTHER_SSE:
        return 1;
    case SM_CPU_FAMILY15_SSE2:
    case SM_CPU_FAMILY15_SSE2_HTT:
    case SM_CPU_FAMILY6_SSE2:
    case SM_CPU_OTHER_SSE2:
        return 2;
    case SM_CPU_FAMILY15_SSE3:
    case SM_CPU_FAMILY15_SSE3_LONG_MODE:
    case SM_CPU_OTHER_SSE3:
        return 3;
    default:
        return -1;
    }
}

int SmallMatrixInitDispatchFor(int cpuidAvailable, int genuineIntel,
                               const SmallMatrixCpuFeatures& features)
{
    const int variant =
        SmallMatrixCpuTypeVariant(SmallMatrixClassifyCpu(cpuidAvailable, genuineIntel, features));
    // A negative variant would be no valid index, so it falls back to 0. Relaxed order keeps the
    // store atomic but orders no other memory around it.
    SmallMatrixVariantIndex.store(variant < 0 ? 0 : variant, std::memory_order_relaxed);
    // The warning does not mean that selection failed: a processor of another vendor with SSE3
    // still gets variant 3 stored along with this status.
    return (cpuidAvailable && genuineIntel) ? SM_OK : SM_WARN_CPU_VENDOR;
}

int SmallMatrixCacheSizeFromLeaf2(const std::uint32_t registers[4],
                                  const SmallMatrixCacheDescriptor* table)
{
    // The low byte of EAX says how often leaf 2 must be queried. Only a single query is handled,
    // so another count gives -1.
    if ((registers[0] & 0xFFu) != 1)
        return -1;
    // Fifteen is the most that can be collected: three bytes from EAX and four from each of the
    // other three registers.
    unsigned char bytes[15];
    int count = 0;
    for (int r = 0; r < 4; ++r)
    {
        const std::uint32_t value = registers[r];
        // A set top bit marks a register without valid descriptors, so all its bytes are skipped.
        if ((value & 0x80000000u) != 0 || value == 0)
            continue;
        // EAX's low byte is the repeat count, not a descriptor.
        for (int b = (r == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = static_cast<unsigned char>(value >> (8 * b));
    }
    if (count == 0 || table == nullptr)
        return -1;
    // The table ends at an entry with descriptor 0. Its order sets the priority: with bytes 0x50
    // and 0x5B collected, a table listing 0x5B first returns that entry's value, wherever the
    // bytes stood in the registers.
    for (const SmallMatrixCacheDescriptor* entry = table; entry->descriptor != 0; ++entry)
    {
        const unsigned char wanted = static_cast<unsigned char>(entry->descriptor & 0xFFu);
        for (int i = 0; i < count; ++i)
            if (bytes[i] == wanted)
                return entry->value;
    }
    return -1;
}

// ---- Selection ----------------------------------------------------------------

int SmallMatrixSetCpuType(int type)
{
    const int variant = SmallMatrixCpuTypeVariant(type);
    // An unknown type leaves the stored index as it was. A known one is taken as given, without
    // looking at the running processor.
    if (variant < 0)
        return SM_ERR_CPU_TYPE;
    SmallMatrixVariantIndex.store(variant, std::memory_order_relaxed);
    return SM_OK;
}

int SmallMatrixInitDispatch()
{
    const int available = SmallMatrixCpuidAvailable();
    SmallMatrixCpuFeatures features;
    if (available)
        SmallMatrixCpuReadFeatures(&features);
    // Without CPUID the features are never filled in, which is harmless because the classifier
    // returns before it reads them.
    return SmallMatrixInitDispatchFor(available, available ? SmallMatrixCpuIsGenuineIntel() : 0,
                                      features);
}

// ---- The running processor ---------------------------------------------------

SmallMatrixCpuType SmallMatrixDetectCpuType()
{
    // Reports the type only; unlike SmallMatrixInitDispatch, it leaves the variant index alone.
    if (!SmallMatrixCpuidAvailable())
        return SM_CPU_UNKNOWN;
    SmallMatrixCpuFeatures features;
    SmallMatrixCpuReadFeatures(&features);
    return SmallMatrixClassifyCpu(1, SmallMatrixCpuIsGenuineIntel(), features);
}

void SmallMatrixCpuReadFeatures(SmallMatrixCpuFeatures* features)
{
    if (features == nullptr)
        return;
    const CpuidRegisters leaf1 = Leaf1();
    std::uint32_t highest = 0;
    std::uint32_t extendedEdx = 0;
    if (SmallMatrixCpuidAvailable())
    {
        // The highest extended leaf has to be known before leaf 0x80000001 is queried, and the
        // decoder checks the same limit again.
        highest = Cpuid(0x80000000u).eax;
        if (highest >= 0x80000001u)
            extendedEdx = Cpuid(0x80000001u).edx;
    }
    *features = SmallMatrixCpuDecodeFeatures(leaf1.eax, leaf1.ebx, leaf1.ecx, leaf1.edx, highest,
                                             extendedEdx);
}

int SmallMatrixCpuidAvailable()
{
#if defined(__x86_64__)
    // Flip the ID bit (21) of RFLAGS and see whether it sticks.  The stack
    // pointer is moved below the red zone first, where the compiler may keep
    // locals of this function.
    unsigned long original = 0;
    unsigned long flipped = 0;
    // The first operand keeps the original flags, the second is the flipped copy that is loaded
    // and read back, and the final push and pop restore the original. Both must be registers,
    // because an address relative to the stack pointer would be off while that pointer is moved.
    __asm__ __volatile__("sub $128, %%rsp\n\t"
                         "pushfq\n\t"
                         "pop %0\n\t"
                         "mov %0, %1\n\t"
                         "xor $0x200000, %1\n\t"
                         "push %1\n\t"
                         "popfq\n\t"
                         "pushfq\n\t"
                         "pop %1\n\t"
                         "push %0\n\t"
                         "popfq\n\t"
                         "add $128, %%rsp"
                         : "=&r"(original), "=&r"(flipped)
                         :
                         : "cc", "memory");
    // If the flip held, the two values differ in bit 21 and the XOR leaves 0x200000; if the bit
    // snapped back, it leaves 0 there.
    return ((original ^ flipped) & 0x200000ul) != 0 ? 1 : 0;
#elif defined(__i386__)
    // The compiler's helper makes its own test for CPUID on 32-bit processors and returns 0 if it
    // is missing.
    return __get_cpuid_max(0, nullptr) != 0 ? 1 : 0;
#else
    return 0;
#endif
}

std::uint32_t SmallMatrixCpuMaxLeaf()
{
    return SmallMatrixCpuidAvailable() ? Cpuid(0).eax : 0;
}

int SmallMatrixCpuHasTsc()
{
    return Bit(Leaf1().edx, 4);
}

int SmallMatrixCpuHasMmx()
{
    return Bit(Leaf1().edx, 23);
}

int SmallMatrixCpuHasSse()
{
    return Bit(Leaf1().edx, 25);
}

int SmallMatrixCpuHasSse2()
{
    return Bit(Leaf1().edx, 26);
}

int SmallMatrixCpuHasMultipleLogical()
{
    // Goes through the full decoder because the answer needs the logical processor count as well
    // as the feature bit.
    SmallMatrixCpuFeatures features;
    SmallMatrixCpuReadFeatures(&features);
    return features.hasMultipleLogical;
}

int SmallMatrixCpuHasSse3()
{
    return Bit(Leaf1().ecx, 0);
}

int SmallMatrixCpuHasLongMode()
{
    SmallMatrixCpuFeatures features;
    SmallMatrixCpuReadFeatures(&features);
    return features.hasLongMode;
}

int SmallMatrixCpuIsGenuineIntel()
{
    if (!SmallMatrixCpuidAvailable())
        return 0;
    const CpuidRegisters leaf0 = Cpuid(0);
    return SmallMatrixCpuVendorIsGenuineIntel(leaf0.ebx, leaf0.edx, leaf0.ecx);
}

std::uint64_t SmallMatrixReadTimeStamp()
{
#if SMALLMATRIX_X86
    // RDTSC does not wait for earlier instructions to finish, so very short intervals measured
    // with it are blurred.
    return __rdtsc();
#else
    return 0;
#endif
}

unsigned SmallMatrixGetX87Control()
{
#if SMALLMATRIX_X86
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
#else
    return 0;
#endif
}

void SmallMatrixLoadX87Control(unsigned short word)
{
#if SMALLMATRIX_X86
    __asm__ __volatile__("fldcw %0" : : "m"(word));
#else
    (void)word;
#endif
}

unsigned SmallMatrixSetX87Control(unsigned value, unsigned mask)
{
    const unsigned old = SmallMatrixGetX87Control();
    // Only bits inside the mask change. With old 0x037F and both value and mask 0x0C00, the word
    // loaded is 0x0F7F. The old word is returned so that a caller can restore it.
    SmallMatrixLoadX87Control(static_cast<unsigned short>((old & ~mask) | (value & mask)));
    return old;
}

unsigned SmallMatrixUpdateX87Control(unsigned value, unsigned mask)
{
    const unsigned old = SmallMatrixGetX87Control();
    // Skips the load when the field already matches. Here value is not masked, so it must have no
    // bits outside mask; a stray bit would defeat the comparison and be merged into the word.
    if ((old & mask) != value)
        SmallMatrixLoadX87Control(static_cast<unsigned short>((old & ~mask) | value));
    return old;
}

unsigned SmallMatrixGetX87Status()
{
#if SMALLMATRIX_X86
    unsigned short word = 0;
    __asm__ __volatile__("fnstsw %0" : "=m"(word));
    return word;
#else
    return 0;
#endif
}

unsigned SmallMatrixClearX87Status()
{
    // The status is read before the clear, as FNCLEX wipes the exception flags that the caller
    // gets back.
    const unsigned status = SmallMatrixGetX87Status();
#if SMALLMATRIX_X86
    __asm__ __volatile__("fnclex");
#endif
    return status;
}

unsigned SmallMatrixGetSseControl()
{
#if SMALLMATRIX_X86
    return _mm_getcsr();
#else
    return 0;
#endif
}

void SmallMatrixLoadSseControl(unsigned value)
{
#if SMALLMATRIX_X86
    _mm_setcsr(value & SseWritableMask());
#else
    (void)value;
#endif
}

unsigned SmallMatrixSetSseControl(unsigned value, unsigned mask)
{
    const unsigned old = SmallMatrixGetSseControl();
    SmallMatrixLoadSseControl((old & ~mask) | (value & mask));
    return old;
}

unsigned SmallMatrixSetSseRounding(unsigned roundingBits)
{
    const unsigned old = SmallMatrixGetSseControl();
    // The argument must already be in position within 0x6000: 0, 0x2000, 0x4000 or 0x6000. From
    // 0x1F80, passing 0x6000 loads 0x7F80; an unchanged mode costs no load.
    if ((old & 0x6000u) != roundingBits)
        SmallMatrixLoadSseControl((old & ~0x6000u) | roundingBits);
    return old;
}

unsigned SmallMatrixResetSseControl()
{
    const unsigned old = SmallMatrixGetSseControl();
    // This is the MXCSR power-on value: all exceptions masked, their flags clear, rounding to
    // nearest.
    SmallMatrixLoadSseControl(0x1F80u);
    return old;
}

int SmallMatrixCpuHasDenormalsAreZero()
{
#if SMALLMATRIX_X86
    // The default mask (no MXCSR_MASK reported) leaves denormals-are-zero out.
    return (SseWritableMask() & 0x40u) != 0 ? 1 : 0;
#else
    return 0;
#endif
}

int SmallMatrixCacheSizeFromDescriptors(const SmallMatrixCacheDescriptor* table)
{
    if (!SmallMatrixCpuidAvailable() || SmallMatrixCpuMaxLeaf() < 2)
        return -1;
    const CpuidRegisters leaf2 = Cpuid(2);
    // The order matters: the decoder treats element 0 as EAX and leaves out its low byte.
    const std::uint32_t registers[4] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
    return SmallMatrixCacheSizeFromLeaf2(registers, table);
}
