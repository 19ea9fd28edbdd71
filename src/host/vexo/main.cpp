// vexo: the headless host application. It loads plug-ins the way the host
// does and drives them from the command line.

#include "commandsupport.h"
#include "vexocommands.h"

#include "vxapp.h"
#include "vximagemgr.h"
#include "vxscene.h"
#include "vxtexturecache.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// The generic cache location does not depend on the application name, so the vexo folder is added
// here. It is used when --texture-cache is absent or empty, and the usage text prints it.
QString defaultTextureCache()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/vexo/textures");
}

// In bytes: 2 * 2^30 = 2147483648. The LL matters, as the value is one more than a 32-bit int can
// hold.
const qint64 defaultTextureCacheSize = 2LL << 30;

// Declared here because main calls it; the definition follows main in the same unnamed namespace.
int runCommand(QStringList rest);

// Goes to stdout when help was asked for and to stderr when the command line was wrong, so that a
// mistake leaves nothing in piped output. The only placeholder is the texture cache folder near
// the end; any other percent sign added to this text has to be doubled.
void printUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: vexo [--home DIR] [--temp DIR] [--settings FILE] [--texture-cache DIR]\n"
                 "            [--texture-cache-size SIZE] [--no-texture-cache] COMMAND [ARGS]\n"
                 "\n"
                 "commands:\n"
                 "  plugins [LIBRARY...]   load the plug-ins (by default every library in the home's\n"
                 "                         plugins folder) and describe what they bring\n"
                 "  render SCENE.json -o IMAGE [options]\n"
                 "                         render the scene's active camera to IMAGE (.png, .tif, .exr)\n"
                 "      --size WxH             image size\n"
                 "      --frames FIRST[-LAST]  frame numbers; a sequence writes NAME.####.EXT\n"
                 "      --region X1,Y1,X2,Y2   render only these pixels (inclusive); the rest is transparent\n"
                 "      --samples X[,Y]        pixel samples\n"
                 "      --filter NAME          box, triangle, catmull-rom, gaussian or sinc\n"
                 "      --filter-width X[,Y]   pixel filter width\n"
                 "      --gain G, --gamma G    exposure\n"
                 "      --shading-rate R, --ray-depth N\n"
                 "      --motion-blur, --motion-samples N, --motion-pct P\n"
                 "      --progressive          refine the whole image in passes\n"
                 "      --threads N            render threads (default: every core)\n"
                 "    Settings given here apply to this run only; Ctrl-C cancels the render.\n"
                 "  render FILE.rib -o IMAGE [--threads N] [--procedural-path DIRS]\n"
                 "                         render a RIB file; IMAGE receives each frame's primary display\n"
                 "                         (NAME.####.EXT for several frames); RunProgram and DynamicLoad\n"
                 "                         procedurals come only from the folders DIRS (':' between\n"
                 "                         them, ';' on Windows)\n"
                 "  ipr SCENE.json --edits SCRIPT.json [--snapshots DIR] [--timeout SECONDS]\n"
                 "                         render the scene interactively while the script's edits\n"
                 "                         (docs/ipr-edits.md) change it; prints each edit's latency\n"
                 "                         and saves DIR/NNN.png each time an update has refined.\n"
                 "                         --size, --samples, --threads and the other render options\n"
                 "                         apply; Ctrl-C stops the render\n"
                 "  bake SCENE.json --object NAME [--material NAME] --size WxH -o DIR [--normal-map]\n"
                 "                         bake the lit look of the object's materials into DIR/MATERIAL.png\n"
                 "                         (and DIR/normal_MATERIAL.png); --shader-bake bakes the unlit\n"
                 "                         shading through the shader baker's worker thread\n"
                 "  convert SCENE.json --template NAME --size WxH [--type png|tif] -o DIR\n"
                 "                         turn the template's materials into DIR/MATERIAL.png (or .tif)\n"
                 "  settings [NAME [VALUE]]\n"
                 "                         list the renderer's render settings, show one, or set one\n"
                 "                         as the render settings panel does (the value is kept)\n"
                 "  window SCENE.json [--screenshot FILE.png [--after SECONDS | --when-done]]\n"
                 "                         open the render window; it renders the scene at once.\n"
                 "                         --screenshot saves the window and exits, by default once\n"
                 "                         the render is done; --window-size WxH sets its size\n"
                 "  farm submit SCENE.json --frames FIRST-LAST -o OUT/NAME.####.EXT --jobdir DIR\n"
                 "             [--partition P] [--cpus-per-task N] [--max-running K] [--wait]\n"
                 "                         export the frames as RIB packages into DIR and render them\n"
                 "                         as a Slurm job array, one task per frame; prints the job id\n"
                 "  farm status JOBID --jobdir DIR [--wait]\n"
                 "                         frames pending, running, done and failed; --wait follows\n"
                 "                         the job to its end as submit --wait does\n"
                 "  farm resubmit JOBID --jobdir DIR [--wait]\n"
                 "                         submit the job's failed or missing frames again\n"
                 "  compile SOURCE.sl [-I DIR]...   compile a shader; prints the compiler's output\n"
                 "  describe COMPILED.sdl           the kind, name and parameters of a compiled shader\n"
                 "\n"
                 "The home, temporary folder and settings file may also be given by VEXO_HOME,\n"
                 "VEXO_TEMP and VEXO_SETTINGS.\n"
                 "\n"
                 "Prepared textures are kept in the texture cache (by default\n"
                 "$XDG_CACHE_HOME/vexo/textures, %s), so that an unchanged texture is not\n"
                 "prepared again; --texture-cache-size bounds it (default 2G; the least\n"
                 "recently used go first); --no-texture-cache prepares every texture afresh.\n",
                 qPrintable(defaultTextureCache()));
}

} // namespace

