#pragma once

#include "vxcore_export.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>

// A unit of work the host shows progress for. step() and update(done) may be
// called from any thread; the host draws only on its main thread, where
// update() redraws a few times a second at most. On a terminal the host
// draws a bar on standard error. A user's cancel (Ctrl-C in the host
// application) is seen through isCancelled().
class VXCORE_EXPORT VxProgress
{
public:
    // steps 0 means the amount of work is unknown. canCancel: the user may cancel
    // this work; showBar: it gets a bar of its own rather than only its text.
    VxProgress(const QString& text, qint64 steps, bool canCancel, bool showBar);
    ~VxProgress();

    QString getText() const { return m_text; }
    qint64 getSteps() const { return m_steps; }
    qint64 getDone() const { return m_done.load(std::memory_order_relaxed); }

    void step(qint64 count = 1);
    // Redraws, on the main thread, unless it drew less than drawInterval ago
    // or nothing changed since; with a value, first sets how much is done.
    void update();
    void update(qint64 done);
    bool isCancelled() const;

    // Cancels every progress that can be cancelled, now and until resetCancel().
    static void cancelAll();
    static void resetCancel();
    // Whether progress is drawn on the terminal (by default: when standard error is one).
    static void setDrawing(bool on);
    // The innermost progress alive, for a window that shows it; null when none is.
    // Progress objects are made and destroyed on the host's main thread, and so is this asked.
    static const VxProgress* current();
    static const int drawInterval = 200; // ms

private:
    VxProgress(const VxProgress&) = delete;
    VxProgress& operator=(const VxProgress&) = delete;
    void draw(bool last);

    QString m_text;
    qint64 m_steps;
    bool m_canCancel;
    bool m_showBar;
    std::atomic<qint64> m_done{0};
    QElapsedTimer m_sinceDraw;
    qint64 m_drawnDone = -1;
};
