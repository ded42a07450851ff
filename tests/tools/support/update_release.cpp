#include "support/update_release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/child_process.hpp"

namespace support {
namespace {

std::string run_minisign(const std::vector<std::string>& arguments) {
  ChildResult result = run_child("/usr/bin/minisign", arguments);
  if (result.exit_code != 0) throw std::runtime_error("minisign failed: " + result.standard_error);
  return result.standard_output;
}

}  // namespace

MinisignKey::MinisignKey() {
  run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

std::string MinisignKey::public_key_text() const { return read_file(dir_ / "key.pub"); }

std::string MinisignKey::public_key_line() const {
  const std::string text = public_key_text();
  const std::size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string MinisignKey::sign(std::string_view bytes, std::string_view trusted_comment, bool legacy) const {
  const std::filesystem::path file = dir_ / "package";
  const std::filesystem::path signature = dir_ / "package.minisig";
  write_file(file, bytes);
  std::vector<std::string> arguments = {"-S",
                                        "-s",
                                        (dir_ / "key.sec").string(),
                                        "-m",
                                        file.string(),
                                        "-x",
                                        signature.string(),
                                        "-t",
                                        std::string(trusted_comment)};
  if (legacy) arguments.push_back("-l");
  run_minisign(arguments);
  return read_file(signature);
}

std::string tar_gz(const std::vector<ArchiveEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  std::string out;
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive header: ") + archive_error_string(writer));
    if (e.kind == ArchiveEntry::Kind::file && !e.data.empty())
      archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::vector<ArchiveEntry> bundle_entries(std::string_view executable, std::string_view version) {
  const std::string bundle(kBundleName);
  return {
      {bundle + "/", ArchiveEntry::Kind::directory, "", 0755},
      {bundle + "/Contents/", ArchiveEntry::Kind::directory, "", 0755},
      {bundle + "/Contents/MacOS/", ArchiveEntry::Kind::directory, "", 0755},
      {bundle + "/Contents/MacOS/" + std::string(kExecutableName), ArchiveEntry::Kind::file,
       std::string(executable), 0755},
      {bundle + "/Contents/Resources/", ArchiveEntry::Kind::directory, "", 0755},
      {bundle + "/Contents/Resources/version", ArchiveEntry::Kind::file, std::string(version), 0644},
  };
}

std::filesystem::path install_bundle(const std::filesystem::path& home, std::string_view executable,
                                     std::string_view version) {
  const std::filesystem::path bundle = home / "Applications" / std::string(kBundleName);
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  std::filesystem::create_directories(bundle / "Contents" / "Resources");
  const std::filesystem::path exe = bundle / "Contents" / "MacOS" / std::string(kExecutableName);
  write_file(exe, executable, 0755);
  write_file(bundle / "Contents" / "Resources" / "version", version);
  return exe;
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string description = std::to_string(info.st_mode) + " ";
    if (S_ISREG(info.st_mode)) description += read_file(entry.path());
    if (S_ISLNK(info.st_mode)) description += std::filesystem::read_symlink(entry.path()).string();
    tree[std::filesystem::relative(entry.path(), root).string()] = description;
  }
  return tree;
}

std::string update_manifest(std::string_view version, std::string_view url, std::string_view signature) {
  return nlohmann::ordered_json{{"version", version},
                                {"url", url},
                                {"signature", signature},
                                {"notes", "test release"},
                                {"pub_date", "2026-12-01T00:00:00Z"}}
      .dump();
}

std::string update_package_path(std::string_view version) {
  const std::string v(version);
  return "/v1/desktop-updates/artifacts/" + v + "/plumaset-gateway-desktop-" + v + "-macos-x86_64.app.tar.gz";
}

}  // namespace support
