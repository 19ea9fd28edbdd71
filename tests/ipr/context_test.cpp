/*
 * Checks how changes to lights, materials, nodes and the camera during an interactive render reach
 * the renderer as edit blocks in its call trace. Most tests follow one path: build a small scene,
 * start the render, mark the trace, cause a change, run the event loop until the update timer has
 * fired, then compare the blocks sent since the mark. Changes that no edit can express have to
 * arrive as unsupportedEdit instead, with no edit block sent. State that must hold before the
 * update runs is read straight from the context's private data, so those checks stand before any
 * call that runs the event loop. A mark has to come after start(), or the blocks of the scene's
 * first export would be counted too.
 */
#include "iprsupport.h"

#include "vxapp.h"
#include "vxcontentmgr.h"

#include <QElapsedTimer>

using namespace vxtest;

namespace {

// Adds to the fixture the helpers that cut the trace into edit blocks and build the exact lines
// the tests expect.
class IPRContextTest : public IPRTest
{
protected:
    void TearDown() override
    {
        // Repeats until the handler no longer reports a pause, so a test that ends while loading
        // is still blocked does not hand a suspended render to the base class, which kills it.
        while (handler->isPaused())
            handler->restartRendering();
        IPRTest::TearDown();
    }

    // What an update switching a light on or off sends.
    static Lines illuminate(VxLight* light, int on)
    {
        // The handle is read from the light here, so a test that deletes the light must call this
        // first and keep the result.
        return {"EditBegin \"attribute\"", "Illuminate " + handle(light) + " " + std::to_string(on), "EditEnd"};
    }
    // The lines of the edit blocks that begin with begin, each with its body.
    static std::vector<Lines> blocks(const Lines& lines)
    {
        // Lines ahead of the first EditBegin are dropped, and an EditEnd stays as the last line of
        // its block. For example EditBegin, LightSource, EditEnd, EditBegin, Illuminate, EditEnd
        // gives two blocks of three lines each.
        std::vector<Lines> out;
        for (const std::string& l : lines) {
            if (startsWith(l, "EditBegin"))
                out.emplace_back();
            if (!out.empty())
                out.back().push_back(l);
        }
        return out;
    }
    // The light a block declares, by its handle; empty when it declares none.
    static bool declares(const Lines& block, VxLight* light)
    {
        // The quoted handle must stand between two spaces, so it counts just as a whole argument
        // with another one after it, not as part of a longer string.
        for (const std::string& l : block)
            if (startsWith(l, "LightSource") && l.find(" " + handle(light) + " ") != std::string::npos)
                return true;
        return false;
    }
    // Builds the name a shape's material block was emitted with: the material's name and decimal
    // ID, then the shape's ID in hexadecimal. A material Red with ID 10 on a shape with ID 31
    // gives shapematerial_Red_10_1f.
    static std::string scopeName(VxMaterial* material, VxShape* shape)
    {
        // A 64-bit ID takes at most 16 hexadecimal digits and the closing zero, so 32 characters
        // are enough.
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(shape->getElementID()));
        return "shapematerial_" + material->getName().toStdString() + "_" +
               std::to_string(static_cast<unsigned long long>(material->getElementID())) + "_" + hex;
    }
};

} // namespace

TEST_F(IPRContextTest, ThreeChangesFourHundredMillisecondsApartGiveOneUpdateASecondAfterTheLast)
{
    // Replaces the 20 ms that SetUp() chose; with so short an interval an update would fire inside
    // the 400 ms pauses.
    setIPRUpdateInterval(1000);
    VxLight* light = addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    mark();
    QElapsedTimer clock;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            QTest::qWait(400);
        EXPECT_EQ(requests(), Lines{}) << "no update before the changes stop";
        light->setIntensity(1.0 + i);
        Q_EMIT light->drawnDataChanged();
        // Restarted at each change, so that the time read below counts from the last one.
        clock.start();
    }
    ASSERT_TRUE(waitFor([&] { return !requests().empty(); }, 10000));
    const qint64 after = clock.elapsed();
    // Tells a restarted timer from one that keeps running: the last change comes about 800 ms
    // after the first, so a timer left alone would fire some 200 ms after it. The bound is 990 and
    // not 1000 to leave room for rounding in timer and clock.
    EXPECT_GE(after, 990);
    EXPECT_LT(after, 5000);
    // Longer than the interval of 1000 ms, so a second update would be in the trace before the
    // blocks are counted.
    QTest::qWait(1200);
    const std::vector<Lines> edits = blocks(requests());
    ASSERT_EQ(edits.size(), 2u) << "one light edit and its switch-on, once";
    EXPECT_EQ(edits[0].front(), "EditBegin \"light\"");
    EXPECT_EQ(edits[1], illuminate(light, 1));
}

