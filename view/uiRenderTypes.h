// Display modes and colours shared by the renderer's drawers.
#pragma once

#include "kernel/ReObject.h"

enum RenderDisplayMode_e {
    RDM_SHADED_EDGES = 0,    // lit faces, then edges
    RDM_SHADED = 1,          // lit faces only
    RDM_WIREFRAME = 2,       // edges only
    RDM_HIDDEN_GREYED = 3,   // edges in front of the surfaces, hidden edges grey
    RDM_HIDDEN_REMOVED = 4,  // edges in front of the surfaces only
};

inline bool IsShadedMode(int mode) { return mode == RDM_SHADED_EDGES || mode == RDM_SHADED; }
inline bool IsHiddenLineMode(int mode) { return mode == RDM_HIDDEN_GREYED || mode == RDM_HIDDEN_REMOVED; }

// Colours of selected entities and elements, of preview objects, and of
// entities highlighted from a page's list.
extern const ReColor s_SelectionColor;
extern const ReColor s_TemporaryColor;
extern const ReColor s_HighlightColor;
// Marked cloud points and the mesh defect overlay.
extern const ReColor s_MarkColor;
// Temporary point clouds.
extern const ReColor s_TemporaryCloudColor;

// A light of the view's document as the renderer takes it over: kind 1
// ambient, 4 directional (direction in view coordinates).
struct uiLight_s {
    int kind = 0;
    double diffuse = 0;
    double colour[3] = {1, 1, 1};
    double direction[3] = {0, 0, 1};
    double ambient = 0;
    double specular = 0;
};
