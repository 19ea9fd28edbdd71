/*
 * Backs the process-wide application object, which resolves the host's paths, creates the
 * managers, hands out temporary names and records status and log texts. Temporary names are
 * tracked by their counter: getTempFilename() records it, keepTempFiles() exempts it, and
 * removeTempFiles() deletes whatever in the temporary folder belongs to those left, as the
 * destructor does for the whole list. The first object constructed becomes vxApp, through which
 * free functions and the settings code reach it.
 */
#include "vxapp.h"

#include "vxcontentmgr.h"
#include "vximagemgr.h"
#include "vxmainwindow.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxstyle.h"
#include "vxtexturebaker.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

#ifndef VX_DEFAULT_HOME
#define VX_DEFAULT_HOME ""
#endif

VxApp* vxApp = nullptr;

class VxApp::Private
{
public:
    VxRenderMgr* renderMgr = nullptr;
    VxImageMgr* imageMgr = nullptr;
    VxContentMgr* contentMgr = nullptr;
    VxTextureBakerMgr* bakerMgr = nullptr;
    VxTextureConvertorMgr* convertorMgr = nullptr;
    QString home;
    QString temp;
    QString settings;
    std::atomic<unsigned> tempCounter{0};
    // Guards tempHandedOut and tempKept; tempCounter is atomic and is drawn from without it.
    QMutex tempLock;
    // The counters of the names handed out, in order.
    QList<unsigned> tempHandedOut;
    // Handed out, and kept by their users beyond the host's life.
    QSet<unsigned> tempKept;
    QString tempPrefix() const { return QStringLiteral("vx%1_").arg(QCoreApplication::applicationPid()); }
    // The counter of the handed-out name an entry of the temporary folder starts with, or -1.
    qint64 tempNameOwner(QString name) const
    {
        // Leading dots are skipped, so with process id 41 a hidden .vx41_7.tmp belongs to counter
        // 7 just as vx41_7.tif does.
        while (name.startsWith(QLatin1Char('.')))
            name.remove(0, 1);
        const QString prefix = tempPrefix();
        if (!name.startsWith(prefix))
            return -1;
        // Takes the whole run of digits, so vx41_12.tif gives 12 and is not mistaken for a file of
        // counter 1.
        int end = prefix.size();
        while (end < name.size() && name.at(end).isDigit())
            ++end;
        bool ok = false;
        const qint64 counter = name.mid(prefix.size(), end - prefix.size()).toLongLong(&ok);
        // The conversion also fails when no digit follows the prefix, which gives -1 as for a
        // foreign name.
        return ok ? counter : -1;
    }
    void removeMatching(const QSet<qint64>& counters);
    std::optional<QPair<qint64, qint64>> diskSpace;
    // Becomes null by itself when the window is destroyed, so the getters never return a dangling
    // pointer.
    QPointer<VxMainWindow> window;
    QStringList statusLines;
    QStringList logEntries;
    bool console = true;
    bool answerBoxes = false;
    QList<QObject*> staticObjects;
    int bits = 0;
};

namespace {

// The argument wins over the environment variable, and that over the fallback; a variable set to
// an empty text counts as unset.
QString pick(const QString& given, const char* variable, const QString& fallback)
{
    if (!given.isEmpty())
        return given;
    const QString env = qEnvironmentVariable(variable);
    return env.isEmpty() ? fallback : env;
}

} // namespace

VxApp::VxApp(const QString& homePath, const QString& tempPath, const QString& settingsFile, QObject* parent)
    : VxBase(parent), d(new Private)
{
    d->home = QDir::cleanPath(pick(homePath, "VEXO_HOME", QString::fromUtf8(VX_DEFAULT_HOME)));
    d->temp = QDir::cleanPath(pick(tempPath, "VEXO_TEMP", QDir::tempPath()));
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    d->settings = pick(settingsFile, "VEXO_SETTINGS", config + QStringLiteral("/Vexo/VexoStudio.ini"));
    QDir().mkpath(d->temp);

    d->renderMgr = new VxRenderMgr(this);
    d->imageMgr = new VxImageMgr(this);
    d->contentMgr = new VxContentMgr(this);
    d->bakerMgr = new VxTextureBakerMgr(this);
    d->convertorMgr = new VxTextureConvertorMgr(d->temp + QStringLiteral("/textureconvert"), this);
    // A further object built while the first lives leaves vxApp alone and loads no render options.
    if (!vxApp) {
        vxApp = this;
        // The settings file is this object's, so its options are read once it answers for the host.
        d->renderMgr->getRenderOptions()->loadSettings();
    }
    VxStyle::install();
}

