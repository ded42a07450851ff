#include "credential_mode.hpp"

int run_credential_mode(int, char**) { return 1; }
