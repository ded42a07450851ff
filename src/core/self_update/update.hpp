#pragma once
// The update object: one offer of the manifest together with the key that
// must have signed it and the installed executable it replaces. It verifies
// package bytes against the offer's signature and installs them in place of
// the installed bundle.
//
//   self_update::Update update(offer, settings.pubkey, settings.require_signed_version, executable);
//   if (auto checked = update.verify(package); !checked) ...   // VerifyError::Kind tells signature or other
//   if (auto done = update.install(package); !done) ... done.error().message() ...
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "self_update/install.hpp"
#include "self_update/manifest.hpp"
#include "self_update/minisign.hpp"
#include "self_update/unpack.hpp"

namespace self_update {

class Update {
 public:
  Update(Offer offer, std::string public_key, bool require_signed_version, std::filesystem::path executable,
         UnpackLimits limits = {})
      : offer_(std::move(offer)),
        public_key_(std::move(public_key)),
        require_signed_version_(require_signed_version),
        executable_(std::move(executable)),
        limits_(limits) {}

  const Offer& offer() const { return offer_; }
  const std::filesystem::path& executable() const { return executable_; }

  // The package against the offer's signature, its version and the key.
  std::expected<void, VerifyError> verify(std::span<const std::uint8_t> package) const;

  // Verifies once more, unpacks beside the installed bundle and swaps it in.
  // Blocking; meant for a worker thread.
  std::expected<void, InstallError> install(std::span<const std::uint8_t> package) const;

 private:
  Offer offer_;
  std::string public_key_;
  bool require_signed_version_;
  std::filesystem::path executable_;
  UnpackLimits limits_;
};

}  // namespace self_update
