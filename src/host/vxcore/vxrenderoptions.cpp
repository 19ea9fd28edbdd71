/*
 * Holds a set of render options with their defaults, announces each real change, and carries the
 * options to and from the settings file. The setters share one helper that stores a value and then
 * emits its signal, so copying, loading and restoring, which all go through the setters, announce
 * their changes too. A table ties each stored key to its change signal, reader and writer;
 * loading, saving and write-on-change all walk that table. Write-on-change works by connecting the
 * object's own signals to its own slot. The bake and conversion options build on the same base and
 * add little code here.
 */
#include "vxrenderoptions.h"

#include "vxtexturebaker.h"

#include "vxappsettings.h"

#include <QMetaMethod>

namespace {

// Common body of the setters. T is deduced from both the field and the value, so the two must have
// exactly the same type. The signal is passed as a member pointer and called on the given object.
template <typename T, typename Signal> void assign(VxRenderOptions* options, T& field, T value, Signal signal)
{
    // An equal value ends here without a signal: setting a depth of 2 over 2 tells nobody, while 3
    // over 2 stores 3 and emits 3. This also stops two objects that mirror each other from
    // signalling back and forth.
    if (field == value)
        return;
    // The field must be stored before the signal goes out, because slots such as
    // saveChangedSetting() read the new value back through the getters.
    field = value;
    Q_EMIT(options->*signal)(value);
}

} // namespace

// The fields are assigned directly, not through the setters, as nothing can be connected to the
// object yet. This is the one place where these defaults live: restoreDefaults() builds a fresh
// object to get them. A new option without an initializer in the class needs a value here, or it
// starts out indeterminate.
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

// This setter and those below differ only in field and signal; comparison, storing and announcing
// are left to assign().
void VxRenderOptions::setRayTraceDepth(int v)
{
    assign(this, m_rayTraceDepth, v, &VxRenderOptions::rayTraceDepthChanged);
}
void VxRenderOptions::setXPixelSamples(int v)
{
    assign(this, m_xPixelSamples, v, &VxRenderOptions::xPixelSamplesChanged);
}
void VxRenderOptions::setYPixelSamples(int v)
{
    assign(this, m_yPixelSamples, v, &VxRenderOptions::yPixelSamplesChanged);
}
void VxRenderOptions::setShadowSamples(int v)
{
    assign(this, m_shadowSamples, v, &VxRenderOptions::shadowSamplesChanged);
}
void VxRenderOptions::setGain(double v) { assign(this, m_gain, v, &VxRenderOptions::gainChanged); }
void VxRenderOptions::setGammaCorrection(GammaCorrection v)
{
    assign(this, m_gammaCorrection, v, &VxRenderOptions::gammaCorrectionChanged);
}
void VxRenderOptions::setGamma(double v) { assign(this, m_gamma, v, &VxRenderOptions::gammaChanged); }
void VxRenderOptions::setShadingRate(double v) { assign(this, m_shadingRate, v, &VxRenderOptions::shadingRateChanged); }
void VxRenderOptions::setPixelFilter(PixelFilter v)
{
    assign(this, m_pixelFilter, v, &VxRenderOptions::pixelFilterChanged);
}
void VxRenderOptions::setXFilterWidth(double v)
{
    assign(this, m_xFilterWidth, v, &VxRenderOptions::xFilterWidthChanged);
}
void VxRenderOptions::setYFilterWidth(double v)
{
    assign(this, m_yFilterWidth, v, &VxRenderOptions::yFilterWidthChanged);
}
void VxRenderOptions::setDoubleSided(bool v) { assign(this, m_doubleSided, v, &VxRenderOptions::doubleSidedChanged); }
void VxRenderOptions::setUseMotionBlur(bool v) { assign(this, m_motionBlur, v, &VxRenderOptions::motionBlurChanged); }
void VxRenderOptions::setMotionBlurSamples(int v)
{
    assign(this, m_motionBlurSamples, v, &VxRenderOptions::motionBlurSamplesChanged);
}
void VxRenderOptions::setMotionBlurPct(int v)
{
    assign(this, m_motionBlurPct, v, &VxRenderOptions::motionBlurPctChanged);
}

void VxRenderOptions::setImageSize(const QSize& size)
{
    if (size == m_imageSize)
        return;
    m_imageSize = size;
    Q_EMIT imageSizeChanged(size);
}

// Goes through the setters, so only values that differ are announced, and copying an object onto
// itself emits nothing. Listeners run between the steps and may see some values already copied and
// others still old. The image file name and the keep-in-settings state are not copied.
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

