#include "vxcontentmgr.h"

VxContentMgr::VxContentMgr(QObject* parent) : VxBase(parent) {}

VxContentMgr::~VxContentMgr() = default;
