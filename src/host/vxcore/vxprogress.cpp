#include "vxprogress.h"

#include <QList>

#include <cstdio>
#include <unistd.h>

namespace {
std::atomic<bool> cancelled{false};
std::atomic<int> drawing{-1}; // -1: decide from the terminal
int drawIntervalMs = 100;
QList<const VxProgress*> alive;

bool shouldDraw()
{
    int d = drawing.load();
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
    if (shouldDraw() && m_sinceDraw.elapsed() >= drawIntervalMs) {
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
    if (!m_showBar || m_steps == 0) {
        if (!last)
            std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    const qint64 done = qMin(getDone(), m_steps);
    const int width = 30;
    const int filled = int(done * width / m_steps);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%% %s%s", bar, int(done * 100 / m_steps), text.constData(), last ? "\n" : "");
    std::fflush(stderr);
}
