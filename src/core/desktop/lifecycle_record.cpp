/*
 * Turns a client's lifecycle Record into compact JSON, reads it back strictly, and keeps it as one
 * file per client in the data directory. encode_record builds an ordered_json, so members always
 * come out in one fixed order. parse_record goes through read_record_fields, which uses the
 * strict_json parser and ObjectView, and any failure there becomes a single message. Phase and
 * restart names come from tables that writing and reading both use, so the two stay in step.
 * Desktop::write_record writes the file atomically and then reads it back to compare. idle_record
 * runs recovery first.
 */
#include "desktop/lifecycle_record.hpp"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "configuration/checked_path.hpp"
#include "configuration/durable_file.hpp"
#include "desktop/desktop.hpp"
#include "util/strict_json.hpp"

namespace desktop {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The one mapping from Phase::Kind to file name, walked by both as_str and read_phase. The array
// size must equal the number of entries: a shorter list leaves value-initialised slots (idle with
// an empty name). A kind missing from the table is written as "idle" and never read back as
// itself.
constexpr std::array<std::pair<Phase::Kind, std::string_view>, 10> kPhaseNames{{
    {Phase::Kind::idle, "idle"},
    {Phase::Kind::saving_backup, "saving_backup"},
    {Phase::Kind::applying, "applying"},
    {Phase::Kind::publishing, "publishing"},
    {Phase::Kind::cleaning_backup, "cleaning_backup"},
    {Phase::Kind::restore_configuration, "restore_configuration"},
    {Phase::Kind::restore_restart, "restore_restart"},
    {Phase::Kind::restore_credential, "restore_credential"},
    {Phase::Kind::manual_restore, "manual_restore"},
    {Phase::Kind::manual_restore_confirmed, "manual_restore_confirmed"},
}};

// Every Restart value that read_restart accepts. Names come from as_str(RestartState), so a value
// left out here can be written but is refused on reading.
constexpr std::array<Restart, 3> kRestarts{Restart::not_required, Restart::pending, Restart::completed};

// The kinds that carry fields and so take the object form. This must agree with the two cases of
// phase_json.
bool is_struct_phase(Phase::Kind kind) {
  return kind == Phase::Kind::applying || kind == Phase::Kind::publishing;
}

// For other kinds the flags are dropped. Phase::of always sets them false, so the round trip still
// compares equal. Example: Phase::publishing(true, false) gives
// {"publishing":{"revert_configuration":true,"had_key":false}}.
ordered_json phase_json(const Phase& phase) {
  switch (phase.kind) {
    case Phase::Kind::applying: {
      ordered_json fields = ordered_json::object();
      fields["revert_configuration"] = phase.revert_configuration;
      ordered_json out = ordered_json::object();
      out["applying"] = std::move(fields);
      return out;
    }
    case Phase::Kind::publishing: {
      ordered_json fields = ordered_json::object();
      fields["revert_configuration"] = phase.revert_configuration;
      fields["had_key"] = phase.had_key;
      ordered_json out = ordered_json::object();
      out["publishing"] = std::move(fields);
      return out;
    }
    default:
      return ordered_json(std::string(as_str(phase.kind)));
  }
}

// An enum value written as its name, or as an object whose single member is
// that name. Gives the name and the member's value (null for a plain name).
Result<std::pair<std::string, const json*>> variant_of(const json& value) {
  // It is static so that a plain name can return a pointer that outlives the call. Example: both
  // "idle" and {"idle":null} give ("idle", pointer to null).
  static const json null_value = nullptr;
  if (value.is_string()) return std::pair{value.get<std::string>(), &null_value};
  // The returned pointer points into value, so it is valid only while the caller's json lives.
  if (value.is_object() && value.size() == 1) return std::pair{value.begin().key(), &value.begin().value()};
  return fail("not an enum value");
}

Result<Phase> read_phase(const json& value) {
  auto [name, inner] = TRY(variant_of(value));
  for (const auto& [kind, text] : kPhaseNames) {
    if (name != text) continue;
    // A unit phase accepts only a null inner value, so {"idle":{}} is refused.
    if (!is_struct_phase(kind)) {
      if (!inner->is_null()) return fail("a unit phase carries no fields");
      return Phase::of(kind);
    }
    // A struct phase is always the object form with its fields.
    if (!value.is_object()) return fail("a struct phase must be an object");
    // A non-object inner value such as {"applying":true} fails here. TRY returns the first failure
    // at once.
    auto fields = TRY(util::strict_json::ObjectView::of(*inner));
    const bool revert = TRY(fields.boolean("revert_configuration"));
    if (kind == Phase::Kind::applying) return Phase::applying(revert);
    const bool had_key = TRY(fields.boolean("had_key"));
    return Phase::publishing(revert, had_key);
  }
  // Reached only when no table entry has this name.
  return fail("unknown phase");
}

Result<Restart> read_restart(const json& value) {
  auto [name, inner] = TRY(variant_of(value));
  // Checked before the name is looked up, so {"pending":{}} is refused even though the name is
  // known.
  if (!inner->is_null()) return fail("a restart value carries no fields");
  for (Restart restart : kRestarts) {
    if (name == as_str(restart)) return restart;
  }
  return fail("unknown restart value");
}

Result<Verification> read_verification(const json& value) {
  auto fields = TRY(util::strict_json::ObjectView::of(value));
  const std::uint64_t at = TRY(fields.uint64("at"));
  const json* result = fields.find("result");
  if (result == nullptr) return fail("result missing");
  // The stored check is rebuilt by KeyCheck's own reader, so its format is set there and not here.
  gateway::KeyCheck check = TRY(gateway::KeyCheck::from_json_value(*result));
  return Verification{at, std::move(check)};
}

Result<Record> read_record_fields(std::string_view text) {
  // Each TRY returns its own message, but parse_record replaces it. Callers only ever see
  // kRecordUnreadableMessage.
  const json value = TRY(util::strict_json::parse(text));
  auto fields = TRY(util::strict_json::ObjectView::of(value));
  Record record;
  const json* phase = fields.find("phase");
  const json* restart = fields.find("restart");
  if (phase == nullptr || restart == nullptr) return fail("required member missing");
  record.phase = TRY(read_phase(*phase));
  record.restart = TRY(read_restart(*restart));
  record.manual_import_confirmed = TRY(fields.boolean("manual_import_confirmed"));
  // A missing member and an explicit null both mean none. So a record written with
  // "verification":null reads back equal.
  if (const json* verification = fields.find("verification"); verification && !verification->is_null()) {
    record.verification = TRY(read_verification(*verification));
  }
  return record;
}

}  // namespace

