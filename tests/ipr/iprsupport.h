#pragma once

// An interactive render of a small scene: the renderer with its call trace,
// its IPR handler, a render handler that collects the image, and the scene's
// objects, all removed again by the fixture.

#include "batchsupport.h"
#include "testsupport.h"

#include "delightiprcontext.h"
#include "delightiprcontext_p.h"
#include "delightiprrenderhandler.h"
#include "delightrenderer.h"

#include "vxcamera.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxnode.h"
#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

using Lines = std::vector<std::string>;

class CollectingView : public VxRenderHandler
{
public:
    CollectingView() { setImageSize(QSize(8, 6)); }
    void beginRender() override { ++rendersBegun; }
    void beginFrame(int index) override { framesBegun.push_back(index); }
    void endFrame() override { ++framesEnded; }
    void receiveBlock(const VxRenderData&) override
    {
        ++blocks;
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    int rendersBegun = 0;
    std::vector<int> framesBegun;
    int framesEnded = 0;
    int blocks = 0;
    bool onMainThread = true;
};

// The renderer, with a hook in ViWorldEnd for a test that needs one.
class IPRRenderer : public VxDelightRenderer
{
public:
    std::function<void()> atWorldEnd;
    void ViWorldEnd() override
    {
        if (atWorldEnd)
            atWorldEnd();
        VxDelightRenderer::ViWorldEnd();
    }
};

// A sphere with a material of its own, at the origin.
struct Ball
{
    VxNode* node;
    VxShape* shape;
    VxMaterial* material;
};

class IPRTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDelightOptions();
        setIPRUpdateInterval(20);
        stopRequested = false;
        vxScene->setTime(0);
        vxScene->setTimeStep(160);
        handler = qobject_cast<VxDelightIPRRenderHandler*>(renderer.getIPRRenderHandler());
        ASSERT_NE(handler, nullptr);
        camera.setHeadlightMode(VxCamera::HeadlightOff);
        QMatrix4x4 back;
        back.translate(0, 0, 5);
        camera.setTransform(back);
    }

    void TearDown() override
    {
        if (renderer.isRendering())
            renderer.killRender();
        vxScene->clear();
        setIPRUpdateInterval(1000);
        stopRequested = false;
        QCoreApplication::processEvents();
    }

    VxLight* addLight(const QString& name, VxLight::LightType type = VxLight::PointLight)
    {
        auto* light = new VxLight(name, type);
        QMatrix4x4 place;
        place.translate(2, 2, 4);
        light->setTransform(place);
        vxScene->addLight(light);
        return light;
    }

    Ball addBall(const QString& name)
    {
        auto* material = new VxMaterial(name + QStringLiteral("Material"));
        auto* shape = new VxShape(name + QStringLiteral("Shape"));
        VxGeometry sphere;
        sphere.kind = VxGeometry::Sphere;
        shape->setGeometry(sphere);
        shape->setMaterial(0, material);
        auto* node = new VxNode(name);
        node->setObject(shape);
        vxScene->addNode(node);
        owned.emplace_back(shape);
        return {node, shape, material};
    }

    bool start()
    {
        renderer.enableTrace(true);
        return handler->render(&view, &camera, options);
    }

    // The context of the running render and its data.
    VxDelightIPRContextPrivate* data() const { return renderer.iprContext ? renderer.iprContext->data() : nullptr; }

    // Marks the trace: requests() then gives what came after.
    void mark() { traceMark = renderer.traceLines().size(); }
    Lines requests() const
    {
        const std::vector<std::string> all = renderer.traceLines();
        Lines out;
        for (size_t i = traceMark; i < all.size(); ++i)
            out.push_back(all[i].substr(all[i].find(' ') + 1));
        return out;
    }

    // Runs the event loop until an update has sent edits, and a little longer
    // so that a second update would have come too.
    Lines nextUpdate(int settleMs = 200)
    {
        waitFor([&] { return !requests().empty(); }, 10000);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return requests();
    }

    static std::string handle(VxLight* light) { return "\"" + light->getLightID().toStdString() + "\""; }

    IPRRenderer renderer;
    VxDelightIPRRenderHandler* handler = nullptr;
    CollectingView view;
    VxCamera camera{QStringLiteral("cam")};
    VxRenderOptions options;
    size_t traceMark = 0;
    std::vector<std::unique_ptr<VxShape>> owned;
};

inline bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

inline long countStartingWith(const Lines& lines, const std::string& prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return startsWith(l, prefix); });
}

} // namespace vxtest
