/*
 * Two slider widgets that pair a QSlider with a text field around one stored value. Dragging,
 * typing and setValue() all end in takeValue(), which stores the value, redraws through show() and
 * emits valueChanged(). show() blocks the slider's own signals, so a redraw is never taken for a
 * user's drag. The float slider maps its range onto a fixed number of integer positions.
 */
#include "vxslider.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// Positions of a float slider: fine enough for a hundredth of a percent.
const int floatPositions = 10000;

// The field starts read-only, as wide as eight zeros, and the slider takes the remaining width.
void buildRow(QWidget* owner, QSlider* slider, QLineEdit* field, const QString& name)
{
    owner->setObjectName(name);
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000000")));
    field->setReadOnly(true);
    row->addWidget(field);
    row->addWidget(slider, 1);
}

} // namespace

VxIntSlider::VxIntSlider(QWidget* parent, const QString& name)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_field(new QLineEdit(this))
{
    buildRow(this, m_slider, m_field, name);
    // Range and value are set before the connections are made, so construction emits no
    // valueChanged().
    m_slider->setRange(m_min, m_max);
    show(m_value);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) { takeValue(v); });
    connect(m_field, &QLineEdit::editingFinished, this, [this]() {
        bool ok = false;
        const int v = QLocale::c().toInt(m_field->text().trimmed(), &ok);
        if (ok)
            takeValue(m_clamped ? std::clamp(v, m_min, m_max) : v);
        // Puts the stored value back when the text was no number, or when it equals the current
        // value and takeValue() changed nothing.
        show(m_value);
    });
}

VxIntSlider::~VxIntSlider() = default;

void VxIntSlider::setMinMax(int low, int high)
{
    // The ends may come in either order.
    m_min = std::min(low, high);
    m_max = std::max(low, high);
    {
        // A narrower range can make the slider move by itself; unblocked, that would overwrite a
        // value an unclamped slider is allowed to keep.
        const QSignalBlocker block(m_slider);
        m_slider->setRange(m_min, m_max);
    }
    if (m_clamped)
        setValue(std::clamp(m_value, m_min, m_max));
    show(m_value);
}

void VxIntSlider::setValue(int value)
{
    if (m_clamped)
        value = std::clamp(value, m_min, m_max);
    takeValue(value);
    // takeValue() does nothing for an unchanged value, so this clears away any half-typed text.
    show(m_value);
}

void VxIntSlider::setClamped(bool clamped)
{
    m_clamped = clamped;
    if (clamped)
        setValue(m_value);
}

void VxIntSlider::setTextEditable(bool editable) { m_field->setReadOnly(!editable); }

void VxIntSlider::show(int value)
{
    const QSignalBlocker block(m_slider);
    // Only the handle is held to the range: with 0 to 100, a value of 150 puts it at 100 while the
    // field says 150.
    m_slider->setValue(std::clamp(value, m_min, m_max));
    m_field->setText(QString::number(value));
}

void VxIntSlider::takeValue(int value)
{
    if (value == m_value)
        return;
    // Stored before the signal, so a slot that sets the same value again stops at the check above
    // instead of looping.
    m_value = value;
    show(value);
    Q_EMIT valueChanged(value);
}

VxFloatSlider::VxFloatSlider(QWidget* parent, const QString& name)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_field(new QLineEdit(this))
{
    buildRow(this, m_slider, m_field, name);
    m_slider->setRange(0, floatPositions);
    updateSteps();
    show(m_value);
    // Position 2500 of 10000 in a range of -1 to 1 gives -0.5.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int position) { takeValue(m_min + (m_max - m_min) * float(position) / floatPositions); });
    connect(m_field, &QLineEdit::editingFinished, this, [this]() {
        QString text = m_field->text().trimmed();
        // The sign is taken off only in percent mode; otherwise "37%" is no number and the old
        // value returns.
        if (m_percent && text.endsWith(QLatin1Char('%')))
            text.chop(1);
        bool ok = false;
        float v = QLocale::c().toFloat(text.trimmed(), &ok);
        // Text such as "inf" or "nan" can parse as a float, so it is turned away here. The
        // division comes before the clamp because the range is in plain values, not percent.
        if (ok && std::isfinite(v)) {
            if (m_percent)
                v /= 100.0f;
            takeValue(m_clamped ? std::clamp(v, m_min, m_max) : v);
        }
        show(m_value);
    });
}

VxFloatSlider::~VxFloatSlider() = default;

void VxFloatSlider::setMinMax(float low, float high)
{
    m_min = std::min(low, high);
    m_max = std::max(low, high);
    if (m_clamped)
        m_value = std::clamp(m_value, m_min, m_max);
    show(m_value);
}

void VxFloatSlider::setValue(float value)
{
    if (m_clamped)
        value = std::clamp(value, m_min, m_max);
    takeValue(value);
    show(m_value);
}

void VxFloatSlider::setClamped(bool clamped)
{
    m_clamped = clamped;
    if (clamped)
        setValue(m_value);
}

void VxFloatSlider::setTextEditable(bool editable) { m_field->setReadOnly(!editable); }

void VxFloatSlider::setDisplayAsPercent(bool percent)
{
    m_percent = percent;
    show(m_value);
}

void VxFloatSlider::setSensitivity(float percentOfRange)
{
    m_sensitivity = percentOfRange;
    updateSteps();
}

void VxFloatSlider::updateSteps()
{
    // A sensitivity of 1 gives steps of 100 positions and pages of 1000. The minimum of 1 keeps
    // the arrow keys working at very small settings.
    const int step = std::max(1, int(std::lround(floatPositions * m_sensitivity / 100.0f)));
    m_slider->setSingleStep(step);
    m_slider->setPageStep(step * 10);
}

void VxFloatSlider::show(float value)
{
    const QSignalBlocker block(m_slider);
    const float range = m_max - m_min;
    // A range without width puts the handle at the start instead of dividing by zero.
    const float t = range > 0.0f ? std::clamp((value - m_min) / range, 0.0f, 1.0f) : 0.0f;
    m_slider->setValue(int(std::lround(t * floatPositions)));
    // Six significant digits hide the rounding of floats, so 0.37 reads "37%" and not a long
    // fraction.
    if (m_percent)
        m_field->setText(QString::number(double(value) * 100.0, 'g', 6) + QLatin1Char('%'));
    else
        m_field->setText(QString::number(double(value), 'g', 6));
}

void VxFloatSlider::takeValue(float value)
{
    if (value == m_value)
        return;
    m_value = value;
    show(value);
    Q_EMIT valueChanged(value);
}
