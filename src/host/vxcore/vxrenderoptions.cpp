/*
 * Holds render options whose setters compare, store and then signal. Copying, restoring defaults
 * and loading all go through those setters, so they announce changes value by value. Saving hangs
 * on the same signals: after setKeepInSettings(true), a change to a kept value runs
 * saveSettings(), which writes the whole group. Call loadSettings() before that, or each value
 * that loading changes is written straight back.
 */
#include "vxrenderoptions.h"

#include "vxtexturebaker.h"

#include "vxappsettings.h"

namespace {

// Shared body of the setters for numbers, switches and enums. T is deduced from both the field and
// the value, so the two must have exactly the same type.
template <typename T, typename Signal>
void assign(VxRenderOptions* options, T& field, T value, Signal signal)
{
    // Doubles are compared exactly too, so a gain going from 1.0 to 1.0 is silent while the
    // smallest difference counts as a change.
    if (field == value)
        return;
    // The field must be set before the signal goes out, because saveSettings() may run as a slot
    // and reads the fields.
    field = value;
    Q_EMIT(options->*signal)(value);
}

} // namespace

VxRenderOptions::VxRenderOptions(QObject* parent) : VxBase(parent)
{
    // Direct assignments, so construction emits nothing. restoreDefaults() takes its values from a
    // freshly built object, which makes this the place to change a default.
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

// Equal values stay silent; on an object kept in the settings, each differing kept value causes
// its own save. The image filename and the kept state remain the target's own.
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
    // copyFrom() has just set the default size, so the saved one is put back. A size of 1920 x
    // 1080 goes to 640 x 480 and back, emitting imageSizeChanged() twice.
    setImageSize(size);
    // Sent last, when all values are in place, and even if none of them changed.
    Q_EMIT defaultsRestored();
}

// Being static, the group is the same for the derived option classes.
QString VxRenderOptions::settingsGroup() { return QStringLiteral("RenderOptions"); }

void VxRenderOptions::loadSettings()
{
    const VxAppSettings s(settingsGroup());
    // The current value is passed as the fallback; when it comes back, the setter sees no change
    // and emits nothing.
    setRayTraceDepth(s.getIntValue(QStringLiteral("RayTraceDepth"), m_rayTraceDepth));
    setXPixelSamples(s.getIntValue(QStringLiteral("XPixelSamples"), m_xPixelSamples));
    setYPixelSamples(s.getIntValue(QStringLiteral("YPixelSamples"), m_yPixelSamples));
    setShadowSamples(s.getIntValue(QStringLiteral("ShadowSamples"), m_shadowSamples));
    setGain(s.getDoubleValue(QStringLiteral("Gain"), m_gain));
    const int correction = s.getIntValue(QStringLiteral("GammaCorrection"), m_gammaCorrection);
    // The number is checked before the cast, so a stored 7 leaves the current correction in place.
    if (correction == GammaCorrectionOff || correction == GammaCorrectionOn)
        setGammaCorrection(GammaCorrection(correction));
    setGamma(s.getDoubleValue(QStringLiteral("Gamma"), m_gamma));
    setShadingRate(s.getDoubleValue(QStringLiteral("ShadingRate"), m_shadingRate));
    const int filter = s.getIntValue(QStringLiteral("PixelFilter"), m_pixelFilter);
    // This range test relies on the filters being numbered 0 to 4 without gaps; a new last filter
    // must move the upper bound.
    if (filter >= BoxFilter && filter <= SincFilter)
        setPixelFilter(PixelFilter(filter));
    setXFilterWidth(s.getDoubleValue(QStringLiteral("XFilterWidth"), m_xFilterWidth));
    setYFilterWidth(s.getDoubleValue(QStringLiteral("YFilterWidth"), m_yFilterWidth));
    setDoubleSided(s.getBoolValue(QStringLiteral("DoubleSided"), m_doubleSided));
    setUseMotionBlur(s.getBoolValue(QStringLiteral("MotionBlur"), m_motionBlur));
    setMotionBlurSamples(s.getIntValue(QStringLiteral("MotionBlurSamples"), m_motionBlurSamples));
    setMotionBlurPct(s.getIntValue(QStringLiteral("MotionBlurPct"), m_motionBlurPct));
}

