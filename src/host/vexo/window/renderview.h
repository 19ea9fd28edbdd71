#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

class QTimer;
class VxRenderData;

// Shows the image of a render as its buckets arrive, the latest ones
// outlined. The wheel zooms about the cursor, a drag pans; with the region
// tool on, a drag draws the region of the next render instead.
class VexoRenderView : public QWidget
{
    Q_OBJECT

public:
    explicit VexoRenderView(QWidget* parent = nullptr);
    ~VexoRenderView() override;

    void beginImage(const QSize& size);
    void addBlock(const VxRenderData& block);
    void endImage();
    QImage image() const { return m_image; }
    // Where a pixel of the image is drawn, in the view's coordinates.
    QRectF imageRect() const;

    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    // 1:1, the image centred.
    void resetView();

    // In orbit mode (an interactive render) a drag turns the camera and the
    // wheel moves it nearer or farther, instead of panning and zooming.
    void setOrbitMode(bool on);
    bool isOrbitMode() const { return m_orbitMode; }

    void setRegionTool(bool on);
    bool isRegionTool() const { return m_regionTool; }
    // In image pixels, corners inclusive, within the image; null when none is drawn.
    QRect region() const { return m_region; }
    void clearRegion();

Q_SIGNALS:
    void regionChanged(const QRect& region);
    // Orbit mode: the drag's move in view pixels; the wheel's steps (positive: nearer).
    void orbitDragged(double dx, double dy);
    void dollied(double steps);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    QPointF toImage(const QPointF& viewPoint) const;
    QRect dragRegion(const QPointF& from, const QPointF& to) const;

    struct Arrival
    {
        QRect rect;
        qint64 at;
    };

    QImage m_image;
    double m_zoom = 1.0;
    QPointF m_pan;
    bool m_regionTool = false;
    bool m_orbitMode = false;
    QRect m_region;
    bool m_dragging = false;
    QPointF m_dragStart;
    QPointF m_dragLast;
    QList<Arrival> m_arrivals;
    QElapsedTimer m_clock;
    QTimer* m_fade;
};
