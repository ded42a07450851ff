/*
 * Checks where platform::user_downloads_folder finds the downloads folder. Each case builds a
 * fresh home tree and runs the look-up in a forked child whose HOME points at that tree. A
 * download entry in user-dirs.dirs wins, even when its folder does not exist yet. Without such an
 * entry, ~/Downloads counts only when it is a real folder, not a file and not a link to a folder.
 * Answers come back as text through a pipe and are compared with the path the case expects, taken
 * relative to home.
 */
#include "platform/downloads_folder.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// GLib reads the user-directories file once per process, so each look-up
// runs in a child of its own with HOME set to the account under test. The
// child writes the answer ("-" for none) to a pipe.
std::string look_up_with_home(const fs::path& home) {
  int ends[2];
  // A failed pipe returns a text that no case expects, so the comparison fails instead of the test
  // crashing.
  if (pipe(ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    setenv("HOME", home.c_str(), 1);
    // Clearing XDG_CONFIG_HOME makes the look-up fall back to HOME/.config, which is where the
    // case wrote its user-dirs file.
    unsetenv("XDG_CONFIG_HOME");
    const std::optional<fs::path> found = platform::user_downloads_folder();
    const std::string answer = found ? found->string() : "-";
    const bool written = write(ends[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    // _exit skips the test framework's exit handlers and static destructors in the forked copy. A
    // short write gives exit status 1, which the parent then reports as a failed look-up.
    _exit(written ? 0 : 1);
  }
  close(ends[1]);
  std::string answer;
  char buffer[512];
  // Reads until end of file, which arrives once the child exits. That only works because the
  // parent closed its own write end first; an open copy would keep read waiting.
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  close(ends[0]);
  int status = 0;
  // A failed fork (child < 0) is caught only here, after the read loop. The loop ends at once in
  // that case, because no write end is left open.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the look-up failed";
  return answer;
}

enum class Downloads { absent, folder, link_to_folder, file };

struct Case {
  const char* name;
  const char* user_dirs;  // the text of ~/.config/user-dirs.dirs, none when absent
  Downloads downloads;    // what ~/Downloads is
  const char* expected;   // relative to the home folder, "-" for none
};

}  // namespace

TEST(UserDownloadsFolder, TheUserDirectoriesFileElseARealDownloadsFolderInHome) {
  const Case cases[] = {
      {"no user-dirs file, ~/Downloads a folder", nullptr, Downloads::folder, "Downloads"},
      {"no user-dirs file, no ~/Downloads", nullptr, Downloads::absent, "-"},
      {"no user-dirs file, ~/Downloads a link to a folder", nullptr, Downloads::link_to_folder, "-"},
      {"no user-dirs file, ~/Downloads a file", nullptr, Downloads::file, "-"},
      {"a user-dirs file without a download entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", Downloads::folder,
       "Downloads"},
      {"the user-dirs file's folder wins", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", Downloads::folder,
       "Fetched"},
      {"the user-dirs file's folder, not yet made", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", Downloads::absent,
       "Fetched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp("plumaset-downloads-home-");
    const fs::path home = tmp / "home";
    fs::create_directories(home / "elsewhere");
    if (c.user_dirs) {
      fs::create_directories(home / ".config");
      support::write_file(home / ".config/user-dirs.dirs", c.user_dirs);
    }
    switch (c.downloads) {
      case Downloads::absent:
        break;
      case Downloads::folder:
        fs::create_directory(home / "Downloads");
        break;
      case Downloads::link_to_folder:
        fs::create_directory_symlink(home / "elsewhere", home / "Downloads");
        break;
      case Downloads::file:
        support::write_file(home / "Downloads", "not a folder");
        break;
    }
    // For example, "Fetched" becomes <home>/Fetched, the full path the child prints; "-" stays as
    // it is.
    const std::string expected = std::string(c.expected) == "-" ? "-" : (home / c.expected).string();
    EXPECT_EQ(look_up_with_home(home), expected);
  }
}
