/*
 * Resolves the services in use on each call, falling back to a built-in default object.
 */
#include "features/TalvexServices.h"

#include "common/ResourceModule.h"
#include "kernel/ReEntity.h"

namespace {
TalvexServices g_defaults;
TalvexServices* g_pServices = nullptr;
}

std::wstring TalvexServices::LoadText(unsigned id) { return mgLoadResourceString(id); }

void TalvexServices::SelectEntity(CKestoraDocument*, ReEntity* entity, bool select)
{
    if (entity)
        entity->SetSelected(select ? 1 : 0);
}

TalvexServices& Services() { return g_pServices ? *g_pServices : g_defaults; }

// Returns null if the defaults were in use, so passing the result back restores them.
TalvexServices* SetServices(TalvexServices* services)
{
    TalvexServices* before = g_pServices;
    g_pServices = services;
    return before;
}
