#include "vexocommands.h"

#include "commandsupport.h"

#include "imagehandler.h"
#include "renderarguments.h"
#include "rendererrun.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxappsettings.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vximagemgr.h"
#include "vxprogress.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"
#include "vxtexture.h"

#include "framename.h"
#include "ribplayer.h"
#include "vx3delightdll.h"
#include "vxritokens.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// What a RIB file's render was told: the renderer's handler is a plain
// function, and it is called on the renderer's threads too.
enum class RibErrorHandler { Print, Ignore, Abort };
std::atomic<RibErrorHandler> ribErrorHandler{RibErrorHandler::Print};
// Errors that leave a frame meaningless (severe): they fail the frame.
std::atomic<int> ribSevereErrors{0};
std::atomic<bool> ribAborted{false};

// The standard's handlers: "print" reports and goes on, "ignore" reports only
// what fails the frame, "abort" stops at the first error.
void ribMessage(int code, int severity, const char* text, bool fromRenderer)
{
    if (severity >= VI_E_SEVERE)
        ++ribSevereErrors;
    const RibErrorHandler handler = ribErrorHandler;
    if (handler == RibErrorHandler::Abort && severity >= VI_E_ERROR)
        ribAborted = true;
    if (handler == RibErrorHandler::Ignore && severity < VI_E_SEVERE)
        return;
    if (fromRenderer)
        std::fprintf(stderr, "3Delight message #%d (Severity %d): %s\n", code, severity, text);
    else
        std::fprintf(stderr, "%s\n", text);
}

// Settings of the plug-in's own store given on the command line go to a copy
// of the settings file, which the host and the plug-in read for this run only.
class RunSettings
{
public:
    ~RunSettings()
    {
        // Null means that start() never switched the settings file, so there is nothing to put
        // back.
        if (m_original.isNull())
            return;
        // Switched back while the copy still exists: m_copy deletes its file when it is destroyed,
        // after this body.
        vxApp->setSettingsFile(m_original);
        // QSettings may have left its lock beside the copy.
        QFile::remove(m_copy.fileName() + QStringLiteral(".lock"));
    }

    bool start(const VexoRenderSettings& settings, QString* error)
    {
        // Without --rib the run renders an image, whatever the store says.
        const bool renderImage = !settings.ribFile;
        const bool storedToRib =
            VxAppSettings(QStringLiteral("3Delight")).getBoolValue(QStringLiteral("RenderToRIB"), false);
        // With no store settings given, the user's file is used directly unless it asks for a RIB
        // while this run wants an image. A stored RenderToRIB of true thus forces a copy where it
        // is false.
        if (!settings.hasStoreSettings() && !(renderImage && storedToRib))
            return true;
        m_copy.setFileTemplate(vxApp->getTempPath() + QStringLiteral("/vexo-settings-XXXXXX.ini"));
        if (!m_copy.open()) {
            *error = QStringLiteral("cannot make a copy of the settings: %1").arg(m_copy.errorString());
            return false;
        }
        QFile user(vxApp->getSettingsFile());
        // A user without a settings file is no error; the copy then starts empty.
        if (user.exists()) {
            if (!user.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("cannot read %1: %2").arg(user.fileName(), user.errorString());
                return false;
            }
            m_copy.write(user.readAll());
        }
        // Closing writes out the buffered bytes before the settings are read from the file by
        // name. The file itself stays until m_copy is destroyed.
        m_copy.close();
        // Taken before the switch. From here on the destructor restores it, also when a write
        // below fails.
        m_original = vxApp->getSettingsFile();
        vxApp->setSettingsFile(m_copy.fileName());
        VxAppSettings group(QStringLiteral("3Delight"));
        bool written = true;
        // The call stands left of && so that each write is tried even after an earlier one failed,
        // while one failure keeps the result false.
        if (settings.progressive)
            written = group.setBoolValue(QStringLiteral("ProgressiveRender"), *settings.progressive) && written;
        if (renderImage) {
            written = group.setBoolValue(QStringLiteral("RenderToRIB"), false) && written;
        } else {
            written = group.setBoolValue(QStringLiteral("RenderToRIB"), true) && written;
            written = group.setStringValue(QStringLiteral("RIBFilename"), *settings.ribFile) && written;
            // Written as false when not given, so that a stored true does not reach this run.
            // RIBKeepShadows below differs: not given, it keeps the stored value.
            written =
                group.setBoolValue(QStringLiteral("RIBCollectAll"), settings.ribCollect.value_or(false)) && written;
        }
        if (settings.ribKeepShadows)
            written = group.setBoolValue(QStringLiteral("RIBKeepShadows"), *settings.ribKeepShadows) && written;
        if (!written) {
            *error = QStringLiteral("cannot write the settings of this run");
            return false;
        }
        return true;
    }

private:
    QTemporaryFile m_copy;
    QString m_original;
};