// With write-on-change switched on, each kept value that this resets is also written to the
// settings file, since the reset arrives through the ordinary change signals.
void VxRenderOptions::restoreDefaults()
{
    // The temporary starts with keeping off, so building it neither reads nor writes settings.
    const VxRenderOptions defaults;
    const QSize size = m_imageSize; // the image size is the scene's, not a render default
    copyFrom(defaults);
    setImageSize(size);
    // Sent last, when all values are in place, and sent even if none of them differed from its
    // default.
    Q_EMIT defaultsRestored();
}

// Static, so the derived option classes load from and save to this same group.
QString VxRenderOptions::settingsGroup() { return QStringLiteral("RenderOptions"); }

namespace {

// One kept value: its key, the signal that announces its change, and how it
// is read (a value the group lacks or holds unreadable leaves it as it is) and written.
struct KeptValue
{
    const char* key;
    // Text made by SIGNAL(), which puts a one-digit code before the signature. The string-based
    // connect() needs that digit; a comparison with a method signature must skip it.
    const char* changed;
    void (*read)(const VxAppSettings&, const QString&, VxRenderOptions&);
    bool (*write)(VxAppSettings&, const QString&, const VxRenderOptions&);
};

// An option is loaded, saved and written on change only if it has an entry here. Each reader
// passes the current value as the fallback, so a missing key hands the setter the value it already
// has and no signal is sent.
const KeptValue keptValues[] = {
    {"RayTraceDepth", SIGNAL(rayTraceDepthChanged(int)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setRayTraceDepth(s.getIntValue(k, o.rayTraceDepth()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) { return s.setIntValue(k, o.rayTraceDepth()); }},
    {"XPixelSamples", SIGNAL(xPixelSamplesChanged(int)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setXPixelSamples(s.getIntValue(k, o.getXPixelSamples()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setIntValue(k, o.getXPixelSamples());
     }},
    {"YPixelSamples", SIGNAL(yPixelSamplesChanged(int)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setYPixelSamples(s.getIntValue(k, o.getYPixelSamples()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setIntValue(k, o.getYPixelSamples());
     }},
    {"ShadowSamples", SIGNAL(shadowSamplesChanged(int)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setShadowSamples(s.getIntValue(k, o.getShadowSamples()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setIntValue(k, o.getShadowSamples());
     }},
    {"Gain", SIGNAL(gainChanged(double)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) { o.setGain(s.getDoubleValue(k, o.getGain())); },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) { return s.setDoubleValue(k, o.getGain()); }},
    {"GammaCorrection", SIGNAL(gammaCorrectionChanged(VxRenderOptions::GammaCorrection)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         const int v = s.getIntValue(k, o.getGammaCorrection());
         // The stored number is checked before the cast: 0 and 1 are accepted, while a 7 leaves
         // the current setting alone.
         if (v == VxRenderOptions::GammaCorrectionOff || v == VxRenderOptions::GammaCorrectionOn)
             o.setGammaCorrection(VxRenderOptions::GammaCorrection(v));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setIntValue(k, o.getGammaCorrection());
     }},
    {"Gamma", SIGNAL(gammaChanged(double)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setGamma(s.getDoubleValue(k, o.getGamma()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) { return s.setDoubleValue(k, o.getGamma()); }},
    {"ShadingRate", SIGNAL(shadingRateChanged(double)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setShadingRate(s.getDoubleValue(k, o.getShadingRate()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setDoubleValue(k, o.getShadingRate());
     }},
    {"PixelFilter", SIGNAL(pixelFilterChanged(VxRenderOptions::PixelFilter)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         const int v = s.getIntValue(k, o.getPixelFilter());
         // Relies on the filters being numbered without gaps from BoxFilter (0) to SincFilter (4):
         // 4 is accepted, 5 is ignored. A filter added after the last one needs this bound moved.
         // As the number itself is stored, renumbering the enum would change the meaning of
         // existing settings.
         if (v >= VxRenderOptions::BoxFilter && v <= VxRenderOptions::SincFilter)
             o.setPixelFilter(VxRenderOptions::PixelFilter(v));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) { return s.setIntValue(k, o.getPixelFilter()); }},
    {"XFilterWidth", SIGNAL(xFilterWidthChanged(double)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setXFilterWidth(s.getDoubleValue(k, o.getXFilterWidth()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setDoubleValue(k, o.getXFilterWidth());
     }},
    {"YFilterWidth", SIGNAL(yFilterWidthChanged(double)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setYFilterWidth(s.getDoubleValue(k, o.getYFilterWidth()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setDoubleValue(k, o.getYFilterWidth());
     }},
    {"DoubleSided", SIGNAL(doubleSidedChanged(bool)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setDoubleSided(s.getBoolValue(k, o.getDoubleSided()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setBoolValue(k, o.getDoubleSided());
     }},
    {"MotionBlur", SIGNAL(motionBlurChanged(bool)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setUseMotionBlur(s.getBoolValue(k, o.useMotionBlur()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) { return s.setBoolValue(k, o.useMotionBlur()); }},
    {"MotionBlurSamples", SIGNAL(motionBlurSamplesChanged(int)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setMotionBlurSamples(s.getIntValue(k, o.getMotionBlurSamples()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setIntValue(k, o.getMotionBlurSamples());
     }},
    {"MotionBlurPct", SIGNAL(motionBlurPctChanged(int)),
     [](const VxAppSettings& s, const QString& k, VxRenderOptions& o) {
         o.setMotionBlurPct(s.getIntValue(k, o.getMotionBlurPct()));
     },
     [](VxAppSettings& s, const QString& k, const VxRenderOptions& o) {
         return s.setIntValue(k, o.getMotionBlurPct());
     }},
};

} // namespace

// Values arrive through the setters, so listeners hear of each one that differs. If keeping is
// already on, those changes are written straight back; loading before setKeepInSettings(true)
// avoids that.
void VxRenderOptions::loadSettings()
{
    const VxAppSettings s(settingsGroup());
    for (const KeptValue& v : keptValues)
        v.read(s, QLatin1String(v.key), *this);
}

// Returns true only if each write succeeded. The write stands to the left of the && so that it
// still runs after an earlier failure; with the operands swapped, one failed value would keep all
// later ones from being written.
bool VxRenderOptions::saveSettings() const
{
    VxAppSettings s(settingsGroup());
    bool ok = true;
    for (const KeptValue& v : keptValues)
        ok = v.write(s, QLatin1String(v.key), *this) && ok;
    return ok;
}

// Runs as a slot of this object's own signals and finds out which one fired from
// senderSignalIndex(). That index is valid only during such a call; called directly, the slot gets
// an invalid method, matches no entry and writes nothing.
void VxRenderOptions::saveChangedSetting()
{
    // Only the value that changed: the others may be a scene's, not the user's.
    const QMetaMethod changed = metaObject()->method(senderSignalIndex());
    for (const KeptValue& v : keptValues) {
        // The + 1 steps over the digit that SIGNAL() adds, and normalizing brings the text to the
        // form the meta-object uses, so both sides read like gainChanged(double).
        if (changed.methodSignature() != QMetaObject::normalizedSignature(v.changed + 1))
            continue;
        VxAppSettings s(settingsGroup());
        v.write(s, QLatin1String(v.key), *this);
        return;
    }
}

// Switches write-on-change only; the current values are not written at this moment, which is what
// saveSettings() does.
void VxRenderOptions::setKeepInSettings(bool keep)
{
    // Without this check a second call with true would connect every signal again, and each change
    // would then be written twice.
    if (keep == m_kept)
        return;
    m_kept = keep;
    for (const KeptValue& v : keptValues) {
        if (keep)
            connect(this, v.changed, this, SLOT(saveChangedSetting()));
        else
            disconnect(this, v.changed, this, SLOT(saveChangedSetting()));
    }
}

VxBakerOptions::VxBakerOptions(QObject* parent) : VxRenderOptions(parent) {}
VxBakerOptions::~VxBakerOptions() = default;

VxTextureConvertorOptions::VxTextureConvertorOptions(QObject* parent) : VxRenderOptions(parent) {}
VxTextureConvertorOptions::~VxTextureConvertorOptions() = default;

// The template is held through a QPointer, which turns null by itself when the template is
// destroyed, so callers must test the result.
VxTextureConverterTemplate* VxTextureConvertorOptions::getTemplate() const { return m_template.data(); }

// Takes no ownership and emits no signal; passing null clears the choice.
void VxTextureConvertorOptions::setTemplate(VxTextureConverterTemplate* converterTemplate)
{
    m_template = converterTemplate;
}

// Gives a null string when no template is set or it has been destroyed.
QString VxTextureConvertorOptions::getTemplateName() const { return m_template ? m_template->getName() : QString(); }
