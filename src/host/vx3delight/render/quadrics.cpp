/*
 * Turns a quadric request into a triangle mesh with a normal at each vertex. surfaceOf picks a
 * function from (u, v) to a point, and vxRtTessellateQuadric samples it on a regular grid, so a
 * new shape needs only another case there. u sweeps the angle about the z axis and v runs along
 * the profile.
 */
#include "quadrics.h"

#include "rtmath.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr float degrees = float(M_PI) / 180;

// A point of the surface at parameters (u, v) in [0, 1].
using Surface = std::function<VxVec3(float u, float v)>;

// The lambdas copy the pointer f, not the numbers behind it, so out may be called only while the
// request's arguments exist. For other requests it returns false and sets nothing.
bool surfaceOf(VxRiReq id, const VxRiArgs& a, Surface& out, float& thetamax)
{
    const float* f = a.f;
    switch (id) {
    case VxRiReq::Disk: // height, radius, thetamax
        thetamax = f[2];
        out = [=](float u, float v) {
            // v runs from the rim at 0 to the centre at 1, where all u meet in one point.
            const float theta = u * f[2] * degrees, r = f[1] * (1 - v);
            return VxVec3(r * std::cos(theta), r * std::sin(theta), f[0]);
        };
        return true;
    case VxRiReq::Cylinder: // radius, zmin, zmax, thetamax
        thetamax = f[3];
        out = [=](float u, float v) {
            const float theta = u * f[3] * degrees;
            return VxVec3(f[0] * std::cos(theta), f[0] * std::sin(theta), f[1] + v * (f[2] - f[1]));
        };
        return true;
    case VxRiReq::Cone: // height, radius, thetamax
        thetamax = f[2];
        out = [=](float u, float v) {
            const float theta = u * f[2] * degrees, r = f[1] * (1 - v);
            return VxVec3(r * std::cos(theta), r * std::sin(theta), v * f[0]);
        };
        return true;
    case VxRiReq::Paraboloid: // rmax, zmin, zmax, thetamax
        thetamax = f[3];
        out = [=](float u, float v) {
            const float theta = u * f[3] * degrees, z = f[1] + v * (f[2] - f[1]);
            // The radius grows with the root of the height: rmax 2 and zmax 4 give 1 at z = 1. A
            // zmax of 0 or a negative ratio gives radius 0 instead of a NaN.
            const float r = f[2] != 0 ? f[0] * std::sqrt(std::max(0.0f, z / f[2])) : 0;
            return VxVec3(r * std::cos(theta), r * std::sin(theta), z);
        };
        return true;
    case VxRiReq::Hyperboloid: // point1, point2, thetamax
        thetamax = f[6];
        out = [=](float u, float v) {
            const float theta = u * f[6] * degrees, c = std::cos(theta), s = std::sin(theta);
            // The point on the line between the two given points, which is then turned about z.
            const VxVec3 p(f[0] + v * (f[3] - f[0]), f[1] + v * (f[4] - f[1]), f[2] + v * (f[5] - f[2]));
            return VxVec3(p.x * c - p.y * s, p.x * s + p.y * c, p.z);
        };
        return true;
    case VxRiReq::Torus: // rmajor, rminor, phimin, phimax, thetamax
        thetamax = f[4];
        out = [=](float u, float v) {
            // phi goes round the tube, theta round the axis. Radii 3 and 1 give a distance of 4
            // from the axis at phi 0 and 2 at 180.
            const float theta = u * f[4] * degrees, phi = (f[2] + v * (f[3] - f[2])) * degrees;
            const float r = f[0] + f[1] * std::cos(phi);
            return VxVec3(r * std::cos(theta), r * std::sin(theta), f[1] * std::sin(phi));
        };
        return true;
    default:
        return false;
    }
}

} // namespace

bool vxRtTessellateQuadric(VxRiReq id, const VxRiArgs& args, VxRtQuadricMesh& out)
{
    Surface surface;
    float thetamax = 360;
    if (!surfaceOf(id, args, surface, thetamax))
        return false;
    // 96 segments for a full turn, 24 for 90 degrees and never fewer than 8. fabs admits negative
    // sweeps.
    const int nu = std::max(8, int(std::ceil(96 * std::min(std::fabs(thetamax), 360.0f) / 360)));
    const int nv = id == VxRiReq::Torus ? 48 : 16;
    out = VxRtQuadricMesh();
    // Normals from the derivatives, taken across a small step inside [0, 1];
    // where one vanishes (a cone's apex, a disk's centre) the other side's is taken.
    const float h = 1e-3f;
    auto normalAt = [&](float u, float v) {
        const float u0 = std::max(0.0f, u - h), u1 = std::min(1.0f, u + h);
        float v0 = std::max(0.0f, v - h), v1 = std::min(1.0f, v + h);
        VxVec3 n = cross(surface(u1, v) - surface(u0, v), surface(u, v1) - surface(u, v0));
        if (dot(n, n) < 1e-20f) {
            // Only the u difference moves, to a place where the circle has a radius; v0 and v1
            // stay. At a cone's apex v goes from 1 to 0.998.
            v = v < 0.5f ? v + 2 * h : v - 2 * h;
            n = cross(surface(u1, v) - surface(u0, v), surface(u, v1) - surface(u, v0));
        }
        return dot(n, n) > 0 ? normalize(n) : VxVec3(0, 0, 1);
    };
    // Both ends of u get vertices, so a closed shape has two coinciding columns at its seam.
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            const float u = float(i) / nu, v = float(j) / nv;
            const VxVec3 p = surface(u, v), n = normalAt(u, v);
            out.P.insert(out.P.end(), {p.x, p.y, p.z});
            out.N.insert(out.N.end(), {n.x, n.y, n.z});
        }
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // With nu = 96, cell (2, 1) has a = 99, b = 100, c = 196 and d = 197; its two
            // triangles share the edge from b to c.
            const int a = j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
            out.verts.insert(out.verts.end(), {a, c, b, b, c, d});
            out.nverts.insert(out.nverts.end(), {3, 3});
        }
    return true;
}
