#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "installers/downloads/receipt.hpp"
#include "installers/downloads/saved_folders.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace installers::downloads {
namespace {

// A receipt is a few hundred bytes; anything larger is not one of ours.
constexpr off_t kMaxReceiptBytes = 32768;
// Files of an offline package, accepted whatever their sizes.
constexpr std::array<std::string_view, 3> kOfflinePackage = {"application.msix", "license.xml",
                                                             "Install-Codex.cmd"};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_regular_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The receipt's text, at most kMaxReceiptBytes + 1 bytes of it. It is opened
// without following a link and without blocking (a FIFO swapped in after the
// look-up must not hang discovery), and must still be a regular file.
std::optional<std::string> read_receipt_text(const std::filesystem::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxReceiptBytes) + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

struct Candidate {
  SavedInstaller saved;
  timespec time{};
};

// The saved folder `name` in the product folder as a candidate for `client`,
// or none when any rule fails.
std::optional<Candidate> candidate(const std::filesystem::path& product_folder, std::string_view name,
                                   std::string_view client) {
  if (!util::is_valid_utf8(name)) return std::nullopt;
  if (!name.starts_with(client) || name.substr(client.size(), 1) != "-") return std::nullopt;
  std::filesystem::path folder = product_folder / name;
  const auto plain = is_plain_directory(folder);
  if (!plain || !*plain) return std::nullopt;

  const std::filesystem::path receipt_path = folder / kReceiptName;
  struct stat st {};
  if (::lstat(receipt_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxReceiptBytes)
    return std::nullopt;
  const std::optional<std::string> text = read_receipt_text(receipt_path);
  if (!text) return std::nullopt;
  const auto receipt = read_receipt(*text);
  if (!receipt || receipt->product != client || receipt->version.empty()) return std::nullopt;
  if (!has_valid_payload(folder, receipt->source_size_bytes)) return std::nullopt;
  return Candidate{SavedInstaller{std::move(folder), receipt->version}, st.st_mtim};
}

}  // namespace

bool has_valid_payload(const std::filesystem::path& folder, std::uint64_t expected_size) {
  if (std::ranges::all_of(kOfflinePackage,
                          [&](std::string_view file) { return is_regular_following_links(folder / file); }))
    return true;
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir.get())) {
    if (std::string_view(entry->d_name) == kReceiptName) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == expected_size) return true;
  }
  return false;
}

std::optional<SavedInstaller> latest_saved_installer(const std::filesystem::path& downloads,
                                                     std::string_view client) {
  const std::filesystem::path product_folder = downloads / kProductFolderName;
  const auto plain = is_plain_directory(product_folder);
  if (!plain || !*plain) return std::nullopt;
  DirHandle dir(::opendir(product_folder.c_str()));
  if (!dir) return std::nullopt;

  std::optional<Candidate> best;
  while (dirent* entry = ::readdir(dir.get())) {
    std::optional<Candidate> next = candidate(product_folder, entry->d_name, client);
    // The latest receipt wins; among equal times, the one listed last.
    if (next && (!best || !earlier(next->time, best->time))) best = std::move(next);
  }
  if (!best) return std::nullopt;
  return std::move(best->saved);
}

}  // namespace installers::downloads
