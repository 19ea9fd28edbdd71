#pragma once

#include <QPointer>

class VxIPRRenderHandler;

// The IPR handler of the most recent interactive render; receives its progress.
extern QPointer<VxIPRRenderHandler> progressTarget;
