/*
 * Keeps one process-wide copy of the link table, replaced whole.
 */
#include "features/FeaturePartLinks.h"

namespace {
FeaturePartLinks g_Links;
}

void SetFeaturePartLinks(const FeaturePartLinks& links) { g_Links = links; }

const FeaturePartLinks& GetFeaturePartLinks() { return g_Links; }
