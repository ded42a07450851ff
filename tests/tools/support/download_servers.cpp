/*
 * Runs a gateway and a file server for installer download tests. The file is served at a path
 * built from the product and the file's digest. The gateway's authorisation handler counts each
 * call under a mutex, builds the grant for that count, lets the change_ hook edit it, and sends it
 * back as JSON.
 */
#include "support/download_servers.hpp"

#include <nlohmann/json.hpp>

namespace support {

// A missing bundle_id becomes JSON null; every other field is written as it stands.
std::string grant_json(const installers::InstallerGrant& grant) {
  nlohmann::json j = {
      {"downloadUrl", grant.download_url},
      {"downloadToken", grant.download_token},
      {"filename", grant.filename},
      {"sha256", grant.sha256},
      {"sizeBytes", grant.size_bytes},
      {"installerType", grant.installer_type},
      {"signer", grant.signer},
      {"version", grant.version},
      {"bundleId", grant.bundle_id ? nlohmann::json(*grant.bundle_id) : nlohmann::json(nullptr)},
  };
  return j.dump();
}

// `gateway` is declared before `files`, so it is already built when files is given gateway.ca()
// and the two servers share one CA.
DownloadServers::DownloadServers(std::shared_ptr<ServedFile> served, std::string product)
    : files(FakeGateway::Options::port_443(gateway.ca())),
      file(std::move(served)),
      product_(std::move(product)),
      sha256_(file->sha256_hex()) {
  // For example, product "codex" and digest D give "/v1/installers/codex/macos/x64/D".
  path_ = "/v1/installers/" + product_ + "/macos/x64/" + sha256_;
  files.serve_file(path_, file);
  gateway.on("POST", "/v1/desktop/download-authorizations",
             FakeGateway::Handler([this](const RecordedRequest&) {
               installers::InstallerGrant g;
               {
                 std::lock_guard lock(mutex_);
                 // The count goes up before the grant is built, so the first authorisation gets n
                 // = 1 and the token "tok-1".
                 g = grant(++count_);
                 // change_ runs while mutex_ is held, so it must not call authorizations() or
                 // grant_for, since std::mutex is not recursive.
                 if (change_) change_(g, count_);
               }
               return Reply::json(200, R"({"code":0,"data":)" + grant_json(g) + "}");
             }));
}

installers::InstallerGrant DownloadServers::grant(unsigned n) const {
  installers::InstallerGrant g;
  // Points at the file server's own base URL, not the gateway's.
  g.download_url = files.base_url() + path_;
  g.download_token = "tok-" + std::to_string(n);
  g.filename = product_ == "codex" ? "Codex.dmg" : "Claude.dmg";
  g.sha256 = sha256_;
  g.size_bytes = file->size();
  g.installer_type = "dmg";
  g.signer = "ABCDE12345";
  g.version = "1.2.3";
  g.bundle_id = product_ == "codex" ? "com.openai.codex" : "com.anthropic.claudefordesktop";
  return g;
}

void DownloadServers::grant_for(std::function<void(installers::InstallerGrant&, unsigned)> change) {
  std::lock_guard lock(mutex_);
  change_ = std::move(change);
}

unsigned DownloadServers::authorizations() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace support
