#pragma once
// The executable's side of window mode: loads the window module and runs the
// application with its window there. Returns the exit status.
int run_window_module(int argc, char** argv);
