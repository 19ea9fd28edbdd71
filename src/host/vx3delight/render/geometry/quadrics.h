#pragma once

// The quadrics other than the sphere (Disk, Cylinder, Cone, Paraboloid,
// Hyperboloid, Torus) as the renderer draws them: a fine grid over their
// (u, v) parameters, u around the sweep up to thetamax and v along the
// height, made into triangles with the surface's own normals at the vertices.

#include "grid.h"
#include "ri/rirequests.h"

// False for a request that is no such quadric.
VX3DELIGHT_EXPORT bool vxRtTessellateQuadric(VxRiReq id, const VxRiArgs& args, VxRtGridMesh& out);
