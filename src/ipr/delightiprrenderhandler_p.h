#pragma once

#include <QAtomicInt>
#include <QPointer>

class VxDelightRenderer;

class VxDelightIPRRenderHandlerPrivate
{
public:
    // Guarded: a host may keep the handler past its renderer.
    QPointer<VxDelightRenderer> renderer;
    // Nesting depth of pauseRendering(); it outlives a single render.
    QAtomicInt pauseCount{0};
};
