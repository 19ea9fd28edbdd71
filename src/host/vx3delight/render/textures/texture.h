#pragma once

// The texture and environment lookups of one render: one OpenImageIO
// TextureSystem of its own (through the image module, loaded on the first
// texture), so that nothing of one render's cache outlives it, filtering from
// a file's mip levels over the footprint the ray differentials give, with the
// wrap modes the file stores.

#include "imagelibrary.h"
#include "render/rtmath.h"
#include "render/shading/sllibrary.h"

#include <memory>
#include <string>
#include <vector>

// The shading language's texture(): the filter over the axis-aligned box
// around the corners (s[k], t[k]), each side times its width plus its blur
// (in texture coordinates: a blur of 1 spans the whole map), at least one
// texel across so that a point lookup interpolates bilinearly, read from the
// mip level where the box is a few texels across. The texels are taken as
// constant over their squares, so that the box filter gives the exact
// average over the box.
struct VxTexLookup
{
    float s[4] = {}, t[4] = {};
    VxSlFilter filter = VxSlFilter::Gaussian;
    VxLookupOptions options;
};

class VxRtTextures
{
public:
    // cacheKB 0 leaves OpenImageIO's default; searchPaths are tried for relative names.
    VxRtTextures(size_t cacheKB, std::vector<std::string> searchPaths);
    ~VxRtTextures();
    VxRtTextures(const VxRtTextures&) = delete;
    VxRtTextures& operator=(const VxRtTextures&) = delete;

    using Map = VxImageTextures::Map;
    // Null, with error set, when the file cannot be read. Found once per name.
    const Map* find(const std::string& name, std::string& error);

    // The colour at (s, t) over the footprint of the derivatives; zero
    // derivatives take a point sample of the finest level.
    bool texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy, float rgb[3]) const;
    // A lat-long environment map in direction R, over the spread of dRdx and dRdy.
    bool environment(const Map* map, const VxVec3& R, const VxVec3& dRdx, const VxVec3& dRdy, float rgb[3]) const;
    bool environment(const Map* map, const VxVec3& R, const VxVec3& dRdx, const VxVec3& dRdy,
                     const VxLookupOptions& options, float* out) const;

    // The shading language's texture() (see VxTexLookup): options.channels floats into out.
    bool filtered(const Map* map, const VxTexLookup& lookup, float* out) const;
    // What the file says of itself.
    const VxTextureInfo& info(const Map* map) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
