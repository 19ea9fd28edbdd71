// The edits an update sends into a running interactive render, and the update
// that turns the context's record of changes into them.

#include "delightiprcontext.h"
#include "delightiprcontext_p.h"
#include "delightiprrenderhandler.h"
#include "delightrenderer.h"

#include "vxcamera.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxnode.h"
#include "vxrendersettings.h"
#include "vxshape.h"

#include <QSet>
#include <QStringList>
#include <QTimer>

namespace {

// The settings every edit emits through: the start's options and background.
class EditSettings : public VxRenderSettings
{
public:
    EditSettings(VxRenderer* renderer, const VxDelightIPRContextPrivate* d) : VxRenderSettings(renderer, &d->options)
    {
        // Each edit builds its settings afresh with the same three choices doIPRRender() makes at
        // the start, so edited parts are emitted under the conditions of the rest of the image.
        setShadowPass(false);
        setIPRRender(true);
        setBackgroundColor(d->backgroundColor);
    }
};

} // namespace

// Emits the camera again inside one "option" edit, sized by the image size kept in the context.
// Without a running interactive render or a context there is nothing to edit, and the call does
// nothing.
void VxDelightRenderer::updateIPRCamera(VxCamera* camera)
{
    if (!iprRendering || !iprContext || !camera)
        return;
    ViEditBegin("option", VI_NULL);
    iprContext->trackCamera(camera);
    const VxDelightIPRContextPrivate* d = iprContext->data();
    EditSettings settings(this, d);
    camera->renderCamera(settings, float(d->imageSize.width()), float(d->imageSize.height()));
    // Has to follow renderCamera(), whose emitted state it declares as the world camera, and come
    // before the edit closes.
    ViCamera(VI_WORLD, VI_NULL);
    ViEditEnd();
}

// The caller decides isNew by whether lightStates has an entry for the light's id. A first-time id
// goes out as an "attribute" edit; an id already there, even one marked off, goes out as a "light"
// edit followed by a second edit that illuminates it.
void VxDelightRenderer::updateIPRLight(VxLight* light, bool isNew)
{
    if (!iprRendering || !iprContext || !light)
        return;
    // A light the render has never seen is declared as a new attribute of the world.
    ViEditBegin(isNew ? "attribute" : "light", VI_NULL);
    {
        // The inner block destroys the settings before ViEditEnd() closes the edit.
        EditSettings settings(this, iprContext->data());
        light->renderLight(settings, QString());
    }
    ViEditEnd();
    if (!isNew) {
        // It may have been switched off by an earlier edit.
        const QByteArray handle = light->getLightID().toUtf8();
        ViEditBegin("attribute", VI_NULL);
        ViIlluminate(handle.constData(), 1);
        ViEditEnd();
    }
}

// Works from the id alone, so it also serves a light whose object is gone. The light stays
// declared in the render, which lets updateIPRLight() turn it on again with isNew false. Recording
// the new state in lightStates is left to the caller.
void VxDelightRenderer::switchIPRLightOff(const QString& lightID)
{
    if (!iprRendering || !iprContext || lightID.isEmpty())
        return;
    const QByteArray handle = lightID.toUtf8();
    ViEditBegin("attribute", VI_NULL);
    ViIlluminate(handle.constData(), 0);
    ViEditEnd();
}

namespace {

// The scopes that carry what the slots holding material show: the names
// their blocks were emitted with. False when an edit of those scopes would
// also reach a slot that holds another material, or a slot was emitted
// without a scope: only a new render shows that.
bool materialScopes(const VxDelightIPRContextPrivate* d, VxShape* shape, VxMaterial* material, QStringList* scopes)
{
    const auto record = d->shapes.constFind(shape);
    if (record == d->shapes.constEnd()) {
        *scopes = QStringList{shape->materialScopeName(material)};
        return true;
    }
    scopes->clear();
    for (int slot = 0; slot < shape->getNumMaterials(); ++slot) {
        if (shape->getMaterial(slot) != material)
            continue;
        const QString scope = record->slotScopes.value(slot);
        if (scope.isEmpty())
            return false;
        for (int other = 0; other < record->slotScopes.size(); ++other)
            if (record->slotScopes.at(other) == scope && shape->getMaterial(other) != material)
                return false;
        if (!scopes->contains(scope))
            scopes->append(scope);
    }
    return true;
}

} // namespace

void VxDelightRenderer::updateIPRMaterial(VxNode* node, VxShape* shape, VxMaterial* material)
{
    if (!iprRendering || !iprContext || !node || !shape || !material)
        return;
    QStringList scopes;
    if (!materialScopes(iprContext->data(), shape, material, &scopes))
        return;
    for (const QString& name : qAsConst(scopes)) {
        const QByteArray scope = name.toUtf8();
        const char* scopeText = scope.constData();
        ViEditBegin("attribute", "string exactscopename", &scopeText, VI_NULL);
        {
            EditSettings settings(this, iprContext->data());
            struct ClearCurrentNode
            {
                VxNode*& current;
                ~ClearCurrentNode() { current = nullptr; }
            } clear{currentNode};
            currentNode = node;
            material->renderAttributes(settings);
            material->renderShader(settings);
        }
        ViEditEnd();
    }
}

