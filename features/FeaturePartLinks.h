// What the feature-tree manager needs of the rest of the add-in: the part
// document object of a Kestora document, its active configuration and open
// pages, texts of the resource library, bitmap paths and the status-bar
// progress.  The add-in module fills this table when it starts; entries left
// null fall back as noted.
#pragma once

#include <string>

#include "kernel/ReTypes.h"

struct IKestoraApp;
struct IKestoraDoc;
class CKestoraPart;
class ReEntity;

// The fields of a part's working state that the deletion and roll-back
// paths read and write; null pointers when the part has no such state.
struct FeatureWizardRefs {
    ReEntity** pWorkingEntity = nullptr;
    ReEntity** pWorkingSubEntity = nullptr;
    int* pModelChangedByPage = nullptr;
    int bMergePageOpen = 0;
};

struct FeaturePartLinks {
    // Kestora's application object; null: no add-in box is declared.
    IKestoraApp* (*Application)() = nullptr;
    // The part object registered for a Kestora document (document registry);
    // null: none.
    CKestoraPart* (*FindPart)(IKestoraDoc* doc) = nullptr;
    // The part's active configuration, used as an opaque key; null: no key.
    const void* (*ActiveConfiguration)(CKestoraPart* part) = nullptr;
    // Non-zero while one of the part's pages that hide entities is open
    // (surface, automatic surfacing, decomposition, extraction, mesh split).
    int (*HidingPageOpen)(CKestoraPart* part) = nullptr;
    // String `id` of the resource library; null: the library ModelKeeper loaded.
    std::wstring (*LoadText)(unsigned id) = nullptr;
    // Full path of a file of the bitmap folder; null: the file name itself.
    std::wstring (*BitmapPath)(const std::wstring& file) = nullptr;
    // Kestora's status-bar progress; null entries: no progress shown.
    void (*StartProgress)(const std::wstring& title, int lower, int upper) = nullptr;
    ReProgressCallback Progress = nullptr;
    int (*EndProgress)() = nullptr;
    // The part's working state; null: none.
    FeatureWizardRefs (*WizardRefs)(CKestoraPart* part) = nullptr;
    // Shows resource string `id` to the user in an OK message box; null: nothing shown.
    void (*TellUser)(unsigned id) = nullptr;
};

void SetFeaturePartLinks(const FeaturePartLinks& links);
const FeaturePartLinks& GetFeaturePartLinks();
