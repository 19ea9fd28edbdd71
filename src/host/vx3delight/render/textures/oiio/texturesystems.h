#pragma once

// Imath first: texture.h takes its vector types from whichever Imath comes first.
#include <OpenImageIO/Imath.h>
#include <OpenImageIO/texture.h>

// Texture systems for renders. OpenImageIO's TextureSystem::destroy deletes
// through the base class (a new/delete type mismatch), so they are never
// destroyed: a render takes one and gives it back, its cache emptied. A
// system taken from the pool keeps the attributes its last render set.
OIIO::TextureSystem* vxAcquireTextureSystem();
void vxReleaseTextureSystem(OIIO::TextureSystem* textures);