// Reads the global options, sets up the host and the texture cache, and runs one command with a
// scene of its own. The exit code is the command's, 2 for a wrong global option or a missing
// command, or the cancelled code when an interrupted command returned 0. The environment has to be
// settled before QApplication is constructed, because Qt picks its platform there.
int main(int argc, char** argv)
{
    catchInterrupts();
    // Batch use needs no screen; a user who has one may still choose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a desktop session Qt falls back to a runtime folder of its own
    // and says so on every run; vexo makes the same folder without the noise.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // The user id keeps users of a shared temporary folder apart: with /tmp and id 1000 this
        // is /tmp/runtime-1000.
        const QByteArray runtime = QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(getuid());
        // The variable is set only if the folder exists and could be limited to its owner, as a
        // runtime folder must be. Changing the mode fails on a folder of another user, and the
        // variable then stays unset.
        if (QDir().mkpath(QFile::decodeName(runtime)) &&
            QFile::setPermissions(QFile::decodeName(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            qputenv("XDG_RUNTIME_DIR", runtime);
    }
    QApplication app(argc, argv);
    // Without this Qt would take the name from the executable, which may have been renamed.
    QApplication::setApplicationName(QStringLiteral("vexo"));

    QString home, temp, settings, textureCache;
    qint64 textureCacheSize = defaultTextureCacheSize;
    bool useTextureCache = true;
    QStringList rest;
    // Asked from Qt rather than read from argv, because QApplication has by now removed the
    // options it handles itself, such as -platform. The first entry, the program name, is dropped.
    const QStringList args = QApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Takes the argument after the current option and moves i onto it, so the loop does not
        // read it as an option. The next word is taken whatever it looks like: "--home --temp"
        // makes "--temp" the home. On false the message is already printed and the caller just
        // returns 2.
        auto value = [&](QString& target) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "vexo: %s needs a value\n", qPrintable(a));
                return false;
            }
            target = args.at(++i);
            return true;
        };
        if (a == QLatin1String("--home")) {
            if (!value(home))
                return 2;
        } else if (a == QLatin1String("--temp")) {
            if (!value(temp))
                return 2;
        } else if (a == QLatin1String("--settings")) {
            if (!value(settings))
                return 2;
        } else if (a == QLatin1String("--texture-cache")) {
            if (!value(textureCache))
                return 2;
        } else if (a == QLatin1String("--texture-cache-size")) {
            QString size, error;
            if (!value(size))
                return 2;
            if (!parseByteSize(size, &textureCacheSize, &error))
                return failure(QStringLiteral("--texture-cache-size: ") + error, 2);
        } else if (a == QLatin1String("--no-texture-cache")) {
            // Wins over --texture-cache and --texture-cache-size in either order, since nothing
            // sets the flag back to true.
            useTextureCache = false;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            // Reached only ahead of the command, and before the host is built; a --help after the
            // command's name is left to that command.
            printUsage(stdout);
            return 0;
        } else {
            // The first word that is no global option ends the loop, and it goes to the command
            // with everything after it. In "--home /a render s.json" i is 2 here, so rest is
            // "render s.json". Global options therefore have to stand before the command.
            rest = args.mid(i);
            break;
        }
    }
    if (rest.isEmpty()) {
        printUsage(stderr);
        return 2;
    }

    // Options not given arrive as empty strings. The host is made before the cache and the scene,
    // so it outlives both.
    VxApp host(home, temp, settings);
    host.setAnswerMessageBoxes(true);
    std::unique_ptr<VxTextureCache> cache;
    if (useTextureCache) {
        // Owned here; the image manager gets only the bare pointer.
        cache = std::make_unique<VxTextureCache>(textureCache.isEmpty() ? defaultTextureCache() : textureCache,
                                                 textureCacheSize);
        host.getImageMgr()->setTextureCache(cache.get());
    }
    // The scene's images go before the cache and the host that remove their files.
    const int code = [&]() {
        // Lives inside the lambda so that it is gone when the command's code is returned, while
        // the cache is still attached.
        VxScene scene;
        // A window has no command loop of its own that looks at Ctrl-C: closing it ends the run.
        QTimer interrupts;
        QObject::connect(&interrupts, &QTimer::timeout, [] {
            if (interrupted)
                QApplication::closeAllWindows();
        });
        // The timer fires only while an event loop turns, and then notices an interrupt within
        // about a tenth of a second. A command that runs no loop has to look at the flag itself.
        interrupts.start(100);
        return runCommand(rest);
    }();
    // The cache is declared after the host and so destroyed before it; the manager must let go of
    // the pointer first.
    host.getImageMgr()->setTextureCache(nullptr);
    // Only a zero code is replaced. A command that returned another code keeps it, so one that has
    // already reported its cancelling is not reported twice.
    if (interrupted && code == 0)
        return failure(QStringLiteral("cancelled"), cancelledCode);
    return code;
}

