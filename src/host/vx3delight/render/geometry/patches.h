#pragma once

// Patch, PatchMesh and NuPatch as the renderer draws them: each (sub)patch
// a grid of triangles over its parameters, with the surface's normals and
// texture coordinates at the vertices; a NuPatch leaves out the cells its
// trim loops cut away. The bases of bicubic patches are the attributes'.

#include "grid.h"
#include "ri/rirequests.h"
#include "render/scene/riscene.h"

#include <string>

// The standard bases by name ("bezier", "b-spline", "catmull-rom",
// "hermite", "power"); false for another name.
VX3DELIGHT_EXPORT bool vxRtBasis(const char* name, float matrix[16]);

// The four weights of a cubic basis at t: [t^3 t^2 t 1] M.
void vxRtCubicWeights(const float m[16], float t, float w[4]);

// False for another request. error is set, and out left empty, when the
// primitive cannot be drawn.
VX3DELIGHT_EXPORT bool vxRtTessellatePatch(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params,
                                           const VxRiAttributes& attributes, VxRtGridMesh& out, std::string& error);

// The NURBS curves of a trim, each loop closed into a polygon in (u, v).
std::vector<std::vector<float>> vxRtTrimPolygons(const VxRiTrimCurves& trim);
