#pragma once

#include "vxcore_export.h"

#include <QFrame>
#include <QString>

class VxRenderOptions;

// A renderer's options panel. It writes nothing while the user edits: the
// host asks it to apply, reset or restore defaults, and it announces edits
// with optionsChanged() so that the host can offer to apply them.
class VXCORE_EXPORT VxOptionsFrame : public QFrame
{
    Q_OBJECT

public:
    VxOptionsFrame(const QString& name, QWidget* parent = nullptr, const QString& helpTopic = QString());
    ~VxOptionsFrame() override;

    QString getName() const { return m_name; }
    QString getHelpTopic() const { return m_helpTopic; }

    virtual void applyOptions() {}
    virtual void resetOptions() {}
    virtual bool applyValid() const { return true; }
    virtual void restoreDefaults(VxRenderOptions* options) { (void)options; }

Q_SIGNALS:
    void optionsChanged();

private:
    QString m_name;
    QString m_helpTopic;
};
