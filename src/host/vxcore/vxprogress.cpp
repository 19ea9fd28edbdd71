/*
 * Counts work done and shows it on standard error as a line of text or a bar. Workers touch only
 * the atomic counter and the cancel flag, while drawing is kept to the main thread. The
 * constructor draws the first state, update() redraws at a limited rate and the destructor draws
 * the final one. One cancel flag serves all progress objects.
 */
#include "vxprogress.h"

#include <QList>
#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {
std::atomic<bool> cancelled{false};
std::atomic<int> drawing{-1}; // -1: decide from the terminal
// In order of creation, and without a lock.
QList<const VxProgress*> alive;

// The terminal is the host's: only its main thread draws, so that lines never interleave.
bool shouldDraw()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    int d = drawing.load();
    // The terminal is asked once and the answer kept; setDrawing() can override it at any time.
    if (d < 0) {
        d = isatty(fileno(stderr)) ? 1 : 0;
        drawing = d;
    }
    return d == 1;
}
} // namespace

VxProgress::VxProgress(const QString& text, qint64 steps, bool canCancel, bool showBar)
    : m_text(text), m_steps(steps > 0 ? steps : 0), m_canCancel(canCancel), m_showBar(showBar)
{
    // The timer starts before the first draw, so the next redraw waits a full interval.
    m_sinceDraw.start();
    alive.append(this);
    if (shouldDraw())
        draw(false);
}

VxProgress::~VxProgress()
{
    alive.removeOne(this);
    if (shouldDraw())
        draw(true);
}

void VxProgress::step(qint64 count) { m_done.fetch_add(count, std::memory_order_relaxed); }

void VxProgress::update()
{
    // Work without a bar shows its text once, when it starts.
    if (!m_showBar || m_steps == 0)
        return;
    // shouldDraw() comes first because the drawn count and the timer are not atomic and belong to
    // the main thread.
    if (shouldDraw() && getDone() != m_drawnDone && m_sinceDraw.elapsed() >= drawInterval) {
        m_sinceDraw.restart();
        draw(false);
    }
}

void VxProgress::update(qint64 done)
{
    m_done.store(done, std::memory_order_relaxed);
    update();
}

bool VxProgress::isCancelled() const { return m_canCancel && cancelled.load(); }

void VxProgress::cancelAll() { cancelled = true; }
void VxProgress::resetCancel() { cancelled = false; }
void VxProgress::setDrawing(bool on) { drawing = on ? 1 : 0; }
const VxProgress* VxProgress::current() { return alive.isEmpty() ? nullptr : alive.last(); }

void VxProgress::draw(bool last)
{
    const QByteArray text = m_text.toLocal8Bit();
    // Also keeps a step count of 0 away from the divisions below.
    if (!m_showBar || m_steps == 0) {
        if (!last)
            std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    // The count is remembered unclamped, to match what update() compares. Drawing uses the clamped
    // one: 50 of 200 fills 7 of 30 cells and shows 25%, and 250 of 200 shows 100%.
    m_drawnDone = getDone();
    const qint64 done = qMin(m_drawnDone, m_steps);
    const int width = 30;
    const int filled = int(done * width / m_steps);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    // The carriage return overwrites the previous bar; only the last draw ends the line.
    std::fprintf(stderr, "\r[%s] %3d%% %s%s", bar, int(done * 100 / m_steps), text.constData(), last ? "\n" : "");
    std::fflush(stderr);
}