TEST_F(IPRContextTest, ALightChangedTwiceIsSentOnceAndSwitchedOn)
{
    VxLight* light = addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    mark();
    Q_EMIT light->drawnDataChanged();
    Q_EMIT light->drawnDataChanged();
    // Read before the event loop runs, while the queue is still full: the second signal must have
    // joined the entry of the first.
    EXPECT_EQ(data()->lightEdits.size(), 1u);
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].front(), "EditBegin \"light\"");
    EXPECT_EQ(countStartingWith(edits[0], "LightSource"), 1);
    EXPECT_TRUE(declares(edits[0], light));
    EXPECT_EQ(edits[1], illuminate(light, 1));
}

TEST_F(IPRContextTest, ALightAddedAndDeletedBeforeTheUpdateSendsNothing)
{
    addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    VxLight* passing = addLight(QStringLiteral("passing"));
    mark();
    // The context learns of the light here, after the mark, and loses it again before the event
    // loop has run once.
    handler->addLight(passing);
    // Emitted by hand ahead of removeNode() and delete, so that the slots run while the light
    // still exists.
    Q_EMIT passing->aboutToBeRemoved();
    vxScene->removeNode(passing);
    delete passing;
    // The two entries are still queued at this point; it is the update that finds nothing to send
    // for them.
    EXPECT_EQ(data()->lightEdits.size(), 2u);
    QTest::qWait(300);
    EXPECT_EQ(requests(), Lines{});
    // An empty trace would also be seen if no update had run at all. The emptied queue shows that
    // it did.
    EXPECT_TRUE(data()->lightEdits.empty()) << "the update ran";
}

TEST_F(IPRContextTest, ANewVisibleLightIsDeclaredInOneAttributeEdit)
{
    addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    VxLight* fill = addLight(QStringLiteral("fill"));
    mark();
    handler->addLight(fill);
    const std::vector<Lines> edits = blocks(nextUpdate());
    // A light new to the render needs one block, since its declaration in an attribute edit also
    // makes it shine. A light the render knows takes two: a light edit and a separate Illuminate.
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].front(), "EditBegin \"attribute\"");
    EXPECT_EQ(countStartingWith(edits[0], "LightSource"), 1);
    EXPECT_TRUE(declares(edits[0], fill));
    EXPECT_TRUE(data()->lightStates.value(fill->getLightID()));

    // Off and on again: the known light is switched, not declared anew.
    mark();
    fill->setOn(false);
    Q_EMIT fill->drawnDataChanged();
    // Switching off sends the Illuminate block alone, without a LightSource line.
    EXPECT_EQ(blocks(nextUpdate()), std::vector<Lines>{illuminate(fill, 0)});
    mark();
    fill->setOn(true);
    Q_EMIT fill->drawnDataChanged();
    const std::vector<Lines> again = blocks(nextUpdate());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].front(), "EditBegin \"light\"");
    EXPECT_EQ(again[1], illuminate(fill, 1));
}

TEST_F(IPRContextTest, ALightRemovedWhileOnIsSwitchedOff)
{
    addLight(QStringLiteral("key"));
    VxLight* fill = addLight(QStringLiteral("fill"));
    ASSERT_TRUE(start());
    // Built while the light is alive, because its ID is part of the line.
    const Lines off = illuminate(fill, 0);
    mark();
    Q_EMIT fill->aboutToBeRemoved();
    vxScene->removeNode(fill);
    delete fill;
    // The update runs after the delete, so the handle it sends must have been kept by the context
    // and cannot be read from the light.
    EXPECT_EQ(blocks(nextUpdate()), std::vector<Lines>{off});
}

