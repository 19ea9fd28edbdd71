/*
 * Collects the blocks of a render into one RGBA image and paints it with zoom, pan, fading
 * outlines and a region rectangle. beginImage must come before addBlock, which drops blocks while
 * there is no image; endImage removes the outlines but keeps the picture. Painting and mouse
 * handling share one mapping: imageRect places the image from zoom and pan, and toImage inverts
 * it. Mouse input goes one of three ways, with orbit mode taking precedence over the region tool
 * and that over panning. In orbit mode the view itself stays put and just emits signals for its
 * owner to act on.
 */
#include "renderview.h"

#include "vxrenderdata.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// How long an arrived bucket stays outlined: about the time the renderer's
// threads take over their next buckets, so the outlines follow the work.
const qint64 outlineMs = 250;
const QColor background(48, 48, 52);
} // namespace

VexoRenderView::VexoRenderView(QWidget* parent) : QWidget(parent), m_fade(new QTimer(this))
{
    setObjectName(QStringLiteral("VexoRenderView"));
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
    m_clock.start();
    // Ticking at half the lifetime means every 125 ms, so an outline goes at the first tick after
    // its age passes 250 ms, normally by about 375 ms.
    m_fade->setInterval(int(outlineMs / 2));
    connect(m_fade, &QTimer::timeout, this, [this]() {
        const qint64 now = m_clock.elapsed();
        m_arrivals.erase(std::remove_if(m_arrivals.begin(), m_arrivals.end(),
                                        [now](const Arrival& a) { return now - a.at > outlineMs; }),
                         m_arrivals.end());
        // The timer rests while nothing is outlined; the next addBlock starts it again.
        if (m_arrivals.isEmpty())
            m_fade->stop();
        update();
    });
}

VexoRenderView::~VexoRenderView() = default;

QSize VexoRenderView::sizeHint() const { return m_image.isNull() ? QSize(640, 480) : m_image.size() + QSize(40, 40); }

void VexoRenderView::beginImage(const QSize& size)
{
    // At an unchanged size the old pixels stay and new blocks overwrite them, so a restarted
    // render does not flash empty. A new QImage has undefined contents, hence the fill.
    if (m_image.size() != size) {
        m_image = QImage(size, QImage::Format_RGBA8888);
        m_image.fill(Qt::transparent);
    }
    m_arrivals.clear();
    update();
}

void VexoRenderView::addBlock(const VxRenderData& block)
{
    if (block.isNull() || m_image.isNull())
        return;
    const QRect blockRect(block.getX(), block.getY(), block.getWidth(), block.getHeight());
    // Clipping keeps the copy inside the image. A 16 pixel wide block at x = 60 in a 64 pixel wide
    // image has a target of columns 60 to 63, so 16 bytes are copied per row. With no overlap the
    // loop does not run.
    const QRect target = blockRect & m_image.rect();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        // The source offset counts in the block's full width, not the clipped one, and skips the
        // rows and columns cut off at the top and left. Block rows are read as packed, 4 bytes per
        // pixel.
        const uchar* from = block.data() + ((y - block.getY()) * block.getWidth() + (target.left() - block.getX())) * 4;
        std::memcpy(m_image.scanLine(y) + target.left() * 4, from, size_t(target.width()) * 4);
    }
    m_arrivals.append({target, m_clock.elapsed()});
    if (!m_fade->isActive())
        m_fade->start();
    update();
}

void VexoRenderView::endImage()
{
    m_arrivals.clear();
    m_fade->stop();
    update();
}

QRectF VexoRenderView::imageRect() const
{
    const QSizeF size = QSizeF(m_image.size()) * m_zoom;
    // Whole pixels at 1:1, so the view shows the image exactly as rendered.
    const QPointF centre(std::floor((width() - size.width()) / 2.0), std::floor((height() - size.height()) / 2.0));
    return QRectF(centre + m_pan, size);
}

void VexoRenderView::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 1.0 / 16.0, 32.0);
    update();
}

void VexoRenderView::resetView()
{
    m_zoom = 1.0;
    m_pan = QPointF();
    update();
}

void VexoRenderView::setOrbitMode(bool on)
{
    m_orbitMode = on;
    // A drag in progress ends here, so its remaining moves are not taken for the other mode.
    m_dragging = false;
    setCursor(on ? Qt::SizeAllCursor : m_regionTool ? Qt::CrossCursor : Qt::ArrowCursor);
}

