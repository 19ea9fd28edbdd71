#pragma once

// The built-in shaders standing in for compiled ones, found by name, with
// the standard parameters and defaults: surfaces "constant", "matte",
// "plastic", "metal", "shinymetal" (with its environment map),
// "paintedplastic", "null", "defaultsurface"; the displacement "bumpy"
// (a bump map at each hit: the normal of the surface moved by Km times the
// map's first channel along N; displace() moves the surface itself); the
// atmospheres "depthcue" and "fog", which fade each surface's Ci towards
// "background" and its Oi towards 1 by its depth between the clipping planes
// or its distance from the eye; lights "ambientlight", "ambwhitelight",
// "distantlight", "pointlight", "spotlight", each of the
// last three shadowed by a depth map named by "shadowname" ("raytrace" traces
// shadow rays instead, through see-through surfaces by their opacity);
// "shinymetal" with texturename "raytrace" traces its reflections. Shading works on a surface point, whoever found it,
// so that a baker can call it as the camera rays do.

#include "render/geometry/geometry.h"

#include <memory>
#include <string_view>

class VxRtCamera;
class VxRtTracer;

bool vxRtIsSurfaceShader(std::string_view name);
bool vxRtIsLightShader(std::string_view name);
bool vxRtIsDisplacementShader(std::string_view name);
bool vxRtIsVolumeShader(std::string_view name);
// Compiled shaders are found along Option "searchpath" "shader", which starts
// as the standard shaders' folder, $DELIGHT/shaders, and run on the shading
// VM. A description of a standard name that holds what the shipped standard
// shader compiles to (standardshaders.h), wherever it is found, runs the
// built-in version, which shades alike, with the defaults it declares; a
// standard name found nowhere does too. A shader found but not runnable is
// said once and shades as "defaultsurface" (a light, as no light).
std::string vxRtStandardShaderPath();
bool vxRtHasShaderDescription(const char* name, const VxRiOptions& options);

class VxRtShading
{
public:
    // Prepares every light, surface, texture and shadow map the scene names;
    // what cannot be found is reported once. compiledStandard runs the standard
    // shaders' compiled programs too, instead of their built-in versions (which
    // are then the reference they are compared with).
    VxRtShading(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRiErrorSink& errors,
                bool compiledStandard = false);
    ~VxRtShading();
    VxRtShading(const VxRtShading&) = delete;
    VxRtShading& operator=(const VxRtShading&) = delete;

    // Displaces the geometry where an object's displacement shader moves P (a
    // compiled one that writes P, or the built-in "bumpy" with a map, which
    // moves P as its source does): it runs over the grid's vertices in
    // batches, threads at a time (0: every core), and the surface is drawn
    // where it put P, its normals
    // the shader's N where it sets N, else the displaced surface's.
    // Attribute "displacementbound" "sphere" [r] (in its "coordinatesystem",
    // "object" by default) limits how far a point moves, with one warning per
    // object that goes further; without the attribute nothing limits it, as
    // the surface is tessellated and displaced before it is traced. A
    // displacement that moves no point shades its N at each hit as before.
    // Returns how many objects it displaced.
    int displace(VxRtGeometry& geometry, const VxRtCamera* camera, int threads = 0);

    // Ci comes premultiplied by Oi, as RenderMan shaders leave it.
    void shade(const VxRtSurfacePoint& point, float time, VxVec3& Ci, VxVec3& Oi) const;
    // n points at once, each shaded as the one above shades it: the points of
    // one object at one time share each run of their compiled shaders.
    void shade(const VxRtSurfacePoint* points, const float* times, size_t n, VxVec3* Ci, VxVec3* Oi) const;
    // Whether any of the scene's shaders runs compiled, so that its points are best shaded together.
    bool runsCompiled() const;
    // The rays shaders trace from a shading point, over this scene and its shading.
    const VxRtTracer& tracer() const;
    // Whether shading the object reads s and t or their change across a pixel
    // (a texture map, a bump map); its points need neither when not.
    bool usesTextureCoordinates(unsigned object) const;
    // Whether the options name an imager, and the imager run on a finished
    // pixel at raster (x, y): its colour (premultiplied) and alpha, filtered,
    // before exposure. The built-in background runs where its shipped source would.
    bool hasImager() const;
    void image(float x, float y, float rgba[4]) const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// A named visibility of an object ("camera", "transmission"): on unless turned off.
bool vxRtVisible(const VxRiAttributes& attributes, std::string_view ray);
