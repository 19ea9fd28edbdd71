/*
 * Brings the host's textures into a form the renderer reads. A change of the active renderer only
 * sets a flag; the next prepareImages call redoes the textures that need it, then has the host
 * prepare all images with this renderer.
 */
#include "delightrenderer.h"
#include "imageprep.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxtexture.h"

void VxDelightRenderer::rePrepImagesIfNeeded()
{
    if (!imagesNeedRePrep)
        return;
    imagesNeedRePrep = false;
    if (!vxApp || !vxApp->getImageMgr())
        return;
    VxImageMgr* images = vxApp->getImageMgr();
    for (int i = 0; i < images->getNumImages(); ++i) {
        VxTexture* texture = images->getImage(i);
        if (!texture)
            continue;
        const QString extension = VxFileIO::getFileExtension(texture->getTempFilename());
        // A texture with no prepared file has an empty extension and is redone as well.
        if (extension.isEmpty() || (extension != gPtxExtension && extension != gTdlExtension))
            images->rePrepImage(texture);
    }
}

void VxDelightRenderer::prepareImages(const QString& logLine)
{
    if (!vxApp || !vxApp->getImageMgr())
        return;
    try {
        rePrepImagesIfNeeded();
        vxApp->getImageMgr()->prepareAllImages(this);
    } catch (...) {
        vxApp->log(logLine);
    }
}

void VxDelightRenderer::handleActiveRenderChanged() { imagesNeedRePrep = true; }
