#pragma once

#include "delightrenderer.h"

#include "vxclassfactory.h"

#include <QScriptValue>

class QScriptContext;
class QScriptEngine;

// The plug-in's one class factory: creates VxDelightRenderer for the host and
// makes the class constructible by name from the host's scripts. Objects it
// gives scripts stay owned by Qt, never by the script engine.
class VxDelightRendererFactory : public VxTClassFactory<VxDelightRenderer>
{
public:
    VxDelightRendererFactory();
    ~VxDelightRendererFactory() override;

    using VxClassFactory::createInstance;
    QObject* createInstance() override;
    QObject* createObject(const QVariantList& arguments) override;
    void registerClass(QScriptEngine* engine) override;

    // The factory of the loaded library, null before it is built and after it is gone.
    static VxDelightRendererFactory* instance();

    // Id of the "VxDelightRenderer*" meta-type, registered when the library loads.
    static int metaTypeId;
};

QScriptValue rendererToScriptValue(QScriptEngine* engine, VxDelightRenderer* const& renderer);
void rendererFromScriptValue(const QScriptValue& value, VxDelightRenderer*& renderer);
QScriptValue scriptConstructRenderer(QScriptContext* context, QScriptEngine* engine);

// The class GUID of VxDelightRenderer.
extern const VxGuid gDelightRendererGuid;
