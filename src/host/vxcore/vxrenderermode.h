#pragma once

#include "vxcore_export.h"

#include <QStringList>

// What a renderer tells the host about itself.
class VXCORE_EXPORT VxRendererMode
{
public:
    // The host's operation carries this spelling; plug-ins call it by this name.
    void setSupportedLaunguages(const QStringList& languages) { m_languages = languages; }
    QStringList getSupportedLanguages() const { return m_languages; }

    void setRenderManCompliant(bool on) { m_renderManCompliant = on; }
    bool isRenderManCompliant() const { return m_renderManCompliant; }

    void setUsesCatmarkLimitSurface(bool on) { m_catmarkLimitSurface = on; }
    bool usesCatmarkLimitSurface() const { return m_catmarkLimitSurface; }

    void setBiased(bool on) { m_biased = on; }
    bool isBiased() const { return m_biased; }

private:
    QStringList m_languages;
    bool m_renderManCompliant = false;
    bool m_catmarkLimitSurface = false;
    bool m_biased = false;
};
