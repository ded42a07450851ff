#pragma once
// Runs a program to its end as a black box: chosen environment, no input,
// both outputs captured. For tests only (no time limit of its own beyond
// `timeout`, after which the child is killed and the run fails the test).
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ChildResult {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string standard_output;
  std::string standard_error;
};

struct ChildOptions {
  // Variables set on top of this process's environment.
  std::map<std::string, std::string> set;
  // Variables removed from it.
  std::vector<std::string> unset;
  std::chrono::seconds timeout{30};
};

// argv[0] is `program`; `arguments` are raw bytes.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options = {});

}  // namespace support
