#include "kernel/ReLargeBlocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "kernel/ReHugePages.h"

namespace {

constexpr std::size_t kUnit = std::size_t(2) << 20;  // blocks are whole 2 MB units

std::size_t WholeUnits(std::size_t bytes) { return (std::max<std::size_t>(bytes, 1) + kUnit - 1) / kUnit * kUnit; }

struct KeptBlocks {
    std::mutex lock;
    int reusers = 0;
    std::vector<std::pair<char*, std::size_t>> blocks;  // address and size, whole units each

    void ReleaseAll()
    {
        for (const auto& [at, size] : blocks) ::munmap(at, size);
        blocks.clear();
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
    const std::size_t want = std::min(size, WholeUnits(std::min(used, bytes)));
    std::size_t filled = 0;
    std::sort(kept.blocks.begin(), kept.blocks.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    while (filled < want && !kept.blocks.empty()) {
        auto [at, have] = kept.blocks.back();
        kept.blocks.pop_back();
        const std::size_t part = std::min(have, want - filled);
        void* moved = ::mremap(at, part, part, MREMAP_MAYMOVE | MREMAP_FIXED, block + filled);
        if (moved == MAP_FAILED) {  // left where it was: given back to the system
            ::munmap(at, have);
            continue;
        }
        if (have > part) kept.blocks.emplace_back(at + part, have - part);
        filled += part;
    }
    ReAdviseHugePages(block, size);
    return block;
}

void ReGiveLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr) return;
    const std::size_t size = WholeUnits(bytes);
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.reusers > 0) {
        try {
            kept.blocks.emplace_back(static_cast<char*>(block), size);
            return;
        } catch (...) {  // no room to note it: it goes back to the system
        }
    }
    ::munmap(block, size);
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
