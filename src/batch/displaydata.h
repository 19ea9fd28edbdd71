#pragma once

#include "vxrenderdata.h"
#include "vxtarray.h"

#include <QEvent>
#include <QMutex>

// Image blocks copied by the display callback on the renderer's threads and
// flushed to the render handler on the main thread; guarded by gRenderBlockLock.
extern VxTArray<VxRenderData> gRenderBlocks;
extern QMutex gRenderBlockLock;

// Posted to the renderer to flush the blocks of a render that runs on its own.
class VxFlushDataEvent : public QEvent
{
public:
    VxFlushDataEvent() : QEvent(eventType) {}

    static const QEvent::Type eventType;
};
