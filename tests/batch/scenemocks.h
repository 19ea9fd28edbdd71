/*
 * Provides the mock light, node and camera that the driver and frame tests put in a scene. They
 * write to one SceneLog held by reference, so calls to different objects can be compared as a
 * single order, and the log has to outlive them. Values that exist only during a call are copied
 * into public members for later checks.
 */
#pragma once

// Scene objects that note what the frame asks of them instead of emitting
// geometry, so that a test sees the plug-in's own stream on the trace.

#include "vxcamera.h"
#include "vxlight.h"
#include "vxnode.h"
#include "vxprogress.h"
#include "vxrendersettings.h"
#include "vxscene.h"

#include "delightrenderer.h"

#include <functional>
#include <string>
#include <vector>

namespace vxtest {

struct SceneLog {
    std::vector<std::string> events;
    void add(const std::string& e) { events.push_back(e); }
};

class MockLight : public VxLight
{
public:
    MockLight(SceneLog& log, const QString& name, int shadowType = VxLight::NoShadow)
        : VxLight(name, VxLight::SpotLight), log(log)
    {
        setShadowType(shadowType);
    }
    void renderLight(VxRenderSettings&, const QString& shadowMap) override
    {
        lastShadowMap = shadowMap;
        // Notes only whether there was a map, because its path differs from run to run;
        // lastShadowMap has the full name.
        log.add("light " + getName().toStdString() + " [" + (shadowMap.isEmpty() ? "" : "map") + "]");
    }
    void renderShadowCamera(VxRenderSettings& settings, VxCamera*) override
    {
        log.add("shadow camera " + getName().toStdString());
        // -1 means that no progress was active, while the initial 0 means that no shadow camera
        // was asked for.
        mapProgressSteps = currentProgress ? currentProgress->getSteps() : -1;
        mapProgressText = currentProgress ? currentProgress->getText() : QString();
        // Really sent to the engine, so that the request turns up in the traced stream.
        settings.renderEngine()->ViProjection("perspective", VI_NULL);
    }
    SceneLog& log;
    QString lastShadowMap;
    qint64 mapProgressSteps = 0;
    QString mapProgressText;
};

class MockNode : public VxNode
{
public:
    MockNode(SceneLog& log, const QString& name, int priority = 0) : VxNode(name), log(log)
    {
        setRenderPriority(priority);
    }
    // Kept out of the log, so motion blur does not disturb the order of node events.
    void addMotionSample(VxRenderSettings&) override { sampleTimes.push_back(vxScene->getTime()); }
    void clearMotionSamples() override { ++clears; }
    void renderNode(VxRenderSettings& settings) override
    {
        log.add("node " + getName().toStdString());
        if (onRender)
            onRender(settings);
    }
    SceneLog& log;
    std::vector<int> sampleTimes;
    int clears = 0;
    // Runs after the node is logged; a test may leave it empty or reset it to nullptr.
    std::function<void(VxRenderSettings&)> onRender;
};

class MockCamera : public VxCamera
{
public:
    explicit MockCamera(SceneLog& log) : VxCamera(QStringLiteral("cam")), log(log) {}
    void renderCamera(VxRenderSettings& settings, float w, float h) override
    {
        log.add("camera");
        settings.renderEngine()->ViFormat(int(w), int(h), 1.0f);
    }
    void renderCameraWorld(VxRenderSettings&) override { log.add("camera world"); }
    SceneLog& log;
};

} // namespace vxtest
