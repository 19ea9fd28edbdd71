// Textured scenes through vexo: what texture preparation leaves behind, a
// Ctrl-C while tdlmake runs, and the texture cache between runs.

#include "testsupport.h"
#include "vexorun.h"

#include "vxapp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using vexotest::writeFile;

// Four boxes, each with a texture of its own (one a BMP, which is converted
// before tdlmake reads it), and a ground sharing the first box's texture.
QString writeTexturedScene(const QString& dir)
{
    // Both arrays are read by the same index, and the suffix of a name alone picks the format the
    // image is saved in, as save() gets no format.
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    const char* names[] = {"t0.png", "t1.png", "t2.jpg", "t3.bmp"};
    QByteArray materials, nodes;
    for (int i = 0; i < 4; ++i) {
        QImage image(32, 32, QImage::Format_RGB32);
        // A checkerboard of 8 x 8 pixel cells: (9, 3) gives 1 ^ 0 = 1 and takes the colour, (9, 9)
        // gives 1 ^ 1 = 0 and stays white.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                image.setPixel(x, y, ((x / 8) ^ (y / 8)) & 1 ? colours[i].rgb() : qRgb(255, 255, 255));
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(names[i]), nullptr, 100));
        // Each material ends in a comma, so the ground appended after the loop, which has none,
        // must stay last for the JSON to be valid. The nodes and the floor work alike.
        materials += QStringLiteral(R"({"name": "m%1", "shader": "paintedplastic", "texture": "%2"},)")
                         .arg(i)
                         .arg(QLatin1String(names[i]))
                         .toUtf8();
        // The first arg() fills both places of %1, so box and material share their number; %2 then
        // becomes -1.5, -0.5, 0.5 and 1.5.
        nodes += QStringLiteral(
                     R"({"name": "box%1", "type": "box", "size": 0.8, "material": "m%1",
                         "transform": {"translate": [%2, 0.4, 0]}},)")
                     .arg(i)
                     .arg(-1.5 + i)
                     .toUtf8();
    }
    materials += R"({"name": "ground", "shader": "paintedplastic", "texture": "t0.png"})";
    nodes += R"({"name": "floor", "type": "plane", "size": [8, 8], "material": "ground"})";
    return writeFile(dir + QStringLiteral("/scene.json"),
                     R"({"settings": {"size": [40, 30], "frames": 1, "camera": "cam",
                                      "render": {"samples": [1, 1], "filter": "box", "filterWidth": [1, 1]}},
                         "materials": [)" +
                         materials + R"(], "nodes": [)" + nodes + R"(],
                         "lights": [{"name": "fill", "type": "ambient", "intensity": 1}],
                         "cameras": [{"name": "cam", "fov": 40, "headlight": "off",
                                      "transform": {"translate": [0, 3, 6], "lookAt": [0, 0.4, 0]}}]})");
}

// Must match the names in writeTexturedScene(). The tests compare it with tdlmake runs, cache
// entries and recorded pids alike.
const int textureCount = 4; // distinct images: the ground shares t0.png

