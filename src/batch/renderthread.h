#pragma once

#include "vxri.h"

#include <QThread>

class VxDelightRenderer;

// Runs the end of one frame, ViWorldEnd and ViEnd, in the context the main
// thread emitted it into, so that the main thread stays free to show blocks.
class VxRenderThread : public QThread
{
    Q_OBJECT

public:
    enum { MemoryError = 144, UnknownError = 101 };

    VxRenderThread(VxDelightRenderer* renderer, VtContextHandle handle);
    ~VxRenderThread() override;

    int errorCode;

protected:
    void run() override;

private:
    VxDelightRenderer* renderer;
    VtContextHandle handle;
};
