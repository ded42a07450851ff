/*
 * Tests run_state::AppActivity, a single busy claim. try_begin either returns an ActivityGuard or
 * an error message when another guard is alive. The claim clears when the guard is destroyed,
 * wherever that happens: while an exception unwinds, on another thread after a move, or when a
 * closure holding the guard is dropped. Sixteen threads race for the claim, and exactly one may
 * win.
 */
#include "run_state/app_activity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

using run_state::ActivityGuard;
using run_state::AppActivity;

TEST(AppActivityTest, SecondClaimIsRefusedUntilTheGuardGoes) {
  AppActivity activity;
  EXPECT_FALSE(activity.is_busy());
  {
    auto first = activity.try_begin();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(activity.is_busy());
    const auto second = activity.try_begin();
    ASSERT_FALSE(second.has_value());
    // The refusal carries a message for the user and leaves the first claim in force.
    EXPECT_EQ(second.error(), "请等待当前操作完成");
    EXPECT_TRUE(activity.is_busy());
  }
  EXPECT_FALSE(activity.is_busy());
  EXPECT_TRUE(activity.try_begin().has_value());
}

TEST(AppActivityTest, GuardClearsOnEveryWayOut) {
  AppActivity activity;
  // Failed work (an exception unwinding through the holder).
  try {
    auto guard = activity.try_begin();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(activity.is_busy());

  // Work moved into a worker that runs on another thread and outlives the claimer.
  {
    auto guard = activity.try_begin();
    ASSERT_TRUE(guard.has_value());
    // The guard moves into the lambda and then into held, which is destroyed on the worker thread.
    // The moved-from guards left in the optional and the lambda must not keep the activity busy.
    std::thread worker([g = std::move(*guard)]() mutable { ActivityGuard held = std::move(g); });
    worker.join();
  }
  EXPECT_FALSE(activity.is_busy());

  // Work discarded before it ran.
  {
    auto guard = activity.try_begin();
    ASSERT_TRUE(guard.has_value());
    // Wrapping the guard in a shared_ptr makes the closure copyable, as std::function requires.
    // Dropping the last copy destroys the guard.
    std::function<void()> work = [g = std::make_shared<ActivityGuard>(std::move(*guard))] {};
    EXPECT_TRUE(activity.is_busy());
    work = nullptr;
  }
  EXPECT_FALSE(activity.is_busy());
}

TEST(AppActivityTest, OnlyOneOfManyConcurrentClaimsWins) {
  AppActivity activity;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  std::atomic<bool> go = false;
  std::vector<std::optional<ActivityGuard>> kept(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Spins until every thread has started, so the claims overlap as closely as possible.
      while (!go.load()) {
      }
      if (auto guard = activity.try_begin()) {
        ++winners;
        // Winners keep their guard until after the join, so a later thread cannot claim the
        // activity after an earlier winner lets go.
        kept[static_cast<std::size_t>(i)].emplace(std::move(*guard));
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  kept.clear();
  EXPECT_FALSE(activity.is_busy());
}
