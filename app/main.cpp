// main.cpp - the desktop application's entry function.
#include "zo_app.h"
#include "zo_improc.h"
#include "zo_startup.h"

int main(int argc, char** argv)
{
  ZOApp app(argc, argv);
  return zoMain(app, ZoImProc::defaultFolders());
}
