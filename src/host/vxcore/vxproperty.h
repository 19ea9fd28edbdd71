#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QPair>
#include <QString>

// A named value of an element, shown by the host in its property views.
// Kinds of properties derive from it and announce edits with currentValueChanged().
class VXCORE_EXPORT VxProperty : public VxBase
{
    Q_OBJECT

public:
    VxProperty(const QString& name, bool animatable = false, bool readOnly = false, QObject* parent = nullptr);
    ~VxProperty() override;

    QString getName() const;
    QString getLabel() const;
    void setLabel(const QString& label);
    QString getPath() const;
    void setPath(const QString& path);
    bool isHidden() const;
    void setHidden(bool hidden);
    bool isAnimatable() const { return m_animatable; }
    bool isReadOnly() const { return m_readOnly; }

    // The attributes as they stand become what restoreDefinition() returns to.
    virtual void setCurrentAttributesAsDefinition();
    // Puts the attributes and the value back as they were defined; false without a definition.
    virtual bool restoreDefinition();
    bool hasDefinition() const { return m_defined; }

    // The value as a property view shows it, and set from what a user typed;
    // false if the text is no value of this property.
    virtual QString getValueText() const = 0;
    virtual bool setValueText(const QString& text) = 0;
    // What the property accepts, for a user; empty when anything of its kind goes.
    virtual QString getRangeText() const { return QString(); }

Q_SIGNALS:
    void currentValueChanged();
    void attributesChanged();

private:
    QString m_name;
    QString m_label;
    QString m_path;
    bool m_hidden = false;
    bool m_animatable;
    bool m_readOnly;
    bool m_defined = false;
    QString m_definedLabel;
    QString m_definedPath;
    bool m_definedHidden = false;
};

class VXCORE_EXPORT VxBoolProperty : public VxProperty
{
    Q_OBJECT

public:
    VxBoolProperty(const QString& name, bool animatable, bool readOnly, bool defaultValue);
    ~VxBoolProperty() override;

    bool getBoolValue() const { return m_value; }
    void setBoolValue(bool value);
    bool getDefaultValue() const { return m_default; }

    void setCurrentAttributesAsDefinition() override;
    bool restoreDefinition() override;
    QString getValueText() const override;
    // "true"/"false", "on"/"off", "1"/"0", in any case.
    bool setValueText(const QString& text) override;
    QString getRangeText() const override;

private:
    bool m_value;
    bool m_default;
};

// Numbers of a property view: they may be clamped to their range, and the
// gamma by which the host maps the value for display is part of the definition.
class VXCORE_EXPORT VxNumericProperty : public VxProperty
{
    Q_OBJECT

public:
    VxNumericProperty(const QString& name, bool animatable, bool readOnly);
    ~VxNumericProperty() override;

    bool isClamped() const { return m_clamped; }
    void setIsClamped(bool clamped);
    float getDefaultMapGamma() const { return m_mapGamma; }
    void setDefaultMapGamma(float gamma);

private:
    bool m_clamped = false;
    float m_mapGamma = 1.0f;
};

class VXCORE_EXPORT VxIntProperty : public VxNumericProperty
{
    Q_OBJECT

public:
    VxIntProperty(const QString& name, bool animatable, bool readOnly, int defaultValue);
    ~VxIntProperty() override;

    int getValue() const { return m_value; }
    // Clamped to the range when the property is clamped.
    void setValue(int value);
    int getDefaultValue() const { return m_default; }
    void setMinMax(int low, int high);
    int getMin() const { return m_min; }
    int getMax() const { return m_max; }
    void setSensitivity(int step);
    int getSensitivity() const { return m_step; }

    void setCurrentAttributesAsDefinition() override;
    bool restoreDefinition() override;
    QString getValueText() const override;
    bool setValueText(const QString& text) override;
    QString getRangeText() const override;

private:
    int m_value;
    int m_default;
    int m_min;
    int m_max;
    int m_step = 1;
};

class VXCORE_EXPORT VxFloatProperty : public VxNumericProperty
{
    Q_OBJECT

public:
    VxFloatProperty(const QString& name, bool animatable, bool readOnly, float defaultValue);
    ~VxFloatProperty() override;

    double getValue() const { return m_value; }
    // Clamped to the range when the property is clamped.
    void setValue(float value);
    float getDefaultValue() const { return m_default; }
    void setMinMax(float low, float high);
    float getMin() const { return m_min; }
    float getMax() const { return m_max; }
    void setSensitivity(float step);
    float getSensitivity() const { return m_step; }

    void setCurrentAttributesAsDefinition() override;
    bool restoreDefinition() override;
    QString getValueText() const override;
    bool setValueText(const QString& text) override;
    QString getRangeText() const override;

private:
    float m_value;
    float m_default;
    float m_min;
    float m_max;
    float m_step = 0.1f;
};

// A choice among named items, each with its own value.
class VXCORE_EXPORT VxEnumProperty : public VxNumericProperty
{
    Q_OBJECT

public:
    VxEnumProperty(const QString& name, bool animatable, bool readOnly);
    ~VxEnumProperty() override;

    // value -1 gives the item the next value after the largest so far (0 for the first).
    void addItem(const QString& text, int value = -1);
    QList<QPair<QString, int>> getItems() const { return m_items; }
    int getValue() const { return m_value; }
    // Values that are no item's are ignored.
    void setValue(int value);
    // Also makes it the current value; the first item's value is both until one is set.
    void setDefaultValue(int value);
    int getDefaultValue() const { return m_default; }
    QString getItemText(int value) const;

    void setCurrentAttributesAsDefinition() override;
    bool restoreDefinition() override;
    QString getValueText() const override;
    // An item's text (any case) or its value.
    bool setValueText(const QString& text) override;
    QString getRangeText() const override;

private:
    bool hasValue(int value) const;

    QList<QPair<QString, int>> m_items;
    int m_value = -1;
    int m_default = -1;
    bool m_defaultSet = false;
    QList<QPair<QString, int>> m_definedItems;
};
