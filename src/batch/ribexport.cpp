/*
 * Gathers a written RIB file and the files it refers to into one folder beside it, by running the
 * ribdepends program and waiting for it to end. The outcome goes only to the log and the status
 * line: nothing is returned, so a failed collection does not fail the frame that asked for it.
 */
#include "delightrenderer.h"
#include "delighttext.h"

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

    // The tool runs in the utilities folder: a name relative to ours would not be found there.
    const QString rib = QFileInfo(ribFile).absoluteFilePath();
    QDir folder(VxFileIO::getFilePath(rib));
    const QString collected = VxFileIO::getBaseFileName(rib) + QStringLiteral("_collected");
    // A folder left by an earlier export is used again.
    if (!folder.exists(collected) && !folder.mkdir(collected)) {
        vxApp->statusLine(tr("Failed to make directory for RIB localization."), true);
        return;
    }
    const QString package = folder.absolutePath() + QLatin1Char('/') + collected;

    std::unique_ptr<QProcess> process(new QProcess);
    process->setWorkingDirectory(vxApp->getUtilitiesPath());
    process->start(getRIBDependsPath(), {QStringLiteral("-noinit"), QStringLiteral("-package"), package, rib},
                   QIODevice::ReadWrite);
    // A program that cannot be started is noticed by the event loop, not at once.
    process->waitForStarted();
    if (process->state() == QProcess::NotRunning) {
        vxApp->statusLine(tr("Failed to start ribdepends process."), true);
        return;
    }
    // Each turn handles events for up to 50 ms and then waits at most 10 ms for the tool, so the
    // interface keeps responding. There is no time limit on the whole.
    while (process->state() == QProcess::Starting || process->state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        process->waitForFinished(10);
    }

    const QString output = decodeRendererText(process->readAllStandardError()).trimmed();
    const bool exited = process->exitStatus() == QProcess::NormalExit;
    // The exit code means something only after a normal exit. The tool gives 0 for a complete
    // package, 1 for one with files missing and 2 for a failure.
    if (exited && process->exitCode() == 0) {
        vxApp->log(QStringLiteral("Finished collecting RIB dependencies."));
    } else if (exited && process->exitCode() == 1) {
        // The package was made; what it lacks is the tool's list.
        vxApp->log(QStringLiteral("RIB dependencies collected with missing files:\n") + output);
    } else {
        // The tool's own words come first; a silent exit with 2 is reported as "exit code 2", a
        // crash by QProcess's error text.
        QString message = output;
        if (message.isEmpty())
            message = exited ? QStringLiteral("exit code %1").arg(process->exitCode()) : process->errorString();
        vxApp->log(QStringLiteral("Failed to collect RIB dependencies: ") + message);
        vxApp->statusLine(tr("Failed to collect RIB dependencies: %1").arg(message), true);
    }
}
