#pragma once

#include "vxbase.h"
#include "vxcore_export.h"
#include "vxrefcounteditem.h"

#include <QString>

// An image of the scene used as a texture, and the file a renderer last
// prepared from it. A renderer preparing it holds a reference for the run.
class VXCORE_EXPORT VxTexture : public VxBase, public VxRefCountedItem
{
    Q_OBJECT

public:
    explicit VxTexture(const QString& fileName = QString(), QObject* parent = nullptr);
    ~VxTexture() override;

    QString getFilename() const;
    void setFilename(const QString& fileName);
    // The prepared file, empty until a renderer has prepared the texture.
    QString getTempFilename() const;
    void setTempFilename(const QString& fileName);
    float getGamma() const;
    void setGamma(float gamma);
    // The host's kind of texture (colour, bump, normal map, ...); 0 is colour.
    int getTextureType() const;
    void setTextureType(int type);

private:
    QString m_file;
    QString m_prepared;
    float m_gamma = 1.0f;
    int m_type = 0;
};
