#include "iprsession.h"

#include "imagehandler.h"
#include "scenefile.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxiprrenderhandler.h"
#include "vxrenderer.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include "vx3delightdll.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// The steady clock keeps differences right when the wall clock is changed. The values have meaning
// only against each other, and -1 marks a moment that has not come.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives -1 when either moment is unset, so a missing time is not taken for a short one. From
// 1000000 to 3500000 ns it gives 2.5.
double msBetween(qint64 from, qint64 to) { return from < 0 || to < 0 ? -1.0 : double(to - from) / 1e6; }

// A render that went quiet for this long has nothing more on its way.
constexpr qint64 quietNs = 200 * 1000 * 1000;

// What the renderer's threads tell of the buckets of the running render.
struct Deliveries
{
    // Guards every field below: observeDelivery writes them on the renderer's threads while the
    // session reads and resets them.
    std::mutex lock;
    long observed = 0; // buckets delivered since the render started
    int newestGeneration = -1;
    qint64 newestCompleteNs = -1; // when the newest generation's last pass completed
    qint64 lastBucketNs = -1;
    // INT_MAX lets no generation count as later, so firstAboveNs stays unset until start or an
    // update puts a real generation here.
    int watchedAbove = INT_MAX; // the generation an update started from
    qint64 firstAboveNs = -1;   // the first bucket of a later generation

    void reset()
    {
        std::lock_guard<std::mutex> hold(lock);
        observed = 0;
        newestGeneration = -1;
        newestCompleteNs = -1;
        lastBucketNs = -1;
        watchedAbove = INT_MAX;
        firstAboveNs = -1;
    }
};

// The user pointer is the Deliveries that run gave to setDeliveryObserver. The time is taken
// before the lock, so waiting for the lock does not shift the measured moment.
void observeDelivery(void* user, int generation, int pass, int passes, bool passComplete)
{
    auto* d = static_cast<Deliveries*>(user);
    const qint64 now = nowNs();
    std::lock_guard<std::mutex> hold(d->lock);
    ++d->observed;
    d->lastBucketNs = now;
    // A newer generation voids the completion of the one before: after generation 4 has completed,
    // the first bucket of 5 sets the time back to -1 until 5 finishes its own last pass.
    if (generation > d->newestGeneration) {
        d->newestGeneration = generation;
        d->newestCompleteNs = -1;
    }
    if (generation > d->watchedAbove && d->firstAboveNs < 0)
        d->firstAboveNs = now;
    // Late buckets of an older generation count in observed but complete nothing. With newest
    // generation 5, a bucket of generation 4 in pass 8 of 8 leaves the time alone.
    if (generation == d->newestGeneration && passComplete && pass >= passes)
        d->newestCompleteNs = now;
}

// One run of the interactive render's update, and what it brought.
struct Update
{
    qint64 startNs = -1; // its timer fired: the debounce ended
    qint64 endNs = -1;
    int baseline = -1; // the newest generation when it started
    QList<int> edits;
    qint64 firstAtHandlerNs = -1;
    // It sent edits into the render (or the render starts again), so a newer generation comes.
    bool sent = true;
    bool settled = false;
};

// One edit of the script as it is played.
struct PlayedEdit
{
    qint64 appliedNs = -1;
    qint64 updateStartNs = -1;
    qint64 firstAtHandlerNs = -1;
};

// Counts the edit blocks the renderer receives while it lives, through its
// call trace (left as it was found).
class EditBlockCount
{
public:
    explicit EditBlockCount(VxRenderer* renderer) : m_dll(qobject_cast<Vx3DelightDll*>(renderer))
    {
        if (!m_dll)
            return;
        m_wasTracing = m_dll->isTraceEnabled();
        m_before = m_dll->traceLines().size();
        if (!m_wasTracing)
            m_dll->enableTrace(true);
    }
    ~EditBlockCount()
    {
        if (!m_dll || m_wasTracing)
            return;
        m_dll->enableTrace(false);
        if (m_before == 0)
            m_dll->clearTrace();
    }
    // Without the renderer's trace every update counts as one that sent edits.
    int blocks() const
    {
        if (!m_dll)
            return 1;
        const std::vector<std::string> lines = m_dll->traceLines();
        int n = 0;
        for (size_t i = m_before; i < lines.size(); ++i)
            n += lines[i].size() >= 8 && lines[i].compare(lines[i].size() - 8, 8, " EditEnd") == 0 ? 1 : 0;
        return n;
    }

private:
    Vx3DelightDll* m_dll;
    bool m_wasTracing = false;
    size_t m_before = 0;
};

} // namespace