TEST_F(IPRContextTest, DeletingTheLastLightSwitchesTheHeadlightOnInTheSameUpdate)
{
    camera.setHeadlightMode(VxCamera::HeadlightWhenNoLights);
    VxLight* only = addLight(QStringLiteral("only"));
    ASSERT_TRUE(start());
    EXPECT_FALSE(data()->headlightOn);
    // Taken now for the comparison after the light is deleted.
    const Lines off = illuminate(only, 0);
    mark();
    Q_EMIT only->aboutToBeRemoved();
    vxScene->removeNode(only);
    delete only;
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 2u);
    // The order counts: the deleted light goes out first, then the headlight comes in, both within
    // one update.
    EXPECT_EQ(edits[0], off);
    EXPECT_EQ(edits[1].front(), "EditBegin \"attribute\"") << "the headlight is new to the render";
    EXPECT_TRUE(declares(edits[1], camera.getHeadlight()));
    EXPECT_TRUE(data()->headlightOn);

    // A light added again takes the headlight out.
    VxLight* back = addLight(QStringLiteral("back"));
    mark();
    handler->addLight(back);
    const std::vector<Lines> later = blocks(nextUpdate());
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].front(), "EditBegin \"attribute\"");
    EXPECT_EQ(later[1], illuminate(camera.getHeadlight(), 0));
    EXPECT_FALSE(data()->headlightOn);
    // The stored ID is cleared together with the flag, so the context no longer holds a headlight
    // as lit.
    EXPECT_TRUE(data()->headlightID.isEmpty());
}

TEST_F(IPRContextTest, OrbitingTheCameraSendsOneOptionEditAndTheHeadlightFollows)
{
    camera.setHeadlightMode(VxCamera::HeadlightAlways);
    addBall(QStringLiteral("ball"));
    ASSERT_TRUE(start());
    ASSERT_TRUE(data()->headlightOn);
    mark();
    for (int step = 1; step <= 3; ++step) {
        QMatrix4x4 orbit;
        // The rotation is applied after the translation, so the camera circles the origin at
        // distance 5: the last step, 30 degrees, puts it at about (2.5, 0, 4.33). The three steps
        // run without a turn of the event loop and have to merge into one update.
        orbit.rotate(10.0f * step, 0, 1, 0);
        orbit.translate(0, 0, 5);
        camera.setTransform(orbit);
        Q_EMIT camera.transformChanged();
    }
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].front(), "EditBegin \"option\"");
    // The last line of the block is EditEnd, so the one before it shows that the camera call
    // closes the option edit.
    EXPECT_EQ(edits[0][edits[0].size() - 2], "Camera \"world\"");
    EXPECT_EQ(edits[1].front(), "EditBegin \"light\"");
    EXPECT_TRUE(declares(edits[1], camera.getHeadlight()));
    EXPECT_EQ(edits[2], illuminate(camera.getHeadlight(), 1));
}

TEST_F(IPRContextTest, AMaterialOnTwoShapesIsEditedOncePerShapeByItsExactScope)
{
    Ball first = addBall(QStringLiteral("first"));
    Ball second = addBall(QStringLiteral("second"));
    // Done before start(), so both shapes are exported with the first ball's material. The third
    // ball keeps its own and must not show up among the edits.
    second.shape->setMaterial(0, first.material);
    Ball other = addBall(QStringLiteral("other"));
    ASSERT_TRUE(start());
    ASSERT_EQ(data()->shapes.size(), 3);
    mark();
    first.material->setColor(QColor(255, 0, 0));
    Q_EMIT first.material->settingsChanged();
    Q_EMIT first.material->settingsChanged();
    // Two signals leave one entry; the split into one edit per shape happens in the update.
    EXPECT_EQ(data()->changedMaterials.size(), 1);
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 2u);
    std::vector<std::string> scopes;
    for (const Lines& e : edits) {
        EXPECT_EQ(e.back(), "EditEnd");
        EXPECT_EQ(countStartingWith(e, "Surface"), 1);
        scopes.push_back(e.front());
    }
    // Both lists are sorted because the test does not depend on the order in which the shapes are
    // visited.
    std::sort(scopes.begin(), scopes.end());
    std::vector<std::string> expected{
        "EditBegin \"attribute\" \"string exactscopename\" [\"" + scopeName(first.material, first.shape) + "\"]",
        "EditBegin \"attribute\" \"string exactscopename\" [\"" + scopeName(first.material, second.shape) + "\"]"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scopes, expected);
    // The update must not leave a node set as current in the renderer once its edits are sent.
    EXPECT_EQ(renderer.currentNode, nullptr);
    Q_UNUSED(other);
}

