// ModelKeeper: the model container of a part document and its helpers.
#pragma once

#include "common/DatumGeometry.h"
#include "common/TalvexModel.h"
#include "common/ResourceModule.h"
#include "common/mgModelProperty.h"
#include "common/mgModelTree.h"
#include "common/utFlag.h"
#include "common/utTimer.h"
