#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

class VxTexture;

// One run of a 3Delight tool as a child process. Exactly one processFinished
// ends every run, a child that never started included; with autoDelete set the
// object deletes itself once that signal has been delivered.
class VxDelightProcess : public QObject
{
    Q_OBJECT

public:
    // command: the executable's full path, then its arguments.
    VxDelightProcess(const QStringList& command, const QString& workingDirectory);
    ~VxDelightProcess() override;

    // Starts the child and returns at once.
    virtual void run();
    // Ends the run without processFinished and without messages: a running
    // child is terminated (killed if it does not go) and waited for.
    void cancel();

    QString getStdOut() const;
    QString getStdErr() const;
    QStringList getCommand() const { return command; }
    QProcess* getProcess() const { return process; }

Q_SIGNALS:
    void processFinished(VxDelightProcess* delightProcess);

protected Q_SLOTS:
    virtual void internalProcessError(QProcess::ProcessError error);
    virtual void internalProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void readStdOut();
    void readStdErr();

public:
    QProcess* process;
    QString workingDirectory;
    QStringList command;
    bool autoDelete;

private:
    void finish();

    // Kept as bytes and decoded whole, so that a character split between two
    // reads is not lost.
    QByteArray stdOutBytes;
    QByteArray stdErrBytes;
    bool finished = false;
    bool errorShown = false;
};

// Removes what a tool run that did not finish may have left of output: the
// output and the tool's partial files beside it: the output's name with a
// suffix, and the write helper's temporaries to it.
void vxRemoveToolOutputs(const QString& output);

// A tdlmake run that prepares one host texture into outputFilename. The
// texture is held by reference for the run; if its owner deletes it anyway,
// getTexture() answers null.
class VxDelightImagePrepProcess : public VxDelightProcess
{
    Q_OBJECT

public:
    VxDelightImagePrepProcess(VxTexture* texture, const QString& outputFilename, const QStringList& command,
                              const QString& workingDirectory);
    ~VxDelightImagePrepProcess() override;

    QString getOutputFilename() const { return outputFilename; }
    VxTexture* getTexture() const;
    // Removes what a run that did not finish may have left (vxRemoveToolOutputs).
    void removeOutputs() const;

protected Q_SLOTS:
    void internalProcessFinished(int exitCode, QProcess::ExitStatus exitStatus) override;

private:
    QPointer<VxTexture> texture;
    QString outputFilename;
};
