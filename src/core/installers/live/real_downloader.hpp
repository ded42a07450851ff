#pragma once
// The download the installer commands run: the resumable transfer from the
// gateway's grant, verified with the package tools and published into the
// Downloads folder. The product binds it to the built-in gateway, its
// trust anchors and the fixed system tools; the harness to its own.
#include "installers/download_function.hpp"
#include "installers/live/http.hpp"
#include "platform/system_tools.hpp"

namespace installers::live {

installers::Downloader real_downloader(Source source, ::platform::SystemTools tools);

}  // namespace installers::live
