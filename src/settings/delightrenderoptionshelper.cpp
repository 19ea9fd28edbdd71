/*
 * Presents the render settings as editable properties of one element and keeps them equal to two
 * sources, the host's render options and the renderer's own store. Each property has two slots:
 * one writes an edit to the source, and its update counterpart copies the source into the
 * property. Both run through Private::sync(), whose flag keeps a change from bouncing back. The
 * constructor creates all the properties before handleDefaultsRestored() loads them, and the same
 * method runs again when the render options announce restored defaults.
 */
#include "delightrenderoptionshelper.h"

#include "delightoptions.h"

#include "vxapp.h"
#include "vxproperty.h"
#include "vxrenderoptions.h"
#include "vxundostack.h"

#include <QPointer>

class VxDelightRenderOptionsHelper::Private
{
public:
    // Neither source is owned. A QPointer turns null when its object is deleted, and sync() then
    // skips the step, so properties may outlive their source.
    QPointer<VxRenderOptions> renderOptions;
    QPointer<VxDelightOptions> delightOptions;
    bool updating = false;
    // These are null until the constructor has created each property and passed it to
    // addProperty(); the destructor does not delete them itself.
    VxEnumProperty* bucketOrder = nullptr;
    VxEnumProperty* gammaCorrection = nullptr;
    VxEnumProperty* pixelFilter = nullptr;
    VxBoolProperty* progressiveRender = nullptr;
    VxIntProperty* bucketSize = nullptr;
    VxIntProperty* rayDepth = nullptr;
    VxIntProperty* xPixelSamples = nullptr;
    VxIntProperty* yPixelSamples = nullptr;
    VxIntProperty* shadowSamples = nullptr;
    VxFloatProperty* gain = nullptr;
    VxFloatProperty* gamma = nullptr;
    VxFloatProperty* shadingRate = nullptr;
    VxFloatProperty* xFilterWidth = nullptr;
    VxFloatProperty* yFilterWidth = nullptr;

    // Runs one direction of the mirroring unless the other is running or the
    // source is gone; the one flag is shared by every property, so any echo
    // the step sets off is dropped.
    template <typename Source, typename Step> void sync(const QPointer<Source>& source, Step step)
    {
        // Example: an edit of the bucket size to 32 raises the flag and calls setBucketSize(32).
        // The store's bucketSizeChanged(32) then reaches updateBucketSize() with the flag still
        // up, so that call returns here. This relies on direct signal delivery; a queued signal
        // would arrive after the flag is down.
        if (updating || !source)
            return;
        updating = true;
        step(source.data());
        updating = false;
    }

    // Needs all three filter properties, so it must not run before the constructor has created
    // them.
    void hideFilter(bool hidden)
    {
        pixelFilter->setHidden(hidden);
        xFilterWidth->setHidden(hidden);
        yFilterWidth->setHidden(hidden);
    }
};

namespace {

// Called once the label, items and range are set and before the property's signal is connected, so
// nothing done here reaches the slots. Properties given the same group share one path, such as
// "/Sampling".
template <typename Property> void finish(VxElement* element, Property* property, const char* group)
{
    element->addProperty(property);
    property->setPath(QLatin1Char('/') + QLatin1String(group));
    property->setCurrentAttributesAsDefinition();
}

// All three numbers must have the same type, since Value is deduced from each of them: a mix such
// as 0.0f and 10 does not compile.
template <typename Property, typename Value> void setRange(Property* property, Value low, Value high, Value step)
{
    property->setMinMax(low, high);
    property->setSensitivity(step);
    property->setIsClamped(true);
}

} // namespace

