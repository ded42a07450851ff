#pragma once
// A folder of stand-in system tools (osascript, open, xdg-open, hdiutil,
// codesign, spctl, pkgutil) for tests: the scripts
// of tests/tools/fake_system_tools copied into a fresh temporary folder, with
// access to what they recorded and to the client processes they simulate.
// Point a platform::SystemTools at folder().
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace support {

class FakeSystemTools {
 public:
  FakeSystemTools();
  FakeSystemTools(const FakeSystemTools&) = delete;
  FakeSystemTools& operator=(const FakeSystemTools&) = delete;
  // Unmounts what hdiutil attached and left attached (a failed or hanging
  // detach), so that no volume outlives the fakes.
  ~FakeSystemTools();

  const std::filesystem::path& folder() const { return dir_.path(); }

  // One call of a fake tool: its name and its arguments exactly as received.
  struct Call {
    std::string tool;
    std::vector<std::string> arguments;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls() const;

  // For each call in order: the LC_ALL value the tool saw, none when unset.
  std::vector<std::optional<std::string>> lc_all_seen() const;

  // What codesign -dv prints on standard error, and what pkgutil
  // --check-signature prints on standard output.
  void set_signature_description(std::string_view bytes);
  void set_package_signature(std::string_view bytes);

  // The simulated client processes: process id and bundle path.
  using Process = std::pair<int, std::filesystem::path>;
  void set_running(const std::vector<Process>& processes);
  std::vector<Process> running() const;

  // Bytes a successful quit prints in place of the process id.
  void set_quit_output(std::string_view bytes);

  // Packs the folder `tree` into `image` in the form the fake hdiutil
  // attaches (a tar archive; links are kept as links).
  static void pack_disk_image(const std::filesystem::path& tree, const std::filesystem::path& image);

  // Makes hdiutil attach bind-mount `volume` (a mounted folder) at the mount
  // point instead of mounting the image's own volume.
  void bind_volume(const std::filesystem::path& volume);

  // The folders hdiutil detach was given where nothing was mounted, as the
  // volumes holding them, which the real tool would have detached.
  std::vector<std::filesystem::path> holders_detached() const;

  // Turns on a behaviour switch of the fakes ("refuse-quit", "hang-wait" ...).
  void turn_on(std::string_view behaviour);

 private:
  TempDir dir_;
};

}  // namespace support
