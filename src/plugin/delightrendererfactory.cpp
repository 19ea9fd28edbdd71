/*
 * Makes renderers for the host and for its scripts. registerClass() puts a constructor into an
 * engine's global object; a script calling it reaches scriptConstructRenderer(), which finds the
 * factory through the liveFactory pointer and wraps the new object. The two conversion functions
 * carry renderer pointers between C++ and script values.
 */
#include "delightrendererfactory.h"

#include <QMetaType>
#include <QScriptContext>
#include <QScriptEngine>

#include <new>

namespace {
VxDelightRendererFactory* liveFactory = nullptr;
}

VxDelightRendererFactory::VxDelightRendererFactory()
    : VxTClassFactory<VxDelightRenderer>(&VxDelightRenderer::staticMetaObject, gDelightRendererGuid)
{
    setOwnership(QScriptEngine::QtOwnership);
    liveFactory = this;
}

VxDelightRendererFactory::~VxDelightRendererFactory()
{
    // Clears the pointer only if it still names this factory, so destroying an older one does not
    // hide a newer one.
    if (liveFactory == this)
        liveFactory = nullptr;
}

VxDelightRendererFactory* VxDelightRendererFactory::instance() { return liveFactory; }

// Gives null when memory for the object cannot be had.
QObject* VxDelightRendererFactory::createInstance() { return new (std::nothrow) VxDelightRenderer; }

QObject* VxDelightRendererFactory::createObject(const QVariantList&) { return createInstance(); }

void VxDelightRendererFactory::registerClass(QScriptEngine* engine)
{
    VxClassFactory::registerClass(engine);
    // Without an engine there is nothing to register with, as for the base class.
    if (!engine)
        return;
    // Normally already set by the static initializer; zero means this call came before it.
    if (metaTypeId == 0)
        metaTypeId = qRegisterMetaType<VxDelightRenderer*>("VxDelightRenderer*");
    qScriptRegisterMetaType<VxDelightRenderer*>(engine, rendererToScriptValue, rendererFromScriptValue, QScriptValue());
    QScriptValue constructor = engine->newFunction(scriptConstructRenderer, 0);
    QScriptValue meta = engine->newQMetaObject(getMetaObject(), constructor);
    engine->globalObject().setProperty(getClassName(), meta, QScriptValue::KeepExistingFlags);
}

QScriptValue rendererToScriptValue(QScriptEngine* engine, VxDelightRenderer* const& renderer)
{
    QScriptValue value = engine->newQObject(renderer, QScriptEngine::QtOwnership);
    VxClassFactory::registerEnumsOnClass(engine, &VxDelightRenderer::staticMetaObject, value);
    return value;
}

// A value that holds no QObject, or one of another class, gives null.
void rendererFromScriptValue(const QScriptValue& value, VxDelightRenderer*& renderer)
{
    renderer = qobject_cast<VxDelightRenderer*>(value.toQObject());
}

QScriptValue scriptConstructRenderer(QScriptContext* context, QScriptEngine* engine)
{
    VxDelightRendererFactory* factory = VxDelightRendererFactory::instance();
    // The result is then an invalid script value, not an exception.
    if (!factory)
        return QScriptValue();
    // The overload taking a script context comes from the base class and is visible through the
    // using declaration.
    QObject* object = factory->createInstance(context);
    QScriptValue value = engine->newQObject(object, factory->getOwnership());
    VxClassFactory::registerEnumsOnClass(engine, factory->getMetaObject(), value);
    return value;
}
