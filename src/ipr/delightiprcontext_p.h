#pragma once

// The data an interactive render's context keeps; the edit updates read and
// write it. Nothing here owns a scene object.

#include "vxrenderoptions.h"

#include <QAtomicInt>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVector>

#include <atomic>
#include <vector>

class QTimer;
class VxCamera;
class VxIPRRenderHandler;
class VxLight;
class VxMaterial;
class VxNode;
class VxShape;

struct LightEdit
{
    enum Kind { LightEditChanged = 0, LightEditRemoved = 1, LightEditAdded = 2 };
    QPointer<VxLight> light;
    QString lightID;
    int kind;
};

struct ShapeRecord
{
    QPointer<VxNode> node;
    QSet<quint64> materialIDs;
    // Per material slot: the exact scope name its block was emitted with
    // (empty: emitted without a material), which an edit must address
    // whatever the slot holds now; and the ID of the material it held when
    // last seen (0: none).
    QVector<QString> slotScopes;
    QVector<quint64> slotMaterialIDs;
};

class VxDelightIPRContextPrivate
{
public:
    QPointer<VxIPRRenderHandler> iprHandler;
    QPointer<VxCamera> camera;
    VxRenderOptions options;
    QSize imageSize;
    QColor backgroundColor;
    QTimer* updateTimer = nullptr;
    QList<VxNode*> addedNodes;
    std::vector<LightEdit> lightEdits;
    QSet<VxLight*> changedLights;
    QHash<QString, bool> lightStates;
    int lightCount = 0;
    QHash<VxMaterial*, QPointer<VxMaterial>> changedMaterials;
    QHash<VxShape*, ShapeRecord> shapes;
    // What a move of a node above them reaches: the lights the context
    // follows, and the emitted nodes with an object, whose move the running
    // render cannot take.
    QHash<VxLight*, QPointer<VxLight>> watchedLights;
    QHash<VxNode*, QPointer<VxNode>> watchedNodes;
    QString headlightID;
    QAtomicInt blockCount{0};
    bool headlightOn : 1;
    bool cameraChanged : 1;
    bool resumePending : 1;
    bool unsupportedPending : 1;

    VxDelightIPRContextPrivate()
        : headlightOn(false), cameraChanged(false), resumePending(false), unsupportedPending(false)
    {}
};

// How long a context waits after the last change before it updates the
// render: 1000 ms. Only tests and benchmarks set a shorter interval; it
// applies to contexts made afterwards.
extern std::atomic<int> gIPRUpdateInterval;
inline int iprUpdateInterval() { return gIPRUpdateInterval.load(); }
inline void setIPRUpdateInterval(int milliseconds) { gIPRUpdateInterval.store(milliseconds); }
