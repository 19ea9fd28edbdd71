/*
 * Runs the host's window on one scene, either for a user or just long enough to take a screenshot.
 * The arguments become a WindowRequest; then the scene is read, the renderer created and
 * registered with the render manager, and the main window built on both. The render and the
 * screenshot are queued and run once the event loop has started. At the end the window goes first,
 * then the renderer is taken out of the manager and destroyed.
 */
#include "vexocommands.h"

#include "mainwindow.h"
#include "renderview.h"
#include "scenefile.h"
#include "scenereader.h"
#include "vexohost.h"

#include "vxapp.h"
#include "vxfilewrite.h"
#include "vxpluginmgr.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Hands back the exit code it is given, so a caller can report and leave in one statement: 2 for
// bad arguments, 1 for the rest.
int failure(const QString& message, int code = 1)
{
    std::fprintf(stderr, "vexo: window: %s\n", qPrintable(message));
    return code;
}

struct WindowRequest
{
    QString scene;
    QString screenshot;
    double after = -1.0; // seconds; below 0: when the first render is done
    QSize size = QSize(1180, 760);

    bool parse(const QStringList& args, QString* error)
    {
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args.at(i);
            // Takes the argument after the current option and moves i past it, so the loop does
            // not read it again as an option or a scene. With nothing left it sets the error and
            // returns an empty string, which the callers refuse.
            auto value = [&]() -> QString {
                if (i + 1 >= args.size()) {
                    *error = a + QStringLiteral(" needs a value");
                    return QString();
                }
                return args.at(++i);
            };
            if (a == QLatin1String("--screenshot")) {
                screenshot = value();
                if (screenshot.isEmpty())
                    return false;
            } else if (a == QLatin1String("--after")) {
                const QString v = value();
                bool ok = false;
                after = QLocale::c().toDouble(v, &ok);
                // Written as !(after >= 0.0) so that a NaN fails too. The upper limit keeps the
                // timer's milliseconds, at most 3600000, well inside an int.
                if (!ok || !(after >= 0.0) || after > 3600.0) {
                    *error = QStringLiteral("--after takes seconds from 0 to 3600, not \"%1\"").arg(v);
                    return false;
                }
            } else if (a == QLatin1String("--when-done")) {
                after = -1.0;
            } else if (a == QLatin1String("--window-size")) {
                const QString v = value();
                const QStringList wh = v.split(QLatin1Char('x'));
                bool okW = false, okH = false;
                // Without exactly two parts both flags stay false, so "800" or "800x600x2" fails
                // the check below.
                if (wh.size() == 2)
                    size = QSize(wh[0].toInt(&okW), wh[1].toInt(&okH));
                if (!okW || !okH || size.width() < 200 || size.height() < 200 || size.width() > 8192 ||
                    size.height() > 8192) {
                    *error = QStringLiteral("--window-size takes WxH from 200x200 to 8192x8192, not \"%1\"").arg(v);
                    return false;
                }
            } else if (a.startsWith(QLatin1String("-"))) {
                *error = QStringLiteral("unknown option %1").arg(a);
                return false;
            } else if (scene.isEmpty()) {
                scene = a;
            } else {
                *error = QStringLiteral("one scene only");
                return false;
            }
        }
        if (scene.isEmpty()) {
            *error = QStringLiteral("needs a scene");
            return false;
        }
        if (!screenshot.isEmpty() && !screenshot.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
            *error = QStringLiteral("the screenshot is a .png file");
            return false;
        }
        return true;
    }
};

} // namespace

int vexoWindow(const QStringList& args)
{
    WindowRequest request;
    QString error;
    if (!request.parse(args, &error))
        return failure(error, 2);
    // Without a screen nobody could close the window: only a screenshot makes sense then.
    if (request.screenshot.isEmpty() && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return failure(QStringLiteral("no display to show the window on (set DISPLAY, or give --screenshot)"));
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readFile(request.scene, &error);
    if (!scene)
        return failure(error);
    if (!scene->activeCamera())
        return failure(QStringLiteral("%1: the scene has no camera").arg(request.scene));

    VxRenderOptions* options = vxApp->getRenderMgr()->getRenderOptions();
    scene->renderSettings().applyTo(*options);
    // What the user sets in the window is kept for the next run.
    options->setKeepInSettings(true);

    // The renderer comes from a plug-in's class factory, so the manager is declared first and
    // outlives it.
    VxPluginMgr plugins;
    std::unique_ptr<VxRenderer> renderer(vexoCreateRenderer(plugins, &error));
    if (!renderer)
        return failure(error);
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    renderers->addRenderer(renderer.get());
    renderers->setActiveRenderer(renderer.get());
    // Message boxes wait for a user at the screen, except when the window only takes a picture.
    vxApp->setAnswerMessageBoxes(!request.screenshot.isEmpty());

    int code = 0;
    {
        VexoMainWindow window(renderer.get(), scene.get());
        window.resize(request.size);
        window.show();

        bool shot = false;
        // Captures by reference, which holds because the window is the context of each timer and
        // connection that leads here: none fires once the window is gone.
        auto takeShot = [&]() {
            if (shot)
                return;
            shot = true;
            const QImage image = window.grab().toImage();
            VxFileWrite output(QFile::encodeName(request.screenshot).toStdString());
            std::string why;
            // The picture goes to the path the writer gives, and the short-circuit commits it only
            // when saving succeeded. PNG is named so that the format does not hang on that path's
            // extension.
            if (!output.begin(why) || !image.save(QFile::decodeName(output.path().c_str()), "PNG") ||
                !output.commit(why)) {
                code = failure(QStringLiteral("cannot write the screenshot %1").arg(request.screenshot));
            } else if (request.after < 0 && !window.lastRenderSucceeded()) {
                // Only a picture taken at the render's end reports a failed render; with --after
                // the render may still be running.
                code = failure(QStringLiteral("the render of %1 failed").arg(request.scene));
            }
            window.close(); // stops a render still running first
        };
        if (!request.screenshot.isEmpty()) {
            // The connection is made before startRender is queued, so a render that ends at once
            // is not missed. Its zero timer puts the shot off until control is back in the event
            // loop.
            if (request.after >= 0)
                QTimer::singleShot(int(request.after * 1000.0), &window, takeShot);
            else
                QObject::connect(&window, &VexoMainWindow::renderFinished, &window,
                                 [&]() { QTimer::singleShot(0, &window, takeShot); });
        }
        // The window renders the scene as soon as it opens.
        QTimer::singleShot(0, &window, &VexoMainWindow::startRender);
        QApplication::setQuitOnLastWindowClosed(true);
        const int loop = QApplication::exec();
        // A failed screenshot or render keeps its code; the loop's result counts only when nothing
        // failed before.
        if (code == 0)
            code = loop;
    }

    renderers->setActiveRenderer(nullptr);
    renderers->removeRenderer(renderer.get());
    renderer.reset();
    return code;
}
