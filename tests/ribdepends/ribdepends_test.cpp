/*
 * Runs the ribdepends program as a child process on small scene trees in temporary folders, then
 * compares its exit code, its messages and the files on disk with what is expected. Project builds
 * such a tree and records which packaged name belongs to which original; other tests overwrite its
 * scene or lay out their own folders. Snapshots of a tree have to be taken before the program
 * runs, since they are the measure for what it changed. The first test also deletes the originals
 * and reads the package back through VxRibReader, with References gathering the names met on the
 * way.
 */
#include "ri/ribreader.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>

#include <unistd.h>

namespace {

struct Outcome
{
    // Stays -1 when the program does not start, crashes or runs out of time, which matches none of
    // the codes 0, 1 and 2 that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program with home as its DELIGHT folder and the rest of the environment inherited. An
// empty workingDir leaves the child in the test's own folder, so relative arguments need a
// workingDir.
Outcome ribdepends(const QStringList& args, const QString& home, const QString& workingDir = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DELIGHT"), home);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VX_RIBDEPENDS), args);
    Outcome run;
    // The limit is in milliseconds, so 300000 is five minutes. A run that fails here returns with
    // empty output texts.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Creates the parent folders and replaces any earlier content. The ASSERT needs a function that
// returns void, and on failure it leaves only this function: the calling test goes on, marked as
// failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file, so a comparison
// against non-empty bytes also proves that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under root but inside skip, with its size and time: what a run may not change.
std::map<QString, QString> listing(const QString& root, const QString& skip)
{
    std::map<QString, QString> files;
    // Folders are listed as well as files, hidden entries included, so a stray new folder is
    // noticed even when it is empty.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The added slash keeps a sibling in the list: with skip ending in /pkg, a path such as
        // /pkg2/x is still reported.
        if (path == skip || path.startsWith(skip + QLatin1Char('/')))
            continue;
        const QFileInfo info = it.fileInfo();
        // Size and time in milliseconds form one text, such as "12 1700000000000". A rewrite with
        // the same length still shows through the time.
        files[path] =
            QString::number(info.size()) + QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    return files;
}

// Gives the paths relative to dir, such as "shaders/wood.sdl". Folders are not listed, so an empty
// one goes unnoticed here.
std::set<QString> packageFiles(const QString& dir)
{
    std::set<QString> files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(dir).relativeFilePath(it.next()));
    return files;
}

// A project whose scene refers to files in every way ribdepends knows: beside
// it, below it, two folders up, by absolute path, through the shader search
// path and the renderer's home, and through archives that read archives.
struct Project
{
    // The members below are initialised in the order they are declared, and each path is built
    // from earlier ones, so root has to stay first and scenes has to come before scene.
    QString root = vxtest::makeTempDir(QStringLiteral("ribdepends"));
    QString home = root + QStringLiteral("/home");
    QString scenes = root + QStringLiteral("/proj/scenes");
    QString scene = scenes + QStringLiteral("/scene.rib");
    QString package = root + QStringLiteral("/out/pkg");

    // Packaged name, original.
    std::map<QString, QString> expected;

