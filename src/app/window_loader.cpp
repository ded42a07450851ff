// The executable's side of window mode: loads the window module from the
// directory of the running executable and hands it the command line.
#include "window_loader.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "window_module.hpp"

namespace {

constexpr int kStartFailed = 101;

int start_failed(const std::string& cause) {
  std::fprintf(stderr, "无法启动 Plumaset Gateway: %s\n", cause.c_str());
  return kStartFailed;
}

}  // namespace

int run_window_module(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return start_failed("cannot locate the program: " + ec.message());
  const std::filesystem::path module = exe.parent_path() / kWindowModuleFileName;
  // Kept loaded for the rest of the process: GTK cannot be unloaded.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return start_failed(::dlerror());
  using Entry = int (*)(int, char**);
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowModuleEntry));
  if (entry == nullptr) return start_failed(::dlerror());
  return entry(argc, argv);
}
