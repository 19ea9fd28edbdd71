// The image module: everything of OpenImageIO the renderer and the host use,
// loaded at run time by vxImageLibrary.

#include "render/imagelibrary.h"
#include "vx3delight_export.h"

#include "texturesystems.h"
#include <OpenImageIO/Imath.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <map>
#include <mutex>

// What find hands out for one texture file. The lookups only read it, so threads can share it
// without a lock.
struct VxImageTextures::Map
{
    OIIO::TextureSystem::TextureHandle* handle = nullptr;
    // A file that stores no wrap modes (one read as the host gave it) repeats, as a prepared one does.
    OIIO::TextureOpt::Wrap wrap = OIIO::TextureOpt::WrapDefault;
};

namespace {

// Built anew for each lookup, so threads that use the same Map never share an options object.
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

// Holds one pooled texture system from construction to destruction. The constructor sets it up,
// find turns names into Maps, and the lookups take those Maps from then on.
class Textures : public VxImageTextures
{
public:
    Textures(size_t cacheKB, const std::vector<std::string>& searchPaths) : system(vxAcquireTextureSystem())
    {
        // The lookups always ask for three channels; this makes a one-channel file fill all of
        // them with its grey value.
        system->attribute("gray_to_rgb", 1);
        // Set every time: a pooled system keeps what the last render set.
        const float defaultCacheMB = 1024.0f; // OpenImageIO's own default
        // The attribute is in megabytes and never goes below 1: 262144 KB gives 256, 512 KB gives
        // 1, and 0 selects the default.
        system->attribute("max_memory_MB", cacheKB > 0 ? std::max(1.0f, float(cacheKB) / 1024.0f) : defaultCacheMB);
        // OpenImageIO takes the directories as one string separated by colons, so "a" and "b"
        // become "a:b".
        std::string joined;
        for (const std::string& dir : searchPaths)
            joined += (joined.empty() ? "" : ":") + dir;
        system->attribute("searchpath", joined);
    }

    // The system goes back to the pool with its cache emptied, tiles included.
    ~Textures() override { vxReleaseTextureSystem(system); }

    // Each name is looked up once and the result kept, failures included. A failed name is stored
    // as null, so asking again returns null without setting error, and the message comes only with
    // the first request.
    const Map* find(const std::string& name, std::string& error) override
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = maps.find(name);
        if (it != maps.end())
            return it->second.get();
        std::unique_ptr<Map> map(new Map);
        const OIIO::ustring file(name);
        map->handle = system->get_texture_handle(file);
        int found = 0;
        // A handle alone is not taken as proof that the file can be read; the "exists" query has
        // to agree.
        if (!map->handle || !system->get_texture_info(file, 0, OIIO::ustring("exists"), OIIO::TypeInt, &found) ||
            !found) {
            error = system->geterror();
            if (error.empty())
                error = "cannot read " + name;
            map.reset();
        } else {
            // A file without wrap modes is no failure. The message such a query may leave is
            // fetched and dropped below, or it could turn up as the error of a later find.
            OIIO::ustring modes;
            if (!system->get_texture_info(map->handle, nullptr, 0, OIIO::ustring("wrapmodes"), OIIO::TypeString,
                                          &modes) ||
                modes.empty())
                map->wrap = OIIO::TextureOpt::WrapPeriodic;
            (void)system->geterror();
        }
        return (maps[name] = std::move(map)).get();
    }

    // The null that find returns for a failed file may be passed in; the result is then false and
    // rgb is left as it was. The derivatives set the size of the filtered area.
    bool texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
                 float rgb[3]) const override
    {
        if (!map)
            return false;
        OIIO::TextureOpt opt = lookupOptions(map->wrap);
        return system->texture(map->handle, system->get_perthread_info(), opt, s, t, dsdx, dtdx, dsdy, dtdy, 3, rgb);
    }

    // Works like texture, but looks up by the direction R, with its change across the two screen
    // directions in place of those of s and t.
    bool environment(const Map* map, const float R[3], const float dRdx[3], const float dRdy[3],
                     float rgb[3]) const override
    {
        if (!map)
            return false;
        OIIO::TextureOpt opt = lookupOptions(map->wrap);
        const Imath::V3f r(R[0], R[1], R[2]), rx(dRdx[0], dRdx[1], dRdx[2]), ry(dRdy[0], dRdy[1], dRdy[2]);
        return system->environment(map->handle, system->get_perthread_info(), opt, r, rx, ry, 3, rgb);
    }

private:
    OIIO::TextureSystem* system;
    std::mutex lock; // find() is called while shaders are set up, lookups from every thread
    // Entries are never removed and each Map has its own allocation, so a pointer from find stays
    // valid as long as this object.
    std::map<std::string, std::unique_ptr<Map>> maps;
};

// Float leaves the switch to reach the last return, which also covers a value outside the
// enumeration.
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

// Keeps no state of its own, so one constant object can serve every caller.
class Library : public VxImageLibrary
{
public:
    std::unique_ptr<VxImageTextures> textures(size_t cacheKB,
                                              const std::vector<std::string>& searchPaths) const override
    {
        return std::make_unique<Textures>(cacheKB, searchPaths);
    }

    bool write(const std::string& format, const std::string& path, const VxImageFile& image,
               std::string& error) const override
    {
        // With no output object to ask, the reason for this failure comes from the library-wide
        // error; later failures are read from out itself.
        auto out = OIIO::ImageOutput::create(format);
        if (!out) {
            error = OIIO::geterror();
            return false;
        }
        // The channel count is the number of names, so channelNames must list exactly the channels
        // interleaved in pixels.
        OIIO::ImageSpec spec(image.width, image.height, int(image.channelNames.size()), typeOf(image.fileType));
        spec.channelnames = image.channelNames;
        spec.alpha_channel = image.alphaChannel;
        spec.z_channel = image.zChannel;
        spec.x = image.x;
        spec.y = image.y;
        // Without a full size the image is its own full frame. A 100 by 50 crop at x = 20 of a 640
        // by 480 picture has width 100, x 20 and full_width 640.
        spec.full_width = image.fullWidth > 0 ? image.fullWidth : image.width;
        spec.full_height = image.fullHeight > 0 ? image.fullHeight : image.height;
        // Without this mark OpenImageIO takes the colours as already multiplied by alpha.
        if (image.unassociatedAlpha)
            spec.attribute("oiio:UnassociatedAlpha", 1);
        // Zero means rows without padding: 100 pixels of four floats make 1600 bytes.
        const OIIO::stride_t rowBytes = image.rowBytes > 0 ? OIIO::stride_t(image.rowBytes) : OIIO::AutoStride;
        // The chain stops at the first step that fails. close is part of the test because a writer
        // may not put out its last data until then.
        const bool ok = out->open(path, spec) &&
                        out->write_image(typeOf(image.pixelType), image.pixels, OIIO::AutoStride, rowBytes) &&
                        out->close();
        if (!ok)
            error = out->geterror();
        return ok;
    }
};

} // namespace

// C linkage keeps the exported name plain, so it can be found by name at run time. The caller
// borrows the object and must not delete it.
extern "C" VX3DELIGHT_EXPORT const VxImageLibrary* vxImageLibraryEntry()
{
    static const Library library;
    return &library;
}
