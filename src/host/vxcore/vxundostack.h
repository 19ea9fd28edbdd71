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
