/*
 * Runs a command as a child process, gathers both output streams as raw bytes and leads the
 * endings it reports, whether an empty command, a failed start or an exit, into finish(), whose
 * flag lets processFinished out once. QProcess drives the steps through signals, so the owning
 * thread needs a turning event loop after run(). cancel() raises the same flag first and so ends a
 * run in silence. The image variant adds a counted hold on a texture and the removal of leftover
 * output.
 */
#include "delightprocess.h"

#include "delighttext.h"

#include "vxapp.h"
#include "vxfilewrite.h"
#include "vxtexture.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

VxDelightProcess::VxDelightProcess(const QStringList& command, const QString& workingDirectory)
    : process(new QProcess(this)), workingDirectory(workingDirectory), command(command), autoDelete(false)
{
    // The slots are virtual, so a subclass's override answers these signals although the base
    // constructor connects them.
    connect(process, SIGNAL(errorOccurred(QProcess::ProcessError)), this,
            SLOT(internalProcessError(QProcess::ProcessError)));
    connect(process, SIGNAL(finished(int, QProcess::ExitStatus)), this,
            SLOT(internalProcessFinished(int, QProcess::ExitStatus)));
    connect(process, SIGNAL(readyReadStandardError()), this, SLOT(readStdErr()));
    connect(process, SIGNAL(readyReadStandardOutput()), this, SLOT(readStdOut()));
}

VxDelightProcess::~VxDelightProcess() = default;

void VxDelightProcess::run()
{
    // The end is signalled here before run() returns, so listeners must be connected earlier, and
    // startPendingProc() has to count the run before it calls this.
    if (command.isEmpty()) {
        qDebug() << "No executable specified in VxDelightProcess::run()";
        finish();
        return;
    }
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = vxApp ? vxApp->getHomePath() : QString();
    const QString utilities = vxApp ? vxApp->getUtilitiesPath() : QString();
    const QChar separator = QDir::listSeparator();
    // Puts both folders ahead of the inherited search path: on Unix, utilities "/u", home "/h" and
    // PATH "/bin" give "/u:/h:/bin". Only the child sees this; the host's own environment stays
    // unchanged.
    environment.insert(QStringLiteral("PATH"),
                       utilities + separator + home + separator + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("DELIGHT"), home);
    process->setProcessEnvironment(environment);

    // The arguments go over as a list with no shell between, so paths with spaces need no quoting.
    process->start(command.first(), command.mid(1), QIODevice::ReadWrite);
}

void VxDelightProcess::cancel()
{
    // Flag and disconnect come before the child is stopped, because waitForFinished() can deliver
    // QProcess signals, which would otherwise end the run with messages and processFinished.
    finished = true;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    // Blocks the caller: up to two seconds for a voluntary exit, then without limit once the child
    // is killed.
    if (!process->waitForFinished(2000)) {
        process->kill();
        process->waitForFinished(-1);
    }
}

QString VxDelightProcess::getStdOut() const { return decodeRendererText(stdOutBytes); }
QString VxDelightProcess::getStdErr() const { return decodeRendererText(stdErrBytes); }

void VxDelightProcess::readStdOut() { stdOutBytes += process->readAllStandardOutput(); }
void VxDelightProcess::readStdErr() { stdErrBytes += process->readAllStandardError(); }

void VxDelightProcess::finish()
{
    // One run can arrive here twice, for instance after an error and again on exit; the second
    // call does nothing.
    if (finished)
        return;
    finished = true;
    Q_EMIT processFinished(this);
    // Read after the signal, so a listener must not delete the object directly. Deletion is
    // deferred because callers up the stack, QProcess among them, are still using it.
    if (autoDelete)
        deleteLater();
}

void VxDelightProcess::internalProcessError(QProcess::ProcessError error)
{
    QString text;
    switch (error) {
    case QProcess::FailedToStart:
        text = tr("Failed to start process");
        break;
    case QProcess::Crashed:
        text = tr("Process crashed");
        break;
    case QProcess::Timedout:
        text = tr("Process timed out");
        break;
    case QProcess::ReadError:
        text = tr("Error reading from process");
        break;
    case QProcess::WriteError:
        text = tr("Error writing to process");
        break;
    default:
        text = tr("Unknown Error");
        break;
    }
    if (vxApp)
        vxApp->statusLine(
            tr("ERROR: 3Delight Process encountered an error: \"%1\"\n\t%2").arg(command.join(QLatin1Char(' ')), text),
            true);
    errorShown = true;
    // A child that never started sends no finished(): the run ends here.
    if (process->state() == QProcess::NotRunning)
        finish();
}

void VxDelightProcess::internalProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // What the child wrote last may still be waiting in the pipes.
    readStdOut();
    // Must precede the message below, which quotes getStdErr().
    readStdErr();
    // Only a crash already shown is muted. A write error followed by exit code 1 gives two
    // messages, the second carrying the tool's own error text.
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        // A crash has been told already by internalProcessError; one message per run.
        if (!(exitStatus == QProcess::CrashExit && errorShown) && vxApp)
            vxApp->statusLine(tr("ERROR: 3Delight Process exited abnormally: \"%1\"\n\t%2")
                                  .arg(command.join(QLatin1Char(' ')), getStdErr()),
                              true);
    }
    finish();
}

VxDelightImagePrepProcess::VxDelightImagePrepProcess(VxTexture* texture, const QString& outputFilename,
                                                     const QStringList& command, const QString& workingDirectory)
    : VxDelightProcess(command, workingDirectory), texture(texture), outputFilename(outputFilename)
{
    // Paired with the unref() in the destructor, so a run that is dropped before it starts gives
    // its hold back too.
    if (texture)
        texture->ref();
}

VxDelightImagePrepProcess::~VxDelightImagePrepProcess()
{
    // The guarded pointer turns null when the texture is deleted elsewhere; unref() is then
    // skipped.
    if (texture)
        texture->unref();
}

VxTexture* VxDelightImagePrepProcess::getTexture() const { return texture.data(); }

void VxDelightImagePrepProcess::removeOutputs() const { vxRemoveToolOutputs(outputFilename); }

void vxRemoveToolOutputs(const QString& outputFilename)
{
    const QFileInfo output(outputFilename);
    // With an empty name, as from "maps/", the suffix test below would match every entry that
    // starts with a dot and delete it.
    if (output.fileName().isEmpty())
        return;
    QDir folder = output.absoluteDir();
    const QString temporaries =
        QFile::decodeName(QByteArray::fromStdString(vxTemporaryPrefix(QFile::encodeName(outputFilename).toStdString())));
    // Compared as text: a name may hold characters a wildcard would read.
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        // For output "wood.tdl", the entries "wood.tdl" and "wood.tdl.tmp" go, while "wood.tdlx"
        // stays unless it begins with the write helper's prefix.
        if (name != output.fileName() && !name.startsWith(output.fileName() + QLatin1Char('.')) &&
            !name.startsWith(temporaries))
            continue;
        // A writer may keep its partial files in a folder of its own beside the output.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            folder.remove(entry.fileName());
    }
}

void VxDelightImagePrepProcess::internalProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Logged before the base class ends the run, so this line precedes any failure line from
    // delightProcessFinished(). A child that never started does not pass here.
    if (vxApp)
        vxApp->log(QStringLiteral("Ran tdlmake on image %1")
                       .arg(texture ? texture->getFilename() : QStringLiteral("deleted texture")));
    VxDelightProcess::internalProcessFinished(exitCode, exitStatus);
}
