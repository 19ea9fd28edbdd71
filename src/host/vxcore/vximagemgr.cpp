#include "vximagemgr.h"

VxImageMgr::VxImageMgr(QObject* parent) : VxBase(parent) {}

VxImageMgr::~VxImageMgr() = default;
