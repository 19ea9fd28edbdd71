/*
 * Holds the named values an element exposes and turns each one into text for a property view and
 * back. setValueText() parses what was typed and hands it to the typed setter, which drops
 * unchanged or unacceptable values and emits currentValueChanged() when the stored value moves;
 * labels, visibility and ranges report through attributesChanged().
 * setCurrentAttributesAsDefinition() takes a snapshot, base class first and then the value, and
 * restoreDefinition() brings label, path, visibility and value back through the ordinary setters,
 * so those signal as for any other edit.
 */
#include "vxproperty.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// Numbers typed by a user or written by a script are read and shown in the "C" locale.
QString numberText(double value) { return QString::number(value, 'g', 7); }

// Needs low <= high, which setMinMax() ensures by ordering its arguments. For 12 in 0 to 10 the
// max keeps 12 and the min brings it to 10; for -3 the max already gives 0.
template <typename T> T clampTo(T value, T low, T high) { return std::min(std::max(value, low), high); }

} // namespace

// The label starts out equal to the name. The animatable and read-only flags are fixed here and
// only reported: the setters in these classes do not consult them.
VxProperty::VxProperty(const QString& name, bool animatable, bool readOnly, QObject* parent)
    : VxBase(parent), m_name(name), m_label(name), m_animatable(animatable), m_readOnly(readOnly)
{}

VxProperty::~VxProperty() = default;

QString VxProperty::getName() const { return m_name; }
QString VxProperty::getLabel() const { return m_label; }

// An unchanged label returns early, so a slot that writes the same label back does not start
// another round of signals. The signal follows the store, so slots already read the new label.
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

// A later call replaces the earlier snapshot. Subclasses call this before they save their own
// value.
void VxProperty::setCurrentAttributesAsDefinition()
{
    m_defined = true;
    m_definedLabel = m_label;
    m_definedPath = m_path;
    m_definedHidden = m_hidden;
}

bool VxProperty::restoreDefinition()
{
    if (!m_defined)
        return false;
    // Each setter emits only if its attribute differs, so restoring can send from none to three
    // attributesChanged().
    setLabel(m_definedLabel);
    setPath(m_definedPath);
    setHidden(m_definedHidden);
    return true;
}

VxBoolProperty::VxBoolProperty(const QString& name, bool animatable, bool readOnly, bool defaultValue)
    : VxProperty(name, animatable, readOnly), m_value(defaultValue), m_default(defaultValue)
{}

VxBoolProperty::~VxBoolProperty() = default;

void VxBoolProperty::setBoolValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT currentValueChanged();
}

void VxBoolProperty::setCurrentAttributesAsDefinition()
{
    VxProperty::setCurrentAttributesAsDefinition();
    // The value held now replaces the default given to the constructor, because m_default is what
    // restoreDefinition() goes back to.
    m_default = m_value;
}

bool VxBoolProperty::restoreDefinition()
{
    // The base knows whether a snapshot exists. Without one the value stays, even though the
    // constructor has already filled m_default.
    if (!VxProperty::restoreDefinition())
        return false;
    setBoolValue(m_default);
    return true;
}

QString VxBoolProperty::getValueText() const { return m_value ? QStringLiteral("true") : QStringLiteral("false"); }

// Text outside the accepted words returns false and leaves the value alone. Setting the value it
// already has still counts as success, though no signal is sent.
bool VxBoolProperty::setValueText(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("on") || t == QLatin1String("1"))
        setBoolValue(true);
    else if (t == QLatin1String("false") || t == QLatin1String("off") || t == QLatin1String("0"))
        setBoolValue(false);
    else
        return false;
    return true;
}

QString VxBoolProperty::getRangeText() const { return QStringLiteral("true or false"); }

VxNumericProperty::VxNumericProperty(const QString& name, bool animatable, bool readOnly)
    : VxProperty(name, animatable, readOnly)
{}

VxNumericProperty::~VxNumericProperty() = default;

