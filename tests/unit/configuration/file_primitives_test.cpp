/*
 * Exercises the file-level building blocks used to store configuration: error text built from
 * errno values or FileFailure kinds, checked_path's checks on a directory and a name, bounded
 * reading of regular UTF-8 files, atomic replacement with an optional check before the rename,
 * durable removal, directory sync, and named exclusive operation locks. Every test works inside a
 * support::TempDir. Results are checked through lstat modes and sorted directory listings, so
 * leftovers and permission changes show up. Errors are compared as whole strings, so both the
 * shared prefix and the kind name in parentheses are under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "configuration/checked_path.hpp"
#include "configuration/durable_file.hpp"
#include "configuration/file_error.hpp"
#include "configuration/operation_lock.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace configuration;

namespace {

// lstat reports a link as itself, and masking with 07777 keeps the permission and special bits
// while dropping the file type; 0 means the path could not be examined.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sorting makes the comparisons independent of the order the directory lists its entries; hidden
// names such as temporary files are included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(FileErrorTest, KindsByName) {
  // Several errno values share one kind: EACCES and EPERM both read permission denied, ENOTSUP and
  // ENOSYS both read unsupported, and an errno without a kind of its own, such as ECHILD, falls
  // back to uncategorized error.
  EXPECT_EQ(io_error(ENOENT), "配置文件访问失败（entity not found）");
  EXPECT_EQ(io_error(EACCES), "配置文件访问失败（permission denied）");
  EXPECT_EQ(io_error(EPERM), "配置文件访问失败（permission denied）");
  EXPECT_EQ(io_error(EAGAIN), "配置文件访问失败（operation would block）");
  EXPECT_EQ(io_error(ENOTSUP), "配置文件访问失败（unsupported）");
  EXPECT_EQ(io_error(ENOSYS), "配置文件访问失败（unsupported）");
  EXPECT_EQ(io_error(ELOOP), "配置文件访问失败（filesystem loop or indirection limit (e.g. symlink loop)）");
  EXPECT_EQ(io_error(ENAMETOOLONG), "配置文件访问失败（invalid filename）");
  EXPECT_EQ(io_error(EMFILE), "配置文件访问失败（too many open files）");
  EXPECT_EQ(io_error(ECHILD), "配置文件访问失败（uncategorized error）");
  // FileFailure kinds cover failures that carry no errno, and they use the same prefix.
  EXPECT_EQ(io_error(FileFailure::invalid_data), "配置文件访问失败（invalid data）");
  EXPECT_EQ(io_error(FileFailure::write_zero), "配置文件访问失败（write zero）");
  EXPECT_EQ(io_error(FileFailure::unexpected_eof), "配置文件访问失败（unexpected end of file）");
  EXPECT_EQ(io_error(FileFailure::other), "配置文件访问失败（other error）");
}

TEST(CheckedPathTest, Cases) {
  support::TempDir tmp;
  fs::create_directory(tmp / "dir");
  support::write_file(tmp / "dir" / "file", "x");
  fs::create_directory(tmp / "dir" / "sub");
  fs::create_symlink(tmp / "dir" / "file", tmp / "dir" / "link");
  fs::create_symlink(tmp / "dir", tmp / "dirlink");
  support::write_file(tmp / "plain", "x");

  struct Case {
    fs::path dir;
    const char* name;
    std::optional<std::string> error;
  };
  // A missing file is accepted, but an existing name must not be a link or a directory. The
  // directory must be a real one: a symlink to a directory is refused like a plain file, and a
  // missing directory reports entity not found.
  const Case cases[] = {
      {tmp / "dir", "file", std::nullopt},
      {tmp / "dir", "missing", std::nullopt},
      {tmp / "dir", "link", "配置路径不是普通文件"},
      {tmp / "dir", "sub", "配置路径不是普通文件"},
      {tmp / "dirlink", "file", "配置目录不是普通目录"},
      {tmp / "plain", "file", "配置目录不是普通目录"},
      {tmp / "absent", "file", "配置文件访问失败（entity not found）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string() + " " + c.name);
    const auto result = checked_path(c.dir, c.name);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      // On success the result is simply dir joined with name.
      EXPECT_EQ(*result, c.dir / c.name);
    }
  }
}

TEST(ReadTest, MissingEmptyTextAndInvalidUtf8) {
  support::TempDir tmp;
  // A missing file gives an empty optional, while an empty file gives an empty string, so callers
  // can tell the two apart.
  EXPECT_EQ(read(tmp / "missing").value(), std::optional<std::string>());
  support::write_file(tmp / "empty", "");
  EXPECT_EQ(read(tmp / "empty").value(), std::optional<std::string>(""));
  const std::string text = "a = \"值\"\r\nb = 1\n  ";
  support::write_file(tmp / "text", text);
  // CRLF, non-ASCII text and trailing spaces come back byte for byte.
  EXPECT_EQ(read(tmp / "text").value(), std::optional<std::string>(text));
  // Several malformed UTF-8 inputs are each refused with the invalid data kind rather than
  // returned as text.
  for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    support::write_file(tmp / "bad", bad);
    const auto result = read(tmp / "bad");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "配置文件访问失败（invalid data）");
  }
  fs::create_directory(tmp / "dir");
  ASSERT_FALSE(read(tmp / "dir").has_value());
  EXPECT_EQ(read(tmp / "dir").error(), "配置文件访问失败（is a directory）");
}

TEST(AtomicWriteTest, ReplacesContentWithMode0600AndNoLeftovers) {
  support::TempDir tmp;
  const fs::path target = tmp / "config.toml";
  support::write_file(target, "old", 0644);
  // The old file's 0644 mode is not carried over; the replacement is always 0600 here, and no
  // temporary file is left beside it.
  ASSERT_TRUE(atomic_write(target, "new content"));
  EXPECT_EQ(support::read_file(target), "new content");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"config.toml"});

  // Writing to a name that does not exist yet creates it, even when the content is empty.
  ASSERT_TRUE(atomic_write(tmp / "fresh", ""));
  EXPECT_EQ(support::read_file(tmp / "fresh"), "");
  EXPECT_EQ(mode_of(tmp / "fresh"), 0600u);
}

TEST(AtomicWriteTest, FailedCheckLeavesTargetAndNoTempFile) {
  support::TempDir tmp;
  const fs::path target = tmp / "config.toml";
  support::write_file(target, "old", 0644);
  bool target_untouched_during_check = false;
  // The check runs after the temporary file is written and before the rename. A failing check's
  // error is returned unchanged, the temporary file is removed, and the target keeps its content
  // and mode.
  const auto result = atomic_write_when(target, "new", [&]() -> Outcome {
    // The new content is flushed into the temporary file by now; the target is still old.
    target_untouched_during_check = support::read_file(target) == "old";
    const auto names = names_in(tmp.path());
    EXPECT_EQ(names.size(), 2u);
    for (const auto& n : names) {
      if (n != "config.toml") {
        // The temporary file lives in the target's directory, and its name is ten characters long
        // and starts with .tmp.
        EXPECT_TRUE(n.size() == 10 && n.starts_with(".tmp")) << n;
      }
    }
    return fail("配置文件已被其他程序修改");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "配置文件已被其他程序修改");
  EXPECT_TRUE(target_untouched_during_check);
  EXPECT_EQ(support::read_file(target), "old");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"config.toml"});

  // An empty Outcome lets the rename go ahead.
  ASSERT_TRUE(atomic_write_when(target, "new", [] { return Outcome{}; }));
  EXPECT_EQ(support::read_file(target), "new");
}

TEST(AtomicWriteTest, FailedRenameRemovesTempFile) {
  support::TempDir tmp;
  fs::create_directory(tmp / "target");
  fs::create_directory(tmp / "target" / "inside");
  // Renaming onto a non-empty directory fails with is a directory, and the temporary file created
  // beside it is removed again.
  const auto result = atomic_write(tmp / "target", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "配置文件访问失败（is a directory）");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"target"});
}

TEST(AtomicWriteTest, MissingDirectoryAndNoParent) {
  support::TempDir tmp;
  const auto missing = atomic_write(tmp / "absent" / "file", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "配置文件访问失败（entity not found）");
  // A path with no parent directory gets its own error, both when writing and when removing.
  EXPECT_EQ(atomic_write("/", "x").error(), "配置路径缺少目录");
  EXPECT_EQ(durable_remove("/").error(), "配置路径缺少目录");
}

TEST(AtomicWriteTest, ReadOnlyDirectoryIsPermissionDenied) {
  // Root bypasses directory permission bits, so the write would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  support::TempDir tmp;
  fs::create_directory(tmp / "ro");
  ::chmod((tmp / "ro").c_str(), 0500);
  EXPECT_EQ(atomic_write(tmp / "ro" / "f", "x").error(), "配置文件访问失败（permission denied）");
}

TEST(DurableRemoveTest, PresentAndMissing) {
  support::TempDir tmp;
  support::write_file(tmp / "f", "x");
  ASSERT_TRUE(durable_remove(tmp / "f"));
  EXPECT_FALSE(fs::exists(tmp / "f"));
  // Removing twice succeeds. A file in a missing directory also counts as removed, but an existing
  // directory is refused instead of deleted.
  ASSERT_TRUE(durable_remove(tmp / "f"));
  ASSERT_TRUE(durable_remove(tmp / "absent-dir" / "f"));  // missing counts as removed, directory untouched
  fs::create_directory(tmp / "d");
  EXPECT_EQ(durable_remove(tmp / "d").error(), "配置文件访问失败（is a directory）");
}

TEST(SyncDirectoryTest, ExistingAndMissing) {
  support::TempDir tmp;
  EXPECT_TRUE(sync_directory(tmp.path()));
  // A missing directory is reported as an error, not treated as already synced.
  EXPECT_EQ(sync_directory(tmp / "absent").error(), "配置文件访问失败（entity not found）");
}

TEST(OperationLockTest, SecondHandleRefusedThenGranted) {
  support::TempDir tmp;
  {
    // Taking the lock creates an empty regular file. While the handle lives, a second request for
    // the same name in this process is refused; once the scope ends the name can be locked again.
    auto first = operation_lock(tmp.path(), "desktop-operation.lock");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(fs::is_regular_file(tmp / "desktop-operation.lock"));
    EXPECT_EQ(fs::file_size(tmp / "desktop-operation.lock"), 0u);
    const auto second = operation_lock(tmp.path(), "desktop-operation.lock");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "另一个配置操作正在运行");
    // A different lock file is independent.
    EXPECT_TRUE(operation_lock(tmp.path(), ".plumaset-desktop.lock").has_value());
  }
  auto again = operation_lock(tmp.path(), "desktop-operation.lock");
  ASSERT_TRUE(again.has_value());
  // Moving the handle keeps the lock.
  configuration::OperationLock moved = std::move(*again);
  EXPECT_FALSE(operation_lock(tmp.path(), "desktop-operation.lock").has_value());
}

TEST(OperationLockTest, LockFileIsNeitherTruncatedNorRemoved) {
  support::TempDir tmp;
  support::write_file(tmp / "x.lock", "keep");
  { ASSERT_TRUE(operation_lock(tmp.path(), "x.lock").has_value()); }
  EXPECT_EQ(support::read_file(tmp / "x.lock"), "keep");
}

TEST(OperationLockTest, RefusesLinksAndMissingDirectories) {
  support::TempDir tmp;
  support::write_file(tmp / "real", "");
  fs::create_symlink(tmp / "real", tmp / "link.lock");
  // The path rules and their errors are the same as checked_path's: a symlinked lock file, a
  // missing directory, and a directory that is really a file.
  EXPECT_EQ(operation_lock(tmp.path(), "link.lock").error(), "配置路径不是普通文件");
  EXPECT_EQ(operation_lock(tmp / "absent", "a.lock").error(), "配置文件访问失败（entity not found）");
  support::write_file(tmp / "file", "");
  EXPECT_EQ(operation_lock(tmp / "file", "a.lock").error(), "配置目录不是普通目录");
}

TEST(OperationLockTest, ConflictsWithAnotherProcess) {
  support::TempDir tmp;
  auto held = operation_lock(tmp.path(), "desktop-operation.lock");
  ASSERT_TRUE(held.has_value());
  const std::string path = (tmp / "desktop-operation.lock").string();
  // flock(1) exits 1 at once when the lock is held elsewhere.
  EXPECT_NE(std::system(("/usr/bin/flock -n '" + path + "' true").c_str()), 0);
  // Assigning an error result destroys the held handle, which releases the lock for the second
  // flock(1) run.
  held = fail("released");
  EXPECT_EQ(std::system(("/usr/bin/flock -n '" + path + "' true").c_str()), 0);
}

// What can sit at a managed file's path besides a file: none of it blocks the
// read, follows a link or grows memory without bound.
TEST(ReadTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  support::TempDir tmp;
  // read must refuse anything that is not a regular file without blocking. FIFOs and character
  // devices fail with other error. Any symlink, even one pointing at a regular file, fails with
  // the loop kind instead of being followed.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);  // no writer: a plain open would wait for ever
  support::write_file(tmp / "real", "x = 1\n");
  fs::create_symlink("/dev/zero", tmp / "zero-link");
  fs::create_symlink(tmp / "real", tmp / "file-link");
  const std::string loop = "配置文件访问失败（filesystem loop or indirection limit (e.g. symlink loop)）";
  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : {
           Case{tmp / "fifo", "配置文件访问失败（other error）"},
           Case{"/dev/zero", "配置文件访问失败（other error）"},
           Case{"/dev/null", "配置文件访问失败（other error）"},
           Case{tmp / "zero-link", loop},
           Case{tmp / "file-link", loop},
       }) {
    const auto result = read(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }

  // Sparse files: the size is there without the disk use.
  const auto sized = [&](const char* name, std::size_t size) {
    const fs::path path = tmp / name;
    support::write_file(path, "");
    fs::resize_file(path, size);
    return read(path);
  };
  // The limit is inclusive: exactly kReadLimit bytes are read whole, and one byte more is refused
  // with file too large.
  const auto at_limit = sized("at-limit", kReadLimit);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->value().size(), kReadLimit);
  const auto over = sized("over-limit", kReadLimit + 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "配置文件访问失败（file too large）");
}