TEST_F(IPRContextTest, AMaterialPutIntoASlotIsQueuedAndOneTakenOutIsNot)
{
    Ball ball = addBall(QStringLiteral("ball"));
    ASSERT_TRUE(start());
    auto* replacement = new VxMaterial(QStringLiteral("Replacement"));
    VxMaterial* old = ball.material;
    old->ref(); // kept alive to see that it is not queued
    mark();
    // Nothing is emitted by hand here: setMaterial() itself has to reach the context and queue the
    // new material.
    ball.shape->setMaterial(0, replacement);
    EXPECT_TRUE(data()->changedMaterials.contains(replacement));
    EXPECT_FALSE(data()->changedMaterials.contains(old));
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 1u);
    // The render knows the slot's block by the name it was emitted with.
    EXPECT_EQ(edits[0].front(),
              "EditBegin \"attribute\" \"string exactscopename\" [\"" + scopeName(old, ball.shape) + "\"]");
    // Gives back the reference taken above and deletes the material if that was the last one.
    if (old->unref() <= 0)
        delete old;
}

TEST_F(IPRContextTest, AMaterialPutIntoASlotReachesTheBlockTheSlotWasEmittedWithOrRestarts)
{
    // A mesh of two triangles, one per slot.
    auto mesh = [&](const QString& name, VxMaterial* first, VxMaterial* second) {
        auto* shape = new VxShape(name + QStringLiteral("Shape"));
        VxGeometry g;
        g.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        g.faceSizes = {3, 3};
        // The triangles 0-1-2 and 1-3-2 share the edge between points 1 and 2; faceMaterials gives
        // the first to slot 0 and the second to slot 1.
        g.faceVertices = {0, 1, 2, 1, 3, 2};
        g.faceMaterials = {0, 1};
        shape->setGeometry(g);
        shape->setMaterial(0, first);
        shape->setMaterial(1, second);
        auto* node = new VxNode(name);
        node->setObject(shape);
        vxScene->addNode(node);
        // The fixture owns the shape and frees it when it is destroyed, after TearDown() has
        // cleared the scene.
        owned.emplace_back(shape);
        return shape;
    };
    auto* red = new VxMaterial(QStringLiteral("Red"));
    auto* blue = new VxMaterial(QStringLiteral("Blue"));
    auto* green = new VxMaterial(QStringLiteral("Green"));
    VxShape* twoColours = mesh(QStringLiteral("twoColours"), red, blue);
    // The same material in both slots leads to one shared block, which the first unsupported case
    // below relies on.
    VxShape* oneColour = mesh(QStringLiteral("oneColour"), red, red);
    Ball ball = addBall(QStringLiteral("ball"));
    green->ref(); // kept by the test until a shape wears it
    // Blue loses its slot to Red below; this reference keeps it alive until the test lets go of
    // it.
    blue->ref();
    ASSERT_TRUE(start());
    QSignalSpy unsupported(handler, &VxIPRRenderHandler::unsupportedEdit);
    auto scope = [](const std::string& name) {
        return "EditBegin \"attribute\" \"string exactscopename\" [\"" + name + "\"]";
    };

    // Red's blocks: the two of twoColours, where it is now also in Blue's slot, and the one
    // oneColour's slots share.
    std::vector<std::string> expected{scope(scopeName(red, twoColours)), scope(scopeName(blue, twoColours)),
                                      scope(scopeName(red, oneColour))};
    std::sort(expected.begin(), expected.end());
    auto scopesOf = [](const std::vector<Lines>& edits) {
        std::vector<std::string> scopes;
        for (const Lines& e : edits)
            scopes.push_back(e.front());
        std::sort(scopes.begin(), scopes.end());
        return scopes;
    };
    // Red is already in the shape's other slot: it is sent all the same, to Blue's block.
    mark();
    twoColours->setMaterial(1, red);
    // The material is queued, not the slot, so Red goes to all three of its blocks although one
    // slot changed.
    EXPECT_EQ(scopesOf(blocks(nextUpdate())), expected);
    // Later changes of Red keep reaching Blue's block.
    mark();
    red->setColor(QColor(250, 10, 10));
    EXPECT_EQ(scopesOf(blocks(nextUpdate())), expected);
    EXPECT_EQ(unsupported.count(), 0);

    // Two slots emitted in one block, and only one of them changes: no edit can do that.
    struct
    {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"one of two slots sharing a block", [&] { oneColour->setMaterial(1, green); }},
        {"a material taken out of a slot", [&] { ball.shape->setMaterial(0, nullptr); }},
        {"a slot the render has no block of", [&] { ball.shape->setMaterial(3, green); }},
    };
    // The cases share one running render and build on each other, so each counts from the number
    // of reports seen before it.
    for (const auto& c : cases) {
        const int before = unsupported.count();
        mark();
        c.change();
        ASSERT_TRUE(waitFor([&] { return unsupported.count() == before + 1; })) << c.what;
        EXPECT_EQ(countStartingWith(requests(), "EditBegin"), 0) << c.what;
    }
    // Deletes the material just when neither a shape's reference nor a parent object still holds
    // it.
    if (green->unref() <= 0 && !green->parent())
        delete green;
    if (blue->unref() <= 0 && !blue->parent())
        delete blue;
}

