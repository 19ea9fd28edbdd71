/*
 * Lets scripts create objects of a class known by its meta-object. registerClass() puts a
 * constructor function into the engine with the factory as its data; a script's "new" then runs
 * constructThroughFactory(), which calls createInstance() and wraps the result. The engine keeps a
 * plain pointer to the factory, so the factory must outlive any script that may still call the
 * constructor.
 */
#include "vxclassfactory.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QScriptContext>

namespace {

QScriptValue constructThroughFactory(QScriptContext* context, QScriptEngine* engine, void* data)
{
    auto* factory = static_cast<VxClassFactory*>(data);
    QObject* object = factory->createInstance(context);
    // A null object becomes a script exception, not a null value.
    if (!object)
        return context->throwError(QStringLiteral("%1: could not create an object").arg(factory->getClassName()));
    // With the default ScriptOwnership the engine's garbage collector may delete the object, so
    // C++ code must not count on keeping it.
    QScriptValue value = engine->newQObject(object, factory->getOwnership());
    VxClassFactory::registerEnumsOnClass(engine, factory->getMetaObject(), value);
    return value;
}

} // namespace

VxClassFactory::VxClassFactory(const QMetaObject* metaObject, const VxGuid& guid)
    : m_metaObject(metaObject), m_guid(guid)
{
}

VxClassFactory::~VxClassFactory() = default;

// The context is dropped here; a subclass that wants the script's arguments overrides this
// overload.
QObject* VxClassFactory::createInstance(QScriptContext*) { return createInstance(); }

QObject* VxClassFactory::createObject(const QVariantList&) { return createInstance(); }

void VxClassFactory::registerClass(QScriptEngine* engine)
{
    if (!engine || !m_metaObject)
        return;
    QScriptValue constructor = engine->newFunction(constructThroughFactory, this);
    QScriptValue meta = engine->newQMetaObject(m_metaObject, constructor);
    engine->globalObject().setProperty(getClassName(), meta);
}

const QMetaObject* VxClassFactory::getMetaObject() const { return m_metaObject; }

QString VxClassFactory::getClassName() const
{
    return m_metaObject ? QString::fromLatin1(m_metaObject->className()) : QString();
}

VxGuid VxClassFactory::getGuid() const { return m_guid; }

QScriptEngine::ValueOwnership VxClassFactory::getOwnership() const { return m_ownership; }
void VxClassFactory::setOwnership(QScriptEngine::ValueOwnership ownership) { m_ownership = ownership; }

void VxClassFactory::registerEnumsOnClass(QScriptEngine*, const QMetaObject* metaObject, QScriptValue& value)
{
    if (!metaObject || !value.isObject())
        return;
    // The count includes enums inherited from base classes, so value gets those names as well.
    for (int e = 0; e < metaObject->enumeratorCount(); ++e) {
        const QMetaEnum meta = metaObject->enumerator(e);
        for (int k = 0; k < meta.keyCount(); ++k)
            value.setProperty(QString::fromLatin1(meta.key(k)), meta.value(k),
                              QScriptValue::ReadOnly | QScriptValue::Undeletable);
    }
}
