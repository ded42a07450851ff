#include "window_mode.hpp"

int run_window_mode(int, char**) { return 0; }
