#pragma once

// Name of the geometry kernel library, as reported in diagnostics.
const char* ReKernelName();
