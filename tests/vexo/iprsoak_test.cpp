/*
 * Drives interactive render sessions inside the test process, so that the renderer's state, timers
 * and threads can be looked at once a session is over. A fixture loads one small scene into the
 * global vxScene, registers the renderer with the application and plays JSON edit scripts through
 * a VexoIprSession. The tests play fifty generated edits and compare the last image with a fresh
 * render, interrupt a session while it starts, and measure latency with a renderer made slow on
 * purpose. Scene, active camera and update interval are shared by the whole process, so the
 * fixture sets them before each test and resets them after it.
 */
#include "testsupport.h"

#include "editscript.h"
#include "imagehandler.h"
#include "iprsession.h"
#include "scenefile.h"
#include "scenereader.h"

#include "delightiprcontext_p.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The scripts below refer to key, fill, paint and ball by name, and the fresh render repeats the
// backdrop's colour, so changes here have to be carried over to them.
const char* const soakScene = R"({
  "settings": {"size": [40, 30], "camera": "cam", "render": {"samples": [1, 1]}},
  "backdrop": [0.1, 0.1, 0.2],
  "materials": [{"name": "floor", "shader": "matte", "color": [0.7, 0.7, 0.6]},
                {"name": "paint", "shader": "plastic", "color": [0.8, 0.2, 0.1]}],
  "nodes": [{"name": "ground", "type": "plane", "size": 30, "material": "floor",
             "transform": {"translate": [0, -1, 0]}},
            {"name": "ball", "type": "sphere", "radius": 1, "material": "paint"}],
  "lights": [{"name": "key", "type": "point", "intensity": 40, "transform": {"translate": [3, 4, 4]}},
             {"name": "fill", "type": "point", "intensity": 15, "transform": {"translate": [-4, 2, 3]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "off", "transform": {"translate": [0, 0, 6]}}]
})";

QStringList threads() { return vxtest::threadNames(); }

int threadCount() { return threads().size(); }

QJsonArray colour(double r, double g, double b) { return QJsonArray{r, g, b}; }

// Fifty edits of every kind the render takes, a node moved now and then (the
// render cannot take it and starts again), some close enough to join one update.
QByteArray soakScript(int* moves)
{
    // The caller gets the number of moves through the pointer, which must not be null, and expects
    // exactly that many restarts. With fifty edits it is 5.
    QJsonArray edits;
    bool fillOn = true;
    bool warm = false;
    QString added; // the light added and not yet deleted
    *moves = 0;
    for (int i = 0; i < 50; ++i) {
        QJsonObject e;
        // Edits 9, 19, 29, 39 and 49, counted from 0. The translation alternates between 0.2 and
        // -0.2, so two moves in a row never carry the same values.
        if (i % 10 == 9) {
            e = {{"kind", "move"}, {"node", "ball"}, {"translate", QJsonArray{0, i % 20 == 9 ? 0.2 : -0.2, 0}}};
            ++*moves;
        } else {
            // The kinds take turns by i % 7, except where a move has taken the place: i = 9 would
            // have switched the fill light and does not, which is why the states are kept in
            // variables and not worked out from i.
            switch (i % 7) {
            case 0:
                e = {{"kind", "light"}, {"light", "key"}, {"intensity", 20 + i}};
                break;
            case 1:
                warm = !warm;
                e = {{"kind", "light"}, {"light", "key"}, {"color", warm ? colour(1, 0.6, 0.4) : colour(0.5, 1, 0.7)}};
                break;
            case 2:
                // Toggled just when an edit is really made, so that no switch repeats the state
                // the light already has. The first one, at i = 2, turns the fill light off.
                fillOn = !fillOn;
                e = {{"kind", "light"}, {"light", "fill"}, {"on", fillOn}};
                break;
            case 3:
                // Uneven steps, so the turns do not cancel out: four of 4 degrees and three of -3
                // leave the camera 7 degrees from its start.
                e = {{"kind", "orbit"}, {"degrees", i % 2 ? 4 : -3}};
                break;
            case 4:
                // Since i stays below 50, both varying channels remain between 0 and 1; i = 25
                // gives (0.5, 0.3, 0.5).
                e = {{"kind", "material"}, {"material", "paint"}, {"color", colour(0.02 * i, 0.3, 1 - 0.02 * i)}};
                break;
            case 5:
            case 6:
                // Adding and deleting take turns by whether a light is present, not by case
                // number. The edit at 5 adds rim5 and 6 deletes it, but at 19 a move comes
                // instead, so 20 adds rim20 and 26 deletes it. The last of them, at 48, adds
                // rim48, which is still there in the final image.
                if (added.isEmpty()) {
                    added = QStringLiteral("rim%1").arg(i);
                    e = {{"kind", "addLight"},
                         {"light", QJsonObject{{"name", added},
                                               {"type", "point"},
                                               {"intensity", 8},
                                               {"transform", QJsonObject{{"translate", QJsonArray{0, 3, -3}}}}}}};
                } else {
                    e = {{"kind", "deleteLight"}, {"light", added}};
                    added.clear();
                }
                break;
            }
            // Now and then the next edit follows at once, within the same debounce.
            if (i % 8 == 7)
                e.insert(QStringLiteral("after"), QStringLiteral("previous"));
        }
        // By now edits 7, 15, 23, 31 and 47 carry the "after" key. Edit 39 fits i % 8 == 7 too but
        // is a move, and that branch does not set it.
        edits.append(e);
    }
    return QJsonDocument(QJsonObject{{"edits", edits}}).toJson();
}

