// Interactive rendering through the plug-in and the host, as vexo ipr plays
// a script: edits change the scene's objects, the IPR context's update sends
// them into the running render after its debounce (set short here, 20 ms),
// and the session follows the renderer's reports of delivered buckets.
//
//     build/bin/bench_ipr [--edits N] [--latency-edits N] [--only soak|latency|window]
//
//   soak     1,000 edits (lights, materials, the camera, lights added and
//            deleted, and a node moved every hundredth edit, which restarts
//            the render) on a 160 x 120 image: edits lost (target 0), and the
//            resident memory after the last edit against after the first
//            hundred (target within 10%);
//   latency  100 edits at 640 x 480 and at 1920 x 1080: from the end of the
//            debounce (the update timer firing, so the update's own time is
//            counted in) to the first bucket of the edit's generation at the host's
//            render handler, and to its last pass there; median and 95th
//            percentile. Target: 95th percentile of the first bucket <= 50 ms
//            at 640 x 480, so that a user sees an edit at most 1.05 s after
//            the last change.
//   window   vexo window's IPR mode at 640 x 480 with the 1 s debounce a user
//            has: 20 drags in the view, each from the release of the mouse to
//            the first change of the view's image; median and 95th percentile
//            (about the debounce plus the first bucket).
// The render uses every core; a loaded machine lengthens the latencies, and
// the load average is printed at the start and the end.

#include "editscript.h"
#include "iprsession.h"
#include "mainwindow.h"
#include "renderview.h"
#include "scenefile.h"
#include "scenereader.h"

#include "delightiprcontext_p.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxprogress.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

int soakEdits = 1000;
int latencyEdits = 100;
const char* only = nullptr;

bool part(const char* name) { return !only || std::strcmp(only, name) == 0; }

void printLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Resident memory in kilobytes.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QByteArray sceneJson(int width, int height)
{
    return QStringLiteral(R"({
  "settings": {"size": [%1, %2], "camera": "cam", "render": {"samples": [2, 2]}},
  "backdrop": [0.05, 0.05, 0.08],
  "materials": [{"name": "floor", "shader": "matte", "color": [0.8, 0.8, 0.75]},
                {"name": "paint", "shader": "plastic", "color": [0.85, 0.15, 0.1],
                 "parameters": {"Kd": 0.6, "Ks": 0.5, "roughness": 0.1}},
                {"name": "blue", "shader": "matte", "color": [0.2, 0.35, 0.85]}],
  "nodes": [{"name": "ground", "type": "plane", "size": 12, "material": "floor"},
            {"name": "ball", "type": "sphere", "radius": 0.8, "material": "paint",
             "transform": {"translate": [-1.2, 0.8, 0]}},
            {"name": "box", "type": "box", "size": 1.2, "material": "blue",
             "transform": {"translate": [1.4, 0.6, 0], "rotate": [0, 30, 0]}}],
  "lights": [{"name": "key", "type": "spot", "intensity": 60, "cone": 60, "penumbra": 8,
              "transform": {"translate": [3, 7, 4], "lookAt": [0, 0, 0]}},
             {"name": "fill", "type": "point", "intensity": 10, "transform": {"translate": [-4, 3, 3]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "off",
               "transform": {"translate": [0, 3.5, 8], "lookAt": [0, 0.6, 0]}}]
})")
        .arg(width)
        .arg(height)
        .toUtf8();
}

