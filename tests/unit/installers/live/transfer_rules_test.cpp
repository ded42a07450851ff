// The pure rules of the transfer: which file responses fit, and the interruptible wait.
#include <gtest/gtest.h>

#include <thread>

#include "installers/live/transfer.hpp"
#include "transfer/sleep_interruptible.hpp"

namespace {

using namespace std::chrono_literals;
using installers::live::response_matches;

// A fresh download fits only as status 200 with Content-Length equal to total. A resumed one fits
// only as 206 with Content-Range exactly bytes offset-(total-1)/total and Content-Length total -
// offset; 4-9/10 needs 6.
TEST(ResponseMatches, Table) {
  const std::string range = "断点续传返回的范围不正确";
  const std::string whole = "下载服务未返回完整安装包";
  const std::string length = "下载长度与安装包授权不匹配";
  struct Case {
    std::uint16_t status;
    net::Headers headers;
    std::uint64_t offset;
    std::uint64_t total;
    std::string message;  // empty: fits
  };
  // Header names match in any case, but values are strict. Content-Length must be bare digits.
  // Content-Range needs lower-case bytes, one space, a numeric total and no trailing byte. A 206
  // or 201 at offset 0 means the whole file was not sent. The range is judged before the length,
  // as the 4-9/11 row with a correct length shows.
  const Case cases[] = {
      {200, {{"Content-Length", "10"}}, 0, 10, ""},
      {200, {{"content-length", "10"}}, 0, 10, ""},
      {200, {{"Content-Length", "9"}}, 0, 10, length},
      {200, {{"Content-Length", "+10"}}, 0, 10, length},
      {200, {{"Content-Length", " 10"}}, 0, 10, length},
      {200, {}, 0, 10, length},
      {206, {{"Content-Range", "bytes 0-9/10"}, {"Content-Length", "10"}}, 0, 10, whole},
      {201, {{"Content-Length", "10"}}, 0, 10, whole},
      {206, {{"Content-Range", "bytes 4-9/10"}, {"Content-Length", "6"}}, 4, 10, ""},
      {206, {{"Content-Range", "bytes 4-9/10"}, {"Content-Length", "5"}}, 4, 10, length},
      {206, {{"Content-Range", "bytes 4-9/10"}}, 4, 10, length},
      {206, {{"Content-Range", "bytes 4-9/11"}, {"Content-Length", "6"}}, 4, 10, range},
      {206, {{"Content-Range", "bytes 4-9/*"}, {"Content-Length", "6"}}, 4, 10, range},
      {206, {{"Content-Range", "bytes  4-9/10"}, {"Content-Length", "6"}}, 4, 10, range},
      {206, {{"Content-Range", "Bytes 4-9/10"}, {"Content-Length", "6"}}, 4, 10, range},
      {206, {{"Content-Range", "bytes 4-9/10\x80"}, {"Content-Length", "6"}}, 4, 10, range},
      {206, {{"Content-Length", "6"}}, 4, 10, range},
      {200, {{"Content-Length", "10"}}, 4, 10, range},
      {206, {{"Content-Range", "bytes 9-9/10"}, {"Content-Length", "1"}}, 9, 10, ""},
  };
  for (const Case& c : cases) {
    auto got = response_matches(c.status, c.headers, c.offset, c.total);
    SCOPED_TRACE(std::to_string(c.status) + " at " + std::to_string(c.offset));
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

// A zero or negative wait returns at once while the flag is clear. A flag already set gives the
// cancelled error at once, even for a wait of one hour.
TEST(SleepInterruptible, ZeroWaitAndASetFlag) {
  std::atomic<bool> flag{false};
  EXPECT_TRUE(transfer::sleep_interruptible(0ns, flag).has_value());
  EXPECT_TRUE(transfer::sleep_interruptible(-5s, flag).has_value());
  flag = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer::sleep_interruptible(0ns, flag).error(), "下载已取消");
  EXPECT_EQ(transfer::sleep_interruptible(1h, flag).error(), "下载已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(SleepInterruptible, WaitsItsTimeAndSeesAFlagSetDuringIt) {
  std::atomic<bool> flag{false};
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(transfer::sleep_interruptible(250ms, flag).has_value());
  // An uninterrupted wait lasts at least its full time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  // Set during the wait: it ends cancelled. The wait is long enough that a setter delayed by a
  // loaded machine still sets the flag before it ends.
  std::thread setter([&] {
    std::this_thread::sleep_for(40ms);
    flag = true;
  });
  // The 5 s wait ends early once the setter sets the flag, about 40 ms in.
  const auto cancelled = transfer::sleep_interruptible(5s, flag);
  setter.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "下载已取消");

  // The shared-flag form on its own thread.
  auto shared = std::make_shared<std::atomic<bool>>(false);
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    shared->store(true);
  });
  start = std::chrono::steady_clock::now();
  // The overload taking a shared flag behaves the same: with the flag set after 200 ms, it returns
  // well under the 10 s asked for.
  const auto shared_cancelled = installers::live::sleep_interruptible(10s, shared);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  later.join();
  ASSERT_FALSE(shared_cancelled.has_value());
  EXPECT_EQ(shared_cancelled.error(), "下载已取消");
}

}  // namespace
