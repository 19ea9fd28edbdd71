/*
 * Turns the host's change signals into records that one delayed doUpdates sends into the running
 * render. While the renderer emits the scene, its signal reaches registerShape; trackCamera,
 * trackLights and trackNodes then connect the objects to follow. Slots note in iprData what
 * changed and restart the timer through scheduleUpdate, and the new values are read when the
 * update runs. A change that no edit can express sets unsupportedPending instead. Scene loads and
 * load scripts share one block count that holds updates back until it is 0 again.
 */
#include "delightiprcontext.h"

#include "delightiprcontext_p.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxcontentmgr.h"
#include "vxiprrenderhandler.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxnode.h"
#include "vxobject.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QTimer>

#include <algorithm>

VxDelightIPRContext::VxDelightIPRContext(VxIPRRenderHandler* handler) : iprData(new VxDelightIPRContextPrivate)
{
    VxDelightIPRContextPrivate* d = iprData;
    d->iprHandler = handler;
    d->updateTimer = new QTimer(this);
    d->updateTimer->setInterval(iprUpdateInterval());
    d->updateTimer->setSingleShot(true);
    // A coarse timer may fire 5% early, before the user's second has passed.
    d->updateTimer->setTimerType(Qt::PreciseTimer);
    connect(d->updateTimer, SIGNAL(timeout()), this, SLOT(doUpdates()));

    // Loads and scripts raise the same count, so a script inside a scene load takes it from 1 to 2
    // and back, and the render stays suspended until the load ends.
    if (vxScene) {
        connect(vxScene, SIGNAL(sceneLoadStarting()), this, SLOT(blockRefresh()));
        connect(vxScene, SIGNAL(sceneLoaded()), this, SLOT(unblockRefresh()));
    }
    if (VxContentMgr* content = vxApp ? vxApp->getContentMgr() : nullptr) {
        connect(content, SIGNAL(loadScriptStarting()), this, SLOT(blockRefresh()));
        connect(content, SIGNAL(loadScriptFinished()), this, SLOT(unblockRefresh()));
    }
}

VxDelightIPRContext::~VxDelightIPRContext() { delete iprData; }

VxIPRRenderHandler* VxDelightIPRContext::getIPRHandler() const { return iprData->iprHandler.data(); }
void VxDelightIPRContext::setIPRHandler(VxIPRRenderHandler* handler) { iprData->iprHandler = handler; }
void VxDelightIPRContext::setRenderOptions(const VxRenderOptions& options) { iprData->options.copyFrom(options); }
void VxDelightIPRContext::setImageSize(const QSize& size) { iprData->imageSize = size; }
void VxDelightIPRContext::setBackgroundColor(const QColor& color) { iprData->backgroundColor = color; }

void VxDelightIPRContext::scheduleUpdate()
{
    if (iprData->blockCount.loadAcquire() > 0)
        return;
    // Starts the wait over: at 1000 ms, changes at 0 and 600 ms give one update at about 1600 ms.
    iprData->updateTimer->stop();
    iprData->updateTimer->start();
}

void VxDelightIPRContext::trackCamera(VxCamera* camera)
{
    VxDelightIPRContextPrivate* d = iprData;
    // updateIPRCamera calls this with each camera edit; without the return, the same camera would
    // gain a second set of connections each time.
    if (d->camera == camera)
        return;
    if (VxCamera* old = d->camera) {
        disconnect(old, nullptr, this, nullptr);
        // It may still be above a light.
        watchMoves(old);
    }
    d->camera = camera;
    if (!camera)
        return;
    connect(camera, SIGNAL(transformChanged()), this, SLOT(updateCamera()));
    connect(camera, SIGNAL(projectionChanged()), this, SLOT(updateCamera()));
    connect(camera, SIGNAL(drawnDataChanged()), this, SLOT(updateCamera()));
    watchMoves(camera);
}

