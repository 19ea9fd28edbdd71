/*
 * Formats versions as dotted text and matches them to the SDK, ignoring revision and build.
 */
#include "vxversion.h"

QString VxVersion::toString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_revision).arg(m_build);
}

bool vxIsCompatibleSDKVersion(const VxVersion& v)
{
    return v.getMajor() == VX_SDK_VERSION.getMajor() && v.getMinor() == VX_SDK_VERSION.getMinor();
}
