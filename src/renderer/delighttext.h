#pragma once

#include <QByteArray>
#include <QString>

// Text that the renderer or one of its tools wrote: UTF-8 where the bytes are
// valid UTF-8, each remaining byte taken as Latin-1, so nothing is lost or
// replaced whatever encoding the text was written in.
QString decodeRendererText(const QByteArray& bytes);
QString decodeRendererText(const char* text);
