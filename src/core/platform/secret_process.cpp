#include "platform/secret_process.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

bool keep_memory_private() {
  // The soft and the hard limit both, so nothing later in the process can
  // raise it again.
  const rlimit no_core{0, 0};
  const bool core_off = ::setrlimit(RLIMIT_CORE, &no_core) == 0;
  const bool private_memory = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return core_off && private_memory;
}

}  // namespace platform