// Prepares the scene and the renderer for a session. SetUp and TearDown work on process-wide
// objects, while the members belong to one test.
class IprSoak : public ::testing::Test
{
protected:
    VxDelightRenderer renderer;
    VxRenderOptions options;
    // Owns the scene read in SetUp. Sessions of one test share it, so a later session starts from
    // the scene as the earlier one left it.
    std::unique_ptr<VexoEditTarget> target;

    void SetUp() override
    {
        // A short interval keeps fifty updates quick. It holds for the process, so TearDown puts
        // 1000 back.
        setIPRUpdateInterval(20);
        vxScene->clear();
        QString error;
        std::unique_ptr<VexoScene> scene = VexoSceneReader::readJson(soakScene, QString(), &error);
        // A failure here makes gtest skip the test's body, so the tests can rely on a target.
        ASSERT_TRUE(scene) << error.toStdString();
        // The settings and the camera have to be taken before the scene is moved into the target,
        // which leaves this pointer null.
        scene->renderSettings().applyTo(options);
        vxScene->setActiveCamera(scene->activeCamera());
        target = std::make_unique<VexoEditTarget>(std::move(scene));
        // The scene tells the handlers of the host's renderers of what it gains.
        vxApp->getRenderMgr()->addRenderer(&renderer);
    }
    void TearDown() override
    {
        // The manager was given the address of a member that is destroyed with the fixture, so it
        // has to let go of it first.
        vxApp->getRenderMgr()->removeRenderer(&renderer);
        vxScene->setActiveCamera(nullptr);
        vxScene->clear();
        setIPRUpdateInterval(1000);
    }

    // Reads a script and runs it, with one error string for both steps; the pointer must not be
    // null. A script that cannot be read fails the test but still runs, as an empty list, because
    // a function that returns a value cannot use gtest's ASSERT macros.
    VexoIprSession::Outcome play(const QByteArray& script, VexoIprSession* session, QString* error)
    {
        auto edits = VexoEditScript::readJson(script, QString(), error);
        EXPECT_TRUE(edits) << error->toStdString();
        return session->run(edits.value_or(QList<VexoEdit>()), error);
    }
};

