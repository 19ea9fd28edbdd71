/*
 * Records edit names in one process-wide list, with locks and holds deciding where a pushed name
 * goes. A lock drops it, otherwise the innermost hold gathers it, otherwise it reaches the stack.
 * Holds form a chain through their outer pointers, so they must end in the reverse order of their
 * making.
 */
#include "vxundostack.h"

namespace {
// The undo stack belongs to the user-interface thread, and so do its locks and holds.
int lockCount = 0;
QStringList undoSteps;
VxUndoStackHold* innermostHold = nullptr;
} // namespace

VxUndoStackLock::VxUndoStackLock() { ++lockCount; }
VxUndoStackLock::~VxUndoStackLock() { --lockCount; }

bool VxUndoStackLock::isLocked() { return lockCount > 0; }

void VxUndoStack::push(const QString& step)
{
    if (VxUndoStackLock::isLocked())
        return;
    if (innermostHold)
        innermostHold->gathered.append(step);
    else
        undoSteps.append(step);
}

QStringList VxUndoStack::steps() { return undoSteps; }
void VxUndoStack::clear() { undoSteps.clear(); }

VxUndoStackHold::VxUndoStackHold(const QString& name) : name(name), outer(innermostHold) { innermostHold = this; }

VxUndoStackHold::~VxUndoStackHold()
{
    // Unlinked before the push, so the joined step goes to the enclosing hold or the stack and not
    // back into this one. Unnamed, "Move" and "Scale" become "Move, Scale"; a lock still held at
    // this point drops the step.
    innermostHold = outer;
    if (cancelled || gathered.isEmpty())
        return;
    VxUndoStack::push(name.isEmpty() ? gathered.join(QStringLiteral(", ")) : name);
}
