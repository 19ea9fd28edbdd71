// The image module: everything of OpenImageIO the renderer and the host use,
// loaded at run time by vxImageLibrary.

#include "render/textures/imagelibrary.h"
#include "vx3delight_export.h"
#include "vxfilewrite.h"

#include "texturemake.h"
#include "texturesystems.h"
#include <OpenImageIO/Imath.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <cmath>
#include <map>
#include <mutex>

// The handle belongs to the texture system that gave it, so a Map is of use only with the Textures
// object whose find() made it.
struct VxImageTextures::Map
{
    OIIO::TextureSystem::TextureHandle* handle = nullptr;
    // A file that stores no wrap modes (one read as the host gave it) repeats, as a prepared one does.
    OIIO::TextureOpt::Wrap wrap = OIIO::TextureOpt::WrapDefault;
    VxTextureInfo info;
};

namespace {

// An unknown or empty name gives Periodic, which agrees with the WrapPeriodic that find() sets for
// a file without stored modes.
VxTextureInfo::Wrap wrapOf(const std::string& name)
{
    if (name == "black")
        return VxTextureInfo::Wrap::Black;
    if (name == "clamp")
        return VxTextureInfo::Wrap::Clamp;
    if (name == "mirror")
        return VxTextureInfo::Wrap::Mirror;
    return VxTextureInfo::Wrap::Periodic;
}

// What the file says of itself; its wrap modes as they are stored ("s,t"), empty when it stores none.
void describe(OIIO::TextureSystem& system, OIIO::TextureSystem::TextureHandle* handle, const std::string& name,
              const std::string& modes, VxTextureInfo& info)
{
    const OIIO::ustring file(name);
    if (const OIIO::ImageSpec* spec = system.imagespec(handle, nullptr, 0)) {
        info.width = spec->width;
        info.height = spec->height;
        info.channels = spec->nchannels;
    }
    int levels = 1;
    if (!system.get_texture_info(handle, nullptr, 0, OIIO::ustring("miplevels"), OIIO::TypeInt, &levels))
        levels = 1;
    // The count is only an upper bound: the loop stops at the first level whose spec cannot be
    // had. If none could, the size read above is added, so levels is not left empty.
    for (int k = 0; k < std::max(1, levels); ++k) {
        OIIO::ImageSpec spec;
        if (!system.imagecache()->get_imagespec(file, spec, 0, k))
            break;
        info.levels.emplace_back(spec.width, spec.height);
    }
    if (info.levels.empty())
        info.levels.emplace_back(info.width, info.height);
    // "black,clamp" has its comma at 5, so s takes "black" and t "clamp". Without a comma, npos
    // makes the first substr take the whole string and both axes get the same mode.
    const size_t comma = modes.find(',');
    info.swrap = wrapOf(modes.substr(0, comma));
    info.twrap = wrapOf(comma == std::string::npos ? modes : modes.substr(comma + 1));
    OIIO::ustring format;
    info.type = "texture";
    if (system.get_texture_info(handle, nullptr, 0, OIIO::ustring("textureformat"), OIIO::TypeString, &format) &&
        format.string().find("Environment") != std::string::npos)
        info.type = "environment";
    info.hasViewing =
        system.get_texture_info(handle, nullptr, 0, OIIO::ustring("worldtocamera"), OIIO::TypeMatrix44, info.viewing);
    info.hasProjection = system.get_texture_info(handle, nullptr, 0, OIIO::ustring("worldtoscreen"), OIIO::TypeMatrix44,
                                                 info.projection);
    (void)system.geterror();
}

OIIO::TextureOpt lookupOptions(OIIO::TextureOpt::Wrap wrap)
{
    OIIO::TextureOpt opt;
    // WrapDefault takes the modes stored in the file.
    opt.swrap = opt.twrap = wrap;
    // OpenImageIO's bicubic is a B-spline, which blurs a magnified texture.
    opt.interpmode = OIIO::TextureOpt::InterpBilinear;
    opt.mipmode = OIIO::TextureOpt::MipModeTrilinear;
    return opt;
}

class Textures : public VxImageTextures
{
public:
    Textures(size_t cacheKB, const std::vector<std::string>& searchPaths) : system(vxAcquireTextureSystem())
    {
        system->attribute("gray_to_rgb", 1);
        // Set every time: a pooled system keeps what the last render set.
        const float defaultCacheMB = 1024.0f; // OpenImageIO's own default
        // Kilobytes become megabytes, at least 1: 262144 gives 256, and 512 gives 1 rather than
        // 0.5.
        system->attribute("max_memory_MB", cacheKB > 0 ? std::max(1.0f, float(cacheKB) / 1024.0f) : defaultCacheMB);
        std::string joined;
        for (const std::string& dir : searchPaths)
            joined += (joined.empty() ? "" : ":") + dir;
        system->attribute("searchpath", joined);
    }

    // The system goes back to the pool with its cache emptied, tiles included.
    ~Textures() override { vxReleaseTextureSystem(system); }