// Makes the folder a file goes to and checks that files can be made there,
// before anything is rendered.
bool prepareOutputFolder(const QString& file, QString* error)
{
    const QString folder = QFileInfo(file).absolutePath();
    // With an error code the call reports a failure instead of throwing, and a folder that exists
    // already is not a failure.
    std::error_code failed;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), failed);
    if (failed) {
        *error = QStringLiteral("cannot make the folder %1: %2")
                     .arg(folder, QString::fromLocal8Bit(failed.message().c_str()));
        return false;
    }
    // Only a real file shows that the folder can be written to; the probe removes itself on
    // return.
    QTemporaryFile probe(folder + QStringLiteral("/.vexo-probe-XXXXXX"));
    if (!probe.open()) {
        *error = QStringLiteral("cannot write in %1: %2").arg(folder, probe.errorString());
        return false;
    }
    return true;
}

// A RIB file renders with the renderer interface alone, as an outside
// renderer would render it: its displays are written where it names them,
// and -o, when given, receives the primary display of each frame.
int renderRibFile(const VexoRenderRequest& request)
{
    QString error;
    if (!QFileInfo(request.scene).isFile())
        return failure(QStringLiteral("%1: no such RIB file").arg(request.scene));
    Vx3DelightDll renderer;
    ribSevereErrors = 0;
    ribAborted = false;
    ribErrorHandler = RibErrorHandler::Print;
    if (!request.output.isEmpty() && !prepareOutputFolder(request.output, &error))
        return failure(error);
    // A display writes whatever the render reached, even a stopped or failed
    // one; such a file must not pass for the frame.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    auto drop = [&](const std::vector<std::string>& files) {
        for (const std::string& name : files) {
            const QFileInfo file(QFile::decodeName(name.c_str()));
            if (file.isFile() && file.lastModified() >= started)
                QFile::remove(file.filePath());
        }
    };
    renderer.ViBegin(nullptr);
    VtStopperFunc stopper = []() -> int { return interrupted || ribAborted ? 1 : 0; };
    renderer.ViOption("render", "stopper_function", &stopper, VI_NULL);
    if (request.threads) {
        int threads = *request.threads;
        renderer.ViOption("limits", "threads", &threads, VI_NULL);
    }
    renderer.ViErrorHandler([](int code, int severity, const char* text) { ribMessage(code, severity, text, true); });
    std::vector<std::string> images, written;
    int failedFrames = 0, severeSeen = 0;
    VxRibPlayOptions options;
    if (!request.output.isEmpty())
        options.imageName = QFile::encodeName(QFileInfo(request.output).absoluteFilePath()).toStdString();
    for (const QString& folder : request.proceduralPath)
        options.proceduralPath.push_back(QFile::encodeName(folder).toStdString());
    options.imagesSent = &images;
    options.stopped = []() { return interrupted || ribAborted; };
    options.errorHandler = [](const std::string& name) {
        ribErrorHandler = name == "ignore"  ? RibErrorHandler::Ignore
                          : name == "abort" ? RibErrorHandler::Abort
                                            : RibErrorHandler::Print;
    };
    // Only a severe error fails a frame, and then every file its displays wrote goes.
    options.frameDone = [&](int frame, const std::vector<std::string>& outputs) {
        written.insert(written.end(), outputs.begin(), outputs.end());
        const int severe = ribSevereErrors;
        if (severe == severeSeen)
            return;
        severeSeen = severe;
        ++failedFrames;
        drop(outputs);
        std::fprintf(stderr, "vexo: frame %d of %s failed, its images are removed\n", frame,
                     QFile::encodeName(request.scene).constData());
    };
    vxPlayRibFile(
        renderer, QFile::encodeName(request.scene).toStdString(),
        [](int code, int severity, const char* text) { ribMessage(code, severity, text, false); }, options);
    renderer.ViEnd();
    written.insert(written.end(), images.begin(), images.end());
    if (interrupted) {
        drop(written);
        return cancelledCode;
    }
    if (ribAborted) {
        drop(written);
        return failure(
            QStringLiteral("the render of %1 stopped at its first error (ErrorHandler \"abort\")").arg(request.scene));
    }
    if (failedFrames > 0 || ribSevereErrors > severeSeen)
        return failure(QStringLiteral("the render of %1 failed").arg(request.scene));
    // A file whose frames write only depth maps (a shadow pass) gives -o nothing, and that is its result.
    if (!request.output.isEmpty() && images.empty() && written.empty())
        return failure(QStringLiteral("%1 has no image display for %2").arg(request.scene, request.output));
    for (const std::string& name : images)
        if (!QFileInfo(QFile::decodeName(name.c_str())).isFile())
            return failure(
                QStringLiteral("%1 wrote no image to %2").arg(request.scene, QFile::decodeName(name.c_str())));
    return 0;
}