TEST_F(IPRContextTest, AddedGeometryIsReportedAndNothingElseOfThatUpdateIsApplied)
{
    VxLight* light = addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    QSignalSpy unsupported(handler, &VxIPRRenderHandler::unsupportedEdit);
    Ball added = addBall(QStringLiteral("added"));
    mark();
    Q_EMIT light->drawnDataChanged();
    // Queued in the same update as the light change, so the report has to hold back an edit that
    // could have been sent.
    handler->addNode(added.node);
    ASSERT_TRUE(waitFor([&] { return unsupported.count() == 1; }));
    // Five intervals of 20 ms, enough for a repeated report or a stray light edit to appear.
    QTest::qWait(100);
    EXPECT_EQ(unsupported.count(), 1);
    EXPECT_EQ(requests(), Lines{}) << "the light change waits for the next update";
    EXPECT_EQ(data()->lightEdits.size(), 1u);

    // A node without geometry is dropped silently and the next change brings the light edit.
    VxNode empty(QStringLiteral("empty"));
    handler->addNode(&empty);
    // The two blocks are the light edit and its switch-on kept from the refused update.
    EXPECT_EQ(blocks(nextUpdate()).size(), 2u);
    EXPECT_EQ(unsupported.count(), 1);
}

TEST_F(IPRContextTest, AnAddedNodeRemovedBeforeTheUpdateCausesNothing)
{
    ASSERT_TRUE(start());
    QSignalSpy unsupported(handler, &VxIPRRenderHandler::unsupportedEdit);
    Ball added = addBall(QStringLiteral("added"));
    handler->addNode(added.node);
    Q_EMIT added.node->aboutToBeRemoved();
    // The removal takes the node off the list at once, before any update runs.
    EXPECT_TRUE(data()->addedNodes.isEmpty());
    QTest::qWait(200);
    EXPECT_EQ(unsupported.count(), 0);
}

TEST_F(IPRContextTest, MovingAnEmittedNodeIsUnsupportedAndMovingTheCameraIsNot)
{
    const struct
    {
        const char* what;
        // Each case emits a signal without changing the ball, so one ball serves them all, even
        // after removed().
        std::function<void(Ball&)> change;
    } cases[] = {
        {"transform", [](Ball& b) { Q_EMIT b.node->transformChanged(); }},
        {"visibility", [](Ball& b) { Q_EMIT b.node->visibilityChanged(); }},
        {"object", [](Ball& b) { Q_EMIT b.node->objectChanged(b.node, b.shape, nullptr); }},
        {"uvs", [](Ball& b) { Q_EMIT b.node->uvsChanged(); }},
        {"removed", [](Ball& b) { Q_EMIT b.node->removed(); }},
        {"topology", [](Ball& b) { Q_EMIT b.shape->shapeTopologyChanged(); }},
        {"shape switched", [](Ball& b) { Q_EMIT b.shape->currentShapeSwitched(); }},
        {"cached geometry", [](Ball& b) { Q_EMIT b.shape->cachedGeomInvalidated(); }},
    };
    Ball ball = addBall(QStringLiteral("ball"));
    ASSERT_TRUE(start());
    QSignalSpy unsupported(handler, &VxIPRRenderHandler::unsupportedEdit);
    Q_EMIT camera.transformChanged();
    // The flag is set while the signal is being delivered, so it can be read before the event loop
    // runs.
    EXPECT_FALSE(data()->unsupportedPending);
    for (const auto& c : cases) {
        const int before = unsupported.count();
        c.change(ball);
        EXPECT_TRUE(data()->unsupportedPending) << c.what;
        ASSERT_TRUE(waitFor([&] { return unsupported.count() == before + 1; })) << c.what;
    }
}