TEST_F(IprSoak, FiftyEditsAllReachTheRenderAndNothingIsLeftRunning)
{
    VexoIprSession::Settings how;
    how.timeoutMs = 30000;
    QStringList said;
    // Holds said by reference, so both sessions below write into the same list.
    how.report = [&](const QString& line) { said << line; };
    QString error;
    {
        // A few edits and a restart first: the thread pools the libraries keep for good exist from here on.
        VexoIprSession warmUp(&renderer, target.get(), options, how);
        ASSERT_EQ(play(R"({"edits": [{"kind": "light", "light": "key", "intensity": 30},
                                     {"kind": "move", "node": "ball", "translate": [0, 0.1, 0]},
                                     {"kind": "move", "node": "ball", "translate": [0, -0.1, 0]}]})",
                       &warmUp, &error),
                  VexoIprSession::Done)
            << error.toStdString();
    }
    // Taken after the block has destroyed the warm-up session, so that its threads are not counted
    // as having been there before.
    const QStringList before = threads();
    const int threadsBefore = before.size();

    const QString shots = vxtest::makeTempDir(QStringLiteral("ipr-soak"));
    // Set after the warm-up, which therefore writes no snapshots; the folder holds images of the
    // long run alone.
    how.snapshots = shots;
    // The warm-up's two moves reported restarts as well; left in the list, they would make the
    // count below 7 instead of 5.
    said.clear();
    int moves = 0;
    const QByteArray script = soakScript(&moves);
    VexoIprSession session(&renderer, target.get(), options, how);
    ASSERT_EQ(play(script, &session, &error), VexoIprSession::Done)
        << error.toStdString() << said.join('\n').toStdString();

    // One result for each edit, including those that shared an update with the one before.
    ASSERT_EQ(session.results().size(), 50);
    SCOPED_TRACE(said.join('\n').toStdString());
    int restarted = 0;
    for (int i = 0; i < 50; ++i) {
        const VexoIprEditResult& r = session.results().at(i);
        EXPECT_FALSE(r.lost) << "edit " << i + 1 << " " << r.edit.toStdString();
        // Reached the render: a later generation of the image refined after the edit's update.
        EXPECT_GE(r.lastPassMs, 0) << "edit " << i + 1 << " " << r.edit.toStdString();
        restarted += r.restarted ? 1 : 0;
    }
    // The same number is reached three ways: by the flags of the results, by the session's own
    // counter and by the lines it reported.
    EXPECT_EQ(restarted, moves) << said.join('\n').toStdString();
    EXPECT_EQ(session.restarts(), moves);
    EXPECT_EQ(said.filter(QStringLiteral("restarting it")).size(), moves);

    // Nothing of the render is left: no context, no timer running, no thread of its own.
    EXPECT_FALSE(renderer.isRendering());
    EXPECT_EQ(renderer.iprContext, nullptr);
    // The flush chain's last turn ends within its interval.
    EXPECT_TRUE(vxtest::waitFor([&] {
        // Looks through the children anew on each try, at any depth. A timer that is not a
        // descendant of the renderer would go unseen.
        for (QTimer* timer : renderer.findChildren<QTimer*>())
            if (timer->isActive())
                return false;
        return true;
    })) << "a timer of the render is left running";
    // Embree's task scheduler may still start workers it keeps for the process, one fewer than the
    // cores; the render's own threads, one a core, would not fit in that.
    const int schedulerWorkers = int(std::max(2u, std::thread::hardware_concurrency())) - 1;
    // With 8 cores up to 7 more threads are accepted, which 8 render threads would exceed.
    // hardware_concurrency may return 0 when the number is unknown; the maximum with 2 then leaves
    // room for one.
    EXPECT_TRUE(vxtest::waitFor([&] { return threadCount() <= threadsBefore + schedulerWorkers; }))
        << threads().join(' ').toStdString() << "; before: " << before.join(' ').toStdString();

    // The last image is the scene as the edits left it, rendered afresh with the render's filter.
    const QStringList images = QDir(shots).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(images.isEmpty());
    const QImage last = QImage(QDir(shots).filePath(images.last())).convertToFormat(QImage::Format_RGBA8888);
    VxRenderOptions batch;
    // Works on a copy, so that the box filter does not end up in the fixture's options.
    batch.copyFrom(options);
    batch.setPixelFilter(VxRenderOptions::BoxFilter);
    batch.setXFilterWidth(1);
    batch.setYFilterWidth(1);
    // Written into the snapshot folder after that has been listed. Listed later, batch.png would
    // sort behind the numbered images and be compared with itself.
    const QString fresh = shots + QStringLiteral("/batch.png");
    VexoImageWriter writer(fresh, options.getImageSize(), 1, false, QRect());
    VexoRenderHandler<VxRenderHandler> handler(&writer);
    handler.setImageSize(options.getImageSize());
    // The same numbers as the backdrop in soakScene.
    handler.setBackgroundColor(QColor::fromRgbF(0.1, 0.1, 0.2));
    // Renders the live scene with the renderer the session has just released, so the warm-up's
    // edits are in this image as well as in the last snapshot.
    const bool rendered = renderer.render(&handler, vxScene->getActiveCamera(), &batch);
    writer.finish(rendered);
    ASSERT_TRUE(rendered);
    const QImage expected = QImage(fresh).convertToFormat(QImage::Format_RGBA8888);
    // The loop takes its bounds from one image and reads both, so unequal sizes would run past the
    // end of a row.
    ASSERT_EQ(expected.size(), last.size());
    int largest = 0;
    for (int y = 0; y < last.height(); ++y)
        for (int x = 0; x < last.width() * 4; ++x)
            largest = std::max(largest, std::abs(int(last.constScanLine(y)[x]) - int(expected.constScanLine(y)[x])));
    // Goes over all four channels, alpha included. A value of 120 against 121 passes as rounding,
    // 120 against 122 does not.
    EXPECT_LE(largest, 1) << "no change was lost on the way";
}

