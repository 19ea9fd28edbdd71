#pragma once

#include "vxcore_export.h"
#include "vxelement.h"
#include "vxrefcounteditem.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QListIterator>
#include <QSet>
#include <QVariantMap>

#include <memory>

class VxRenderer;
class VxRenderSettings;
class VxShaderDescription;
class VxShaderParameter;
class VxShape;

// A surface shader with its parameters, the colour and opacity it is given,
// and the shapes that use it.
class VXCORE_EXPORT VxMaterial : public VxElement, public VxRefCountedItem
{
    Q_OBJECT

public:
    explicit VxMaterial(const QString& name = QString(), QObject* parent = nullptr);
    ~VxMaterial() override;

    QString getShaderName() const;
    void setShaderName(const QString& shader);
    // Values by parameter name: double for floats, QColor for colours,
    // QString for strings, QVector3D for points, QMatrix4x4 for matrices (its
    // rows in the order a parameter list gives the 16 numbers), and a
    // QVariantList of such values for an array.
    QVariantMap getParameters() const;
    void setParameter(const QString& name, const QVariant& value);

    // What the renderer says of this material's compiled shader, found along
    // its shader search path; null when it has none or cannot describe it.
    // Kept while the compiled file stays as it was.
    std::shared_ptr<const VxShaderDescription> describeShader(VxRenderer* renderer) const;
    // The numeric parameters the host shows: the description's, in its order,
    // each with this material's value where it gives one the parameter takes,
    // else the shader's default.
    QList<VxShaderParameter> getShaderParameters(VxRenderer* renderer) const;
    QColor getColor() const;
    void setColor(const QColor& color);
    QColor getOpacity() const;
    void setOpacity(const QColor& opacity);

    // The two render operations, called in this order inside the material's
    // attribute block: colour and opacity, then the shader.
    virtual void renderAttributes(VxRenderSettings& settings);
    virtual void renderShader(VxRenderSettings& settings);

    QListIterator<VxShape*> shapeListIterator() const;
    void addShape(VxShape* shape);
    void removeShape(VxShape* shape);

Q_SIGNALS:
    void settingsChanged();

private:
    QString m_shader = QStringLiteral("plastic");
    QVariantMap m_parameters;
    QColor m_color = QColor(204, 204, 204);
    QColor m_opacity = QColor(255, 255, 255);
    QList<VxShape*> m_shapes;
    // The warnings given since the shader or a parameter last changed, so that each is given once.
    QSet<QString> m_warned;
    // The last description asked for: every shape that wears the material asks again.
    struct Described
    {
        const VxRenderer* renderer = nullptr;
        QString path;
        QDateTime modified;
        qint64 size = -1;
        std::shared_ptr<const VxShaderDescription> description;
    };
    mutable Described m_described;
};
