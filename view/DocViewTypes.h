// What a part shares with its view controllers: the scan models they draw,
// the last plane section, the selection box and the view settings (the
// add-in hands them out through TalvexServices).
#pragma once

#include "features/TalvexServices.h"
#include "kernel/ReGeometry.h"
#include "kernel/RePoint.h"
#include "kestora/kestora.h"

#include <cstdint>
#include <vector>

class CTalvexModel;

// A scan model a view draws: the part's own, or a component's under its
// placement in an assembly (a column-major GL matrix).
struct DocViewModel {
    CTalvexModel* pModel = nullptr;
    bool bPlaced = false;
    double adPlacement[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The last plane section of a part's shown meshes: its plane, a signature
// of the meshes it was cut from (their identity, sizes and geometry) and
// its points.
struct DocViewSectionCache {
    bool bValid = false;
    double adPlane[4] = {0, 0, 0, 0};
    std::uint64_t nSignature = 0;
    std::vector<RePoint<double>> points;
};

// The part's selection box: a box in the eye coordinates of the view in
// which a rectangle selection made it, with that view's matrices.  Flags of
// the box: shown, selected (a handle is dragged), and kSelectionBoxWanted
// (the next rectangle selection makes the box and shows its handles).
struct DocViewSelectionBox {
    ReBox box;
    double adModelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double adProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int anViewport[4] = {0, 0, 1, 1};
    // The rectangle was dragged left to right: the box keeps what lies
    // wholly inside it.
    int bEnclosedOnly = 0;
};
constexpr DWORD kSelectionBoxWanted = RE_FLAG_CLASS_SPECIFIC;

// A part's settings that all its views share; all null when the document
// object is no part.
struct DocViewPartSettings {
    DocViewSectionCache* pSectionCache = nullptr;
    int* pPickFilter = nullptr;
    int* pSelectCombineMode = nullptr;
    int* pToolMode = nullptr;
    DocViewSelectionBox* pSelectionBox = nullptr;
};
