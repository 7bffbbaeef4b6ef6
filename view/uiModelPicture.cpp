/*
 * Keeps a copy of the drawn colour and depth, with the host's own pixels beneath it, so that an
 * unchanged model can be blitted back instead of drawn again. A frame first calls ReadHost, then
 * Matches. On a match Restore puts the picture back; otherwise the caller draws the model and
 * calls Keep, which reads the result and takes over the host pixels. The model's pixels are told
 * from the host's by comparing the two sets of arrays, so these must stay the same size and in
 * step.
 */
#include "view/uiModelPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Saves and restores the buffer bindings and pixel-store state the copies
// change; the caller's attribute groups stay as they were.
class PixelStateScope {
public:
    PixelStateScope()
    {
        // The bindings are queried by hand and bound again in the destructor; the attribute stacks
        // take care of the pixel-store values, masks, enables and texture binding.
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_Read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_Draw);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_Pack);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_Unpack);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_SCISSOR_BIT |
                     GL_ENABLE_BIT | GL_PIXEL_MODE_BIT | GL_TEXTURE_BIT);
        // With a pixel buffer bound, GL would take the vectors' data pointers as offsets into that
        // buffer.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        for (GLenum alignment : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT})
            glPixelStorei(alignment, 4);
        for (GLenum zero : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES,
                            GL_PACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                            GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST})
            glPixelStorei(zero, 0);
        // The scissor test also clips blits, so a scissor box left on by the caller would cut the
        // copied picture.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(1, 1, 1, 1);
        glDepthMask(1);
        glStencilMask(~0u);
    }
    ~PixelStateScope()
    {
        glPopAttrib();
        glPopClientAttrib();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_Pack));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_Unpack));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_Read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_Draw));
    }
    PixelStateScope(const PixelStateScope&) = delete;
    PixelStateScope& operator=(const PixelStateScope&) = delete;
    // The framebuffer the caller draws into (the view's own).
    GLuint Draw() const { return static_cast<GLuint>(m_Draw); }

private:
    GLint m_Read = 0, m_Draw = 0, m_Pack = 0, m_Unpack = 0;
};

void ClearErrors()
{
    // Each call returns and clears one error flag, so several may be waiting. The bound ends the
    // loop even if GL keeps reporting an error.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Colour (RGBA bytes) and depth-stencil (24 + 8) of a rectangle of the
// framebuffer bound for reading.
bool ReadRectangle(const GLint* r, std::vector<std::uint32_t>& colour, std::vector<std::uint32_t>& depth)
{
    const std::size_t n = static_cast<std::size_t>(r[2]) * static_cast<std::size_t>(r[3]);
    colour.resize(n);
    depth.resize(n);
    glReadPixels(r[0], r[1], r[2], r[3], GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
    glReadPixels(r[0], r[1], r[2], r[3], GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, depth.data());
    // Errors raised earlier would count as a failed read, so callers run ClearErrors first.
    return glGetError() == GL_NO_ERROR;
}

bool SameWords(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(std::uint32_t)) == 0;
}

}  // namespace

bool uiModelPicture_c::ReadHost()
{
    glGetIntegerv(GL_VIEWPORT, m_ReadViewport);
    if (m_ReadViewport[2] <= 0 || m_ReadViewport[3] <= 0)
        return false;
    PixelStateScope scope;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scope.Draw());
    ClearErrors();
    if (!ReadRectangle(m_ReadViewport, m_ReadColour, m_ReadDepth)) {
        // Empty read arrays mean that no host content is at hand: Matches and Keep both refuse to
        // work with them.
        m_ReadColour.clear();
        m_ReadDepth.clear();
        return false;
    }
    return true;
}

bool uiModelPicture_c::Matches(std::uint64_t key, const DepthMap& depth)
{
    if (!m_bValid || key != m_nKey || m_ReadColour.empty() ||
        !std::equal(m_ReadViewport, m_ReadViewport + 4, m_Viewport) || m_HostColour.size() != m_ReadColour.size() ||
        m_HostDepth.size() != m_ReadDepth.size())
        return false;
    // Two maps that are both NaN count as the same and need identical depths. MoveDepths turns NaN
    // down, since the ratio or an offset is then not finite.
    if (m_DepthMap.Same(depth))
        return SameWords(m_HostDepth, m_ReadDepth);
    if (MoveDepths(depth))
        return true;
    m_bValid = false;
    return false;
}

