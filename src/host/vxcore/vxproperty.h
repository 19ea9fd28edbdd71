#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QString>

// A named value of an element, shown by the host in its property views.
// Kinds of properties derive from it and announce edits with currentValueChanged().
class VXCORE_EXPORT VxProperty : public VxBase
{
    Q_OBJECT

public:
    explicit VxProperty(const QString& name, QObject* parent = nullptr);
    ~VxProperty() override;

    QString getName() const;
    QString getLabel() const;
    void setLabel(const QString& label);
    QString getPath() const;
    void setPath(const QString& path);
    bool isHidden() const;
    void setHidden(bool hidden);

Q_SIGNALS:
    void currentValueChanged();
    void attributesChanged();

private:
    QString m_name;
    QString m_label;
    QString m_path;
    bool m_hidden = false;
};
