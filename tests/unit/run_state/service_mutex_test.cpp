/*
 * Tests run_state::ServiceMutex, which owns a Desktop and runs callbacks on it one at a time
 * through with_desktop. A call passes back a value, a failure message, or a plain success. An
 * exception escaping a callback marks the service broken for the rest of the run: that call
 * returns the given fault message or the default "unavailable" one, and every later call fails
 * without running its callback. is_broken can be read while another thread holds the lock.
 */
#include "run_state/service_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using desktop::Desktop;
using run_state::ServiceMutex;

namespace {

std::shared_ptr<ServiceMutex> sandbox_service() {
  auto d = Desktop::sandbox();
  // If no sandbox Desktop can be made, the thrown exception fails the test.
  if (!d) throw std::runtime_error(d.error());
  return std::make_shared<ServiceMutex>(std::move(*d));
}

}  // namespace

TEST(ServiceMutexTest, PassesValuesAndMessagesThrough) {
  auto service = sandbox_service();
  const Result<bool> sandbox = service->with_desktop([](Desktop& d) { return d.is_sandbox(); });
  ASSERT_TRUE(sandbox.has_value());
  EXPECT_TRUE(*sandbox);
  const Result<int> refused =
      service->with_desktop([](Desktop&) -> Result<int> { return fail("桌面操作失败"); });
  EXPECT_EQ(refused.error(), "桌面操作失败");
  // A void callback gives an Outcome that carries no value.
  const Outcome done = service->with_desktop([](Desktop&) {});
  EXPECT_TRUE(done.has_value());
  EXPECT_FALSE(service->is_broken());
}

TEST(ServiceMutexTest, EscapingExceptionBreaksItForTheRestOfTheRun) {
  auto service = sandbox_service();
  bool ran_after = false;
  const auto failed = service->with_desktop(
      [](Desktop&) -> Result<int> { throw std::runtime_error("unexpected"); }, "无法读取客户端状态");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "无法读取客户端状态");
  EXPECT_TRUE(service->is_broken());
  for (int i = 0; i < 3; ++i) {
    const auto later = service->with_desktop([&](Desktop&) { ran_after = true; });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), "桌面服务不可用");
  }
  EXPECT_FALSE(ran_after);
}

TEST(ServiceMutexTest, DefaultFaultMessageIsUnavailable) {
  auto service = sandbox_service();
  // A thrown int, not a std::exception, is caught as well and falls back to the default message.
  const auto failed = service->with_desktop([](Desktop&) { throw 42; });
  EXPECT_EQ(failed.error(), "桌面服务不可用");
}

TEST(ServiceMutexTest, CallsNeverOverlap) {
  auto service = sandbox_service();
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        (void)service->with_desktop([&](Desktop&) {
          // most keeps the largest number of callbacks seen inside at once. Eight threads making
          // 50 calls each, with a yield inside, give any overlap a chance to show.
          const int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST(ServiceMutexTest, BrokenMarkIsReadWithoutWaiting) {
  auto service = sandbox_service();
  std::atomic<bool> holding = false;
  std::atomic<bool> release = false;
  // The holder keeps the lock until release is set, and release is set only after is_broken
  // returns. If reading the mark waited for the lock, the test would hang.
  std::thread holder([&] {
    (void)service->with_desktop([&](Desktop&) {
      holding = true;
      while (!release.load()) std::this_thread::yield();
    });
  });
  while (!holding.load()) std::this_thread::yield();
  EXPECT_FALSE(service->is_broken());  // returns while the holder still holds the mutex
  release = true;
  holder.join();
}