// Switching this on does not touch the value already held; the range is applied by the next
// setValue() of an int or float property.
void VxNumericProperty::setIsClamped(bool clamped)
{
    if (clamped == m_clamped)
        return;
    m_clamped = clamped;
    Q_EMIT attributesChanged();
}

void VxNumericProperty::setDefaultMapGamma(float gamma)
{
    if (gamma == m_mapGamma)
        return;
    m_mapGamma = gamma;
    Q_EMIT attributesChanged();
}

// The range starts as all of int, so clamping has no effect until setMinMax() narrows it.
VxIntProperty::VxIntProperty(const QString& name, bool animatable, bool readOnly, int defaultValue)
    : VxNumericProperty(name, animatable, readOnly), m_value(defaultValue), m_default(defaultValue),
      m_min(std::numeric_limits<int>::min()), m_max(std::numeric_limits<int>::max())
{}

VxIntProperty::~VxIntProperty() = default;

void VxIntProperty::setValue(int value)
{
    // Clamping comes before the comparison, so pushing against a limit is no change: with a range
    // of 0 to 10 and 10 stored, setValue(15) becomes 10 and emits nothing.
    if (isClamped())
        value = clampTo(value, m_min, m_max);
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT currentValueChanged();
}

// The limits may come in either order: setMinMax(10, 0) stores 0 to 10. The current value is not
// adjusted here.
void VxIntProperty::setMinMax(int low, int high)
{
    m_min = std::min(low, high);
    m_max = std::max(low, high);
    Q_EMIT attributesChanged();
}

void VxIntProperty::setSensitivity(int step)
{
    m_step = step;
    Q_EMIT attributesChanged();
}

void VxIntProperty::setCurrentAttributesAsDefinition()
{
    VxNumericProperty::setCurrentAttributesAsDefinition();
    m_default = m_value;
}

bool VxIntProperty::restoreDefinition()
{
    if (!VxNumericProperty::restoreDefinition())
        return false;
    // This goes through the clamp, so the range in force now applies: a default of 50 comes back
    // as 10 if the property is clamped to 0 to 10.
    setValue(m_default);
    return true;
}

QString VxIntProperty::getValueText() const { return QString::number(m_value); }

bool VxIntProperty::setValueText(const QString& text)
{
    bool ok = false;
    const int value = QLocale::c().toInt(text.trimmed(), &ok);
    // The result tells whether the text was an integer, not whether it was stored unaltered: "250"
    // on a property clamped to 0 to 100 stores 100 and returns true. "1.5" or a number too large
    // for int fails and changes nothing.
    if (ok)
        setValue(value);
    return ok;
}

QString VxIntProperty::getRangeText() const
{
    return QStringLiteral("%1 to %2, step %3").arg(m_min).arg(m_max).arg(m_step);
}

// The lower limit is the negated maximum because numeric_limits<float>::min() is the smallest
// positive normal number, not the most negative one.
VxFloatProperty::VxFloatProperty(const QString& name, bool animatable, bool readOnly, float defaultValue)
    : VxNumericProperty(name, animatable, readOnly), m_value(defaultValue), m_default(defaultValue),
      m_min(-std::numeric_limits<float>::max()), m_max(std::numeric_limits<float>::max())
{}

VxFloatProperty::~VxFloatProperty() = default;

void VxFloatProperty::setValue(float value)
{
    if (isClamped())
        value = clampTo(value, m_min, m_max);
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT currentValueChanged();
}

void VxFloatProperty::setMinMax(float low, float high)
{
    m_min = std::min(low, high);
    m_max = std::max(low, high);
    Q_EMIT attributesChanged();
}

void VxFloatProperty::setSensitivity(float step)
{
    m_step = step;
    Q_EMIT attributesChanged();
}

void VxFloatProperty::setCurrentAttributesAsDefinition()
{
    VxNumericProperty::setCurrentAttributesAsDefinition();
    m_default = m_value;
}

