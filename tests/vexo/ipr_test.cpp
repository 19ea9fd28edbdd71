/*
 * Runs the vexo command's ipr mode as a process of its own, on scenes and edit scripts written as
 * JSON into a temporary folder, and judges it by exit code, printed lines and snapshot images. The
 * expected images come from vexo itself: its render command draws the scene as the edits should
 * have left it, with a box filter of width 1, and the two images may differ by no more than
 * rounding. Two small structs hold what varies between scenes, and a function for each turns it
 * into scene JSON, so a script and the struct that describes its result have to be changed
 * together. The last two tests leave images aside and check how a run ends early, by an interrupt
 * or by an edit that cannot be applied.
 */
#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>

namespace {

// What differs between the scenes of these tests.
struct Look
{
    // The strings are pieces of JSON pasted into the scene as they stand, so each has to be a
    // complete value, brackets included. The defaults describe the scene before an edit.
    const char* keyColor = "[1, 1, 1]";
    bool fillOn = true;
    const char* ballColor = "[0.8, 0.2, 0.1]";
    const char* camera = R"({"translate": [0, 0, 6]})";
};

// A ball on a floor under two point lights, seen by a camera on the Z axis; no shadows anywhere.
QByteArray sceneJson(const Look& look)
{
    // The numbers of the markers, not their order in the text, decide what goes where: %3 stands
    // before %1 here but takes the third argument, the ball's colour. The one call with four
    // strings fills them in a single pass, so text already put in is not searched for markers
    // again.
    return QStringLiteral(R"({
  "settings": {"size": [64, 48], "camera": "cam", "render": {"samples": [2, 2]}},
  "backdrop": [0.1, 0.1, 0.2],
  "materials": [{"name": "floor", "shader": "matte", "color": [0.7, 0.7, 0.6]},
                {"name": "paint", "shader": "plastic", "color": %3}],
  "nodes": [{"name": "ground", "type": "plane", "size": 30, "material": "floor",
             "transform": {"translate": [0, -1, 0]}},
            {"name": "ball", "type": "sphere", "radius": 1, "material": "paint"}],
  "lights": [{"name": "key", "type": "point", "intensity": 40, "color": %1,
              "transform": {"translate": [3, 4, 4]}},
             {"name": "fill", "type": "point", "intensity": 15, "on": %2,
              "transform": {"translate": [-4, 2, 3]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "off", "transform": %4}]
})")
        .arg(QLatin1String(look.keyColor), QLatin1String(look.fillOn ? "true" : "false"), QLatin1String(look.ballColor),
             QLatin1String(look.camera))
        .toUtf8();
}

using vexotest::writeFile;

using vexotest::readImage;

// How far from the ball's centre (the origin) the ray through a pixel's centre passes, for the camera
// at (0, 0, 6) looking down -Z with a field of view of 40 degrees across the image's height.
double missDistance(int x, int y, int width, int height)
{
    // Half of the 40 degrees: the tangent gives the half height of the image plane at distance 1
    // from the eye, about 0.364.
    const double t = std::tan(20.0 * M_PI / 180.0);
    // The field of view spans the height, so the horizontal extent is the vertical one times the
    // aspect, 4/3 for 64 by 48.
    const double aspect = double(width) / height;
    // The half added to x and y aims at the pixel's centre. Rows count downwards while Y points
    // up, hence the opposite sign in sy. For pixel (0, 0) of a 64 by 48 image this gives sx of
    // about -0.478 and sy of about 0.356.
    const double sx = (2.0 * (x + 0.5) / width - 1.0) * aspect * t;
    const double sy = (1.0 - 2.0 * (y + 0.5) / height) * t;
    // |eye x direction| / |direction| with the eye at (0, 0, 6) and the direction (sx, sy, -1).
    const double cx = 6 * sy, cy = -6 * sx;
    // The cross product's length over the direction's length is the distance from the origin to
    // the ray. Pixel (0, 0) comes to about 3.07, well clear of the ball of radius 1, and pixel
    // (32, 24), beside the centre, to about 0.06.
    return std::sqrt(cx * cx + cy * cy) / std::sqrt(sx * sx + sy * sy + 1);
}

// Plays four edits in one run and checks the image after each of them twice: against a batch
// render, to show that it is right, and against the image before, to show that the edit made a
// difference large enough for the first check to mean something.
TEST(VexoIpr, RefinedImagesEqualTheBatchRenderOfTheEditedScene)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ipr-images"));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(Look()));
    // The values here are repeated below in the fields of look and in the orbited camera; a change
    // to one needs the same change to the other.
    const QString script = writeFile(dir + QStringLiteral("/edits.json"), R"({"edits": [
        {"kind": "light", "light": "key", "color": [1, 0.5, 0.2]},
        {"kind": "light", "light": "fill", "on": false},
        {"kind": "material", "material": "paint", "color": [0.1, 0.3, 0.9]},
        {"kind": "orbit", "degrees": 30}]})");
    const QString shots = dir + QStringLiteral("/shots");
    // The timeout goes to the command. Without exit code 0 the snapshots may be incomplete, so the
    // test stops there instead of comparing them.
    const vexotest::VexoRun run =
        vexotest::vexo({"ipr", scene, "--edits", script, "--snapshots", shots, "--timeout", "120"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    // The command counts edits from 1 in its report. MultilineOption lets ^ match at the start of
    // any line of the output, not just at the start of the whole text.
    for (int edit = 1; edit <= 4; ++edit)
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^edit %1 \\(.*\\): first bucket [0-9.]+ ms, last pass [0-9.]+ ms, ").arg(edit),
                        QRegularExpression::MultilineOption)
                        .match(run.out)
                        .hasMatch())
            << run.out.toStdString();

    // The batch render of the scene as each edit left it, with the interactive render's filter.
    auto batch = [&](const char* name, const Look& look) {
        // The name keeps the files of the four edits and of the start apart. A failed exit code is
        // an EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
        // lambda that returns an image.
        const QString file = writeFile(dir + QStringLiteral("/%1.json").arg(QLatin1String(name)), sceneJson(look));
        const QString image = dir + QStringLiteral("/%1.png").arg(QLatin1String(name));
        const vexotest::VexoRun r =
            vexotest::vexo({"render", file, "--filter", "box", "--filter-width", "1", "-o", image});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return readImage(image);
    };
    // Carries the edits forward: each step below changes the field its edit touched and leaves the
    // earlier changes in place, as the running render does. The steps therefore have to stay in
    // the order of the script.
    Look look;
    // Snapshot 000 is the image before the first edit, and snapshot n the one after edit n.
    const QImage first = readImage(shots + QStringLiteral("/000.png"));
    ASSERT_FALSE(first.isNull());
    EXPECT_LE(vxtest::largestDifference(first, batch("start", look)), vxtest::tolerance::Rounded) << "the first image";

    look.keyColor = "[1, 0.5, 0.2]";
    const QImage coloured = readImage(shots + QStringLiteral("/001.png"));
    EXPECT_LE(vxtest::largestDifference(coloured, batch("coloured", look)), vxtest::tolerance::Rounded)
        << "the light's new colour";
    // Were this difference small, a render that ignored the edit could pass the comparison above
    // as well.
    EXPECT_GT(vxtest::largestDifference(coloured, first), vxtest::tolerance::Visible) << "the colour change shows";

    look.fillOn = false;
    const QImage unlit = readImage(shots + QStringLiteral("/002.png"));
    EXPECT_LE(vxtest::largestDifference(unlit, batch("unlit", look)), vxtest::tolerance::Rounded)
        << "the fill light's contribution is gone";
    // Compared with the image just before, not with the first one, so that the colour change of
    // edit 1 cannot stand in for the missing light.
    EXPECT_GT(vxtest::largestDifference(unlit, coloured), vxtest::tolerance::Visible);

    // Only the ball wears the material: its pixels change, and none more than a pixel away from it.
    const QImage repainted = readImage(shots + QStringLiteral("/003.png"));
    // The size is read from the snapshot, and missDistance assumes the camera at (0, 0, 6). That
    // holds for snapshots 002 and 003, since the orbit comes later.
    const int w = repainted.width(), h = repainted.height();
    // The view is 2 * 6 * 0.364, about 4.37 units, high at distance 6; over 48 rows that makes
    // about 0.091 a pixel.
    const double pixel = 2 * 6 * std::tan(20.0 * M_PI / 180.0) / h; // at the ball's distance
    // The function picks the pixels that are compared: those whose ray misses the ball's centre by
    // more than 1 + 2 * 0.091, about 1.18. The band of two pixels on either side of the outline is
    // left out of both checks, because pixels on the edge mix ball and background.
    EXPECT_LE(vxtest::largestDifference(repainted, unlit,
                                        [&](int x, int y) { return missDistance(x, y, w, h) > 1 + 2 * pixel; }),
              vxtest::tolerance::Rounded)
        << "outside the ball";
    // The pixels inside a distance of about 0.82. One strongly changed pixel is enough here, as
    // the largest difference is what counts, so the dark side of the ball does no harm.
    EXPECT_GT(vxtest::largestDifference(repainted, unlit,
                                        [&](int x, int y) { return missDistance(x, y, w, h) < 1 - 2 * pixel; }),
              vxtest::tolerance::Striking)
        << "the lit side of the ball";
    // This covers the whole image, the outline included, which the two checks by region leave out.
    look.ballColor = "[0.1, 0.3, 0.9]";
    EXPECT_LE(vxtest::largestDifference(repainted, batch("repainted", look)), vxtest::tolerance::Rounded);

    // A quarter of a half turn about the vertical axis through the ball.
    look.camera = R"({"translate": [3, 0, 5.196152422706632], "lookAt": [0, 0, 0]})";
    // Turning the camera from (0, 0, 6) by 30 degrees about the Y axis puts it at (6 sin 30, 0, 6
    // cos 30), which is (3, 0, 5.196). The distance stays 6, and lookAt keeps the ball in the
    // middle.
    const QImage orbited = readImage(shots + QStringLiteral("/004.png"));
    EXPECT_LE(vxtest::largestDifference(orbited, batch("orbited", look)), vxtest::tolerance::Rounded)
        << "the orbited view";
    EXPECT_GT(vxtest::largestDifference(orbited, repainted), vxtest::tolerance::Striking) << "the view has moved";
}

