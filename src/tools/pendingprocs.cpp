#include "delightprocess.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxtexture.h"

#include <QFile>
#include <QThread>
#include <QTimer>

namespace {
// Queued tool runs at once; more would only make them fight for the cores.
constexpr int maxRunningProcs = 4;
} // namespace

void VxDelightRenderer::queuePendingProc(VxDelightProcess* process)
{
    process->autoDelete = true;
    connect(process, SIGNAL(processFinished(VxDelightProcess*)), this, SLOT(delightProcessFinished(VxDelightProcess*)));
    pendingProcs.append(process);
    if (!pendingProcTimer->isActive())
        pendingProcTimer->start(0);
}

void VxDelightRenderer::startPendingProc()
{
    // The timer rests while every place is taken (a zero timer would spin the
    // main thread for as long as the tools take); a finished run restarts it.
    if (runningProcCount >= maxRunningProcs || pendingProcs.isEmpty()) {
        pendingProcTimer->stop();
        return;
    }
    VxDelightProcess* process = pendingProcs.takeFirst();
    runningProcs.append(process);
    ++runningProcCount;
    process->run();
}

void VxDelightRenderer::delightProcessFinished(VxDelightProcess* process)
{
    runningProcs.removeAll(process);
    if (auto* prep = qobject_cast<VxDelightImagePrepProcess*>(process)) {
        VxTexture* texture = prep->getTexture();
        if (QFile::exists(prep->getOutputFilename())) {
            imagePrepared(texture, prep->getOutputFilename());
        } else {
            imagePrepared(texture, QString());
            if (vxApp)
                vxApp->log(QStringLiteral("tdlmake failed to create tdl for image %1")
                               .arg(texture ? texture->getFilename() : QStringLiteral("deleted texture")));
        }
    }
    --runningProcCount;
    if (!pendingProcs.isEmpty() && !pendingProcTimer->isActive())
        pendingProcTimer->start(0);
}

// The host stops waiting for a texture whose preparation will not end.
void VxDelightRenderer::dropPreparation(VxDelightProcess* process)
{
    if (auto* prep = qobject_cast<VxDelightImagePrepProcess*>(process))
        if (VxTexture* texture = prep->getTexture())
            imagePreparationCancelled(texture);
}

void VxDelightRenderer::clearPendingProcs()
{
    pendingProcTimer->stop();
    while (!pendingProcs.isEmpty()) {
        VxDelightProcess* process = pendingProcs.takeFirst();
        dropPreparation(process);
        delete process;
    }
}

void VxDelightRenderer::cancelImagePreparation()
{
    // Children belong to the main thread; a stop asked elsewhere reaches them there.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this]() { cancelImagePreparation(); }, Qt::QueuedConnection);
        return;
    }
    clearPendingProcs();
    const QList<QPointer<VxDelightProcess>> running = runningProcs;
    runningProcs.clear();
    for (const QPointer<VxDelightProcess>& process : running) {
        if (!process)
            continue;
        process->disconnect(this);
        process->cancel();
        --runningProcCount;
        if (auto* prep = qobject_cast<VxDelightImagePrepProcess*>(process.data()))
            prep->removeOutputs();
        dropPreparation(process);
        delete process.data();
    }
}
