// Recovery of an installed Desktop, whose keys and transaction backups are
// items of a real gnome-keyring on a private bus.
#include <gtest/gtest.h>

#include "desktop/credentials.hpp"
#include "desktop/desktop.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"

PLUMASET_USE_PRIVATE_KEYRING();

namespace fs = std::filesystem;
using namespace desktop;
using Kind = Phase::Kind;
using Key = std::optional<std::string>;

class KeychainRecoveryTest : public ::testing::Test {
 protected:
  KeychainRecoveryTest() {
    auto made = Desktop::installed(home_.path(), home_ / "data", home_ / "helper",
                                   Surroundings{gateway::Endpoint{"https://gw.example", {}, {}}});
    EXPECT_TRUE(made.has_value());
    desk_.emplace(std::move(*made));
  }

  // Stores the live item (false) and the backup item (true); the tests pass Key() for "no backup
  // item", which item() later reads back as nullopt. ASSERT here ends only this helper.
  void set_items(Client client, const Key& key, const Key& backup) const {
    ASSERT_TRUE(credentials::set_key(client, false, key));
    ASSERT_TRUE(credentials::set_key(client, true, backup));
  }
  // Dereferences read_key's result, so it is only used where the keyring can be read; nullopt
  // means the item is absent.
  static Key item(Client client, bool backup) { return *credentials::read_key(client, backup); }
  fs::path record_file(Client client) const { return desk_->data_dir() / record_file_name(client); }
  // A Record with only its phase set, used both as what is written and as what recover() is
  // expected to return.
  Record at(Phase phase) const {
    Record r;
    r.phase = phase;
    return r;
  }

  support::TempDir home_;
  std::optional<Desktop> desk_;
};

// A record stuck in publishing with a backup expected: recovery copies the backup into the live
// item, deletes the backup and leaves the record idle.
TEST_F(KeychainRecoveryTest, InterruptedKeyChangeGetsTheOldKeyBack) {
  set_items(Client::claude, "sk-new", "sk-old");
  ASSERT_TRUE(desk_->write_record(Client::claude, at(Phase::publishing(false, true))));
  EXPECT_EQ(desk_->recover(Client::claude), Result<Record>(at(Phase::of(Kind::idle))));
  EXPECT_EQ(item(Client::claude, false), Key("sk-old"));
  EXPECT_EQ(item(Client::claude, true), std::nullopt);
}

TEST_F(KeychainRecoveryTest, BackupThatDisagreesWithTheRecordChangesNothing) {
  // Each round makes the backup item contradict the record: present when had_key is false, absent
  // when true.
  for (bool had_key : {true, false}) {
    SCOPED_TRACE(had_key);
    set_items(Client::codex, "sk-new", had_key ? Key() : Key("sk-old"));
    ASSERT_TRUE(desk_->write_record(Client::codex, at(Phase::publishing(false, had_key))));
    const std::string before = support::read_file(record_file(Client::codex));
    EXPECT_EQ(desk_->recover(Client::codex).error(), "系统凭据库中的事务备份无法核对");
    // A refused recovery leaves the record file byte-identical and both items untouched.
    EXPECT_EQ(support::read_file(record_file(Client::codex)), before);
    EXPECT_EQ(item(Client::codex, false), Key("sk-new"));
    EXPECT_EQ(item(Client::codex, true), had_key ? Key() : Key("sk-old"));
  }
}

// A finished restore_credential phase: recovery deletes both items and returns to idle.
TEST_F(KeychainRecoveryTest, FinishedRestoreClearsBothItems) {
  // No Codex directory: nothing refers to the helper any more.
  set_items(Client::codex, "sk-key", "sk-backup");
  ASSERT_TRUE(desk_->write_record(Client::codex, at(Phase::of(Kind::restore_credential))));
  EXPECT_EQ(desk_->recover(Client::codex), Result<Record>(at(Phase::of(Kind::idle))));
  EXPECT_EQ(item(Client::codex, false), std::nullopt);
  EXPECT_EQ(item(Client::codex, true), std::nullopt);
}

// Last in this file: the lock lasts for the rest of the process.
TEST_F(KeychainRecoveryTest, ZLockedKeyringStopsRecoveryWhereItStands) {
  // Items are written first because nothing can be written once the collection is locked.
  set_items(Client::codex, "sk-new", "sk-old");
  support::PrivateKeyring::current().lock_default_collection();
  struct Case {
    Phase phase;
    const char* message;
  } cases[] = {
      {Phase::publishing(false, true), "无法读取系统凭据库中的 Gateway Key"},
      {Phase::of(Kind::cleaning_backup), "无法更新系统凭据库中的 Gateway Key"},
  };
  // The failing keyring step differs by phase (reading for publishing, updating for
  // cleaning_backup), but in every case the record stays as written.
  for (const Case& c : cases) {
    ASSERT_TRUE(desk_->write_record(Client::codex, at(c.phase)));
    const std::string before = support::read_file(record_file(Client::codex));
    EXPECT_EQ(desk_->recover(Client::codex).error(), c.message);
    EXPECT_EQ(support::read_file(record_file(Client::codex)), before);
  }
}
