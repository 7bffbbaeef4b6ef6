#include "features/FeatureGuards.h"

int g_bHostSelectionEvents = 1;
int g_bHostSelectionSync = 1;
int g_bHostClearSelectionEvents = 1;
int g_bFeatureTreeEvents = 1;
int g_bFeatureCallbacksLive = 1;
int g_bFeatureStateChanging = 0;
int g_bFaceVisibilityEvents = 1;