TEST_F(IprSoak, ACtrlCWhileTheStartPreparesCancelsTheRunWithoutAFailure)
{
    bool interrupted = false;
    // As vexo passes a Ctrl-C on while the start prepares the scene's images.
    const QMetaObject::Connection hook = QObject::connect(&renderer, &VxRenderer::aboutToRender, [&] {
        // The flag is set before the stop is requested, so a session that sees the render stop and
        // asks whether it was cancelled gets the right answer.
        interrupted = true;
        renderer.requestStop();
    });
    VexoIprSession::Settings how;
    how.cancelled = [&] { return interrupted; };
    QStringList said;
    how.report = [&](const QString& line) { said << line; };
    VexoIprSession session(&renderer, target.get(), options, how);
    QString error;
    EXPECT_EQ(play(R"({"edits": [{"kind": "light", "light": "key", "intensity": 30}]})", &session, &error),
              VexoIprSession::Cancelled);
    // Shows that the start got as far as the signal, so that the outcome above comes from this
    // interrupt.
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(error, QString()) << "a cancel, not a failure to report";
    // The cancel came before the script's edit was played.
    EXPECT_TRUE(session.results().isEmpty());
    EXPECT_FALSE(renderer.isRendering());
    // The slot refers to a local variable, while the renderer lives on in the fixture, so the
    // connection must not outlast this function.
    QObject::disconnect(hook);
}

// The renderer, each edit block taking a while to close: the time an update spends inside.
class SlowEditRenderer : public VxDelightRenderer
{
public:
    static constexpr int closeMs = 150;
    // Sleeps on the calling thread before the block is closed, so the delay is part of the update
    // and the render hears of the change after it.
    void ViEditEnd() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(closeMs));
        VxDelightRenderer::ViEditEnd();
    }
};

TEST_F(IprSoak, LatencyIsCountedFromTheEndOfTheDebounceWithTheUpdateInside)
{
    SlowEditRenderer slow;
    // Registered beside the fixture's own renderer, since this session draws with slow and the
    // scene has to tell it too what it gains.
    vxApp->getRenderMgr()->addRenderer(&slow);
    VexoIprSession::Settings how;
    how.timeoutMs = 30000;
    QStringList said;
    how.report = [&](const QString& line) { said << line; };
    VexoIprSession session(&slow, target.get(), options, how);
    QString error;
    // A light's edit and its switch-on: two blocks in one update.
    ASSERT_EQ(play(R"({"edits": [{"kind": "light", "light": "key", "intensity": 30}]})", &session, &error),
              VexoIprSession::Done)
        << error.toStdString();
    vxApp->getRenderMgr()->removeRenderer(&slow);
    ASSERT_EQ(session.results().size(), 1);
    const VexoIprEditResult& r = session.results().first();
    // Two blocks of 150 ms make at least 300 ms. A clock started after the update would leave
    // these out and could show a much smaller figure.
    EXPECT_GE(r.firstBucketMs, 2 * SlowEditRenderer::closeMs) << said.join('\n').toStdString();
    // The last pass cannot be done before the first bucket, provided both are measured from the
    // same moment.
    EXPECT_GE(r.lastPassMs, r.firstBucketMs);
}

} // namespace
