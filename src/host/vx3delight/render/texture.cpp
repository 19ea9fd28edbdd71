#include "texture.h"

#include <OpenImageIO/Imath.h>
#include <OpenImageIO/texture.h>
#include "texturesystems.h"

#include <map>
#include <mutex>

struct VxRtTextures::Map
{
    OIIO::TextureSystem::TextureHandle* handle = nullptr;
    // A file that stores no wrap modes (one read as the host gave it) repeats, as a prepared one does.
    OIIO::TextureOpt::Wrap wrap = OIIO::TextureOpt::WrapDefault;
};

struct VxRtTextures::Impl
{
    // Made on the first texture: a render without textures has no cache at all.
    OIIO::TextureSystem* system = nullptr;
    size_t cacheKB = 0;
    std::vector<std::string> searchPaths;
    std::mutex lock; // find() is called while shaders are set up, lookups from every thread
    std::map<std::string, std::unique_ptr<Map>> maps;

    void create()
    {
        system = vxAcquireTextureSystem();
        system->attribute("gray_to_rgb", 1);
        // Set every time: a pooled system keeps what the last render set.
        const float defaultCacheMB = 1024.0f; // OpenImageIO's own default
        system->attribute("max_memory_MB", cacheKB > 0 ? std::max(1.0f, float(cacheKB) / 1024.0f) : defaultCacheMB);
        std::string joined;
        for (const std::string& dir : searchPaths)
            joined += (joined.empty() ? "" : ":") + dir;
        system->attribute("searchpath", joined);
    }
};

VxRtTextures::VxRtTextures(size_t cacheKB, std::vector<std::string> searchPaths) : d(new Impl)
{
    d->cacheKB = cacheKB;
    d->searchPaths = std::move(searchPaths);
}

// The system goes back to the pool with its cache emptied, tiles included.
VxRtTextures::~VxRtTextures() { vxReleaseTextureSystem(d->system); }

const VxRtTextures::Map* VxRtTextures::find(const std::string& name, std::string& error)
{
    std::lock_guard<std::mutex> guard(d->lock);
    auto it = d->maps.find(name);
    if (it != d->maps.end())
        return it->second.get();
    if (!d->system)
        d->create();
    std::unique_ptr<Map> map(new Map);
    const OIIO::ustring file(name);
    map->handle = d->system->get_texture_handle(file);
    int found = 0;
    if (!map->handle || !d->system->get_texture_info(file, 0, OIIO::ustring("exists"), OIIO::TypeInt, &found) ||
        !found) {
        error = d->system->geterror();
        if (error.empty())
            error = "cannot read " + name;
        map.reset();
    } else {
        OIIO::ustring modes;
        if (!d->system->get_texture_info(map->handle, nullptr, 0, OIIO::ustring("wrapmodes"), OIIO::TypeString,
                                         &modes) ||
            modes.empty())
            map->wrap = OIIO::TextureOpt::WrapPeriodic;
        (void)d->system->geterror();
    }
    return (d->maps[name] = std::move(map)).get();
}

namespace {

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

} // namespace

bool VxRtTextures::texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
                           float rgb[3]) const
{
    if (!map)
        return false;
    OIIO::TextureOpt opt = lookupOptions(map->wrap);
    return d->system->texture(map->handle, d->system->get_perthread_info(), opt, s, t, dsdx, dtdx, dsdy, dtdy, 3, rgb);
}

bool VxRtTextures::environment(const Map* map, const VxVec3& R, const VxVec3& dRdx, const VxVec3& dRdy,
                               float rgb[3]) const
{
    if (!map)
        return false;
    OIIO::TextureOpt opt = lookupOptions(map->wrap);
    const Imath::V3f r(R.x, R.y, R.z), rx(dRdx.x, dRdx.y, dRdx.z), ry(dRdy.x, dRdy.y, dRdy.z);
    return d->system->environment(map->handle, d->system->get_perthread_info(), opt, r, rx, ry, 3, rgb);
}
