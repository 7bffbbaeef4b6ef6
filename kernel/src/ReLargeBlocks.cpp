#include "kernel/ReLargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "kernel/ReHugePages.h"

namespace {

constexpr std::size_t kUnit = std::size_t(2) << 20;  // blocks are whole 2 MB units
constexpr std::size_t kHugeFrom = kUnit;  // blocks from this size ask for huge pages
// At most this much is kept: kept pages count in the process's memory while
// they wait, beside what is allocated elsewhere meanwhile.
constexpr std::size_t kMostKept = std::size_t(256) << 20;

std::size_t WholeUnits(std::size_t bytes) { return (std::max<std::size_t>(bytes, 1) + kUnit - 1) / kUnit * kUnit; }

struct KeptBlocks {
    std::mutex lock;
    int reusers = 0;
    std::vector<std::pair<char*, std::size_t>> blocks;  // address and size, whole units each
    std::size_t bytes = 0;                               // their sizes summed

    void ReleaseAll()
    {
        for (const auto& [at, size] : blocks) ::munmap(at, size);
        blocks.clear();
        bytes = 0;
    }
};

// Never destroyed: meshes freed by static destructors at exit give blocks back.
KeptBlocks& Kept()
{
    static KeptBlocks* kept = new KeptBlocks;
    return *kept;
}

// A fresh mapping of `size` bytes (whole units) on a unit boundary, so that
// each of its units can be one huge page; nullptr when the system has none.
char* MapUnits(std::size_t size)
{
    void* raw = ::mmap(nullptr, size + kUnit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto from = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t at = (from + kUnit - 1) & ~(kUnit - 1);
    if (at > from) ::munmap(raw, at - from);
    if (const std::uintptr_t end = from + size + kUnit; end > at + size)
        ::munmap(reinterpret_cast<void*>(at + size), end - (at + size));
    return reinterpret_cast<char*>(at);
}

// The whole units at the start of a block (`size` bytes, whole units) whose
// every page is resident.  A unit written only in part holds small pages;
// moved into the next block it would take the rest of its pages one small
// fault at a time, where a fresh unit takes one huge page.
std::size_t ResidentUnits(char* block, std::size_t size)
{
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || kUnit % page != 0) return size;
    std::vector<unsigned char> resident;
    try {
        resident.resize(size / page);
    } catch (...) {  // no room to look: kept as it is
        return size;
    }
    if (::mincore(block, size, resident.data()) != 0) return size;
    const std::size_t perUnit = kUnit / page;
    std::size_t units = 0;
    for (; units < size / kUnit; ++units) {
        const unsigned char* first = resident.data() + units * perUnit;
        if (!std::all_of(first, first + perUnit, [](unsigned char p) { return (p & 1) != 0; })) break;
    }
    return units * kUnit;
}

}  // namespace

void* ReTakeLargeBlock(std::size_t bytes, std::size_t used)
{
    const std::size_t size = WholeUnits(bytes);
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    char* block = MapUnits(size);
    if (block == nullptr && !kept.blocks.empty()) {
        kept.ReleaseAll();
        block = MapUnits(size);
    }
    if (block == nullptr) throw std::bad_alloc();
    // The part to be filled takes the kept pages, largest blocks first: each
    // moves over with its pages as they are (page tables only, whole huge
    // pages where they are such).
    // Whole units only: a unit the caller fills in part would hold kept
    // pages it never uses.
    const std::size_t want = std::min(used, bytes) / kUnit * kUnit;
    std::size_t filled = 0;
    while (filled < want && !kept.blocks.empty()) {
        const auto largest = std::max_element(kept.blocks.begin(), kept.blocks.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
        auto& [at, have] = *largest;
        const std::size_t part = std::min(have, want - filled);
        void* moved = ::mremap(at, part, part, MREMAP_MAYMOVE | MREMAP_FIXED, block + filled);
        if (moved == MAP_FAILED) {  // left where it was: given back to the system
            ::munmap(at, have);
            kept.bytes -= have;
            kept.blocks.erase(largest);
            continue;
        }
        filled += part;
        kept.bytes -= part;
        if (have > part) {  // the rest stays kept where it was in the list
            at += part;
            have -= part;
        } else {
            kept.blocks.erase(largest);
        }
    }
    // Blocks of a unit and more ask for huge pages, except in the unit where
    // the caller's filling ends when less than a quarter of it is filled:
    // it stays in small pages (a huge page there would count up to 2 MB
    // never written), and so does the tail of a block whose size is not a
    // whole number of units.  From a quarter on, the one fault of a huge
    // page costs less than the hundreds of small ones.
    if (size >= kHugeFrom) {
        const std::size_t fill = std::min(used, bytes);
        const std::size_t fullUnits = fill / kUnit * kUnit;
        const bool hugeEnd = fill - fullUnits >= kUnit / 4;
        const std::size_t huge = hugeEnd ? fullUnits + kUnit : fullUnits;
        ReAdviseHugePages(block, huge, kUnit);
        const std::size_t rest = fill > fullUnits ? fullUnits + kUnit : fullUnits;
        if (bytes > rest) ReAdviseHugePages(block + rest, bytes - rest, kUnit);
    }
    return block;
}

void ReGiveLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr) return;
    const std::size_t size = WholeUnits(bytes);
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.reusers > 0 && size <= kMostKept) {
        // Only the units written in full are kept; the rest goes back now.
        const std::size_t keep = ResidentUnits(static_cast<char*>(block), size);
        if (keep < size) ::munmap(static_cast<char*>(block) + keep, size - keep);
        if (keep == 0) return;
        // Room is made by returning the blocks kept longest.
        std::size_t drop = 0, freed = 0;
        while (kept.bytes - freed + keep > kMostKept) {
            ::munmap(kept.blocks[drop].first, kept.blocks[drop].second);
            freed += kept.blocks[drop++].second;
        }
        kept.blocks.erase(kept.blocks.begin(), kept.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
        kept.bytes -= freed;
        try {
            kept.blocks.emplace_back(static_cast<char*>(block), keep);
            kept.bytes += keep;
            return;
        } catch (...) {  // no room to note it: it goes back to the system
        }
        ::munmap(block, keep);
        return;
    }
    ::munmap(block, size);
}

void ReKeepAtMost(std::size_t bytes) noexcept
{
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    std::size_t drop = 0;
    while (kept.bytes > bytes && drop < kept.blocks.size()) {
        ::munmap(kept.blocks[drop].first, kept.blocks[drop].second);
        kept.bytes -= kept.blocks[drop++].second;
    }
    kept.blocks.erase(kept.blocks.begin(), kept.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
}

ReLargeBlockReuse::ReLargeBlockReuse()
{
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    ++kept.reusers;
}

ReLargeBlockReuse::~ReLargeBlockReuse()
{
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (--kept.reusers == 0) kept.ReleaseAll();
}
