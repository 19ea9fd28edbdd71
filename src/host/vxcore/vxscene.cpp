/*
 * Keeps the scene's nodes and lights in two separate lists of owned pointers, beside an unowned
 * selection and camera. Additions and camera changes are stored first and then passed to the IPR
 * handlers found through the application's render manager. Content leaves in one of two ways:
 * removeNode() hands a single node back to the caller, while clear() announces, empties and
 * deletes everything.
 */
#include "vxscene.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxiprrenderhandler.h"
#include "vxlight.h"
#include "vxnode.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"

VxScene* vxScene = nullptr;

namespace {

// An interactive render of any renderer follows what the scene gains.
template <typename Call> void tellIPRHandlers(Call call)
{
    // Without an application or a render manager there is nobody to tell, and the scene works on
    // alone.
    VxRenderMgr* renderers = vxApp ? vxApp->getRenderMgr() : nullptr;
    if (!renderers)
        return;
    for (VxRenderer* renderer : renderers->getRenderers())
        if (VxIPRRenderHandler* handler = renderer ? renderer->getIPRRenderHandler() : nullptr)
            call(handler);
}

} // namespace

VxScene::VxScene(QObject* parent) : VxBase(parent)
{
    // The first scene made becomes vxScene; a later one leaves it alone.
    if (!vxScene)
        vxScene = this;
}

VxScene::~VxScene()
{
    // Nodes and lights go here without the aboutToBeRemoved() and removed() that clear() sends.
    // vxScene is reset last, so their destructors can still reach it.
    qDeleteAll(m_nodes);
    qDeleteAll(m_lights);
    delete m_backdrop;
    if (vxScene == this)
        vxScene = nullptr;
}

int VxScene::getTime() const { return m_time; }

void VxScene::setTime(int ticks)
{
    if (ticks == m_time)
        return;
    m_time = ticks;
    Q_EMIT timeChanged(ticks);
}

int VxScene::getTimeStep() const { return m_timeStep; }
void VxScene::setTimeStep(int ticks) { m_timeStep = ticks; }

void VxScene::addNode(VxNode* node)
{
    // The cast of a null node is null too, so null falls through to the check below.
    if (auto* light = qobject_cast<VxLight*>(node)) {
        addLight(light);
        return;
    }
    if (!node || m_nodes.contains(node))
        return;
    m_nodes.append(node);
    tellIPRHandlers([node](VxIPRRenderHandler* handler) { handler->addNode(node); });
}

void VxScene::addLight(VxLight* light)
{
    if (!light || m_lights.contains(light))
        return;
    // Listed before the handlers hear of it, so one that walks the scene finds the light there.
    m_lights.append(light);
    tellIPRHandlers([light](VxIPRRenderHandler* handler) { handler->addLight(light); });
}

void VxScene::removeNode(VxNode* node)
{
    auto* light = qobject_cast<VxLight*>(node);
    if (!node || !(light ? m_lights.contains(light) : m_nodes.contains(node)))
        return;
    const QPointer<VxNode> guard(node);
    // The node is still listed while this signal goes out, and is off every list by the time
    // removed() does.
    Q_EMIT node->aboutToBeRemoved();
    if (!guard)
        return;
    m_nodes.removeAll(node);
    m_selected.removeAll(node);
    if (light)
        m_lights.removeAll(light);
    Q_EMIT node->removed();
}

VxCamera* VxScene::getActiveCamera() const { return m_activeCamera.data(); }

void VxScene::setActiveCamera(VxCamera* camera)
{
    // The camera is held by a QPointer, which turns null when the camera is deleted; setting null
    // after that counts as no change and signals nothing.
    if (camera == m_activeCamera)
        return;
    m_activeCamera = camera;
    Q_EMIT activeCameraChanged(camera);
    tellIPRHandlers([camera](VxIPRRenderHandler* handler) { handler->activeCameraChanged(camera); });
}

// The iterators hold their own copy of the list, so adding or removing nodes during a walk does
// not disturb it.
QListIterator<VxNode*> VxScene::nodeListIterator() const { return QListIterator<VxNode*>(m_nodes); }
QListIterator<VxLight*> VxScene::lightListIterator() const { return QListIterator<VxLight*>(m_lights); }
QListIterator<VxNode*> VxScene::selectedNodeListIterator() const { return QListIterator<VxNode*>(m_selected); }
int VxScene::getNumNodes() const { return m_nodes.size(); }
int VxScene::getNumLights() const { return m_lights.size(); }
void VxScene::setSelectedNodes(const QList<VxNode*>& nodes) { m_selected = nodes; }

VxBackdrop* VxScene::getBackdrop() const { return m_backdrop; }

void VxScene::setBackdrop(VxBackdrop* backdrop)
{
    if (backdrop == m_backdrop)
        return;
    // The check above matters here: given the same backdrop again, this would delete the one being
    // kept.
    delete m_backdrop;
    m_backdrop = backdrop;
}

void VxScene::clear()
{
    // Copies, because the member lists are emptied before removed() goes out and the objects must
    // still be reachable for the signal and the deletion.
    const QList<VxNode*> nodes = m_nodes;
    const QList<VxLight*> lights = m_lights;
    // Whoever follows a node or light hears of its going before it is deleted.
    for (VxNode* node : nodes)
        Q_EMIT node->aboutToBeRemoved();
    for (VxLight* light : lights)
        Q_EMIT light->aboutToBeRemoved();
    m_nodes.clear();
    m_lights.clear();
    m_selected.clear();
    for (VxNode* node : nodes)
        Q_EMIT node->removed();
    for (VxLight* light : lights)
        Q_EMIT light->removed();
    qDeleteAll(nodes);
    qDeleteAll(lights);
    delete m_backdrop;
    m_backdrop = nullptr;
    Q_EMIT sceneCleared();
}

void VxScene::beginLoad() { Q_EMIT sceneLoadStarting(); }
void VxScene::endLoad() { Q_EMIT sceneLoaded(); }

// The scene is remembered here, so the end of the load is announced to the same scene as its
// start, or to none if that scene has been deleted meanwhile.
VxSceneLoadScope::VxSceneLoadScope() : m_scene(vxScene)
{
    if (m_scene)
        m_scene->beginLoad();
}

VxSceneLoadScope::~VxSceneLoadScope()
{
    if (m_scene)
        m_scene->endLoad();
}
