/*
 * Turns the arguments of the ipr command into one interactive render and its outcome into an exit
 * code. The script and the scene are read and checked before the renderer is started; the scene
 * then passes to an edit target, on which a session plays the edits. Lines the session reports go
 * to stdout, errors and the closing summary to stderr. The interrupt flag is looked at before the
 * start, by the session as it runs, and once more at the end.
 */
#include "vexocommands.h"

#include "commandsupport.h"
#include "editscript.h"
#include "iprsession.h"
#include "renderarguments.h"
#include "rendererrun.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include "vx3delightdll.h"

#include <cstdio>

namespace {

struct IprRequest
{
    QString script;
    QString snapshots;
    int timeoutMs = 60000;
    VexoRenderRequest render;

    // Takes out the three options of its own and hands the others, in their order, to the render
    // parser. On false, error holds the reason and the members may be half filled.
    bool parse(const QStringList& args, QString* error)
    {
        QStringList rest;
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args.at(i);
            if (a == QLatin1String("--edits")) {
                if (!takeOptionValue(args, i, script, error))
                    return false;
            } else if (a == QLatin1String("--snapshots")) {
                if (!takeOptionValue(args, i, snapshots, error))
                    return false;
            } else if (a == QLatin1String("--timeout")) {
                QString text;
                if (!takeOptionValue(args, i, text, error))
                    return false;
                bool ok = false;
                const double seconds = text.toDouble(&ok);
                if (!ok || seconds < 0.1 || seconds > 86400) {
                    *error = QStringLiteral("--timeout: expected seconds from 0.1 to 86400, not \"%1\"").arg(text);
                    return false;
                }
                // The fraction of a millisecond is cut off: 2.5 becomes 2500, and the upper limit
                // 86400 becomes 86400000, which an int still holds.
                timeoutMs = int(seconds * 1000);
            } else {
                rest << a;
            }
        }
        // Set ahead of the parse, because this command has no -o and refuses one below.
        render.needsImage = false;
        if (!render.parse(rest, error))
            return false;
        if (script.isEmpty()) {
            *error = QStringLiteral("no script of edits given (--edits SCRIPT)");
            return false;
        }
        const VexoRenderSettings& s = render.settings;
        // Stays empty when everything given applies; otherwise it names the first misfit in the
        // order tested, so only one is reported at a time.
        QString notHere;
        if (render.isRibFile())
            notHere = QStringLiteral("a RIB file");
        else if (!render.output.isEmpty())
            notHere = QStringLiteral("-o (images go to --snapshots DIR)");
        else if (render.region)
            notHere = QStringLiteral("--region");
        else if (s.ribFile)
            notHere = QStringLiteral("--rib");
        else if (s.firstFrame)
            notHere = QStringLiteral("--frames");
        else if (s.progressive)
            notHere = QStringLiteral("--progressive (an interactive render always refines in passes)");
        if (!notHere.isEmpty()) {
            *error = notHere + QStringLiteral(" does not apply to an interactive render");
            return false;
        }
        return true;
    }
};

// Flushed line by line, since stdout into a pipe or file is otherwise held back in blocks and a
// reader would see the edits late.
void printLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

int runIpr(const IprRequest& request)
{
    QString error;
    // A script that cannot be played is refused before anything starts.
    const std::optional<QList<VexoEdit>> edits = VexoEditScript::readFile(request.script, &error);
    if (!edits)
        return failure(QStringLiteral("ipr: ") + error);
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readFile(request.render.scene, &error);
    if (!scene)
        return failure(QStringLiteral("ipr: ") + error);
    VxCamera* camera = scene->activeCamera();
    if (!camera)
        return failure(QStringLiteral("ipr: %1: the scene has no camera").arg(request.render.scene));

    // The scene's own settings come first and the command line's go over them.
    VexoRenderSettings settings = scene->renderSettings();
    settings.override(request.render.settings);
    VxRenderOptions* options = vxApp->getRenderMgr()->getRenderOptions();
    settings.applyTo(*options);
    if (interrupted)
        return cancelledCode;

    Vx3DelightDll::setDefaultThreadCount(request.render.threads.value_or(0));
    VexoRendererRun run;
    if (!run.start(&error))
        return failure(QStringLiteral("ipr: ") + error);
    vxScene->setActiveCamera(camera);
    run.renderer()->setShaderSearchPaths(scene->shaderPaths());
    // The scene's camera and shader paths are taken above, because scene must not be used after
    // this move.
    VexoEditTarget target(std::move(scene));

    VexoIprSession::Settings how;
    how.snapshots = request.snapshots;
    how.timeoutMs = request.timeoutMs;
    how.cancelled = [] { return interrupted.load(); };
    how.report = printLine;
    // Declared after run and target, whose pointers it is given, so that it is destroyed before
    // both.
    VexoIprSession session(run.renderer(), &target, *options, how);
    const VexoIprSession::Outcome outcome = session.run(*edits, &error);
    // The cameras go with the scenes.
    vxScene->setActiveCamera(nullptr);

    if (outcome == VexoIprSession::Cancelled)
        return cancelledCode;
    if (outcome == VexoIprSession::Failed)
        return failure(QStringLiteral("ipr: ") + error);
    // A session that played to its end still fails here if an edit was lost; restarted or
    // unchanged edits do not count.
    int lost = 0;
    for (const VexoIprEditResult& r : session.results())
        lost += r.lost ? 1 : 0;
    if (lost > 0)
        return failure(QStringLiteral("ipr: %1 of %2 edits did not reach the render").arg(lost).arg(edits->size()));
    // The first render and the restarts are taken off the count: 6 updates with 1 restart print as
    // 4.
    std::fprintf(stderr, "vexo: %d edits in %d updates, %d restarts, %d images\n", int(edits->size()),
                 session.updates() - 1 - session.restarts(), session.restarts(), session.snapshotsSaved());
    return 0;
}

} // namespace

int vexoIpr(const QStringList& args)
{
    const InterruptGuard guard;
    int code = 0;
    {
        IprRequest request;
        QString error;
        if (!request.parse(args, &error))
            code = failure(QStringLiteral("ipr: ") + error, 2);
        else
            code = runIpr(request);
    }
    // An interrupt outranks the command's own result, even a success.
    if (code == cancelledCode || interrupted)
        return failure(QStringLiteral("ipr cancelled"), cancelledCode);
    return code;
}
