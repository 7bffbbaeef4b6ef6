// TalvexRes: string table, menus, dialog layouts and cursors of the add-in,
// one library per language.
#include "talvexres/TalvexRes.h"

extern "C" const wchar_t* TalvexResLanguage() { return L"english"; }
