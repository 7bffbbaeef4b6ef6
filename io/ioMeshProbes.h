// Small parsers that decide how a mesh or scan file is read before its body
// is read: the binary/text STL test, IGES transformation rotation, and the
// scanners of the scanning application's XML-like text files.
#pragma once

#include <string>

#include <platform/mfc.h>

#include "kernel/RePoint.h"

// 1 when the file is a binary STL: longer than 84 bytes and exactly 84 + 50 x
// the facet count stored at byte 80.  0 also when it cannot be read.
int IsBinaryStl(const wchar_t* path);

// (r0 . p, r1 . p, r2 . p) for three row vectors of doubles.
RePoint<double> ApplyRotation3x3(const double* const rows[3], const RePoint<double>& p);

// Cuts text up to the tag and then up to the first digit (or sign directly
// before a digit); 1 when a number now starts the text.
int FindNumberAfterTag(std::wstring& text, const std::wstring& tag);

// Reads lines of the file until one, with its leading white space removed,
// is "<" [blanks] tag followed by ">", a blank, or at most one character
// before the end.  1 with that line in `line`, 0 at the end of the file.
int SkipToTagLine(CStdioFile& file, const std::wstring& tag, std::wstring& line);

// Text between the first `open` and the next `close` after it.
int ExtractDelimited(const std::wstring& text, wchar_t open, wchar_t close, std::wstring& out, int* end);

// Replaces every character that cannot belong to a number.
void BlankNonNumeric(std::wstring& text, wchar_t replacement);
