// Installer transfer benchmark, in two processes so that the reader's memory is its own:
//
//   bench_transfer serve <size-bytes> <dir>   runs the test gateway and its file server on port 443
//                                             of a loopback address with a generated installer of
//                                             that size; writes <dir>/ca.pem and <dir>/env (gateway
//                                             URL, file URL, token); serves until stdin closes
//   bench_transfer fetch <dir> <downloads>    one download_installer into <downloads>; prints
//                                             "seconds=<s> bytes=<n> maxrss_kib=<k>"
//
// The time runs from the call to the last chunk written (before the flush and the verification,
// which the bench stage skips), so it compares with what `curl -o` does for the same file.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "installers/live/transfer.hpp"
#include "support/download_servers.hpp"

namespace {

int serve(std::uint64_t size, const std::filesystem::path& dir) {
  support::DownloadServers servers(support::ServedFile::pattern(size, 42));
  std::ofstream(dir / "ca.pem") << servers.ca_pem();
  const auto grant = servers.grant();
  std::ofstream(dir / "env") << "gateway=" << servers.gateway.base_url() << "\nurl=" << grant.download_url
                             << "\ntoken=" << grant.download_token << "\n";
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int fetch(const std::filesystem::path& dir, const std::filesystem::path& downloads) {
  std::map<std::string, std::string> env;
  std::ifstream in(dir / "env");
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != line.npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  std::ifstream ca_in(dir / "ca.pem");
  const std::string ca((std::istreambuf_iterator<char>(ca_in)), std::istreambuf_iterator<char>());

  using Clock = std::chrono::steady_clock;
  Clock::time_point last_chunk{};
  std::uint64_t bytes = 0;
  installers::live::TransferHooks hooks;
  hooks.verify = [](auto&&...) -> Result<installers::downloads::SavedInstaller> {
    return fail("bench: not verified");
  };
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  auto result = installers::live::download_installer(
      {env["gateway"], ca}, clients::Client::codex, "sk-bench-key", downloads, cancel,
      [&](std::string_view phase, std::uint64_t n, std::optional<std::uint64_t> total) {
        if (phase == "downloading" && total && n == *total && n > 0) {
          last_chunk = Clock::now();
          bytes = n;
        }
      },
      hooks);
  if (result || result.error() != "bench: not verified" || bytes == 0) {
    std::cerr << "fetch failed: " << (result ? "unexpected success" : result.error()) << "\n";
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.6f bytes=%llu maxrss_kib=%ld\n",
              std::chrono::duration<double>(last_chunk - start).count(),
              static_cast<unsigned long long>(bytes), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return serve(std::stoull(argv[2]), argv[3]);
  if (mode == "fetch" && argc == 4) return fetch(argv[2], argv[3]);
  std::cerr << "usage: bench_transfer serve <size> <dir> | fetch <dir> <downloads>\n";
  return 2;
}
