#pragma once

// Texture-space baking: a surface whose shader is given a "string bakefile"
// is shaded at every texel of its (s, t) range at the frame's resolution,
// seen or not, and the samples go to that bake file (bakefile.h). "string
// bakemode" "normal" bakes the shading normal instead of the colour; a
// "string normalbakefile" bakes the normal into a second file in the same pass.

#include "render/geometry/geometry.h"
#include "render/shading/shading.h"

#include <functional>

// What a bake is given while it runs: the threads that shade its texels, a
// stop (asked between runs of texels) and the share of the texels baked so far.
struct VxRtBakeControl
{
    int threads = 1;
    std::function<bool()> stop;
    std::function<void(double)> progress;
};

// Whether the frame only bakes: it has a bake surface, and each bake surface
// asks, as a texture-space bake does, that neither hidden surfaces be culled
// nor dicing follow the raster ("cull" "hidden" 0 and "dice" "rasterorient"
// 0). Nobody looks at such a frame's camera image, so it is not traced.
bool vxRtTexelsOnly(const VxRtGeometry& geometry);

// False when the stop came first: then no bake file is written.
bool vxRtBakeSurfaces(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRtShading& shading,
                      const VxRiErrorSink& errors, const VxRtBakeControl& control = {});
