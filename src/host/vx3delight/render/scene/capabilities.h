#pragma once

// What the built-in renderer understands of the requests a render context
// receives. Each check reports what it does not understand to errors (once,
// when the request is made) and says whether the request can be used.
// Accepted without a message because the plug-in always sends them: "render"
// "standardatmosphere", the "cull" and "dice" attributes, Imager "" and the
// REYES limits "gridsize", "eyesplits" and "texturememory", which a ray
// tracer has no use for. The "trace" depths are accepted and have no effect
// yet: the shaders trace no reflections; only "raytrace" shadows and
// partly transparent surfaces continue rays.

#include "ri/ritokens.h"

bool vxRtCheckOption(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors);
bool vxRtCheckAttribute(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors);
bool vxRtCheckHider(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors);
bool vxRtCheckProjection(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors);
bool vxRtCheckImager(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors);
// An unknown surface shades like matte, an unknown light gives no light; both are reported.
bool vxRtCheckSurface(const char* name, const VxRiErrorSink& errors);
bool vxRtCheckLight(const char* name, const VxRiErrorSink& errors);