// n edits that each change what the render shows; with moves, a node moved every hundredth.
QList<VexoEdit> script(int n, bool moves)
{
    QJsonArray edits;
    bool fillOn = true;
    bool warm = false;
    QString added;
    for (int i = 0; i < n; ++i) {
        QJsonObject e;
        if (moves && i % 100 == 99) {
            e = {{"kind", "move"}, {"node", "box"}, {"translate", QJsonArray{0, i % 200 == 99 ? 0.1 : -0.1, 0}}};
        } else {
            switch (i % 6) {
            case 0:
                e = {{"kind", "light"}, {"light", "key"}, {"intensity", 40 + i % 50}};
                break;
            case 1:
                warm = !warm;
                e = {{"kind", "light"}, {"light", "key"}, {"color", QJsonArray{1, warm ? 0.5 : 0.9, 0.6}}};
                break;
            case 2:
                fillOn = !fillOn;
                e = {{"kind", "light"}, {"light", "fill"}, {"on", fillOn}};
                break;
            case 3:
                e = {{"kind", "orbit"}, {"degrees", i % 2 ? 2 : -2}, {"pivot", QJsonArray{0, 0.6, 0}}};
                break;
            case 4:
                e = {{"kind", "material"},
                     {"material", "paint"},
                     {"color", QJsonArray{0.2 + 0.6 * ((i / 6) % 2), 0.2, 0.3}}};
                break;
            case 5:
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
        }
        edits.append(e);
    }
    QString error;
    auto read = VexoEditScript::readJson(QJsonDocument(QJsonObject{{"edits", edits}}).toJson(), QString(), &error);
    if (!read)
        std::fprintf(stderr, "bench_ipr: %s\n", qPrintable(error));
    return read.value_or(QList<VexoEdit>());
}

struct Played
{
    bool ok = false;
    QList<VexoIprEditResult> results;
    int restarts = 0;
    long residentAfterHundred = -1;
    long residentAtEnd = -1;
};

Played play(int width, int height, const QList<VexoEdit>& edits)
{
    Played out;
    vxScene->clear();
    QString error;
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readJson(sceneJson(width, height), QString(), &error);
    if (!scene) {
        std::fprintf(stderr, "bench_ipr: %s\n", qPrintable(error));
        return out;
    }
    VxRenderOptions options;
    scene->renderSettings().applyTo(options);
    vxScene->setActiveCamera(scene->activeCamera());
    VexoEditTarget target(std::move(scene));
    VxDelightRenderer renderer;
    vxApp->getRenderMgr()->addRenderer(&renderer);
    {
        VexoIprSession::Settings how;
        int settled = 0;
        how.report = [&](const QString& line) {
            if (line.startsWith(QLatin1String("edit ")) && ++settled == 100)
                out.residentAfterHundred = residentKb();
        };
        VexoIprSession session(&renderer, &target, options, how);
        out.ok = session.run(edits, &error) == VexoIprSession::Done;
        if (!out.ok)
            std::fprintf(stderr, "bench_ipr: %s\n", qPrintable(error));
        out.residentAtEnd = residentKb();
        out.results = session.results();
        out.restarts = session.restarts();
    }
    vxApp->getRenderMgr()->removeRenderer(&renderer);
    vxScene->setActiveCamera(nullptr);
    vxScene->clear();
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void latencyRow(int width, int height)
{
    const Played p = play(width, height, script(latencyEdits, false));
    std::vector<double> first, last;
    for (const VexoIprEditResult& r : p.results) {
        if (r.firstBucketMs >= 0)
            first.push_back(r.firstBucketMs);
        if (r.lastPassMs >= 0)
            last.push_back(r.lastPassMs);
    }
    std::printf("  %4d x %-5d %6d %12.1f %12.1f %12.1f %12.1f\n", width, height, int(first.size()),
                percentile(first, 0.5), percentile(first, 0.95), percentile(last, 0.5), percentile(last, 0.95));
}

// Waits with events processed until done() holds; false after the time.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void windowDrags(int drags)
{
    vxScene->clear();
    QString error;
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readJson(sceneJson(640, 480), QString(), &error);
    if (!scene) {
        std::fprintf(stderr, "bench_ipr: %s\n", qPrintable(error));
        return;
    }
    VxRenderOptions* options = vxApp->getRenderMgr()->getRenderOptions();
    scene->renderSettings().applyTo(*options);
    VxDelightRenderer renderer;
    vxApp->getRenderMgr()->addRenderer(&renderer);
    std::vector<double> shown;
    {
        VexoMainWindow window(&renderer, scene.get());
        window.resize(1100, 720);
        window.show();
        VexoRenderView* view = window.view();
        setIPRUpdateInterval(1000);
        window.startIPR();
        auto still = [&] {
            // Refined: the image has not changed for half a second.
            QImage last = view->image();
            QElapsedTimer quiet;
            quiet.start();
            return waitFor(
                [&] {
                    if (view->image() != last) {
                        last = view->image();
                        quiet.restart();
                    }
                    return !last.isNull() && quiet.elapsed() > 500;
                },
                60000);
        };
        for (int i = 0; i < drags && window.isIPRRendering() && still(); ++i) {
            const QImage before = view->image();
            const QPointF from(300, 300), to(i % 2 ? 270 : 330, 300);
            QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
            QApplication::sendEvent(view, &move);
            QApplication::sendEvent(view, &release);
            QElapsedTimer clock;
            clock.start();
            if (waitFor([&] { return view->image() != before; }, 60000))
                shown.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        window.stopIPR();
        setIPRUpdateInterval(20);
    }
    vxApp->getRenderMgr()->removeRenderer(&renderer);
    vxScene->clear();
    std::printf("\nvexo window, IPR at 640 x 480, debounce 1000 ms: %d drags shown of %d\n", int(shown.size()), drags);
    std::printf("  release to the view's first change: median %.1f ms, 95th percentile %.1f ms\n",
                percentile(shown, 0.5), percentile(shown, 0.95));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int vxRunTestSuite(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--edits") == 0)
            soakEdits = std::max(100, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--latency-edits") == 0)
            latencyEdits = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[++i];
    }
    // Lines as they come, even into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    VxProgress::setDrawing(false);
    vxApp->setConsoleOutput(false);
    setIPRUpdateInterval(20);
    std::printf("interactive rendering through vexo's session, debounce 20 ms\n");
    printLoad("at the start");

    int failed = 0;
    if (part("soak")) {
        const QList<VexoEdit> edits = script(soakEdits, true);
        const Played p = play(160, 120, edits);
        int lost = 0, reached = 0;
        for (const VexoIprEditResult& r : p.results) {
            lost += r.lost ? 1 : 0;
            reached += r.lastPassMs >= 0 ? 1 : 0;
        }
        const double growth = p.residentAfterHundred > 0 ? 100.0 * double(p.residentAtEnd - p.residentAfterHundred) /
                                                               double(p.residentAfterHundred)
                                                         : 0;
        std::printf("\nsoak: %d edits at 160 x 120, %d restarts\n", int(edits.size()), p.restarts);
        std::printf("  reached the render %d, lost %d (target 0)\n", reached, lost);
        std::printf("  resident memory after 100 edits %ld kB, after the last %ld kB: %+.1f%% (target within 10%%)\n",
                    p.residentAfterHundred, p.residentAtEnd, growth);
        failed += p.ok && lost == 0 ? 0 : 1;
    }
    if (part("latency")) {
        std::printf(
            "\nlatency over %d edits, ms from the end of the debounce (target: first bucket p95 <= 50 at 640 x 480)\n",
            latencyEdits);
        std::printf("  %-12s %6s %12s %12s %12s %12s\n", "size", "edits", "first p50", "first p95", "last p50",
                    "last p95");
        latencyRow(640, 480);
        latencyRow(1920, 1080);
    }
    if (part("window"))
        windowDrags(20);
    printLoad("at the end");
    setIPRUpdateInterval(1000);
    return failed == 0 ? 0 : 1;
}
