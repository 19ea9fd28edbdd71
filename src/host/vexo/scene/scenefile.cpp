/*
 * Cameras are owned through the QObject parent and tracked by QPointer, so one deleted elsewhere
 * drops out of the list.
 */
#include "scenefile.h"

#include "vxcamera.h"

VexoScene::VexoScene(QObject* parent) : QObject(parent) {}
VexoScene::~VexoScene() = default; // cameras are children

QList<VxCamera*> VexoScene::cameras() const
{
    QList<VxCamera*> out;
    for (const QPointer<VxCamera>& c : m_cameras)
        if (c)
            out.append(c.data());
    return out;
}

void VexoScene::addCamera(VxCamera* camera)
{
    camera->setParent(this);
    m_cameras.append(camera);
}