// A scene whose ball hangs from the group "rig", whose key light from "lamp" and whose camera from
// "dolly"; a hidden swatch wears the second material, so that scripts can name it.
struct Rigged
{
    // As in Look, the strings are pasted into the JSON. The three translations are those of the
    // groups, not of what hangs from them: with lamp at [-2, 0, 0] the key light, at [3, 4, 4]
    // within its group, ends up at (1, 4, 4).
    const char* rig = "[0, 0, 0]";
    const char* lamp = "[0, 0, 0]";
    const char* dolly = "[0, 0, 0]";
    // Goes between quotes that the scene text already has, as does headlight, so these two hold
    // bare words. The material has to be one the scene defines.
    const char* ballMaterial = "red";
    const char* headlight = "off";
    bool fillOn = true;
    int fillIntensity = 15;
};

// Fills the markers in two steps: the call with six strings takes %1 to %6, and the call with the
// number then takes the lowest one left, %7. A further string has to keep that order, or the
// intensity lands in the wrong place.
QByteArray riggedJson(const Rigged& r)
{
    return QStringLiteral(R"({
  "settings": {"size": [64, 48], "camera": "cam", "render": {"samples": [2, 2]}},
  "backdrop": [0.1, 0.1, 0.2],
  "materials": [{"name": "floor", "shader": "matte", "color": [0.7, 0.7, 0.6]},
                {"name": "red", "shader": "matte", "color": [0.84, 0.13, 0.13]},
                {"name": "green", "shader": "matte", "color": [0.13, 0.84, 0.13]}],
  "nodes": [{"name": "ground", "type": "plane", "size": 30, "material": "floor",
             "transform": {"translate": [0, -1, 0]}},
            {"name": "rig", "type": "group", "transform": {"translate": %1}},
            {"name": "ball", "type": "sphere", "radius": 1, "material": "%4", "parent": "rig"},
            {"name": "swatch", "type": "plane", "material": "green", "visible": false},
            {"name": "lamp", "type": "group", "transform": {"translate": %2}},
            {"name": "dolly", "type": "group", "transform": {"translate": %3}}],
  "lights": [{"name": "key", "type": "point", "intensity": 40, "parent": "lamp",
              "transform": {"translate": [3, 4, 4]}},
             {"name": "fill", "type": "point", "intensity": %7, "on": %6,
              "transform": {"translate": [-4, 2, 3]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "%5", "parent": "dolly",
               "transform": {"translate": [0, 0, 6]}}]
})")
        .arg(QLatin1String(r.rig), QLatin1String(r.lamp), QLatin1String(r.dolly), QLatin1String(r.ballMaterial),
             QLatin1String(r.headlight), QLatin1String(r.fillOn ? "true" : "false"))
        .arg(r.fillIntensity)
        .toUtf8();
}

