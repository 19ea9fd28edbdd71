// Starts a test suite the way the host starts a plug-in: the application and
// scene objects first, with a home, temporary folder and settings file of the
// run's own, and only then the library under test.

#include "vxapp.h"
#include "vxscene.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vxtest-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder for the tests\n");
        return 2;
    }
    const QString temp = root.filePath(QStringLiteral("temp"));
    // Qt warns about a missing runtime folder on machines without a session.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    const QString settings = root.filePath(QStringLiteral("settings/VexoStudio.ini"));
    qputenv("VEXO_HOME", VX_HOME_DIR);
    qputenv("VEXO_TEMP", QFile::encodeName(temp));
    qputenv("VEXO_SETTINGS", QFile::encodeName(settings));
    // The programs the tests run keep their texture cache here, never in the user's.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("cache"))));

    QApplication app(argc, argv);
    VxApp host(QString::fromUtf8(VX_HOME_DIR), temp, settings);
    host.setConsoleOutput(qEnvironmentVariableIsSet("VX_TEST_VERBOSE"));
    VxScene scene;

    QLibrary suite(QString::fromUtf8(VX_TEST_SUITE));
    if (!suite.load()) {
        std::fprintf(stderr, "cannot load the test suite: %s\n", qPrintable(suite.errorString()));
        return 2;
    }
    using Run = int (*)(int, char**);
    auto run = reinterpret_cast<Run>(suite.resolve("vxRunTestSuite"));
    if (!run) {
        std::fprintf(stderr, "the test suite has no vxRunTestSuite\n");
        return 2;
    }
    return run(argc, argv);
}