class VexoIprSession::Private : public QObject
{
public:
    VxRenderer* renderer;
    VexoEditTarget* target;
    // Held by reference, unlike settings: the caller's options must outlive the session, and each
    // start reads them as they are then.
    const VxRenderOptions& options;
    Settings settings;

    // Declared before handler, which keeps a pointer to it: members are destroyed in reverse
    // order, so the handler goes first.
    VexoImageWriter writer;
    std::unique_ptr<VxRenderHandler> handler;
    // Not owned. The QPointer turns null when the object is deleted, and stop checks for that
    // before it calls it.
    QPointer<VxIPRRenderHandler> ipr;
    Deliveries deliveries;
    QTimer tick;
    // Compared with deliveries.observed, so start sets both back to zero. It has no lock, so
    // blocks must arrive on the thread that runs the session.
    long blocksAtHandler = 0;
    qint64 lastBlockNs = -1;

    QList<Update> updates;
    QList<PlayedEdit> played;
    QList<VexoIprEditResult> results;
    QList<int> waiting; // edits applied, no update yet
    bool restartPending = false;
    int restarts = 0;
    int snapshots = 0;
    QString failure;

    Private(VxRenderer* r, VexoEditTarget* t, const VxRenderOptions& o, const Settings& s)
        : renderer(r), target(t), options(o), settings(s), writer(QString(), o.getImageSize(), 0, false, QRect())
    {}

    bool cancelRequested() const { return settings.cancelled && settings.cancelled(); }

    void say(const QString& line)
    {
        if (settings.report)
            settings.report(line);
    }

    bool start();
    void stop();
    void restart();
    bool pump(Outcome* outcome);
    void followUpdates();
    void settle(Update& u, qint64 refinedNs);
    bool waitSettled(Outcome* outcome);
    bool waitSeconds(double seconds, Outcome* outcome);
    void blockArrived();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

namespace {

// The host's render handler of the interactive render: the image, and each
// block's arrival told to the session.
class IprHandler : public VexoRenderHandler<VxRenderHandler>
{
public:
    IprHandler(VexoImageWriter* writer, std::function<void()> arrived)
        : VexoRenderHandler<VxRenderHandler>(writer), m_arrived(std::move(arrived))
    {}
    void receiveBlock(const VxRenderData& block) override
    {
        // The writer gets the block before it is counted, because settle may save the image as
        // soon as the counts agree.
        VexoRenderHandler<VxRenderHandler>::receiveBlock(block);
        m_arrived();
    }

private:
    std::function<void()> m_arrived;
};

} // namespace

void VexoIprSession::Private::blockArrived()
{
    ++blocksAtHandler;
    lastBlockNs = nowNs();
    // An update notes the time of one block, its first; the blocks after it are just counted.
    if (updates.isEmpty() || updates.last().settled || updates.last().firstAtHandlerNs >= 0)
        return;
    // The block's own generation is not looked at here. It counts as the update's first once the
    // renderer has delivered a bucket above the generation the update started from.
    std::lock_guard<std::mutex> hold(deliveries.lock);
    if (deliveries.firstAboveNs >= 0)
        updates.last().firstAtHandlerNs = lastBlockNs;
}

// The debounce of the interactive render ends when its context's update
// timer fires; the update runs inside the timer's event.
bool VexoIprSession::Private::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Timer)
        return false;
    auto* timer = qobject_cast<QTimer*>(watched);
    if (!timer || !timer->parent() || qstrcmp(timer->parent()->metaObject()->className(), "VxDelightIPRContext") != 0 ||
        static_cast<QTimerEvent*>(event)->timerId() != timer->timerId())
        return false;
    Update u;
    u.startNs = nowNs();
    qint64 firstAboveBefore = -1;
    {
        std::lock_guard<std::mutex> hold(deliveries.lock);
        u.baseline = deliveries.newestGeneration;
        firstAboveBefore = deliveries.firstAboveNs;
        deliveries.watchedAbove = u.baseline;
        deliveries.firstAboveNs = -1;
    }
    // An update that starts before the last one refined takes its edits over.
    std::optional<Update> overtaken;
    if (!updates.isEmpty() && !updates.last().settled) {
        overtaken = updates.last();
        u.edits = updates.last().edits;
        updates.last().edits.clear();
        updates.last().settled = true;
    }
    const QList<int> own = waiting;
    u.edits += waiting;
    waiting.clear();
    updates.append(u);
    int blocks = 0;
    const QPointer<QTimer> guard(timer);
    {
        const EditBlockCount count(renderer);
        timer->event(event);
        blocks = count.blocks();
    }
    // An update that put itself off (the render is paused) runs again.
    const bool putOff = guard && guard->isActive();
    if (updates.isEmpty())
        return true;
    Update& ran = updates.last();
    ran.endNs = nowNs();
    for (int e : qAsConst(ran.edits))
        if (played[e].updateStartNs < 0)
            played[e].updateStartNs = ran.startNs;
    // An update that sent nothing leaves the image as it was: its edits are
    // shown already, or once the update it overtook has refined.
    if (blocks > 0 || restartPending || putOff)
        return true;
    for (int e : own)
        results[e].unchanged = true;
    if (!overtaken) {
        ran.sent = false;
        return true;
    }
    ran.baseline = overtaken->baseline;
    ran.sent = overtaken->sent;
    ran.firstAtHandlerNs = overtaken->firstAtHandlerNs;
    std::lock_guard<std::mutex> hold(deliveries.lock);
    deliveries.watchedAbove = ran.baseline;
    if (firstAboveBefore >= 0)
        deliveries.firstAboveNs = firstAboveBefore;
    return true;
}

