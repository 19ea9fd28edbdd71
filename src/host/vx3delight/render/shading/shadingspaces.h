#pragma once

// The named spaces a render's shaders transform between: "world" (which is
// also "current"), "camera", "screen", "NDC", "raster" and the scene's named
// coordinate systems, at shutter open; "object" and "shader" are the shading
// point's and the shader's own, given with each request.
//
// Screen space is the camera's projection of the screen window: x and y in
// the window's units; for a perspective camera z is 0 at the near clipping
// plane and 1 at the far one (an orthographic camera keeps camera z). NDC
// runs from (0, 0) at the image's top left to (1, 1) at its bottom right,
// raster in pixels of the full image.

#include "render/scene/riscene.h"

#include <map>
#include <string>

class VxRtSpaces
{
public:
    explicit VxRtSpaces(const VxRiScene& scene);

    // The matrix that takes points of the named space to world space; false for an unknown name.
    bool toWorld(const std::string& space, const VxRiMatrix& objectToWorld, const VxRiMatrix& shaderToWorld,
                 VxRiMatrix& out) const;
    // The matrix from space from to space to, as 16 floats (row-major, points as row vectors).
    bool matrix(const std::string& from, const std::string& to, const VxRiMatrix& objectToWorld,
                const VxRiMatrix& shaderToWorld, float m[16]) const;

private:
    VxRiMatrix cameraToWorld, screenToWorld, ndcToWorld, rasterToWorld;
    std::map<std::string, VxRiMatrix> systems; // named coordinate systems, to world
};
