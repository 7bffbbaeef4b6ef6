// Process-wide switches that silence the add-in's own event handlers while
// the add-in itself drives Kestora.  Kestora raises its notifications
// synchronously inside the calls that cause them, so a handler whose switch
// is 0 knows the event is an echo of the add-in's own call.
#pragma once

// 0: the part's selection-change and selection-sync handlers do nothing.
extern int g_bHostSelectionEvents;
// 0: the part's selection-sync handler (suppressed-state copy) does nothing.
extern int g_bHostSelectionSync;
// 0: the view's clear-selection handler does nothing.
extern int g_bHostClearSelectionEvents;
// 0: the part's feature-tree handler (deleted and restored features) does nothing.
extern int g_bFeatureTreeEvents;
// 0: the macro feature's rebuild and validation callbacks skip their work.
extern int g_bFeatureCallbacksLive;
// 1 while a feature's icons are replaced: the rebuild callback answers 4, not 6.
extern int g_bFeatureStateChanging;
// 0 while the extraction code switches a host face's visibility.
extern int g_bFaceVisibilityEvents;

// 1 between BeginBusyCursor and EndBusyCursor: a long operation shows the
// wait cursor, and the view code holds back.
extern int g_bBusy;
void BeginBusyCursor();
void EndBusyCursor();

// Sets a switch to 0 for the lifetime of the object and back to 1 at its end,
// also when the scope is left by an exception.
class GuardOff {
public:
    explicit GuardOff(int& guard) : m_guard(guard) { m_guard = 0; }
    ~GuardOff() { m_guard = 1; }
    GuardOff(const GuardOff&) = delete;
    GuardOff& operator=(const GuardOff&) = delete;

private:
    int& m_guard;
};