    const Map* find(const std::string& name, std::string& error) override
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = maps.find(name);
        // A failed name is kept as a null entry, so it ends here too and the file is not tried
        // again.
        if (it != maps.end())
            return it->second.get();
        std::unique_ptr<Map> map(new Map);
        const OIIO::ustring file(name);
        map->handle = system->get_texture_handle(file);
        int found = 0;
        // A handle by itself does not show that the file is there, so "exists" is asked as well.
        if (!map->handle || !system->get_texture_info(file, 0, OIIO::ustring("exists"), OIIO::TypeInt, &found) ||
            !found) {
            error = system->geterror();
            if (error.empty())
                error = "cannot read " + name;
            map.reset();
        } else {
            OIIO::ustring modes;
            if (!system->get_texture_info(map->handle, nullptr, 0, OIIO::ustring("wrapmodes"), OIIO::TypeString,
                                          &modes) ||
                modes.empty())
                map->wrap = OIIO::TextureOpt::WrapPeriodic;
            (void)system->geterror();
            describe(*system, map->handle, name, modes.string(), map->info);
        }
        // Entries are not removed while this object lives, and each Map sits behind a unique_ptr,
        // so a returned pointer stays valid as others are added.
        return (maps[name] = std::move(map)).get();
    }

    bool texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
                 float rgb[3]) const override
    {
        if (!map)
            return false;
        OIIO::TextureOpt opt = lookupOptions(map->wrap);
        return system->texture(map->handle, system->get_perthread_info(), opt, s, t, dsdx, dtdx, dsdy, dtdy, 3, rgb);
    }

    bool environment(const Map* map, const float R[3], const float dRdx[3], const float dRdy[3],
                     const VxLookupOptions& options, float* out) const override
    {
        if (!map)
            return false;
        OIIO::TextureOpt opt = lookupOptions(map->wrap);
        opt.sblur = options.sblur;
        opt.tblur = options.tblur;
        opt.swidth = options.swidth;
        opt.twidth = options.twidth;
        opt.fill = options.fill;
        opt.firstchannel = options.firstChannel;
        const Imath::V3f r(R[0], R[1], R[2]), rx(dRdx[0], dRdx[1], dRdx[2]), ry(dRdy[0], dRdy[1], dRdy[2]);
        return system->environment(map->handle, system->get_perthread_info(), opt, r, rx, ry, options.channels, out);
    }

    // Unlike texture() and environment(), info() and texels() do not test the map, so the caller
    // must pass one that find() returned and that is not null.
    const VxTextureInfo& info(const Map* map) const override { return map->info; }

    bool texels(const Map* map, int level, int x0, int x1, int y0, int y1, int firstChannel, int channels,
                float* out) const override
    {
        OIIO::TextureOpt opt = lookupOptions(map->wrap);
        // The ranges are half-open: depth 0 to 1 is the single slice of a flat image, and
        // firstChannel 1 with channels 2 asks for 1 up to 3, which reads channels 1 and 2.
        return system->get_texels(map->handle, system->get_perthread_info(), opt, level, x0, x1, y0, y1, 0, 1,
                                  firstChannel, firstChannel + channels, OIIO::TypeDesc::FLOAT, out);
    }

private:
    OIIO::TextureSystem* system;
    std::mutex lock; // find() is called while shaders are set up, lookups from every thread
    std::map<std::string, std::unique_ptr<Map>> maps;
};

OIIO::TypeDesc typeOf(VxImageFile::Type type)
{
    switch (type) {
    case VxImageFile::Type::UInt8:
        return OIIO::TypeDesc::UINT8;
    case VxImageFile::Type::Half:
        return OIIO::TypeDesc::HALF;
    case VxImageFile::Type::Float:
        break;
    }
    return OIIO::TypeDesc::FLOAT;
}

class Library : public VxImageLibrary
{
public:
    bool makeTexture(const VxTexMakeSpec& spec, std::string& error) const override;
    bool cubeFacesToLatLong(const std::string (&faces)[6], float fov, const std::string& path,
                            std::string& error) const override;

    std::unique_ptr<VxImageTextures> textures(size_t cacheKB,
                                              const std::vector<std::string>& searchPaths) const override
    {
        return std::make_unique<Textures>(cacheKB, searchPaths);
    }

    bool write(const std::string& format, const std::string& path, const VxImageFile& image,
               std::string& error) const override
    {
        // The format comes from this argument, not from path. On failure there is no output object
        // to ask, so the message is the global one.
        auto out = OIIO::ImageOutput::create(format);
        if (!out) {
            error = OIIO::geterror();
            return false;
        }
        OIIO::ImageSpec spec(image.width, image.height, int(image.channelNames.size()), typeOf(image.fileType));
        spec.channelnames = image.channelNames;
        spec.alpha_channel = image.alphaChannel;
        spec.z_channel = image.zChannel;
        spec.x = image.x;
        spec.y = image.y;
        // Zero means no crop. A crop 100 wide at x 20 of a frame 640 wide keeps width 100 and sets
        // full_width to 640.
        spec.full_width = image.fullWidth > 0 ? image.fullWidth : image.width;
        spec.full_height = image.fullHeight > 0 ? image.fullHeight : image.height;
        if (image.unassociatedAlpha)
            spec.attribute("oiio:UnassociatedAlpha", 1);
        const OIIO::stride_t rowBytes = image.rowBytes > 0 ? OIIO::stride_t(image.rowBytes) : OIIO::AutoStride;
        // The steps run in order and stop at the first failure. close() is part of the test
        // because data still buffered may fail to reach the file only then.
        const bool ok = out->open(path, spec) &&
                        out->write_image(typeOf(image.pixelType), image.pixels, OIIO::AutoStride, rowBytes) &&
                        out->close();
        if (!ok)
            error = out->geterror();
        return ok;
    }
};

} // namespace

