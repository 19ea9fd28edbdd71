#include "vxmainwindow.h"

VxMainWindow::VxMainWindow(QWidget* parent) : QMainWindow(parent) {}

VxMainWindow::~VxMainWindow() = default;
