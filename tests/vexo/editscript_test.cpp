/*
 * Checks scripts of scene edits in two steps, as reading a script and applying it to a scene fail
 * in different ways. Most tests build a Room, which loads a small scene into the global vxScene;
 * readJson turns script text into a list of VexoEdit, and VexoEditTarget applies them one at a
 * time. Results are then looked up in vxScene by name, with signal spies counting what was
 * announced. The last test runs the vexo program itself and checks its exit code and error line.
 * Since vxScene is shared by the whole process, each Room has to clear it on the way in and on the
 * way out.
 */
#include "testsupport.h"
#include "vexorun.h"

#include "editscript.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxcamera.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The tests depend on these values: the ball starts at x = 1, the camera at z = 10, and spinner
// has a key, which makes it animated and so impossible to move. Changing one means recomputing the
// positions expected further down.
const char* const roomScene = R"({
  "materials": [{"name": "paint", "shader": "plastic", "color": [0.5, 0.5, 0.5], "parameters": {"Kd": 0.5}}],
  "nodes": [{"name": "ball", "type": "sphere", "material": "paint", "transform": {"translate": [1, 0, 0]}},
            {"name": "spinner", "type": "sphere", "keys": [{"frame": 0, "translate": [0, 0, 0]}]}],
  "lights": [{"name": "key", "type": "spot", "intensity": 2}],
  "cameras": [{"name": "shot", "transform": {"translate": [0, 0, 10]}}]
})";

// The file is flushed and closed when f goes out of scope, so its text is complete on disk by the
// time the caller uses the returned path.
QString writeFile(const QString& dir, const QString& name, const char* text)
{
    const QString file = dir + QLatin1Char('/') + name;
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return file;
}

// Gives the first light in the scene's order that has this name, or null when there is none. The
// pointer belongs to the scene and dies with a deleteLight or load edit.
VxLight* lightNamed(const QString& name)
{
    for (QListIterator<VxLight*> it = vxScene->lightListIterator(); it.hasNext();)
        if (VxLight* l = it.next(); l->getName() == name)
            return l;
    return nullptr;
}

// Null is a useful answer here too: the load test takes it as proof that a node of the old scene
// is gone.
VxNode* nodeNamed(const QString& name)
{
    for (QListIterator<VxNode*> it = vxScene->nodeListIterator(); it.hasNext();)
        if (VxNode* n = it.next(); n->getName() == name)
            return n;
    return nullptr;
}

// The room loaded into vxScene, with the script's edits read and a target to apply them to.
struct Room
{
    // Holds the loaded VexoScene, which the constructor moves into it, for as long as the Room
    // lives.
    std::unique_ptr<VexoEditTarget> target;
    Room()
    {
        // Lights and nodes are found by name in the global scene, so anything left from an earlier
        // test could be found in place of the room's own.
        vxScene->clear();
        QString error;
        std::unique_ptr<VexoScene> scene = VexoSceneReader::readJson(roomScene, QString(), &error);
        EXPECT_TRUE(scene) << error.toStdString();
        // This has to come before the move in the next statement, after which scene is empty and
        // can no longer be asked for its camera.
        vxScene->setActiveCamera(scene->activeCamera());
        target = std::make_unique<VexoEditTarget>(std::move(scene));
    }
    // A destructor's body runs before the members are destroyed, so the camera stops being the
    // active one while target still exists.
    ~Room()
    {
        vxScene->setActiveCamera(nullptr);
        vxScene->clear();
    }
    // A script that does not read is recorded as a test failure with its message, and an empty
    // list is returned so that the caller can go on. ASSERT is no choice here, as it only works in
    // functions returning void.
    QList<VexoEdit> read(const QByteArray& json, const QString& baseDir = QString())
    {
        QString error;
        auto edits = VexoEditScript::readJson(json, baseDir, &error);
        EXPECT_TRUE(edits) << error.toStdString();
        return edits.value_or(QList<VexoEdit>());
    }
    // Applies the edits at once in script order, ignoring their delay and after values. It stops
    // at the first one refused: the edits before it stay applied, those after it are not tried,
    // and error is written only then. An empty list counts as success.
    bool apply(const QByteArray& json, QString* error = nullptr)
    {
        QString why;
        for (const VexoEdit& e : read(json))
            if (!target->apply(e, &why)) {
                if (error)
                    *error = why;
                return false;
            }
        return true;
    }
};

