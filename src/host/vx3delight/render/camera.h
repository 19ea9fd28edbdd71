#pragma once

// The camera of a frame: raster positions to world rays, and world points to
// the screen (what a shadow map keeps of the light's view). RenderMan's
// camera space: x right, y up, looking down +z; the screen window maps onto
// the image, raster y going down.

#include "rtmath.h"

#include <array>
#include <vector>

// On the side a clipping plane's normal points to (ClippingPlane: planes in camera space, points in world space).
bool vxRtClipped(const std::vector<std::array<float, 6>>& planes, const VxRiMatrix& worldToCamera, const VxVec3& P);

class VxRtCamera
{
public:
    VxRtCamera(const VxRiOptions& options, const VxRiMovingMatrix& worldToCamera);

    // A ray through a point of the full image in pixels, at a time in [0, 1]
    // over the shutter, from a point of the lens given in [0, 1)^2 (its centre
    // at 0.5, 0.5). The direction is scaled so that the ray parameter is the
    // depth along the camera's z.
    void ray(float rasterX, float rasterY, float time, VxVec3& org, VxVec3& dir, float lensU = 0.5f,
             float lensV = 0.5f) const;
    // A perspective camera with DepthOfField: rays leave from a thin lens of
    // radius focal length / (2 fstop) and meet at the focal distance.
    bool hasLens() const { return lensRadius > 0; }
    // How that ray's origin and direction change one pixel to the right and one down.
    VxRtRayDifferentials rayDifferentials(float rasterX, float rasterY, float time) const;

    // Where a world point lands in the raster at shutter open; false behind a perspective camera.
    bool raster(const VxVec3& world, float& x, float& y) const;

    float hither() const { return near; }
    float yon() const { return far; }
    // At shutter open, for displays that record the view.
    const VxRiMatrix& worldToCamera() const { return toCamera; }
    const VxRiMatrix& cameraToScreen() const { return toScreen; }
    const float* screenWindow() const { return window; }

private:
    bool perspective = false;
    float tanHalf = 1;
    float window[4] = {-1, 1, -1, 1};
    int width = 1, height = 1;
    float near = 0, far = 1e30f;
    float open = 0, close = 0;
    float lensRadius = 0, focalDistance = 1;
    VxRiMovingMatrix moving;
    VxRiMatrix toCamera, toWorld, toScreen;
};
