// The class ids of the add-in's registered classes.
#pragma once

#include <platform/com.h>

// Used twice in the registry: for the class itself and, in CReveng::UpdateRegistry, as the name of
// the add-in's key. Unregistering looks for the current value only, so changing it strands entries
// written under the old one.
DEFINE_GUID_STR(CLSID_Reveng, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6101");
// The part, assembly, drawing and view ids have object map entries without a class factory.
DEFINE_GUID_STR(CLSID_KestoraPart, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6102");
DEFINE_GUID_STR(CLSID_KestoraAssembly, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6103");
DEFINE_GUID_STR(CLSID_KestoraDrawing, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6104");
DEFINE_GUID_STR(CLSID_DocView, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6105");
// Createable through the module's class factory, as are CLSID_Reveng and CLSID_KestoraSink.
DEFINE_GUID_STR(CLSID_TalvexMacroFeature, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6106");
DEFINE_GUID_STR(CLSID_KestoraSink, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6107");

// Classes registered for Kestora's sake only: the pages, the callout and
// the triad's handler (the add-in makes them itself).
DEFINE_GUID_STR(CLSID_uiREWizardPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6110");
DEFINE_GUID_STR(CLSID_uiAutoAlignPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6111");
DEFINE_GUID_STR(CLSID_uiMeshRelaxPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6112");
DEFINE_GUID_STR(CLSID_uiMeshDoctorPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6113");
DEFINE_GUID_STR(CLSID_uiSurfacePage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6114");
DEFINE_GUID_STR(CLSID_uiAutoSurfacePage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6115");
DEFINE_GUID_STR(CLSID_uiMeshDecoWizardPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6116");
DEFINE_GUID_STR(CLSID_uiMeshSmoothPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6117");
DEFINE_GUID_STR(CLSID_uiASEWizardPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6118");
DEFINE_GUID_STR(CLSID_uiCompletionWizardPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6119");
// The last digits count in hexadecimal, so 6119 is followed by 611a.
DEFINE_GUID_STR(CLSID_uiCullDataPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d611a");
DEFINE_GUID_STR(CLSID_uiMeshPrepCompPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d611b");
DEFINE_GUID_STR(CLSID_uiNoiseRemovePage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d611c");
DEFINE_GUID_STR(CLSID_uiMeshSplitPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d611d");
DEFINE_GUID_STR(CLSID_uiDeviationAnalysisPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d611e");
DEFINE_GUID_STR(CLSID_TalvexCallout, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d611f");
// Likewise 611f is followed by 6120, not 6110, which is already taken above.
DEFINE_GUID_STR(CLSID_uiCurveSectionPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6120");
DEFINE_GUID_STR(CLSID_uiMergeMeshPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6121");
DEFINE_GUID_STR(CLSID_uiAutoTrimPage, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6122");
// A further class needs an unused id here, a registry class and an object map entry in
// TalvexModule.cpp.
DEFINE_GUID_STR(CLSID_TriadManipulatorHandler, "3f1a6c20-8b4e-4d7a-9c15-0a7e5b2d6123");