// These scripts are refused by readJson alone, without a scene, so names such as "key" and "ball"
// are never looked up.
TEST(EditScript, AScriptThatCannotBePlayedIsRefusedWithItsPath)
{
    const struct
    {
        const char* json;
        // The start of the expected message. The first script has 11 characters, so its error at
        // column 12 lies just past the end of the text. Slot 1024 is the first value above the
        // range. The "colour" edit also changes nothing, yet the unknown key is what gets
        // reported.
        const char* message;
    } cases[] = {
        {"{\"edits\": [", "line 1, column 12: "},
        {"[]", "script: expected an object"},
        {"{}", "script: a script needs its edits"},
        {R"({"edits": [{"kind": "explode"}]})", "edits[0].kind: unknown edit kind \"explode\""},
        {R"({"edits": [{"light": "key"}]})", "edits[0]: an edit needs a kind"},
        {R"({"edits": [{"kind": "orbit"}]})", "edits[0]: an orbit needs its degrees"},
        {R"({"edits": [{"kind": "orbit", "degrees": 400}]})", "edits[0].degrees: 400 is out of range [-360, 360]"},
        {R"({"edits": [{"kind": "light", "light": "key"}]})",
         "edits[0]: a light edit changes intensity, color, on, cone or penumbra"},
        {R"({"edits": [{"kind": "light", "light": "key", "colour": [1, 0, 0]}]})", "edits[0].colour: unknown key"},
        {R"({"edits": [{"kind": "light", "light": "key", "color": [2, 0, 0]}]})",
         "edits[0].color[0]: colour components are between 0 and 1"},
        {R"({"edits": [{"kind": "move", "node": "ball", "translate": [1, 2]}]})",
         "edits[0].translate: expected an array of 3 numbers"},
        {R"({"edits": [{"kind": "deleteLight", "light": "key", "delay": -1}]})",
         "edits[0].delay: -1 is out of range [0, 3600]"},
        {R"({"edits": [{"kind": "deleteLight", "light": "key", "after": "later"}]})",
         "edits[0].after: unknown after \"later\""},
        {R"({"edits": [{"kind": "material", "material": "paint"}]})",
         "edits[0]: a material edit changes color, opacity, shader or parameters"},
        {R"({"edits": [{"kind": "addLight", "light": 3}]})", "edits[0].light: expected an object"},
        {R"({"edits": [{"kind": "load"}]})", "edits[0].scene: expected a string"},
        {R"({"edits": [{"kind": "assign", "node": "ball"}]})", "edits[0].material: expected a string"},
        {R"({"edits": [{"kind": "assign", "node": "ball", "material": "paint", "slot": 1.5}]})",
         "edits[0].slot: expected a whole number"},
        {R"({"edits": [{"kind": "assign", "node": "ball", "material": "paint", "slot": 1024}]})",
         "edits[0].slot: 1024 is out of range [0, 1023]"},
        {R"({"edits": [{"kind": "camera"}]})", "edits[0]: a camera edit changes the headlight"},
        {R"({"edits": [{"kind": "camera", "headlight": "sometimes"}]})",
         "edits[0].headlight: unknown headlight mode \"sometimes\""},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(VexoEditScript::readJson(c.json, QString(), &error)) << c.json;
        // Only the start is compared, because the syntax error goes on after its position with
        // wording that the table leaves out.
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.message))) << c.json << " gave " << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << c.json;
    }
}

// Reading alone settles these values; no edit is applied, so other.json need not exist.
TEST(EditScript, TimingKeysAndDefaults)
{
    Room room;
    const QList<VexoEdit> edits = room.read(R"({"edits": [
        {"kind": "light", "light": "key", "on": false},
        {"kind": "light", "light": "key", "on": true, "delay": 0.4, "after": "previous"},
        {"kind": "load", "scene": "other.json", "after": "refined"}]})",
                                            QStringLiteral("/scripts"));
    ASSERT_EQ(edits.size(), 3);
    // The first edit gives neither delay nor after, so it shows the defaults: no wait, and not
    // tied to the previous edit.
    EXPECT_EQ(edits[0].delay, 0);
    EXPECT_FALSE(edits[0].afterPrevious);
    EXPECT_DOUBLE_EQ(edits[1].delay, 0.4);
    EXPECT_TRUE(edits[1].afterPrevious);
    // "refined" written out gives the same flag as leaving after away; of the two values used
    // here, only "previous" sets it.
    EXPECT_FALSE(edits[2].afterPrevious);
    // A relative scene path is joined to the base directory while the script is read, so applying
    // the edit needs no knowledge of where the script was.
    EXPECT_EQ(edits[2].scene, QStringLiteral("/scripts/other.json"));
    // The path is the edit's place in the script, counted from 0. Messages about an edit that
    // cannot be applied start with it.
    EXPECT_EQ(edits[1].path, QStringLiteral("edits[1]"));
}

