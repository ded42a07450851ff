// What credential mode does to its own process before it reads the key,
// checked in a child process so this test process keeps its settings.
#include "platform/secret_process.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

namespace {

// 0 when the process has become non-dumpable with a core limit of 0 that
// cannot be raised again; otherwise a bit per failed check.
int check_private() {
  rlimit ample{RLIM_INFINITY, RLIM_INFINITY};
  (void)::setrlimit(RLIMIT_CORE, &ample);  // may fail without privilege; the start is irrelevant
  int failures = 0;
  failures |= platform::keep_memory_private() ? 0 : 1;
  failures |= ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 2;
  rlimit now{};
  ::getrlimit(RLIMIT_CORE, &now);
  failures |= now.rlim_cur == 0 && now.rlim_max == 0 ? 0 : 4;
  failures |= platform::keep_memory_private() ? 0 : 8;  // a second call is harmless
  return failures;
}

}  // namespace

TEST(SecretProcessTest, NoCoreFileAndNotDumpable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);  // the default this test starts from
  EXPECT_EXIT(std::exit(check_private()), ::testing::ExitedWithCode(0), "");
}
