#pragma once

#include <QObject>
#include <QPointer>

class VxIPRRenderHandler;

// Follows the scene while an interactive render runs.
class VxDelightIPRContext : public QObject
{
    Q_OBJECT

public:
    explicit VxDelightIPRContext(VxIPRRenderHandler* handler = nullptr, QObject* parent = nullptr);
    ~VxDelightIPRContext() override;

    // The IPR handler of the render this context follows; null once it is gone.
    VxIPRRenderHandler* getIPRHandler() const;
    void setIPRHandler(VxIPRRenderHandler* handler);

private:
    QPointer<VxIPRRenderHandler> iprHandler;
};
