/*
 * Turns the call trace of a render context into text and numbers that tests can compare. The
 * constructor opens the context and then starts the trace; lines() strips the labels, linesOf()
 * filters its result, and numbersIn() and matrixOf() parse a single line.
 */
#include "tracesupport.h"

#include <regex>

namespace vxcoretest {

TracedRenderer::TracedRenderer(Where where) : m_settings(&m_ri, nullptr)
{
    m_ri.ViBegin(nullptr);
    if (where == InWorld)
        m_ri.ViWorldBegin();
    // Switched on last, so the setup calls above stay out of the trace.
    m_ri.enableTrace(true);
}

// The world block is left open: ending it would render.
TracedRenderer::~TracedRenderer() { m_ri.ViEnd(); }

std::vector<std::string> TracedRenderer::lines() const
{
    std::vector<std::string> out;
    // Without a space, find() gives npos, and npos + 1 wraps to 0, so the line is kept whole.
    for (const std::string& line : m_ri.traceLines())
        out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

std::vector<std::string> TracedRenderer::linesOf(const std::string& request) const
{
    std::vector<std::string> out;
    // Comparing the trailing space too keeps out longer request names with the same beginning; the
    // equality admits a request without arguments.
    for (const std::string& line : lines())
        if (line.compare(0, request.size() + 1, request + " ") == 0 || line == request)
            out.push_back(line);
    return out;
}

std::vector<double> numbersIn(const std::string& line)
{
    // The lookahead leaves the separator for the next match, so "[1 2]" gives both 1 and 2. Digits
    // inside a name are not taken.
    static const std::regex number(R"((^|[\s\[])(-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?)(?=[\s\]]|$))");
    std::vector<double> out;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[2].str()));
    return out;
}

QMatrix4x4 matrixOf(const std::string& transformLine)
{
    const std::vector<double> v = numbersIn(transformLine);
    // A zero matrix, since a default QMatrix4x4 is the identity and could pass for a real result.
    if (v.size() != 16)
        return QMatrix4x4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    QMatrix4x4 m;
    // RenderMan's row i is Qt's column i.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m(j, i) = float(v[size_t(i * 4 + j)]);
    return m;
}

} // namespace vxcoretest
