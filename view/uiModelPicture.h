// A view's picture of the host's content and the model (colour and depth),
// kept while previews change over an unchanged model: a frame whose host
// content (read back and compared pixel by pixel) and model key match the
// kept ones copies the picture back instead of drawing the model again, and
// draws only the previews over it.  The picture is kept in a framebuffer
// object as read (colour and packed depth and stencil, exactly); copied back
// the colour is exact and the depth within one step of the 24-bit depth
// buffer (the depth blit passes through floating point), which decides a
// depth test only where a preview meets the model within that step.
// Every call needs the view's context current.
#pragma once

#include "view/uiGL.h"

#include <cstdint>
#include <limits>
#include <vector>

class uiModelPicture_c {
public:
    uiModelPicture_c() = default;
    uiModelPicture_c(const uiModelPicture_c&) = delete;
    uiModelPicture_c& operator=(const uiModelPicture_c&) = delete;
    ~uiModelPicture_c() { Forget(false); }

    // How a parallel projection turns the eye's z into normalised depth:
    // z_ndc = scale z + offset.  NaN: not kept apart from the key.
    struct DepthMap {
        double scale = std::numeric_limits<double>::quiet_NaN();
        double offset = std::numeric_limits<double>::quiet_NaN();
        bool Same(const DepthMap& o) const
        {
            return (scale == o.scale || (scale != scale && o.scale != o.scale)) &&
                   (offset == o.offset || (offset != offset && o.offset != o.offset));
        }
    };
    // Reads what the host has drawn into the current framebuffer so far
    // (the whole viewport); false when there is no viewport to read.
    bool ReadHost();
    // The kept picture can stand in for drawing the model: the same key and
    // viewport, and the host's content just read has the same depth (and
    // stencil) as under the kept picture.  Its colour may differ (see
    // Restore).  Under a new depth map that spreads depths no further
    // apart, the kept depths (host and model; cleared ones stay) are moved
    // to it first, each within about a step of the depth buffer, and the host's
    // depth must then agree within a step; when it does not, the kept
    // picture is let go.
    bool Matches(std::uint64_t key, const DepthMap& depth);
    // Copies the kept picture into the current framebuffer.  Where the host's
    // colour changed and the model drew nothing over it (the kept picture
    // has the old host's colour and depth there) the new host colour shows:
    // the model's opaque drawing does not depend on the colour under it.
    void Restore();
    // Keeps the current framebuffer as the picture of the host content last
    // read and the key; false (and nothing kept) when the copy cannot be made.
    bool Keep(std::uint64_t key, const DepthMap& depth);
    // Lets the picture go (its GL objects only while the context is current).
    void Forget(bool contextCurrent);
    bool Valid() const { return m_bValid; }

private:
    bool EnsureTarget(int width, int height);
    // Fills the whole of one of the target's textures.
    void Upload(GLuint texture, GLenum format, GLenum type, const std::vector<std::uint32_t>& pixels);
    // Copies the target into the framebuffer's viewport rectangle.
    void Restore(GLuint framebuffer);
    // Moves the kept depths to a new depth map (see Matches); false when
    // the host's depth just read does not agree with its moved depth.
    bool MoveDepths(const DepthMap& depth);

    GLuint m_nFramebuffer = 0, m_nColour = 0, m_nDepth = 0;
    int m_nWidth = 0, m_nHeight = 0;  // of the target
    GLint m_Viewport[4] = {0, 0, 0, 0};
    bool m_bValid = false;
    std::uint64_t m_nKey = 0;
    DepthMap m_DepthMap;
    // The host's content under the kept picture, the picture itself (colour
    // RGBA bytes, depth and stencil packed 24 + 8), and the host's content
    // just read.
    std::vector<std::uint32_t> m_HostColour, m_HostDepth, m_Colour, m_Depth, m_ReadColour, m_ReadDepth;
    GLint m_ReadViewport[4] = {0, 0, 0, 0};
};
