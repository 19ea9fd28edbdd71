#include "vxscene.h"

#include "vxbackdrop.h"
#include "vxlight.h"
#include "vxnode.h"

VxScene* vxScene = nullptr;

VxScene::VxScene(QObject* parent) : VxBase(parent)
{
    if (!vxScene)
        vxScene = this;
}

VxScene::~VxScene()
{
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
    if (auto* light = qobject_cast<VxLight*>(node)) {
        addLight(light);
        return;
    }
    if (node && !m_nodes.contains(node))
        m_nodes.append(node);
}

void VxScene::addLight(VxLight* light)
{
    if (light && !m_lights.contains(light))
        m_lights.append(light);
}

void VxScene::removeNode(VxNode* node)
{
    m_nodes.removeAll(node);
    m_selected.removeAll(node);
    if (auto* light = qobject_cast<VxLight*>(node))
        m_lights.removeAll(light);
}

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
    delete m_backdrop;
    m_backdrop = backdrop;
}

void VxScene::clear()
{
    const QList<VxNode*> nodes = m_nodes;
    const QList<VxLight*> lights = m_lights;
    m_nodes.clear();
    m_lights.clear();
    m_selected.clear();
    qDeleteAll(nodes);
    qDeleteAll(lights);
    delete m_backdrop;
    m_backdrop = nullptr;
    Q_EMIT sceneCleared();
}

void VxScene::beginLoad() { Q_EMIT sceneLoadStarting(); }
void VxScene::endLoad() { Q_EMIT sceneLoaded(); }