QStringList entries(const QString& folder)
{
    // Hidden and System make dot files and broken links count as leftovers too. A folder that
    // doesn't exist also gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A home like the build's, whose tdlmake is the given program.
QString homeWithTdlmake(const QString& dir, const QString& tdlmake)
{
    // Everything but utilities is linked as a whole folder; utilities is a real folder with its
    // files linked one by one, so that tdlmake alone can differ. Call it once per dir: a second
    // copy onto an existing tdlmake fails.
    const QString home = dir + QStringLiteral("/home");
    const QDir real(vxApp->getHomePath());
    QDir().mkpath(home + QStringLiteral("/utilities"));
    for (const QString& part : real.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (part != QLatin1String("utilities"))
            QFile::link(real.filePath(part), home + QLatin1Char('/') + part);
    const QDir utilities(vxApp->getUtilitiesPath());
    for (const QString& tool : utilities.entryList(QDir::Files))
        if (tool != QLatin1String("tdlmake"))
            QFile::link(utilities.filePath(tool), home + QStringLiteral("/utilities/") + tool);
    const QString tool = home + QStringLiteral("/utilities/tdlmake");
    // A copy, not a link: the cache test changes this file's time, and through a link that would
    // reach the build's own tdlmake.
    EXPECT_TRUE(QFile::copy(tdlmake, tool));
    // A script from writeFile() has no execute permission, and the copy takes over the permissions
    // of its source.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}

int count(const QString& text, const QString& what) { return text.count(what); }

TEST(VexoTextures, EveryCommandLeavesTheTemporaryFolderEmpty)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("textures-left"));
    const QString scene = writeTexturedScene(dir);
    const QString edits = writeFile(dir + QStringLiteral("/edits.json"),
                                    R"({"edits": [{"kind": "light", "light": "fill", "intensity": 0.5}]})");
    // All four commands are held to the same counts, even bake, which names only box1.
    const struct
    {
        const char* name;
        QStringList args;
    } commands[] = {
        {"render", {"render", scene, "-o", dir + "/out.png"}},
        {"ipr", {"ipr", scene, "--edits", edits, "--timeout", "120"}},
        {"bake", {"bake", scene, "--object", "box1", "--size", "8x8", "-o", dir + "/baked"}},
        {"window", {"window", scene, "--screenshot", dir + "/shot.png", "--window-size", "400x300"}},
    };
    // The run without a cache has to come first: both runs of a command use the same cache path,
    // and the first expects that folder not to exist.
    for (const bool cached : {false, true}) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(c.name) + (cached ? " with the cache" : " without a cache"));
            const QString temp = dir + QStringLiteral("/temp-%1-%2").arg(QLatin1String(c.name)).arg(cached);
            // A cache per command starts each one cold, so tdlmake must run for every texture in
            // the cached round as well.
            const QString cache = dir + QStringLiteral("/cache-%1").arg(QLatin1String(c.name));
            QStringList args{"--temp", temp};
            args << (cached ? QStringList{"--texture-cache", cache} : QStringList{"--no-texture-cache"}) << c.args;
            const vexotest::VexoRun run = vexotest::vexo(args);
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(count(run.err, QStringLiteral("Ran tdlmake on image")), textureCount) << run.err.toStdString();
            EXPECT_EQ(entries(temp), QStringList()) << run.err.toStdString();
            EXPECT_EQ(QFileInfo::exists(cache), cached);
        }
    }
}

TEST(VexoTextures, ACtrlCWhileTdlmakeRunsEndsItsChildrenAndLeavesNothing)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("textures-cancel"));
    const QString scene = writeTexturedScene(dir);
    const QString pids = dir + QStringLiteral("/pids");
    // A tdlmake that writes a partial output and its pid, then works for a long time.
    const QString slow = writeFile(dir + QStringLiteral("/slow-tdlmake"), "#!/bin/sh\n"
                                                                          "for last; do :; done\n"
                                                                          "echo partial > \"$last.temp.part$$\"\n"
                                                                          "echo $$ >> '" +
                                                                              QFile::encodeName(pids) +
                                                                              "'\n"
                                                                              "exec sleep 60\n");
    const QString home = homeWithTdlmake(dir, slow);
    const QString temp = dir + QStringLiteral("/temp");
    const QString cache = dir + QStringLiteral("/cache");
    for (const char* command : {"render", "ipr"}) {
        SCOPED_TRACE(command);
        // Pids left from the render pass would otherwise be counted as running for ipr.
        QFile::remove(pids);
        QStringList args{"--home", home, "--temp", temp, "--texture-cache", cache, QLatin1String(command), scene};
        if (QLatin1String(command) == QLatin1String("render"))
            args << "-o" << dir + "/out.png";
        else
            args << "--edits" << writeFile(dir + QStringLiteral("/edits.json"), R"({"edits": []})");
        // Started directly because vexotest::vexo() returns only after the program has ended, too
        // late to send it a signal.
        QProcess vexo;
        vexo.setProcessEnvironment(vexotest::vexoEnvironment());
        vexo.start(QStringLiteral(VX_VEXO), args);
        ASSERT_TRUE(vexo.waitForStarted());
        // Each pid ends in a newline, so the split gives one part more than there are pids:
        // "12\n13\n" makes three parts, hence 2. With no file yet the answer is 0.
        auto running = [&] {
            QFile f(pids);
            return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n').size() - 1 : 0;
        };
        // The signal waits until every script has reported. As each sleeps for a minute after
        // that, this needs all four running side by side.
        ASSERT_TRUE(vxtest::waitFor([&] { return running() == textureCount; }, 30000));
        ::kill(pid_t(vexo.processId()), SIGINT);
        // 20 seconds is well below the scripts' 60, so vexo can't pass by just waiting for them to
        // end.
        ASSERT_TRUE(vexo.waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(vexo.readAllStandardError());
        // vexo has to handle the signal and exit by itself with 128 + 2 (SIGINT); dying of the
        // signal would be reported as a crash exit.
        EXPECT_EQ(vexo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vexo.exitCode(), 130) << err.toStdString();
        QFile f(pids);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QByteArray& pid : f.readAll().split('\n')) {
            // The part after the last newline is empty. It would convert to 0, and kill(0, 0) asks
            // about the test's own process group, which exists.
            if (!pid.isEmpty()) {
                // Signal 0 delivers nothing and only tells whether the process exists.
                EXPECT_NE(::kill(pid.toInt(), 0), 0) << "tdlmake " << pid.toStdString() << " still runs";
            }
        }
        // No answer and no failure for the runs that were stopped.
        EXPECT_EQ(count(err, QStringLiteral("Ran tdlmake")), 0) << err.toStdString();
        EXPECT_EQ(count(err, QStringLiteral("could not be prepared")), 0) << err.toStdString();
        EXPECT_EQ(entries(temp), QStringList());
        // A stopped conversion may not leave its partial output in the cache, where a later run
        // could find it.
        EXPECT_EQ(entries(cache), QStringList());
    }
}

