// Fuzz target: VRML text through the keyword scanner, Switch nodes and mesh building.
#include <cstddef>
#include <cstdint>

#include "common/TalvexModel.h"
#include "io/ioVrmlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTalvexModel model;
    model.m_ModelProperty.mgInsertEntity(&model.m_Model, nullptr, 0);
    ioImportContext ctx;
    ctx.m_pModel = &model;
    ReadVrmlBuffer(ctx, reinterpret_cast<const char*>(data), size);
    return 0;
}
