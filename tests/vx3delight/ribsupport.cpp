/*
 * Collects renderer messages in one list for the process, and captures what a series of renderer
 * calls writes as RIB: ribOf opens a context on a temporary file, runs the calls, closes it and
 * returns the text after the header.
 */
#include "ribsupport.h"

#include "testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace vx3dtest {

std::vector<Reported>& reported()
{
    static std::vector<Reported> list;
    return list;
}

// Renderer threads may report too.
void recordError(VtInt code, VtInt severity, const char* message)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // The lock covers the append alone, so a test has to read or clear the list while no renderer
    // thread is reporting.
    reported().push_back({code, severity, message ? message : ""});
}

std::string readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

std::string ribOf(const std::function<void(Vx3DelightDll&)>& calls)
{
    const QString path = vxtest::makeTempDir(QStringLiteral("rib")) + QStringLiteral("/out.rib");
    Vx3DelightDll ri;
    ri.ViBegin(QFile::encodeName(path).constData());
    calls(ri);
    // The file is read after ViEnd, when the context has finished writing it.
    ri.ViEnd();
    const std::string text = readFile(path);
    const std::string header = "##RenderMan RIB\nversion 3.04\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    // substr throws when the start is past the end, so a text shorter than the header is returned
    // whole.
    return text.size() >= header.size() ? text.substr(header.size()) : text;
}

std::string hexOf(const void* pointer)
{
    return "0x" + QString::number(quintptr(pointer), 16).toStdString();
}

std::vector<float> awkwardFloats()
{
    // 16777217 is 2^24 + 1, which a float cannot hold: it is stored as 16777216.
    return {0.1f,
            1e-38f,
            3.4028235e38f,
            -3.4028235e38f,
            16777217.0f,
            16777215.0f,
            2147483648.0f,
            1.0f / 3.0f,
            -0.0f,
            std::numeric_limits<float>::denorm_min(),
            std::numeric_limits<float>::min(),
            std::nextafter(1.0f, 2.0f),
            std::nextafter(1.0f, 0.0f),
            123456.789f,
            -2.5e-7f,
            float(M_PI),
            std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN(),
            -std::numeric_limits<float>::quiet_NaN()};
}

} // namespace vx3dtest