bool VexoIprSession::Private::start()
{
    VxCamera* camera = vxScene->getActiveCamera();
    if (!camera) {
        failure = QStringLiteral("the scene has no active camera");
        return false;
    }
    ipr = renderer->getIPRRenderHandler();
    if (!ipr) {
        failure = QStringLiteral("the renderer offers no interactive render");
        return false;
    }
    if (!handler) {
        handler = std::make_unique<IprHandler>(&writer, [this] { blockArrived(); });
        // The render could not take an update: started again once the update is over.
        // Known as the update returns, so that the update is not taken for one that sent nothing.
        QObject::connect(
            ipr, &VxIPRRenderHandler::unsupportedEdit, this, [this] { restartPending = true; }, Qt::DirectConnection);
    }
    handler->setImageSize(options.getImageSize());
    if (VxBackdrop* backdrop = vxScene->getBackdrop())
        handler->setBackgroundColor(backdrop->getColor());
    deliveries.reset();
    {
        std::lock_guard<std::mutex> hold(deliveries.lock);
        deliveries.watchedAbove = -1;
    }
    blocksAtHandler = 0;
    if (!ipr->render(handler.get(), camera, options)) {
        // A Ctrl-C during the start (while textures are prepared) cancels it: no failure of its own.
        if (!cancelRequested())
            failure = QStringLiteral("the interactive render did not start");
        return false;
    }
    // The start is an update of its own: its first image.
    Update u;
    u.startNs = u.endNs = nowNs();
    updates.append(u);
    return true;
}

void VexoIprSession::Private::stop()
{
    if (ipr && ipr->isRendering())
        ipr->stopRendering();
}

void VexoIprSession::Private::restart()
{
    restartPending = false;
    ++restarts;
    QStringList names;
    if (!updates.isEmpty())
        for (int e : qAsConst(updates.last().edits)) {
            results[e].restarted = true;
            names << results[e].edit;
        }
    say(QStringLiteral("the interactive render cannot take %1; restarting it")
            .arg(names.isEmpty() ? QStringLiteral("the last change") : names.join(QStringLiteral(", "))));
    stop();
    // The edits are shown by the new render, measured from the update that asked for it.
    qint64 startNs = -1;
    QList<int> edits;
    if (!updates.isEmpty()) {
        startNs = updates.last().startNs;
        edits = updates.last().edits;
        updates.last().settled = true;
    }
    if (!start())
        return;
    updates.last().edits = edits;
    if (startNs >= 0)
        updates.last().startNs = updates.last().endNs = startNs;
}