bool VxRenderOptions::saveSettings() const
{
    VxAppSettings s(settingsGroup());
    bool ok = s.setIntValue(QStringLiteral("RayTraceDepth"), m_rayTraceDepth);
    // The write stands left of && so that it runs even after an earlier one failed. The result is
    // true only if every write succeeded.
    ok = s.setIntValue(QStringLiteral("XPixelSamples"), m_xPixelSamples) && ok;
    ok = s.setIntValue(QStringLiteral("YPixelSamples"), m_yPixelSamples) && ok;
    ok = s.setIntValue(QStringLiteral("ShadowSamples"), m_shadowSamples) && ok;
    ok = s.setDoubleValue(QStringLiteral("Gain"), m_gain) && ok;
    ok = s.setIntValue(QStringLiteral("GammaCorrection"), m_gammaCorrection) && ok;
    ok = s.setDoubleValue(QStringLiteral("Gamma"), m_gamma) && ok;
    ok = s.setDoubleValue(QStringLiteral("ShadingRate"), m_shadingRate) && ok;
    ok = s.setIntValue(QStringLiteral("PixelFilter"), m_pixelFilter) && ok;
    ok = s.setDoubleValue(QStringLiteral("XFilterWidth"), m_xFilterWidth) && ok;
    ok = s.setDoubleValue(QStringLiteral("YFilterWidth"), m_yFilterWidth) && ok;
    ok = s.setBoolValue(QStringLiteral("DoubleSided"), m_doubleSided) && ok;
    ok = s.setBoolValue(QStringLiteral("MotionBlur"), m_motionBlur) && ok;
    ok = s.setIntValue(QStringLiteral("MotionBlurSamples"), m_motionBlurSamples) && ok;
    ok = s.setIntValue(QStringLiteral("MotionBlurPct"), m_motionBlurPct) && ok;
    return ok;
}

void VxRenderOptions::setKeepInSettings(bool keep)
{
    // Without this check a second call with true would connect again, and each change would then
    // be saved twice.
    if (keep == m_kept)
        return;
    m_kept = keep;
    // These must match the values saveSettings() writes: an option added there needs its signal
    // here too. The names are matched as text at run time, so a misspelt signature still compiles
    // but does not connect.
    const char* const changes[] = {
        SIGNAL(rayTraceDepthChanged(int)), SIGNAL(xPixelSamplesChanged(int)), SIGNAL(yPixelSamplesChanged(int)),
        SIGNAL(shadowSamplesChanged(int)), SIGNAL(gainChanged(double)),
        SIGNAL(gammaCorrectionChanged(VxRenderOptions::GammaCorrection)), SIGNAL(gammaChanged(double)),
        SIGNAL(shadingRateChanged(double)), SIGNAL(pixelFilterChanged(VxRenderOptions::PixelFilter)),
        SIGNAL(xFilterWidthChanged(double)), SIGNAL(yFilterWidthChanged(double)), SIGNAL(doubleSidedChanged(bool)),
        SIGNAL(motionBlurChanged(bool)), SIGNAL(motionBlurSamplesChanged(int)), SIGNAL(motionBlurPctChanged(int))};
    for (const char* change : changes) {
        if (keep)
            connect(this, change, this, SLOT(saveSettings()));
        else
            disconnect(this, change, this, SLOT(saveSettings()));
    }
}

VxBakerOptions::VxBakerOptions(QObject* parent) : VxRenderOptions(parent) {}
VxBakerOptions::~VxBakerOptions() = default;

VxTextureConvertorOptions::VxTextureConvertorOptions(QObject* parent) : VxRenderOptions(parent) {}
VxTextureConvertorOptions::~VxTextureConvertorOptions() = default;

VxTextureConverterTemplate* VxTextureConvertorOptions::getTemplate() const { return m_template.data(); }

void VxTextureConvertorOptions::setTemplate(VxTextureConverterTemplate* converterTemplate)
{
    // Held by a guarded pointer: the template is not owned, and the pointer turns null when it is
    // destroyed.
    m_template = converterTemplate;
}

QString VxTextureConvertorOptions::getTemplateName() const
{
    // Gives a null string when there is no template.
    return m_template ? m_template->getName() : QString();
}
