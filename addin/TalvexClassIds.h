// The class ids of the add-in's registered classes.
#pragma once

#include <platform/com.h>

DEFINE_GUID_STR(CLSID_Reveng, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6101");
DEFINE_GUID_STR(CLSID_KestoraPart, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6102");
DEFINE_GUID_STR(CLSID_KestoraAssembly, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6103");
DEFINE_GUID_STR(CLSID_KestoraDrawing, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6104");
DEFINE_GUID_STR(CLSID_DocView, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6105");
DEFINE_GUID_STR(CLSID_TalvexMacroFeature, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6106");
DEFINE_GUID_STR(CLSID_KestoraSink, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6107");
