#pragma once

#include <QMutex>
#include <QStringList>

// Renderer messages wait here, in arrival order, until the main thread shows them.
extern QStringList gRenderMessages;
extern QMutex gRenderMessageLock;

// Installed with ViErrorHandler in every context that renders; called on the renderer's threads.
void renderMessageHandler(int code, int severity, const char* message);
