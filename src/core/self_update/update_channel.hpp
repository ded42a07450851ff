#pragma once
// What start-up keeps when the update settings pass the policy: the one
// accepted manifest address (its presence is the mark that the self-update
// is enabled) and the self-update component's settings, read from the same
// `updater` block. Set once during setup, read-only afterwards.
#include "self_update/settings.hpp"
#include "util/url.hpp"

namespace self_update {

struct UpdateChannel {
  util::Url endpoint;
};

struct UpdateRegistration {
  UpdateChannel channel;
  self_update::Settings settings;
};

}  // namespace self_update