VxDelightRenderOptionsHelper::VxDelightRenderOptionsHelper(VxRenderOptions* renderOptions,
                                                           VxDelightOptions* delightOptions)
    : VxElement(QStringLiteral("3Delight Options")), d(new Private)
{
    d->renderOptions = renderOptions;
    d->delightOptions = delightOptions;

    // Held until the constructor returns, so it covers the first load of the values as well as the
    // creation of the properties.
    const VxUndoStackLock lock;
    // The renderer can take more samples per pixel on a 64-bit host.
    const int maxPixelSamples = vxApp && vxApp->bitArchitecture() == 64 ? 64 : 16;

    d->progressiveRender = new VxBoolProperty(QStringLiteral("Progressive Rendering"), false, false, false);
    d->progressiveRender->setLabel(tr("Progressive Rendering"));
    finish(this, d->progressiveRender, "Progressive");
    connect(d->progressiveRender, SIGNAL(currentValueChanged()), this, SLOT(progressiveRenderChanged()));
    // Without a source the property still exists with its default value, so the other methods can
    // use its pointer, and sync() ignores edits of it.
    if (delightOptions)
        connect(delightOptions, SIGNAL(progressiveRenderChanged(bool)), this, SLOT(updateProgressiveRender()));

    d->bucketOrder = new VxEnumProperty(QStringLiteral("Bucket Order"), false, false);
    d->bucketOrder->setLabel(tr("Bucket Order"));
    // The items must stay in the order of VxDelightOptions' bucket orders 0 to 4, because
    // bucketOrderChanged() passes the property's value on as the order. "Spiral", for instance,
    // stands at 3, which the store keeps as "spiral".
    for (const char* item : {"Horizontal", "Vertical", "ZigZag", "Spiral", "Circle"})
        d->bucketOrder->addItem(tr(item), -1);
    finish(this, d->bucketOrder, "Buckets");
    connect(d->bucketOrder, SIGNAL(currentValueChanged()), this, SLOT(bucketOrderChanged()));
    if (delightOptions)
        connect(delightOptions, SIGNAL(renderOrderChanged(int)), this, SLOT(updateBucketOrder()));

    d->bucketSize = new VxIntProperty(QStringLiteral("Bucket Size"), false, false, 16);
    d->bucketSize->setLabel(tr("Bucket Size"));
    setRange(d->bucketSize, 8, 128, 2);
    finish(this, d->bucketSize, "Buckets");
    connect(d->bucketSize, SIGNAL(currentValueChanged()), this, SLOT(bucketSizeChanged()));
    if (delightOptions)
        connect(delightOptions, SIGNAL(bucketSizeChanged(int)), this, SLOT(updateBucketSize()));

    // The render options' own properties: name, label, default, range and step, group,
    // the render options' change signal and the two slots.
    struct IntRow
    {
        // The address of the member in d, through which the loop hands over the property it has
        // created.
        VxIntProperty** property;
        const char* name;
        const char* label;
        int value, low, high, step;
        const char* group;
        // This and the next two hold the strings made by SIGNAL() and SLOT(). Qt resolves them by
        // name at run time, so a misspelled one compiles and shows up only as a failed connection.
        const char* change;
        const char* writeThrough;
        const char* refresh;
    };
    // The properties are added to the element in row order. QT_TR_NOOP only marks a label for
    // translation; the lookup happens in tr(row.label) in the loop.
    const IntRow ints[] = {
        {&d->rayDepth, "Max Ray Trace Depth", QT_TR_NOOP("Max Ray Trace Depth"), 2, 0, 32, 1, "Sampling",
         SIGNAL(rayTraceDepthChanged(int)), SLOT(rayDepthChanged()), SLOT(updateRayDepth())},
        {&d->xPixelSamples, "Pixel Samples X", QT_TR_NOOP("Pixel Samples (X)"), 4, 1, maxPixelSamples, 1, "Sampling",
         SIGNAL(xPixelSamplesChanged(int)), SLOT(xPixelSamplesChanged()), SLOT(updateXPixelSamples())},
        {&d->yPixelSamples, "Pixel Samples Y", QT_TR_NOOP("Pixel Samples (Y)"), 4, 1, maxPixelSamples, 1, "Sampling",
         SIGNAL(yPixelSamplesChanged(int)), SLOT(yPixelSamplesChanged()), SLOT(updateYPixelSamples())},
        {&d->shadowSamples, "Shadow Samples", QT_TR_NOOP("Shadow Samples"), 16, 1, 64, 1, "Sampling",
         SIGNAL(shadowSamplesChanged(int)), SLOT(shadowSamplesChanged()), SLOT(updateShadowSamples())},
    };
    for (const IntRow& row : ints) {
        auto* p = new VxIntProperty(QLatin1String(row.name), false, false, row.value);
        p->setLabel(tr(row.label));
        setRange(p, row.low, row.high, row.step);
        finish(this, p, row.group);
        connect(p, SIGNAL(currentValueChanged()), this, row.writeThrough);
        if (renderOptions)
            connect(renderOptions, row.change, this, row.refresh);
        *row.property = p;
    }

    struct FloatRow
    {
        VxFloatProperty** property;
        const char* name;
        const char* label;
        float value, low, high, step;
        const char* group;
        const char* change;
        const char* writeThrough;
        const char* refresh;
    };
    // Called for one row at a time, unlike the integer loop, so that the enum properties can be
    // created between the float ones and the element receives them in the order written here.
    auto addFloat = [this, renderOptions](const FloatRow& row) {
        auto* p = new VxFloatProperty(QLatin1String(row.name), false, false, row.value);
        p->setLabel(tr(row.label));
        setRange(p, row.low, row.high, row.step);
        finish(this, p, row.group);
        connect(p, SIGNAL(currentValueChanged()), this, row.writeThrough);
        if (renderOptions)
            connect(renderOptions, row.change, this, row.refresh);
        *row.property = p;
    };

    addFloat({&d->gain, "Gain", QT_TR_NOOP("Gain"), 1.0f, 0.0f, 10.0f, 0.1f, "Gain", SIGNAL(gainChanged(double)),
              SLOT(gainChanged()), SLOT(updateGain())});

    d->gammaCorrection = new VxEnumProperty(QStringLiteral("Gamma Correction"), false, false);
    d->gammaCorrection->setLabel(tr("Gamma Correction"));
    // The items must follow the order of VxRenderOptions::GammaCorrection, because
    // gammaCorrectionChanged() casts the property's value to that type.
    d->gammaCorrection->addItem(tr("Off"), -1);
    d->gammaCorrection->addItem(tr("On"), -1);
    d->gammaCorrection->setDefaultMapGamma(0.0f);
    finish(this, d->gammaCorrection, "Gamma");
    connect(d->gammaCorrection, SIGNAL(currentValueChanged()), this, SLOT(gammaCorrectionChanged()));
    if (renderOptions)
        connect(renderOptions, SIGNAL(gammaCorrectionChanged(VxRenderOptions::GammaCorrection)), this,
                SLOT(updateGammaCorrection()));

    addFloat({&d->gamma, "Gamma", QT_TR_NOOP("Gamma"), 1.0f, 0.01f, 10.0f, 0.01f, "Gamma", SIGNAL(gammaChanged(double)),
              SLOT(gammaChanged()), SLOT(updateGamma())});
    addFloat({&d->shadingRate, "Shading Rate", QT_TR_NOOP("Shading Rate"), 1.0f, 0.01f, 256.0f, 0.1f, "Shading Rate",
              SIGNAL(shadingRateChanged(double)), SLOT(shadingRateChanged()), SLOT(updateShadingRate())});

    d->pixelFilter = new VxEnumProperty(QStringLiteral("Pixel Filter"), false, false);
    d->pixelFilter->setLabel(tr("Pixel Filter"));
    const char* const filters[] = {"Box", "Triangle", "Catmull-Rom", "Gaussian", "Sinc"};
    // Here the items carry explicit numbers. Each has to equal the VxRenderOptions::PixelFilter
    // value of the same filter, since pixelFilterChanged() casts the number back without a check.
    for (int i = 0; i < 5; ++i)
        d->pixelFilter->addItem(tr(filters[i]), i);
    d->pixelFilter->setDefaultValue(VxRenderOptions::SincFilter);
    finish(this, d->pixelFilter, "Filter");
    connect(d->pixelFilter, SIGNAL(currentValueChanged()), this, SLOT(pixelFilterChanged()));
    if (renderOptions)
        connect(renderOptions, SIGNAL(pixelFilterChanged(VxRenderOptions::PixelFilter)), this,
                SLOT(updatePixelFilter()));

    addFloat({&d->xFilterWidth, "Pixel Filter Width (X)", QT_TR_NOOP("Pixel Filter Width X"), 6.0f, 1.0f, 32.0f, 0.1f,
              "Filter", SIGNAL(xFilterWidthChanged(double)), SLOT(xFilterWidthChanged()), SLOT(updateXFilterWidth())});
    addFloat({&d->yFilterWidth, "Pixel Filter Width (Y)", QT_TR_NOOP("Pixel Filter Width Y"), 6.0f, 1.0f, 32.0f, 0.1f,
              "Filter", SIGNAL(yFilterWidthChanged(double)), SLOT(yFilterWidthChanged()), SLOT(updateYFilterWidth())});

    // Replaces the defaults above with the sources' present values and sets the visibility of the
    // filter properties. The slots that write edits through are connected by now; the flag in
    // sync() keeps this load from being written back.
    handleDefaultsRestored();
    if (renderOptions)
        connect(renderOptions, SIGNAL(defaultsRestored()), this, SLOT(handleDefaultsRestored()));
}