namespace {

// Expects at least the command's name, which main has checked, as takeFirst must not be called on
// an empty list. The list is a copy; once the name is taken off, the command sees only its own
// arguments.
int runCommand(QStringList rest)
{
    const QString command = rest.takeFirst();
    if (command == QLatin1String("plugins"))
        return vexoPlugins(rest);
    if (command == QLatin1String("render"))
        return vexoRender(rest);
    if (command == QLatin1String("ipr"))
        return vexoIpr(rest);
    if (command == QLatin1String("settings"))
        return vexoSettings(rest);
    if (command == QLatin1String("window"))
        return vexoWindow(rest);
    if (command == QLatin1String("farm"))
        return vexoFarm(rest);
    if (command == QLatin1String("compile"))
        return vexoCompile(rest);
    if (command == QLatin1String("describe"))
        return vexoDescribe(rest);
    if (command == QLatin1String("bake"))
        return vexoBake(rest);
    if (command == QLatin1String("convert"))
        return vexoConvert(rest);

    // A misspelt global option ends up here too, because main stops at the first word it does not
    // know: "--hom /a render" is reported as the unknown command "--hom".
    std::fprintf(stderr, "vexo: unknown command \"%s\"\n", qPrintable(command));
    printUsage(stderr);
    return 2;
}

} // namespace
