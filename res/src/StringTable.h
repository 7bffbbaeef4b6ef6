// The library's string table: one entry per string id, sorted by id.
#pragma once

namespace talvexres {

struct StringEntry {
    unsigned id;
    const char16_t* text;
};

extern const StringEntry kStringTable[];
extern const unsigned kStringCount;

} // namespace talvexres
