#pragma once

// What the renderer and the host need of OpenImageIO: texture lookups and
// image files in the formats it writes. OpenImageIO and the hundred
// libraries it needs take about 120 MB resident as soon as they are loaded,
// so they live in a module of their own (oiio/), loaded the first time a
// render reads a texture or writes such a file; a render that does neither
// never loads them. Nothing here includes OpenImageIO.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct VxTexMakeSpec;

// What a texture file is: its finest level's size, each level's, its
// channels, how it wraps, what kind of map it is, and the camera it was
// rendered from when it records one.
struct VxTextureInfo
{
    enum class Wrap { Black, Clamp, Periodic, Mirror };
    int width = 0, height = 0, channels = 0;
    std::vector<std::pair<int, int>> levels; // the size of each mip level, the finest first
    Wrap swrap = Wrap::Periodic, twrap = Wrap::Periodic;
    std::string type; // "texture" or "environment"
    bool hasViewing = false, hasProjection = false;
    float viewing[16] = {}, projection[16] = {}; // world to camera, world to screen; row vectors
};

// The options of an environment lookup, and of the channels it reads.
struct VxLookupOptions
{
    float sblur = 0, tblur = 0, swidth = 1, twidth = 1;
    float fill = 0;                     // for channels the file does not have
    int firstChannel = 0, channels = 3; // read into the result, fill past the file's
};

// One render's texture and environment lookups, over a texture cache of its own.
class VxImageTextures
{
public:
    struct Map; // a file found by name
    virtual ~VxImageTextures() = default;

    // Null, with error set, when the file cannot be read. Found once per name.
    virtual const Map* find(const std::string& name, std::string& error) = 0;
    // Over the footprint of the derivatives; zero derivatives take a point sample of the finest level.
    virtual bool texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
                         float rgb[3]) const = 0;
    // A lat-long environment map in direction R, over the spread of dRdx and dRdy.
    virtual bool environment(const Map* map, const float R[3], const float dRdx[3], const float dRdy[3],
                             const VxLookupOptions& options, float* out) const = 0;
    virtual const VxTextureInfo& info(const Map* map) const = 0;
    // The texels x0 <= x < x1, y0 <= y < y1 of a level (inside it), channels
    // firstChannel to firstChannel + channels - 1 (inside the file's), row after row.
    virtual bool texels(const Map* map, int level, int x0, int x1, int y0, int y1, int firstChannel, int channels,
                        float* out) const = 0;
};

// An image to write: rows of interleaved channels, top row first.
struct VxImageFile
{
    enum class Type { UInt8, Half, Float };
    int width = 0, height = 0;
    std::vector<std::string> channelNames; // one per channel
    int alphaChannel = -1, zChannel = -1;
    bool unassociatedAlpha = false;
    // Where the pixels sit in the full image (a crop window).
    int x = 0, y = 0, fullWidth = 0, fullHeight = 0;
    Type pixelType = Type::UInt8; // of pixels: UInt8 or Float
    Type fileType = Type::UInt8;  // as stored in the file
    const void* pixels = nullptr;
    size_t rowBytes = 0; // 0: rows packed
};

class VxImageLibrary
{
public:
    // cacheKB 0 leaves OpenImageIO's default; searchPaths are tried for relative names.
    virtual std::unique_ptr<VxImageTextures> textures(size_t cacheKB,
                                                      const std::vector<std::string>& searchPaths) const = 0;
    // Writes path in the format of format, a file name or a format name ("exr"); false with a reason.
    virtual bool write(const std::string& format, const std::string& path, const VxImageFile& image,
                       std::string& error) const = 0;
    // tdlmake's texture making (src/host/textures/texturemake.h), for the texture-making requests.
    virtual bool makeTexture(const VxTexMakeSpec& spec, std::string& error) const = 0;
    // Six cube faces (px nx py ny pz nz, each seen from the centre with the
    // field of view fov in degrees, up +y, and -z / +z for the y faces) joined
    // into one lat-long image in OpenImageIO's layout, written to path as OpenEXR.
    virtual bool cubeFacesToLatLong(const std::string (&faces)[6], float fov, const std::string& path,
                                    std::string& error) const = 0;

protected:
    ~VxImageLibrary() = default;
};

// Loaded on the first call and kept; null, with the reason in error, when the module cannot be loaded.
const VxImageLibrary* vxImageLibrary(std::string& error);

// The module's entry point.
#define VX_IMAGE_LIBRARY_ENTRY "vxImageLibraryEntry"
using VxImageLibraryEntry = const VxImageLibrary* (*)();
