/*
 * Lists the renderer's settings, prints one of them, or sets one and keeps it, depending on
 * whether zero, one or two arguments come in. A renderer is created just to reach its render
 * elements and their properties, and those pointers are used only while it lives. Results go to
 * stdout and failures to stderr. The exit code is 0 on success, 1 for a failed renderer, lookup or
 * write, and 2 for a wrong argument count or value.
 */
#include "vexocommands.h"

#include "vexohost.h"

#include "vxapp.h"
#include "vxappsettings.h"
#include "vxelement.h"
#include "vxpluginmgr.h"
#include "vxproperty.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"

#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

int failure(const QString& message, int code = 1)
{
    std::fprintf(stderr, "vexo: settings: %s\n", qPrintable(message));
    return code;
}

void describe(QTextStream& out, const VxProperty* p)
{
    out << p->getName() << " = " << p->getValueText() << "\n"
        << "    label: " << p->getLabel() << "; group: " << p->getPath();
    const QString range = p->getRangeText();
    if (!range.isEmpty())
        out << "; " << range;
    if (p->isHidden())
        out << "; hidden";
    out << "\n";
}

} // namespace

int vexoSettings(const QStringList& args)
{
    if (args.size() > 2)
        return failure(QStringLiteral("takes at most a NAME and a VALUE"), 2);

    // A value set here is set as the render settings panel sets it, and kept.
    vxApp->getRenderMgr()->getRenderOptions()->setKeepInSettings(true);

    // Declared before the renderer, so the plugin manager is destroyed after it.
    VxPluginMgr plugins;
    QString error;
    std::unique_ptr<VxRenderer> renderer(vexoCreateRenderer(plugins, &error));
    if (!renderer)
        return failure(error);

    int code = 0;
    QTextStream out(stdout);
    const VxElementList elements = vexoRenderElements(renderer.get());
    if (args.isEmpty()) {
        for (const VxElement* element : elements) {
            out << element->getName() << "\n";
            for (const VxProperty* p : element->getProperties())
                describe(out, p);
        }
    } else {
        VxProperty* property = nullptr;
        for (const VxElement* element : elements)
            if (!property)
                property = element->findProperty(args.at(0));
        // Taken before setValueText() in the chain below, so a rise in the count means that
        // setting the value failed to reach the file. With a name alone nothing is set, and the
        // last branch prints the property.
        const int failedBefore = VxAppSettings::failedWrites();
        if (!property) {
            code = failure(QStringLiteral("no property \"%1\"; `vexo settings` lists them").arg(args.at(0)));
        } else if (args.size() == 2 && !property->setValueText(args.at(1))) {
            code = failure(QStringLiteral("\"%1\" is no value of %2 (%3)")
                               .arg(args.at(1), property->getName(), property->getRangeText()),
                           2);
        } else if (VxAppSettings::failedWrites() != failedBefore) {
            code = failure(QStringLiteral("cannot write %1 to the settings file %2")
                               .arg(property->getName(), VxAppSettings::settingsFile()));
        } else {
            describe(out, property);
        }
    }
    out.flush();
    renderer.reset();
    return code;
}
