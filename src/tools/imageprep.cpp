/*
 * Turns an image file into a texture file for the renderer, choosing the road by the file's
 * extension. Files already in a format the renderer reads are copied, formats tdlmake knows go
 * straight to it, and the rest are first converted to PNG or JPEG. A copy, or a failure before the
 * queue, is reported through imagePrepared at once, with an empty path for failure. The other
 * images are reported once their queued tdlmake run ends.
 */
#include "imageprep.h"

#include "delightprocess.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxtexture.h"

#include <QFile>
#include <QImage>
#include <QSet>

namespace {

// The formats tdlmake reads itself; the rest go through the host's loader first.
const QSet<QString>& tdlmakeFormats()
{
    static const QSet<QString> formats{QStringLiteral("tiff"), QStringLiteral("tif"),  QStringLiteral("jpg"),
                                       QStringLiteral("jpe"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                       QStringLiteral("sgi"),  QStringLiteral("pic"),  QStringLiteral("tga"),
                                       QStringLiteral("exr"),  QStringLiteral("hdr"),  QStringLiteral("zfile"),
                                       QStringLiteral("psd")};
    return formats;
}

// A missing application, render manager or options object counts as correction off.
bool isGammaCorrectionOn()
{
    VxRenderMgr* renderMgr = vxApp ? vxApp->getRenderMgr() : nullptr;
    VxRenderOptions* options = renderMgr ? renderMgr->getRenderOptions() : nullptr;
    return options && options->getGammaCorrection() != 0;
}

// The arguments that tell tdlmake how the image's colours are encoded.
QStringList colourArguments(float gamma, const QString& extension)
{
    // A gamma of exactly 1 means the values are linear already. Any other positive gamma is passed
    // on as given, while zero or a negative one leaves the choice to the extension.
    if (!isGammaCorrectionOn() || gamma == 1.0f)
        return {};
    if (gamma > 0.0f) {
        QString value;
        // Six significant digits hide the float's rounding: 2.2f is written as "2.2", not
        // 2.20000005.
        value.setNum(gamma, 'g', 6);
        return {QStringLiteral("-gamma"), value};
    }
    // The fourth value belongs to alpha, which is coverage and not colour, so it stays linear at
    // 1.0.
    if (extension == QLatin1String("png"))
        return {QStringLiteral("-rgbagamma"), QStringLiteral("2.2"), QStringLiteral("2.2"), QStringLiteral("2.2"),
                QStringLiteral("1.0")};
    static const QSet<QString> srgbFormats{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                           QStringLiteral("tga"), QStringLiteral("bmp"),  QStringLiteral("tif"),
                                           QStringLiteral("tiff")};
    // The extension is that of the file before conversion. That is why bmp is listed although
    // tdlmake never gets one here: it arrives as a converted JPEG or PNG.
    if (srgbFormats.contains(extension))
        return {QStringLiteral("-colorspace"), QStringLiteral("srgb")};
    return {};
}

QStringList textureTypeArguments(int type)
{
    if (type == 1)
        return {QStringLiteral("-envlatl"), QStringLiteral("-mode"), QStringLiteral("periodic")};
    if (type == 2)
        return {QStringLiteral("-lightprobe")};
    return {QStringLiteral("-mode"), QStringLiteral("periodic")};
}

} // namespace

void VxDelightRenderer::prepareImage(VxTexture* texture, const QString& fileName)
{
    const QString extension = VxFileIO::getFileExtension(fileName).toLower();
    QString input = fileName;

    if (extension == gPtxExtension || extension == gTdlExtension) {
        const QString target = QStringLiteral("%1.%2").arg(vxApp->getTempFilename(), extension);
        // QFile::copy does not overwrite, so an existing target counts as a failure too.
        if (QFile::exists(fileName) && QFile::copy(fileName, target)) {
            imagePrepared(texture, target);
        } else {
            imagePrepared(texture, QString());
            vxApp->log(QStringLiteral("Error copying file for tdlmake on image %1.").arg(fileName));
        }
        return;
    }

    if (!tdlmakeFormats().contains(extension)) {
        QImage image;
        VxImageMgr* images = vxApp->getImageMgr();
        if (!images || images->loadImage(fileName, image, -1) != 0) {
            imagePrepared(texture, QString());
            vxApp->log(QStringLiteral("Error loading file for tdlmake on image %1.").arg(fileName));
            return;
        }
        // JPEG cannot store alpha, so images with an alpha channel become PNG; the others are
        // saved as JPEG at quality 100 to lose little.
        const bool alpha = image.hasAlphaChannel();
        input = vxApp->getTempFilename() + (alpha ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        if (!image.save(input, alpha ? "PNG" : "JPEG", alpha ? -1 : 100)) {
            imagePrepared(texture, QString());
            vxApp->log(QStringLiteral("Error saving converted file for tdlmake on image %1.").arg(fileName));
            return;
        }
    }

    const QString output = QStringLiteral("%1_%2.tdl").arg(vxApp->getTempFilename(), VxFileIO::getBaseFileName(input));
    QStringList command;
    // Without a texture, gamma 1 adds no colour arguments and type 0 gives plain periodic
    // wrapping.
    command << getTextureUtilityPath() << colourArguments(texture ? texture->getGamma() : 1.0f, extension)
            << textureTypeArguments(texture ? texture->getTextureType() : 0) << QStringLiteral("-deflate") << input
            << output;
    queuePendingProc(new VxDelightImagePrepProcess(texture, output, command, QString()));
}
