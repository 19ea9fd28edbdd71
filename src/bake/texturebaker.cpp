/*
 * Turns finished bake files into images by running the renderer's texture tool as a separate
 * process, once per image. One path serves a bake, which gives one image or, with a normal map,
 * two, either in the background or waited for. The other works through the .bake files of a
 * temporary folder, brings each result to the wanted size and saves it in the chosen format. Both
 * waiting loops pump the host's events, so that a stop or a cancel can arrive while the tool runs.
 */
#include "texturebaker.h"

#include "delightprocess.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxprogress.h"
#include "vxrenderoptions.h"
#include "vxtexturebaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

const QString bakerName = QStringLiteral("Vx3DelightTextureBaker");

QStringList bakeArguments(int resolution, const QString& bakeFile, const QString& imageFile)
{
    return {QStringLiteral("-ushort"),
            QStringLiteral("-bakeres"),
            QString::number(resolution),
            QStringLiteral("-nomipmap"),
            bakeFile,
            imageFile};
}

// One tdlmake run of a bake file: in the background, telling the baker when
// tellBaker is set, or waited for with its time in the log.
void runBakeConversion(VxDelightRenderer* renderer, int resolution, const QString& bakeFile, const QString& imageFile,
                       bool wait, bool tellBaker)
{
    const QStringList command =
        QStringList{renderer->getTextureUtilityPath()} + bakeArguments(resolution, bakeFile, imageFile);
    auto* process = new VxDelightProcess(command, QString());
    VxTextureBaker* baker = vxApp->getTextureBakerMgr()->findBaker(bakerName);
    if (!wait) {
        // Connected before run(), so that even a tool that ends quickly is reported.
        if (tellBaker && baker)
            QObject::connect(process, SIGNAL(processFinished(VxDelightProcess*)), baker, SLOT(saveFileFinished()));
        process->autoDelete = true;
    }
    process->run();
    if (!wait)
        return;
    // Only a waited run is owned here, which frees the process on the stop's early return as well;
    // a background run has left already.
    std::unique_ptr<VxDelightProcess> owned(process);
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess* tool = process->getProcess();
    // QProcess learns of the tool's end through the event loop, so without the pumping below this
    // state might never change.
    while (tool->state() != QProcess::NotRunning) {
        if (stopRequested) {
            // A stop leaves no image: neither the tool's half-written one nor a finished one.
            process->cancel();
            vxRemoveToolOutputs(imageFile);
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    vxApp->log(bakeElapsedText(elapsed.elapsed()));
}

} // namespace

// Each unit is cut down from the smaller one, never rounded up: 83456 ms gives 834 tenths, 83
// seconds and 1 minute, so the text reads 1 min 23.4 sec.
QString bakeElapsedText(qint64 milliseconds)
{
    const qint64 tenths = milliseconds / 100;
    const qint64 seconds = tenths / 10;
    const qint64 minutes = seconds / 60;
    return QStringLiteral("Image created in %1 min %2.%3 sec.")
        .arg(minutes)
        .arg(seconds - 60 * minutes)
        .arg(tenths - 10 * seconds);
}

// Doubles from 1 until the larger side is reached: 800 x 600 gives 1024, 1024 stays 1024 and 1025
// gives 2048. A size of zero or less gives 1, and the cap at 2^30 keeps the doubling from
// overflowing an int.
int bakeResolution(const QSize& size)
{
    // Counted in integers: a logarithm's rounding would overshoot an exact power.
    const int larger = std::max(size.width(), size.height());
    int resolution = 1;
    while (resolution < larger && resolution < (1 << 30))
        resolution *= 2;
    return resolution;
}

// With a normal map the tool runs twice, and only the second run is set to tell the baker, so that
// one bake is reported once.
void VxDelightRenderer::convertBakeFile(VxBakerOptions* options, bool wait)
{
    const int resolution = options->getImageSize().width();
    const QString image = options->getRenderImgFilename();
    const bool normalMap = options->getBakeNormalMap();
    runBakeConversion(this, resolution, options->getBakerFilename(), image, wait, !normalMap);
    if (!normalMap)
        return;
    QString dir = VxFileIO::getFilePath(image);
    // The name below adds its own slash, so an image in the root folder would otherwise get two.
    if (dir == QLatin1String("/"))
        dir.clear();
    const QString normalImage = dir + QStringLiteral("/normal_") + VxFileIO::getBaseFileName(image) +
                                QStringLiteral(".") + VxFileIO::getFileExtension(image);
    runBakeConversion(this, resolution, options->getNormalBakerFilename(), normalImage, wait, true);
}

// False means cancelled: targets saved before that stay, and bake files not yet reached stay in
// the temporary folder. True says only that the list was worked through, since an image that fails
// to load or save does not end the loop.
bool VxDelightRenderer::saveConvertedTextures(VxTextureConvertorOptions* options)
{
    const QString outDir = options->getConvertImgPath();
    const QString type = options->getImageType();
    const QSize size = options->getImageSize();
    const int resolution = bakeResolution(size);
    const QString temp = vxApp->getTextureConvertorMgr()->getTempTextureConvertPath();
    const QStringList files = QDir(temp).entryList(QStringList{QStringLiteral("*.bake")}, QDir::Files, QDir::NoSort);

    VxProgress progress(tr("Saving textures"), files.size(), true, true);
    const QString tool = getTextureUtilityPath();
    for (const QString& f : files) {
        const QString bakePath = temp + QStringLiteral("/") + f;
        // Cuts off "bake" but keeps the dot: "wall.bake" becomes "wall.", to which "tif" or the
        // image type is added without one.
        const QString stem = f.left(f.size() - 4);
        const QString tempImage = temp + QStringLiteral("/") + stem + QStringLiteral("tif");
        const QString target = outDir + QStringLiteral("/") + stem + type;
        vxApp->statusLine(tr("Saving textures: ") + stem + type, true);

        std::unique_ptr<QProcess> process(new QProcess);
        process->start(tool, bakeArguments(resolution, bakePath, tempImage), QIODevice::ReadWrite);
        while (process->state() != QProcess::NotRunning) {
            if (progress.isCancelled())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Only a cancel leaves the loop with the tool still running; it has to be gone before its
        // files are removed.
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        QFile::remove(bakePath);
        if (progress.isCancelled()) {
            QFile::remove(tempImage);
            return false;
        }
        progress.step(1);

        QImage image;
        VxImageMgr* images = vxApp->getImageMgr();
        if (images && images->loadImage(tempImage, image, -1) == 0) {
            QFile::remove(tempImage);
            // The tool worked at a power of two; this brings the image to the exact size asked
            // for, whatever its proportions, such as 1024 down to 800 x 600.
            image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const unsigned code = images->saveImage(target, image, -1);
            if (code != 0) {
                const QString text = code == 512
                                         ? tr("Unable to open file \"%1\" for writing! The texture could not be saved.")
                                         : tr("Error saving file \"%1\". The texture could not be saved.");
                QMessageBox box(QMessageBox::Critical, tr("Error Saving"), text.arg(target), QMessageBox::NoButton,
                                vxApp->getDialogParent());
                box.setDefaultButton(box.addButton(tr("&Cancel"), QMessageBox::RejectRole));
                box.exec();
            }
        }
    }
    return true;
}
