/*
 * Wraps a load callback in two signals; the closing one comes from a local object's destructor, so
 * an exception still sends it. An empty callback yields false.
 */
#include "vxcontentmgr.h"

VxContentMgr::VxContentMgr(QObject* parent) : VxBase(parent) {}

VxContentMgr::~VxContentMgr() = default;

bool VxContentMgr::runLoadScript(const std::function<bool()>& script)
{
    Q_EMIT loadScriptStarting();
    struct Finish
    {
        VxContentMgr* manager;
        ~Finish() { Q_EMIT manager->loadScriptFinished(); }
    } finish{this};
    return script ? script() : false;
}
