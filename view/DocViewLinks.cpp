/*
 * Holds the one shared link table; setting it replaces every entry.
 */
#include "view/DocViewLinks.h"

namespace {
DocViewLinks g_Links;
}

void SetDocViewLinks(const DocViewLinks& links) { g_Links = links; }

const DocViewLinks& GetDocViewLinks() { return g_Links; }