// A linear search over the table. A kind not in it falls back to "idle".
std::string_view as_str(Phase::Kind kind) {
  for (const auto& [k, text] : kPhaseNames) {
    if (k == kind) return text;
  }
  return "idle";
}

// The verification member is always written, as null when absent, and insertion order sets the
// member order.
Result<std::string> encode_record(const Record& record) {
  ordered_json out = ordered_json::object();
  out["phase"] = phase_json(record.phase);
  out["restart"] = std::string(as_str(record.restart));
  out["manual_import_confirmed"] = record.manual_import_confirmed;
  if (record.verification) {
    ordered_json verification = ordered_json::object();
    verification["at"] = record.verification->at;
    verification["result"] = record.verification->result.to_json_value();
    out["verification"] = std::move(verification);
  } else {
    out["verification"] = nullptr;
  }
  try {
    // Strict: a text that is not UTF-8 must not be stored altered.
    return out.dump();
  } catch (const json::exception&) {
    return fail(std::string(kRecordEncodeFailedMessage));
  }
}

// The specific error from read_record_fields is discarded on purpose of a single message: every
// failure maps to kRecordUnreadableMessage.
Result<Record> parse_record(std::string_view text) {
  auto record = read_record_fields(text);
  if (!record) return fail(std::string(kRecordUnreadableMessage));
  return record;
}

std::string record_file_name(Client client) { return std::string(client.as_str()) + "-lifecycle.json"; }

Verification verification(gateway::KeyCheck check) {
  // duration_cast truncates toward zero, so 1.9 s since the epoch becomes 1.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return Verification{seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0, std::move(check)};
}

Result<std::filesystem::path> Desktop::record_path(Client client) const {
  // The path is joined through checked_path, and its failure propagates unchanged.
  return configuration::checked_path(data_dir(), record_file_name(client));
}

Result<Record> Desktop::read_record(Client client) const {
  const std::filesystem::path path = TRY(record_path(client));
  const std::optional<std::string> text = TRY(configuration::read(path));
  // With no file yet, the client reads as a default Record: idle, no restart needed, no
  // verification.
  if (!text) return Record{};
  return parse_record(*text);
}

Outcome Desktop::write_record(Client client, const Record& record) const {
  // Encoding happens before the disk is touched, so an encode failure leaves the old file as it
  // was.
  const std::string text = TRY(encode_record(record));
  const std::filesystem::path path = TRY(record_path(client));
  TRYV(configuration::atomic_write(path, text));
  // The read-back goes through the strict parser, so a write that does not survive the round trip
  // is reported rather than left behind.
  const Record stored = TRY(read_record(client));
  if (stored != record) return fail(std::string(kRecordReadBackMessage));
  return {};
}

Result<Record> Desktop::idle_record(Client client) const {
  // recover may itself write records. It stops at restore_restart or manual_restore to wait for
  // the user, and those end here with kRecoveryUnfinishedMessage.
  Record record = TRY(recover(client));
  if (record.phase.kind != Phase::Kind::idle) return fail(std::string(kRecoveryUnfinishedMessage));
  return record;
}

}  // namespace desktop
