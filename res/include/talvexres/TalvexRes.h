// TalvexRes: the per-language resource library of the add-in.
//
// Strings are kept the way a Windows string table keeps them: in blocks of 16,
// block n holding ids (n - 1) * 16 to n * 16 - 1.  A block is a run of UTF-16
// units: for each of its 16 entries a length unit followed by that many text
// units (length 0 for an id the library lacks).
#pragma once

extern "C" {

// Language folder name of this build of the library ("english").
const wchar_t* TalvexResLanguage();

// The string block `blockId` (1-based), or null when no id of that block has
// a string.  `unitCount` receives the block's length in UTF-16 units.
const char16_t* TalvexResStringBlock(unsigned blockId, unsigned* unitCount);

}

// Name of the exported block accessor, for lookup in a loaded library.
#define TALVEXRES_STRING_BLOCK_EXPORT "TalvexResStringBlock"
