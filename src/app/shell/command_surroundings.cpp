#include "shell/command_surroundings.hpp"

#include <string>

#include "builtin_gateway.hpp"
#include "builtin_web_pages.hpp"
#include "installers/live/real_downloader.hpp"
#include "platform/downloads_folder.hpp"
#include "platform/installed_location.hpp"
#include "shell/test_seams.hpp"

namespace shell {

commands::CommandSurroundings builtin_command_surroundings(std::function<void(int)> request_restart) {
  namespace deployment = builtin_config::deployment;
  commands::CommandSurroundings surroundings;
  surroundings.pages = {
      .website = std::string(deployment::kWebsitePage),
      .codex_download = std::string(deployment::kCodexDownloadPage),
      .claude_download = std::string(deployment::kClaudeDownloadPage),
  };
  // The user's Downloads folder; unset means unknown.
  surroundings.downloads = platform::user_downloads_folder();
  // Installers come through the built-in gateway, trusted by the built-in
  // anchors alone, and are checked with the system's package tools.
  surroundings.download_installer = installers::live::real_downloader(
      {std::string(builtin_gateway::base_url()), std::string(builtin_gateway::trust_anchors_pem())},
      surroundings.tools);
  // The update's requests trust what the gateway's do: the built-in roots.
  surroundings.update.trust_anchors_pem = std::string(builtin_gateway::trust_anchors_pem());
#ifdef PLUMASET_TEST_SEAMS
  if (auto anchors = test_seams::update_trust_anchors())
    surroundings.update.trust_anchors_pem = std::move(*anchors);
#endif
  surroundings.update.installed_executable = [] { return platform::bundled_executable(); };
  surroundings.update.request_restart = std::move(request_restart);
  return surroundings;
}

}  // namespace shell
