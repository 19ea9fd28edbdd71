#pragma once

// Scene objects emit to a renderer; these tests read what they emitted from
// the call trace of a render context.

#include "vx3delightdll.h"
#include "vxrendersettings.h"

#include <QMatrix4x4>
#include <QString>
#include <QVector3D>

#include <string>
#include <vector>

namespace vxcoretest {

// A render context, inside its world block or before it (for options and
// the camera), with the trace on and empty.
class TracedRenderer
{
public:
    enum Where { InWorld, BeforeWorld };
    explicit TracedRenderer(Where where = InWorld);
    ~TracedRenderer();

    VxRenderSettings& settings() { return m_settings; }
    Vx3DelightDll& ri() { return m_ri; }
    // Trace lines without their thread label.
    std::vector<std::string> lines() const;
    // The lines that start with this request name.
    std::vector<std::string> linesOf(const std::string& request) const;
    void clear() { m_ri.clearTrace(); }

private:
    Vx3DelightDll m_ri;
    VxRenderSettings m_settings;
};

// Every number of a trace line, in order.
std::vector<double> numbersIn(const std::string& line);

// A matrix as RenderMan gives it (row vectors), as a Qt matrix (column vectors).
QMatrix4x4 matrixOf(const std::string& transformLine);

} // namespace vxcoretest