bool uiModelPicture_c::MoveDepths(const DepthMap& depth)
{
    // Window depth w = (z_ndc + 1) / 2 over 2^24 - 1 steps; the eye's z of
    // a kept depth goes through the new map.  Only a map that spreads the
    // depths no further apart keeps each moved depth within a step of one
    // drawn anew.
    const double a = m_DepthMap.scale, b = m_DepthMap.offset, c = depth.scale, d = depth.offset;
    // The old depth gives z = (2w - 1 - b) / a, and the new one is c z + d, so only the ratio c /
    // a is needed. With ratio 0.5 and both offsets 0, w = 0.75 becomes (0.5 * 0.5 + 1) / 2 =
    // 0.625. A ratio above 1 would enlarge the rounding error already in the kept depth.
    const double ratio = c / a;
    if (!std::isfinite(ratio) || !std::isfinite(b) || !std::isfinite(d) || !(ratio > 0) || ratio > 1)
        return false;
    constexpr double steps = 16777215.0;
    constexpr std::uint32_t cleared = 0xffffffu;
    const auto move = [&](std::uint32_t packed) {
        // Depth fills the upper 24 bits and stencil the lower 8. The farthest depth is returned
        // unmoved, and the stencil is carried over as it is.
        const std::uint32_t z = packed >> 8;
        if (z == cleared)
            return packed;
        const double w = (ratio * (2 * (z / steps) - 1 - b) + d + 1) / 2;
        const double moved = std::nearbyint(std::clamp(w, 0.0, 1.0) * steps);
        return static_cast<std::uint32_t>(moved) << 8 | (packed & 0xffu);
    };
    // The whole host is checked before anything is changed, so a mismatch leaves the kept arrays
    // as they were. Stencils must be equal; depths may differ by one step, taken larger minus
    // smaller because they are unsigned.
    for (std::size_t i = 0; i < m_HostDepth.size(); ++i) {
        const std::uint32_t was = move(m_HostDepth[i]), now = m_ReadDepth[i];
        const std::uint32_t x = was >> 8, y = now >> 8;
        if ((was & 0xffu) != (now & 0xffu) || (x > y ? x - y : y - x) > 1)
            return false;
    }
    // The host's depth as read stands for its moved one; the model's
    // depths move where it drew, and take the host's where it did not.
    for (std::size_t i = 0; i < m_Depth.size(); ++i)
        m_Depth[i] = m_Depth[i] == m_HostDepth[i] ? m_ReadDepth[i] : move(m_Depth[i]);
    // The host's depth is replaced only now, because the loop above needs the old values to tell
    // where the model drew. Untouched pixels equal the new host depth again, which the test in
    // Restore relies on.
    m_HostDepth = m_ReadDepth;
    m_DepthMap = depth;
    PixelStateScope scope;
    ClearErrors();
    Upload(m_nDepth, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, m_Depth);
    return glGetError() == GL_NO_ERROR;
}

bool uiModelPicture_c::EnsureTarget(int width, int height)
{
    if (m_nFramebuffer && width == m_nWidth && height == m_nHeight)
        return true;
    // This also empties the kept pixel arrays, but not the ones ReadHost filled, which Keep still
    // needs.
    Forget(true);
    glGenFramebuffers(1, &m_nFramebuffer);
    glGenTextures(1, &m_nColour);
    glGenTextures(1, &m_nDepth);
    const auto texture = [&](GLuint id, GLint internal, GLenum format, GLenum type) {
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, type, nullptr);
    };
    texture(m_nColour, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    texture(m_nDepth, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_nFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nColour, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, m_nDepth, 0);
    const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!complete || glGetError() != GL_NO_ERROR) {
        Forget(true);
        return false;
    }
    // The size is recorded only for a complete target, so a failed one is never reused.
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

