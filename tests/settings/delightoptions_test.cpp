/*
 * Checks how the option store keeps its values in one group of the host's INI settings file, which
 * signals its setters send, and when it answers from the file or from memory. The fixture empties
 * the group first, then a test builds its own store, so the file content at that moment is its
 * starting state. The stored() and store() helpers reach the same file through separate QSettings
 * objects, to see a write or fake an outside change. A SignalLog is attached after the preparing
 * steps, so it holds just the signals of the step under test.
 */
#include "testsupport.h"
#include "delightoptions.h"

#include "vxappsettings.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString group = QStringLiteral("3Delight");

// Reads and writes the host's settings file behind the store's back.
QVariant stored(const QString& key)
{
    // QSettings objects on the same file in one process see each other's changes at once, so no
    // sync() is needed between a setter and this read.
    QSettings s(VxAppSettings::settingsFile(), QSettings::IniFormat);
    return s.value(group + QLatin1Char('/') + key);
}

void store(const QString& key, const QVariant& value)
{
    QSettings s(VxAppSettings::settingsFile(), QSettings::IniFormat);
    s.setValue(group + QLatin1Char('/') + key, value);
}

// Records every signal of a store, in emission order.
class SignalLog : public QObject
{
public:
    // The log is the context object of each connection, so the connections end with the log and it
    // can go out of scope before the store does.
    explicit SignalLog(VxDelightOptions* options)
    {
        connect(options, &VxDelightOptions::renderOrderChanged, this,
                [this](int v) { events << QStringLiteral("renderOrderChanged(%1)").arg(v); });
        connect(options, &VxDelightOptions::bucketSizeChanged, this,
                [this](int v) { events << QStringLiteral("bucketSizeChanged(%1)").arg(v); });
        // QString::arg() formats a bool as a number, so true is logged as
        // progressiveRenderChanged(1).
        connect(options, &VxDelightOptions::progressiveRenderChanged, this,
                [this](bool v) { events << QStringLiteral("progressiveRenderChanged(%1)").arg(v); });
        connect(options, &VxDelightOptions::settingsChanged, this,
                [this]() { events << QStringLiteral("settingsChanged"); });
    }
    QStringList events;
};

class DelightOptionsTest : public ::testing::Test
{
protected:
    // Must run before the store is built, because the store takes its in-memory values from the
    // file at construction. One test also calls it by hand, so it has to stay repeatable.
    void SetUp() override
    {
        QSettings s(VxAppSettings::settingsFile(), QSettings::IniFormat);
        s.remove(group);
    }

    // Left to the test body instead of SetUp(), so that a test can put values in the file before
    // the store loads them.
    std::unique_ptr<VxDelightOptions> makeStore() { return std::make_unique<VxDelightOptions>(); }
};

} // namespace

TEST_F(DelightOptionsTest, EmptyGroupReadsDefaults)
{
    auto options = makeStore();
    EXPECT_EQ(options->getBucketOrder(), 0);
    EXPECT_EQ(options->getBucketOrderName(), QStringLiteral("horizontal"));
    EXPECT_EQ(options->getBucketSize(), 16);
    EXPECT_FALSE(options->getRenderToRIB());
    EXPECT_TRUE(options->getRIBFilename().isEmpty());
    EXPECT_FALSE(options->getRIBCollectAll());
    EXPECT_TRUE(options->getRIBKeepShadows());
    EXPECT_FALSE(options->getProgressiveRender());
}

TEST_F(DelightOptionsTest, StoredRenderStyleMapsExactly)
{
    // The match is exact and case-sensitive: "spiral" gives 3, while "Spiral", an empty text and
    // the unknown "diagonal" all fall back to 0.
    const struct {
        const char* stored;
        int order;
    } cases[] = {{"horizontal", 0}, {"vertical", 1}, {"zigzag", 2}, {"spiral", 3},
                 {"circle", 4},     {"Spiral", 0},   {"", 0},       {"diagonal", 0}};
    for (const auto& c : cases) {
        store(QStringLiteral("RenderStyle"), QString::fromLatin1(c.stored));
        auto options = makeStore();
        EXPECT_EQ(options->getBucketOrder(), c.order) << c.stored;
        EXPECT_EQ(options->getBucketOrderName(), VxDelightOptions::bucketOrderName(c.order)) << c.stored;
    }
}

