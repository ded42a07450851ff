#pragma once
// Tests that use the Secret Service run only inside scripts/test-session.sh,
// which provides a private D-Bus with a throw-away unlocked keyring; anywhere
// else they skip rather than touch a real user's keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#define PLUMASET_REQUIRE_TEST_KEYRING()                                       \
  do {                                                                        \
    const char* in_session = std::getenv("PLUMASET_IN_TEST_SESSION");         \
    if (in_session == nullptr || std::string(in_session) != "1")              \
      GTEST_SKIP() << "needs the private keyring of scripts/test-session.sh"; \
  } while (0)
