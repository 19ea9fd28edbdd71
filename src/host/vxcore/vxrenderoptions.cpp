#include "vxrenderoptions.h"

namespace {

template <typename T, typename Signal>
void assign(VxRenderOptions* options, T& field, T value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(options->*signal)(value);
}

} // namespace

VxRenderOptions::VxRenderOptions(QObject* parent) : VxBase(parent)
{
    m_rayTraceDepth = 2;
    m_xPixelSamples = 4;
    m_yPixelSamples = 4;
    m_shadowSamples = 16;
    m_gain = 1.0;
    m_gammaCorrection = GammaCorrectionOff;
    m_gamma = 1.0;
    m_shadingRate = 1.0;
    m_pixelFilter = SincFilter;
    m_xFilterWidth = 6.0;
    m_yFilterWidth = 6.0;
    m_doubleSided = true;
    m_motionBlur = false;
    m_motionBlurSamples = 2;
    m_motionBlurPct = 100;
    m_imageSize = QSize(640, 480);
}

VxRenderOptions::~VxRenderOptions() = default;

void VxRenderOptions::setRayTraceDepth(int v) { assign(this, m_rayTraceDepth, v, &VxRenderOptions::rayTraceDepthChanged); }
void VxRenderOptions::setXPixelSamples(int v) { assign(this, m_xPixelSamples, v, &VxRenderOptions::xPixelSamplesChanged); }
void VxRenderOptions::setYPixelSamples(int v) { assign(this, m_yPixelSamples, v, &VxRenderOptions::yPixelSamplesChanged); }
void VxRenderOptions::setShadowSamples(int v) { assign(this, m_shadowSamples, v, &VxRenderOptions::shadowSamplesChanged); }
void VxRenderOptions::setGain(double v) { assign(this, m_gain, v, &VxRenderOptions::gainChanged); }
void VxRenderOptions::setGammaCorrection(GammaCorrection v)
{
    assign(this, m_gammaCorrection, v, &VxRenderOptions::gammaCorrectionChanged);
}
void VxRenderOptions::setGamma(double v) { assign(this, m_gamma, v, &VxRenderOptions::gammaChanged); }
void VxRenderOptions::setShadingRate(double v) { assign(this, m_shadingRate, v, &VxRenderOptions::shadingRateChanged); }
void VxRenderOptions::setPixelFilter(PixelFilter v) { assign(this, m_pixelFilter, v, &VxRenderOptions::pixelFilterChanged); }
void VxRenderOptions::setXFilterWidth(double v) { assign(this, m_xFilterWidth, v, &VxRenderOptions::xFilterWidthChanged); }
void VxRenderOptions::setYFilterWidth(double v) { assign(this, m_yFilterWidth, v, &VxRenderOptions::yFilterWidthChanged); }
void VxRenderOptions::setDoubleSided(bool v) { assign(this, m_doubleSided, v, &VxRenderOptions::doubleSidedChanged); }
void VxRenderOptions::setUseMotionBlur(bool v) { assign(this, m_motionBlur, v, &VxRenderOptions::motionBlurChanged); }
void VxRenderOptions::setMotionBlurSamples(int v)
{
    assign(this, m_motionBlurSamples, v, &VxRenderOptions::motionBlurSamplesChanged);
}
void VxRenderOptions::setMotionBlurPct(int v) { assign(this, m_motionBlurPct, v, &VxRenderOptions::motionBlurPctChanged); }

void VxRenderOptions::setImageSize(const QSize& size)
{
    if (size == m_imageSize)
        return;
    m_imageSize = size;
    Q_EMIT imageSizeChanged(size);
}

void VxRenderOptions::copyFrom(const VxRenderOptions& o)
{
    setRayTraceDepth(o.m_rayTraceDepth);
    setXPixelSamples(o.m_xPixelSamples);
    setYPixelSamples(o.m_yPixelSamples);
    setShadowSamples(o.m_shadowSamples);
    setGain(o.m_gain);
    setGammaCorrection(o.m_gammaCorrection);
    setGamma(o.m_gamma);
    setShadingRate(o.m_shadingRate);
    setPixelFilter(o.m_pixelFilter);
    setXFilterWidth(o.m_xFilterWidth);
    setYFilterWidth(o.m_yFilterWidth);
    setDoubleSided(o.m_doubleSided);
    setUseMotionBlur(o.m_motionBlur);
    setMotionBlurSamples(o.m_motionBlurSamples);
    setMotionBlurPct(o.m_motionBlurPct);
    setImageSize(o.m_imageSize);
}

void VxRenderOptions::restoreDefaults()
{
    const VxRenderOptions defaults;
    const QSize size = m_imageSize; // the image size is the scene's, not a render default
    copyFrom(defaults);
    setImageSize(size);
    Q_EMIT defaultsRestored();
}

VxBakerOptions::VxBakerOptions(QObject* parent) : VxRenderOptions(parent) {}
VxBakerOptions::~VxBakerOptions() = default;

VxTextureConvertorOptions::VxTextureConvertorOptions(QObject* parent) : VxRenderOptions(parent) {}
VxTextureConvertorOptions::~VxTextureConvertorOptions() = default;