// The size comes from m_Viewport, so Keep sets that before its first upload. The texture stays
// bound, and the caller's PixelStateScope puts the old binding back.
void uiModelPicture_c::Upload(GLuint texture, GLenum format, GLenum type, const std::vector<std::uint32_t>& pixels)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_Viewport[2], m_Viewport[3], format, type, pixels.data());
}

void uiModelPicture_c::Restore(GLuint framebuffer)
{
    const GLint x = m_Viewport[0], y = m_Viewport[1], w = m_Viewport[2], h = m_Viewport[3];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_nFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // The target holds the picture from its own origin, whatever the viewport's offset. Both
    // rectangles have the same size, and GL accepts depth and stencil blits only with GL_NEAREST.
    glBlitFramebuffer(0, 0, w, h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                      GL_NEAREST);
}

bool uiModelPicture_c::Keep(std::uint64_t key, const DepthMap& depth)
{
    // Validity is dropped first and set again only at the end, so that no early return leaves a
    // half-replaced picture in use.
    m_bValid = false;
    if (m_ReadColour.empty())
        return false;
    PixelStateScope scope;
    ClearErrors();
    if (!EnsureTarget(m_ReadViewport[2], m_ReadViewport[3]))
        return false;
    std::copy(m_ReadViewport, m_ReadViewport + 4, m_Viewport);
    // The picture goes in as read (packed depth and stencil are taken as
    // they stand, where a depth blit would pass through floating point).
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scope.Draw());
    if (!ReadRectangle(m_Viewport, m_Colour, m_Depth))
        return false;
    Upload(m_nColour, GL_RGBA, GL_UNSIGNED_BYTE, m_Colour);
    Upload(m_nDepth, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, m_Depth);
    if (glGetError() != GL_NO_ERROR)
        return false;
    m_HostColour.swap(m_ReadColour);
    m_HostDepth.swap(m_ReadDepth);
    // Clearing makes Matches and a further Keep fail until ReadHost runs again.
    m_ReadColour.clear();
    m_ReadDepth.clear();
    m_nKey = key;
    m_DepthMap = depth;
    m_bValid = true;
    return true;
}

// Call this only after Matches has returned true for the latest ReadHost: the loop relies on all
// the arrays having equal sizes, which Matches checks.
void uiModelPicture_c::Restore()
{
    if (!m_bValid)
        return;
    PixelStateScope scope;
    if (!SameWords(m_HostColour, m_ReadColour)) {
        // The host's colour changed under the model (see-through planes
        // sized to the model's box, say): pixels the model did not draw take
        // the new colour, and the kept picture and host move on to it.
        for (std::size_t i = 0; i < m_Colour.size(); ++i)
            if (m_ReadColour[i] != m_HostColour[i] && m_Colour[i] == m_HostColour[i] && m_Depth[i] == m_HostDepth[i])
                m_Colour[i] = m_ReadColour[i];
        // The read array now holds the former host colour, so another Restore needs a fresh
        // ReadHost before it.
        m_HostColour.swap(m_ReadColour);
        Upload(m_nColour, GL_RGBA, GL_UNSIGNED_BYTE, m_Colour);
    }
    Restore(scope.Draw());
}

void uiModelPicture_c::Forget(bool contextCurrent)
{
    if (contextCurrent) {
        if (m_nFramebuffer)
            glDeleteFramebuffers(1, &m_nFramebuffer);
        if (m_nColour)
            glDeleteTextures(1, &m_nColour);
        if (m_nDepth)
            glDeleteTextures(1, &m_nDepth);
    }
    // Without a current context the names are just dropped, with no GL call made.
    m_nFramebuffer = m_nColour = m_nDepth = 0;
    m_nWidth = m_nHeight = 0;
    m_bValid = false;
    // Swapping with an empty vector releases the memory, which clear() would keep reserved.
    for (auto* v : {&m_HostColour, &m_HostDepth, &m_Colour, &m_Depth})
        std::vector<std::uint32_t>().swap(*v);
}