TEST_F(DelightOptionsTest, SetterWritesThenAnnouncesSpecificSignalFirst)
{
    // Each value differs from its default, since a setter given the current value stays silent.
    // That is why RIBKeepShadows, true by default, is the one flag set to false.
    const struct {
        const char* key;
        std::function<void(VxDelightOptions&)> set;
        QVariant written;
        QStringList events;
    } cases[] = {
        {"BucketSize", [](VxDelightOptions& o) { o.setBucketSize(32); }, 32,
         {"bucketSizeChanged(32)", "settingsChanged"}},
        {"RenderStyle", [](VxDelightOptions& o) { o.setBucketOrder(3); }, QStringLiteral("spiral"),
         {"renderOrderChanged(3)", "settingsChanged"}},
        {"ProgressiveRender", [](VxDelightOptions& o) { o.setProgressiveRender(true); }, true,
         {"progressiveRenderChanged(1)", "settingsChanged"}},
        {"RenderToRIB", [](VxDelightOptions& o) { o.setRenderToRIB(true); }, true, {"settingsChanged"}},
        {"RIBCollectAll", [](VxDelightOptions& o) { o.setRIBCollectAll(true); }, true, {"settingsChanged"}},
        {"RIBKeepShadows", [](VxDelightOptions& o) { o.setRIBKeepShadows(false); }, false, {"settingsChanged"}},
        {"RIBFilename", [](VxDelightOptions& o) { o.setRIBFilename(QStringLiteral("/tmp/a b.rib")); },
         QStringLiteral("/tmp/a b.rib"), {"settingsChanged"}},
    };
    for (const auto& c : cases) {
        // GoogleTest runs SetUp() once per test, not per case, so the group is cleared again to
        // start each case from the defaults.
        SetUp();
        auto options = makeStore();
        SignalLog log(options.get());
        c.set(*options);
        EXPECT_EQ(log.events, c.events) << c.key;
        const QVariant value = stored(QString::fromLatin1(c.key));
        // Compared as text because an INI file stores text; a bool becomes "true" or "false" on
        // both sides.
        EXPECT_EQ(value.toString(), c.written.toString()) << c.key;
    }
}

TEST_F(DelightOptionsTest, SettingTheInMemoryValueWritesAndAnnouncesNothing)
{
    store(QStringLiteral("BucketSize"), 32);
    auto options = makeStore();
    store(QStringLiteral("BucketSize"), 50); // someone else changes the store
    SignalLog log(options.get());
    // The store still remembers 32 from construction, so this counts as no change, and the 50
    // written from outside survives.
    options->setBucketSize(32);
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(stored(QStringLiteral("BucketSize")).toInt(), 50);
}

TEST_F(DelightOptionsTest, GettersReadTheStoreAfreshButCompareWithMemory)
{
    auto options = makeStore();
    store(QStringLiteral("BucketSize"), 64);
    // The getter returns the 64 from the file but leaves the remembered 16 alone, which the next
    // call relies on.
    EXPECT_EQ(options->getBucketSize(), 64);
    SignalLog log(options.get());
    options->setBucketSize(16); // equal to the in-memory value
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(stored(QStringLiteral("BucketSize")).toInt(), 64);

    store(QStringLiteral("RenderStyle"), QStringLiteral("circle"));
    EXPECT_EQ(options->getBucketOrder(), 4);
    EXPECT_EQ(options->getBucketOrderName(), QStringLiteral("horizontal")); // from memory only
}

TEST_F(DelightOptionsTest, OutOfRangeBucketOrderIsAnnouncedButStoredAsHorizontal)
{
    auto options = makeStore();
    // Puts "zigzag" in the file first, so that "horizontal" further down can only come from the
    // write made for 7.
    options->setBucketOrder(2);
    SignalLog log(options.get());
    // The signal carries the raw 7, but 7 has no name of its own, so "horizontal" is written and
    // reading it back gives 0.
    options->setBucketOrder(7);
    EXPECT_EQ(log.events, QStringList({"renderOrderChanged(7)", "settingsChanged"}));
    EXPECT_EQ(stored(QStringLiteral("RenderStyle")).toString(), QStringLiteral("horizontal"));
    EXPECT_EQ(options->getBucketOrderName(), QStringLiteral("horizontal"));
    EXPECT_EQ(options->getBucketOrder(), 0);
}

TEST_F(DelightOptionsTest, ResetSettingsAnnouncesOnlyWhatChanged)
{
    auto options = makeStore();
    {
        SignalLog log(options.get());
        // Called by name through the meta-object. Sender and caller share a thread, so the call
        // runs at once and the log can be checked on the next line.
        QMetaObject::invokeMethod(options.get(), "resetSettings");
        EXPECT_TRUE(log.events.isEmpty());
    }
    options->setBucketSize(48);
    options->setRIBKeepShadows(false);
    options->setRIBFilename(QStringLiteral("x.rib"));
    SignalLog log(options.get());
    QMetaObject::invokeMethod(options.get(), "resetSettings");
    // The bucket size adds two entries, its own signal and the general one; the shadow flag and
    // the file name add one each. Values already at their default add none.
    EXPECT_EQ(log.events, QStringList({"bucketSizeChanged(16)", "settingsChanged", "settingsChanged",
                                       "settingsChanged"}));
    EXPECT_EQ(stored(QStringLiteral("BucketSize")).toInt(), 16);
    EXPECT_TRUE(stored(QStringLiteral("RIBKeepShadows")).toBool());
    EXPECT_TRUE(stored(QStringLiteral("RIBFilename")).toString().isEmpty());
}

TEST_F(DelightOptionsTest, ProcessStoreExistsFromLoad)
{
    // An assertion that ends the test, because the following lines dereference the pointer.
    ASSERT_NE(gDelightOptions, nullptr);
    EXPECT_STREQ(gDelightOptions->metaObject()->className(), "VxDelightOptions");
    EXPECT_TRUE(gDelightOptions->objectName().isEmpty());
    EXPECT_EQ(gDelightOptions->parent(), nullptr);
}