// Static objects go in reverse order of registration. Each leaves the list before its destructor
// runs, so the loop also picks up one registered during the deletions. The private data goes last
// because the steps before it still read it.
VxApp::~VxApp()
{
    // Objects handed over by plug-ins go first, while the managers they may use still exist.
    while (!d->staticObjects.isEmpty())
        delete d->staticObjects.takeLast();
    // What the images and the renderers left goes with the host.
    removeTempFiles(getTempFilenames(0));
    // The Qt application may already be gone here. If it is alive, it must stop sending events to
    // an object being destroyed; removing a filter that was not installed does nothing.
    if (qApp)
        qApp->removeEventFilter(this);
    if (vxApp == this)
        vxApp = nullptr;
    delete d;
}

VxRenderMgr* VxApp::getRenderMgr() const { return d->renderMgr; }
VxImageMgr* VxApp::getImageMgr() const { return d->imageMgr; }
VxContentMgr* VxApp::getContentMgr() const { return d->contentMgr; }
VxTextureBakerMgr* VxApp::getTextureBakerMgr() const { return d->bakerMgr; }
VxTextureConvertorMgr* VxApp::getTextureConvertorMgr() const { return d->convertorMgr; }

QString VxApp::getHomePath() const { return d->home; }
QString VxApp::getUtilitiesPath() const { return d->home + QStringLiteral("/utilities"); }
QString VxApp::getPluginsPath() const { return d->home + QStringLiteral("/plugins"); }
QString VxApp::getTempPath() const { return d->temp; }
QString VxApp::getSettingsFile() const { return d->settings; }
void VxApp::setSettingsFile(const QString& file) { d->settings = file; }

QString VxApp::getTempFilename()
{
    const QString prefix = d->temp + QLatin1Char('/') + d->tempPrefix();
    for (;;) {
        // The atomic increment gives concurrent callers different counters, so only the list needs
        // the lock.
        const unsigned counter = d->tempCounter++;
        const QString name = prefix + QString::number(counter);
        // A file left by an earlier process with the same id makes its counter be skipped: if
        // vx41_0 exists, vx41_1 is returned. The skipped counter is not recorded, so it is not
        // treated as handed out.
        if (!QFile::exists(name)) {
            const QMutexLocker lock(&d->tempLock);
            d->tempHandedOut.append(counter);
            return name;
        }
    }
}

// A count taken before a job and later passed to getTempFilenames() as first yields the names
// handed out since: with 3 before and 5 after, those at positions 3 and 4.
int VxApp::getTempFilenameCount() const
{
    const QMutexLocker lock(&d->tempLock);
    return d->tempHandedOut.size();
}

QStringList VxApp::getTempFilenames(int first) const
{
    const QMutexLocker lock(&d->tempLock);
    QStringList names;
    const QString prefix = d->temp + QLatin1Char('/') + d->tempPrefix();
    // first is a position in the list, not a counter, as skipped counters leave gaps. A negative
    // one reads as 0, and one past the end gives an empty list.
    for (int i = std::max(first, 0); i < d->tempHandedOut.size(); ++i)
        names.append(prefix + QString::number(d->tempHandedOut.at(i)));
    return names;
}

void VxApp::removeTempFiles(const QStringList& names)
{
    QSet<qint64> counters;
    {
        // Held only while the names are checked; the slower deletion on disk runs after its
        // release.
        const QMutexLocker lock(&d->tempLock);
        const QSet<unsigned> handedOut(d->tempHandedOut.begin(), d->tempHandedOut.end());
        // Both sides are compared as absolute paths, so a name in another folder is ignored even
        // if its last part matches.
        const QString folder = QDir(d->temp).absolutePath();
        for (const QString& name : names) {
            const QFileInfo info(name);
            if (info.absolutePath() != folder)
                continue;
            const qint64 counter = d->tempNameOwner(info.fileName());
            // Only a whole name: vx1_1 does not own vx1_12.
            if (counter >= 0 && handedOut.contains(unsigned(counter)) && !d->tempKept.contains(unsigned(counter)) &&
                info.fileName() == d->tempPrefix() + QString::number(counter))
                counters.insert(counter);
        }
    }
    if (!counters.isEmpty())
        d->removeMatching(counters);
}

// One file keeps its whole counter: passing vx41_7.shd spares everything that belongs to vx41_7.
// Counters are not taken out again, so this lasts as long as the object.
void VxApp::keepTempFiles(const QStringList& files)
{
    const QMutexLocker lock(&d->tempLock);
    for (const QString& file : files) {
        const qint64 counter = d->tempNameOwner(QFileInfo(file).fileName());
        if (counter >= 0)
            d->tempKept.insert(unsigned(counter));
    }
}