    // Writes the whole tree and fills expected with eight plain files and three RIB files. The
    // scene, its archives and this list describe the same facts, so a change to one needs a
    // matching change to the others.
    Project()
    {
        add(QStringLiteral("wood.tif"), scenes + QStringLiteral("/maps/wood.tif"));
        add(QStringLiteral("key.shd"), scenes + QStringLiteral("/key.shd"));
        // Two originals share the name outside.tif. The scene mentions ../../outside.tif first, so
        // that one keeps the name, and maps/outside.tif becomes outside_1.tif.
        add(QStringLiteral("outside.tif"), root + QStringLiteral("/outside.tif"));
        add(QStringLiteral("outside_1.tif"), scenes + QStringLiteral("/maps/outside.tif"));
        add(QStringLiteral("abs.tdl"), root + QStringLiteral("/abs/abs.tdl"));
        // Lies beside a.rib in the arch folder, not beside the scene, so the name has to be
        // resolved from the archive that mentions it.
        add(QStringLiteral("grain.tdl"), scenes + QStringLiteral("/arch/grain.tdl"));
        add(QStringLiteral("shaders/wood.sdl"), scenes + QStringLiteral("/myshaders/wood.sdl"));
        // Found through the renderer's home, which the child process gets as DELIGHT, and packaged
        // into the same shaders folder as the scene's own shader.
        add(QStringLiteral("shaders/mylight.sdl"), home + QStringLiteral("/shaders/mylight.sdl"));
        const QByteArray abs = QFile::encodeName(root + QStringLiteral("/abs/abs.tdl"));
        // Spotlight and plastic have no shader file in this tree, and the test expects no
        // complaint about them. The Display name out.tif is something the scene would write, so it
        // is not in the expected list either.
        writeFile(scene, "##RenderMan RIB\nversion 3.04\n"
                         "Option \"searchpath\" \"shader\" [\"myshaders:&\"] \"archive\" [\"arch\"]\n"
                         "Display \"out.tif\" \"file\" \"rgba\"\n"
                         "WorldBegin\n"
                         "LightSource \"mylight\" 1 \"shadowname\" [\"key.shd\"]\n"
                         "LightSource \"spotlight\" 2\n"
                         "Surface \"wood\" \"texturename\" [\"maps/wood.tif\"]\n"
                         "Attribute \"user\" \"string[2] far\" [\"../../outside.tif\" \"" +
                             abs +
                             "\"]\n"
                             "Surface \"plastic\" \"string other\" [\"maps/outside.tif\"] \"string t\" [\"plain\"]\n"
                             "ReadArchive \"a.rib\"\n"
                             "WorldEnd\n");
        // Reachable from the scene only through its "archive" search path, since the scene names
        // plain "a.rib" while the file lies in arch.
        writeFile(scenes + QStringLiteral("/arch/a.rib"),
                  "Attribute \"user\" \"string t\" [\"grain.tdl\"]\nReadArchive \"b.rib\"\n");
        // The same texture as the scene's, named from the archive's folder; and a loop back.
        writeFile(scenes + QStringLiteral("/arch/b.rib"),
                  "Surface \"paintedplastic\" \"texturename\" [\"../maps/wood.tif\"]\nReadArchive \"a.rib\"\n");
        // A file that shares its name with a plain string of the scene: the
        // string names no file, so it is neither copied nor rewritten.
        writeFile(scenes + QStringLiteral("/plain"), "not a map");
        expected[QStringLiteral("a.rib")] = scenes + QStringLiteral("/arch/a.rib");
        expected[QStringLiteral("b.rib")] = scenes + QStringLiteral("/arch/b.rib");
        expected[QStringLiteral("scene.rib")] = scene;
    }

    void add(const QString& packaged, const QString& original)
    {
        // The bytes contain the file's own path, so no two originals are alike and a copy taken
        // from the wrong one fails the comparison.
        writeFile(original, "bytes of " + QFile::encodeName(original));
        expected[packaged] = original;
    }

