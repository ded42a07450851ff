// The window module's entry, called by the executable's loader
// (window_loader.cpp): runs the application with its window.
#include "shell/application.hpp"

extern "C" __attribute__((visibility("default"))) int plumaset_window_main(int argc, char** argv) {
  return shell::run_application(argc, argv);
}