VxDelightRenderOptionsHelper::~VxDelightRenderOptionsHelper()
{
    // Lets go of the sources without deleting them.
    d->renderOptions.clear();
    d->delightOptions.clear();
    delete d;
}

void VxDelightRenderOptionsHelper::bucketOrderChanged()
{
    // The property's value is used directly as the bucket order, and the store turns it into a
    // name when saving.
    d->sync(d->delightOptions, [this](VxDelightOptions* o) { o->setBucketOrder(d->bucketOrder->getValue()); });
}

void VxDelightRenderOptionsHelper::bucketSizeChanged()
{
    // The store writes the new size to the application settings at once, so an edit here needs no
    // separate apply step, unlike the RIB settings in the options panel.
    d->sync(d->delightOptions, [this](VxDelightOptions* o) { o->setBucketSize(d->bucketSize->getValue()); });
}

void VxDelightRenderOptionsHelper::rayDepthChanged()
{
    // The target here is the host's render options, not the renderer's store. The property's
    // range, 0 to 32, is the only limit set on this side.
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setRayTraceDepth(d->rayDepth->getValue()); });
}

void VxDelightRenderOptionsHelper::xPixelSamplesChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setXPixelSamples(d->xPixelSamples->getValue()); });
}

void VxDelightRenderOptionsHelper::yPixelSamplesChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setYPixelSamples(d->yPixelSamples->getValue()); });
}

