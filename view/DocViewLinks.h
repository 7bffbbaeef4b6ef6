// What a view controller needs of the rest of the add-in: the event sink on
// its view, the document object that owns it, and the view settings a part
// shares with its views.  The add-in module fills this table when it starts;
// entries left null fall back as noted.
#pragma once

#include <functional>

#include "kestora/kestora.h"

class CKestoraDocument;

// A part's settings that all its views share; all null when the document
// object is no part.
struct DocViewPartSettings {
    int* pPickFilter = nullptr;
    int* pSelectCombineMode = nullptr;
    int* pToolMode = nullptr;
};

struct DocViewLinks {
    using EventHandler = std::function<HRESULT(DISPID, DISPPARAMS*)>;
    // A sink advised on the view's events that passes each one to the
    // handler, with one reference for the caller; null: no view events.
    IDispatch* (*AdviseViewEvents)(IKestoraModelView* view, EventHandler handler) = nullptr;
    // Cuts a sink of AdviseViewEvents off its view and releases it.
    void (*UnadviseViewEvents)(IDispatch* sink) = nullptr;
    // The document object forgets the view and releases it with its
    // controller; null: the controller stays with the document.
    void (*RemoveView)(CKestoraDocument* doc, IKestoraModelView* view) = nullptr;
    // The settings of the document's part; null: none.
    DocViewPartSettings (*PartSettings)(CKestoraDocument* doc) = nullptr;
};

void SetDocViewLinks(const DocViewLinks& links);
const DocViewLinks& GetDocViewLinks();
