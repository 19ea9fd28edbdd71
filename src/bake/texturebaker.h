#pragma once

#include <QSize>
#include <QString>

// The log line of a conversion that was waited for, from its elapsed time.
QString bakeElapsedText(qint64 milliseconds);

// The smallest power of two not below the larger side: the resolution bake
// files are turned into images at.
int bakeResolution(const QSize& size);
