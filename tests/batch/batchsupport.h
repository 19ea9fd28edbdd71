#pragma once

#include "delightoptions.h"
#include "delightrenderer.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vxtest {

// How the call trace prints a callback's address.
template <typename F>
std::string address(F* function)
{
    return "0x" + QString::number(reinterpret_cast<quintptr>(function), 16).toStdString();
}

// The trace lines after the first one that starts with from, without their thread label.
inline std::vector<std::string> requestsAfter(const Vx3DelightDll& r, const std::string& from)
{
    std::vector<std::string> out;
    bool on = false;
    for (const std::string& line : r.traceLines()) {
        const std::string request = line.substr(line.find(' ') + 1);
        if (on)
            out.push_back(request);
        else if (request.rfind(from, 0) == 0)
            on = true;
    }
    return out;
}

// Puts the process's settings store back to its defaults.
inline void resetDelightOptions() { QMetaObject::invokeMethod(gDelightOptions, "resetSettings"); }

} // namespace vxtest
