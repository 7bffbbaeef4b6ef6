// RePositionIndex: the exact-position index that welding, point merging and
// the coincident-point tree share.  It numbers positions; two positions are
// one when their single-precision coordinates are equal, +0 and -0 counting
// as equal.  It holds numbers only: the caller keeps the positions and shows
// the index a held number's position through at(number), a pointer to x y z.
// A position with a NaN coordinate must not be entered.
//
// Open addressing with linear probing; a slot holds the upper half of the
// position's hash beside number + 1, so most probes settle without reading a
// position.  Numbers are below 0xFFFFFFFF.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/ReParallel.h"

class RePositionIndex {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The bits that decide equality: -0 taken as +0.
    static std::uint32_t Bits(float f)
    {
        const std::uint32_t u = std::bit_cast<std::uint32_t>(f);
        return u == 0x80000000u ? 0u : u;
    }
    // A position's bits, computed once for the probes.
    struct Key {
        std::uint32_t b[3];
        explicit Key(const float* p) : b{Bits(p[0]), Bits(p[1]), Bits(p[2])} {}
        bool Of(const float* q) const { return Bits(q[0]) == b[0] && Bits(q[1]) == b[1] && Bits(q[2]) == b[2]; }
        std::uint64_t Hash() const { return Mix(b[0], b[1], b[2]); }
    };
    static std::uint64_t Hash(const float* p) { return Key(p).Hash(); }
    static bool Same(const float* a, const float* b) { return Key(a).Of(b); }
    // The hash of three integers (cell coordinates, key bits).
    static std::uint64_t Mix(std::uint64_t a, std::uint64_t b, std::uint64_t c)
    {
        std::uint64_t h = a * 0x9E3779B97F4A7C15ull;
        h ^= (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= (c + 0x165667B19E3779F9ull) * 0x94D049BB133111EBull;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return h;
    }
    // Slots for `expected` positions at most half full: a power of two, at least 16.
    static std::size_t SlotsFor(std::size_t expected)
    {
        std::size_t cap = 16;
        while (cap < expected * 2) cap <<= 1;
        return cap;
    }

    RePositionIndex() = default;
    // Room for `expected` positions without growing.  The slots are cleared
    // on `threads` threads: a large table is entered faster when its pages
    // were first touched by all of them.
    explicit RePositionIndex(std::size_t expected, int threads = 1) { Reset(expected, threads); }

    // Empties the index and makes room for `expected` positions, keeping the
    // slots it has when they are enough.
    void Reset(std::size_t expected, int threads = 1)
    {
        const std::size_t cap = SlotsFor(expected);
        if (cap > m_capacity || !m_slots) {
            m_slots.reset(new std::uint64_t[cap]);  // cleared below
            m_capacity = cap;
        }
        m_mask = cap - 1;
        m_limit = cap / 2;
        m_count = 0;
        std::uint64_t* slots = m_slots.get();
        ReRunParts(std::max(threads, 1), [&](int t) {
            const auto [b, e] = RePartRange(cap, std::max(threads, 1), t);
            std::memset(slots + b, 0, (e - b) * sizeof(std::uint64_t));
        });
    }
    void Release()
    {
        m_slots.reset();
        m_capacity = m_mask = m_limit = m_count = 0;
    }
    bool Empty() const { return m_count == 0; }

    // The number held for p's position; when none is, enters `number` for it
    // and returns that.  Grows as needed, reading held positions through at.
    template <class At>
    std::uint32_t FindOrAdd(const float* p, std::uint32_t number, At&& at)
    {
        if (m_count >= m_limit) Grow(at);  // keeps the table at most half full
        const Key key(p);
        const std::uint64_t h = key.Hash();
        const std::uint64_t tag = h & kTagMask;
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            const std::uint64_t s = m_slots[i];
            if (s == 0) {
                m_slots[i] = tag | (std::uint64_t(number) + 1);
                ++m_count;
                return number;
            }
            if ((s & kTagMask) == tag) {
                const std::uint32_t held = std::uint32_t(s) - 1;
                if (key.Of(at(held))) return held;
            }
        }
    }

    // FindOrAdd for several threads entering at once.  The index never grows
    // here: it must have been made for all the positions.  Each thread
    // publishes a position before entering its number; two threads entering
    // one position meet in the same slots and the later finds the earlier.
    template <class At>
    std::uint32_t FindOrAddShared(const float* p, std::uint32_t number, At&& at)
    {
        const Key key(p);
        const std::uint64_t h = key.Hash();
        const std::uint64_t tag = h & kTagMask;
        const std::uint64_t mine = tag | (std::uint64_t(number) + 1);
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            std::atomic_ref<std::uint64_t> entry(m_slots[i]);
            std::uint64_t s = entry.load(std::memory_order_acquire);
            if (s == 0 && entry.compare_exchange_strong(s, mine, std::memory_order_acq_rel)) return number;
            // s now holds another number's entry.
            if ((s & kTagMask) == tag) {
                const std::uint32_t held = std::uint32_t(s) - 1;
                if (key.Of(at(held))) return held;
            }
        }
    }

    // The number held for p's position, kNone when none is.
    template <class At>
    std::uint32_t Find(const float* p, At&& at) const
    {
        if (!m_slots) return kNone;
        const Key key(p);
        const std::uint64_t h = key.Hash();
        const std::uint64_t tag = h & kTagMask;
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            const std::uint64_t s = m_slots[i];
            if (s == 0) return kNone;
            if ((s & kTagMask) == tag) {
                const std::uint32_t held = std::uint32_t(s) - 1;
                if (key.Of(at(held))) return held;
            }
        }
    }

private:
    static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

    template <class At>
    void Grow(At&& at)
    {
        const std::size_t old = m_slots ? m_mask + 1 : 0;
        std::unique_ptr<std::uint64_t[]> held = std::move(m_slots);
        const std::size_t count = m_count;
        Reset(std::max<std::size_t>(old, 16));  // twice the slots of the old table
        for (std::size_t i = 0; i < old; ++i) {
            const std::uint64_t s = held[i];
            if (s == 0) continue;
            std::size_t j = Hash(at(std::uint32_t(s) - 1)) & m_mask;
            while (m_slots[j] != 0) j = (j + 1) & m_mask;
            m_slots[j] = s;
        }
        m_count = count;
    }

    std::unique_ptr<std::uint64_t[]> m_slots;
    std::size_t m_capacity = 0;  // slots allocated
    std::size_t m_mask = 0;      // slots in use - 1
    std::size_t m_limit = 0;     // numbers held before the table grows
    std::size_t m_count = 0;     // numbers held
};