void VexoIprSession::Private::settle(Update& u, qint64 refinedNs)
{
    u.settled = true;
    QString image;
    // Only an update that refined brings an image of its own.
    if (u.sent && !settings.snapshots.isEmpty()) {
        image = QDir(settings.snapshots).filePath(QStringLiteral("%1.png").arg(snapshots, 3, 10, QLatin1Char('0')));
        QString why;
        if (VexoImageWriter::save(writer.image(), image, &why))
            ++snapshots;
        else if (failure.isEmpty())
            failure = QStringLiteral("cannot write %1: %2").arg(image, why);
    }
    if (u.edits.isEmpty()) {
        say(QStringLiteral("first image: first bucket %1 ms, last pass %2 ms after the start%3")
                .arg(msBetween(u.endNs, u.firstAtHandlerNs), 0, 'f', 1)
                .arg(msBetween(u.endNs, refinedNs), 0, 'f', 1)
                .arg(image.isEmpty() ? QString() : QStringLiteral(", ") + image));
        return;
    }
    for (int e : qAsConst(u.edits)) {
        PlayedEdit& p = played[e];
        VexoIprEditResult& r = results[e];
        const QString shown = image.isEmpty() ? QString() : QStringLiteral(", ") + image;
        if (r.unchanged) {
            say(QStringLiteral("edit %1 (%2): its update sent nothing, the image shows it already%3")
                    .arg(e + 1)
                    .arg(r.edit, shown));
            continue;
        }
        const qint64 first = p.firstAtHandlerNs >= 0 ? p.firstAtHandlerNs : u.firstAtHandlerNs;
        r.firstBucketMs = msBetween(p.updateStartNs, first);
        r.lastPassMs = msBetween(p.updateStartNs, refinedNs);
        say(QStringLiteral("edit %1 (%2): first bucket %3 ms, last pass %4 ms%5%6")
                .arg(e + 1)
                .arg(r.edit)
                .arg(r.firstBucketMs, 0, 'f', 1)
                .arg(r.lastPassMs, 0, 'f', 1)
                .arg(r.restarted ? QStringLiteral(" (restarted)") : QString())
                .arg(shown));
    }
}

// Settles the newest update once its newest generation has refined and every
// bucket of it reached the handler.
void VexoIprSession::Private::followUpdates()
{
    if (updates.isEmpty() || restartPending)
        return;
    Update& u = updates.last();
    if (u.settled || u.endNs < 0)
        return;
    if (!u.sent) {
        settle(u, -1);
        return;
    }
    const qint64 now = nowNs();
    qint64 refined = -1;
    long observed = 0;
    {
        std::lock_guard<std::mutex> hold(deliveries.lock);
        if (u.firstAtHandlerNs >= 0)
            for (int e : qAsConst(u.edits))
                if (played[e].firstAtHandlerNs < 0)
                    played[e].firstAtHandlerNs = u.firstAtHandlerNs;
        const bool newer = deliveries.newestGeneration > u.baseline;
        const qint64 complete = deliveries.newestCompleteNs;
        // A generation that completed while the update still ran may have been overtaken by the update's own
        // later edit; a render that stays quiet after it has not been.
        if (newer && complete >= 0 && (complete > u.endNs || now - deliveries.lastBucketNs > quietNs))
            refined = complete;
        observed = deliveries.observed;
    }
    if (refined < 0)
        return;
    // Every bucket the renderer delivered has reached the handler, or none came for a while.
    if (blocksAtHandler < observed && now - std::max(lastBlockNs, refined) < quietNs)
        return;
    settle(u, lastBlockNs > refined ? lastBlockNs : refined);
}

bool VexoIprSession::Private::pump(Outcome* outcome)
{
    // The tick wakes the wait at least every few milliseconds.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (restartPending && !cancelRequested())
        restart();
    if (cancelRequested()) {
        *outcome = Cancelled;
        return false;
    }
    if (!failure.isEmpty()) {
        *outcome = Failed;
        return false;
    }
    followUpdates();
    return true;
}

