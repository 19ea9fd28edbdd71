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

// Replaces the attributes and shader of one material on one shape. The edit is addressed by the
// scope name the shape gives for that material, so a material used by three shapes takes three
// calls.
void VxDelightRenderer::updateIPRMaterial(VxNode* node, VxShape* shape, VxMaterial* material)
{
    if (!iprRendering || !iprContext || !node || !shape || !material)
        return;
    const QByteArray scope = shape->materialScopeName(material).toUtf8();
    // The parameter list takes the address of a char pointer, so both this pointer and the byte
    // array behind it must be locals that live through ViEditBegin().
    const char* scopeText = scope.constData();
    ViEditBegin("attribute", "string exactscopename", &scopeText, VI_NULL);
    {
        EditSettings settings(this, iprContext->data());
        // Resets currentNode on every way out of the block, an exception included, so
        // getCurrentNode() does not go on naming a node after its edit. It is set to null, not to
        // its former value.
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

namespace {

bool showsInRender(VxNode* node) { return node->isVisible() && node->isVisibleInRender(); }

} // namespace

// Turns the recorded changes into edits in a fixed order: resume or pause, unsupported changes,
// added nodes, camera, lights, materials. An early return at the checks below leaves the record as
// it is, so blocked or paused changes are kept for a later update.
void VxDelightIPRContext::doUpdates()
{
    VxDelightIPRContextPrivate* d = iprData;
    if (!d->iprHandler || d->blockCount.loadAcquire() > 0)
        return;
    auto* handler = qobject_cast<VxDelightIPRRenderHandler*>(d->iprHandler.data());
    VxDelightRenderer* renderer = handler ? handler->getRenderer() : nullptr;
    if (!renderer)
        return;

    // A pending resume wins over the pause check: rendering restarts and the same pass goes on to
    // send the edits. A render that is still paused only schedules another try.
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
        // Taken over and cleared before the loop, because the signal inside it may end the render
        // and delete the context. Nodes that are hidden or have no geometry are dropped without an
        // edit.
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
        VxCamera* camera = d->camera;
        // The headlight belongs to the camera, so a camera change may move it or swap it for
        // another light.
        if (d->headlightOn && camera) {
            VxLight* headlight = camera->getHeadlight();
            const QString id = headlight ? headlight->getLightID() : QString();
            // With no headlight now and none recorded, both ids are empty and match;
            // updateIPRLight() then returns at once on the null light.
            if (id == d->headlightID) {
                renderer->updateIPRLight(headlight, false);
            } else {
                if (!d->headlightID.isEmpty() && d->lightStates.value(d->headlightID, false)) {
                    renderer->switchIPRLightOff(d->headlightID);
                    d->lightStates.insert(d->headlightID, false);
                }
                d->headlightID = id;
                if (headlight) {
                    // Going from headlight A to B and back to A declares B as new, but A is only
                    // updated and relit, since its entry in lightStates was kept as false.
                    renderer->updateIPRLight(headlight, !d->lightStates.contains(id));
                    d->lightStates.insert(id, true);
                }
            }
        }
    }

    if (!d->lightEdits.empty()) {
        QSet<QString> handled;
        // Walks from newest to oldest and takes just the first edit met for each id, so the latest
        // one wins. For a light added and then removed between two updates, the removal is met
        // first, isOn is false, and nothing is sent.
        for (auto edit = d->lightEdits.rbegin(); edit != d->lightEdits.rend(); ++edit) {
            if (handled.contains(edit->lightID))
                continue;
            handled.insert(edit->lightID);
            // lightStates has three answers: no entry means never declared, false means declared
            // but off, true means lit. The default folds the first two together here; the
            // contains() test below tells them apart.
            const bool isOn = d->lightStates.value(edit->lightID, false);
            if (edit->kind == LightEdit::LightEditRemoved) {
                if (isOn) {
                    renderer->switchIPRLightOff(edit->lightID);
                    d->lightStates.insert(edit->lightID, false);
                }
            } else if (edit->kind == LightEdit::LightEditChanged || edit->kind == LightEdit::LightEditAdded) {
                VxLight* light = edit->light;
                // A light that is gone, switched off or hidden falls through to the other branch,
                // which sends an edit only if the render still has it lit.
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
        VxCamera* camera = d->camera;
        VxLight* headlight = camera ? camera->getHeadlight() : nullptr;
        if (headlight) {
            const bool wanted = camera->shouldDoHeadLight(d->lightCount > 0, true);
            // Acts only when the answer differs from the current state, so light edits that leave
            // it unchanged send nothing for the headlight.
            if (wanted != bool(d->headlightOn)) {
                const QString id = headlight->getLightID();
                if (wanted) {
                    d->headlightOn = true;
                    d->headlightID = id;
                    renderer->updateIPRLight(headlight, !d->lightStates.contains(id));
                    d->lightStates.insert(id, true);
                } else {
                    d->headlightOn = false;
                    d->headlightID.clear();
                    renderer->switchIPRLightOff(id);
                    // The entry stays as false instead of being removed, so a later return of the
                    // headlight is an update and not a second declaration.
                    d->lightStates.insert(id, false);
                }
            }
        }
    }

    if (d->changedMaterials.isEmpty())
        return;
    // A changed material may bring textures of its own.
    renderer->prepareImages(QStringLiteral("Error processing images in VxDelightRenderer::doRender()"));
    const QHash<VxMaterial*, QPointer<VxMaterial>> materials = d->changedMaterials;
    // The loop runs over the copy, so a change recorded while edits are being emitted lands in the
    // emptied hash and waits for the next update.
    d->changedMaterials.clear();
    for (const QPointer<VxMaterial>& guarded : materials) {
        VxMaterial* material = guarded.data();
        if (!material)
            continue;
        // Held while its shapes are edited: an edit must not free the material it emits.
        material->ref();
        QListIterator<VxShape*> shapes = material->shapeListIterator();
        while (shapes.hasNext()) {
            VxShape* shape = shapes.next();
            const auto record = d->shapes.constFind(shape);
            // A shape without a record or without a node is skipped, as updateIPRMaterial() needs
            // the node to emit under.
            if (record != d->shapes.constEnd() && record->node)
                renderer->updateIPRMaterial(record->node, shape, material);
        }
        // This may drop the last reference, so the material must not be used after it.
        material->unref();
    }
}
