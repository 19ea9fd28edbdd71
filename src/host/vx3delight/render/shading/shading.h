#pragma once

// The built-in shaders standing in for compiled ones, found by name, with
// the standard parameters and defaults: surfaces "constant", "matte",
// "plastic", "metal", "shinymetal" (with its environment map),
// "paintedplastic", "null", "defaultsurface"; the displacement "bumpy"
// (a bump map: the normal of the surface moved by Km times the map's first
// channel along N); the atmospheres "depthcue" and "fog", which fade each
// surface's Ci towards "background" and its Oi towards 1 by its depth between
// the clipping planes or its distance from the eye; lights "ambientlight",
// "ambwhitelight", "distantlight", "pointlight", "spotlight", each of the
// last three shadowed by a depth map named by "shadowname" ("raytrace" traces
// shadow rays instead, through see-through surfaces by their opacity);
// "shinymetal" with texturename "raytrace" traces its reflections. Shading works on a surface point, whoever found it,
// so that a baker can call it as the camera rays do.

#include "render/geometry/geometry.h"

#include <memory>
#include <string_view>

class VxRtTracer;

bool vxRtIsSurfaceShader(std::string_view name);
bool vxRtIsLightShader(std::string_view name);
bool vxRtIsDisplacementShader(std::string_view name);
bool vxRtIsVolumeShader(std::string_view name);
// Compiled shaders are found along Option "searchpath" "shader", which starts
// as the standard shaders' folder, $DELIGHT/shaders. A standard shader found
// there takes the defaults its description declares for what the render does
// not give; any other compiled shader is reported once per render and shades
// as "defaultsurface" (a light, as no light).
std::string vxRtStandardShaderPath();
bool vxRtHasShaderDescription(const char* name, const VxRiOptions& options);

class VxRtShading
{
public:
    // Prepares every light, surface, texture and shadow map the scene names;
    // what cannot be found is reported once.
    VxRtShading(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRiErrorSink& errors);
    ~VxRtShading();
    VxRtShading(const VxRtShading&) = delete;
    VxRtShading& operator=(const VxRtShading&) = delete;

    // Ci comes premultiplied by Oi, as RenderMan shaders leave it.
    void shade(const VxRtSurfacePoint& point, float time, VxVec3& Ci, VxVec3& Oi) const;
    // The rays shaders trace from a shading point, over this scene and its shading.
    const VxRtTracer& tracer() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A named visibility of an object ("camera", "transmission"): on unless turned off.
bool vxRtVisible(const VxRiAttributes& attributes, std::string_view ray);
