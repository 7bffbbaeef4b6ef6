// The headless Kestora host.
#include "kestora/host.h"

const char* KestoraHostName() { return "Kestora"; }
