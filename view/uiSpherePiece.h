// A piece of a sphere (between two angles from its pole, over an arc about
// it) sent to GL in model space, for drawing and for picking.
#pragma once

#include "view/uiGL.h"

class ReQuadricSphere;

// Emits the piece with its outward normals: quad strips for GLU_FILL, the
// grid's rows and columns as line strips for GLU_LINE, its points for
// GLU_POINT.  False (nothing emitted) for a degenerate sphere or piece.
bool EmitSpherePiece(const ReQuadricSphere& sphere, GLenum style);
