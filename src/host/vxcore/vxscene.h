#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QListIterator>
#include <QPointer>

class VxBackdrop;
class VxCamera;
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
    // joins the lights. Each renderer's IPR handler hears of what is added.
    void addNode(VxNode* node);
    void addLight(VxLight* light);
    // The node (or light) leaves the scene, announced by its aboutToBeRemoved()
    // and removed(); the caller owns it from then on.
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

    // The camera the user looks through; the scene does not own it. A change
    // reaches each renderer's IPR handler.
    VxCamera* getActiveCamera() const;
    void setActiveCamera(VxCamera* camera);

    // Removes and deletes every node, light and the backdrop and announces sceneCleared().
    void clear();
    // Announce a load of content into the scene (sceneLoadStarting, sceneLoaded).
    void beginLoad();
    void endLoad();

Q_SIGNALS:
    void timeChanged(int ticks);
    void sceneCleared();
    void sceneLoadStarting();
    void sceneLoaded();
    void activeCameraChanged(VxCamera* camera);

private:
    int m_time = 0;
    int m_timeStep = 160;
    QList<VxNode*> m_nodes;
    QList<VxLight*> m_lights;
    QList<VxNode*> m_selected;
    VxBackdrop* m_backdrop = nullptr;
    QPointer<VxCamera> m_activeCamera;
};

// Announces a load from construction to destruction, however the load ends.
class VXCORE_EXPORT VxSceneLoadScope
{
public:
    VxSceneLoadScope();
    ~VxSceneLoadScope();
    VxSceneLoadScope(const VxSceneLoadScope&) = delete;
    VxSceneLoadScope& operator=(const VxSceneLoadScope&) = delete;

private:
    QPointer<VxScene> m_scene;
};

VXCORE_EXPORT extern VxScene* vxScene;
