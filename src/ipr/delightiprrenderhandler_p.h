#pragma once

#include <QAtomicInt>

class VxDelightRenderer;

class VxDelightIPRRenderHandlerPrivate
{
public:
    VxDelightRenderer* renderer = nullptr;
    // Nesting depth of pauseRendering(); it outlives a single render.
    QAtomicInt pauseCount{0};
};
