// Every process-wide object of the plug-in, created when the library loads in
// the order written here: C++ fixes the order of static objects only within
// one file, and later ones rely on earlier ones.

#include "delightiprcontext_p.h"
#include "delightmessages.h"
#include "delightoptions.h"
#include "delightrenderer.h"
#include "delightrendererfactory.h"
#include "displaydata.h"
#include "imageprep.h"
#include "iprprogress.h"
#include "shaderbakereventhandler.h"

#include "vxiprrenderhandler.h"
#include "vxplugin.h"
#include "vxversion.h"

#include <new>

// Plain values, set before anything runs.
std::atomic<bool> stopRequested{false};
VxProgress* currentProgress = nullptr;
int passCount = 1;
int passPixelCount = 1;
std::atomic<int> gIPRUpdateInterval{1000};

VxDelightOptions* gDelightOptions = new (std::nothrow) VxDelightOptions;

VxShaderBakerEventHandler gShaderBakerEventHandler;

// Grown in steps of 4096 blocks: the render threads append under the lock,
// and small steps re-allocated the array there every few buckets.
VxTArray<VxRenderData> gRenderBlocks(4096);
QMutex gRenderBlockLock;

const QString gPtxExtension = QStringLiteral("ptx");
const QString gTdlExtension = QStringLiteral("tdl");

QStringList gRenderMessages;
QMutex gRenderMessageLock;

QPointer<VxIPRRenderHandler> progressTarget;
QMutex gProgressTargetLock;

const QEvent::Type VxFlushDataEvent::eventType = QEvent::Type(QEvent::registerEventType(-1));

namespace {

VxPlugin pluginRecord(QStringLiteral("3Delight Renderer"), QString(), QString(), VxVersion(0, 0, 0, 0));

bool completePluginRecord()
{
    pluginRecord.setAuthor(QStringLiteral("Vexo Studio 3Delight team"));
    pluginRecord.setVersion(VxVersion(1, 0, 0, 1));
    pluginRecord.setDescription(QStringLiteral(
        "<p>3Delight is a fast, high-quality, RenderMan-compliant renderer built for demanding production "
        "work. It offers ray tracing; global illumination with photon mapping, final gathering and high "
        "dynamic range lighting; motion blur; depth of field; complete geometry support, including hair and "
        "fur; programmable shaders; antialiasing and antialiased shadow maps.</p>"));
    return true;
}

const bool pluginRecordCompleted = completePluginRecord();

} // namespace

int VxDelightRendererFactory::metaTypeId = qRegisterMetaType<VxDelightRenderer*>("VxDelightRenderer*");

const VxGuid gDelightRendererGuid = VxGuid::fromString(QStringLiteral("5b0f3c2e-8d71-4a9e-b6c4-2f17d93a0e58"));

namespace {

VxDelightRendererFactory rendererFactory;

bool addFactory()
{
    pluginRecord.addClassFactory(&rendererFactory);
    return true;
}

const bool factoryAdded = addFactory();

} // namespace

extern "C" {

__attribute__((visibility("default"))) VxVersion getSDKVersion() { return VX_SDK_VERSION; }

__attribute__((visibility("default"))) VxPlugin* getPluginDefinition() { return &pluginRecord; }
}
