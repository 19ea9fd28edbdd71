#pragma once

#include <OpenImageIO/texture.h>

// Texture systems for renders. OpenImageIO's TextureSystem::destroy deletes
// through the base class (a new/delete type mismatch), so they are never
// destroyed: a render takes one and gives it back, its cache emptied.
OIIO::TextureSystem* vxAcquireTextureSystem();
void vxReleaseTextureSystem(OIIO::TextureSystem* textures);
