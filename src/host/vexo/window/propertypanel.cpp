/*
 * Builds a form of editors from an element's properties, one group box per property path, and
 * keeps bool, enum, int and float values in step both ways. A user's edit goes through the
 * editor's signal to the property's setter; the property's currentValueChanged writes the stored
 * value back into the editor with its signals blocked. Label and visibility follow
 * attributesChanged separately. Each editor carries an object name made from the property's name,
 * by which it can be looked up.
 */
#include "propertypanel.h"

#include "vxelement.h"
#include "vxproperty.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString editorName(const VxProperty* property) { return QStringLiteral("VexoProperty:") + property->getName(); }

// An editor for one property and the connections that keep both in step.
QWidget* makeEditor(VxProperty* property, QWidget* parent)
{
    // Each branch sets the editor's first value before connecting it, so building the panel does
    // not write to the property.
    if (auto* p = qobject_cast<VxBoolProperty*>(property)) {
        auto* box = new QCheckBox(parent);
        box->setChecked(p->getBoolValue());
        QObject::connect(box, &QCheckBox::toggled, p, &VxBoolProperty::setBoolValue);
        QObject::connect(p, &VxProperty::currentValueChanged, box, [box, p]() {
            // Without the blocker, showing the property's new value would emit toggled() and set
            // the property again.
            const QSignalBlocker block(box);
            box->setChecked(p->getBoolValue());
        });
        return box;
    }
    if (auto* p = qobject_cast<VxEnumProperty*>(property)) {
        auto* combo = new QComboBox(parent);
        for (const auto& item : p->getItems())
            combo->addItem(item.first, item.second);
        combo->setCurrentIndex(combo->findData(p->getValue()));
        QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), p,
                         [combo, p](int index) { p->setValue(combo->itemData(index).toInt()); });
        QObject::connect(p, &VxProperty::currentValueChanged, combo, [combo, p]() {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(combo->findData(p->getValue()));
        });
        return combo;
    }
    if (auto* p = qobject_cast<VxIntProperty*>(property)) {
        auto* spin = new QSpinBox(parent);
        // The range comes before the value: a spin box clamps what it is given, and its default
        // range ends at 99.
        spin->setRange(p->getMin(), p->getMax());
        spin->setSingleStep(p->getSensitivity());
        spin->setValue(p->getValue());
        QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), p, &VxIntProperty::setValue);
        QObject::connect(p, &VxProperty::currentValueChanged, spin, [spin, p]() {
            const QSignalBlocker block(spin);
            spin->setValue(p->getValue());
        });
        return spin;
    }
    if (auto* p = qobject_cast<VxFloatProperty*>(property)) {
        auto* spin = new QDoubleSpinBox(parent);
        // Enough decimals for the step, at least two.
        const int decimals = std::max(2, int(std::ceil(-std::log10(double(p->getSensitivity())) - 1e-6)));
        // A step of 0.001 gives 3 decimals, and 0.5 gives the minimum of 2. The 1e-6 absorbs float
        // error: 0.01f lies just under 0.01 and would otherwise round up to 3. Set before the
        // range and value, which the spin box rounds to its decimals.
        spin->setDecimals(decimals);
        spin->setRange(p->getMin(), p->getMax());
        spin->setSingleStep(p->getSensitivity());
        spin->setValue(p->getValue());
        QObject::connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), p,
                         [p](double v) { p->setValue(float(v)); });
        QObject::connect(p, &VxProperty::currentValueChanged, spin, [spin, p]() {
            const QSignalBlocker block(spin);
            spin->setValue(p->getValue());
        });
        return spin;
    }
    return new QLabel(property->getValueText(), parent);
}

} // namespace

VexoPropertyPanel::VexoPropertyPanel(VxElement* element, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("VexoPropertyPanel"));
    // Tight, so that every setting fits beside the view on a 1080-line screen.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QMap<QString, QFormLayout*> groups;
    for (VxProperty* property : element->getProperties()) {
        const QString path = property->getPath();
        // Null for a path not met before, which then gets its own box; properties sharing a path
        // join one form even when they are not adjacent in the list.
        QFormLayout* form = groups.value(path);
        if (!form) {
            QString title = path;
            // "/Sampling" becomes "Sampling"; an empty path or a lone slash takes the element's
            // name.
            if (title.startsWith(QLatin1Char('/')))
                title.remove(0, 1);
            auto* group = new QGroupBox(title.isEmpty() ? element->getName() : title, this);
            form = new QFormLayout(group);
            form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            form->setContentsMargins(6, 0, 6, 2);
            form->setVerticalSpacing(2);
            column->addWidget(group);
            groups.insert(path, form);
        }
        auto* label = new QLabel(property->getLabel(), form->parentWidget());
        QWidget* edit = makeEditor(property, form->parentWidget());
        edit->setObjectName(editorName(property));
        form->addRow(label, edit);
        auto showState = [label, edit, property]() {
            label->setText(property->getLabel());
            label->setVisible(!property->isHidden());
            edit->setVisible(!property->isHidden());
        };
        showState();
        // The editor is the context object, so the connection ends with it and showState cannot
        // run on a deleted editor.
        connect(property, &VxProperty::attributesChanged, edit, showState);
    }
    column->addStretch(1);
}

VexoPropertyPanel::~VexoPropertyPanel() = default;

// The search covers nested children, as the editors sit inside group boxes; the result is null
// when no editor has that name.
QWidget* VexoPropertyPanel::editor(const QString& propertyName) const
{
    return findChild<QWidget*>(QStringLiteral("VexoProperty:") + propertyName);
}
