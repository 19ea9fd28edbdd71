#include "shaderbakereventhandler.h"

VxShaderBakerEventHandler::VxShaderBakerEventHandler() : QObject(nullptr) {}

VxShaderBakerEventHandler::~VxShaderBakerEventHandler() = default;
