// Feeds arbitrary Content-Range values (and a status, an offset and lengths
// taken from the input's first bytes) to the judgement of an update download
// response. Besides crashes and sanitizer reports it checks that an accepted
// resumed range always continues the bytes held up to an allowed end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "self_update/policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  std::uint64_t offset = 0;
  std::uint32_t total = 0;
  std::memcpy(&offset, data, 8);
  std::memcpy(&total, data + 8, 4);
  const std::uint8_t flags = data[12];
  offset %= 1u << 20;
  const std::uint16_t status = (flags & 1) ? 206 : (flags & 2) ? 200 : 416;
  const std::optional<std::uint64_t> expected =
      (flags & 4) ? std::optional<std::uint64_t>(total) : std::nullopt;
  const std::optional<std::uint64_t> length =
      (flags & 8) ? std::optional<std::uint64_t>(total - offset) : std::nullopt;
  const std::string_view range(reinterpret_cast<const char*>(data) + 13, size - 13);
  const auto verdict = self_update::policy::validate_update_response(
      status, offset, expected, (flags & 16) ? std::optional<std::string_view>() : range, length,
      self_update::policy::kPackageLimit);
  if (verdict && status == 206) {
    if (verdict->restart || !verdict->expected_total) std::abort();
    const std::uint64_t t = *verdict->expected_total;
    if (t == 0 || t > self_update::policy::kPackageLimit || offset >= t) std::abort();
    if (expected && *expected != t) std::abort();
  }
  return 0;
}
