#pragma once

#include <QObject>

// Lives in the main thread and performs the scene work that the shader
// baker's worker thread hands it.
class VxShaderBakerEventHandler : public QObject
{
    Q_OBJECT

public:
    VxShaderBakerEventHandler();
    ~VxShaderBakerEventHandler() override;
};

extern VxShaderBakerEventHandler gShaderBakerEventHandler;
