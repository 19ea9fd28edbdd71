/*
 * Passes the parent to QObject, which deletes children with it.
 */
#include "vxbase.h"

VxBase::VxBase(QObject* parent) : QObject(parent) {}

VxBase::~VxBase() = default;