TEST_F(IPRContextTest, MovingAGroupReachesWhatItCarries)
{
    Ball ball = addBall(QStringLiteral("ball"));
    VxLight* light = addLight(QStringLiteral("key"));
    VxNode rig(QStringLiteral("rig"));
    vxScene->addNode(&rig);
    VxNode top(QStringLiteral("top"));
    rig.setNodeParent(&top);
    const struct
    {
        const char* what;
        VxNode* carried;
        // True when moving the group must end in unsupportedEdit, false when it must end in edits.
        bool restarts;
        // Null where restarts is true; the loop continues before it would be compared.
        const char* firstEdit;
    } cases[] = {
        {"a node with geometry", ball.node, true, nullptr},
        {"a light", light, false, "EditBegin \"light\""},
        {"the camera", &camera, false, "EditBegin \"option\""},
    };
    for (const auto& c : cases) {
        // Parented before start(), so the chain top, rig, carried node is in place when the
        // context makes its connections.
        c.carried->setNodeParent(&rig);
        ASSERT_TRUE(start()) << c.what;
        QSignalSpy unsupported(handler, &VxIPRRenderHandler::unsupportedEdit);
        // The group, and the group above it.
        for (VxNode* moved : {&rig, &top}) {
            mark();
            // Shifts from the group's present transform, so a group moved again in a later case
            // gets a new matrix and not the one it already has.
            QMatrix4x4 shift = moved->getLocalTransform(0);
            shift.translate(0.25f, 0, 0);
            moved->setTransform(shift);
            if (c.restarts) {
                ASSERT_TRUE(waitFor([&] { return unsupported.count() == 1; }))
                    << c.what << ", " << moved->getName().toStdString();
                EXPECT_EQ(requests(), Lines{}) << c.what;
                // Lets the move of the second group count from zero again.
                unsupported.clear();
                continue;
            }
            const std::vector<Lines> edits = blocks(nextUpdate());
            ASSERT_FALSE(edits.empty()) << c.what << ", " << moved->getName().toStdString();
            EXPECT_EQ(edits.front().front(), c.firstEdit) << c.what;
            EXPECT_EQ(unsupported.count(), 0) << c.what;
        }
        // The render ends before the node leaves the group, so the change of parent cannot reach a
        // running context.
        renderer.killRender();
        c.carried->setNodeParent(nullptr);
    }

    // A light given a parent (one the scene does not list) while the render runs moves with it from then on.
    ASSERT_TRUE(start());
    VxNode loose(QStringLiteral("loose"));
    light->setNodeParent(&loose);
    // Lets the update caused by the new parent pass, so that the blocks after the mark come from
    // the move alone.
    nextUpdate();
    mark();
    QMatrix4x4 shift;
    shift.translate(0, 0.5f, 0);
    loose.setTransform(shift);
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_TRUE(declares(edits[0], light));
    renderer.killRender();
    light->setNodeParent(nullptr);
    // The scene lists this local node, and TearDown() clears the scene after the node is gone, so
    // it has to be taken out here.
    vxScene->removeNode(&rig);
}

TEST_F(IPRContextTest, TheHeadlightModeIsDecidedAtEveryCameraUpdate)
{
    addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    ASSERT_FALSE(data()->headlightOn);
    VxLight* headlight = camera.getHeadlight();

    mark();
    camera.setHeadlightMode(VxCamera::HeadlightAlways);
    std::vector<Lines> edits = blocks(nextUpdate());
    // A change of mode goes through the camera update, so an option edit comes first each time and
    // the headlight's blocks follow it.
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].front(), "EditBegin \"option\"");
    EXPECT_EQ(edits[1].front(), "EditBegin \"attribute\"") << "the headlight is new to the render";
    EXPECT_TRUE(declares(edits[1], headlight));
    EXPECT_TRUE(data()->headlightOn);

    mark();
    camera.setHeadlightMode(VxCamera::HeadlightOff);
    edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].front(), "EditBegin \"option\"");
    EXPECT_EQ(edits[1], illuminate(headlight, 0)) << "switched off, not declared again";
    EXPECT_FALSE(data()->headlightOn);

    // On again: the render knows it, so it is sent as a light and switched on.
    mark();
    camera.setHeadlightMode(VxCamera::HeadlightAlways);
    edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[1].front(), "EditBegin \"light\"");
    EXPECT_EQ(edits[2], illuminate(headlight, 1));
}

