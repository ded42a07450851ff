#pragma once
// `download.json`, the receipt inside every saved installer folder. It keeps
// only what discovery needs to find the folder again (never the grant's
// address or token), as a fixed, human-readable text:
//
//   {
//     "arch": "x64",
//     "platform": "macos",
//     "product": "codex",
//     "sourceSha256": "<digest as granted>",
//     "sourceSizeBytes": 123,
//     "version": "1.2.3"
//   }                                   (no line feed after the brace)
#include <cstdint>
#include <string>
#include <string_view>

#include "installers/grant.hpp"
#include "util/result.hpp"

namespace installers::downloads {

// The receipt's bytes; fails (short English diagnostic) when a text is not UTF-8.
Result<std::string> encode_receipt(std::string_view product, std::string_view platform, std::string_view arch,
                                   const InstallerGrant& grant);

// What discovery reads back.
struct DownloadReceipt {
  std::string product;
  std::string version;
  std::uint64_t source_size_bytes = 0;
  bool operator==(const DownloadReceipt&) const = default;
};

// Strict reading: an object with "product", "version" (strings) and
// "sourceSizeBytes" (unsigned integer), other members ignored, or an array of
// those three values in that order. A missing or repeated member, a wrong type
// or trailing text makes it unreadable.
Result<DownloadReceipt> read_receipt(std::string_view text);

}  // namespace installers::downloads
