#pragma once

#include "vxcore_export.h"

#include <QString>
#include <QtGlobal>

#include <array>

// A 128-bit class identifier, written as 8-4-4-4-12 hexadecimal digits.
class VXCORE_EXPORT VxGuid
{
public:
    VxGuid() = default;

    // Parses the 36-character form without braces; anything else gives a null GUID.
    static VxGuid fromString(const QString& text);
    QString toString() const;
    bool isNull() const;

    bool operator==(const VxGuid& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const VxGuid& other) const { return m_bytes != other.m_bytes; }

private:
    std::array<quint8, 16> m_bytes{};
};
