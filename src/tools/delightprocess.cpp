#include "delightprocess.h"

VxDelightProcess::VxDelightProcess(QObject* parent) : QObject(parent) {}

VxDelightProcess::~VxDelightProcess() = default;
