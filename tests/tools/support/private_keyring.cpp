#include "support/private_keyring.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/random_name.hpp"

namespace support {

namespace {

std::unique_ptr<PrivateKeyring> g_current;

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` with exactly `env`; stdin from `stdin_fd` (or /dev/null),
// stdout into `stdout_fd` (or /dev/null), stderr to /dev/null. The child is
// ended with this process, even when a test crashes.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int stdin_fd, int stdout_fd) {
  auto a = pointers(argv);
  auto e = pointers(env);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) throw std::runtime_error("cannot open /dev/null");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(null_fd);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
    ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1);
    ::dup2(null_fd, 2);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  ::close(null_fd);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool secrets_name_owned(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  bool owned = false;
  if (reply) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    owned = value;
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return owned;
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
  namespace fs = std::filesystem;
  const fs::path home = dir_ / "home";
  const fs::path runtime = dir_ / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path socket = dir_ / "bus";
  write_file(dir_ / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 socket.string() +
                 "</listen><auth>EXTERNAL</auth>\n"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");

  int address_pipe[2];
  if (::pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                    "--print-address=1"},
                   {"PATH=/usr/bin:/bin"}, -1, address_pipe[1]);
  ::close(address_pipe[1]);
  char buffer[512];
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const ssize_t n = ::read(address_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(address_pipe[0]);
  if (line.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon gave no address");
  address_ = line.substr(0, line.find('\n'));

  int password_pipe[2];
  if (::pipe2(password_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  keyring_pid_ = spawn(
      {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
       "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
       "DBUS_SESSION_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"},
      password_pipe[0], -1);
  ::close(password_pipe[0]);
  const std::string password = util::random_alphanumeric(24);
  (void)!::write(password_pipe[1], password.data(), password.size());
  ::close(password_pipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!secrets_name_owned(address_)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("private keyring did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivateKeyring::~PrivateKeyring() {
  stop(keyring_pid_);
  stop(bus_pid_);
}

void PrivateKeyring::lock_default_collection() const {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) throw std::runtime_error("no secret service");
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) throw std::runtime_error("no default collection");
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  if (error) {
    g_error_free(error);
    throw std::runtime_error("lock failed");
  }
}

const PrivateKeyring& PrivateKeyring::current() {
  if (!g_current) throw std::runtime_error("PLUMASET_USE_PRIVATE_KEYRING() missing");
  return *g_current;
}

void PrivateKeyringEnvironment::SetUp() {
  g_current = std::make_unique<PrivateKeyring>();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", g_current->bus_address().c_str(), 1);
}

void PrivateKeyringEnvironment::TearDown() {
  // The process's session-bus connection would otherwise end the process
  // with SIGTERM when the private bus goes away.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  g_current.reset();
}

}  // namespace support
