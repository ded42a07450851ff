#pragma once
// The state the application keeps for its whole run and hands to the
// commands: the busy flag, the update cancel flag and the one Desktop behind
// the service mutex. The first two exist from the start; the Desktop is set
// once by the setup hook, before the page can make its first call.
#include <memory>
#include <mutex>

#include "bridge/app_activity.hpp"
#include "bridge/service_mutex.hpp"
#include "bridge/update_cancel.hpp"

namespace bridge {

class AppState {
 public:
  AppActivity activity;
  UpdateCancel update_cancel;

  void set_desktop(std::shared_ptr<ServiceMutex> service) {
    std::lock_guard lock(mutex_);
    desktop_ = std::move(service);
  }
  // None until setup has run.
  std::shared_ptr<ServiceMutex> desktop() const {
    std::lock_guard lock(mutex_);
    return desktop_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ServiceMutex> desktop_;
};

}  // namespace bridge
