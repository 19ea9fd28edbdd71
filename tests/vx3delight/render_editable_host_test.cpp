// The edits exactly as the plug-in's interactive render sends them, with the
// host's own scene objects emitting themselves: a camera move, a light's new
// colour, a light switched off, a material changed in its scope, a new light,
// a pause and its end, and the stop during a pause. After each, the refined
// image equals a batch render of the host scene as it now is.

#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include "vxcamera.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxnode.h"
#include "vxrendersettings.h"
#include "vxshape.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using vxrender::Image;
using namespace std::chrono_literals;

// Compares one long-lived editable render with a batch render at each step, both emitted from the
// same host objects. HostScene sends itself into either kind of render. The render calls
// keepBucket and observe, which fill a shared Refinement under its mutex, and the test thread
// waits there until a generation has finished its last pass. For each step the test brings the
// host object and the live render to the same state, raises its own generation count by the edit
// blocks it closed, and then compares.
constexpr int Width = 32, Height = 24;

QMatrix4x4 at(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

struct HostScene
{
    // These objects are what a batch render reads afresh, whereas the editable render learns of a
    // change through an edit. A step has to bring both to the same state before it compares.
    VxCamera camera{QStringLiteral("persp")};
    VxLight key{QStringLiteral("key"), VxLight::DistantLight};
    VxLight fill{QStringLiteral("fill"), VxLight::PointLight};
    VxLight extra{QStringLiteral("extra"), VxLight::PointLight};
    bool withExtra = false;
    VxShape leftShape{QStringLiteral("left")}, rightShape{QStringLiteral("right")};
    VxMaterial* leftMaterial = new VxMaterial(QStringLiteral("Clay"));
    VxMaterial* rightMaterial = new VxMaterial(QStringLiteral("Paint"));
    VxNode leftNode{QStringLiteral("leftBall")}, rightNode{QStringLiteral("rightBall")};

    HostScene()
    {
        camera.setFieldOfView(40);
        camera.setClipping(0.1, 1000);
        camera.setTransform(at(0, 0, 10)); // looking down its -Z, at the origin
        key.setTransform(at(1, 2, 10));
        key.setColor(Qt::white);
        fill.setTransform(at(-3, 3, 5));
        fill.setIntensity(20);
        extra.setTransform(at(0, -3, 3));
        extra.setIntensity(20);
        VxGeometry ball;
        ball.kind = VxGeometry::Sphere;
        ball.radius = 1.5f;
        leftShape.setGeometry(ball);
        rightShape.setGeometry(ball);
        leftMaterial->setShaderName(QStringLiteral("matte"));
        leftMaterial->setColor(QColor(200, 200, 200));
        rightMaterial->setShaderName(QStringLiteral("plastic"));
        rightMaterial->setColor(QColor(120, 170, 230));
        leftShape.setMaterial(0, leftMaterial);
        rightShape.setMaterial(0, rightMaterial);
        leftNode.setObject(&leftShape);
        // With radius 1.5 at x = -2 and x = 2, the balls span -3.5 to -0.5 and 0.5 to 3.5, so they
        // stay apart by 1.
        leftNode.setTransform(at(-2, 0, 0));
        rightNode.setObject(&rightShape);
        rightNode.setTransform(at(2, 0, 0));
    }

    // As the interactive render's frame: its hider, box filter and samples, then the world.
    void emitFrame(Vx3DelightDll& ri, bool editable, void* function)
    {
        VxRenderSettings settings(&ri, nullptr);
        settings.setIPRRender(editable);
        vxrender::interactiveOptions(ri, editable, function);
        ri.ViImager("", VI_NULL);
        // The camera comes before WorldBegin, which fixes the frame's options. Inside the world
        // the lights come before the nodes, since a light reaches the geometry emitted after it.
        camera.renderCamera(settings, Width, Height);
        ri.ViWorldBegin();
        camera.renderCameraWorld(settings);
        key.renderLight(settings, QString());
        fill.renderLight(settings, QString());
        if (withExtra)
            extra.renderLight(settings, QString());
        leftNode.renderNode(settings);
        rightNode.renderNode(settings);
        ri.ViWorldEnd();
    }

    Image batch()
    {
        // Emits the same frame with editable false, into the interface object batchImage passes
        // in, so the editable render stays open and untouched beside it.
        return vxrender::batchImage([&](Vx3DelightDll& ri, void* function) { emitFrame(ri, false, function); }, Width,
                                    Height, vx3dtest::recordError);
    }
};

struct Refinement
{
    // Guards refined and buckets, which the render's callbacks write and the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    int refined = -1; // the latest generation whose last pass completed
    std::vector<vxrender::Bucket> buckets;

    bool waitRefined(int generation)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A later generation also answers the wait, because an edit may overtake the one asked
        // for. As refined starts at -1, generation 0 has to be reported too. After 60 seconds the
        // result is false, so a stuck render fails instead of hanging.
        return changed.wait_for(lock, 60s, [&] { return refined >= generation; });
    }

    Image image()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The list is not emptied between generations, so assemble gets the buckets of earlier
        // ones too, in delivery order.
        return vxrender::assemble(buckets, Width, Height);
    }
};

