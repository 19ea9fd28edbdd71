#pragma once

#include "vxcore_export.h"

#include <QWidget>

class QLineEdit;
class QSlider;

// A slider with a field that shows its value and, when editable, takes a
// typed one. A typed value outside the range is kept unless the slider is
// clamped; the slider itself stops at the ends.
class VXCORE_EXPORT VxIntSlider : public QWidget
{
    Q_OBJECT

public:
    VxIntSlider(QWidget* parent = nullptr, const QString& name = QString());
    ~VxIntSlider() override;

    void setMinMax(int low, int high);
    int getMin() const { return m_min; }
    int getMax() const { return m_max; }
    void setValue(int value);
    int getValue() const { return m_value; }
    void setClamped(bool clamped);
    bool isClamped() const { return m_clamped; }
    void setTextEditable(bool editable);

    QSlider* slider() const { return m_slider; }
    QLineEdit* field() const { return m_field; }

Q_SIGNALS:
    void valueChanged(int value);

private:
    void show(int value);
    void takeValue(int value);

    QSlider* m_slider;
    QLineEdit* m_field;
    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
    bool m_clamped = false;
};

// A slider over a range of floats, by default 0 to 1; the field can show the
// value as a percentage (0.37 as "37%"), and a typed "37" or "37%" is then 0.37.
class VXCORE_EXPORT VxFloatSlider : public QWidget
{
    Q_OBJECT

public:
    VxFloatSlider(QWidget* parent = nullptr, const QString& name = QString());
    ~VxFloatSlider() override;

    void setMinMax(float low, float high);
    float getMin() const { return m_min; }
    float getMax() const { return m_max; }
    void setValue(float value);
    float getValue() const { return m_value; }
    void setClamped(bool clamped);
    bool isClamped() const { return m_clamped; }
    void setTextEditable(bool editable);
    void setDisplayAsPercent(bool percent);
    bool isDisplayedAsPercent() const { return m_percent; }
    // How far one step of the slider moves, in percent of the range.
    void setSensitivity(float percentOfRange);
    float getSensitivity() const { return m_sensitivity; }

    QSlider* slider() const { return m_slider; }
    QLineEdit* field() const { return m_field; }

Q_SIGNALS:
    void valueChanged(float value);

private:
    void show(float value);
    void takeValue(float value);
    void updateSteps();

    QSlider* m_slider;
    QLineEdit* m_field;
    float m_min = 0.0f;
    float m_max = 1.0f;
    float m_value = 0.0f;
    float m_sensitivity = 1.0f;
    bool m_clamped = false;
    bool m_percent = false;
};