TEST(EditScript, LightEditsChangeTheLightAndAnnounceIt)
{
    Room room;
    VxLight* key = lightNamed(QStringLiteral("key"));
    ASSERT_TRUE(key);
    // The spy has to be connected before the edit is applied, as it counts only signals sent after
    // its creation.
    QSignalSpy drawn(key, &VxNode::drawnDataChanged);
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "light", "light": "key", "intensity": 7, "color": [1, 0, 0.5],
                                          "on": false, "cone": 30, "penumbra": 4}]})"));
    EXPECT_DOUBLE_EQ(key->getIntensity(), 7);
    EXPECT_EQ(key->getColor(), QColor::fromRgbF(1, 0, 0.5));
    EXPECT_FALSE(key->isOn());
    EXPECT_DOUBLE_EQ(key->getConeAngle(), 30);
    EXPECT_DOUBLE_EQ(key->getPenumbraAngle(), 4);
    // One announcement for each of the five values in the edit: intensity, color, on, cone and
    // penumbra.
    EXPECT_EQ(drawn.count(), 5);
}

TEST(EditScript, AddedAndDeletedLightsComeAndGoThroughTheScene)
{
    Room room;
    // Taken before the edits, so that the checks compare against the room's own count rather than
    // a fixed number.
    const int lights = vxScene->getNumLights();
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "addLight",
        "light": {"name": "rim", "type": "point", "intensity": 3, "transform": {"translate": [0, 4, 0]}}}]})"));
    VxLight* rim = lightNamed(QStringLiteral("rim"));
    ASSERT_TRUE(rim);
    EXPECT_EQ(vxScene->getNumLights(), lights + 1);
    EXPECT_DOUBLE_EQ(rim->getIntensity(), 3);

    QSignalSpy going(rim, &VxNode::aboutToBeRemoved);
    // The edit below destroys the light, so rim must not be followed after it. The QPointer turns
    // null by itself when the object dies, and the spy keeps its count without its sender.
    const QPointer<VxLight> guard(rim);
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "deleteLight", "light": "rim"}]})"));
    EXPECT_EQ(going.count(), 1);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(vxScene->getNumLights(), lights);

    // Both scripts below read without error and are refused only when applied. The second message
    // carries two paths, the edit's and then lights[0]. That index is not a position in vxScene,
    // where "key" already comes first.
    QString error;
    EXPECT_FALSE(room.apply(R"({"edits": [{"kind": "addLight", "light": {"name": "key", "type": "point"}}]})", &error));
    EXPECT_EQ(error, QStringLiteral("edits[0].light.name: the name \"key\" is taken"));
    EXPECT_FALSE(room.apply(R"({"edits": [{"kind": "addLight", "light": {"name": "x", "type": "area"}}]})", &error));
    EXPECT_EQ(error, QStringLiteral("edits[0]: lights[0].type: unknown light type \"area\""));
}

TEST(EditScript, MaterialEditsChangeTheMaterialOfTheShapes)
{
    Room room;
    VxShape* shape = VxShape::getCurrentShapeForNode(nodeNamed(QStringLiteral("ball")));
    ASSERT_TRUE(shape);
    // The pointer is kept across the edit, so the checks below show that the material on the shape
    // was changed in place, not replaced by a new one.
    VxMaterial* paint = shape->getMaterial(0);
    ASSERT_TRUE(paint);
    QSignalSpy changed(paint, &VxMaterial::settingsChanged);
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "material", "material": "paint", "color": [0, 1, 0],
        "opacity": [0.5, 0.5, 0.5], "shader": "matte", "parameters": {"Kd": 0.9, "specularcolor": [1, 0, 0]}}]})"));
    EXPECT_EQ(paint->getColor(), QColor::fromRgbF(0, 1, 0));
    EXPECT_EQ(paint->getOpacity(), QColor::fromRgbF(0.5, 0.5, 0.5));
    EXPECT_EQ(paint->getShaderName(), QStringLiteral("matte"));
    EXPECT_DOUBLE_EQ(paint->getParameters().value(QStringLiteral("Kd")).toDouble(), 0.9);
    // An array of three numbers among the parameters is read back as a colour, while a single
    // number such as Kd stays a number.
    EXPECT_EQ(paint->getParameters().value(QStringLiteral("specularcolor")).value<QColor>(), QColor::fromRgbF(1, 0, 0));
    // Five fits one signal per value: color, opacity and shader make three, and the two entries of
    // parameters make two more.
    EXPECT_EQ(changed.count(), 5);
}

