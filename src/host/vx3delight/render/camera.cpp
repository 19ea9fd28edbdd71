#include "camera.h"

bool vxRtClipped(const std::vector<std::array<float, 6>>& planes, const VxRiMatrix& worldToCamera, const VxVec3& P)
{
    if (planes.empty())
        return false;
    const VxVec3 c = transformPoint(worldToCamera, P);
    for (const std::array<float, 6>& plane : planes)
        if (dot(c - VxVec3(plane.data()), VxVec3(plane.data() + 3)) > 0)
            return true;
    return false;
}

VxRtCamera::VxRtCamera(const VxRiOptions& o, const VxRiMovingMatrix& worldToCamera)
    : width(std::max(1, o.xResolution)), height(std::max(1, o.yResolution)), moving(worldToCamera)
{
    perspective = o.projection.name == "perspective";
    float fov = 90;
    if (const VxRiValue* v = o.projection.params.find("fov"); v && !v->floats.empty())
        fov = v->floats[0];
    tanHalf = std::tan(0.5f * std::max(1e-3f, std::min(179.9f, fov)) * float(M_PI / 180.0));
    if (o.screenWindowGiven) {
        std::copy(o.screenWindow, o.screenWindow + 4, window);
    } else {
        // The shorter side of the frame spans [-1, 1].
        const float aspect = float(width) * (o.pixelAspect > 0 ? o.pixelAspect : 1.0f) / float(height);
        if (aspect >= 1) {
            window[0] = -aspect;
            window[1] = aspect;
        } else {
            window[2] = -1 / aspect;
            window[3] = 1 / aspect;
        }
    }
    const float fstop = o.depthOfField[0], focalLength = o.depthOfField[1];
    if (perspective && fstop > 0 && fstop < 1e30f && focalLength > 0 && o.depthOfField[2] > 0 &&
        std::isfinite(focalLength / fstop) && std::isfinite(o.depthOfField[2])) {
        lensRadius = focalLength / (2 * fstop);
        focalDistance = o.depthOfField[2];
    }
    near = std::max(0.0f, o.clipping[0]);
    far = std::max(near, o.clipping[1]);
    open = o.shutter[0];
    close = std::max(open, o.shutter[1]);
    toCamera = vxMatrixAt(moving, open);
    toWorld = vxInverse(toCamera);
    if (perspective) {
        // Row vectors: (x, y, z, 1) -> (x / t, y / t, z, z), divided by w = z.
        toScreen.m[0][0] = 1 / tanHalf;
        toScreen.m[1][1] = 1 / tanHalf;
        toScreen.m[2][3] = 1;
        toScreen.m[3][3] = 0;
    }
}

void VxRtCamera::ray(float rasterX, float rasterY, float time, VxVec3& org, VxVec3& dir, float lensU, float lensV) const
{
    const float sx = window[0] + (window[1] - window[0]) * rasterX / float(width);
    const float sy = window[3] - (window[3] - window[2]) * rasterY / float(height);
    VxVec3 o, d;
    if (perspective) {
        d = VxVec3(sx * tanHalf, sy * tanHalf, 1);
        if (lensRadius > 0) {
            // Shirley's concentric map of the square onto the lens, then on to
            // where the pinhole ray meets the plane in focus.
            const float a = 2 * lensU - 1, b = 2 * lensV - 1;
            float r = 0, phi = 0;
            if (a * a > b * b) {
                r = a;
                phi = float(M_PI / 4) * (b / a);
            } else if (b != 0) {
                r = b;
                phi = float(M_PI / 2) - float(M_PI / 4) * (a / b);
            }
            o = VxVec3(lensRadius * r * std::cos(phi), lensRadius * r * std::sin(phi), 0);
            d = (d * focalDistance - o) * (1 / focalDistance);
        }
    } else {
        o = VxVec3(sx, sy, 0);
        d = VxVec3(0, 0, 1);
    }
    const bool moves = moving.samples.size() > 1 && close > open;
    const VxRiMatrix& m = moves ? vxInverse(vxMatrixAt(moving, open + (close - open) * time)) : toWorld;
    org = transformPoint(m, o);
    // A camera transformation with a Perspective in it maps lines to lines but not
    // directions to directions: the ray goes through the image of a second point.
    if (m.m[0][3] != 0 || m.m[1][3] != 0 || m.m[2][3] != 0 || m.m[3][3] != 1)
        dir = (transformPoint(m, o + d * 0.5f) - org) * 2;
    else
        dir = transformVector(m, d);
}

bool VxRtCamera::raster(const VxVec3& world, float& x, float& y) const
{
    const VxVec3 c = transformPoint(toCamera, world);
    float sx = c.x, sy = c.y;
    if (perspective) {
        if (!(c.z > 1e-6f))
            return false;
        sx = c.x / (c.z * tanHalf);
        sy = c.y / (c.z * tanHalf);
    }
    // ray() inverted: the screen window over the image, y going down.
    x = (sx - window[0]) / (window[1] - window[0]) * float(width);
    y = (window[3] - sy) / (window[3] - window[2]) * float(height);
    return std::isfinite(x) && std::isfinite(y);
}

VxRtRayDifferentials VxRtCamera::rayDifferentials(float rasterX, float rasterY, float time) const
{
    // The camera's mapping is linear in raster position, so one pixel's step is exact.
    VxVec3 o, d, ox, dx, oy, dy;
    ray(rasterX, rasterY, time, o, d);
    ray(rasterX + 1, rasterY, time, ox, dx);
    ray(rasterX, rasterY + 1, time, oy, dy);
    return {ox - o, oy - o, dx - d, dy - d};
}
