// utUndo: the record of one editing step of the region editor, kept to undo
// the step.  The record does not own the sub-meshes it names; the page
// decides what becomes of them when it applies or drops the record.
#pragma once

#include "kernel/ReObject.h"

#include <string>
#include <vector>

class ReSubMesh;

struct utUndoFaceSet_s {
    ReSubMesh* subMesh = nullptr;
    std::vector<int> faces;  // the faces it held before the step
};

struct utUndoColor_s {
    ReSubMesh* subMesh = nullptr;
    ReColor color;  // before the step
    std::wstring name;
};

class utUndo {
public:
    explicit utUndo(int toolMode) : m_nToolMode(toolMode) {}
    virtual ~utUndo() = default;

    std::vector<ReSubMesh*> m_Removed;  // taken out of the model by the step
    std::vector<ReSubMesh*> m_Created;  // made by the step
    std::vector<utUndoFaceSet_s> m_FaceSets;
    std::vector<utUndoColor_s> m_Colors;
    int m_nToolMode;  // the region tool of the step
};
