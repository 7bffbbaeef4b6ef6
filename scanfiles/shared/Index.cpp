/*
 * Supplies the hash and equality callbacks that the maps in Index.h call through untyped pointers.
 * Each one casts to a fixed type or reads a fixed number of bytes, so it must be paired with a
 * matching key or value type.
 */
#include "Index.h"

#include <cstring>

std::uint32_t HashInteger(const void* key)
{
    std::uint32_t v;
    std::memcpy(&v, key, sizeof v);
    return v;
}

std::uint32_t HashText(const void* key)
{
    const auto* text = static_cast<const CText*>(key);
    const wchar_t* s = text->GetText();
    if (!s)
        return 0;
    std::uint32_t n = text->GetLength();
    std::uint32_t h = n;
    // "ab" gives 2 + 0*97 + 1*98 = 100. The first character is multiplied by 0, so texts differing
    // only there collide and EqualText separates them.
    for (std::uint32_t i = 0; i < n; ++i)
        h += i * static_cast<std::uint32_t>(s[i]);
    return h;
}

int EqualWord(const void* a, const void* b)
{
    std::uint32_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

int EqualText(const void* a, const void* b)
{
    return *static_cast<const CText*>(a) == *static_cast<const CText*>(b);
}

int EqualByte(const void* a, const void* b) { return *static_cast<const unsigned char*>(a) == *static_cast<const unsigned char*>(b); }

namespace drumlin {
int EqualRefPtr(const void* a, const void* b)
{
    // Values are CRefPtr<T>: the same held object.
    void* x;
    void* y;
    // Relies on the held pointer being the first bytes of a CRefPtr.
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}
}  // namespace drumlin
