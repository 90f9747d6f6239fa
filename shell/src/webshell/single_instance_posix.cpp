// The lock file is held with flock: the system lets go of it when the holder ends, however
// it ends, so a crashed shell never blocks the next start. Only the lock's holder replaces
// the socket, so a stale one left by a crash is removed by the next first instance. The
// later start sends one datagram: it needs no answer and never waits on the running shell.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "system/path_text.hpp"
#include "system/system_error.hpp"
#include "system/unique_fd.hpp"
#include "webshell/single_instance.hpp"

namespace vantorix::platform {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kShowRequest = "show";
// A later start gives the first this long to bind its socket after taking the lock.
constexpr auto kAnswerBudget = 500ms;
constexpr auto kRetryStep = 25ms;
// Requests read per wake-up, so that a flood cannot hold the main loop.
constexpr int kRequestsPerWakeUp = 16;

fs::path runtime_folder(const fs::path& fallback) {
  std::error_code error;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && fs::path(runtime).is_absolute() && fs::is_directory(runtime, error)) {
    return runtime;
  }
  return fallback;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path)
    return fail("the socket path is too long: " + path_to_text(path));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

Result<UniqueFd> datagram_socket() {
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return fail(last_os_error_text());
  return socket;
}

// The first instance's end: bound where later starts send, readable by this user only, and
// told who sent each datagram.
Result<UniqueFd> bind_requests(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  auto socket = datagram_socket();
  if (!socket) return socket;
  ::unlink(path.c_str());
  if (::bind(socket->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0) {
    return fail(last_os_error_text());
  }
  const int on = 1;
  if (::setsockopt(socket->get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
    return fail(last_os_error_text());
  return socket;
}

// A later start's request. The first may have taken the lock a moment ago and not bound
// its socket yet, or (after a crash of the one before) not yet replaced the stale one.
Status ask_to_show(const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  auto socket = datagram_socket();
  if (!socket) return fail(socket.error());
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBudget;
  for (;;) {
    const ssize_t sent =
        ::sendto(socket->get(), kShowRequest.data(), kShowRequest.size(), 0,
                 reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    // A full queue means the first has requests waiting already: this one adds nothing.
    if (sent >= 0 || errno == EAGAIN) return {};
    if (errno != ENOENT && errno != ECONNREFUSED) return fail(last_os_error_text());
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the running shell did not take the request: " + last_os_error_text());
    std::this_thread::sleep_for(kRetryStep);
  }
}

// One datagram, if any: whether it was a show request from a process of this user.
enum class Received { nothing, show, other };

Received receive(int socket) {
  char text[16];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  iovec part{text, sizeof text};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (size < 0) return errno == EINTR ? Received::other : Received::nothing;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET ||
      header->cmsg_type != SCM_CREDENTIALS || (message.msg_flags & MSG_TRUNC) != 0) {
    return Received::other;
  }
  ucred sender;
  std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
  const bool show = sender.uid == ::getuid() &&
                    std::string_view(text, static_cast<std::size_t>(size)) == kShowRequest;
  return show ? Received::show : Received::other;
}

}  // namespace

struct SingleInstance::Native {
  UniqueFd lock;
  UniqueFd requests;
  guint watch = 0;
  std::function<void()> show;

  ~Native() {
    if (watch != 0) g_source_remove(watch);
  }

  static gboolean on_readable(gint socket, GIOCondition, gpointer data) {
    auto* native = static_cast<Native*>(data);
    bool asked = false;
    for (int i = 0; i < kRequestsPerWakeUp; ++i) {
      const Received received = receive(socket);
      if (received == Received::nothing) break;
      asked = asked || received == Received::show;
    }
    // Several requests at once show the window once.
    if (asked) native->show();
    return G_SOURCE_CONTINUE;
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Native> native) : native_(std::move(native)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_show_request(std::function<void()> show) {
  native_->show = std::move(show);
  if (native_->watch == 0) {
    native_->watch = g_unix_fd_add(native_->requests.get(), G_IO_IN, &Native::on_readable,
                                   native_.get());
  }
}

Result<std::optional<SingleInstance>> claim_single_instance(const InstanceClaim& claim) {
  const fs::path folder = runtime_folder(claim.fallback_folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error_text(error));
  const fs::path lock_path = folder / (claim.name + ".lock");
  const fs::path socket_path = folder / (claim.name + ".socket");

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(last_os_error_text());
  const auto deadline = std::chrono::steady_clock::now() + claim.wait;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(last_os_error_text());
    if (claim.wait == claim.wait.zero()) {
      if (auto asked = ask_to_show(socket_path); !asked) return fail(asked.error());
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the running shell did not end within the wait");
    std::this_thread::sleep_for(kRetryStep);
  }
  auto requests = bind_requests(socket_path);
  if (!requests) return fail(requests.error());
  auto native = std::make_unique<SingleInstance::Native>();
  native->lock = std::move(lock);
  native->requests = std::move(*requests);
  return SingleInstance(std::move(native));
}

}  // namespace vantorix::platform