TEST(EditScript, AssignPutsAMaterialIntoASlotAndCameraSetsTheHeadlight)
{
    Room room;
    VxShape* shape = VxShape::getCurrentShapeForNode(nodeNamed(QStringLiteral("ball")));
    ASSERT_TRUE(shape);
    VxMaterial* paint = shape->getMaterial(0);
    VxShape* spinner = VxShape::getCurrentShapeForNode(nodeNamed(QStringLiteral("spinner")));
    ASSERT_TRUE(spinner);
    QSignalSpy listChanged(spinner, &VxShape::materialListChanged);
    // Slot 2 is filled first, on a shape the scene gave no material, so a slot can be set while
    // lower ones have not been assigned.
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "assign", "node": "spinner", "slot": 2, "material": "paint"},
                                          {"kind": "assign", "node": "spinner", "material": "paint"}]})"));
    // Compares pointers: the spinner and the ball share one material, so a later material edit of
    // "paint" reaches both.
    EXPECT_EQ(spinner->getMaterial(2), paint);
    EXPECT_EQ(spinner->getMaterial(0), paint) << "slot 0 by default";
    EXPECT_EQ(listChanged.count(), 2);

    VxCamera* camera = vxScene->getActiveCamera();
    ASSERT_TRUE(camera);
    QSignalSpy drawn(camera, &VxNode::drawnDataChanged);
    const struct
    {
        const char* mode;
        VxCamera::HeadlightMode expected;
    } modes[] = {{"always", VxCamera::HeadlightAlways},
                 {"off", VxCamera::HeadlightOff},
                 {"auto", VxCamera::HeadlightWhenNoLights}};
    for (const auto& m : modes) {
        // The raw string stops right after the opening quote of the headlight value; the mode and
        // the closing quote and brackets are added to it.
        EXPECT_TRUE(room.apply(QByteArray(R"({"edits": [{"kind": "camera", "camera": "shot", "headlight": ")") +
                               m.mode + "\"}]}"))
            << m.mode;
        EXPECT_EQ(camera->getHeadlightMode(), m.expected) << m.mode;
    }
    // The spy lives across the whole loop, so this is one announcement for each of the three
    // modes.
    EXPECT_EQ(drawn.count(), 3);
}

TEST(EditScript, OrbitsTurnTheCameraAboutThePivotAndMovesShiftNodes)
{
    Room room;
    VxCamera* camera = vxScene->getActiveCamera();
    ASSERT_TRUE(camera);
    // The edit names no camera, and the active one is turned.
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "orbit", "degrees": 90, "pivot": [0, 0, 2]}]})"));
    // From (0, 0, 10), a quarter turn about the Y axis through (0, 0, 2): +Z turns to +X.
    const QVector3D eye = camera->getWorldTransform(0).map(QVector3D());
    // The eye's offset from the pivot is (0, 0, 8). The quarter turn makes it (8, 0, 0), and
    // adding the pivot back gives (8, 0, 2).
    EXPECT_NEAR(eye.x(), 8, 1e-4);
    EXPECT_NEAR(eye.y(), 0, 1e-4);
    EXPECT_NEAR(eye.z(), 2, 1e-4);
    // The camera still looks at the pivot's axis: its -Z points along -X.
    const QVector3D view = camera->getWorldTransform(0).mapVector(QVector3D(0, 0, -1));
    EXPECT_NEAR(view.x(), -1, 1e-4);
    EXPECT_NEAR(view.z(), 0, 1e-4);

    VxNode* ball = nodeNamed(QStringLiteral("ball"));
    QSignalSpy moved(ball, &VxNode::transformChanged);
    EXPECT_TRUE(room.apply(R"({"edits": [{"kind": "move", "node": "ball", "translate": [0, 2, -1]}]})"));
    const QVector3D at = ball->getWorldTransform(0).map(QVector3D());
    // The translation is added to where the ball was: (1, 0, 0) plus (0, 2, -1) is (1, 2, -1). Had
    // it replaced the position, x would be 0.
    EXPECT_NEAR(at.x(), 1, 1e-5);
    EXPECT_NEAR(at.y(), 2, 1e-5);
    EXPECT_NEAR(at.z(), -1, 1e-5);
    EXPECT_EQ(moved.count(), 1);
}

