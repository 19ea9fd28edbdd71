#pragma once

// Turning an image into the renderer's texture file: a tiled, mip-mapped TIFF
// whose texels are linear, with the wrap modes stored in the file. tdlmake is
// a front end over this; the renderer's own texture writers can use it too.

#include <string>

enum class VxTexMakeKind { Texture, EnvLatl, LightProbe };

enum class VxTexColorEncoding { Linear, Gamma, Srgb };

struct VxTexMakeSpec
{
    std::string input;
    std::string output;
    VxTexMakeKind kind = VxTexMakeKind::Texture;
    VxTexColorEncoding encoding = VxTexColorEncoding::Linear;
    // With Gamma: linear = value^gamma, per channel (r, g, b, a).
    float gamma[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // "periodic", "clamp" or "black"; empty leaves OpenImageIO's default for the kind.
    std::string smode;
    std::string tmode;
    bool deflate = false;
    // 0 uses every core.
    int threads = 0;
};

// Whether name is one of the wrap modes a texture file may store.
bool vxTexIsWrapMode(const std::string& name);

// Writes spec.output, first under a temporary name beside it, so that the
// final name never holds a partial file. On failure returns false with one
// line of text in error.
bool vxMakeTexture(const VxTexMakeSpec& spec, std::string& error);

// A bake file (bakefile.h) turned into an image, not mip-mapped: resolution
// texels across, and as many down as the bake's shape gives. Texels no sample
// reached are filled from their neighbours.
struct VxBakeMakeSpec
{
    std::string input;
    std::string output;
    int resolution = 0;
    // 16-bit channels; otherwise 8-bit.
    bool ushort = false;
};

bool vxMakeBakeImage(const VxBakeMakeSpec& spec, std::string& error);
