/*
 * Loads the plug-ins found in the application's plug-in folder, creates the renderer through its
 * class factory, and collects the elements that renderer offers.
 */
#include "vexohost.h"

#include "vxapp.h"
#include "vxclassfactory.h"
#include "vxpluginmgr.h"
#include "vxrenderer.h"

#include <QMetaObject>

VxRenderer* vexoCreateRenderer(VxPluginMgr& plugins, QString* error)
{
    const QString className = QStringLiteral("VxDelightRenderer");
    const QStringList files = plugins.findPluginFiles(vxApp->getPluginsPath());
    QStringList problems;
    // A plug-in that fails to load does not end the search. Its reason is kept and reported only
    // if no factory for the class turns up.
    for (const QString& file : files) {
        QString why;
        if (!plugins.loadPlugin(file, &why))
            problems.append(why);
    }
    VxClassFactory* factory = plugins.findClassFactory(className);
    if (!factory) {
        *error = QStringLiteral("no plug-in in %1 provides %2").arg(vxApp->getPluginsPath(), className);
        if (!problems.isEmpty())
            *error += QStringLiteral(" (") + problems.join(QStringLiteral("; ")) + QLatin1Char(')');
        return nullptr;
    }
    // The caller owns the returned renderer; an object of another type is deleted here.
    QObject* object = factory->createInstance();
    auto* renderer = qobject_cast<VxRenderer*>(object);
    if (!renderer) {
        delete object;
        *error = QStringLiteral("%1 is not a renderer").arg(className);
    }
    return renderer;
}

VxElementList vexoRenderElements(VxRenderer* renderer)
{
    // A renderer offers its elements through a slot, which the host calls by name.
    VxElementList list;
    // The direct call fills the local list before returning, which passing it by reference relies
    // on. A renderer without such a slot leaves the list empty.
    if (renderer)
        QMetaObject::invokeMethod(renderer, "addRenderElements", Qt::DirectConnection, Q_ARG(VxElementList&, list));
    return list;
}
