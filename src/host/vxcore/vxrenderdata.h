#pragma once

#include "vxcore_export.h"

#include <QByteArray>

// One block of a rendered image: its place in the image and 4 bytes per pixel
// (r, g, b, a), rows top to bottom. Copies share the pixels until one of them
// changes them, so a copy is cheap and still a copy.
class VXCORE_EXPORT VxRenderData
{
public:
    VxRenderData() = default;
    VxRenderData(int x, int y, int width, int height);

    int getX() const { return m_x; }
    void setX(int x) { m_x = x; }
    int getY() const { return m_y; }
    void setY(int y) { m_y = y; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    void setPosition(int x, int y);

    // Null for an empty block.
    const uchar* data() const { return m_pixels.isEmpty() ? nullptr : reinterpret_cast<const uchar*>(m_pixels.constData()); }
    uchar* data() { return m_pixels.isEmpty() ? nullptr : reinterpret_cast<uchar*>(m_pixels.data()); }
    int getByteCount() const { return m_pixels.size(); }
    bool isNull() const { return m_pixels.isEmpty(); }

private:
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    QByteArray m_pixels;
};
