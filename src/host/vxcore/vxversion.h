#pragma once

#include "vxcore_export.h"

#include <QString>
#include <QtGlobal>

// A version of four 16-bit numbers: major, minor, revision, build.
class VXCORE_EXPORT VxVersion
{
public:
    constexpr VxVersion() = default;
    constexpr VxVersion(quint16 major, quint16 minor, quint16 revision, quint16 build)
        : m_major(major), m_minor(minor), m_revision(revision), m_build(build)
    {
    }

    constexpr quint16 getMajor() const { return m_major; }
    constexpr quint16 getMinor() const { return m_minor; }
    constexpr quint16 getRevision() const { return m_revision; }
    constexpr quint16 getBuild() const { return m_build; }

    QString toString() const;

    friend constexpr bool operator==(const VxVersion& a, const VxVersion& b)
    {
        return a.m_major == b.m_major && a.m_minor == b.m_minor && a.m_revision == b.m_revision &&
               a.m_build == b.m_build;
    }
    friend constexpr bool operator!=(const VxVersion& a, const VxVersion& b) { return !(a == b); }

private:
    quint16 m_major = 0;
    quint16 m_minor = 0;
    quint16 m_revision = 0;
    quint16 m_build = 0;
};

// The SDK version this copy of the host SDK is; a plug-in reports the one it
// was built against, and the host loads only plug-ins of the same major and minor.
inline constexpr VxVersion VX_SDK_VERSION{2, 6, 0, 0};

VXCORE_EXPORT bool vxIsCompatibleSDKVersion(const VxVersion& pluginVersion);
