#include "vxproperty.h"

VxProperty::VxProperty(const QString& name, QObject* parent) : VxBase(parent), m_name(name), m_label(name) {}

VxProperty::~VxProperty() = default;

QString VxProperty::getName() const { return m_name; }
QString VxProperty::getLabel() const { return m_label; }

void VxProperty::setLabel(const QString& label)
{
    if (label == m_label)
        return;
    m_label = label;
    Q_EMIT attributesChanged();
}

QString VxProperty::getPath() const { return m_path; }

void VxProperty::setPath(const QString& path)
{
    if (path == m_path)
        return;
    m_path = path;
    Q_EMIT attributesChanged();
}

bool VxProperty::isHidden() const { return m_hidden; }

void VxProperty::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    Q_EMIT attributesChanged();
}
