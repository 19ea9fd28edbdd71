/*
 * Checks the element that shows render settings as a list of properties and keeps them in step
 * with two sources, the 3Delight store and the host's render options. An edit of a property must
 * reach the setter of its source once, and a change in a source must set the property without
 * being written back. The defaultsRestored() signal reloads all properties from both sources. Each
 * test gets fresh sources from the fixture, builds the element on them with build() and looks
 * properties up with find().
 */
#include "delightoptions.h"
#include "delightrenderoptionshelper.h"
#include "testsupport.h"

#include "vxapp.h"
#include "vxappsettings.h"
#include "vxproperty.h"
#include "vxrenderoptions.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The two sources belong to the fixture and are not the application's own objects, so changes to
// them end with the test. The settings file is shared, which is why its group is cleared.
class RenderOptionsHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the store is created, because the store loads the group in its
        // constructor.
        QSettings(VxAppSettings::settingsFile(), QSettings::IniFormat).remove(QStringLiteral("3Delight"));
        store = std::make_unique<VxDelightOptions>();
        options = std::make_unique<VxRenderOptions>();
    }
    // The application object outlives the test, so the forced bit width is taken back here, even
    // after a failed check.
    void TearDown() override { vxApp->setBitArchitectureOverride(0); }

    // Passing false hands over a null source. The element gets plain pointers while the fixture
    // keeps ownership, and a test's local element is destroyed before the fixture's sources.
    std::unique_ptr<VxDelightRenderOptionsHelper> build(bool withStore = true, bool withOptions = true)
    {
        return std::make_unique<VxDelightRenderOptionsHelper>(withOptions ? options.get() : nullptr,
                                                              withStore ? store.get() : nullptr);
    }

    // Looks up by property name, which is not always the label: the name "Pixel Samples X" has the
    // label "Pixel Samples (X)". A property of another type than P counts as missing.
    template <typename P> static P* find(VxElement& element, const char* name)
    {
        auto* p = qobject_cast<P*>(element.findProperty(QLatin1String(name)));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }

    // Kept as members so that several elements built in one test can follow the same two sources.
    std::unique_ptr<VxDelightOptions> store;
    std::unique_ptr<VxRenderOptions> options;
};

} // namespace

