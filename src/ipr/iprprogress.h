#pragma once

#include <QMutex>
#include <QPointer>

class VxIPRRenderHandler;

// The IPR handler of the most recent interactive render; receives its progress.
// The renderer's threads read it and the main thread sets it and deletes
// handlers, so both go through gProgressTargetLock.
extern QPointer<VxIPRRenderHandler> progressTarget;
extern QMutex gProgressTargetLock;

// The "progresscallback" of an interactive render: forwards the value to
// progressTarget's renderProgress(float) on the handler's own thread.
void iprProgressCallback(float progress);
void setProgressTarget(VxIPRRenderHandler* handler);
// Called by a handler that goes away.
void forgetProgressTarget(VxIPRRenderHandler* handler);