void VxDelightRenderOptionsHelper::shadowSamplesChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setShadowSamples(d->shadowSamples->getValue()); });
}

void VxDelightRenderOptionsHelper::gainChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setGain(d->gain->getValue()); });
}

void VxDelightRenderOptionsHelper::gammaCorrectionChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) {
        // The property holds a plain integer, so the cast is right only while the items added in
        // the constructor match the enum.
        o->setGammaCorrection(VxRenderOptions::GammaCorrection(d->gammaCorrection->getValue()));
    });
}

void VxDelightRenderOptionsHelper::gammaChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setGamma(d->gamma->getValue()); });
}

void VxDelightRenderOptionsHelper::shadingRateChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setShadingRate(d->shadingRate->getValue()); });
}

void VxDelightRenderOptionsHelper::pixelFilterChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) {
        o->setPixelFilter(VxRenderOptions::PixelFilter(d->pixelFilter->getValue()));
    });
}

void VxDelightRenderOptionsHelper::xFilterWidthChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setXFilterWidth(d->xFilterWidth->getValue()); });
}

void VxDelightRenderOptionsHelper::yFilterWidthChanged()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { o->setYFilterWidth(d->yFilterWidth->getValue()); });
}

void VxDelightRenderOptionsHelper::progressiveRenderChanged()
{
    d->sync(d->delightOptions, [this](VxDelightOptions* o) {
        const bool on = d->progressiveRender->getBoolValue();
        // The store's progressiveRenderChanged() signal leads to updateProgressiveRender(), but
        // sync() drops that call while this step runs. The filter properties therefore have to be
        // hidden or shown here as well.
        o->setProgressiveRender(on);
        // Progressive rendering filters its own way; the pixel filter does not apply.
        d->hideFilter(on);
    });
}

