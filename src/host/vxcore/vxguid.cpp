/*
 * Converts 16-byte identifiers to and from hyphenated hexadecimal text, keeping the bytes in the
 * order written. Both letter cases are read, but lower case is written.
 */
#include "vxguid.h"

namespace {

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool isHyphenPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

VxGuid VxGuid::fromString(const QString& text)
{
    VxGuid guid;
    if (text.size() != 36)
        return guid;
    int nibble = 0;
    for (int i = 0; i < 36; ++i) {
        if (isHyphenPosition(i)) {
            if (text.at(i) != QLatin1Char('-'))
                return VxGuid();
            continue;
        }
        const int v = hexValue(text.at(i));
        if (v < 0)
            return VxGuid();
        // Two digits fill a byte, high half first: for "3f", the first stores 0x30 and the second
        // adds 0x0f. Hyphens do not advance nibble.
        quint8& byte = guid.m_bytes[size_t(nibble / 2)];
        byte = quint8(nibble % 2 == 0 ? v << 4 : byte | v);
        ++nibble;
    }
    return guid;
}

QString VxGuid::toString() const
{
    QString out;
    for (int i = 0; i < 16; ++i) {
        // Bytes 4, 6, 8 and 10 start at text positions 9, 14, 19 and 24, just after the hyphens
        // that fromString expects.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += QLatin1Char('-');
        out += QStringLiteral("%1").arg(m_bytes[size_t(i)], 2, 16, QLatin1Char('0'));
    }
    return out;
}

bool VxGuid::isNull() const
{
    for (quint8 b : m_bytes)
        if (b)
            return false;
    return true;
}
