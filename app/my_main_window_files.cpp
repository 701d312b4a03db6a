// MyMainWindow: saving and loading the map as a trimap or mask file.
#include "my_main_window.h"

void MyMainWindow::doSaveAlpha() {}

void MyMainWindow::doLoadAlpha() {}