int renderScene(const VexoRenderRequest& request)
{
    QString error;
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
        return failure(
            QStringLiteral("the region does not fit in the %1x%2 image").arg(size.width()).arg(size.height()), 2);
    if (!prepareOutputFolder(settings.ribFile ? *settings.ribFile : request.output, &error))
        return failure(error);

    RunSettings runSettings;
    if (!runSettings.start(settings, &error))
        return failure(error);
    if (interrupted)
        return cancelledCode;

    // The plug-in's frames do not set the threads; the renderer takes them from here.
    Vx3DelightDll::setDefaultThreadCount(request.threads.value_or(0));
    auto run = std::make_unique<VexoRendererRun>();
    if (!run->start(&error))
        return failure(error);
    VxRenderer* renderer = run->renderer();
    renderer->setShaderSearchPaths(scene->shaderPaths());
    // A package for elsewhere names its textures' prepared files: one the
    // renderer could not prepare would render there from its original file.
    QStringList unprepared;
    const QObject preparing; // the connection goes with it, on every way out
    if (settings.ribFile && settings.ribCollect.value_or(false))
        QObject::connect(vxApp->getImageMgr(), &VxImageMgr::imagePrepared, &preparing,
                         [&unprepared](VxTexture* texture, const QString& prepared) {
                             if (texture && prepared.isEmpty())
                                 unprepared << texture->getFilename();
                         });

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

    // The event loop, which the renderer keeps turning while it renders,
    // passes a Ctrl-C on to the render.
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

    bool rendered = false;
    double renderSeconds = 0; // the images are written inside the render
    if (!interrupted) {
        vxScene->setTime(first * scene->timeStep());
        QElapsedTimer clock;
        clock.start();
        rendered = renderer->render(handler.get(), camera, options);
        renderSeconds = double(clock.nsecsElapsed()) / 1e9;
    }
    watch.stop();
    writer.finish(rendered && !cancelled && !interrupted);

    run.reset();

    if (cancelled || interrupted)
        return cancelledCode;
    if (!rendered && writer.failedFrame() >= 0) {
        const int saved = writer.framesSaved();
        return failure(QStringLiteral("frame %1 of %2 failed and has no image%3")
                           .arg(writer.failedFrame())
                           .arg(request.scene)
                           .arg(saved == 0 ? QString()
                                           : QStringLiteral("; the sequence ends there, %1 frame%2 before it written")
                                                 .arg(saved)
                                                 .arg(saved == 1 ? "" : "s")));
    }
    if (!rendered)
        return failure(QStringLiteral("the render of %1 failed").arg(request.scene));
    if (!writer.error().isEmpty())
        return failure(writer.error());
    if (settings.ribFile) {
        if (!unprepared.isEmpty()) {
            unprepared.removeDuplicates();
            QFile::remove(*settings.ribFile);
            return failure(QStringLiteral("texture %1 could not be prepared, so no package is made of %2")
                               .arg(unprepared.join(QStringLiteral(", ")), request.scene));
        }
        if (!QFileInfo(*settings.ribFile).isFile())
            return failure(QStringLiteral("no RIB file was written to %1").arg(*settings.ribFile));
        return 0;
    }
    if (writer.framesSaved() == 0)
        return failure(QStringLiteral("the renderer delivered no image"));
    std::fprintf(stderr, "vexo: %d frame%s rendered in %.2f s, written in %.2f s\n", writer.framesSaved(),
                 writer.framesSaved() == 1 ? "" : "s", renderSeconds - writer.writeSeconds(), writer.writeSeconds());
    return 0;
}

} // namespace

int vexoRender(const QStringList& args)
{
    const InterruptGuard guard;
    int code = 0;
    {
        VexoRenderRequest request;
        QString error;
        if (!request.parse(args, &error))
            code = failure(QStringLiteral("render: ") + error, 2);
        else if (vxFrameNumberRuns(QFile::encodeName(request.output).toStdString()) > 1)
            code = failure(QStringLiteral("render: -o: %1").arg(QLatin1String(vxFrameNumberRunsProblem)), 2);
        else
            code = request.isRibFile() ? renderRibFile(request) : renderScene(request);
    }
    // Everything the render made is gone by now.
    if (code == cancelledCode || interrupted)
        return failure(QStringLiteral("render cancelled"), cancelledCode);
    return code;
}
