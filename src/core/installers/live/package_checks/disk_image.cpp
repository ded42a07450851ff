#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "installers/live/package_checks/output_lines.hpp"
#include "installers/live/package_checks/package_checks.hpp"
#include "util/plist_read.hpp"
#include "util/utf8_lossy.hpp"

namespace installers::live::package_checks {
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

// Whether a volume is mounted at `folder`: its device differs from the one of
// the folder that holds it. Anything that cannot be told counts as not mounted.
bool is_mount_point(const fs::path& folder) {
  struct stat own {};
  struct stat holder {};
  return ::stat(folder.c_str(), &own) == 0 && ::stat(folder.parent_path().c_str(), &holder) == 0 &&
         own.st_dev != holder.st_dev;
}

// A disk image that is, or may be, attached at the mount point: detached when
// released, on every way out of the check, if a volume is mounted there then.
// Given a folder where nothing is mounted, hdiutil would act on the volume
// that holds it, so that folder is never passed. The detach is bounded on its
// own, and whatever it answers, the check's result stands.
class Attachment {
 public:
  Attachment(const PackageChecks& checks, const fs::path& mount_point)
      : checks_(checks), mount_point_(mount_point) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() {
    if (!is_mount_point(mount_point_)) return;
    (void)process_output::bounded_output(
        {checks_.tools.hdiutil(), {"detach", "-quiet", mount_point_.string()}, {}}, checks_.limits.detach);
  }

 private:
  const PackageChecks& checks_;
  const fs::path& mount_point_;
};

// Reading a listing on after this many failed reads would only repeat the
// failure: the listing gives up there.
constexpr int kMaxFailedListingReads = 16;

// The names of a folder's own entries, one at a time. A read that fails is
// passed over and the listing read on, so an entry that cannot be read does
// not hide the entries after it. A listing that gave up has not seen them
// all; gave_up() tells it from one read to its end.
class Listing {
 public:
  explicit Listing(const fs::path& folder) : dir_(::opendir(folder.c_str())) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  bool opened() const { return dir_ != nullptr; }
  bool gave_up() const { return failed_reads_ >= kMaxFailedListingReads; }

  // The next name ("." and ".." left out), none at the end.
  std::optional<std::string> next() {
    while (dir_ != nullptr && failed_reads_ < kMaxFailedListingReads) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno == 0) break;
        ++failed_reads_;
        continue;
      }
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") return std::string(name);
    }
    return std::nullopt;
  }

 private:
  DIR* dir_;
  int failed_reads_ = 0;
};

// codesign repeats the application's path in its report, one line per line
// of the path: a line feed in a name would let the image write lines of its
// own. Any control character (C0, DEL, C1 in UTF-8) keeps a name out.
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_candidate(const fs::path& mount_point, const std::string& name, std::string_view bundle_id) {
  if (has_control_character(name)) return false;
  const fs::path path = mount_point / name;
  if (path.extension().native() != ".app") return false;
  std::error_code error;
  // The entry's own type: a link to a folder is no application.
  if (!fs::is_directory(fs::symlink_status(path, error)) || error) return false;
  const auto info = util::plist::read_file(path / "Contents" / "Info.plist");
  if (!info || !info->is_dictionary()) return false;
  const std::string* identifier = info->string_at("CFBundleIdentifier");
  return identifier != nullptr && *identifier == bundle_id;
}

// The one top-level application with the granted identifier; nothing below
// the top level is looked at.
Result<fs::path> find_application(const fs::path& mount_point, std::string_view bundle_id) {
  Listing listing(mount_point);
  if (!listing.opened()) return fail(std::string(kListingMessage));
  std::optional<fs::path> found;
  while (const auto name = listing.next()) {
    if (!is_candidate(mount_point, *name, bundle_id)) continue;
    if (found) return fail(std::string(kSeveralAppsMessage));
    found = mount_point / *name;
  }
  // What the listing never reached may hold the application, or a second
  // one: nothing can be found in a listing that gave up.
  if (!found || listing.gave_up()) return fail(std::string(kNoAppMessage));
  return *found;
}

// The report must hold exactly one team line, naming the signer. It repeats
// the application's path, which comes from the image: a team line planted
// there shows up as a second one and refuses the report.
bool team_in_description(std::string_view standard_error, std::string_view signer) {
  constexpr std::string_view kTeamKey = "TeamIdentifier=";
  const OutputLines lines(standard_error);
  std::optional<std::string_view> team;
  for (const std::string_view line : lines) {
    const std::string_view trimmed = util::trim_white_space(line);
    if (!trimmed.starts_with(kTeamKey)) continue;
    if (team) return false;
    team = trimmed.substr(kTeamKey.size());
  }
  return team == signer;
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
  // A cut report may have lost its real team line, or the second one that
  // refuses it: it cannot be read.
  if (description.standard_error_cut || !team_in_description(description.standard_error, signer)) {
    return fail(std::string(kAppTeamMessage));
  }
  TRY(checked({checks.tools.spctl(), {"--assess", "--type", "execute", application.string()}, {}}, limit));
  return {};
}

}  // namespace

Outcome verify_disk_image(const PackageChecks& checks, const fs::path& image, std::string_view signer,
                          std::optional<std::string_view> bundle_id) {
  const MountPoint mount_point = TRY(MountPoint::create());
  // Detached on every way out, a failed attach included: one cut at its time
  // limit or failing late may have mounted the image all the same. Declared
  // after the mount point, so the image is detached before the folder is
  // removed.
  const Attachment attachment(checks, mount_point.path());
  TRY(checked({checks.tools.hdiutil(),
               {"attach", "-quiet", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint",
                mount_point.path().string(), image.string()},
               {}},
              checks.limits.tool));
  return check_attached(checks, mount_point.path(), bundle_id, signer);
}

}  // namespace installers::live::package_checks