// Runs a table of scripts, each from its own start scene, and compares just the last snapshot with
// a batch render of the scene expected at the end. The number of restarts is checked too, since a
// needless restart would give the right image all the same.
TEST(VexoIpr, TheLastImageOfEachScriptEqualsTheBatchRenderOfTheSceneItLeft)
{
    Rigged moved;
    moved.rig = "[0.5, 0, 0]";
    moved.lamp = "[-2, 0, 0]";
    moved.dolly = "[0, 0.5, 0]";
    Rigged green;
    green.ballMaterial = "green";
    // Serves twice, as the end of one case and as the start of the reverse one.
    Rigged always;
    always.headlight = "always";
    Rigged fillOff;
    fillOff.fillOn = false;
    // The end of the case that starts from fillOff: fillOn keeps its default of true, so the light
    // is both on and at the new intensity. An edit lost while the light was off would leave it at
    // 15.
    Rigged fillAt30;
    fillAt30.fillIntensity = 30;
    const struct
    {
        const char* what;
        Rigged start;
        const char* edits;
        Rigged end;
        // How often the run may say that it starts the render again, as an exact count and not a
        // limit. In the first case that is 1 for three moves.
        int restarts;
        const char* line; // a line the run prints, or null
    } cases[] = {
        {"groups moved: the ball's restarts the render, the light's and the camera's are edits", Rigged(),
         R"([{"kind": "move", "node": "rig", "translate": [0.5, 0, 0]},
             {"kind": "move", "node": "lamp", "translate": [-2, 0, 0]},
             {"kind": "move", "node": "dolly", "translate": [0, 0.5, 0]}])",
         moved, 1, nullptr},
        {"a material put into the ball's slot", Rigged(),
         R"([{"kind": "assign", "node": "ball", "slot": 0, "material": "green"}])", green, 0, nullptr},
        {"the headlight from off to always", Rigged(), R"([{"kind": "camera", "headlight": "always"}])", always, 0,
         nullptr},
        {"the headlight from always to off", always, R"([{"kind": "camera", "headlight": "off"}])", Rigged(), 0,
         nullptr},
        {"the intensity of a light that is off, then the light on", fillOff,
         R"([{"kind": "light", "light": "fill", "intensity": 30},
             {"kind": "light", "light": "fill", "on": true}])",
         fillAt30, 0, "edit 1 (light fill): its update sent nothing, the image shows it already"},
    };
    const QString dir = vxtest::makeTempDir(QStringLiteral("ipr-final"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The number prefixes the scene, the script, the snapshot folder and the batch image, so
        // no case can pick up a file of another.
        const QString base = dir + QStringLiteral("/%1").arg(++n);
        const QString scene = writeFile(base + QStringLiteral("-start.json"), riggedJson(c.start));
        // The table holds just the array of edits; here it becomes the object with an "edits" key
        // that the command reads.
        const QString script =
            writeFile(base + QStringLiteral("-edits.json"), QByteArray("{\"edits\": ") + c.edits + "}");
        const QString shots = base + QStringLiteral("-shots");
        const vexotest::VexoRun run =
            vexotest::vexo({"ipr", scene, "--edits", script, "--snapshots", shots, "--timeout", "15"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
        EXPECT_EQ(run.out.count(QStringLiteral("restarting it")), c.restarts) << run.out.toStdString();
        if (c.line) {
            EXPECT_TRUE(run.out.contains(QLatin1String(c.line))) << run.out.toStdString();
        }

        const QString endScene = writeFile(base + QStringLiteral("-end.json"), riggedJson(c.end));
        const QString batch = base + QStringLiteral("-batch.png");
        const vexotest::VexoRun r =
            vexotest::vexo({"render", endScene, "--filter", "box", "--filter-width", "1", "-o", batch});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Sorting by name gives the order in which the images were taken, because the numbers are
        // padded with zeros: 000.png, 001.png and so on.
        const QStringList images = QDir(shots).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        EXPECT_GE(images.size(), 2) << run.out.toStdString();
        // With fewer than two images there is no first and last to compare, and first() on an
        // empty list is not allowed. The failure is already noted, so the loop goes on with the
        // next case.
        if (images.size() < 2)
            continue;
        const QImage first = readImage(QDir(shots).filePath(images.first()));
        const QImage last = readImage(QDir(shots).filePath(images.last()));
        EXPECT_LE(vxtest::largestDifference(last, readImage(batch)), vxtest::tolerance::Rounded)
            << run.out.toStdString();
        // Guards against a case whose start and end look alike, which would pass without an edit
        // being applied.
        EXPECT_GT(vxtest::largestDifference(last, first), vxtest::tolerance::Visible) << "the edits change the image";
    }
}

// Starts the process directly, because the signal needs its process id while it is still running;
// the helper used elsewhere hands back an exit code and so returns after the end.
TEST(VexoIpr, CtrlCStopsTheRenderAndTheCommand)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ipr-cancel"));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(Look()));
    // The second edit waits long enough for the interrupt to come first.
    const QString script = writeFile(dir + QStringLiteral("/edits.json"), R"({"edits": [
        {"kind": "light", "light": "key", "intensity": 20},
        {"kind": "light", "light": "key", "intensity": 30, "delay": 600}]})");
    QProcess p;
    p.setProcessEnvironment(vexotest::vexoEnvironment());
    p.start(QStringLiteral(VX_VEXO), {QStringLiteral("ipr"), scene, QStringLiteral("--edits"), script});
    QByteArray out;
    // Output arrives in pieces, so it is gathered until the first edit is reported. The wait
    // returns false after 120 seconds without new output or when the process ends, and the check
    // below then fails with what was read.
    while (!out.contains("edit 1 (") && p.waitForReadyRead(120000))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains("edit 1 (light key): first bucket")) << out.constData();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000)) << "the command ends soon after Ctrl-C";
    // A process killed by the signal itself would count as a crash. A normal exit shows that the
    // command handled the interrupt and ended by its own path.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // 128 plus 2, the number of SIGINT: the code by which shells report an interrupted command.
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(p.readAllStandardError().contains("vexo: ipr cancelled"));
}

