#pragma once

// The built-in shaders standing in for compiled ones, found by name, with
// the standard parameters and defaults: surfaces "constant", "matte",
// "plastic", "metal", "paintedplastic"; lights "ambientlight",
// "ambwhitelight", "distantlight", "pointlight", "spotlight", each of the
// last three shadowed by a depth map named by "shadowname" ("raytrace" traces
// shadow rays instead). Shading works on a surface point, whoever found it,
// so that a baker can call it as the camera rays do.

#include "geometry.h"

#include <memory>
#include <string_view>

bool vxRtIsSurfaceShader(std::string_view name);
bool vxRtIsLightShader(std::string_view name);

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

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A named visibility of an object ("camera", "transmission"): on unless turned off.
bool vxRtVisible(const VxRiAttributes& attributes, std::string_view ray);