bool VexoIprSession::Private::waitSettled(Outcome* outcome)
{
    const qint64 since = nowNs();
    // Widened before the multiplication: the default 60000 ms is 60000000000 ns, more than a
    // 32-bit int holds.
    const qint64 limit = qint64(settings.timeoutMs) * 1000 * 1000;
    // Three things keep this waiting: edits that no update has taken, a restart asked for, and an
    // update that has not refined.
    while (!waiting.isEmpty() || restartPending || (!updates.isEmpty() && !updates.last().settled)) {
        if (!pump(outcome))
            return false;
        if (nowNs() - since <= limit)
            continue;
        // What is still waiting did not reach the render.
        QList<int> lost = waiting;
        // A timeout does not end the session: the edits are marked lost and forgotten here, and
        // the script goes on with the next one.
        waiting.clear();
        if (!updates.isEmpty() && !updates.last().settled) {
            lost += updates.last().edits;
            updates.last().settled = true;
        }
        for (int e : qAsConst(lost)) {
            results[e].lost = true;
            say(QStringLiteral("edit %1 (%2): did not reach the render within %3 s")
                    .arg(e + 1)
                    .arg(results[e].edit)
                    .arg(settings.timeoutMs / 1000.0));
        }
        if (lost.isEmpty()) {
            updates.last().settled = true;
            say(QStringLiteral("the render did not refine within %1 s").arg(settings.timeoutMs / 1000.0));
        }
        break;
    }
    return true;
}

bool VexoIprSession::Private::waitSeconds(double seconds, Outcome* outcome)
{
    const qint64 until = nowNs() + qint64(seconds * 1e9);
    // Pumps once even for a delay of zero, so cancelling and failures are noticed between edits.
    do {
        if (!pump(outcome))
            return false;
    } while (nowNs() < until);
    return true;
}

VexoIprSession::VexoIprSession(VxRenderer* renderer, VexoEditTarget* target, const VxRenderOptions& options,
                               const Settings& settings)
    : d(std::make_unique<Private>(renderer, target, options, settings))
{}

VexoIprSession::~VexoIprSession() = default;

VexoIprSession::Outcome VexoIprSession::run(const QList<VexoEdit>& edits, QString* error)
{
    Outcome outcome = Done;
    if (!d->settings.snapshots.isEmpty() && !QDir().mkpath(d->settings.snapshots)) {
        *error = QStringLiteral("cannot make the folder %1").arg(d->settings.snapshots);
        return Failed;
    }
    Vx3DelightDll::setDeliveryObserver(observeDelivery, &d->deliveries);
    QCoreApplication::instance()->installEventFilter(d.get());
    d->tick.start(5);
    bool going = d->start();
    if (!going)
        outcome = d->failure.isEmpty() ? Cancelled : Failed;
    if (going)
        going = d->waitSettled(&outcome);
    for (int i = 0; going && i < edits.size(); ++i) {
        const VexoEdit& edit = edits.at(i);
        if (!edit.afterPrevious)
            going = d->waitSettled(&outcome);
        if (going)
            going = d->waitSeconds(edit.delay, &outcome);
        if (!going)
            break;
        VexoIprEditResult result;
        result.edit = edit.describe();
        d->results.append(result);
        d->played.append(PlayedEdit());
        QString why;
        if (!d->target->apply(edit, &why)) {
            d->failure = why;
            outcome = Failed;
            break;
        }
        d->played.last().appliedNs = nowNs();
        d->waiting.append(i);
    }
    if (going)
        d->waitSettled(&outcome);
    d->stop();
    d->tick.stop();
    QCoreApplication::instance()->removeEventFilter(d.get());
    Vx3DelightDll::setDeliveryObserver(nullptr, nullptr);
    if (outcome == Failed)
        *error = d->failure;
    return outcome;
}

const QList<VexoIprEditResult>& VexoIprSession::results() const { return d->results; }
// Includes the first start and the restarts, since each successful start adds an entry.
int VexoIprSession::updates() const { return d->updates.size(); }
int VexoIprSession::restarts() const { return d->restarts; }
int VexoIprSession::snapshotsSaved() const { return d->snapshots; }
QImage VexoIprSession::image() const { return d->writer.image(); }
