#pragma once

#include "scenemocks.h"

#include "delightrenderer.h"

#include "vxcamera.h"

#include <QThread>

namespace vxtest {

// A node with a box of its own; notes the thread it is emitted on.
class BoxNode : public MockNode
{
public:
    BoxNode(SceneLog& log, const QString& name, const QVector3D& min, const QVector3D& max) : MockNode(log, name)
    {
        box.min = min;
        box.max = max;
        onRender = [this](VxRenderSettings&) { renderThread = QThread::currentThread(); };
    }
    VxBoundingBox getBoundingBox() const override { return box; }
    VxBoundingBox box;
    QThread* renderThread = nullptr;
};

// The host's camera, which notes how it was framed and on which thread.
class FramingCamera : public VxCamera
{
public:
    FramingCamera() : VxCamera(QStringLiteral("bakecam")) {}
    void frameBox(const VxBoundingBox& box, float aspect) override
    {
        framed = box;
        framedAspect = aspect;
        framedThread = QThread::currentThread();
        VxCamera::frameBox(box, aspect);
    }
    VxBoundingBox framed;
    float framedAspect = 0;
    QThread* framedThread = nullptr;
};

// The renderer with its texture tool replaced.
class ToolRenderer : public VxDelightRenderer
{
public:
    QString getTextureUtilityPath() const override { return tool; }
    QString tool = QStringLiteral(VX_FAKE_BAKE_TOOL);
};

} // namespace vxtest
