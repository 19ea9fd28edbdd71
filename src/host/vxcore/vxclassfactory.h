#pragma once

#include "vxcore_export.h"
#include "vxguid.h"

#include <QScriptEngine>
#include <QScriptValue>
#include <QVariantList>

#include <new>

class QMetaObject;
class QObject;
class QScriptContext;

// Creates objects of one class for the host and makes the class known to
// the host's script engines.
class VXCORE_EXPORT VxClassFactory
{
public:
    VxClassFactory(const QMetaObject* metaObject, const VxGuid& guid);
    virtual ~VxClassFactory();

    // Called for "new ClassName(...)" in a script; creates through createInstance().
    virtual QObject* createInstance(QScriptContext* context);
    // A new object that the caller owns, or null.
    virtual QObject* createInstance() = 0;
    // Creation with arguments the host collected; by default they are not used.
    virtual QObject* createObject(const QVariantList& arguments);
    // Makes the class constructible by its name in the engine's global object.
    virtual void registerClass(QScriptEngine* engine);

    const QMetaObject* getMetaObject() const;
    QString getClassName() const;
    VxGuid getGuid() const;

    QScriptEngine::ValueOwnership getOwnership() const;
    void setOwnership(QScriptEngine::ValueOwnership ownership);

    // Sets each enumerator of the meta-object's enums as a property of value.
    static void registerEnumsOnClass(QScriptEngine* engine, const QMetaObject* metaObject, QScriptValue& value);

private:
    VxClassFactory(const VxClassFactory&) = delete;
    VxClassFactory& operator=(const VxClassFactory&) = delete;

    const QMetaObject* m_metaObject;
    VxGuid m_guid;
    QScriptEngine::ValueOwnership m_ownership = QScriptEngine::ScriptOwnership;
};

// A factory bound to the class T.
template <typename T>
class VxTCustomClassFactory : public VxClassFactory
{
public:
    explicit VxTCustomClassFactory(const QMetaObject* metaObject, const VxGuid& guid)
        : VxClassFactory(metaObject, guid)
    {
    }
};

// A factory that creates T with its default constructor.
template <typename T>
class VxTClassFactory : public VxTCustomClassFactory<T>
{
public:
    explicit VxTClassFactory(const QMetaObject* metaObject = &T::staticMetaObject, const VxGuid& guid = VxGuid())
        : VxTCustomClassFactory<T>(metaObject, guid)
    {
    }

    QObject* createInstance() override { return new (std::nothrow) T; }
    using VxClassFactory::createInstance;
};
