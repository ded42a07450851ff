#pragma once
// A client's lifecycle record: where that client's current transaction
// stands, journaled in `<client>-lifecycle.json` in the data directory before
// each step's work starts, so that an interrupted transaction can be rolled
// back or forward by `Desktop::recover` (recover.cpp).
//
// Transactions walk these phases, one record write per arrow:
//
//   apply / key change  idle → saving_backup → applying{revert} →
//                       publishing{revert, had_key} → cleaning_backup → idle
//   restore of Codex    idle → restore_configuration → restore_restart →
//                       restore_credential → idle
//   restore of Claude   idle → manual_restore → manual_restore_confirmed → idle
//
// File form: compact JSON, members in this order, no line break:
//   {"phase":…,"restart":…,"manual_import_confirmed":…,"verification":…|null}
// A unit phase is its name ("idle"); a struct phase an object with the single
// member of its name: {"applying":{"revert_configuration":true}},
// {"publishing":{"revert_configuration":true,"had_key":false}}.
//
// Reading is strict: any member order and whitespace, unknown members
// ignored, `verification` missing or null as none, a unit phase or restart
// value also as {"name":null}; a missing required member, a member given
// twice, an unknown name, a struct phase as a plain string, a wrong type or
// trailing text refuse the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/status.hpp"
#include "gateway/key_check.hpp"
#include "util/result.hpp"

namespace desktop {

inline constexpr std::string_view kRecordUnreadableMessage = "客户端事务记录无法解析";
inline constexpr std::string_view kRecordEncodeFailedMessage = "无法编码客户端事务状态";
inline constexpr std::string_view kRecordReadBackMessage = "客户端事务状态写入后读回不一致";
inline constexpr std::string_view kRecoveryUnfinishedMessage = "客户端配置恢复仍在进行，请先完成恢复";

struct Phase {
  enum class Kind : std::uint8_t {
    idle,
    saving_backup,
    applying,
    publishing,
    cleaning_backup,
    restore_configuration,
    restore_restart,
    restore_credential,
    manual_restore,
    manual_restore_confirmed,
  };

  Kind kind = Kind::idle;
  // applying and publishing: the tool's configuration did not exist before
  // the transaction, so undoing it must undo the configuration as well.
  bool revert_configuration = false;
  // publishing: the client had a key before, now held in the backup slot.
  bool had_key = false;

  static constexpr Phase of(Kind kind) { return Phase{kind, false, false}; }
  static constexpr Phase applying(bool revert) { return Phase{Kind::applying, revert, false}; }
  static constexpr Phase publishing(bool revert, bool had_key) {
    return Phase{Kind::publishing, revert, had_key};
  }

  bool operator==(const Phase&) const = default;
};

// The phase's name in the file ("idle", "applying" …).
std::string_view as_str(Phase::Kind kind);

// Whether the client must still be restarted to pick up a change.
using Restart = RestartState;

// The last key check of the client's saved key.
struct Verification {
  std::uint64_t at = 0;  // Unix seconds
  gateway::KeyCheck result;

  bool operator==(const Verification&) const = default;
};

struct Record {
  Phase phase;
  Restart restart = Restart::not_required;
  bool manual_import_confirmed = false;
  std::optional<Verification> verification;

  bool operator==(const Record&) const = default;
};

// The file's text; "无法编码客户端事务状态" when a text is not UTF-8.
Result<std::string> encode_record(const Record& record);
// The strict reading above; "客户端事务记录无法解析" for anything else.
Result<Record> parse_record(std::string_view text);

// The file name of a client's record: "codex-lifecycle.json", "claude-lifecycle.json".
std::string record_file_name(Client client);

// A Verification of this check, stamped with the current system time in
// whole seconds since 1970 (0 for a clock set before 1970).
Verification verification(gateway::KeyCheck check);

}  // namespace desktop