// Each call raises and lowers the flag by itself, so this list must not be wrapped in a sync() of
// its own: the inner calls would all return at once. The bucket and progressive values come from
// the renderer's store, the others from the render options.
void VxDelightRenderOptionsHelper::handleDefaultsRestored()
{
    updateBucketOrder();
    updateBucketSize();
    updateRayDepth();
    updateXPixelSamples();
    updateYPixelSamples();
    updateShadowSamples();
    updateGain();
    updateGammaCorrection();
    updateGamma();
    updateShadingRate();
    updatePixelFilter();
    updateXFilterWidth();
    updateYFilterWidth();
    updateProgressiveRender();
}

void VxDelightRenderOptionsHelper::updateBucketOrder()
{
    // getBucketOrder() reads the saved name and returns its position, so "zigzag" selects item 2.
    d->sync(d->delightOptions, [this](VxDelightOptions* o) { d->bucketOrder->setValue(o->getBucketOrder()); });
}

void VxDelightRenderOptionsHelper::updateBucketSize()
{
    // Asks the store for the size instead of taking the signal's argument, so the same slot also
    // serves the full reload.
    d->sync(d->delightOptions, [this](VxDelightOptions* o) { d->bucketSize->setValue(o->getBucketSize()); });
}

void VxDelightRenderOptionsHelper::updateRayDepth()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->rayDepth->setValue(o->rayTraceDepth()); });
}

void VxDelightRenderOptionsHelper::updateXPixelSamples()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->xPixelSamples->setValue(o->getXPixelSamples()); });
}

void VxDelightRenderOptionsHelper::updateYPixelSamples()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->yPixelSamples->setValue(o->getYPixelSamples()); });
}

void VxDelightRenderOptionsHelper::updateShadowSamples()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->shadowSamples->setValue(o->getShadowSamples()); });
}

void VxDelightRenderOptionsHelper::updateGain()
{
    // The cast narrows the value to the property's float. As the flag blocks the way back, the
    // rounded number does not replace the source's: a gain of 0.1 is not returned as 0.100000001.
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->gain->setValue(float(o->getGain())); });
}

void VxDelightRenderOptionsHelper::updateGammaCorrection()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->gammaCorrection->setValue(o->getGammaCorrection()); });
}

void VxDelightRenderOptionsHelper::updateGamma()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->gamma->setValue(float(o->getGamma())); });
}

void VxDelightRenderOptionsHelper::updateShadingRate()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->shadingRate->setValue(float(o->getShadingRate())); });
}

void VxDelightRenderOptionsHelper::updatePixelFilter()
{
    // Also runs while the filter is hidden, so the property is up to date when progressive
    // rendering is switched off and it is shown again.
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->pixelFilter->setValue(o->getPixelFilter()); });
}

void VxDelightRenderOptionsHelper::updateXFilterWidth()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->xFilterWidth->setValue(float(o->getXFilterWidth())); });
}

void VxDelightRenderOptionsHelper::updateYFilterWidth()
{
    d->sync(d->renderOptions, [this](VxRenderOptions* o) { d->yFilterWidth->setValue(float(o->getYFilterWidth())); });
}

void VxDelightRenderOptionsHelper::updateProgressiveRender()
{
    d->sync(d->delightOptions, [this](VxDelightOptions* o) {
        const bool on = o->getProgressiveRender();
        d->progressiveRender->setBoolValue(on);
        // Visibility follows the stored state here, which covers the first load and changes made
        // elsewhere, such as the options panel restoring its defaults. False brings back the
        // filter and both widths.
        d->hideFilter(on);
    });
}
