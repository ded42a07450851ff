// bridge-harness: the program's command table behind a line protocol, so
// that tests and scripts can drive a sandbox or installed Desktop as the page
// would. Each line of standard input is one call, {"cmd": NAME, "args": {…}};
// each gets one line on standard output, {"ok": VALUE} or {"err": MESSAGE}.
//
// Calls without an "id" member run one at a time, in order: the next line is
// read only after the reply of this one was written.
//
// Overlapping calls: a call may carry an "id" member, any JSON number or
// string, {"id": 7, "cmd": NAME, "args": {…}}. Such a call starts at once on
// a thread of its own, the harness goes on reading, and its reply line,
// written whenever the call finishes, carries the same id first:
// {"id": 7, "ok": VALUE} or {"id": 7, "err": MESSAGE}. Replies of overlapping
// calls may come in any order and between the replies of other calls; each
// line is written whole. An "id" of another JSON type refuses the call
// (answered in order, without id). At the end of input the harness waits
// for every call still running, then exits.
//
//   bridge-harness --sandbox [--downloads DIR]
//   bridge-harness --home DIR --data-dir DIR --helper PATH --gateway URL
//                  --ca PEMFILE --tools DIR [--downloads DIR] [--updater FILE]
//                  [--cancel-gate FIFO]
//
// --updater names a JSON file holding an `updater` settings block, which
// goes through the same policy as the built-in block; the installed
// executable an update replaces is the --helper path, and the update's
// requests trust the --ca anchors. Without it the self-update stays
// disabled. Events sent on a progress channel are written as lines
// {"channel": ID, "message": EVENT} when they are sent; a restart request
// as the line {"restart": CODE}, after which the harness goes on reading.
//
// Installer downloads of an installed Desktop go into --downloads: the grant
// comes from --gateway, the --ca anchors are the one trust set for the
// gateway and the file server alike, and the package checks run the --tools.
// With --cancel-gate, a download that stopped for its cancel waits, before
// prepare_installer records its end, until it has read one byte from FIFO (a
// named pipe the test made): its job shows "正在取消下载" until the test lets
// it go on.
//
// --tools names the folder of stand-in system tools (osascript, open,
// hdiutil, codesign, spctl, pkgutil, xdg-open). Keys of an installed Desktop
// go to the Secret Service of the environment. Test-only; never installed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/page_call.hpp"
#include "commands/update_commands.hpp"
#include "desktop/desktop.hpp"
#include "installers/install_progress.hpp"
#include "installers/live/real_downloader.hpp"
#include "net/tls_environment.hpp"
#include "platform/client_apps.hpp"
#include "platform/installed_location.hpp"
#include "util/strict_json.hpp"
#include "util/unique_fd.hpp"

namespace {

constexpr int kUsageStatus = 2;

int usage(const std::string& problem) {
  std::cerr << "bridge-harness: " << problem << "\n"
            << "usage: bridge-harness --sandbox [--downloads DIR]\n"
            << "       bridge-harness --home DIR --data-dir DIR --helper PATH --gateway URL --ca PEMFILE "
               "--tools DIR [--downloads DIR] [--updater FILE] [--cancel-gate FIFO]\n";
  return kUsageStatus;
}

struct Options {
  bool sandbox = false;
  std::map<std::string, std::string> values;

