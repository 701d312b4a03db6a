// MyMainWindow: the zoom commands.
#include "my_main_window.h"

void MyMainWindow::zoomIn() {}

void MyMainWindow::zoomOut() {}
