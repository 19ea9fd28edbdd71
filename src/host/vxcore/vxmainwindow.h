#pragma once

#include "vxcore_export.h"

#include <QMainWindow>

// The host's main window, present only when the host runs with a user interface.
class VXCORE_EXPORT VxMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit VxMainWindow(QWidget* parent = nullptr);
    ~VxMainWindow() override;
};
