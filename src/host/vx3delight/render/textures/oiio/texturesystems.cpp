#include "texturesystems.h"

#include <mutex>
#include <vector>

namespace {

struct Pool
{
    std::mutex lock;
    std::vector<OIIO::TextureSystem*> idle;
};

// Never freed, so that the idle systems stay reachable at exit.
Pool& pool()
{
    static Pool* const instance = new Pool;
    return *instance;
}

} // namespace

OIIO::TextureSystem* vxAcquireTextureSystem()
{
    {
        std::lock_guard<std::mutex> guard(pool().lock);
        if (!pool().idle.empty()) {
            OIIO::TextureSystem* textures = pool().idle.back();
            pool().idle.pop_back();
            return textures;
        }
    }
    return OIIO::TextureSystem::create(false);
}

void vxReleaseTextureSystem(OIIO::TextureSystem* textures)
{
    if (!textures)
        return;
    // The next render may read files of the same names that have changed since.
    textures->invalidate_all(true);
    (void)textures->geterror();
    std::lock_guard<std::mutex> guard(pool().lock);
    pool().idle.push_back(textures);
}
