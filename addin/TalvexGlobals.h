// Process-wide state of the add-in.  Everything here is used on Kestora's
// user-interface thread only (the cancel flag and the progress pointers are
// also read by worker threads).
#pragma once

#include "addin/AddinCom.h"
#include "kestora/kestora.h"

#include <list>
#include <string>

class CReveng;
class TalvexMsgWnd;

extern CGlobalComPtr<IKestoraApp> g_pKestoraApp;
extern int g_nKestoraMajor, g_nKestoraMinor;  // Kestora's revision
extern int g_bConnected;
extern TalvexMsgWnd* g_pMsgWnd;
extern int g_bMsgWndCreated;
extern CGlobalComPtr<IKestoraDoc> g_pActivePartDoc;
extern CGlobalComPtr<IKestoraDoc> g_pFeatureCallbackDoc;
extern std::list<IKestoraDoc*> g_OnDemandDocuments;  // each holds a reference, kept at unload

// The add-in module's own handle.
HMODULE TalvexModuleHandle();
// Full path of the add-in module.
std::wstring TalvexModulePath();

// Parses Kestora's revision text ("%d.%d") into the two revision numbers;
// numbers that do not parse keep their values.
void ReadKestoraRevision(IKestoraApp* app);
// Type-library major version of the host's event interfaces.
inline WORD HostEventLibMajor() { return static_cast<WORD>(g_nKestoraMajor >= 20 ? g_nKestoraMajor : 0); }

// Asks the user through Kestora with resource string `id`.
long AskUserResource(unsigned id, long icon, long buttons);