// Every script here is well formed and passes read; it is the lookup in the scene that fails. What
// a name may refer to depends on the edit: "ball" exists but is no light to delete, while assign
// does find the light "key" and refuses it for having no shape.
TEST(EditScript, WhatTheSceneDoesNotHaveStopsTheEditWithOneLine)
{
    Room room;
    const struct
    {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"edits": [{"kind": "light", "light": "rim", "on": false}]})", "edits[0]: no light is called \"rim\""},
        {R"({"edits": [{"kind": "deleteLight", "light": "ball"}]})", "edits[0]: no light is called \"ball\""},
        {R"({"edits": [{"kind": "material", "material": "gold", "color": [1, 1, 0]}]})",
         "edits[0]: no material is called \"gold\""},
        {R"({"edits": [{"kind": "move", "node": "table", "translate": [0, 1, 0]}]})",
         "edits[0]: no node or light is called \"table\""},
        {R"({"edits": [{"kind": "orbit", "camera": "crane", "degrees": 5}]})",
         "edits[0]: no camera is called \"crane\""},
        {R"({"edits": [{"kind": "move", "node": "spinner", "translate": [0, 1, 0]}]})",
         "edits[0]: \"spinner\" is animated; only a node without keys can be moved"},
        {R"({"edits": [{"kind": "assign", "node": "table", "material": "paint"}]})",
         "edits[0]: no node is called \"table\""},
        {R"({"edits": [{"kind": "assign", "node": "key", "material": "paint"}]})", "edits[0]: \"key\" shows no shape"},
        {R"({"edits": [{"kind": "assign", "node": "ball", "material": "gold"}]})",
         "edits[0]: no material is called \"gold\""},
        {R"({"edits": [{"kind": "camera", "camera": "crane", "headlight": "off"}]})",
         "edits[0]: no camera is called \"crane\""},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(room.apply(c.json, &error)) << c.json;
        // Unlike the reading test, this compares the whole message, so extra text or a second line
        // would fail it.
        EXPECT_EQ(error.toStdString(), c.message);
    }
}

TEST(EditScript, ALoadReplacesTheSceneInOneAnnouncedLoad)
{
    Room room;
    const QString dir = vxtest::makeTempDir(QStringLiteral("edit-load"));
    writeFile(dir, QStringLiteral("night.json"), R"({
        "nodes": [{"name": "idol", "type": "sphere"}],
        "lights": [{"name": "moon", "type": "distant"}],
        "cameras": [{"name": "night"}]})");
    // none.json is deliberately not written. The script still reads, since a load's file is opened
    // only when the edit is applied.
    const QList<VexoEdit> edits = room.read(
        R"({"edits": [{"kind": "load", "scene": "night.json"}, {"kind": "load", "scene": "none.json"}]})", dir);
    ASSERT_EQ(edits.size(), 2);
    // Watches the old light without keeping it alive, so it turns null once the load deletes it.
    QPointer<VxLight> key = lightNamed(QStringLiteral("key"));
    VxCamera* before = vxScene->getActiveCamera();
    // depth is the number of loads begun and not yet over, deepest the highest it reached, and
    // starts how many began in all.
    int depth = 0, deepest = 0, starts = 0;
    // The load edit announces a start around the reader's own, so depth should run 1, 2, 1, 0,
    // leaving deepest and starts at 2.
    QObject::connect(vxScene, &VxScene::sceneLoadStarting, [&] { deepest = std::max(deepest, ++depth), ++starts; });
    QObject::connect(vxScene, &VxScene::sceneLoaded, [&] { --depth; });
    QString error;
    EXPECT_TRUE(room.target->apply(edits[0], &error)) << error.toStdString();
    EXPECT_TRUE(key.isNull()) << "the old scene's lights are gone";
    EXPECT_TRUE(nodeNamed(QStringLiteral("idol")));
    EXPECT_FALSE(nodeNamed(QStringLiteral("ball")));
    ASSERT_TRUE(vxScene->getActiveCamera());
    EXPECT_EQ(vxScene->getActiveCamera()->getName(), QStringLiteral("night"));
    EXPECT_NE(vxScene->getActiveCamera(), before);
    // Reading the name through the old pointer is itself part of the check, as it needs the camera
    // to have outlived the load.
    EXPECT_EQ(before->getName(), QStringLiteral("shot")) << "the camera of the earlier scene lives on";
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(starts, 2) << "the load and the file it reads";
    EXPECT_EQ(deepest, 2);

    EXPECT_FALSE(room.target->apply(edits[1], &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("edits[1]: cannot read ") + dir + QStringLiteral("/none.json")))
        << error.toStdString();
    EXPECT_EQ(depth, 0) << "a failed load is announced as over";
    // The lambdas hold references to local counters, so they must be cut off before the function
    // returns and Room clears the scene. They have no receiver object to name; a null receiver
    // drops every connection to the signal.
    QObject::disconnect(vxScene, &VxScene::sceneLoadStarting, nullptr, nullptr);
    QObject::disconnect(vxScene, &VxScene::sceneLoaded, nullptr, nullptr);
}

