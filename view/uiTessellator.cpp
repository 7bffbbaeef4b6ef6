/*
 * Turns polygon loops, holes included, into GL primitives through the GLU tessellator.
 * TessellatePolygon feeds the contours in, and GLU answers by calling the free callbacks, which
 * send glBegin, glVertex and glEnd straight to GL. The object travels along as the polygon data,
 * so that combine and error callbacks can reach it.
 */
#include "view/uiTessellator.h"

#include <cmath>

namespace {

using TessCallback = void (*)();

void CombineCallback(const GLdouble coordinates[3], void*[4], const GLfloat[4], void** out, void* data)
{
    static_cast<uiTessellator_c*>(data)->OnCombine(coordinates, out);
}

}  // namespace

void GluTessBeginCallback(GLenum type, void*) { glBegin(type); }

void GluTessVertexCallback(void* vertex, void*)
{
    const auto* p = static_cast<const GLdouble*>(vertex);
    glVertex3dv(p);
}

void GluTessEndCallback(void*) { glEnd(); }

void GluTessErrorCallback(GLenum error, void* data)
{
    static_cast<uiTessellator_c*>(data)->OnError(error);
}

uiTessellator_c::uiTessellator_c() : m_pTess(gluNewTess())
{
    if (!m_pTess)
        return;
    // Only the _DATA callbacks receive the pointer given to gluTessBeginPolygon, which the error
    // and combine ones cast back to this class.
    gluTessCallback(m_pTess, GLU_TESS_BEGIN_DATA, reinterpret_cast<TessCallback>(&GluTessBeginCallback));
    gluTessCallback(m_pTess, GLU_TESS_VERTEX_DATA, reinterpret_cast<TessCallback>(&GluTessVertexCallback));
    gluTessCallback(m_pTess, GLU_TESS_END_DATA, reinterpret_cast<TessCallback>(&GluTessEndCallback));
    gluTessCallback(m_pTess, GLU_TESS_ERROR_DATA, reinterpret_cast<TessCallback>(&GluTessErrorCallback));
    gluTessCallback(m_pTess, GLU_TESS_COMBINE_DATA, reinterpret_cast<TessCallback>(&CombineCallback));
}

uiTessellator_c::~uiTessellator_c()
{
    if (m_pTess)
        gluDeleteTess(m_pTess);
}

// GLU needs a new vertex where contours cross. It keeps the pointer until the primitives are
// emitted, so m_Combined owns the point; each has its own allocation and stays put when the vector
// grows.
void uiTessellator_c::OnCombine(const GLdouble coordinates[3], void** out)
{
    auto point = std::make_unique<std::array<GLdouble, 3>>();
    (*point)[0] = coordinates[0];
    (*point)[1] = coordinates[1];
    (*point)[2] = coordinates[2];
    *out = point->data();
    m_Combined.push_back(std::move(point));
}

void uiTessellator_c::OnError(GLenum error)
{
    m_nLastError = error;
    const GLubyte* text = gluErrorString(error);
    m_strLastError = text ? reinterpret_cast<const char*>(text) : "";
}

void uiTessellator_c::TessellatePolygon(const std::vector<std::vector<const double*>>& loops)
{
    // A short first loop drops the whole polygon, as does one bad point anywhere; a later short
    // loop is merely skipped.
    if (!m_pTess || loops.empty() || loops.front().size() < 3)
        return;
    for (const auto& loop : loops)
        for (const double* p : loop)
            if (!p || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return;
    // GLU takes the coordinates by non-const pointer and copies them.
    std::vector<std::array<GLdouble, 3>> copies;
    std::size_t total = 0;
    for (const auto& loop : loops)
        total += loop.size();
    // GLU holds pointers into copies until gluTessEndPolygon, so the vector must not reallocate
    // while it is filled.
    copies.reserve(total);
    gluTessBeginPolygon(m_pTess, this);
    for (const auto& loop : loops) {
        if (loop.size() < 3)
            continue;
        gluTessBeginContour(m_pTess);
        for (const double* p : loop) {
            copies.push_back({p[0], p[1], p[2]});
            gluTessVertex(m_pTess, copies.back().data(), copies.back().data());
        }
        gluTessEndContour(m_pTess);
    }
    gluTessEndPolygon(m_pTess);
}
