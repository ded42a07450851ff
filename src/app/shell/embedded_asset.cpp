#include "shell/embedded_asset.hpp"

#include <brotli/decode.h>

namespace shell {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
  for (const EmbeddedAsset& asset : table) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress(std::span<const unsigned char> brotli, std::size_t size) {
  // One byte more room than expected, so a longer stream is caught, not cut.
  std::string out(size + 1, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(brotli.size(), brotli.data(), &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != size)
    return fail(std::string("embedded asset is damaged"));
  out.resize(size);
  return out;
}

}  // namespace shell