TEST(VexoTextures, ASecondRenderTakesEveryTextureFromTheCacheUntilTheSourceOrTheToolChanges)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("textures-cache"));
    const QString scene = writeTexturedScene(dir);
    const QString home = homeWithTdlmake(dir, vxApp->getUtilitiesPath() + QStringLiteral("/tdlmake"));
    const QString cache = dir + QStringLiteral("/cache");
    // Every render writes a new file, so one that fails gives a null image and not the picture of
    // an earlier run.
    int image = 0;
    auto render = [&](QString* err) {
        const QString out = dir + QStringLiteral("/out%1.png").arg(image++);
        const vexotest::VexoRun run =
            vexotest::vexo({"--home", home, "--texture-cache", cache, "render", scene, "-o", out});
        // EXPECT, as an ASSERT can't be used in a lambda that returns a value.
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        *err = run.err;
        return QImage(out).convertToFormat(QImage::Format_ARGB32);
    };
    QString err;
    const QImage first = render(&err);
    // Two null images compare equal, so without this check the comparisons below could pass with
    // nothing rendered.
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(count(err, QStringLiteral("Ran tdlmake on image")), textureCount);
    EXPECT_EQ(entries(cache).size(), textureCount);

    const QImage second = render(&err);
    // The shorter text is counted here so that any message starting with it breaks the
    // expectation, not just those about images.
    EXPECT_EQ(count(err, QStringLiteral("Ran tdlmake")), 0) << err.toStdString();
    EXPECT_EQ(count(err, QStringLiteral("came from the texture cache")), textureCount) << err.toStdString();
    EXPECT_TRUE(second == first);

    // A source touched by a nanosecond, then the tool: each prepares again what it concerns.
    auto touch = [](const QString& file) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        // Only the nanoseconds move and the seconds stay: 999999999 wraps to 0, which is still a
        // different time. Access time and contents are kept.
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000L;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    };
    touch(dir + QStringLiteral("/t2.jpg"));
    const QImage third = render(&err);
    // The three untouched images must still come from the cache.
    EXPECT_EQ(count(err, QStringLiteral("Ran tdlmake on image")), 1) << err.toStdString();
    EXPECT_EQ(count(err, QStringLiteral("Ran tdlmake on image ") + dir + QStringLiteral("/t2.jpg")), 1);
    EXPECT_TRUE(third == first);

    // The tool concerns every texture, so all four are prepared again although no image has
    // changed.
    touch(home + QStringLiteral("/utilities/tdlmake"));
    render(&err);
    EXPECT_EQ(count(err, QStringLiteral("Ran tdlmake on image")), textureCount) << err.toStdString();
}

} // namespace
