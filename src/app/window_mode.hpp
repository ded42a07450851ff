#pragma once
// Runs the application with its window. Returns the exit status.
int run_window_mode(int argc, char** argv);
