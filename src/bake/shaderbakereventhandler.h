#pragma once

#include "vxrenderer.h"

#include <QEvent>
#include <QObject>

class QMutex;
class QWaitCondition;
class VxCamera;
class VxDelightRenderer;
class VxRenderHandler;
class VxRenderSettings;

// Scene work the shader baker's worker hands to the main thread: the camera
// set-up (CameraStage) or the emission of the nodes (NodesStage). The worker
// owns the flag, the lock and the wait condition and waits until the receiver
// has set the flag; the event keeps its own copy of the nodes.
class VxShaderBakerEvent : public QEvent
{
public:
    enum Stage { CameraStage = 1032, NodesStage = 1033 };

    VxShaderBakerEvent(Stage stage, VxRenderHandler* handler, VxDelightRenderer* renderer, VxCamera* camera,
                       const VxNodeIterator& nodes, QWaitCondition* waitCondition, VxRenderSettings* settings,
                       QMutex* mutex, bool* handled);
    ~VxShaderBakerEvent() override;

    VxRenderHandler* handler;
    VxDelightRenderer* renderer;
    VxCamera* camera;
    VxNodeIterator nodes;
    QWaitCondition* waitCondition;
    VxRenderSettings* settings;
    QMutex* mutex;
    bool* handled;
};

// Lives in the main thread and performs the scene work that the shader
// baker's worker thread hands it.
class VxShaderBakerEventHandler : public QObject
{
    Q_OBJECT

public:
    VxShaderBakerEventHandler();
    ~VxShaderBakerEventHandler() override;

    bool event(QEvent* event) override;

    // Hands the event to the receiver and returns once it has been handled:
    // posted and waited for from another thread, sent at once on the
    // receiver's own (where waiting could never end).
    void handOff(VxShaderBakerEvent* event);
};

extern VxShaderBakerEventHandler gShaderBakerEventHandler;
