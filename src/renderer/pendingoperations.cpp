// Operations of the host's table whose subsystems are not part of this build
// yet. Each answers as a renderer that cannot do the job: nothing happens and
// a render reports failure. Each moves to its subsystem's folder when built.

#include "delightrenderer.h"


bool VxDelightRenderer::bake(VxRenderHandler*, VxCamera*, VxLightIterator, VxNodeIterator, VxBakerOptions*)
{
    return false;
}

bool VxDelightRenderer::shaderBakeRender(VxRenderHandler*, VxCamera*, const QList<VxLight*>&, VxNodeIterator,
                                         VxRenderOptions*)
{
    return false;
}

void VxDelightRenderer::convertBakeFile(VxBakerOptions*, bool) {}

bool VxDelightRenderer::textureConvert(VxRenderHandler*, VxCamera*, VxTextureConvertorOptions*) { return false; }

