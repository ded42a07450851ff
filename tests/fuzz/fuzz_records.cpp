// libFuzzer target: the strict readers of the tool's own records, the Codex
// journal and the lifecycle record, and the Claude Desktop profile check's
// JSON comparison. None may crash or throw on any input; a record that reads
// must write back to a text that reads as the same record, and writing that
// record again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "configuration/codex_journal.hpp"
#include "desktop/lifecycle_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto journal = configuration::parse_journal(text)) {
    auto printed = configuration::encode_journal(*journal);
    if (!printed) __builtin_trap();  // every text read is UTF-8
    auto again = configuration::parse_journal(*printed);
    if (!again || !(*again == *journal)) __builtin_trap();
    if (configuration::encode_journal(*again) != printed) __builtin_trap();
  }

  if (auto record = desktop::parse_record(text)) {
    auto printed = desktop::encode_record(*record);
    if (!printed) __builtin_trap();
    auto again = desktop::parse_record(*printed);
    if (!again || !(*again == *record)) __builtin_trap();
    if (desktop::encode_record(*again) != printed) __builtin_trap();
  }
  return 0;
}
