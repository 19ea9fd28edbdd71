#include "delightprocess.h"
#include "delightrenderer.h"

void VxDelightRenderer::clearPendingProcs()
{
    while (!pendingProcs.isEmpty()) {
        VxDelightProcess* process = pendingProcs.takeFirst();
        delete process;
    }
}