bool Library::makeTexture(const VxTexMakeSpec& spec, std::string& error) const { return vxMakeTexture(spec, error); }

namespace {

// One face of a cube: the axis it looks down, its right and up directions.
struct Face
{
    float forward[3], right[3], up[3];
};

// The order must match that of the face files, since the index of the chosen face also picks its
// image. In each row, right is up cross forward.
const Face faces[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // px
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // nx
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  // py
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  // ny
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // pz
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, // nz
};

float dot3(const float a[3], const float d[3]) { return a[0] * d[0] + a[1] * d[1] + a[2] * d[2]; }

} // namespace

// The image's centre looks down +z, s grows towards -x, +y is up: OpenImageIO's lat-long layout.
bool Library::cubeFacesToLatLong(const std::string (&names)[6], float fov, const std::string& path,
                                 std::string& error) const
{
    OIIO::ImageBuf images[6];
    int channels = 4;
    for (int k = 0; k < 6; ++k) {
        images[k].reset(names[k]);
        if (!images[k].read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
            error = "cannot read \"" + names[k] + "\": " + images[k].geterror();
            return false;
        }
        channels = std::min(channels, images[k].nchannels());
    }
    // A 90 degree face covers a quarter of the horizon, so the map is four faces wide and two
    // high: 256 gives 1024 by 512. The first face sets the size; the others may differ, as they
    // are read by relative position.
    const int size = std::max(1, images[0].spec().width);
    const int width = 4 * size, height = 2 * size;
    // One over the tangent of half the angle, as fov times pi over 360 is that half in radians: 90
    // gives 1, and 100 gives about 0.84, which keeps the lookup inside the margin of a wider face.
    // Angles outside 0 to 180 count as 90.
    const float scale = 1 / std::tan((fov > 0 && fov < 180 ? fov : 90) * float(M_PI) / 360);
    OIIO::ImageBuf out(OIIO::ImageSpec(width, height, channels, OIIO::TypeDesc::FLOAT));
    std::vector<float> pixel(static_cast<size_t>(channels), 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float s = (float(x) + 0.5f) / float(width), t = (float(y) + 0.5f) / float(height);
            // The centre gives phi and theta 0, so d is (0, 0, 1). At t 0.5, s 0.75 gives phi of
            // pi/2 and d (-1, 0, 0).
            const float phi = (s - 0.5f) * 2 * float(M_PI), theta = (0.5f - t) * float(M_PI);
            const float d[3] = {-std::cos(theta) * std::sin(phi), std::sin(theta), std::cos(theta) * std::cos(phi)};
            // Picks the face whose axis is nearest to d; a tie keeps the earlier one. For a unit d
            // the depth is then at least about 0.577, one over the root of 3, so the divisions
            // below do not meet zero.
            int best = 0;
            for (int k = 1; k < 6; ++k)
                if (dot3(faces[k].forward, d) > dot3(faces[best].forward, d))
                    best = k;
            const Face& f = faces[best];
            const float depth = dot3(f.forward, d);
            const float u = dot3(f.right, d) / depth * scale, v = dot3(f.up, d) / depth * scale;
            // Maps -1..1 to 0..1, with v turned over because row 0 is the top: u 0.5, v 0.5 reads
            // at (0.75, 0.25). Clamping repeats the edge pixel where the interpolation reaches
            // past the face; black there would show as dark seams.
            images[best].interppixel_NDC((u + 1) / 2, (1 - v) / 2, pixel.data(), OIIO::ImageBuf::WrapClamp);
            out.setpixel(x, y, pixel.data(), channels);
        }
    VxFileWrite file(path);
    std::string why;
    // The image goes to the path that file gives, between begin() and commit(). Naming the format
    // keeps it independent of that path's extension. An empty why points to the image write, so
    // the reason is then taken from out.
    if (!file.begin(why) || !out.write(file.path(), OIIO::TypeDesc::FLOAT, "openexr") || !file.commit(why)) {
        error = "cannot write \"" + path + "\": " + (why.empty() ? out.geterror() : why);
        return false;
    }
    return true;
}

extern "C" VX3DELIGHT_EXPORT const VxImageLibrary* vxImageLibraryEntry()
{
    // One object without state serves all callers, and they do not own it. The C linkage exports
    // the plain name that VX_IMAGE_LIBRARY_ENTRY spells, so the two must change together.
    static const Library library;
    return &library;
}