TEST_F(IPRContextTest, LightsGivenAmongTheNodesKeepTheirConnections)
{
    VxLight* light = addLight(QStringLiteral("key"));
    Ball ball = addBall(QStringLiteral("ball"));
    renderer.enableTrace(true);
    // The light is passed both as a light and among the nodes. The second mention must neither cut
    // its connections nor make its change count as unsupported. start() is not used, so the trace
    // is switched on by hand.
    ASSERT_TRUE(handler->customRender(&view, &camera, {light}, {ball.node, light}, options));
    mark();
    Q_EMIT light->drawnDataChanged();
    const std::vector<Lines> edits = blocks(nextUpdate());
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].front(), "EditBegin \"light\"");
}

TEST_F(IPRContextTest, ASceneLoadSuspendsOnceAndResumesOnceBeforeTheChangesMadeMeanwhile)
{
    VxLight* light = addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    mark();
    vxScene->beginLoad();
    // The suspension is an edit block left open: its EditBegin is sent at once, without the event
    // loop, and its EditEnd is what resumes the render.
    EXPECT_EQ(requests(), Lines{"EditBegin \"suspendrendering\""});
    EXPECT_TRUE(handler->isPaused());
    Q_EMIT light->drawnDataChanged();
    EXPECT_FALSE(data()->updateTimer->isActive()) << "nothing is scheduled while loading";
    QTest::qWait(150);
    EXPECT_EQ(requests(), Lines{"EditBegin \"suspendrendering\""});
    vxScene->endLoad();
    // The open EditBegin is already in the trace, so the wait for a first line ends at once; it is
    // the settling time of 200 ms that lets the update run.
    const Lines lines = nextUpdate();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "EditBegin \"suspendrendering\"");
    EXPECT_EQ(lines[1], "EditEnd") << "the resume comes first";
    EXPECT_EQ(countStartingWith(lines, "EditBegin \"suspendrendering\""), 1);
    // Skips the suspend pair, which would otherwise count as a third block.
    EXPECT_EQ(blocks(Lines(lines.begin() + 2, lines.end())).size(), 2u) << "then the light edit and its switch-on";
    EXPECT_FALSE(handler->isPaused());
}

TEST_F(IPRContextTest, ALoadScriptInsideASceneLoadNests)
{
    ASSERT_TRUE(start());
    VxContentMgr* content = vxApp->getContentMgr();
    ASSERT_NE(content, nullptr);
    mark();
    vxScene->beginLoad();
    // The nesting goes 1, 2, 1 and back to 0 at endLoad(). The render is suspended at the first
    // step and resumed at the last.
    Q_EMIT content->loadScriptStarting();
    Q_EMIT content->loadScriptFinished();
    QTest::qWait(150);
    EXPECT_EQ(requests(), Lines{"EditBegin \"suspendrendering\""}) << "still loading: no resume";
    vxScene->endLoad();
    EXPECT_EQ(nextUpdate(), (Lines{"EditBegin \"suspendrendering\"", "EditEnd"}));
}

TEST_F(IPRContextTest, ALoadThatEndsWithoutItsBeginningLeavesLaterLoadsWorking)
{
    ASSERT_TRUE(start());
    mark();
    vxScene->endLoad(); // began before this render's context existed
    // The count must stop at 0. At -1 the next load would raise it just to 0 and would not be seen
    // as the start of a block.
    EXPECT_EQ(data()->blockCount.loadAcquire(), 0);
    QTest::qWait(100);
    EXPECT_EQ(requests(), Lines{});
    vxScene->beginLoad();
    vxScene->endLoad();
    EXPECT_EQ(nextUpdate(), (Lines{"EditBegin \"suspendrendering\"", "EditEnd"}));
}

