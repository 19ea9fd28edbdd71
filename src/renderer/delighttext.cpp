/*
 * Turns bytes of mixed encoding into a QString by scanning for well-formed UTF-8 sequences and
 * decoding whole runs of them at once, while a byte that starts no such sequence becomes the
 * character with the same code.
 */
#include "delighttext.h"

namespace
{
// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0 when there is none.
int utf8SequenceLength(const unsigned char* p, int left)
{
    const unsigned char c = p[0];
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else
        return 0;
    // The length test comes first, so p[1] and the bytes after it are read only when they lie
    // inside the buffer.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}
}

QString decodeRendererText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = bytes.size();
    int runStart = 0;
    int i = 0;
    while (i < size) {
        const int length = utf8SequenceLength(data + i, size - i);
        if (length > 0) {
            i += length;
            continue;
        }
        // Flush the valid run before the stray byte to keep the order. In 41 E9 42, E9 needs three
        // bytes but two are left: "A" is flushed, E9 becomes U+00E9 and the next run starts at 42.
        text += QString::fromUtf8(bytes.constData() + runStart, i - runStart);
        text += QChar(data[i]);
        runStart = ++i;
    }
    text += QString::fromUtf8(bytes.constData() + runStart, size - runStart);
    return text;
}

QString decodeRendererText(const char* text)
{
    return decodeRendererText(QByteArray(text ? text : ""));
}