void VxDelightIPRContext::trackLights(VxLightIterator lights, VxCamera* camera)
{
    VxDelightIPRContextPrivate* d = iprData;
    d->lightStates.clear();
    d->lightCount = 0;
    lights.toFront();
    while (lights.hasNext()) {
        VxLight* light = lights.next();
        if (!light)
            continue;
        watchLight(light);
        // doUpdates tells three cases apart by this map: true is lit, false was switched off by an
        // edit, and no entry is a light to declare as new. A light that starts out dark therefore
        // gets no entry.
        if (light->isOn() && light->isVisible() && light->isVisibleInRender())
            d->lightStates.insert(light->getLightID(), true);
        // Dark lights count too: with a single light that is off, shouldDoHeadLight is still told
        // that there are lights.
        ++d->lightCount;
    }
    // The light emission skips a camera without a headlight, and so does the model of the render.
    if (camera && camera->shouldDoHeadLight(d->lightCount > 0, true) && camera->getHeadlight()) {
        d->headlightID = camera->getHeadlight()->getLightID();
        d->lightStates.insert(d->headlightID, true);
        d->headlightOn = true;
    }
    d->changedLights.reserve(std::max(d->lightCount, 1));
}

void VxDelightIPRContext::trackNodes(VxNodeIterator nodes)
{
    nodes.toFront();
    while (nodes.hasNext())
        watchNode(nodes.next());
}

void VxDelightIPRContext::watchLight(VxLight* light)
{
    // A light watched twice would report each change twice. This also cuts the move connections,
    // so watchMoves has to come after it.
    disconnect(light, nullptr, this, nullptr);
    connect(light, SIGNAL(aboutToBeRemoved()), this, SLOT(lightRemoved()));
    connect(light, SIGNAL(drawnDataChanged()), this, SLOT(lightChanged()));
    iprData->watchedLights.insert(light, light);
    watchMoves(light);
}

void VxDelightIPRContext::watchNode(VxNode* node)
{
    // Cameras have their own tracking; lights keep the connections trackLights made.
    if (!node || qobject_cast<VxCamera*>(node) || qobject_cast<VxLight*>(node))
        return;
    disconnect(node, nullptr, this, nullptr);
    iprData->watchedNodes.remove(node);
    // It may be above what the render shows.
    watchMoves(node);
    connect(node, SIGNAL(visibilityChanged()), this, SLOT(handleNodeUnsupported()));
    VxObject* object = node->getObject();
    // A hidden node stops here with its visibility and moves connected: showing it later still
    // reports the render as needing a restart.
    if (!node->isVisible() || !node->isVisibleInRender() || !object)
        return;
    connect(node, SIGNAL(objectChanged(VxNode*, VxObject*, VxObject*)), this, SLOT(handleNodeUnsupported()));
    iprData->watchedNodes.insert(node, node);
    connect(node, SIGNAL(uvsChanged()), this, SLOT(handleNodeUnsupported()));
    connect(node, SIGNAL(removed()), this, SLOT(handleNodeUnsupported()));
    // The object is a shape whose material list registerShape follows: its
    // connections stay, and these are made once however often it is watched.
    connect(object, SIGNAL(shapeTopologyChanged()), this, SLOT(handleNodeUnsupported()), Qt::UniqueConnection);
    connect(object, SIGNAL(currentShapeSwitched()), this, SLOT(handleNodeUnsupported()), Qt::UniqueConnection);
    connect(object, SIGNAL(cachedGeomInvalidated()), this, SLOT(handleNodeUnsupported()), Qt::UniqueConnection);
}

void VxDelightIPRContext::queueMaterial(VxMaterial* material)
{
    // Keyed by address, so repeated changes leave one entry; the guarded value turns null if the
    // material is deleted first, and doUpdates then skips it.
    iprData->changedMaterials.insert(material, QPointer<VxMaterial>(material));
    scheduleUpdate();
}

void VxDelightIPRContext::updateCamera()
{
    if (!iprData->iprHandler)
        return;
    // One move can arrive here both from the camera's own signal and through handleNodeMoved; the
    // flag makes that a single camera edit.
    iprData->cameraChanged = true;
    scheduleUpdate();
}

