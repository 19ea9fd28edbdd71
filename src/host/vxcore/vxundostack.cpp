#include "vxundostack.h"

namespace {
// The undo stack belongs to the user-interface thread, and so do its locks.
int lockCount = 0;
} // namespace

VxUndoStackLock::VxUndoStackLock() { ++lockCount; }
VxUndoStackLock::~VxUndoStackLock() { --lockCount; }

bool VxUndoStackLock::isLocked() { return lockCount > 0; }