  std::optional<std::string> get(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
};

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until one byte can be read from the named pipe `fifo`; the open
// itself waits for the test's end of the pipe.
void pass_gate(const std::string& fifo) {
  util::UniqueFd gate(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!gate) {
    std::cerr << "bridge-harness: cannot open " << fifo << ": " << std::strerror(errno) << "\n";
    return;
  }
  char byte = 0;
  while (::read(gate.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

// The download as `download` does it; one that stopped for its cancel then
// passes the gate `fifo` before its end is handed back.
installers::Downloader held_when_cancelled(installers::Downloader download, std::string fifo) {
  return [download = std::move(download), fifo = std::move(fifo)](
             clients::Client client, const std::string& key, const std::filesystem::path& downloads,
             installers::CancelFlag cancel, installers::ProgressCallback progress) {
    Result<installers::downloads::SavedInstaller> outcome =
        download(client, key, downloads, std::move(cancel), std::move(progress));
    if (!outcome && outcome.error() == installers::kDownloadCancelled) pass_gate(fifo);
    return outcome;
  };
}

// One output line, written whole: replies, channel events and the restart
// line may come from different threads.
void write_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

// The call's "id" member: none when the line has none (or is no JSON object
// at all: the call's own reading reports that), else the id or why it is refused.
std::optional<Result<nlohmann::json>> call_id(const std::string& line) {
  Result<nlohmann::json> parsed = util::strict_json::parse(line, {.max_depth = commands::kMaxCallDepth});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto id = parsed->find("id");
  if (id == parsed->end()) return std::nullopt;
  if (!id->is_number() && !id->is_string())
    return Result<nlohmann::json>(fail(std::string("malformed call: the id is not a JSON number or string")));
  return Result<nlohmann::json>(*id);
}

// One reply line, written whole.
class ReplyWriter {
 public:
  void write(const std::string& line) { write_line(line); }
};

// {"id": ID, "ok": VALUE} or {"id": ID, "err": MESSAGE}.
std::string reply_text_with_id(const nlohmann::json& id, const Result<run_state::ReplyValue>& reply) {
  run_state::ReplyValue body = run_state::ReplyValue::object();
  body["id"] = id;
  if (reply)
    body["ok"] = *reply;
  else
    body["err"] = reply.error();
  return body.dump(-1, ' ', false, run_state::ReplyValue::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does, before any thread exists.
  net::clear_tls_environment();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sandbox") {
      options.sandbox = true;
      continue;
    }
    if (arg != "--home" && arg != "--data-dir" && arg != "--helper" && arg != "--gateway" && arg != "--ca" &&
        arg != "--tools" && arg != "--downloads" && arg != "--updater" && arg != "--cancel-gate")
      return usage("unknown argument " + arg);
    if (i + 1 >= argc) return usage(arg + " needs a value");
    if (!options.values.emplace(arg, argv[++i]).second) return usage(arg + " given twice");
  }

  commands::CommandSurroundings surroundings;
  if (auto downloads = options.get("--downloads")) surroundings.downloads = *downloads;

  Result<desktop::Desktop> desktop = fail(std::string());
  if (options.sandbox) {
    if (options.values.size() != (surroundings.downloads ? 1U : 0U))
      return usage("--sandbox takes no other option than --downloads");
    desktop = desktop::Desktop::sandbox();
  } else {
    for (const char* required : {"--home", "--data-dir", "--helper", "--gateway", "--ca", "--tools"})
      if (!options.get(required)) return usage(std::string("missing ") + required);
    const std::filesystem::path home = *options.get("--home");
    std::optional<std::string> anchors = read_text_file(*options.get("--ca"));
    if (!anchors) return usage("cannot read " + *options.get("--ca"));
    gateway::Endpoint endpoint;
    endpoint.base_url = *options.get("--gateway");
    surroundings.update.trust_anchors_pem = *anchors;
    endpoint.trust_anchors_pem = std::move(*anchors);
    platform::ClientApps apps = platform::ClientApps::for_home(home);
    apps.tools = platform::SystemTools(*options.get("--tools"));
    surroundings.tools = apps.tools;
    // The one trust-anchor set for the gateway and the file server alike.
    surroundings.download_installer = installers::live::real_downloader(
        {*options.get("--gateway"), endpoint.trust_anchors_pem}, apps.tools);
    if (auto gate = options.get("--cancel-gate"))
      surroundings.download_installer =
          held_when_cancelled(std::move(surroundings.download_installer), *gate);
    // The program's own installed-location test, on the helper and the home folder.
    surroundings.update.installed_executable = [helper = std::filesystem::path(*options.get("--helper")),
                                                home] {
      const std::filesystem::path fixed[] = {"/Applications"};
      return platform::installed_executable(helper, home.string(), fixed);
    };
    surroundings.update.request_restart = [](int exit_code) {
      write_line(run_state::ReplyValue{{"restart", exit_code}}.dump());
    };
    desktop = desktop::Desktop::installed(home, *options.get("--data-dir"), *options.get("--helper"),
                                          desktop::Surroundings(std::move(endpoint), std::move(apps)));
  }
  if (!desktop) {
    std::cerr << "bridge-harness: " << desktop.error() << "\n";
    return 1;
  }

  auto state = std::make_shared<commands::AppState>(std::move(surroundings));
  state->set_desktop(std::make_shared<run_state::ServiceMutex>(std::move(*desktop)));
  if (auto updater = options.get("--updater")) {
    std::optional<std::string> text = read_text_file(*updater);
    if (!text) return usage("cannot read " + *updater);
    Result<nlohmann::json> block = util::strict_json::parse(*text);
    if (!block) return usage(*updater + ": " + block.error());
    if (Outcome configured = update_commands::configure(*block, *state); !configured) {
      std::cerr << "bridge-harness: " << configured.error() << "\n";
      return 1;
    }
  }
  commands::CallContext context;
  context.send_to_channel = [](std::uint64_t channel, const run_state::ReplyValue& message) {
    run_state::ReplyValue line;
    line["channel"] = channel;
    line["message"] = message;
    write_line(line.dump(-1, ' ', false, run_state::ReplyValue::error_handler_t::replace));
    return true;
  };

  ReplyWriter out;
  std::vector<std::thread> overlapping;
  std::string line;
  while (std::getline(std::cin, line)) {
    Result<commands::PageCall> call = commands::parse_page_call(line);
    std::optional<Result<nlohmann::json>> id = call ? call_id(line) : std::nullopt;
    if (id && *id) {
      overlapping.emplace_back([&state, &context, &out, id = **id, call = std::move(*call)] {
        Result<run_state::ReplyValue> reply = fail(std::string("call ended abnormally"));
        try {
          reply = commands::dispatch_command(*state, call.name, call.args, context);
        } catch (...) {
          // Still one reply for the call; the harness goes on.
        }
        out.write(reply_text_with_id(id, reply));
      });
      continue;
    }
    if (id) call = fail(id->error());
    Result<run_state::ReplyValue> reply =
        call ? commands::dispatch_command(*state, call->name, call->args, context) : fail(call.error());
    out.write(commands::reply_text(reply));
  }
  for (std::thread& thread : overlapping) thread.join();
  return 0;
}
