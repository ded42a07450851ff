// Entry point: credential mode when the first argument is "--credential",
// window mode otherwise.
#include <cstring>

#include "credential_mode.hpp"
#include "net/tls_environment.hpp"
#include "window_loader.hpp"

int main(int argc, char** argv) {
  // Before any thread exists: nothing in the environment may log or reconfigure our TLS.
  net::clear_tls_environment();
  if (argc > 1 && std::strcmp(argv[1], "--credential") == 0) return run_credential_mode(argc, argv);
  return run_window_module(argc, argv);
}
