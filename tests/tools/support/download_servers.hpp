#pragma once
// The two servers an installer download talks to, as tests run them: the gateway (127.0.0.1,
// any port) with its download authorisation, and the file server on port 443 of another loopback
// address, both with certificates from one CA.
//
//   support::DownloadServers servers(support::ServedFile::from_bytes("installer bytes"));
//   source.gateway_base_url = servers.gateway.base_url();
//   source.trust_anchors_pem = servers.ca_pem();
//   servers.files.script("GET", servers.file_path(), {503});   // file faults as FakeGateway has them
//   ... download ...
//   EXPECT_EQ(servers.authorizations(), 1u);
//
// Each authorisation answers 200 with {"code":0,"data":<grant>}, the grant naming the served file
// with the token "tok-<n>" for the n-th authorisation; `grant_for` lets a test change the grant
// of a given authorisation (another digest, say).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "installers/grant.hpp"
#include "support/fake_gateway.hpp"

namespace support {

// The JSON object of a grant, as the gateway sends it.
std::string grant_json(const installers::InstallerGrant& grant);

class DownloadServers {
 public:
  explicit DownloadServers(std::shared_ptr<ServedFile> file, std::string product = "codex");

  const std::string& ca_pem() const { return gateway.ca_pem(); }
  // "/v1/installers/<product>/macos/x64/<sha256>"
  const std::string& file_path() const { return path_; }
  // The grant the n-th authorisation (from 1) gives, before `grant_for` changes it.
  installers::InstallerGrant grant(unsigned n = 1) const;
  // Changes what the authorisations give: called with the plain grant and n.
  void grant_for(std::function<void(installers::InstallerGrant&, unsigned n)> change);
  unsigned authorizations() const;

  FakeGateway gateway;
  FakeGateway files;
  std::shared_ptr<ServedFile> file;

 private:
  std::string product_;
  std::string path_;
  std::string sha256_;
  mutable std::mutex mutex_;
  unsigned count_ = 0;
  std::function<void(installers::InstallerGrant&, unsigned)> change_;
};

}  // namespace support