void VxDelightIPRContext::handleLightAdded(VxLight* light)
{
    if (!light)
        return;
    ++iprData->lightCount;
    watchLight(light);
    iprData->lightEdits.push_back({light, light->getLightID(), LightEdit::LightEditAdded});
    scheduleUpdate();
}

void VxDelightIPRContext::lightRemoved()
{
    auto* light = qobject_cast<VxLight*>(sender());
    if (!light)
        return;
    --iprData->lightCount;
    disconnect(light, nullptr, this, nullptr);
    iprData->watchedLights.remove(light);
    // The ID is taken now because the guarded pointer may be null by the update, and switching off
    // needs only the ID. doUpdates takes the newest edit for each ID, so a change followed by this
    // removal just switches the light off.
    iprData->lightEdits.push_back({light, light->getLightID(), LightEdit::LightEditRemoved});
    scheduleUpdate();
}

void VxDelightIPRContext::lightChanged()
{
    if (auto* light = qobject_cast<VxLight*>(sender()))
        queueLightChange(light);
}

void VxDelightIPRContext::queueLightChange(VxLight* light)
{
    // One entry per light between two updates; a further change still puts the update off.
    if (iprData->changedLights.contains(light)) {
        scheduleUpdate();
        return;
    }
    iprData->changedLights.insert(light);
    iprData->lightEdits.push_back({light, light->getLightID(), LightEdit::LightEditChanged});
    scheduleUpdate();
}

void VxDelightIPRContext::handleNodeAdded(VxNode* node)
{
    if (!node)
        return;
    // Held as a plain pointer that doUpdates dereferences, so nodeRemoved must take it out before
    // the node is deleted.
    iprData->addedNodes.append(node);
    disconnect(node, nullptr, this, nullptr);
    connect(node, SIGNAL(aboutToBeRemoved()), this, SLOT(nodeRemoved()));
    // What the render shows may already sit below it.
    watchMoves(node);
    scheduleUpdate();
}

void VxDelightIPRContext::nodeRemoved()
{
    if (auto* node = qobject_cast<VxNode*>(sender()))
        iprData->addedNodes.removeAll(node);
}

namespace {

// Reads what the shape's slots hold into the record; each material also
// reports its changes to the context. While the shape is being emitted the
// slots' scope names are recorded too: later edits address them.
void readSlots(VxShape* shape, VxDelightIPRContext* context, ShapeRecord& record, bool emitting)
{
    const int count = shape->getNumMaterials();
    record.materialIDs.clear();
    record.slotMaterialIDs.fill(0, count);
    if (emitting)
        record.slotScopes.fill(QString(), count);
    for (int slot = 0; slot < count; ++slot) {
        VxMaterial* material = shape->getMaterial(slot);
        if (!material)
            continue;
        // One material can sit in several slots or shapes; cutting the old connection first keeps
        // it at one report per change.
        QObject::disconnect(material, nullptr, context, nullptr);
        QObject::connect(material, SIGNAL(settingsChanged()), context, SLOT(materialChanged()));
        const quint64 id = quint64(material->getElementID());
        record.materialIDs.insert(id);
        record.slotMaterialIDs[slot] = id;
        if (emitting)
            record.slotScopes[slot] = shape->materialScopeName(material);
    }
}

} // namespace

void VxDelightIPRContext::registerShape(VxShape* shape)
{
    // The node comes from the renderer that is emitting, so this works only as a slot of its
    // signal: called directly, sender() is null and nothing is recorded.
    auto* renderer = qobject_cast<VxRenderer*>(sender());
    if (!shape || !renderer || !renderer->getCurrentNode())
        return;
    connect(shape, SIGNAL(materialListChanged()), this, SLOT(updateShapeMaterials()), Qt::UniqueConnection);
    ShapeRecord record;
    record.node = renderer->getCurrentNode();
    readSlots(shape, this, record, true);
    iprData->shapes.insert(shape, record);
}

