#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QListIterator>

class VxBackdrop;
class VxLight;
class VxNode;

// The scene: its nodes and lights, its time, and the signals that tell when
// it is cleared or loaded. One object per process, reached through vxScene.
class VXCORE_EXPORT VxScene : public VxBase
{
    Q_OBJECT

public:
    explicit VxScene(QObject* parent = nullptr);
    ~VxScene() override;

    // Scene time in ticks of 1/4800 second.
    int getTime() const;
    void setTime(int ticks);
    // Length of one frame in ticks (160 at 30 frames per second).
    int getTimeStep() const;
    void setTimeStep(int ticks);

    // The scene takes ownership of what it is given; a light given to addNode
    // joins the lights.
    void addNode(VxNode* node);
    void addLight(VxLight* light);
    void removeNode(VxNode* node);

    QListIterator<VxNode*> nodeListIterator() const;
    QListIterator<VxLight*> lightListIterator() const;
    QListIterator<VxNode*> selectedNodeListIterator() const;
    int getNumNodes() const;
    int getNumLights() const;
    void setSelectedNodes(const QList<VxNode*>& nodes);

    // Null when the scene has no backdrop; the scene owns the one it is given.
    VxBackdrop* getBackdrop() const;
    void setBackdrop(VxBackdrop* backdrop);

    // Deletes every node, light and the backdrop and announces sceneCleared().
    void clear();
    void beginLoad();
    void endLoad();

Q_SIGNALS:
    void timeChanged(int ticks);
    void sceneCleared();
    void sceneLoadStarting();
    void sceneLoaded();

private:
    int m_time = 0;
    int m_timeStep = 160;
    QList<VxNode*> m_nodes;
    QList<VxLight*> m_lights;
    QList<VxNode*> m_selected;
    VxBackdrop* m_backdrop = nullptr;
};

VXCORE_EXPORT extern VxScene* vxScene;
