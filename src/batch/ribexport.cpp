#include "delightrenderer.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vxplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <memory>

void VxDelightRenderer::collectRIBDependencies(const QString& ribFile)
{
    vxApp->statusLine(tr("Collecting RIB dependencies."), true);

    QDir folder(VxFileIO::getFilePath(ribFile));
    const QString collected = VxFileIO::getBaseFileName(ribFile) + QStringLiteral("_collected");
    if (!folder.exists(collected) && !folder.mkdir(collected)) {
        vxApp->statusLine(tr("Failed to make directory for RIB localization."), true);
        return;
    }
    const QString package = folder.absolutePath() + QLatin1Char('/') + collected;

    std::unique_ptr<QProcess> process(new QProcess);
    process->setWorkingDirectory(vxApp->getUtilitiesPath());
    process->start(getRIBDependsPath(), {QStringLiteral("-noinit"), QStringLiteral("-package"), package, ribFile},
                   QIODevice::ReadWrite);
    // A program that cannot be started is noticed by the event loop, not at once.
    process->waitForStarted();
    if (process->state() == QProcess::NotRunning) {
        vxApp->statusLine(tr("Failed to start ribdepends process."), true);
        return;
    }
    while (process->state() == QProcess::Starting || process->state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        process->waitForFinished(10);
    }
    vxApp->log(QStringLiteral("Finished collecting RIB dependencies."));
}
