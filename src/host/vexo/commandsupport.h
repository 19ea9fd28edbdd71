#pragma once

// What the commands that drive a render share: one way to fail, and Ctrl-C.

#include <QString>

#include <atomic>

// Set by Ctrl-C (or SIGTERM) once catchInterrupts() has run.
extern std::atomic<bool> interrupted;

// From here on Ctrl-C and SIGTERM only set interrupted, for the whole run, so
// that vexo always ends the way it ends normally and removes what it made.
void catchInterrupts();

// Writes "vexo: message" on standard error and returns code.
int failure(const QString& message, int code = 1);

// Ctrl-C (and SIGTERM) only sets a flag from the command's first step to its last, so that
// whatever the command made is cleaned up before it exits. A Ctrl-C that came before
// the command began is kept: the command stops at its first check.
class InterruptGuard
{
public:
    InterruptGuard();
    ~InterruptGuard();

private:
    void (*m_previous)(int);
    void (*m_previousTerm)(int);
};

// Returned by a step that stopped for Ctrl-C; the command says so once, at the end.
const int cancelledCode = 130;

class QSize;

// "WIDTHxHEIGHT", each side from 1 to 16384; false with a reason otherwise.
bool parseImageSize(const QString& text, QSize* size, QString* error);

class QStringList;

// A size in bytes: a number with an optional K, M, G or T (powers of 1024); false with a reason.
bool parseByteSize(const QString& text, qint64* bytes, QString* error);

// The value after the option at args[i]: steps i on to it; false with a reason when none follows.
bool takeOptionValue(const QStringList& args, int& i, QString& target, QString* error);

// The file names (without extension) that things of the given names write
// into one folder, distinct from each other (VxFileIO::getDistinctSafeFileNames);
// a line on standard error says which thing was given another name than its
// own, and whose name that one is.
QStringList distinctFileNames(const QString& command, const QStringList& names, const QString& extension);
