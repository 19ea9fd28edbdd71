#pragma once

// Parametric surfaces as the renderer draws them when Embree has no geometry
// of their own: a grid over (u, v) in [0, 1]^2 made into triangles, with the
// surface's normals at the vertices and its texture coordinates.

#include "render/rtmath.h"

#include <functional>
#include <vector>

struct VxRtGridMesh
{
    std::vector<float> P; // three per vertex
    std::vector<float> N;
    std::vector<float> st;   // two per vertex
    std::vector<int> nverts; // triangles
    std::vector<int> verts;
};

using VxRtSurface = std::function<VxVec3(float u, float v)>;

// Appends an nu × nv grid of cells. Normals come from the derivatives, taken
// across a small step inside [0, 1]; where one vanishes (a cone's apex) the
// other side's is taken. Each cell's triangles run with dP/du × dP/dv as
// their normal, the front RenderMan gives parametric surfaces (a sphere's
// outside, a disk's +z), as polygons wound the same way have it. keep, when given, leaves out the cells it
// refuses (by their centre's parameters).
void vxRtAppendGrid(const VxRtSurface& surface, int nu, int nv, VxRtGridMesh& out,
                    const std::function<void(float u, float v, float st[2])>& texture = nullptr,
                    const std::function<bool(float u, float v)>& keep = nullptr);

// TextureCoordinates: s and t at parametric (u, v), bilinear over the four corners the attributes give.
// With dsdu etc. given, also their change along u and v.
void vxRtTextureCoordinates(const float corners[8], float u, float v, float& s, float& t, float* dsdu = nullptr,
                            float* dtdu = nullptr, float* dsdv = nullptr, float* dtdv = nullptr);
// Whether they are the default ones, s = u and t = v.
bool vxRtDefaultTextureCoordinates(const float corners[8]);
