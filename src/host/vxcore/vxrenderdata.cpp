/*
 * Sets up one image block with zeroed pixels, treating negative sizes as zero, and moves it.
 */
#include "vxrenderdata.h"

VxRenderData::VxRenderData(int x, int y, int width, int height)
    : m_x(x), m_y(y), m_width(width > 0 ? width : 0), m_height(height > 0 ? height : 0),
      m_pixels(m_width * m_height * 4, '\0')
{
}

void VxRenderData::setPosition(int x, int y)
{
    m_x = x;
    m_y = y;
}
