#pragma once

// Texture-space baking: a surface whose shader is given a "string bakefile"
// is shaded at every texel of its (s, t) range at the frame's resolution,
// seen or not, and the samples go to that bake file (bakefile.h). "string
// bakemode" "normal" bakes the shading normal instead of the colour; a
// "string normalbakefile" bakes the normal into a second file in the same pass.

#include "render/geometry/geometry.h"
#include "render/shading/shading.h"

void vxRtBakeSurfaces(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRtShading& shading,
                      const VxRiErrorSink& errors);
