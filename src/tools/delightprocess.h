#pragma once

#include <QObject>

// One run of a 3Delight tool as a child process.
class VxDelightProcess : public QObject
{
    Q_OBJECT

public:
    explicit VxDelightProcess(QObject* parent = nullptr);
    ~VxDelightProcess() override;

Q_SIGNALS:
    void processFinished(VxDelightProcess* process);
};
