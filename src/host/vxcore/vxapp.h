#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QWidget;
class VxContentMgr;
class VxImageMgr;
class VxMainWindow;
class VxRenderMgr;
class VxTextureBakerMgr;
class VxTextureConvertorMgr;

// The host application as plug-ins see it: its managers, its paths, and the
// status line and log where it shows messages. One object per process,
// reached through vxApp; the host application (or a test) creates it.
class VXCORE_EXPORT VxApp : public VxBase
{
    Q_OBJECT

public:
    // Empty paths take the defaults: the environment (VEXO_HOME, VEXO_TEMP,
    // VEXO_SETTINGS), then the build's host installation, the system's
    // temporary folder and the user's configuration folder.
    VxApp(const QString& homePath = QString(), const QString& tempPath = QString(),
          const QString& settingsFile = QString(), QObject* parent = nullptr);
    ~VxApp() override;

    VxRenderMgr* getRenderMgr() const;
    VxImageMgr* getImageMgr() const;
    VxContentMgr* getContentMgr() const;
    VxTextureBakerMgr* getTextureBakerMgr() const;
    VxTextureConvertorMgr* getTextureConvertorMgr() const;

    QString getHomePath() const;
    QString getUtilitiesPath() const;
    QString getPluginsPath() const;
    QString getTempPath() const;
    QString getSettingsFile() const;
    // Points the host, and the plug-ins loaded after this call, at another settings file.
    void setSettingsFile(const QString& file);

    // A fresh name in the temporary folder, without extension; no file of that
    // name exists when it is returned. Every file (or folder) whose name starts
    // with it is the host's to remove: when its user releases it, and at the latest
    // when this object goes.
    QString getTempFilename();
    // How many names getTempFilename() has handed out, and those from index first on.
    int getTempFilenameCount() const;
    QStringList getTempFilenames(int first) const;
    // Removes the files and folders whose names start with one of the given
    // names (a leading '.' aside), and which this object handed out.
    void removeTempFiles(const QStringList& names);
    // Files under handed-out names that are to outlive the host (the shadow maps a RIB
    // file names): their names are no longer the host's to remove.
    void keepTempFiles(const QStringList& files);

    // Space of the volume that holds path, in bytes; false if unknown.
    bool getDiskSpace(const QString& path, qint64* total, qint64* available) const;
    void setDiskSpaceOverride(qint64 total, qint64 available);
    void clearDiskSpaceOverride();

    QWidget* getDialogParent() const;
    VxMainWindow* getInterface() const;
    void setInterface(VxMainWindow* window);

    int bitArchitecture() const;
    // Makes bitArchitecture() answer bits, to try a host of another width; 0 goes back to the real one.
    void setBitArchitectureOverride(int bits);

    // update asks for the text to be shown at once rather than at the next repaint.
    void statusLine(const QString& text, bool update = false);
    void log(const QString& text);
    QString getLastStatusLine() const;
    QStringList getStatusLines() const;
    QStringList getLogEntries() const;
    void clearMessages();
    // Whether status texts and log entries are also written to the terminal.
    void setConsoleOutput(bool on);

    // Answers every message box as soon as it shows, with its default button,
    // and logs what it said: for runs without anyone at the screen.
    void setAnswerMessageBoxes(bool on);

    static void setBusyCursor();

    // Keeps the object alive until the application object goes.
    void registerStaticObject(QObject* object);
    bool isStaticObjectRegistered(const QObject* object) const;
    int staticObjectCount() const;

Q_SIGNALS:
    void statusLineShown(const QString& text);
    void logged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Private;
    Private* d;
};

VXCORE_EXPORT extern VxApp* vxApp;

VXCORE_EXPORT void vxRegisterStaticObject(QObject* object);
