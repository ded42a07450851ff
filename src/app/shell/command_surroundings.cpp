#include "shell/command_surroundings.hpp"

#include <glib.h>

#include <string>

#include "builtin_web_pages.hpp"

namespace shell {

bridge::CommandSurroundings builtin_command_surroundings() {
  namespace deployment = builtin_config::deployment;
  bridge::CommandSurroundings surroundings;
  surroundings.pages = {
      .website = std::string(deployment::kWebsitePage),
      .codex_download = std::string(deployment::kCodexDownloadPage),
      .claude_download = std::string(deployment::kClaudeDownloadPage),
  };
  // The desktop's Downloads folder; unset means unknown.
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); downloads && *downloads)
    surroundings.downloads = std::filesystem::path(downloads);
  return surroundings;
}

}  // namespace shell
