#pragma once

#include "vxoptionsframe.h"

class QEvent;

// The renderer's options panel: motion blur, from the host's render options,
// and RIB export, from the renderer's settings store. It writes only when the
// host asks it to apply; a change of the store reloads it once, from the
// event loop.
class VxDelightOptionsFrame : public VxOptionsFrame
{
    Q_OBJECT

public:
    VxDelightOptionsFrame();
    ~VxDelightOptionsFrame() override;

    bool event(QEvent* event) override;
    void applyOptions() override;
    void resetOptions() override;
    void restoreDefaults(VxRenderOptions* options) override;

private Q_SLOTS:
    void updateOptions();
    void updateRIB(bool onOff);
    void pickRIB();

private:
    void loadMotionBlur(VxRenderOptions* options);
    void loadRIB();

    class Private;
    Private* d;
};