void VexoRenderView::setRegionTool(bool on)
{
    m_regionTool = on;
    setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

void VexoRenderView::clearRegion()
{
    // Nothing is emitted when there was no region, so listeners hear of real changes only.
    if (m_region.isNull())
        return;
    m_region = QRect();
    update();
    Q_EMIT regionChanged(m_region);
}

QPointF VexoRenderView::toImage(const QPointF& viewPoint) const
{
    const QRectF r = imageRect();
    return (viewPoint - r.topLeft()) / m_zoom;
}

QRect VexoRenderView::dragRegion(const QPointF& from, const QPointF& to) const
{
    const QPointF a = toImage(from), b = toImage(to);
    // Min and max make the drag's direction irrelevant. Both corner pixels belong to the QRect: a
    // drag from x = 10.2 to 12.7 covers pixels 10 to 12, a width of 3.
    const QRect r(QPoint(int(std::floor(std::min(a.x(), b.x()))), int(std::floor(std::min(a.y(), b.y())))),
                  QPoint(int(std::floor(std::max(a.x(), b.x()))), int(std::floor(std::max(a.y(), b.y())))));
    return r & m_image.rect();
}

void VexoRenderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), background);
    if (m_image.isNull())
        return;
    const QRectF target = imageRect();
    // Smoothing is for shrinking only; at 1:1 and above pixels keep hard edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, m_zoom < 1.0);
    p.drawImage(target, m_image);

    auto toView = [&](const QRect& r) {
        return QRectF(target.topLeft() + QPointF(r.topLeft()) * m_zoom, QSizeF(r.size()) * m_zoom);
    };
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 200, 40), 1));
    // The half pixel inset puts the one pixel pen on pixel centres, inside the block's area.
    for (const Arrival& a : m_arrivals)
        p.drawRect(toView(a.rect).adjusted(0.5, 0.5, -0.5, -0.5));
    QRect shown = m_region;
    // During a drag the region being drawn stands in for the stored one, which changes on release.
    if (m_dragging && m_regionTool)
        shown = dragRegion(m_dragStart, m_dragLast);
    if (!shown.isNull()) {
        p.setPen(QPen(QColor(90, 200, 255), 1, Qt::DashLine));
        p.drawRect(toView(shown).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void VexoRenderView::wheelEvent(QWheelEvent* event)
{
    // A standard wheel notch is 120 units; finer devices give fractions of a step. Purely
    // horizontal scrolling gives 0 and is left alone.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0)
        return;
    if (m_orbitMode) {
        Q_EMIT dollied(steps);
        event->accept();
        return;
    }
    const QPointF at = event->position();
    // The image point must be taken before the zoom changes. For a 400 pixel wide image in a view
    // of that width, zooming to 1.25 moves the left edge to -50, so point 100 lands at 75 and the
    // pan gains 25.
    const QPointF before = toImage(at);
    setZoom(m_zoom * std::pow(1.25, steps));
    // Keep the pixel under the cursor where it was.
    m_pan += at - (imageRect().topLeft() + before * m_zoom);
    update();
    event->accept();
}

void VexoRenderView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)
        return;
    m_dragging = true;
    m_dragStart = m_dragLast = event->localPos();
}

void VexoRenderView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPointF moved = event->localPos() - m_dragLast;
    m_dragLast = event->localPos();
    if (m_orbitMode) {
        Q_EMIT orbitDragged(moved.x(), moved.y());
        return;
    }
    if (!m_regionTool)
        m_pan += moved;
    update();
}

void VexoRenderView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // The release can lie beyond the last move event, so this remainder is applied as well.
    const QPointF moved = event->localPos() - m_dragLast;
    m_dragLast = event->localPos();
    if (m_orbitMode) {
        if (!moved.isNull())
            Q_EMIT orbitDragged(moved.x(), moved.y());
        return;
    }
    if (!m_regionTool)
        m_pan += moved;
    if (m_regionTool) {
        // The click test adds horizontal and vertical travel in view pixels, whatever the zoom:
        // under 3 in total counts as a click. A drag wholly outside the image also yields a null
        // region.
        const QRect r = dragRegion(m_dragStart, m_dragLast);
        // A click without a drag clears the region.
        m_region = (m_dragLast - m_dragStart).manhattanLength() < 3 ? QRect() : r;
        Q_EMIT regionChanged(m_region);
    }
    update();
}
