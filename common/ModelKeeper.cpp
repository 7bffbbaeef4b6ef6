// ModelKeeper: the model container of a part document (entities, names and
// groups, entity tree, temporary preview objects, marker flags).
#include "common/ModelKeeper.h"

const char* mgLibraryName() { return "ModelKeeper"; }