// The second edit names a light that the scene file has but the first edit deletes, so the name
// has to be looked up in the scene as edited so far, and not in the file.
TEST(VexoIpr, AnEditNamingWhatTheSceneLacksStopsTheRunWithOneLine)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ipr-missing"));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(Look()));
    const QString script = writeFile(dir + QStringLiteral("/edits.json"), R"({"edits": [
        {"kind": "deleteLight", "light": "fill"},
        {"kind": "light", "light": "fill", "on": true}]})");
    const vexotest::VexoRun run = vexotest::vexo({"ipr", scene, "--edits", script});
    EXPECT_EQ(run.exitCode, 1);
    // The first edit was applied and rendered before the run stopped at the second.
    EXPECT_TRUE(run.out.contains(QStringLiteral("edit 1 (deleteLight fill): first bucket"))) << run.out.toStdString();
    // Keeps the command's own messages and drops whatever else was written to the error output.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("vexo:"));
    ASSERT_EQ(lines.size(), vxtest::tolerance::Rounded) << run.err.toStdString();
    // The index in the message counts from 0, as in the JSON array, while the report above counts
    // from 1: edits[1] is the second edit.
    EXPECT_EQ(lines.first(), QStringLiteral("vexo: ipr: edits[1]: no light is called \"fill\""));
}

} // namespace
