#pragma once

// Helpers the scene objects share to emit themselves; not part of the SDK.

#include "vxri.h"

#include <QColor>
#include <QMatrix4x4>

#include <cstring>

namespace vxemit {

// RenderMan multiplies row vectors, Qt column vectors: RenderMan's m[i][j]
// is Qt's (j, i), which is exactly Qt's column-major storage.
struct RiMatrix
{
    VtMatrix m;
    explicit RiMatrix(const QMatrix4x4& q) { std::memcpy(m, q.constData(), sizeof(m)); }
};

struct RiColor
{
    VtColor c;
    explicit RiColor(const QColor& q) : c{float(q.redF()), float(q.greenF()), float(q.blueF())} {}
};

// Our nodes look down their -Z in a right-handed space; RenderMan's camera
// space is left-handed and looks down +Z.
inline QMatrix4x4 flipZ()
{
    QMatrix4x4 m;
    m.scale(1, 1, -1);
    return m;
}

// The world-to-view transform of a node that looks down its -Z, in RenderMan's camera space.
inline QMatrix4x4 worldToView(const QMatrix4x4& nodeWorld) { return flipZ() * nodeWorld.inverted(); }


} // namespace vxemit
