// The scan models a view controller draws for its document object: a part's
// own model, or the models of an assembly's part components under their
// placements (parts that have no object yet get one and load their stream).
#pragma once

#include "view/DocViewTypes.h"

#include <vector>

std::vector<DocViewModel> DocViewModelsOf(CKestoraDocument* doc);