namespace {

bool showsInRender(VxNode* node) { return node->isVisible() && node->isVisibleInRender(); }

// Whether the camera's headlight lights the render, decided again: it comes
// on, goes out, or is another camera's now; moved, it follows the camera.
void decideHeadlight(VxDelightIPRContextPrivate* d, VxDelightRenderer* renderer, bool cameraMoved)
{
    VxCamera* camera = d->camera;
    VxLight* headlight = camera ? camera->getHeadlight() : nullptr;
    const bool wanted = headlight && camera->shouldDoHeadLight(d->lightCount > 0, true);
    const QString id = headlight ? headlight->getLightID() : QString();
    if (d->headlightOn && (!wanted || id != d->headlightID)) {
        if (!d->headlightID.isEmpty() && d->lightStates.value(d->headlightID, false)) {
            renderer->switchIPRLightOff(d->headlightID);
            d->lightStates.insert(d->headlightID, false);
        }
        d->headlightOn = false;
        d->headlightID.clear();
    }
    if (!wanted)
        return;
    if (d->headlightOn) {
        if (cameraMoved)
            renderer->updateIPRLight(headlight, false);
        return;
    }
    d->headlightOn = true;
    d->headlightID = id;
    renderer->updateIPRLight(headlight, !d->lightStates.contains(id));
    d->lightStates.insert(id, true);
}

} // namespace

void VxDelightIPRContext::doUpdates()
{
    VxDelightIPRContextPrivate* d = iprData;
    if (!d->iprHandler || d->blockCount.loadAcquire() > 0)
        return;
    auto* handler = qobject_cast<VxDelightIPRRenderHandler*>(d->iprHandler.data());
    VxDelightRenderer* renderer = handler ? handler->getRenderer() : nullptr;
    if (!renderer)
        return;

    if (d->resumePending) {
        d->resumePending = false;
        handler->restartRendering();
    } else if (handler->isPaused()) {
        scheduleUpdate();
        return;
    }

    // The host may answer unsupportedEdit() by ending the render, which deletes
    // this context: nothing of it is touched once the signal is out.
    if (d->unsupportedPending) {
        d->unsupportedPending = false;
        Q_EMIT handler->unsupportedEdit();
        return;
    }

    if (!d->addedNodes.isEmpty()) {
        const QList<VxNode*> added = d->addedNodes;
        d->addedNodes.clear();
        for (VxNode* node : added) {
            VxShape* shape = VxShape::getCurrentShapeForNode(node);
            if (node->isVisibleInRender() && node->isVisible() && shape && shape->getGeometry()) {
                Q_EMIT handler->unsupportedEdit();
                return;
            }
        }
    }

    if (d->cameraChanged) {
        handler->activeCameraChanged(d->camera);
        d->cameraChanged = false;
        // A change of the camera may be of its headlight's mode.
        decideHeadlight(d, renderer, true);
    }

    if (!d->lightEdits.empty()) {
        QSet<QString> handled;
        for (auto edit = d->lightEdits.rbegin(); edit != d->lightEdits.rend(); ++edit) {
            if (handled.contains(edit->lightID))
                continue;
            handled.insert(edit->lightID);
            const bool isOn = d->lightStates.value(edit->lightID, false);
            if (edit->kind == LightEdit::LightEditRemoved) {
                if (isOn) {
                    renderer->switchIPRLightOff(edit->lightID);
                    d->lightStates.insert(edit->lightID, false);
                }
            } else if (edit->kind == LightEdit::LightEditChanged || edit->kind == LightEdit::LightEditAdded) {
                VxLight* light = edit->light;
                if (light && light->isOn() && showsInRender(light)) {
                    renderer->updateIPRLight(light, !d->lightStates.contains(edit->lightID));
                    d->lightStates.insert(edit->lightID, true);
                } else if (isOn) {
                    renderer->switchIPRLightOff(edit->lightID);
                    d->lightStates.insert(edit->lightID, false);
                }
            }
        }
        d->lightEdits.clear();
        d->changedLights.clear();

        // The number of lights may have changed, and with it the headlight rule's answer.
        decideHeadlight(d, renderer, false);
    }

    if (d->changedMaterials.isEmpty())
        return;
    const QHash<VxMaterial*, QPointer<VxMaterial>> materials = d->changedMaterials;
    d->changedMaterials.clear();
    // The edits go to the shapes the render has; a slot they cannot reach restarts it.
    auto editedShapes = [d](VxMaterial* material) {
        QList<VxShape*> edited;
        for (QListIterator<VxShape*> shapes = material->shapeListIterator(); shapes.hasNext();) {
            VxShape* shape = shapes.next();
            const auto record = d->shapes.constFind(shape);
            if (record != d->shapes.constEnd() && record->node)
                edited.append(shape);
        }
        return edited;
    };
    for (const QPointer<VxMaterial>& guarded : materials) {
        if (!guarded)
            continue;
        QStringList scopes;
        for (VxShape* shape : editedShapes(guarded.data()))
            if (!materialScopes(d, shape, guarded.data(), &scopes)) {
                Q_EMIT handler->unsupportedEdit();
                return;
            }
    }
    // A changed material may bring textures of its own.
    renderer->prepareImages(QStringLiteral("Error processing images in VxDelightRenderer::doRender()"));
    for (const QPointer<VxMaterial>& guarded : materials) {
        VxMaterial* material = guarded.data();
        if (!material)
            continue;
        // Held while its shapes are edited: an edit must not free the material it emits.
        material->ref();
        for (VxShape* shape : editedShapes(material))
            renderer->updateIPRMaterial(d->shapes.value(shape).node, shape, material);
        material->unref();
    }
}
