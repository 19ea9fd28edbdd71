#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QString>

class VxProperty;

// A named object of the host that carries properties and a process-unique ID.
class VXCORE_EXPORT VxElement : public VxBase
{
    Q_OBJECT

public:
    explicit VxElement(const QString& name = QString(), QObject* parent = nullptr);
    ~VxElement() override;

    QString getName() const;
    void setName(const QString& name);
    int getElementID() const;

    // The element takes ownership of the property.
    void addProperty(VxProperty* property);
    QList<VxProperty*> getProperties() const;
    VxProperty* findProperty(const QString& name) const;

Q_SIGNALS:
    void nameChanged(const QString& name);

private:
    QString m_name;
    int m_id;
    QList<VxProperty*> m_properties;
};

typedef QList<VxElement*> VxElementList;
