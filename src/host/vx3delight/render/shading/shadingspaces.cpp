/*
 * Builds the matrices between the coordinate spaces that can be named, once per scene, and answers
 * requests from them. The constructor chains world to camera, screen, NDC and raster, and stores
 * the inverse of each step, so every stored matrix leads to world space. World is the hub:
 * matrix() goes from one space to world and from there to the other.
 */
#include "shadingspaces.h"

#include "render/camera.h"
#include "render/rtmath.h"

#include <cstring>

VxRtSpaces::VxRtSpaces(const VxRiScene& scene)
{
    const VxRiOptions& o = scene.options;
    const VxRtCamera camera(o, scene.worldToCamera);
    const VxRiMatrix worldToCamera = camera.worldToCamera();
    cameraToWorld = vxInverse(worldToCamera);
    VxRiMatrix toScreen = camera.cameraToScreen();
    if (o.projection.name == "perspective") {
        // The camera's projection with a depth that can be undone: (z - near) far / ((far - near) z).
        const float n = camera.hither(), f = camera.yon();
        // With n = 1 and f = 5, k is 1.25: depth 1 gives (1.25 - 1.25) / 1 = 0 and depth 5 gives
        // (6.25 - 1.25) / 5 = 1. When f is not beyond n, k = 1 avoids a division by zero or a
        // negative scale.
        const float k = f > n ? f / (f - n) : 1.0f;
        toScreen.m[2][2] = k;
        toScreen.m[3][2] = -k * n;
    }
    const float* w = camera.screenWindow();
    VxRiMatrix screenToNdc;
    screenToNdc.m[0][0] = 1 / (w[1] - w[0]);
    // The y scale is negative because NDC runs downwards: y = w[3] maps to 0 and y = w[2] to 1.
    screenToNdc.m[1][1] = -1 / (w[3] - w[2]);
    screenToNdc.m[3][0] = -w[0] / (w[1] - w[0]);
    screenToNdc.m[3][1] = w[3] / (w[3] - w[2]);
    const VxRiMatrix ndcToRaster =
        VxRiMatrix::scaling(float(std::max(1, o.xResolution)), float(std::max(1, o.yResolution)), 1);
    const VxRiMatrix worldToScreen = worldToCamera.then(toScreen);
    const VxRiMatrix worldToNdc = worldToScreen.then(screenToNdc);
    screenToWorld = vxInverse(worldToScreen);
    ndcToWorld = vxInverse(worldToNdc);
    rasterToWorld = vxInverse(worldToNdc.then(ndcToRaster));
    const float open = o.shutter[0];
    for (const auto& [name, m] : scene.coordinateSystems)
        systems[name] = vxMatrixAt(m, open);
}

bool VxRtSpaces::toWorld(const std::string& space, const VxRiMatrix& objectToWorld, const VxRiMatrix& shaderToWorld,
                         VxRiMatrix& out) const
{
    // Built-in names are tested before the scene's, so a scene system called "camera" cannot
    // replace this one.
    if (space == "current" || space == "world")
        out = VxRiMatrix();
    else if (space == "object")
        out = objectToWorld;
    else if (space == "shader")
        out = shaderToWorld;
    else if (space == "camera")
        out = cameraToWorld;
    else if (space == "screen")
        out = screenToWorld;
    else if (space == "NDC")
        out = ndcToWorld;
    else if (space == "raster")
        out = rasterToWorld;
    else if (auto it = systems.find(space); it != systems.end())
        out = it->second;
    else
        return false;
    return true;
}

bool VxRtSpaces::matrix(const std::string& from, const std::string& to, const VxRiMatrix& objectToWorld,
                        const VxRiMatrix& shaderToWorld, float m[16]) const
{
    VxRiMatrix a, b;
    if (!toWorld(from, objectToWorld, shaderToWorld, a) || !toWorld(to, objectToWorld, shaderToWorld, b))
        return false;
    // Row vectors apply the left matrix first: from space to world, then world to the target
    // space.
    const VxRiMatrix r = a.then(vxInverse(b));
    std::memcpy(m, r.m, sizeof r.m);
    return true;
}
