/*
 * Holds each setting twice, in a field and in the host's application settings. Getters ask the
 * store and pass the field as the fallback for a missing entry. Setters compare with the field
 * alone and, on a difference, update it, write the store and only then emit, so a listener that
 * reads back gets the new value. The bucket order is stored as a name, the other settings as plain
 * values.
 */
#include "delightoptions.h"

#include "vxappsettings.h"

namespace {

// Plain character arrays: the store is built while the library loads, before
// any dynamically initialised object of this file would be.
const char group[] = "3Delight";
const char keyRenderStyle[] = "RenderStyle";
const char keyBucketSize[] = "BucketSize";
const char keyRenderToRIB[] = "RenderToRIB";
const char keyRIBFilename[] = "RIBFilename";
const char keyRIBCollectAll[] = "RIBCollectAll";
const char keyRIBKeepShadows[] = "RIBKeepShadows";
const char keyProgressiveRender[] = "ProgressiveRender";

// Indexed by bucket order. Position and spelling are both part of the stored format: moving or
// renaming an entry changes what a name saved earlier reads back as.
const char* const orderNames[] = {"horizontal", "vertical", "zigzag", "spiral", "circle"};

bool readBool(const char* key, bool fallback) { return VxAppSettings(group).getBoolValue(key, fallback); }
void writeBool(const char* key, bool value) { VxAppSettings(group).setBoolValue(key, value); }

} // namespace

QString VxDelightOptions::bucketOrderName(int order)
{
    if (order < 0 || order > 4)
        order = 0;
    return QString::fromLatin1(orderNames[order]);
}

int VxDelightOptions::bucketOrderFromName(const QString& name)
{
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(orderNames[i]))
            return i;
    return 0;
}

VxDelightOptions::VxDelightOptions()
{
    VxAppSettings settings(group);
    bucketOrder = bucketOrderFromName(settings.getStringValue(keyRenderStyle, QString()));
    bucketSize = settings.getIntValue(keyBucketSize, 16);
    renderToRIB = settings.getBoolValue(keyRenderToRIB, false);
    ribFilename = settings.getStringValue(keyRIBFilename, QString());
    ribCollectAll = settings.getBoolValue(keyRIBCollectAll, false);
    ribKeepShadows = settings.getBoolValue(keyRIBKeepShadows, true);
    progressiveRender = settings.getBoolValue(keyProgressiveRender, false);
}

VxDelightOptions::~VxDelightOptions() = default;

int VxDelightOptions::getBucketOrder() const
{
    // The fallback is passed as a name because the store holds names. A stored name that matches
    // no entry gives 0, not the order in the field.
    return bucketOrderFromName(VxAppSettings(group).getStringValue(keyRenderStyle, getBucketOrderName()));
}

void VxDelightOptions::setBucketOrder(int order)
{
    // Setting the order already held writes nothing and emits nothing, which also ends a chain of
    // listeners that set each other.
    if (order == bucketOrder)
        return;
    // The field has to change before the write, since getBucketOrderName() derives the stored name
    // from it.
    bucketOrder = order;
    VxAppSettings(group).setStringValue(keyRenderStyle, getBucketOrderName());
    Q_EMIT renderOrderChanged(order);
    Q_EMIT settingsChanged();
}

QString VxDelightOptions::getBucketOrderName() const { return bucketOrderName(bucketOrder); }

int VxDelightOptions::getBucketSize() const { return VxAppSettings(group).getIntValue(keyBucketSize, bucketSize); }

void VxDelightOptions::setBucketSize(int size)
{
    if (size == bucketSize)
        return;
    bucketSize = size;
    VxAppSettings(group).setIntValue(keyBucketSize, size);
    Q_EMIT bucketSizeChanged(size);
    Q_EMIT settingsChanged();
}

bool VxDelightOptions::getRenderToRIB() const { return readBool(keyRenderToRIB, renderToRIB); }

void VxDelightOptions::setRenderToRIB(bool onOff) { changeFlag(renderToRIB, onOff, keyRenderToRIB); }

QString VxDelightOptions::getRIBFilename() const
{
    return VxAppSettings(group).getStringValue(keyRIBFilename, ribFilename);
}

void VxDelightOptions::setRIBFilename(const QString& fileName)
{
    if (fileName == ribFilename)
        return;
    ribFilename = fileName;
    VxAppSettings(group).setStringValue(keyRIBFilename, fileName);
    Q_EMIT settingsChanged();
}

bool VxDelightOptions::getRIBCollectAll() const { return readBool(keyRIBCollectAll, ribCollectAll); }

void VxDelightOptions::setRIBCollectAll(bool onOff) { changeFlag(ribCollectAll, onOff, keyRIBCollectAll); }

bool VxDelightOptions::getRIBKeepShadows() const { return readBool(keyRIBKeepShadows, ribKeepShadows); }

void VxDelightOptions::setRIBKeepShadows(bool onOff) { changeFlag(ribKeepShadows, onOff, keyRIBKeepShadows); }

bool VxDelightOptions::getProgressiveRender() const { return readBool(keyProgressiveRender, progressiveRender); }

void VxDelightOptions::setProgressiveRender(bool onOff)
{
    if (onOff == progressiveRender)
        return;
    progressiveRender = onOff;
    writeBool(keyProgressiveRender, onOff);
    Q_EMIT progressiveRenderChanged(onOff);
    Q_EMIT settingsChanged();
}

// Takes the member by reference, so the three RIB flags share one sequence of compare, write and
// emit. The key must be the one that the flag's getter reads.
bool VxDelightOptions::changeFlag(bool& field, bool onOff, const char* key)
{
    if (onOff == field)
        return false;
    field = onOff;
    writeBool(key, onOff);
    Q_EMIT settingsChanged();
    return true;
}

void VxDelightOptions::resetSettings()
{
    // Going through the setters means that only settings that differ from these values are
    // written, each with its own settingsChanged(). The values repeat the constructor's fallbacks,
    // so the two lists have to be changed together.
    setBucketOrder(0);
    setProgressiveRender(false);
    setBucketSize(16);
    setRenderToRIB(false);
    setRIBFilename(QString());
    setRIBCollectAll(false);
    setRIBKeepShadows(true);
}
