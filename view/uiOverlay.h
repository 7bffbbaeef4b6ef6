// Drawing over the model from a page: a marked model point, and window
// pixels as the drawing frame.
#pragma once

#include "view/uiGL.h"

// A coloured dot in a black ring at a model point (anything indexed 0-2),
// drawn over everything.
template <class Point>
void uiDrawPointMarker(const Point& p, GLubyte r, GLubyte g, GLubyte b)
{
    static const GLubyte ring[7] = {0x38, 0x7C, 0xFE, 0xFE, 0xFE, 0x7C, 0x38};
    static const GLubyte dot[5] = {0x70, 0xF8, 0xF8, 0xF8, 0x70};
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_PIXEL_MODE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glColor3ub(0, 0, 0);
    glRasterPos3d(p[0], p[1], p[2]);
    glBitmap(7, 7, 3, 3, 0, 0, ring);
    glColor3ub(r, g, b);
    glRasterPos3d(p[0], p[1], p[2]);
    glBitmap(5, 5, 2, 2, 0, 0, dot);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPopAttrib();
}

// Window pixels (x right, y up from the bottom) as the current frame, with
// depth test and writes, lighting and texturing off; all of it is restored
// when the frame goes.
class uiPixelFrame {
public:
    uiPixelFrame(int width, int height)
    {
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT | GL_LINE_BIT | GL_LIGHTING_BIT);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, width, 0, height, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
    }
    ~uiPixelFrame()
    {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glDepthMask(GL_TRUE);
        glPopAttrib();
    }
    uiPixelFrame(const uiPixelFrame&) = delete;
    uiPixelFrame& operator=(const uiPixelFrame&) = delete;
};
