/*
 * Supplies the kernel's name as a constant string with static storage.
 */
#include "kernel/GeoKernel.h"

const char* ReKernelName()
{
    return "GeoKernel";
}
