/*
 * Keeps an element's name, ID and property list; IDs come from one atomic counter, so elements
 * made on different threads still get different ones.
 */
#include "vxelement.h"

#include "vxproperty.h"

#include <atomic>

namespace {
std::atomic<int> nextElementID{1};
}

VxElement::VxElement(const QString& name, QObject* parent) : VxBase(parent), m_name(name), m_id(nextElementID++)
{
}

VxElement::~VxElement() = default; // properties are Qt children

QString VxElement::getName() const { return m_name; }

void VxElement::setName(const QString& name)
{
    // An equal name returns early, so nameChanged means a real change.
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged(name);
}

int VxElement::getElementID() const { return m_id; }

void VxElement::addProperty(VxProperty* property)
{
    if (!property)
        return;
    property->setParent(this);
    m_properties.append(property);
}

QList<VxProperty*> VxElement::getProperties() const { return m_properties; }

// Names may repeat: the property added first wins, and null means there was no match.
VxProperty* VxElement::findProperty(const QString& name) const
{
    for (VxProperty* p : m_properties)
        if (p->getName() == name)
            return p;
    return nullptr;
}