// Runs the real program, so it covers what the reader tests cannot: exit codes, command line
// checks and the file name put in front of a script's message.
TEST(VexoIpr, EveryFailureExitsNonZeroWithOneLineSayingWhy)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ipr-errors"));
    const QString scene = writeFile(dir, QStringLiteral("room.json"), roomScene);
    const QString noCamera =
        writeFile(dir, QStringLiteral("nocamera.json"), R"({"nodes": [{"name": "b", "type": "sphere"}]})");
    // A valid script, so that in the cases using it the fault can only come from the other
    // arguments or the scene.
    const QString good = writeFile(dir, QStringLiteral("good.json"), R"({"edits": [{"kind": "orbit", "degrees": 5}]})");
    const QString unknownKind = writeFile(dir, QStringLiteral("kind.json"), R"({"edits": [{"kind": "explode"}]})");
    // On the second line the commas stand in columns 19 and 20, and the error is reported at
    // column 21, just after the one too many.
    const QString badJson = writeFile(dir, QStringLiteral("bad.json"), "{\"edits\": [\n  {\"kind\": \"orbit\",,}]}");
    const struct
    {
        QStringList args;
        // 2 when the command line itself is wrong, 1 when the arguments are accepted but a file
        // they name cannot be used.
        int code;
        QString line;
    } cases[] = {
        {{"ipr", scene}, 2, "vexo: ipr: no script of edits given (--edits SCRIPT)"},
        {{"ipr", scene, "--edits"}, 2, "vexo: ipr: --edits needs a value"},
        {{"ipr", scene, "--edits", good, "--timeout", "0"},
         2,
         "vexo: ipr: --timeout: expected seconds from 0.1 to 86400, not \"0\""},
        {{"ipr", scene, "--edits", good, "-o", dir + "/x.png"},
         2,
         "vexo: ipr: -o (images go to --snapshots DIR) does not apply to an interactive render"},
        {{"ipr", scene, "--edits", good, "--frames", "1-3"},
         2,
         "vexo: ipr: --frames does not apply to an interactive render"},
        {{"ipr", scene, "--edits", good, "--bogus"}, 2, "vexo: ipr: --bogus: unknown option"},
        {{"ipr", scene, "--edits", unknownKind},
         1,
         "vexo: ipr: " + unknownKind + ": edits[0].kind: unknown edit kind \"explode\""},
        {{"ipr", scene, "--edits", badJson}, 1, "vexo: ipr: " + badJson + ": line 2, column 21: unterminated object"},
        {{"ipr", scene, "--edits", dir + "/none.json"}, 1, "vexo: ipr: cannot read " + dir + "/none.json"},
        {{"ipr", noCamera, "--edits", good}, 1, "vexo: ipr: " + noCamera + ": the scene has no camera"},
    };
    for (const auto& c : cases) {
        const vexotest::VexoRun run = vexotest::vexo(c.args);
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(run.exitCode, c.code) << c.args.join(' ').toStdString() << "\n" << run.err.toStdString();
        // last() below needs at least one line, so a run that printed nothing ends the test here.
        ASSERT_FALSE(lines.isEmpty()) << c.args.join(' ').toStdString();
        EXPECT_TRUE(lines.last().startsWith(c.line))
            << lines.last().toStdString() << "\nexpected " << c.line.toStdString();
        // Other output may come before the message, but only one line may contain "vexo:", so a
        // failure is not reported twice.
        EXPECT_EQ(lines.filter(QStringLiteral("vexo:")).size(), 1) << run.err.toStdString();
    }
}

} // namespace