void VxDelightIPRContext::updateShapeMaterials()
{
    auto* shape = qobject_cast<VxShape*>(sender());
    if (!shape)
        return;
    VxDelightIPRContextPrivate* d = iprData;
    const ShapeRecord old = d->shapes.value(shape);
    // Starting from the old record keeps the node and the emitted scopes, since readSlots replaces
    // only the material IDs when not emitting.
    ShapeRecord now = old;
    readSlots(shape, this, now, false);
    for (int slot = 0; slot < now.slotMaterialIDs.size(); ++slot) {
        // With IDs {7, 8} becoming {7, 9}, slot 0 is skipped and the material in slot 1 is queued.
        // A slot beyond the old list reads as 0 there, so a material in it counts as new.
        if (now.slotMaterialIDs.at(slot) == old.slotMaterialIDs.value(slot))
            continue;
        if (VxMaterial* material = shape->getMaterial(slot))
            queueMaterial(material);
        else if (!old.slotScopes.value(slot).isEmpty())
            // An edit cannot take a material out of the block the slot was emitted with.
            d->unsupportedPending = true;
    }
    d->shapes.insert(shape, now);
    scheduleUpdate();
}

void VxDelightIPRContext::materialChanged()
{
    if (auto* material = qobject_cast<VxMaterial*>(sender()))
        queueMaterial(material);
}

void VxDelightIPRContext::watchMoves(VxNode* node)
{
    // A node's world transform is its parents' too; the connections made
    // again after a move keep up with a node given another parent.
    for (VxNode* n = node; n; n = n->getNodeParent())
        connect(n, &VxNode::transformChanged, this, &VxDelightIPRContext::handleNodeMoved, Qt::UniqueConnection);
}

void VxDelightIPRContext::handleNodeMoved()
{
    auto* moved = qobject_cast<VxNode*>(sender());
    if (!moved)
        return;
    VxDelightIPRContextPrivate* d = iprData;
    watchMoves(moved);
    QList<VxNode*> reached{moved};
    moved->getNodeChildren(reached, true);
    for (VxNode* node : qAsConst(reached)) {
        // The camera's edit carries its headlight along.
        if (node == d->camera) {
            updateCamera();
        } else if (auto* light = qobject_cast<VxLight*>(node)) {
            // The map's guarded pointer must still match: for a light no longer followed, or a
            // deleted one whose address was reused, it is null.
            if (d->watchedLights.value(light) == light)
                queueLightChange(light);
        } else if (d->watchedNodes.value(node) == node) {
            handleNodeUnsupported();
            return;
        }
    }
}

void VxDelightIPRContext::handleNodeUnsupported()
{
    iprData->unsupportedPending = true;
    scheduleUpdate();
}

void VxDelightIPRContext::blockRefresh()
{
    VxDelightIPRContextPrivate* d = iprData;
    // The fetch returns the count before adding, so only the step from 0 to 1 pauses the render;
    // nested blocks just count.
    if (d->blockCount.fetchAndAddOrdered(1) + 1 == 1 && d->iprHandler) {
        d->updateTimer->stop();
        d->iprHandler->pauseRendering();
    }
}

void VxDelightIPRContext::unblockRefresh()
{
    VxDelightIPRContextPrivate* d = iprData;
    // A load that began before this context existed ends here without its
    // beginning: the count stays at 0, so later loads still suspend and resume.
    int count = d->blockCount.loadAcquire();
    // If another thread changes the count between the read and the swap, the swap fails and
    // reloads it, so the test for 0 is repeated and the count cannot go negative here.
    do {
        if (count <= 0)
            return;
    } while (!d->blockCount.testAndSetOrdered(count, count - 1, count));
    if (count - 1 == 0 && d->iprHandler) {
        // The resume waits for the timer too: doUpdates restarts the render first and then turns
        // to the changes recorded during the load.
        d->resumePending = true;
        scheduleUpdate();
    }
}
