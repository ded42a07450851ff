#include <stdlib.h>

#include "installers/live/platform/output_lines.hpp"
#include "installers/live/platform/package_checks.hpp"
#include "util/plist_read.hpp"
#include "util/utf8_lossy.hpp"

namespace installers::live::platform {
namespace {

namespace fs = std::filesystem;

// A fresh, private, empty folder in the system's temporary directory, removed
// again when released. Only an empty folder is removed: should the detach
// have failed, the still attached image is never touched.
class MountPoint {
 public:
  static Result<MountPoint> create() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return fail(std::string(kMountPointMessage));
    std::string pattern = (temp / "plumaset-dmg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string(kMountPointMessage));
    return MountPoint(fs::path(pattern));
  }
  MountPoint(MountPoint&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  MountPoint& operator=(MountPoint&&) = delete;
  ~MountPoint() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
  }

  const fs::path& path() const { return path_; }

 private:
  explicit MountPoint(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// An attached disk image: detached when released, on every way out of the
// check. The detach is bounded on its own, and whatever it answers, the check's
// result stands.
class Attachment {
 public:
  Attachment(const PackageChecks& checks, const fs::path& mount_point)
      : checks_(checks), mount_point_(mount_point) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() {
    (void)process_output::bounded_output(
        {checks_.tools.hdiutil(), {"detach", "-quiet", mount_point_.string()}, {}}, checks_.limits.detach);
  }

 private:
  const PackageChecks& checks_;
  const fs::path& mount_point_;
};

bool is_candidate(const fs::directory_entry& entry, std::string_view bundle_id) {
  std::error_code error;
  // The entry's own type: a link to a folder is no application.
  if (!fs::is_directory(entry.symlink_status(error)) || error) return false;
  if (entry.path().extension().native() != ".app") return false;
  const auto info = util::plist::read_file(entry.path() / "Contents" / "Info.plist");
  if (!info || !info->is_dictionary()) return false;
  const std::string* identifier = info->string_at("CFBundleIdentifier");
  return identifier != nullptr && *identifier == bundle_id;
}

// The one top-level application with the granted identifier; nothing below
// the top level is looked at.
Result<fs::path> find_application(const fs::path& mount_point, std::string_view bundle_id) {
  std::error_code error;
  fs::directory_iterator listing(mount_point, error);
  if (error) return fail(std::string(kListingMessage));
  std::optional<fs::path> found;
  // An entry that cannot be read ends the listing (the iterator cannot go on
  // past it); the entries seen so far still count.
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (!is_candidate(*listing, bundle_id)) continue;
    if (found) return fail(std::string(kSeveralAppsMessage));
    found = listing->path();
  }
  if (!found) return fail(std::string(kNoAppMessage));
  return *found;
}

bool team_in_description(std::string_view standard_error, std::string_view signer) {
  const std::string wanted = "TeamIdentifier=" + std::string(signer);
  for (const std::string_view line : OutputLines(standard_error)) {
    if (util::trim_white_space(line) == wanted) return true;
  }
  return false;
}

Outcome check_attached(const PackageChecks& checks, const fs::path& mount_point,
                       std::optional<std::string_view> bundle_id, std::string_view signer) {
  if (!bundle_id) return fail(std::string(kNoBundleIdMessage));
  const fs::path application = TRY(find_application(mount_point, *bundle_id));
  const auto limit = checks.limits.tool;
  TRY(checked({checks.tools.codesign(), {"--verify", "--deep", "--strict", application.string()}, {}},
              limit));
  const auto description =
      TRY(checked({checks.tools.codesign(), {"-dv", "--verbose=4", application.string()}, {}}, limit));
  if (!team_in_description(description.standard_error, signer)) return fail(std::string(kAppTeamMessage));
  TRY(checked({checks.tools.spctl(), {"--assess", "--type", "execute", application.string()}, {}}, limit));
  return {};
}

}  // namespace

Outcome verify_disk_image(const PackageChecks& checks, const fs::path& image, std::string_view signer,
                          std::optional<std::string_view> bundle_id) {
  const MountPoint mount_point = TRY(MountPoint::create());
  TRY(checked({checks.tools.hdiutil(),
               {"attach", "-quiet", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint",
                mount_point.path().string(), image.string()},
               {}},
              checks.limits.tool));
  // Declared after the mount point, so the image is detached before the
  // folder is removed.
  const Attachment attachment(checks, mount_point.path());
  return check_attached(checks, mount_point.path(), bundle_id, signer);
}

}  // namespace installers::live::platform
