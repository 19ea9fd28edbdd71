#pragma once

#include "vxrenderdata.h"
#include "vxtarray.h"

#include <QEvent>
#include <QMutex>

// The display driver's bucket callback: pixels are width × height × 4 bytes
// (r, g, b, a); divisor is how many times each pixel will be delivered.
typedef bool (*VxDisplayDataFunc)(int x, int y, int width, int height, const unsigned char* pixels, int divisor);

// Image blocks copied by the display callback on the renderer's threads and
// flushed to the render handler on the main thread; guarded by gRenderBlockLock.
extern VxTArray<VxRenderData> gRenderBlocks;
extern QMutex gRenderBlockLock;

// Bake progress: the passes of a bake and the pixels of one pass, set by the bake frame.
extern int passCount;
extern int passPixelCount;

// Wakes runWorldOnThread's main thread to flush and pump events; the
// renderer's message handler calls it for every message.
void wakeRenderWait();
void storeRenderData(int x, int y, int width, int height, const unsigned char* pixels);
bool displayDataCallback(int x, int y, int width, int height, const unsigned char* pixels, int divisor);
bool bakeProgressCallback(int x, int y, int width, int height, const unsigned char* pixels, int divisor);

// Posted to the renderer to flush the blocks of a render that runs on its own.
class VxFlushDataEvent : public QEvent
{
public:
    VxFlushDataEvent() : QEvent(eventType) {}

    static const QEvent::Type eventType;
};
