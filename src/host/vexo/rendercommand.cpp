#include "vexocommands.h"

#include "imagehandler.h"
#include "renderarguments.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxappsettings.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxclassfactory.h"
#include "vxpluginmgr.h"
#include "vxprogress.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) { interrupted = true; }

int failure(const QString& message, int code = 1)
{
    std::fprintf(stderr, "vexo: %s\n", qPrintable(message));
    return code;
}

// Settings of the plug-in's own store given on the command line go to a copy
// of the settings file, which the host and the plug-in read for this run only.
class RunSettings
{
public:
    bool start(const VexoRenderSettings& settings, QString* error)
    {
        if (!settings.progressive)
            return true;
        m_copy.setFileTemplate(vxApp->getTempPath() + QStringLiteral("/vexo-settings-XXXXXX.ini"));
        if (!m_copy.open()) {
            *error = QStringLiteral("cannot make a copy of the settings: %1").arg(m_copy.errorString());
            return false;
        }
        QFile user(vxApp->getSettingsFile());
        if (user.exists()) {
            if (!user.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("cannot read %1: %2").arg(user.fileName(), user.errorString());
                return false;
            }
            m_copy.write(user.readAll());
        }
        m_copy.close();
        vxApp->setSettingsFile(m_copy.fileName());
        VxAppSettings group(QStringLiteral("3Delight"));
        if (!group.setBoolValue(QStringLiteral("ProgressiveRender"), *settings.progressive)) {
            *error = QStringLiteral("cannot write the settings of this run");
            return false;
        }
        return true;
    }

private:
    QTemporaryFile m_copy;
};

VxRenderer* createRenderer(VxPluginMgr& plugins, QString* error)
{
    const QString className = QStringLiteral("VxDelightRenderer");
    const QStringList files = plugins.findPluginFiles(vxApp->getPluginsPath());
    QStringList problems;
    for (const QString& file : files) {
        QString why;
        if (!plugins.loadPlugin(file, &why))
            problems.append(why);
    }
    VxClassFactory* factory = plugins.findClassFactory(className);
    if (!factory) {
        *error = QStringLiteral("no plug-in in %1 provides %2").arg(vxApp->getPluginsPath(), className);
        if (!problems.isEmpty())
            *error += QStringLiteral(" (") + problems.join(QStringLiteral("; ")) + QLatin1Char(')');
        return nullptr;
    }
    QObject* object = factory->createInstance();
    auto* renderer = qobject_cast<VxRenderer*>(object);
    if (!renderer) {
        delete object;
        *error = QStringLiteral("%1 is not a renderer").arg(className);
    }
    return renderer;
}

} // namespace

int vexoRender(const QStringList& args)
{
    VexoRenderRequest request;
    QString error;
    if (!request.parse(args, &error))
        return failure(QStringLiteral("render: ") + error, 2);

    std::unique_ptr<VexoScene> scene = VexoSceneReader::readFile(request.scene, &error);
    if (!scene)
        return failure(error);
    VxCamera* camera = scene->activeCamera();
    if (!camera)
        return failure(QStringLiteral("%1: the scene has no camera").arg(request.scene));

    VexoRenderSettings settings = scene->renderSettings();
    settings.override(request.settings);
    VxRenderOptions* options = vxApp->getRenderMgr()->getRenderOptions();
    settings.applyTo(*options);
    const QSize size = options->getImageSize();
    if (request.region && !QRect(QPoint(0, 0), size).contains(*request.region))
        return failure(QStringLiteral("the region does not fit in the %1x%2 image").arg(size.width()).arg(size.height()),
                       2);

    RunSettings runSettings;
    if (!runSettings.start(settings, &error))
        return failure(error);

    VxPluginMgr plugins;
    std::unique_ptr<VxRenderer> renderer(createRenderer(plugins, &error));
    if (!renderer)
        return failure(error);
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    renderers->addRenderer(renderer.get());
    renderers->setActiveRenderer(renderer.get());

    const int first = settings.firstFrame.value_or(1);
    const int last = settings.lastFrame.value_or(first);
    VexoImageWriter writer(request.output, size, first, last > first, request.region.value_or(QRect()));
    std::unique_ptr<VxRenderHandler> handler;
    if (request.region)
        handler = std::make_unique<VexoRenderHandler<VxSpotRenderHandler>>(&writer);
    else
        handler = std::make_unique<VexoRenderHandler<VxRenderHandler>>(&writer);
    handler->setImageSize(size);
    handler->setStartTime(first * scene->timeStep());
    handler->setFrameCount(last - first + 1);
    if (request.region)
        handler->setRegion(*request.region);
    if (VxBackdrop* backdrop = vxScene->getBackdrop())
        handler->setBackgroundColor(backdrop->getColor());

    // Ctrl-C only sets a flag; the event loop, which the renderer keeps
    // turning while it renders, passes it on.
    interrupted = false;
    std::signal(SIGINT, onInterrupt);
    QTimer watch;
    watch.setInterval(50);
    bool cancelled = false;
    QObject::connect(&watch, &QTimer::timeout, handler.get(), [&]() {
        if (!interrupted || cancelled)
            return;
        cancelled = true;
        writer.cancel();
        VxProgress::cancelAll();
        Q_EMIT handler->killRender();
    });
    watch.start();

    vxScene->setTime(first * scene->timeStep());
    const bool rendered = renderer->render(handler.get(), camera, options);
    watch.stop();
    std::signal(SIGINT, SIG_DFL);

    renderers->setActiveRenderer(nullptr);
    renderers->removeRenderer(renderer.get());
    renderer.reset();

    if (cancelled || interrupted)
        return failure(QStringLiteral("render cancelled"), 130);
    if (!rendered)
        return failure(QStringLiteral("the render of %1 failed").arg(request.scene));
    if (!writer.error().isEmpty())
        return failure(writer.error());
    if (writer.framesSaved() == 0)
        return failure(QStringLiteral("the renderer delivered no image"));
    return 0;
}
