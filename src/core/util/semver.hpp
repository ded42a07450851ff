#pragma once
// Semantic versions (semver.org 2.0.0): reading, writing back and precedence.
//
// Versions are compared by precedence only: major, minor and patch as numbers,
// then a pre-release ranks below the release it precedes, identifier by
// identifier (numeric ones as numbers and below alphanumeric ones, which
// compare as ASCII). Build metadata is kept and written back but never
// changes precedence, so "1.0.0+a" and "1.0.0+b" are neither older nor newer.
//
//   auto offered = util::parse_semver("0.2.0");
//   if (offered && util::newer_than(*offered, *current)) ...
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers without the dots; empty for a release
  std::vector<std::string> build;        // build metadata identifiers

  // The usual text form: "1.2.3-rc.1+build.5".
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// None unless the whole text is one version in the grammar of semver 2.0.0
// (no leading "v", no white space, no leading zeros in numeric parts). Major,
// minor and patch must fit 64 bits; numeric pre-release identifiers may be of
// any length.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: less, equal (also when only the build metadata differs) or greater.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

inline bool newer_than(const SemVer& a, const SemVer& b) { return precedence(a, b) > 0; }

}  // namespace util
