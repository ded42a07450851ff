// The embedded page as the scheme serves it, and the window icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "builtin_config.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/embedded_asset.hpp"
#include "shell/window_icon.hpp"

namespace {

// Checks the page assets the application's scheme serves, and the window icon built from embedded
// pixels. Each served file is compared byte for byte with its source under ui/ in the source tree,
// read raw by source_file, along with its MIME type and the content security policy header taken
// from the built-in config. Lookups match only the host localhost and exact paths. The embedded
// data is brotli-compressed with its decoded size stored, and decompress must refuse any mismatch
// in size or any truncation. The icon test decodes the logo PNG with GdkPixbuf and compares its
// pixels with the icon's.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(PLUMASET_TEST_SOURCE_DIR) / relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// asset_response must copy this policy unchanged into the Content-Security-Policy header.
const std::string_view kPolicy = builtin_config::config().content_security_policy;

// Returns the first header whose name matches exactly, or an empty string when there is none, so a
// missing header fails the comparison.
std::string header(const shell::AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return {};
}

TEST(PageAssets, EveryFileOfTheFrontEndFolderIsServedAsItIs) {
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const Case& c : {Case{"/index.html", "text/html"}, Case{"/styles.css", "text/css"},
                        Case{"/app.js", "text/javascript"}, Case{"/assets/gateway-logo.png", "image/png"}}) {
    const shell::AssetResponse response =
        shell::asset_response(shell::page_assets(), "localhost", c.path, kPolicy);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.mime_type, c.mime) << c.path;
    EXPECT_EQ(response.body, source_file(std::string("ui") + c.path)) << c.path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), kPolicy) << c.path;
  }
  // Exactly four assets are embedded: the four files listed above.
  EXPECT_EQ(shell::page_assets().size(), 4u);
}

TEST(PageAssets, AssetsAreStoredCompressed) {
  const shell::EmbeddedAsset* page = shell::find_asset(shell::page_assets(), "/index.html");
  ASSERT_NE(page, nullptr);
  // The compressed index page must be less than half its decoded size.
  EXPECT_LT(page->brotli.size(), page->size / 2);
}

TEST(PageAssets, AnythingElseIsNotFound) {
  // Only exact paths are served: no root index, no trailing slash, no relative or ../ form, no
  // case folding and no encoded NUL.
  for (const char* path : {"/", "", "index.html", "/index.html/", "/../ui/index.html", "/assets/",
                           "/ui/index.html", "/INDEX.HTML", "/index.html%00"}) {
    const shell::AssetResponse response =
        shell::asset_response(shell::page_assets(), "localhost", path, kPolicy);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_TRUE(response.body.empty()) << path;
  }
  // Both a foreign host and an empty host are refused, even for a path that exists.
  EXPECT_EQ(shell::asset_response(shell::page_assets(), "example.com", "/index.html", kPolicy).status, 404);
  EXPECT_EQ(shell::asset_response(shell::page_assets(), "", "/index.html", kPolicy).status, 404);
}

TEST(PageAssets, DamagedDataIsRefused) {
  const shell::EmbeddedAsset* page = shell::find_asset(shell::page_assets(), "/index.html");
  ASSERT_NE(page, nullptr);
  // decompress needs the exact decoded size; one byte more or less, or half the compressed input,
  // makes it fail.
  EXPECT_TRUE(shell::decompress(page->brotli, page->size));
  EXPECT_FALSE(shell::decompress(page->brotli, page->size - 1));
  EXPECT_FALSE(shell::decompress(page->brotli, page->size + 1));
  EXPECT_FALSE(shell::decompress(page->brotli.first(page->brotli.size() / 2), page->size));
}

TEST(WindowIcon, IsTheLogoAsStraightRgba) {
  GdkPixbuf* icon = shell::make_window_icon(shell::window_icon_rgba());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 512);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

  const std::string logo = std::string(PLUMASET_TEST_SOURCE_DIR) + "/ui/assets/gateway-logo.png";
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file(logo.c_str(), nullptr);
  ASSERT_NE(decoded, nullptr);
  // Equal row strides let the two pixel buffers be compared byte for byte.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(decoded), gdk_pixbuf_get_rowstride(icon));
  guint size = 0;
  const guint8* expected = gdk_pixbuf_read_pixels(decoded);
  const guint8* actual = gdk_pixbuf_get_pixels_with_length(icon, &size);
  // 512 × 512 × 4 is 1048576 bytes: four bytes per pixel with no row padding.
  EXPECT_EQ(size, 512u * 512u * 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(actual), size),
            std::string(reinterpret_cast<const char*>(expected), size));
  // Corners are transparent, the middle is not: the alpha channel survived.
  EXPECT_EQ(actual[3], 0);
  // (256 × 512 + 256) × 4 + 3 = 525315 is the alpha byte of the pixel at the centre.
  EXPECT_EQ(actual[(256 * 512 + 256) * 4 + 3], 255);
  g_object_unref(decoded);
  g_object_unref(icon);
}

}  // namespace
