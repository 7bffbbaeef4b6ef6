// Polygons of any shape, with holes, turned into GL triangles through GLU's
// tessellator.  The GLU callbacks emit the primitives GLU asks for straight
// into GL (or into the display list being compiled).
#pragma once

#include "view/uiGL.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// GLU tessellator callbacks: polygon data is the tessellator object.
void GluTessBeginCallback(GLenum type, void* data);
void GluTessVertexCallback(void* vertex, void* data);
void GluTessEndCallback(void* data);
void GluTessErrorCallback(GLenum error, void* data);

class uiTessellator_c {
public:
    uiTessellator_c();
    ~uiTessellator_c();
    uiTessellator_c(const uiTessellator_c&) = delete;
    uiTessellator_c& operator=(const uiTessellator_c&) = delete;

    // One polygon: the outer loop, then each hole (points of three doubles,
    // borrowed for the call).  Loops of fewer than three points are left out.
    void TessellatePolygon(const std::vector<std::vector<const double*>>& loops);
    // Points made where contours cross.
    void OnCombine(const GLdouble coordinates[3], void** out);
    // The last error GLU reported (0 for none) and its text.
    GLenum LastError() const { return m_nLastError; }
    const std::string& LastErrorText() const { return m_strLastError; }
    void OnError(GLenum error);

private:
    GLUtesselator* m_pTess = nullptr;
    std::vector<std::unique_ptr<std::array<GLdouble, 3>>> m_Combined;
    GLenum m_nLastError = 0;
    std::string m_strLastError;
};
