/*
 * Merges render settings and hands them to the host's options. An unset field means "not given"
 * throughout: override skips it in the incoming record and applyTo skips it for the options, so
 * the earlier value stands. A field added to the record needs a line in override too, or it is
 * lost in a merge.
 */
#include "rendersettings.h"

#include "vxrenderoptions.h"

namespace {

// Tests presence, not truth: a given false replaces true, while an unset value leaves mine alone.
template <typename T>
void take(std::optional<T>& mine, const std::optional<T>& theirs)
{
    if (theirs)
        mine = theirs;
}

} // namespace

void VexoRenderSettings::override(const VexoRenderSettings& o)
{
    take(imageSize, o.imageSize);
    take(firstFrame, o.firstFrame);
    take(lastFrame, o.lastFrame);
    take(xSamples, o.xSamples);
    take(ySamples, o.ySamples);
    take(filter, o.filter);
    take(xFilterWidth, o.xFilterWidth);
    take(yFilterWidth, o.yFilterWidth);
    take(gain, o.gain);
    take(gamma, o.gamma);
    take(shadingRate, o.shadingRate);
    take(rayDepth, o.rayDepth);
    take(motionBlur, o.motionBlur);
    take(motionSamples, o.motionSamples);
    take(motionPct, o.motionPct);
    take(progressive, o.progressive);
    take(ribFile, o.ribFile);
    take(ribCollect, o.ribCollect);
    take(ribKeepShadows, o.ribKeepShadows);
}

// Leaves out the frame range, progressive and the RIB settings, which stay in the record for the
// caller to read.
void VexoRenderSettings::applyTo(VxRenderOptions& options) const
{
    if (imageSize)
        options.setImageSize(*imageSize);
    if (xSamples)
        options.setXPixelSamples(*xSamples);
    if (ySamples)
        options.setYPixelSamples(*ySamples);
    // The number is the enum's own value, as filterFromName returns it, so a cast is enough.
    if (filter)
        options.setPixelFilter(VxRenderOptions::PixelFilter(*filter));
    if (xFilterWidth)
        options.setXFilterWidth(*xFilterWidth);
    if (yFilterWidth)
        options.setYFilterWidth(*yFilterWidth);
    if (gain)
        options.setGain(*gain);
    if (gamma) {
        // A gamma of 1 is no correction at all.
        options.setGammaCorrection(qFuzzyCompare(*gamma, 1.0) ? VxRenderOptions::GammaCorrectionOff
                                                               : VxRenderOptions::GammaCorrectionOn);
        options.setGamma(*gamma);
    }
    if (shadingRate)
        options.setShadingRate(*shadingRate);
    if (rayDepth)
        options.setRayTraceDepth(*rayDepth);
    if (motionBlur)
        options.setUseMotionBlur(*motionBlur);
    if (motionSamples)
        options.setMotionBlurSamples(*motionSamples);
    if (motionPct)
        options.setMotionBlurPct(*motionPct);
}

// The match is exact, case included: "Box" gives -1.
int VexoRenderSettings::filterFromName(const QString& name)
{
    static const struct {
        const char* name;
        VxRenderOptions::PixelFilter filter;
    } filters[] = {
        {"box", VxRenderOptions::BoxFilter},           {"triangle", VxRenderOptions::TriangleFilter},
        {"catmull-rom", VxRenderOptions::CatmullRomFilter}, {"gaussian", VxRenderOptions::GaussianFilter},
        {"sinc", VxRenderOptions::SincFilter},
    };
    for (const auto& f : filters)
        if (name == QLatin1String(f.name))
            return f.filter;
    return -1;
}
