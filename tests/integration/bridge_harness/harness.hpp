#pragma once
// Runs bridge-harness with a list of calls on its standard input and gives
// back its reply lines, each parsed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace bridge_harness_test {

struct HarnessRun {
  std::optional<int> exit_code;
  std::vector<nlohmann::json> replies;
  std::vector<std::string> reply_lines;  // as written, member order included
  std::string standard_error;
};

// `lines` are written as they are, one per line (so malformed ones can be sent too); `child`
// changes the harness's environment.
inline HarnessRun run_harness(const std::vector<std::string>& options, const std::vector<std::string>& lines,
                              const support::ChildOptions& child = {}) {
  support::TempDir dir("plumaset-harness-input-");
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  support::write_file(dir / "calls", input);
  // The test support starts children without input: a shell gives the harness its calls.
  std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" < \"" + (dir / "calls").string() + "\"",
                                        PLUMASET_BRIDGE_HARNESS};
  arguments.insert(arguments.end(), options.begin(), options.end());
  support::ChildResult result = support::run_child("/bin/sh", arguments, child);
  HarnessRun run{result.exit_code, {}, {}, result.standard_error};
  std::istringstream out(result.standard_output);
  for (std::string line; std::getline(out, line);) {
    run.replies.push_back(nlohmann::json::parse(line));
    run.reply_lines.push_back(line);
  }
  return run;
}

// One call line.
inline std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
  return nlohmann::json{{"cmd", name}, {"args", args}}.dump();
}

inline nlohmann::json ok(const nlohmann::json& value) { return {{"ok", value}}; }
inline nlohmann::json err(std::string_view message) { return {{"err", message}}; }

}  // namespace bridge_harness_test
