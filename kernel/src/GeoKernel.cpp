// GeoKernel: the geometry kernel the add-in, the model container and the list
// control link against.  Entities, value types and algorithms live in the
// neighbouring files.
#include "kernel/GeoKernel.h"

const char* ReKernelName() { return "GeoKernel"; }
