// Reading one string of the resource library by id: block id / 16 + 1,
// entry id % 16 of that block.
#pragma once

#include <cstring>
#include <string>

#include "talvexres/TalvexRes.h"

namespace talvexres {

using StringBlockProc = const char16_t* (*)(unsigned blockId, unsigned* unitCount);

// Sets `text` to string `id` and returns true; returns false and leaves
// `text` empty when the library has no such string.  A block that is shorter
// than its entries claim is treated as missing the string.
inline bool FindString(StringBlockProc blockProc, unsigned id, std::wstring& text)
{
    text.clear();
    if (!blockProc)
        return false;
    unsigned count = 0;
    const char16_t* block = blockProc(id / 16 + 1, &count);
    if (!block)
        return false;
    unsigned pos = 0;
    for (unsigned entry = 0; entry < id % 16; ++entry) {
        if (pos >= count)
            return false;
        pos += 1u + block[pos];
    }
    if (pos >= count)
        return false;
    const unsigned length = block[pos];
    if (length == 0 || pos + 1u + length > count)
        return false;
    // Join surrogate pairs so that one wchar_t holds one code point.
    for (unsigned i = pos + 1; i < pos + 1 + length; ++i) {
        char32_t c = block[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < pos + 1 + length && block[i + 1] >= 0xDC00 && block[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (block[++i] - 0xDC00);
        text.push_back(static_cast<wchar_t>(c));
    }
    return true;
}

} // namespace talvexres

#include "platform/dll.h"

namespace talvexres {

// The string-block accessor of a loaded resource library, or null.
inline StringBlockProc StringBlockProcOf(HMODULE module)
{
    if (!module)
        return nullptr;
    FARPROC found = GetProcAddress(module, TALVEXRES_STRING_BLOCK_EXPORT);
    StringBlockProc proc = nullptr;
    static_assert(sizeof(proc) == sizeof(found));
    std::memcpy(&proc, &found, sizeof(proc));
    return proc;
}

// String `id` of a loaded resource library (a handle from LoadLibraryW).
inline bool LoadModuleString(HMODULE module, unsigned id, std::wstring& text)
{
    text.clear();
    return FindString(StringBlockProcOf(module), id, text);
}

} // namespace talvexres
