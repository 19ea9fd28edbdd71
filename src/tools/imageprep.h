#pragma once

#include <QString>

// Extensions of texture files the renderer reads as they are.
extern const QString gPtxExtension;
extern const QString gTdlExtension;