// The display function has no user argument, unlike the observer, so keepBucket finds its
// Refinement here. It does not test for null: the pointer has to be set before the first bucket
// and stay until the render has ended.
Refinement* refinement = nullptr;

void observe(void* user, int generation, int pass, int passes, bool complete)
{
    auto* r = static_cast<Refinement*>(user);
    // With 4 passes, pass 3 complete or pass 4 still under way leaves refined as it was. Taking
    // the maximum keeps it from going back.
    if (complete && pass == passes) {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->refined = std::max(r->refined, generation);
    }
    r->changed.notify_all();
}

bool keepBucket(int x, int y, int width, int height, const unsigned char* pixels, int divisor)
{
    std::lock_guard<std::mutex> lock(refinement->mutex);
    // Copies the pixels, four bytes each, because the list outlives this call: a bucket of 16 by
    // 16 gives 1024 bytes.
    refinement->buckets.push_back({x, y, width, height, divisor,
                                   std::vector<unsigned char>(pixels, pixels + size_t(width) * size_t(height) * 4)});
    return true;
}

TEST(EditableHostRender, ThePlugInsEditsGiveTheBatchImageOfTheEditedScene)
{
    vx3dtest::reported().clear();
    HostScene scene;
    // Starts from no render threads at all, so the counts checked later belong to this render.
    ASSERT_EQ(vxrender::renderThreads(0), 0);

    // Declared before ri and so destroyed after it: the render's threads write here for as long as
    // they run.
    Refinement watch;
    refinement = &watch;
    Vx3DelightDll::setDeliveryObserver(&observe, &watch);
    Vx3DelightDll ri;
    ri.enableTrace(true);
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    scene.emitFrame(ri, true, reinterpret_cast<void*>(&keepBucket));
    int generation = 0;
    auto matchesBatch = [&](const char* step) {
        // ASSERT returns from this lambda, not from the test, so later steps still run after a
        // timeout. The count is captured by reference and has to be raised before the call.
        ASSERT_TRUE(watch.waitRefined(generation)) << step;
        EXPECT_LE(vxtest::largestDifference(watch.image().rgba, scene.batch().rgba), vxtest::tolerance::Rounded)
            << step;
    };
    matchesBatch("start");
    EXPECT_EQ(vxrender::renderThreads(3), 3); // asleep, the passes done
    const Image first = watch.image();
    VxRenderSettings settings(&ri, nullptr);
    settings.setIPRRender(true);

    // updateIPRLight of a light the render knows.
    auto updateLight = [&](VxLight& light, bool isNew) {
        // A new light takes one attribute block, one generation. A known light takes a light block
        // for its values and an attribute block for its switch, two generations, so the first
        // colour edit goes from 0 to 2.
        ri.ViEditBegin(isNew ? "attribute" : "light", VI_NULL);
        light.renderLight(settings, QString());
        ri.ViEditEnd();
        ++generation;
        if (isNew)
            return;
        const QByteArray handle = light.getLightID().toUtf8();
        ri.ViEditBegin("attribute", VI_NULL);
        ri.ViIlluminate(handle.constData(), 1);
        ri.ViEditEnd();
        ++generation;
    };
    scene.key.setColor(QColor(255, 60, 30));
    updateLight(scene.key, false);
    matchesBatch("key colour");
    // Shows that the colour makes a visible difference. Otherwise the match with the batch image
    // would hold even if the edit had been ignored.
    EXPECT_GT(vxtest::largestDifference(watch.image().rgba, first.rgba), vxtest::tolerance::Visible);

    // switchIPRLightOff.
    const QByteArray fillID = scene.fill.getLightID().toUtf8();
    ri.ViEditBegin("attribute", VI_NULL);
    ri.ViIlluminate(fillID.constData(), 0);
    ri.ViEditEnd();
    ++generation;
    // The edit named the light by its handle and left the host object alone; this brings the batch
    // render to the same state.
    scene.fill.setOn(false);
    matchesBatch("fill off");

    // updateIPRCamera.
    scene.camera.setTransform(at(1.5f, 0.5f, 9));
    ri.ViEditBegin("option", VI_NULL);
    scene.camera.renderCamera(settings, Width, Height);
    // Gives the transformation that renderCamera has just emitted to the render, so it has to
    // follow that call within the same block.
    ri.ViCamera(VI_WORLD, VI_NULL);
    ri.ViEditEnd();
    ++generation;
    matchesBatch("camera");

    // updateIPRMaterial, in the scope the shape named.
    scene.leftMaterial->setColor(QColor(30, 220, 60));
    const QByteArray scopeName = scene.leftShape.materialScopeName(scene.leftMaterial).toUtf8();
    // The parameter takes the address of a char pointer, and this one points into scopeName, which
    // therefore has to outlive the edit.
    const char* scopeText = scopeName.constData();
    ri.ViEditBegin("attribute", "string exactscopename", &scopeText, VI_NULL);
    scene.leftMaterial->renderAttributes(settings);
    scene.leftMaterial->renderShader(settings);
    ri.ViEditEnd();
    ++generation;
    matchesBatch("material");

    // A light added while the render runs.
    scene.withExtra = true;
    updateLight(scene.extra, true);
    matchesBatch("new light");

    // pauseRendering and restartRendering, with a change in between.
    ri.ViEditBegin("suspendrendering", VI_NULL);
    scene.key.setColor(QColor(80, 120, 255));
    updateLight(scene.key, false);
    ri.ViEditEnd();
    // The two blocks inside the pause count as well as the pause's own end, so this step goes from
    // generation 6 to 9.
    ++generation;
    matchesBatch("after a pause");

    // killRender while paused: the pause closes, then the render ends.
    ri.ViEditBegin("suspendrendering", VI_NULL);
    ri.ViEditEnd();
    ri.ViEnd();
    // Cleared after ViEnd, when no render thread is left to call back into watch.
    Vx3DelightDll::setDeliveryObserver(nullptr, nullptr);
    refinement = nullptr;
    EXPECT_EQ(vxrender::renderThreads(0), 0);

    std::string errors;
    for (const auto& r : vx3dtest::reported())
        errors += r.text + "\n";
    EXPECT_EQ(errors, "");

    // The trace kept every edit call, all from the caller's thread.
    std::vector<std::string> edits;
    // Keeps edit and camera lines whatever thread name they begin with, so one from another thread
    // would break the comparison below.
    for (const std::string& line : ri.traceLines())
        if (line.find(" Edit") != std::string::npos || line.find(" Camera") != std::string::npos || line == "main End")
            edits.push_back(line);
    const std::string scope =
        "main EditBegin \"attribute\" \"string exactscopename\" [\"" + scopeName.toStdString() + "\"]";
    const std::vector<std::string> expected = {"main EditBegin \"light\"",
                                               "main EditEnd",
                                               "main EditBegin \"attribute\"",
                                               "main EditEnd",
                                               "main EditBegin \"attribute\"",
                                               "main EditEnd",
                                               "main EditBegin \"option\"",
                                               "main Camera \"world\"",
                                               "main EditEnd",
                                               scope,
                                               "main EditEnd",
                                               "main EditBegin \"attribute\"",
                                               "main EditEnd",
                                               "main EditBegin \"suspendrendering\"",
                                               "main EditBegin \"light\"",
                                               "main EditEnd",
                                               "main EditBegin \"attribute\"",
                                               "main EditEnd",
                                               "main EditEnd",
                                               "main EditBegin \"suspendrendering\"",
                                               "main EditEnd",
                                               "main End"};
    EXPECT_EQ(edits, expected);
}

} // namespace
