#pragma once

#include <QWidget>

class VxElement;

// The host's view of an element's properties: one group per property path,
// an editor per property. An edit sets the property at once; the editors
// follow the properties' values and hidden state.
class VexoPropertyPanel : public QWidget
{
    Q_OBJECT

public:
    explicit VexoPropertyPanel(VxElement* element, QWidget* parent = nullptr);
    ~VexoPropertyPanel() override;

    // The editor of a property, by its name; null if there is none.
    QWidget* editor(const QString& propertyName) const;
};