TEST_F(RenderOptionsHelperTest, PropertiesAreDefinedInOrderWithLabelsPathsAndRanges)
{
    auto helper = build();
    EXPECT_EQ(helper->getName(), QStringLiteral("3Delight Options"));
    // The row order is part of the check. Note the brackets: the sample properties have them in
    // the label, the filter widths in the name.
    const struct
    {
        const char* name;
        const char* label;
        const char* path;
    } rows[] = {
        {"Progressive Rendering", "Progressive Rendering", "/Progressive"},
        {"Bucket Order", "Bucket Order", "/Buckets"},
        {"Bucket Size", "Bucket Size", "/Buckets"},
        {"Max Ray Trace Depth", "Max Ray Trace Depth", "/Sampling"},
        {"Pixel Samples X", "Pixel Samples (X)", "/Sampling"},
        {"Pixel Samples Y", "Pixel Samples (Y)", "/Sampling"},
        {"Shadow Samples", "Shadow Samples", "/Sampling"},
        {"Gain", "Gain", "/Gain"},
        {"Gamma Correction", "Gamma Correction", "/Gamma"},
        {"Gamma", "Gamma", "/Gamma"},
        {"Shading Rate", "Shading Rate", "/Shading Rate"},
        {"Pixel Filter", "Pixel Filter", "/Filter"},
        {"Pixel Filter Width (X)", "Pixel Filter Width X", "/Filter"},
        {"Pixel Filter Width (Y)", "Pixel Filter Width Y", "/Filter"},
    };
    const QList<VxProperty*> properties = helper->getProperties();
    // Ends the test on a wrong count, because the loop below indexes the list up to 13.
    ASSERT_EQ(properties.size(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(properties[i]->getName(), QLatin1String(rows[i].name));
        EXPECT_EQ(properties[i]->getLabel(), QLatin1String(rows[i].label));
        EXPECT_EQ(properties[i]->getPath(), QLatin1String(rows[i].path));
        EXPECT_TRUE(properties[i]->hasDefinition()) << rows[i].name;
        EXPECT_FALSE(properties[i]->isAnimatable() || properties[i]->isReadOnly()) << rows[i].name;
        // As QObject children, the properties are deleted together with the element.
        EXPECT_EQ(properties[i]->parent(), helper.get());
        // An enum property is also a numeric one, so it is filtered out here; clamping is expected
        // of the plain numbers only.
        if (auto* n = qobject_cast<VxNumericProperty*>(properties[i]); n && !qobject_cast<VxEnumProperty*>(n)) {
            EXPECT_TRUE(n->isClamped()) << rows[i].name;
        }
    }

    // The columns are minimum, maximum, step and default, so the bucket size runs from 8 to 128 in
    // steps of 2 and starts at 16.
    const struct
    {
        const char* name;
        int low, high, step, value;
    } ints[] = {{"Bucket Size", 8, 128, 2, 16}, {"Max Ray Trace Depth", 0, 32, 1, 2}, {"Shadow Samples", 1, 64, 1, 16}};
    for (const auto& r : ints) {
        auto* p = find<VxIntProperty>(*helper, r.name);
        EXPECT_EQ(p->getMin(), r.low) << r.name;
        EXPECT_EQ(p->getMax(), r.high) << r.name;
        EXPECT_EQ(p->getSensitivity(), r.step) << r.name;
        EXPECT_EQ(p->getDefaultValue(), r.value) << r.name;
    }
    // Held as float because the comparison is exact: 0.1f and the double 0.1 are different
    // numbers.
    const struct
    {
        const char* name;
        float low, high, step, value;
    } floats[] = {{"Gain", 0.0f, 10.0f, 0.1f, 1.0f},
                  {"Gamma", 0.01f, 10.0f, 0.01f, 1.0f},
                  {"Shading Rate", 0.01f, 256.0f, 0.1f, 1.0f},
                  {"Pixel Filter Width (X)", 1.0f, 32.0f, 0.1f, 6.0f},
                  {"Pixel Filter Width (Y)", 1.0f, 32.0f, 0.1f, 6.0f}};
    for (const auto& r : floats) {
        auto* p = find<VxFloatProperty>(*helper, r.name);
        EXPECT_EQ(p->getMin(), r.low) << r.name;
        EXPECT_EQ(p->getMax(), r.high) << r.name;
        EXPECT_EQ(p->getSensitivity(), r.step) << r.name;
        EXPECT_EQ(p->getDefaultValue(), r.value) << r.name;
    }

    using Items = QList<QPair<QString, int>>;
    // The numbers are what the store's setter takes, so choosing Spiral sends 3.
    EXPECT_EQ(find<VxEnumProperty>(*helper, "Bucket Order")->getItems(),
              Items({{"Horizontal", 0}, {"Vertical", 1}, {"ZigZag", 2}, {"Spiral", 3}, {"Circle", 4}}));
    auto* correction = find<VxEnumProperty>(*helper, "Gamma Correction");
    EXPECT_EQ(correction->getItems(), Items({{"Off", 0}, {"On", 1}}));
    EXPECT_EQ(correction->getDefaultMapGamma(), 0.0f);
    auto* filter = find<VxEnumProperty>(*helper, "Pixel Filter");
    EXPECT_EQ(filter->getItems(),
              Items({{"Box", 0}, {"Triangle", 1}, {"Catmull-Rom", 2}, {"Gaussian", 3}, {"Sinc", 4}}));
    // The default 4 is the Sinc entry of the list above.
    EXPECT_EQ(filter->getDefaultValue(), 4);
}

TEST_F(RenderOptionsHelperTest, PropertyEditWritesItsSourceOnceWithoutEcho)
{
    auto helper = build();
    QSignalSpy sizes(store.get(), &VxDelightOptions::bucketSizeChanged);
    QSignalSpy settings(store.get(), &VxDelightOptions::settingsChanged);
    auto* size = find<VxIntProperty>(*helper, "Bucket Size");
    // Counts how often the property itself changes. An echo from the store that set it again would
    // show up here.
    QSignalSpy edits(size, &VxProperty::currentValueChanged);
    size->setValue(32);
    EXPECT_EQ(sizes.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(edits.count(), 1); // the store's answer did not set the property again
    EXPECT_EQ(store->getBucketSize(), 32);
    // Reads the value through a separate settings object, with 0 as the fallback, so 32 proves
    // that the edit was really written.
    EXPECT_EQ(VxAppSettings(QStringLiteral("3Delight")).getIntValue(QStringLiteral("BucketSize"), 0), 32);

    // Each kind of property reaches its own setter.
    find<VxEnumProperty>(*helper, "Bucket Order")->setValue(3);
    // Only Y is edited, and X must still be 4 further down, which would reveal the two axes being
    // mixed up. The filter widths are checked the same way.
    find<VxIntProperty>(*helper, "Pixel Samples Y")->setValue(9);
    // 0.25, like 2.5 below, is exact in binary, so it passes from float to double unchanged and
    // can be compared exactly.
    find<VxFloatProperty>(*helper, "Shading Rate")->setValue(0.25f);
    find<VxEnumProperty>(*helper, "Pixel Filter")->setValue(VxRenderOptions::GaussianFilter);
    find<VxEnumProperty>(*helper, "Gamma Correction")->setValue(1);
    find<VxFloatProperty>(*helper, "Pixel Filter Width (Y)")->setValue(2.5f);
    EXPECT_EQ(store->getBucketOrder(), 3);
    EXPECT_EQ(options->getYPixelSamples(), 9);
    EXPECT_EQ(options->getXPixelSamples(), 4);
    EXPECT_EQ(options->getShadingRate(), 0.25);
    EXPECT_EQ(options->getPixelFilter(), VxRenderOptions::GaussianFilter);
    EXPECT_EQ(options->getGammaCorrection(), VxRenderOptions::GammaCorrectionOn);
    EXPECT_EQ(options->getYFilterWidth(), 2.5);
    EXPECT_EQ(options->getXFilterWidth(), 6.0);
}

TEST_F(RenderOptionsHelperTest, SourceChangeSetsThePropertyWithoutWritingBack)
{
    auto helper = build();
    // The test's own setGain() accounts for the single signal; a property that wrote the value
    // back as another change would add to it.
    QSignalSpy gains(options.get(), &VxRenderOptions::gainChanged);
    options->setGain(2.5);
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Gain")->getValue(), 2.5);
    EXPECT_EQ(gains.count(), 1);

    QSignalSpy orders(store.get(), &VxDelightOptions::renderOrderChanged);
    // The same check for the other source: 4 arrives in the property and the order is announced
    // once.
    store->setBucketOrder(4);
    EXPECT_EQ(find<VxEnumProperty>(*helper, "Bucket Order")->getValue(), 4);
    EXPECT_EQ(orders.count(), 1);

    options->setXFilterWidth(3.0);
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Pixel Filter Width (X)")->getValue(), 3.0);
}

TEST_F(RenderOptionsHelperTest, DefaultsRestoredReloadsEveryPropertyFromItsSource)
{
    auto helper = build();
    // Changed behind the element's back: no signal reaches it until defaultsRestored().
    store->blockSignals(true);
    // Blocked objects still store what their setters receive; only the signals are held back. That
    // leaves the properties stale while the sources move on.
    options->blockSignals(true);
    store->setBucketOrder(2);
    store->setBucketSize(64);
    store->setProgressiveRender(true);
    options->setRayTraceDepth(7);
    options->setXPixelSamples(3);
    options->setYPixelSamples(5);
    options->setShadowSamples(32);
    options->setGain(1.5);
    options->setGammaCorrection(VxRenderOptions::GammaCorrectionOn);
    options->setGamma(2.2);
    options->setShadingRate(0.5);
    options->setPixelFilter(VxRenderOptions::BoxFilter);
    options->setXFilterWidth(2.0);
    options->setYFilterWidth(3.0);
    // Signals must be let through again before the emit below, as a blocked object would swallow
    // defaultsRestored() too.
    store->blockSignals(false);
    options->blockSignals(false);
    // Still the default, which shows that the 64 now in the store did not get through.
    EXPECT_EQ(find<VxIntProperty>(*helper, "Bucket Size")->getValue(), 16);

    // The signal comes from the render options alone, yet the properties fed by the store must be
    // reloaded with it.
    Q_EMIT options->defaultsRestored();
    EXPECT_EQ(find<VxEnumProperty>(*helper, "Bucket Order")->getValue(), 2);
    EXPECT_EQ(find<VxIntProperty>(*helper, "Bucket Size")->getValue(), 64);
    EXPECT_TRUE(find<VxBoolProperty>(*helper, "Progressive Rendering")->getBoolValue());
    EXPECT_EQ(find<VxIntProperty>(*helper, "Max Ray Trace Depth")->getValue(), 7);
    EXPECT_EQ(find<VxIntProperty>(*helper, "Pixel Samples X")->getValue(), 3);
    EXPECT_EQ(find<VxIntProperty>(*helper, "Pixel Samples Y")->getValue(), 5);
    EXPECT_EQ(find<VxIntProperty>(*helper, "Shadow Samples")->getValue(), 32);
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Gain")->getValue(), 1.5);
    EXPECT_EQ(find<VxEnumProperty>(*helper, "Gamma Correction")->getValue(), 1);
    // 2.2 has no exact binary form and the property holds it as a float, so the expected number is
    // the float widened to double. The 1.5 and 0.5 around it are exact and need no such care.
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Gamma")->getValue(), double(2.2f));
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Shading Rate")->getValue(), 0.5);
    EXPECT_EQ(find<VxEnumProperty>(*helper, "Pixel Filter")->getValue(), 0);
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Pixel Filter Width (X)")->getValue(), 2.0);
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Pixel Filter Width (Y)")->getValue(), 3.0);
    // Progressive rendering came in with the reload, so the filter must be hidden although the
    // property was not edited.
    EXPECT_TRUE(find<VxEnumProperty>(*helper, "Pixel Filter")->isHidden());

    // The host's own restore reaches the element through the same signal.
    options->restoreDefaults();
    // The depth goes from 7 back to 2 and the gamma from 2.2 back to 1.0.
    EXPECT_EQ(find<VxIntProperty>(*helper, "Max Ray Trace Depth")->getValue(), 2);
    EXPECT_EQ(find<VxFloatProperty>(*helper, "Gamma")->getValue(), 1.0);
}

TEST_F(RenderOptionsHelperTest, ProgressiveRenderingHidesTheFilterWhicheverRoadSetsIt)
{
    const char* const filterNames[] = {"Pixel Filter", "Pixel Filter Width (X)", "Pixel Filter Width (Y)"};
    // Adds 1 for each hidden property, so the answer should be 0 or 3; anything between means that
    // the filter and its widths went apart.
    auto hidden = [&](VxElement& e) {
        int n = 0;
        for (const char* name : filterNames)
            n += e.findProperty(QLatin1String(name))->isHidden();
        return n;
    };
    {
        auto helper = build();
        EXPECT_EQ(hidden(*helper), 0);
        // First road: an edit of the property, which must both hide the filter and write the
        // setting.
        find<VxBoolProperty>(*helper, "Progressive Rendering")->setBoolValue(true);
        EXPECT_EQ(hidden(*helper), 3);
        EXPECT_TRUE(VxAppSettings(QStringLiteral("3Delight")).getBoolValue(QStringLiteral("ProgressiveRender"), false));
        // Second road: a change made in the store, which must show the filter again and uncheck
        // the property.
        store->setProgressiveRender(false);
        EXPECT_EQ(hidden(*helper), 0);
        EXPECT_FALSE(find<VxBoolProperty>(*helper, "Progressive Rendering")->getBoolValue());
    }
    // Third road: the value is already on when the element is built, so no change signal will come
    // and the constructor has to hide the filter itself. The first element is gone by now.
    store->setProgressiveRender(true);
    auto helper = build();
    EXPECT_EQ(hidden(*helper), 3);
    EXPECT_TRUE(find<VxBoolProperty>(*helper, "Progressive Rendering")->getBoolValue());
}

TEST_F(RenderOptionsHelperTest, PixelSamplesAllowSixteenOrSixtyFourByHostWidth)
{
    for (int bits : {32, 64}) {
        // Set before build(), so that the element sees the forced width when it defines the
        // ranges.
        vxApp->setBitArchitectureOverride(bits);
        auto helper = build();
        const int limit = bits == 64 ? 64 : 16;
        for (const char* name : {"Pixel Samples X", "Pixel Samples Y"}) {
            auto* p = find<VxIntProperty>(*helper, name);
            EXPECT_EQ(p->getMin(), 1) << name << bits;
            EXPECT_EQ(p->getMax(), limit) << name << bits;
            // 50 lies between the two limits: it is cut to 16 at 32 bits and stays 50 at 64 bits.
            p->setValue(50);
            EXPECT_EQ(p->getValue(), std::min(50, limit)) << name << bits;
            p->setValue(0);
            EXPECT_EQ(p->getValue(), 1) << name << bits;
        }
        // The clamped 1 must reach the render options, not the 0 that was asked for.
        EXPECT_EQ(options->getXPixelSamples(), 1);
        // Puts both axes back to 4, the default, so the second round starts from the same state as
        // the first.
        options->setXPixelSamples(4);
        options->setYPixelSamples(4);
    }
}

TEST_F(RenderOptionsHelperTest, MissingSourcesLeaveTheirPropertiesShownAndInert)
{
    // Differs from the default, so the 16 shown below proves that the property took nothing from
    // the store.
    store->setBucketSize(64);
    auto helper = build(false, true);
    auto* size = find<VxIntProperty>(*helper, "Bucket Size");
    EXPECT_EQ(size->getValue(), 16);
    EXPECT_FALSE(size->isHidden());
    // Watches the store that was not handed over; none of the three edits that follow may reach
    // it.
    QSignalSpy settings(store.get(), &VxDelightOptions::settingsChanged);
    size->setValue(32);
    find<VxBoolProperty>(*helper, "Progressive Rendering")->setBoolValue(true);
    find<VxEnumProperty>(*helper, "Bucket Order")->setValue(2);
    EXPECT_EQ(settings.count(), 0);
    // The store keeps its own 64 and the property its edited 32, with nothing linking them.
    EXPECT_EQ(store->getBucketSize(), 64);
    EXPECT_FALSE(store->getProgressiveRender());
    // Without the store nothing says progressive rendering is on, so the filter stays shown.
    EXPECT_FALSE(helper->findProperty(QStringLiteral("Pixel Filter"))->isHidden());
    // The render options still follow.
    find<VxFloatProperty>(*helper, "Gain")->setValue(3.0f);
    EXPECT_EQ(options->getGain(), 3.0);

    // A source that goes away stops being followed; its properties keep their values.
    auto alone = build(true, true);
    // Destroys the render options while both elements still exist, so neither may use its old
    // pointer afterwards.
    options.reset();
    auto* gain = find<VxFloatProperty>(*alone, "Gain");
    // With no source left, the edit stays in the property, which must still accept the new value.
    gain->setValue(4.0f);
    EXPECT_EQ(gain->getValue(), 4.0);
}
