/*
 * Holds the event switches, which start enabled, and the busy state, which starts at 0.
 */
#include "features/FeatureGuards.h"

#include <platform/ui.h>

int g_bHostSelectionEvents = 1;
int g_bHostSelectionSync = 1;
int g_bHostClearSelectionEvents = 1;
int g_bFeatureTreeEvents = 1;
int g_bFeatureCallbacksLive = 1;
int g_bFeatureStateChanging = 0;
int g_bFaceVisibilityEvents = 1;
int g_bBusy = 0;

void BeginBusyCursor()
{
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // Not counted: one EndBusyCursor clears it, however many begins preceded.
    g_bBusy = 1;
}

void EndBusyCursor()
{
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    g_bBusy = 0;
}
