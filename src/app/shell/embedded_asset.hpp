#pragma once
// Files compiled into the program at build time (see src/app/assets.cmake):
// the page's assets keyed by their path below ui/ with a leading slash, each
// stored Brotli-compressed, and the logo as raw RGBA pixels for the window
// icon.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  std::span<const unsigned char> brotli;
  std::size_t size;  // after decompression
};

struct EmbeddedImage {
  int width;
  int height;
  std::span<const unsigned char> brotli_rgba;  // width × height × 4 bytes once decompressed
};

using AssetTable = std::span<const EmbeddedAsset>;

// The asset stored under exactly `path`, or none.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

// Decompresses Brotli data that must come out as exactly `size` bytes.
Result<std::string> decompress(std::span<const unsigned char> brotli, std::size_t size);

// The page of ui/ and the decoded logo (generated code).
AssetTable page_assets();
EmbeddedImage window_icon_rgba();

}  // namespace shell
