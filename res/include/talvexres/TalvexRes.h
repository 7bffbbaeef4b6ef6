#pragma once

// The language this copy of the resource library holds.
extern "C" const wchar_t* TalvexResLanguage();