bool VxFloatProperty::restoreDefinition()
{
    if (!VxNumericProperty::restoreDefinition())
        return false;
    setValue(m_default);
    return true;
}

// Seven digits hide the noise of widening a float to double: 0.1f is about 0.100000001 as a double
// but reads "0.1".
QString VxFloatProperty::getValueText() const { return numberText(m_value); }

bool VxFloatProperty::setValueText(const QString& text)
{
    bool ok = false;
    const float value = QLocale::c().toFloat(text.trimmed(), &ok);
    // NaN compares unequal to everything and would slip past the clamp.
    if (!ok || value != value)
        return false;
    setValue(value);
    return true;
}

QString VxFloatProperty::getRangeText() const
{
    return QStringLiteral("%1 to %2, step %3").arg(numberText(m_min), numberText(m_max), numberText(m_step));
}

VxEnumProperty::VxEnumProperty(const QString& name, bool animatable, bool readOnly)
    : VxNumericProperty(name, animatable, readOnly)
{}

VxEnumProperty::~VxEnumProperty() = default;

void VxEnumProperty::addItem(const QString& text, int value)
{
    // Any negative value asks for automatic numbering, so an item can't hold one. With items at 0
    // and 5 the next becomes 6, and gaps are not filled.
    if (value < 0) {
        value = 0;
        for (const auto& item : m_items)
            value = std::max(value, item.second + 1);
    }
    m_items.append(qMakePair(text, value));
    // The first item supplies value and default together, unless setDefaultValue() was called
    // earlier and its choice must stand.
    if (m_items.size() == 1 && !m_defaultSet)
        m_value = m_default = value;
    Q_EMIT attributesChanged();
}

bool VxEnumProperty::hasValue(int value) const
{
    return std::any_of(m_items.begin(), m_items.end(), [value](const auto& item) { return item.second == value; });
}

void VxEnumProperty::setValue(int value)
{
    if (value == m_value || !hasValue(value))
        return;
    m_value = value;
    Q_EMIT currentValueChanged();
}

void VxEnumProperty::setDefaultValue(int value)
{
    m_default = value;
    m_defaultSet = true;
    setValue(value);
}

// Values need not be unique; the earliest item holding the value gives the text. No match gives an
// empty string.
QString VxEnumProperty::getItemText(int value) const
{
    for (const auto& item : m_items)
        if (item.second == value)
            return item.first;
    return QString();
}

void VxEnumProperty::setCurrentAttributesAsDefinition()
{
    VxNumericProperty::setCurrentAttributesAsDefinition();
    m_default = m_value;
    m_definedItems = m_items;
}

bool VxEnumProperty::restoreDefinition()
{
    if (!VxNumericProperty::restoreDefinition())
        return false;
    // The list goes back before the value, so setValue() checks the default against the defined
    // items and not against ones added since.
    m_items = m_definedItems;
    setValue(m_default);
    return true;
}

QString VxEnumProperty::getValueText() const { return getItemText(m_value); }

bool VxEnumProperty::setValueText(const QString& text)
{
    const QString t = text.trimmed();
    // Item texts are tried before numbers, so an item called "2" wins over another item whose
    // value is 2.
    for (const auto& item : m_items) {
        if (item.first.compare(t, Qt::CaseInsensitive) == 0) {
            setValue(item.second);
            return true;
        }
    }
    bool ok = false;
    const int value = QLocale::c().toInt(t, &ok);
    if (!ok || !hasValue(value))
        return false;
    setValue(value);
    return true;
}

// Items "Red" at 0 and "Blue" at 3 read "Red (0), Blue (3)"; both the text and the number shown
// are accepted by setValueText().
QString VxEnumProperty::getRangeText() const
{
    QStringList names;
    for (const auto& item : m_items)
        names << QStringLiteral("%1 (%2)").arg(item.first).arg(item.second);
    return names.join(QStringLiteral(", "));
}