void VxApp::Private::removeMatching(const QSet<qint64>& counters)
{
    QDir folder(temp);
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Foreign entries give -1, which is never in the set because removeTempFiles() inserts
        // only counters from 0 up.
        if (!counters.contains(tempNameOwner(entry.fileName())))
            continue;
        // A link to a folder is removed as a link; removing it recursively would delete the
        // contents of the folder it points to.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            folder.remove(entry.fileName());
    }
}

bool VxApp::getDiskSpace(const QString& path, qint64* total, qint64* available) const
{
    qint64 t = -1;
    qint64 a = -1;
    // An override answers for every path, without looking at the volume.
    if (d->diskSpace) {
        t = d->diskSpace->first;
        a = d->diskSpace->second;
    } else {
        QStorageInfo info(path);
        // On failure neither output is written; on success either pointer may be null.
        if (!info.isValid() || !info.isReady())
            return false;
        t = info.bytesTotal();
        a = info.bytesAvailable();
    }
    if (total)
        *total = t;
    if (available)
        *available = a;
    return true;
}

void VxApp::setDiskSpaceOverride(qint64 total, qint64 available) { d->diskSpace = qMakePair(total, available); }
void VxApp::clearDiskSpaceOverride() { d->diskSpace.reset(); }

QWidget* VxApp::getDialogParent() const { return d->window.data(); }
VxMainWindow* VxApp::getInterface() const { return d->window.data(); }
void VxApp::setInterface(VxMainWindow* window) { d->window = window; }

// Without an override this is the pointer width of the running build: 8 bytes give 64.
int VxApp::bitArchitecture() const { return d->bits ? d->bits : int(sizeof(void*) * 8); }
void VxApp::setBitArchitectureOverride(int bits) { d->bits = bits; }

void VxApp::statusLine(const QString& text, bool update)
{
    d->statusLines.append(text);
    if (d->console) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (update)
            std::fflush(stderr);
    }
    // Emitted after the text is recorded, so a slot that calls getLastStatusLine() already gets
    // it.
    Q_EMIT statusLineShown(text);
}

void VxApp::log(const QString& text)
{
    d->logEntries.append(text);
    if (d->console) {
        std::fprintf(stderr, "[log] %s\n", text.toLocal8Bit().constData());
    }
    Q_EMIT logged(text);
}

QString VxApp::getLastStatusLine() const { return d->statusLines.isEmpty() ? QString() : d->statusLines.last(); }
QStringList VxApp::getStatusLines() const { return d->statusLines; }
QStringList VxApp::getLogEntries() const { return d->logEntries; }

void VxApp::clearMessages()
{
    d->statusLines.clear();
    d->logEntries.clear();
}

void VxApp::setConsoleOutput(bool on) { d->console = on; }

void VxApp::setAnswerMessageBoxes(bool on)
{
    // Without an application object the flag stays as it was, so the same call takes effect once
    // there is one.
    if (on == d->answerBoxes || !qApp)
        return;
    d->answerBoxes = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool VxApp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            log(QStringLiteral("%1: %2").arg(box->windowTitle(), box->text()));
            QPointer<QMessageBox> guard(box);
            // The answer waits for the event loop, because the box is only just being shown. With
            // the box as the timer's context, the call is dropped if the box is destroyed first.
            QTimer::singleShot(0, box, [guard]() {
                if (!guard)
                    return;
                if (QAbstractButton* button = guard->defaultButton())
                    button->click();
                else
                    guard->reject();
            });
        }
    }
    // The event is not consumed, so the box still shows as usual.
    return VxBase::eventFilter(watched, event);
}

void VxApp::setBusyCursor()
{
    // Override cursors need a QApplication; under a plain QCoreApplication the call does nothing.
    // Each call stacks another cursor, which needs its own restore.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void VxApp::registerStaticObject(QObject* object)
{
    // A second entry for the same object would make the destructor delete it twice. The list holds
    // plain pointers, so a registered object must not be deleted elsewhere.
    if (object && !d->staticObjects.contains(object))
        d->staticObjects.append(object);
}

bool VxApp::isStaticObjectRegistered(const QObject* object) const
{
    return d->staticObjects.contains(const_cast<QObject*>(object));
}

int VxApp::staticObjectCount() const { return d->staticObjects.size(); }

void vxRegisterStaticObject(QObject* object)
{
    // Without an application object nothing is registered, and the object stays the caller's to
    // delete.
    if (vxApp)
        vxApp->registerStaticObject(object);
}