    Outcome run() const
    {
        return ribdepends({QStringLiteral("-noinit"), QStringLiteral("-package"), package, scene}, home);
    }
};

// Collects what a packaged RIB file refers to, archives included.
struct References : VxRiNullTarget
{
    // Both lists keep the order of reading and keep duplicates, so a test can compare them with an
    // exact sequence.
    std::vector<std::string> shaders;
    std::vector<std::string> files;
    void surface(const char* name, const VxRiParamList& params) override { shaderAndFiles(name, params); }
    void lightSource(const char* name, VxRiLightHandle, const VxRiParamList& params) override
    {
        shaderAndFiles(name, params);
    }
    void attribute(const char*, const VxRiParamList& params) override { strings(params); }
    void shaderAndFiles(const char* name, const VxRiParamList& params)
    {
        shaders.push_back(name);
        strings(params);
    }
    void strings(const VxRiParamList& params)
    {
        // One parameter may hold several strings: "string[2] far" has a count of 2 and adds two
        // entries. Values that are not strings are passed over, and so is "__handleid", which is
        // not meant as a reference.
        for (int i = 0; i < params.size(); ++i)
            if (params[i].decl.storage() == VxRiStorage::String && params[i].decl.name != "__handleid")
                files.insert(files.end(), params[i].strings(), params[i].strings() + params[i].count);
    }
};

bool inside(const std::string& path, const QString& dir)
{
    // The canonical path has links and ".." resolved and is empty for a file that does not exist.
    // A link in the package that leads out of it therefore counts as outside, and so does a
    // missing file.
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    return !canonical.isEmpty() && canonical.startsWith(QFileInfo(dir).canonicalFilePath() + QLatin1Char('/'));
}

TEST(RibDepends, PackagesEveryDependencyAndNothingOutsideTheFolder)
{
    Project project;
    // Taken after Project has written its files and before the run, so that any later difference
    // comes from the program.
    const auto before = listing(project.root, project.package);
    const Outcome run = project.run();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(run.out.count(QLatin1Char('\n')), 1) << run.out.toStdString();
    // The ten are the eight plain files and the two archives; the scene itself is not counted,
    // although it is packaged too.
    EXPECT_TRUE(run.out.contains(QStringLiteral("with 10 files"))) << run.out.toStdString();
    // The parent folders got nothing but the package folder itself.
    auto after = listing(project.root, project.package);
    // The parent of the package folder did not exist before the run, so its entry is the one
    // permitted difference. The package below it was already skipped by listing().
    after.erase(project.root + QStringLiteral("/out"));
    EXPECT_EQ(after, before);

    std::set<QString> names;
    for (const auto& [name, original] : project.expected) {
        names.insert(name);
        // RIB files are left out of the byte comparison because their references are rewritten;
        // the checks further down look at their text.
        if (!name.endsWith(QStringLiteral(".rib"))) {
            EXPECT_EQ(readFile(project.package + QLatin1Char('/') + name), readFile(original)) << name.toStdString();
        }
    }
    // Whole sets are compared, so a surplus file in the package fails as surely as an absent one.
    EXPECT_EQ(packageFiles(project.package), names);

    const QByteArray packaged = readFile(project.package + QStringLiteral("/scene.rib"));
    // A search path line is inserted after the two header lines, ahead of the scene's own Option.
    // In that Option "myshaders:&" has become "shaders:&", while the archive path keeps its old
    // value.
    EXPECT_TRUE(packaged.startsWith("##RenderMan RIB\nversion 3.04\nOption \"searchpath\" \"shader\" [\"shaders:&\"]\n"
                                    "Option \"searchpath\" \"shader\" [\"shaders:&\"] \"archive\" [\"arch\"]\n"))
        << packaged.toStdString();
    // The relative path and the absolute path both shrink to bare names, as the copies lie at the
    // top of the package.
    EXPECT_TRUE(packaged.contains("\"string[2] far\" [\"outside.tif\" \"abs.tdl\"]")) << packaged.toStdString();
    EXPECT_TRUE(packaged.contains("\"string other\" [\"outside_1.tif\"] \"string t\" [\"plain\"]"))
        << packaged.toStdString();
    // The archive named the texture as ../maps/wood.tif, the same file as the scene's
    // maps/wood.tif. Both references end at the single copy wood.tif, with no wood_1.tif made for
    // the second.
    EXPECT_EQ(readFile(project.package + QStringLiteral("/b.rib")),
              "Surface \"paintedplastic\" \"texturename\" [\"wood.tif\"]\nReadArchive \"a.rib\"\n");

    // With the originals gone, every reference still resolves, inside the package.
    ASSERT_TRUE(QDir(project.root + QStringLiteral("/proj")).removeRecursively());
    ASSERT_TRUE(QDir(project.home).removeRecursively());
    ASSERT_TRUE(QFile::remove(project.root + QStringLiteral("/outside.tif")));
    ASSERT_TRUE(QDir(project.root + QStringLiteral("/abs")).removeRecursively());
    References refs;
    std::vector<std::string> errors;
    std::vector<std::string> archives;
    VxRibReader reader(refs, [&](int, int, const char* text) { errors.push_back(text); });
    // Read inline, the archives pass their requests on to refs, which is how grain.tdl from a.rib
    // gets into the list of files.
    reader.setArchives(VxRibReader::Archives::Inline);
    // The return value decides whether the archive is read. The scene opens a.rib (count 1, read),
    // that opens b.rib (count 1, read), and that names a.rib again (count 2, refused). Without the
    // refusal the loop would not end. All three calls are recorded, hence the size of 3 expected
    // below.
    reader.setArchiveHook([&](const char*, const std::string& path) {
        archives.push_back(path);
        EXPECT_TRUE(inside(path, project.package)) << path;
        // b.rib reads a.rib again: once is enough here.
        return std::count(archives.begin(), archives.end(), path) == 1;
    });
    reader.readFile(QFile::encodeName(project.package + QStringLiteral("/scene.rib")).toStdString());
    // The message part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(archives.size(), 3u);
    // The last name comes from b.rib, which proves that the nested archive was read too.
    EXPECT_EQ(refs.shaders, (std::vector<std::string>{"mylight", "spotlight", "wood", "plastic", "paintedplastic"}));
    // Looked up after the reading, because the search paths come from the Option lines of the
    // packaged scene. Only the two shaders with a file of their own are asked for.
    for (const std::string shader : {"mylight", "wood"})
        EXPECT_TRUE(inside(reader.searchPaths().find(VxRibSearchPaths::Shader, shader + ".sdl", std::string()),
                           project.package))
            << shader;
    // Follows the order of the scene, then that of the archives: grain.tdl is from a.rib and the
    // second wood.tif from b.rib.
    EXPECT_EQ(refs.files, (std::vector<std::string>{"key.shd", "wood.tif", "outside.tif", "abs.tdl", "outside_1.tif",
                                                    "plain", "grain.tdl", "wood.tif"}));
    for (const std::string& file : refs.files) {
        if (file == "plain") // not a file name: left as it was
            continue;
        EXPECT_TRUE(inside(project.package.toStdString() + '/' + file, project.package)) << file;
    }
}

TEST(RibDepends, ListsMissingDependenciesAndStillPackagesTheRest)
{
    Project project;
    // Replaces the scene that Project wrote. The remaining project files stay on disk but are no
    // longer referred to, so of them only outside.tif belongs in the package.
    writeFile(project.scene, "Surface \"paintedplastic\" \"texturename\" [\"nothere.tif\"]\n"
                             "Surface \"myshader\"\n"
                             "ReadArchive \"gone.rib\"\n"
                             "Attribute \"user\" \"string a\" [\"../../outside.tif\"] \"string b\" [\"just text\"]\n");
    const Outcome run = project.run();
    // Exit code 1 stands for a package that was written but lacks something, unlike the 2 that
    // refused arguments give.
    EXPECT_EQ(run.exitCode, 1);
    const QString scene = project.scene;
    // Every %1 is replaced by the scene's path, and the number after it is the line of the request
    // in the scene. The value "just text" is absent from the list: a string that names no file is
    // not reported as missing.
    EXPECT_EQ(run.err, QStringLiteral("ribdepends: missing: %1:1: file \"nothere.tif\" not found\n"
                                      "ribdepends: missing: %1:2: shader \"myshader\" not found\n"
                                      "ribdepends: missing: %1:3: archive \"gone.rib\" not found\n")
                           .arg(scene));
    // The one file is outside.tif, since the scene is again not counted.
    EXPECT_TRUE(run.out.contains(QStringLiteral("with 1 file, 3 missing"))) << run.out.toStdString();
    EXPECT_EQ(packageFiles(project.package),
              (std::set<QString>{QStringLiteral("scene.rib"), QStringLiteral("outside.tif")}));
}

TEST(RibDepends, ReusesItsFolderOnASecondRun)
{
    Project project;
    ASSERT_EQ(project.run().exitCode, 0);
    const QByteArray first = readFile(project.package + QStringLiteral("/scene.rib"));
    // A link left where a copy goes must be replaced, not written through.
    const QString victim = project.root + QStringLiteral("/victim");
    writeFile(victim, "untouched");
    ASSERT_TRUE(QFile::remove(project.package + QStringLiteral("/wood.tif")));
    ASSERT_TRUE(QFile::link(victim, project.package + QStringLiteral("/wood.tif")));
    ASSERT_TRUE(QDir(project.package + QStringLiteral("/shaders")).removeRecursively());
    // The shaders folder now leads to the project root. A copy written through this link would
    // land there as wood.sdl, which is checked for below.
    ASSERT_TRUE(QFile::link(project.root, project.package + QStringLiteral("/shaders")));

    const Outcome again = project.run();
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    // The same text as before means that the program's own earlier copies did not push the new
    // ones to names such as wood_1.tif.
    EXPECT_EQ(readFile(project.package + QStringLiteral("/scene.rib")), first);
    EXPECT_EQ(readFile(victim), "untouched");
    EXPECT_FALSE(QFileInfo(project.package + QStringLiteral("/wood.tif")).isSymLink());
    EXPECT_FALSE(QFileInfo(project.package + QStringLiteral("/shaders")).isSymLink());
    EXPECT_FALSE(QFile::exists(project.root + QStringLiteral("/wood.sdl")));
    std::set<QString> names;
    for (const auto& entry : project.expected)
        names.insert(entry.first);
    EXPECT_EQ(packageFiles(project.package), names);
}

// Each case is expected to end with code 2 and a message on the error stream.
TEST(RibDepends, RefusesBadArgumentsWithItsUsage)
{
    const QString home = vxtest::makeTempDir(QStringLiteral("ribdepends-home"));
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribdepends-args"));
    // A small valid scene, so that in the cases that use it the arguments alone are at fault.
    writeFile(dir + QStringLiteral("/s.rib"), "Sides 1\n");
    struct Case
    {
        const char* what;
        QStringList args;
        int exitCode;
        const char* err;
    };
    // "No folder" means that -package is left out altogether. In "two files" the first RIB file is
    // accepted and the complaint names the second, "t".
    const Case cases[] = {
        {"no arguments", {}, 2, "usage: ribdepends"},
        {"no file", {QStringLiteral("-package"), dir + QStringLiteral("/p")}, 2, "usage: ribdepends"},
        {"no folder", {QStringLiteral("-noinit"), dir + QStringLiteral("/s.rib")}, 2, "usage: ribdepends"},
        {"unknown option",
         {QStringLiteral("-x"), QStringLiteral("-package"), dir, dir + QStringLiteral("/s.rib")},
         2,
         "unexpected argument \"-x\""},
        {"two files",
         {QStringLiteral("-package"), dir + QStringLiteral("/p"), dir + QStringLiteral("/s.rib"), QStringLiteral("t")},
         2,
         "unexpected argument \"t\""},
        {"a file that is not there",
         {QStringLiteral("-package"), dir + QStringLiteral("/p"), dir + QStringLiteral("/no.rib")},
         2,
         "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = ribdepends(c.args, home);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Looks for a part of the message only, so the wording around it may change without
        // breaking the test.
        EXPECT_TRUE(run.err.contains(QLatin1String(c.err))) << run.err.toStdString();
    }
}

// The bytes of every file under root, by path relative to it.
std::map<QString, std::string> contents(const QString& root)
{
    // Unlike listing(), this keeps the bytes and leaves out times and folders, so two trees
    // compare equal when their files hold the same data.
    std::map<QString, std::string> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = readFile(path).toStdString();
    }
    return files;
}

// Packaging where the user's own files lie: no file that was there before
// may change, and what the package adds is exactly what it should hold.
TEST(RibDepends, NeverWritesASourceOrThroughALink)
{
    // Two different texts under the same file name show, after a run, which wood.tif ended up
    // where.
    const std::string first = "first wood";
    const std::string second = "second wood";
    struct Case
    {
        const char* what;
        const char* workingDir; // relative to the case's root
        QStringList args;       // before the RIB file
        const char* rib;
        QByteArray scene;
        int exitCode;
        std::map<QString, std::string> added; // files the run adds or replaces, relative to the root
    };
    // The texture from the other folder is mentioned first, yet it is the one to be renamed to
    // wood_1.tif: the name wood.tif is already taken in the target folder by a source that has to
    // keep its bytes.
    const QByteArray twoWoods = "Surface \"paintedplastic\" \"texturename\" [\"other/wood.tif\"]\n"
                                "Surface \"paintedplastic\" \"texturename\" [\"wood.tif\"]\n";
    const QByteArray twoWoodsMaps = "Surface \"paintedplastic\" \"texturename\" [\"other/wood.tif\"]\n"
                                    "Surface \"paintedplastic\" \"texturename\" [\"maps/wood.tif\"]\n";
    const std::string packagedTwoWoods = "Surface \"paintedplastic\" \"texturename\" [\"wood_1.tif\"]\n"
                                         "Surface \"paintedplastic\" \"texturename\" [\"wood.tif\"]\n";
    // In the first case the package folder is the scene's own, so even the scene gets a new name,
    // scene_1.rib. In the second only wood.tif is taken in maps, and scene.rib keeps its name. In
    // the third the names exist as hard links, which are to be replaced by new files. In the last,
    // no RIB file can be read and nothing may be added.
    const Case cases[] = {
        {"into the scene's own folder",
         "proj",
         {QStringLiteral("-noinit"), QStringLiteral("-package"), QStringLiteral(".")},
         "scene.rib",
         twoWoods,
         0,
         {{QStringLiteral("proj/wood_1.tif"), second}, {QStringLiteral("proj/scene_1.rib"), packagedTwoWoods}}},
        {"into a folder that holds a dependency",
         "proj",
         {QStringLiteral("-noinit"), QStringLiteral("-package"), QStringLiteral("maps")},
         "scene.rib",
         twoWoodsMaps,
         0,
         {{QStringLiteral("proj/maps/wood_1.tif"), second}, {QStringLiteral("proj/maps/scene.rib"), packagedTwoWoods}}},
        {"over hard links to files elsewhere",
         "",
         {QStringLiteral("-package"), QStringLiteral("out")},
         "proj/scene.rib",
         "Surface \"paintedplastic\" \"texturename\" [\"wood.tif\"]\n",
         0,
         {{QStringLiteral("out/wood.tif"), first},
          {QStringLiteral("out/scene.rib"), "Surface \"paintedplastic\" \"texturename\" [\"wood.tif\"]\n"}}},
        {"a folder as the RIB file", "", {QStringLiteral("-package"), QStringLiteral("out")}, "proj/other", "", 2, {}},
    };
    const QString home = vxtest::makeTempDir(QStringLiteral("ribdepends-home"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that files added by one run cannot hide a fault in the
        // next.
        const QString root = vxtest::makeTempDir(QStringLiteral("ribdepends-sources"));
        writeFile(root + QStringLiteral("/proj/wood.tif"), first.c_str());
        writeFile(root + QStringLiteral("/proj/other/wood.tif"), second.c_str());
        writeFile(root + QStringLiteral("/proj/maps/wood.tif"), first.c_str());
        writeFile(root + QStringLiteral("/proj/scene.rib"), c.scene);
        // The folder a package goes to already holds links to the user's files elsewhere.
        writeFile(root + QStringLiteral("/elsewhere/texture"), "the user's texture");
        writeFile(root + QStringLiteral("/elsewhere/rib"), "the user's RIB");
        QDir().mkpath(root + QStringLiteral("/out"));
        // A hard link is a second name for the same data, not a pointer that can be recognised as
        // a link. Opening out/wood.tif and writing into it would change elsewhere/texture as well.
        ASSERT_EQ(::link(QFile::encodeName(root + QStringLiteral("/elsewhere/texture")).constData(),
                         QFile::encodeName(root + QStringLiteral("/out/wood.tif")).constData()),
                  0);
        ASSERT_EQ(::link(QFile::encodeName(root + QStringLiteral("/elsewhere/rib")).constData(),
                         QFile::encodeName(root + QStringLiteral("/out/scene.rib")).constData()),
                  0);
        // Taken once all files and links are in place; the files the case should add are then laid
        // over it. An entry in added replaces an older one of the same path, as with out/wood.tif
        // in the third case.
        auto expected = contents(root);
        for (const auto& [path, bytes] : c.added)
            expected[path] = bytes;

        // The RIB file goes last, after the options. It and the package folder are relative paths,
        // so they depend on the working directory given here.
        const Outcome run = ribdepends(QStringList(c.args) << QString::fromLatin1(c.rib), home,
                                       root + QLatin1Char('/') + QString::fromLatin1(c.workingDir));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (c.exitCode == 2) {
            // The path is quoted as it was given on the command line, not as an absolute one.
            EXPECT_EQ(run.err, QStringLiteral("ribdepends: cannot read \"proj/other\"\n"));
        }
        // The whole tree is compared, so a changed source, a changed file in elsewhere and a
        // leftover temporary file would each fail the test.
        EXPECT_EQ(contents(root), expected);
    }
}

} // namespace

namespace {

void writeGzip(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(file, nullptr);
    // gzwrite() returns the number of uncompressed bytes it took, or 0 on an error, so it is
    // compared with the length of the text.
    ASSERT_EQ(gzwrite(file, text.constData(), unsigned(text.size())), text.size());
    gzclose(file);
}

// Returns an empty text when the file cannot be opened. gzread() also passes through data that is
// not compressed, so this function alone does not prove that a file is a gzip file; the test below
// checks its first bytes for that.
QByteArray gunzip(const QString& path)
{
    QByteArray text;
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return text;
    char chunk[4096];
    int n;
    // The loop ends both at the end of the data (0) and on an error (-1), so a damaged file gives
    // the part that was read before the damage.
    while ((n = gzread(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, n);
    gzclose(file);
    return text;
}

} // namespace

TEST(RibDepends, FindsTheFilesOfEveryKindOfRequest)
{
    Project project;
    const QString s = project.scenes;
    // All of these lie below the scene's folder, and each holds its own name, so the contents
    // differ.
    for (const char* name : {"src/wood.tif", "depth.zfile", "myshaders/myarea.sdl", "myshaders/myshade.sdl",
                             "grain.tif", "notes", "procmap.tif", "maps/subtex.tif"})
        writeFile(s + QLatin1Char('/') + QLatin1String(name), QByteArray("bytes of ") + name);
    writeFile(project.scene,
              "Option \"searchpath\" \"shader\" [\"myshaders:&\"]\n"
              "MakeTexture \"src/wood.tif\" \"wood.tdl\" \"periodic\" \"periodic\" \"box\" 1 1\n"
              "MakeShadow \"depth.zfile\" \"key.shd\"\n"
              "WorldBegin\n"
              "AreaLightSource \"myarea\" 1 \"intensity\" [2]\n"
              "Shader \"myshade\" \"h1\"\n"
              "Surface \"plastic\" \"mytex\" [\"grain.tif\"] \"other\" [\"notes\"] \"word\" [\"just words\"]\n"
              "Procedural \"DelayedReadArchive\" [\"proc.rib\"] [-1 1 -1 1 -1 1]\n"
              "ReadArchive \"sub.rib.gz\"\n"
              "MakeTexture \"gone.tif\" \"gone.tdl\" \"black\" \"black\" \"box\" 1 1\n"
              "Surface \"plastic\" \"mymap\" [\"lost.tex\"]\n"
              "WorldEnd\n");
    // Reached through the Procedural request, so packaging procmap.tif shows that the delayed
    // archive is searched for references as well.
    writeFile(s + QStringLiteral("/proc.rib"), "Surface \"paintedplastic\" \"texturename\" [\"procmap.tif\"]\n");
    writeGzip(s + QStringLiteral("/sub.rib.gz"), "Surface \"paintedplastic\" \"texturename\" [\"maps/subtex.tif\"]\n");

    const Outcome run = project.run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("ribdepends: missing: %1:10: file \"gone.tif\" not found\n"
                                                "ribdepends: missing: %1:11: file \"lost.tex\" not found\n")
                                     .arg(project.scene)))
        << run.err.toStdString();
    // The check above only looks for two adjacent lines; the count makes sure that no third file
    // is reported.
    EXPECT_EQ(run.err.count(QStringLiteral("missing:")), 2) << run.err.toStdString();
    // This wood.tif comes from src. The one in maps has the same name but is not referred to by
    // this scene, so no suffix is needed.
    EXPECT_EQ(packageFiles(project.package),
              (std::set<QString>{"scene.rib", "wood.tif", "depth.zfile", "shaders/myarea.sdl", "shaders/myshade.sdl",
                                 "grain.tif", "notes", "proc.rib", "procmap.tif", "sub.rib.gz", "subtex.tif"}));
    const QByteArray packaged = readFile(project.package + QStringLiteral("/scene.rib"));
    // The input loses its folder, while the name of the output is left as the scene gave it.
    EXPECT_TRUE(packaged.contains("MakeTexture \"wood.tif\" \"wood.tdl\"")) << packaged.toStdString();
    EXPECT_TRUE(packaged.contains("\"word\" [\"just words\"]")) << packaged.toStdString();
    // The archive stays compressed, its reference rewritten inside.
    EXPECT_TRUE(readFile(project.package + QStringLiteral("/sub.rib.gz")).startsWith("\x1f\x8b"));
    EXPECT_EQ(gunzip(project.package + QStringLiteral("/sub.rib.gz")),
              "Surface \"paintedplastic\" \"texturename\" [\"subtex.tif\"]\n");
}
