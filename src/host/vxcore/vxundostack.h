#pragma once

#include "vxcore_export.h"

// Keeps what happens while it lives off the host's undo stack: an element
// building its properties is no edit a user could undo. Locks nest.
class VXCORE_EXPORT VxUndoStackLock
{
public:
    VxUndoStackLock();
    ~VxUndoStackLock();

    static bool isLocked();

private:
    VxUndoStackLock(const VxUndoStackLock&) = delete;
    VxUndoStackLock& operator=(const VxUndoStackLock&) = delete;
};

#include <QString>
#include <QStringList>

// The host's undo stack: the names of the edits a user can undo, newest last.
class VXCORE_EXPORT VxUndoStack
{
public:
    // Ignored while the stack is locked; gathered by the innermost hold.
    static void push(const QString& step);
    static QStringList steps();
    static void clear();
};

// Gathers the edits made while it lives into one undo step, pushed when it
// goes; after cancel() they leave no step at all.
class VXCORE_EXPORT VxUndoStackHold
{
public:
    explicit VxUndoStackHold(const QString& name = QString());
    ~VxUndoStackHold();

    void cancel() { cancelled = true; }

private:
    VxUndoStackHold(const VxUndoStackHold&) = delete;
    VxUndoStackHold& operator=(const VxUndoStackHold&) = delete;

    friend class VxUndoStack;
    QString name;
    QStringList gathered;
    bool cancelled = false;
    VxUndoStackHold* outer;
};
