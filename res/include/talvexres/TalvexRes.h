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

// The entity list control's resources in this library: dialog 704 gives the
// font of the list's items; menu 110 holds the entity menu (submenu 0, its
// position-2 item only for curves) and the list menu (submenu 1).
namespace talvexres {
inline constexpr unsigned kListFontDialog = 704;
inline constexpr unsigned kListMenu = 110;
inline constexpr unsigned kListCmdClear = 40008;
inline constexpr unsigned kListCmdDelete = 40009;
inline constexpr unsigned kListCmdReverse = 40010;
inline constexpr unsigned kListCmdShow = 40012;

// The progress dialog: its bar, its step text and its Cancel button.
inline constexpr unsigned kProgressDialog = 154;
inline constexpr int kProgressBar = 1006;
inline constexpr int kProgressText = 1007;
inline constexpr int kProgressCancel = 1035;
} // namespace talvexres
