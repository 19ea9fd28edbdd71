#pragma once

#include "vxelement.h"

class VxDelightOptions;
class VxRenderOptions;

// The element "3Delight Options" that shows the renderer's options as
// properties in the host's render settings. Three properties follow the
// renderer's settings store, the others the host's render options; an edit
// of a property is written to its source at once, and a change of a source
// by any other road is copied into its property.
class VxDelightRenderOptionsHelper : public VxElement
{
    Q_OBJECT

public:
    VxDelightRenderOptionsHelper(VxRenderOptions* renderOptions, VxDelightOptions* delightOptions);
    ~VxDelightRenderOptionsHelper() override;

private Q_SLOTS:
    void bucketOrderChanged();
    void bucketSizeChanged();
    void rayDepthChanged();
    void xPixelSamplesChanged();
    void yPixelSamplesChanged();
    void shadowSamplesChanged();
    void gainChanged();
    void gammaCorrectionChanged();
    void gammaChanged();
    void shadingRateChanged();
    void pixelFilterChanged();
    void xFilterWidthChanged();
    void yFilterWidthChanged();
    void progressiveRenderChanged();
    void handleDefaultsRestored();
    void updateBucketOrder();
    void updateBucketSize();
    void updateRayDepth();
    void updateXPixelSamples();
    void updateYPixelSamples();
    void updateShadowSamples();
    void updateGain();
    void updateGammaCorrection();
    void updateGamma();
    void updateShadingRate();
    void updatePixelFilter();
    void updateXFilterWidth();
    void updateYFilterWidth();
    void updateProgressiveRender();

private:
    class Private;
    Private* d;
};
