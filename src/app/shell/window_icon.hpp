#pragma once
// The window icon: the logo, decoded into straight RGBA pixels at build time
// and carried in the program.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/embedded_asset.hpp"

namespace shell {

// A new pixbuf (unref when done), or null when the carried pixels are damaged.
GdkPixbuf* make_window_icon(const EmbeddedImage& image);

}  // namespace shell
