/*
 * Samples a parametric surface at the corners of a grid and appends the points, normals, texture
 * pairs and triangles to a mesh that may already hold others. The surface comes in as a function,
 * so the caller's evaluation runs up to nine times per vertex. The two functions below the grid
 * blend four corner (s, t) pairs over the same (u, v) square.
 */
#include "grid.h"

#include <algorithm>

void vxRtAppendGrid(const VxRtSurface& surface, int nu, int nv, VxRtGridMesh& out,
                    const std::function<void(float u, float v, float st[2])>& texture,
                    const std::function<bool(float u, float v)>& keep)
{
    nu = std::max(nu, 1);
    nv = std::max(nv, 1);
    const float h = 1e-3f;
    auto normalAt = [&](float u, float v) {
        const float u0 = std::max(0.0f, u - h), u1 = std::min(1.0f, u + h);
        float v0 = std::max(0.0f, v - h), v1 = std::min(1.0f, v + h);
        VxVec3 n = cross(surface(u1, v) - surface(u0, v), surface(u, v1) - surface(u, v0));
        if (dot(n, n) < 1e-20f) {
            // Only the row of the u difference moves, to v = 0.002 at v = 0; v0 and v1 stay, since
            // at an apex the u difference is the one that collapses.
            v = v < 0.5f ? v + 2 * h : v - 2 * h;
            n = cross(surface(u1, v) - surface(u0, v), surface(u, v1) - surface(u, v0));
        }
        return dot(n, n) > 0 ? normalize(n) : VxVec3(0, 0, 1);
    };
    // Indices are offset by the vertices already present, so earlier grids stay intact.
    const int first = int(out.P.size() / 3);
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            const float u = float(i) / float(nu), v = float(j) / float(nv);
            const VxVec3 p = surface(u, v), n = normalAt(u, v);
            out.P.insert(out.P.end(), {p.x, p.y, p.z});
            out.N.insert(out.N.end(), {n.x, n.y, n.z});
            float st[2] = {u, v};
            if (texture)
                texture(u, v, st);
            out.st.insert(out.st.end(), {st[0], st[1]});
        }
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // A refused cell loses only its triangles; its vertices stay, which keeps the index
            // arithmetic below regular.
            if (keep && !keep((float(i) + 0.5f) / float(nu), (float(j) + 0.5f) / float(nv)))
                continue;
            const int a = first + j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
            out.verts.insert(out.verts.end(), {a, b, c, b, d, c});
            out.nverts.insert(out.nverts.end(), {3, 3});
        }
}

void vxRtTextureCoordinates(const float c[8], float u, float v, float& s, float& t, float* dsdu, float* dtdu,
                            float* dsdv, float* dtdv)
{
    float out[2], du[2], dv[2];
    for (int k = 0; k < 2; ++k) {
        // Pairs lie in the order (0,0), (1,0), (0,1), (1,1) of (u, v).
        out[k] = (1 - v) * ((1 - u) * c[k] + u * c[2 + k]) + v * ((1 - u) * c[4 + k] + u * c[6 + k]);
        du[k] = (1 - v) * (c[2 + k] - c[k]) + v * (c[6 + k] - c[4 + k]);
        dv[k] = (1 - u) * (c[4 + k] - c[k]) + u * (c[6 + k] - c[2 + k]);
    }
    s = out[0];
    t = out[1];
    // The derivatives are written all together or not at all.
    if (dsdu && dtdu && dsdv && dtdv) {
        *dsdu = du[0];
        *dtdu = du[1];
        *dsdv = dv[0];
        *dtdv = dv[1];
    }
}

bool vxRtDefaultTextureCoordinates(const float c[8])
{
    static const float identity[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    return std::equal(c, c + 8, identity);
}
