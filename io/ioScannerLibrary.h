// The scanner model-file library, DrumlinFileFormats, bound at run time the
// first time a scanner model is imported and kept until the add-in module
// unloads.
#pragma once

#include <string>

class IDrumlinFileFormats;

// True when the library is loaded and its file-formats object speaks
// interface version 2.  Looks for the library by its bare name first, then
// beside the add-in's own module (folder the caller gives, may be empty).
bool LoadFileFormatsLibrary(const std::wstring& addinFolder = std::wstring());
// The library's file-formats object after a successful load (never freed by
// us), else null.
IDrumlinFileFormats* ScannerFileFormats();
// Unloads the library (the add-in module's exit).
void FreeFileFormatsLibrary();
