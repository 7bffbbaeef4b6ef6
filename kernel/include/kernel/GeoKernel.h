// GeoKernel: the geometry kernel's public headers in one include.
#pragma once

#include "kernel/ReArchive.h"
#include "kernel/ReAux.h"
#include "kernel/ReCommon.h"
#include "kernel/ReCurve.h"
#include "kernel/ReEntity.h"
#include "kernel/ReGeometry.h"
#include "kernel/ReMatrix.h"
#include "kernel/ReModel.h"
#include "kernel/ReObject.h"
#include "kernel/RePoint.h"
#include "kernel/RePointCloud.h"
#include "kernel/ReScanLine.h"
#include "kernel/ReSurface.h"
#include "kernel/ReTexture.h"
#include "kernel/ReTypes.h"
#include "kernel/ReVector.h"

