/*
 * Turns a quadric request into triangles in two steps. surfaceOf picks a closure that maps (u, v)
 * in the unit square to a point, then vxRtTessellateQuadric chooses the cell counts and has
 * vxRtAppendGrid sample that closure. A request with no closure here ends with false before out is
 * touched.
 */
#include "quadrics.h"

#include "rtmath.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr float degrees = float(M_PI) / 180;

// A point of the surface at parameters (u, v) in [0, 1].
using Surface = VxRtSurface;

// The closures copy the pointer f, not the numbers behind it, so out may be called only while the
// arguments in a still exist.
bool surfaceOf(VxRiReq id, const VxRiArgs& a, Surface& out, float& thetamax)
{
    const float* f = a.f;
    switch (id) {
    case VxRiReq::Disk: // height, radius, thetamax
        thetamax = f[2];
        out = [=](float u, float v) {
            // v = 0 is the rim and v = 1 the centre, where every u meets in one point: radius 2 at
            // v = 0.25 gives r = 1.5.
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
            // The radius grows with the square root of z and reaches rmax at zmax: rmax 2, zmax 4
            // and z = 1 give r = 1. The max keeps a negative ratio out of the square root, and
            // zmax = 0 gives radius 0 instead of a division by zero.
            const float r = f[2] != 0 ? f[0] * std::sqrt(std::max(0.0f, z / f[2])) : 0;
            return VxVec3(r * std::cos(theta), r * std::sin(theta), z);
        };
        return true;
    case VxRiReq::Hyperboloid: // point1, point2, thetamax
        thetamax = f[6];
        out = [=](float u, float v) {
            // The point at v on the straight line from point1 to point2 is turned about the z axis
            // by theta.
            const float theta = u * f[6] * degrees, c = std::cos(theta), s = std::sin(theta);
            const VxVec3 p(f[0] + v * (f[3] - f[0]), f[1] + v * (f[4] - f[1]), f[2] + v * (f[5] - f[2]));
            return VxVec3(p.x * c - p.y * s, p.x * s + p.y * c, p.z);
        };
        return true;
    case VxRiReq::Torus: // rmajor, rminor, phimin, phimax, thetamax
        thetamax = f[4];
        out = [=](float u, float v) {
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

bool vxRtTessellateQuadric(VxRiReq id, const VxRiArgs& args, VxRtGridMesh& out)
{
    Surface surface;
    float thetamax = 360;
    if (!surfaceOf(id, args, surface, thetamax))
        return false;
    // 96 cells make a full turn and a smaller sweep gets its share, but at least 8: 90 degrees
    // gives 24, while 10 degrees would give 3 and is raised to 8. The sign of the sweep does not
    // matter here.
    const int nu = std::max(8, int(std::ceil(96 * std::min(std::fabs(thetamax), 360.0f) / 360)));
    // On a torus v runs around the tube, which can be a full circle, so it needs more cells than
    // the other profiles.
    const int nv = id == VxRiReq::Torus ? 48 : 16;
    out = VxRtGridMesh();
    vxRtAppendGrid(surface, nu, nv, out);
    return true;
}
