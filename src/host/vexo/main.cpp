// vexo: the headless host application. It loads plug-ins the way the host
// does and drives them from the command line.

#include "vexocommands.h"

#include "vxapp.h"
#include "vxscene.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

void printUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: vexo [--home DIR] [--temp DIR] [--settings FILE] COMMAND [ARGS]\n"
                 "\n"
                 "commands:\n"
                 "  plugins [LIBRARY...]   load the plug-ins (by default every library in the home's\n"
                 "                         plugins folder) and describe what they bring\n"
                 "\n"
                 "The home, temporary folder and settings file may also be given by VEXO_HOME,\n"
                 "VEXO_TEMP and VEXO_SETTINGS.\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Batch use needs no screen; a user who has one may still choose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexo"));

    QString home, temp, settings;
    QStringList rest;
    const QStringList args = QApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&](QString& target) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "vexo: %s needs a value\n", qPrintable(a));
                return false;
            }
            target = args.at(++i);
            return true;
        };
        if (a == QLatin1String("--home")) {
            if (!value(home))
                return 2;
        } else if (a == QLatin1String("--temp")) {
            if (!value(temp))
                return 2;
        } else if (a == QLatin1String("--settings")) {
            if (!value(settings))
                return 2;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            printUsage(stdout);
            return 0;
        } else {
            rest = args.mid(i);
            break;
        }
    }
    if (rest.isEmpty()) {
        printUsage(stderr);
        return 2;
    }

    VxApp host(home, temp, settings);
    host.setAnswerMessageBoxes(true);
    VxScene scene;

    const QString command = rest.takeFirst();
    if (command == QLatin1String("plugins"))
        return vexoPlugins(rest);

    std::fprintf(stderr, "vexo: unknown command \"%s\"\n", qPrintable(command));
    printUsage(stderr);
    return 2;
}
