/*
 * Lists plug-ins: the given libraries, or without any the files found in the application's
 * plug-ins folder, are loaded one by one and their details printed to standard output. Each class
 * factory is registered with a script engine and asked for one trial instance, which tells whether
 * the class is a renderer. A library that does not load is reported on standard error and the
 * listing goes on, but the exit code becomes 1.
 */
#include "vexocommands.h"

#include "vxapp.h"
#include "vxclassfactory.h"
#include "vxplugin.h"
#include "vxpluginmgr.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"

#include <QScriptEngine>
#include <QTextStream>

#include <cstdio>
#include <memory>

int vexoPlugins(const QStringList& libraries)
{
    // Declared before the engine and so destroyed after it, because the engine gets classes from
    // these plug-ins.
    VxPluginMgr plugins;
    const QStringList files = libraries.isEmpty() ? plugins.findPluginFiles(vxApp->getPluginsPath()) : libraries;
    if (files.isEmpty()) {
        std::fprintf(stderr, "vexo: no plug-ins in %s\n", qPrintable(vxApp->getPluginsPath()));
        return 1;
    }

    int failures = 0;
    QTextStream out(stdout);
    QScriptEngine engine;
    for (const QString& file : files) {
        QString error;
        VxPlugin* plugin = plugins.loadPlugin(file, &error);
        if (!plugin) {
            std::fprintf(stderr, "vexo: %s\n", qPrintable(error));
            ++failures;
            continue;
        }
        out << "Plug-in: " << plugin->getName() << "\n"
            << "  Version: " << plugin->getVersion().toString() << "\n"
            << "  Author: " << plugin->getAuthor() << "\n"
            << "  File: " << file << "\n";
        for (VxClassFactory* factory : plugin->getClassFactories()) {
            factory->registerClass(&engine);
            out << "  Class: " << factory->getClassName() << " {" << factory->getGuid().toString() << "}\n";
            std::unique_ptr<QObject> object(factory->createInstance());
            auto* renderer = qobject_cast<VxRenderer*>(object.get());
            if (!renderer)
                continue;
            // The renderer is in the manager only while its lines are printed; it is taken out
            // before the unique_ptr deletes it at the end of this turn.
            vxApp->getRenderMgr()->addRenderer(renderer);
            out << "    Renderer: " << renderer->getName() << "\n"
                << "    Shader compiler: " << renderer->getShaderCompilerPath() << "\n"
                << "    Texture utility: " << renderer->getTextureUtilityPath() << "\n"
                << "    Shader extension: " << renderer->getShaderExtension() << "\n";
            vxApp->getRenderMgr()->removeRenderer(renderer);
        }
    }
    out.flush();
    return failures == 0 ? 0 : 1;
}
