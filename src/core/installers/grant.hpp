#pragma once
// The gateway's download grant for one official installer file.
//
// A grant comes from the network and is trusted only after `validate`: every
// text that later becomes a file name, a folder name, a URL path, a request
// header or a tool argument is held to a short fixed character set there,
// judged byte by byte (any non-ASCII byte breaks the rule).
//
//   auto grant = TRY(InstallerGrant::read(reply_data));       // unreadable: the caller's own message
//   TRYV(grant.validate("codex", "macos", "x64"));             // the ready-to-show message
//   ...
//   if (!current.same_artifact(renewed)) ...                   // a renewal must name the same file
//
// The grant lives in memory only; its token and address are never written to
// disk or shown.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace installers {

struct InstallerGrant {
  std::string download_url;              // "downloadUrl": absolute HTTPS address of the file
  std::string download_token;            // "downloadToken": bearer token for the file request
  std::string filename;                  // "filename": name the file is staged and saved under
  std::string sha256;                    // "sha256": 64 hexadecimal digits, either case
  std::uint64_t size_bytes = 0;          // "sizeBytes": exact size of the file
  std::string installer_type;            // "installerType": "dmg" or "pkg"
  std::string signer;                    // "signer": the expected signer's team identifier
  std::string version;                   // "version": used in the saved folder's name
  std::optional<std::string> bundle_id;  // "bundleId": application inside a disk image; null = absent

  // Reads a grant from an already strictly parsed JSON value (see
  // util::strict_json, which refuses duplicate members at any depth): an
  // object with the members above (others ignored), or an array of exactly
  // nine elements in that order whose last one is a string or null. Text
  // members must be strings; "sizeBytes" a JSON integer from 0 to 2^64-1.
  // The error is a short English diagnostic, never shown.
  static Result<InstallerGrant> read(const nlohmann::json& value);
  // The same from JSON text, read strictly (one value, no duplicates, no trailing text).
  static Result<InstallerGrant> read_text(std::string_view text);

  // Judges the grant for a request for `product` ("codex" or "claude") on
  // `platform` and `arch`; the first broken rule gives its message. No side effects.
  Outcome validate(std::string_view product, std::string_view platform, std::string_view arch) const;
  // The field checks alone (file name, digest, size, token, version), each
  // failing with "安装包授权信息不符合安全要求".
  Outcome validate_metadata() const;

  // True when both grants describe the same file: digest and signer equal in
  // any letter case, size, type, version and bundle identifier exactly equal.
  // Address, token and file name may differ (a renewal may move the file).
  bool same_artifact(const InstallerGrant& other) const;

  bool operator==(const InstallerGrant&) const = default;
};

// 1 to 128 bytes, each an ASCII letter, digit, "." or "-".
bool valid_bundle_id(std::string_view text);

}  // namespace installers
