#include "texture.h"

#include "imagelibrary.h"

#include <mutex>

struct VxRtTextures::Impl
{
    size_t cacheKB = 0;
    std::vector<std::string> searchPaths;
    std::mutex lock;
    // Made on the first texture: a render without textures loads no image library and has no cache at all.
    std::unique_ptr<VxImageTextures> lookups;
};

VxRtTextures::VxRtTextures(size_t cacheKB, std::vector<std::string> searchPaths) : d(new Impl)
{
    d->cacheKB = cacheKB;
    d->searchPaths = std::move(searchPaths);
}

VxRtTextures::~VxRtTextures() = default;

const VxRtTextures::Map* VxRtTextures::find(const std::string& name, std::string& error)
{
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->lookups) {
            const VxImageLibrary* library = vxImageLibrary(error);
            if (!library)
                return nullptr;
            d->lookups = library->textures(d->cacheKB, d->searchPaths);
        }
    }
    return d->lookups->find(name, error);
}

bool VxRtTextures::texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
                           float rgb[3]) const
{
    // A map was found, so the lookups exist.
    return map && d->lookups->texture(map, s, t, dsdx, dtdx, dsdy, dtdy, rgb);
}

bool VxRtTextures::environment(const Map* map, const VxVec3& R, const VxVec3& dRdx, const VxVec3& dRdy,
                               float rgb[3]) const
{
    const float r[3] = {R.x, R.y, R.z}, rx[3] = {dRdx.x, dRdx.y, dRdx.z}, ry[3] = {dRdy.x, dRdy.y, dRdy.z};
    return map && d->lookups->environment(map, r, rx, ry, rgb);
}
