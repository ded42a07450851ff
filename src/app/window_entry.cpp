// The window module's entry, called by the executable's loader.
#include "window_mode.hpp"

extern "C" __attribute__((visibility("default"))) int plumaset_window_main(int argc, char** argv) {
  return run_window_mode(argc, argv);
}
