// The claim is an address in Linux's abstract socket namespace, named after the application
// and the user's id: one socket at a time can be bound to it, and the system frees it the
// moment that socket closes, when the shell begins to close or however the process ends.
// Nothing lies on the disk, so no file, link or folder at any path, no variable of the
// environment and no length of a path can move the rule or turn it off. (Such addresses
// belong to the network namespace: a shell in a namespace of its own meets no other.)
//
// The holder's socket listens. A later start connects, and the connection is its request to
// show the window; the holder answers once it has shown it. A connection that ends without
// an answer means that the holder let go meanwhile: the later start binds the address itself.
// Anyone on the machine may bind or connect to an abstract address, so each end looks at the
// other's user: a request counts only from the holder's own user, and an address held by
// another user is never handed over to.
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/system_error.hpp"
#include "system/unique_fd.hpp"
#include "webshell/single_instance.hpp"

namespace vantorix::platform {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kShown = "shown";
// How long a later start keeps at it: a holder that is still starting answers once its event
// loop runs, and one that is closing lets go of the address.
constexpr auto kHandOverBudget = 5s;
constexpr auto kRetryStep = 25ms;
// Requests that may wait while the holder is busy (a start past them runs anyway once its
// budget is spent: a shell that took none of them hangs), and those it takes per wake-up, so
// that a flood of connections cannot hold its main loop.
constexpr int kWaitingRequests = 64;
constexpr int kRequestsPerWakeUp = 16;

struct Address {
  sockaddr_un native{};
  socklen_t size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&native); }
};

// `name` and the user's id, after the leading NUL that puts an address in the abstract
// namespace; its length is given with it, no NUL ends it.
Result<Address> user_address(std::string_view name) {
  const std::string text = std::string(name) + "." + std::to_string(::getuid());
  Address address;
  address.native.sun_family = AF_UNIX;
  if (text.size() >= sizeof address.native.sun_path)
    return fail("the instance name is too long: " + std::string(name));
  std::memcpy(address.native.sun_path + 1, text.data(), text.size());
  address.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return address;
}

Result<UniqueFd> packet_socket() {
  UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return fail(last_os_error_text());
  return socket;
}

// The user of the other end: the holder's as it began to listen, on a connecting socket; the
// requester's as it connected, on an accepted one.
Result<uid_t> peer_user(int connected) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connected, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return fail(last_os_error_text());
  return peer.uid;
}

enum class Holder {
  answered,     // it showed its window
  silent,       // it took the request and has not answered by the deadline: busy
  unreachable,  // it let go, or takes no request (between its bind and its listen; full)
};

// A later start's request to the address's holder, waiting for its answer until `deadline`.
Result<Holder> ask_holder(const Address& address, Clock::time_point deadline) {
  auto socket = packet_socket();
  if (!socket) return fail(socket.error());
  if (::connect(socket->get(), address.get(), address.size) != 0) {
    if (errno == ECONNREFUSED || errno == EAGAIN) return Holder::unreachable;
    return fail(last_os_error_text());
  }
  auto holder = peer_user(socket->get());
  if (!holder) return fail(holder.error());
  if (*holder != ::getuid())
    return fail("the instance's address is held by another user (uid " + std::to_string(*holder) +
                ")");
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return Holder::silent;
    pollfd ready{.fd = socket->get(), .events = POLLIN, .revents = 0};
    const int found = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (found == 0) return Holder::silent;
    if (found < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    char answer[kShown.size()];
    const ssize_t size = ::recv(socket->get(), answer, sizeof answer, MSG_DONTWAIT);
    if (size > 0) return Holder::answered;
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Closed or reset unanswered: the holder closed its socket with the request waiting.
    return Holder::unreachable;
  }
}

}  // namespace

struct SingleInstance::Native {
  UniqueFd listener;
  guint watch = 0;
  std::function<void()> show;

  ~Native() {
    if (watch != 0) g_source_remove(watch);
  }

  static gboolean on_request(gint listener, GIOCondition, gpointer data) {
    auto* native = static_cast<Native*>(data);
    std::vector<UniqueFd> asking;
    for (int i = 0; i < kRequestsPerWakeUp; ++i) {
      UniqueFd request(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // None left, or one that failed: the rest wake the loop again.
      if (!request) break;
      auto user = peer_user(request.get());
      if (user && *user == ::getuid()) asking.push_back(std::move(request));
    }
    if (asking.empty()) return G_SOURCE_CONTINUE;
    // Several requests at once show the window once.
    native->show();
    for (const UniqueFd& request : asking)
      ::send(request.get(), kShown.data(), kShown.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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
    // Just below the windowing system's events: a request is taken only once every event
    // that came before it was handled. A close request waiting behind it in a busy shell so
    // goes first, and the request then finds the address given up instead of an answer from
    // a window about to go.
    native_->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT + 1, native_->listener.get(), G_IO_IN,
                                        &Native::on_request, native_.get(), nullptr);
  }
}

Result<std::optional<SingleInstance>> claim_single_instance(std::string_view name) {
  auto address = user_address(name);
  if (!address) return fail(address.error());
  const auto deadline = Clock::now() + kHandOverBudget;
  for (;;) {
    auto socket = packet_socket();
    if (!socket) return fail(socket.error());
    if (::bind(socket->get(), address->get(), address->size) == 0) {
      // Not kept unless it listens: an address that takes no request would turn later starts
      // away with nothing shown.
      if (::listen(socket->get(), kWaitingRequests) != 0) return fail(last_os_error_text());
      auto native = std::make_unique<SingleInstance::Native>();
      native->listener = std::move(*socket);
      return SingleInstance(std::move(native));
    }
    if (errno != EADDRINUSE) return fail(last_os_error_text());
    auto holder = ask_holder(*address, deadline);
    if (!holder) return fail(holder.error());
    if (*holder != Holder::unreachable) return std::nullopt;
    // Ours is unreachable only for a moment: it listens right after its bind, and its address
    // is free as soon as it has let go.
    if (Clock::now() >= deadline)
      return fail("the instance's address is held, but takes no request");
    std::this_thread::sleep_for(kRetryStep);
  }
}

}  // namespace vantorix::platform
