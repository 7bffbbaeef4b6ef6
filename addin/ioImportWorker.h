// The import entry: one data file into the bound part.  Project files are
// read on the calling thread; every other format is read by a worker thread
// while the calling thread shows the progress and polls the worker every
// 100 ms.  Afterwards meshes are cleaned and every entity read, surfaces
// excepted, gets its feature; curves leave the model.
#pragma once

#include <string>

#include <platform/wintypes.h>

#include "io/ioFileBuffer.h"

class ioPartFileReadWrite_c;

// Result: the reader's result, 0 when the file cannot be opened or no reader
// takes its extension, 1000 when memory ran out while reading.
int ioImportFile(ioPartFileReadWrite_c& io, const wchar_t* path, int unit, int option, int reserved);

// The worker's function; param is the ioFileReadWrite_c.  Picks the reader
// by the (case-blind) extension of m_pszFilePath.
UINT ioReadFileByExtension(void* param);