TEST_F(IPRContextTest, BeforeTheStartHasSucceededLoadingOnlyCountsAndUpdatesDoNothing)
{
    // Made without a render, so this shows what the context does from its constructor on, before
    // any start.
    VxDelightIPRContext context;
    vxScene->beginLoad();
    EXPECT_EQ(context.data()->blockCount.loadAcquire(), 1);
    vxScene->endLoad();
    EXPECT_EQ(context.data()->blockCount.loadAcquire(), 0);
    EXPECT_FALSE(context.data()->resumePending);
    EXPECT_FALSE(context.data()->updateTimer->isActive());
    // The interval that SetUp() set before the context was made.
    EXPECT_EQ(context.data()->updateTimer->interval(), 20);
    EXPECT_TRUE(context.data()->updateTimer->isSingleShot());
}

TEST_F(IPRContextTest, NoUpdateRunsAfterAStop)
{
    VxLight* light = addLight(QStringLiteral("key"));
    ASSERT_TRUE(start());
    Q_EMIT light->drawnDataChanged();
    // Turns null when the context is destroyed, which shows that stopRendering() does so before it
    // returns, with the light change still queued.
    QPointer<VxDelightIPRContext> context(renderer.iprContext);
    handler->stopRendering();
    EXPECT_TRUE(context.isNull());
    // Set after the stop, so whatever the stop itself sends is left out.
    mark();
    QTest::qWait(150);
    EXPECT_EQ(requests(), Lines{});
}

TEST_F(IPRContextTest, FiftyEditsInARowAreEachAppliedOrReported)
{
    VxLight* key = addLight(QStringLiteral("key"));
    Ball ball = addBall(QStringLiteral("ball"));
    ASSERT_TRUE(start());
    QSignalSpy unsupported(handler, &VxIPRRenderHandler::unsupportedEdit);
    int expectedBlocks = 0;
    int expectedUnsupported = 0;
    for (int i = 0; i < 50; ++i) {
        mark();
        switch (i % 5) {
        case 0:
        case 1:
            key->setIntensity(1.0 + i);
            Q_EMIT key->drawnDataChanged();
            // The light edit and its switch-on.
            expectedBlocks = 2;
            break;
        case 2:
            Q_EMIT ball.material->settingsChanged();
            expectedBlocks = 1;
            break;
        case 3:
            Q_EMIT camera.projectionChanged();
            // One option edit; the headlight is off in this fixture, so no light blocks follow.
            expectedBlocks = 1;
            break;
        case 4:
            Q_EMIT ball.node->transformChanged();
            expectedBlocks = 0;
            ++expectedUnsupported;
            break;
        }
        if (expectedBlocks > 0) {
            // Without settling time the trace is read as soon as the update has sent something,
            // which keeps fifty rounds short.
            ASSERT_EQ(blocks(nextUpdate(0)).size(), size_t(expectedBlocks)) << i;
        } else {
            ASSERT_TRUE(waitFor([&] { return unsupported.count() == expectedUnsupported; })) << i;
        }
    }
    // Every fifth round moves the node: 50 / 5 = 10 reports, none lost and none doubled.
    EXPECT_EQ(unsupported.count(), 10);
    handler->stopRendering();
    EXPECT_EQ(renderer.iprContext, nullptr);
    QTest::qWait(100);
    // The search covers timers at any depth below the renderer, so one left behind by a helper
    // object is found as well.
    for (QTimer* timer : renderer.findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive()) << "no timer of the render is left running";
}

TEST(IPRContextMetaObject, ThirteenSlotsInTheirOrderAndNoSignals)
{
    const QMetaObject& meta = VxDelightIPRContext::staticMetaObject;
    QStringList own;
    // Starts at methodOffset() to pass over the methods inherited from the base class.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        EXPECT_EQ(meta.method(i).methodType(), QMetaMethod::Slot) << meta.method(i).methodSignature().constData();
        EXPECT_EQ(meta.method(i).access(), QMetaMethod::Private);
        own << QString::fromLatin1(meta.method(i).methodSignature());
    }
    // The lists are compared by length, text and order, so a slot that is added, renamed, moved or
    // given other parameters fails here.
    EXPECT_EQ(own, QStringList({"updateCamera()", "doUpdates()", "handleLightAdded(VxLight*)",
                                "handleNodeAdded(VxNode*)", "lightRemoved()", "lightChanged()", "nodeRemoved()",
                                "registerShape(VxShape*)", "updateShapeMaterials()", "materialChanged()",
                                "handleNodeUnsupported()", "blockRefresh()", "unblockRefresh()"}));
}
