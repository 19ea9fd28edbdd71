#pragma once

#include "vxrenderer.h"

#include <QObject>

class QSize;
class QColor;
class VxCamera;
class VxDelightIPRContextPrivate;
class VxIPRRenderHandler;
class VxLight;
class VxMaterial;
class VxNode;
class VxRenderOptions;
class VxShape;

// Follows the scene while an interactive render runs: it records what the
// host's change signals report and, a second after the last change, sends
// it all into the render in one update (doUpdates). While the host loads a
// scene or runs a load script the render is suspended and updates wait.
class VxDelightIPRContext : public QObject
{
    Q_OBJECT

public:
    explicit VxDelightIPRContext(VxIPRRenderHandler* handler = nullptr);
    ~VxDelightIPRContext() override;

    // The IPR handler of the render this context follows; null once it is gone.
    VxIPRRenderHandler* getIPRHandler() const;
    void setIPRHandler(VxIPRRenderHandler* handler);
    void setRenderOptions(const VxRenderOptions& options);
    void setImageSize(const QSize& size);
    void setBackgroundColor(const QColor& color);

    // Restarts the update timer unless loading holds updates back.
    void scheduleUpdate();
    void trackCamera(VxCamera* camera);
    void trackLights(VxLightIterator lights, VxCamera* camera);
    void trackNodes(VxNodeIterator nodes);
    void watchLight(VxLight* light);
    void watchNode(VxNode* node);
    void queueMaterial(VxMaterial* material);

    VxDelightIPRContextPrivate* data() const { return iprData; }

private Q_SLOTS:
    void updateCamera();
    void doUpdates();
    void handleLightAdded(VxLight* light);
    void handleNodeAdded(VxNode* node);
    void lightRemoved();
    void lightChanged();
    void nodeRemoved();
    void registerShape(VxShape* shape);
    void updateShapeMaterials();
    void materialChanged();
    void handleNodeUnsupported();
    void blockRefresh();
    void unblockRefresh();

private:
    // A node moved: what the move reaches below it (and in it) is updated,
    // or the render is reported as needing a restart.
    void handleNodeMoved();
    // Connects the moves of the node and of every node above it.
    void watchMoves(VxNode* node);
    void queueLightChange(VxLight* light);

    VxDelightIPRContextPrivate* iprData;
};
