// The one-instance claim without a window: the event loop is GLib's own, turned by the test
// on its main thread, as the shell's is. Later starts run on threads of their own (they wait
// for the holder's answer), and other users are child processes that give up root. Each test
// process claims a name of its own, so parallel runs never meet.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "webshell/single_instance.hpp"

namespace vantorix::platform {
namespace {

using namespace std::chrono_literals;
using Claim = Result<std::optional<SingleInstance>>;

constexpr uid_t kNobody = 65534;

const std::string& name() {
  static const std::string name = "vantorix-test." + std::to_string(getpid());
  return name;
}

std::future<Claim> later_start() {
  return std::async(std::launch::async, [] { return claim_single_instance(name()); });
}

// Turns the loop until `claim` has settled; answers what it settled on.
Claim turn_loop_until(std::future<Claim>& claim) {
  while (claim.wait_for(5ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  return claim.get();
}

// This user's address as another user reaches it: the application's name and the holder's
// user id in the abstract namespace.
sockaddr_un holders_address(socklen_t& size) {
  const std::string text = name() + "." + std::to_string(getuid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, text.data(), text.size());
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return address;
}

// A process of another user (nobody) that runs `act` on a socket at the holder's address;
// `act` answers its exit code.
template <class Act>
pid_t as_nobody(Act act) {
  socklen_t size = 0;
  const sockaddr_un address = holders_address(size);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    _exit(act(socket, reinterpret_cast<const sockaddr*>(&address), size));
  }
  return child;
}

int exit_code(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, LaterStartsAreAnsweredAfterTheHolderShowedItsWindow) {
  auto first = claim_single_instance(name());
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  int shown = 0;
  (*first)->on_show_request([&shown] { ++shown; });
  std::vector<std::future<Claim>> later;
  for (int start = 0; start < 3; ++start) later.push_back(later_start());
  for (auto& start : later) {
    const Claim claim = turn_loop_until(start);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(*claim) << "a later start must hand over";
  }
  EXPECT_GE(shown, 1);
  EXPECT_LE(shown, 3);
}

// The holder begins to close with a request waiting, unanswered: the later start takes over.
TEST(SingleInstance, ALaterStartTakesOverWhenTheHolderLetsGoUnanswered) {
  auto first = claim_single_instance(name());
  ASSERT_TRUE(first && *first);
  auto later = later_start();
  EXPECT_EQ(later.wait_for(300ms), std::future_status::timeout) << "it did not wait for an answer";
  first->reset();  // the exit begins; the loop is not turned again
  const Claim taken = later.get();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(*taken) << "the later start handed over to a shell that had let go";
}

TEST(SingleInstance, ARequestFromAnotherUserShowsNothingAndIsDropped) {
  if (getuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  auto first = claim_single_instance(name());
  ASSERT_TRUE(first && *first);
  int shown = 0;
  (*first)->on_show_request([&shown] { ++shown; });
  const pid_t other = as_nobody([](int socket, const sockaddr* address, socklen_t size) {
    if (::connect(socket, address, size) != 0) return 2;
    char answer[8];
    return ::recv(socket, answer, sizeof answer, 0) == 0 ? 0 : 1;  // 0: dropped unanswered
  });
  auto ended = std::async(std::launch::async, [other] { return exit_code(other); });
  while (ended.wait_for(5ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ended.get(), 0);
  EXPECT_EQ(shown, 0);
}

TEST(SingleInstance, AnAddressHeldByAnotherUserIsNeverHandedOver) {
  if (getuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = as_nobody([&ready](int socket, const sockaddr* address, socklen_t size) {
    if (::bind(socket, address, size) != 0 || ::listen(socket, 4) != 0) return 2;
    char go = 0;
    (void)!::write(ready[1], &go, 1);
    pause();  // until killed
    return 0;
  });
  char go = 0;
  ASSERT_EQ(read(ready[0], &go, 1), 1) << "the other user could not take the address";
  const Claim claim = claim_single_instance(name());
  kill(squatter, SIGKILL);
  exit_code(squatter);
  close(ready[0]);
  close(ready[1]);
  ASSERT_FALSE(claim) << "the start handed over to another user's address";
  EXPECT_EQ(claim.error(), "the instance's address is held by another user (uid 65534)");
  const Claim after = claim_single_instance(name());
  ASSERT_TRUE(after && *after) << "the address is free once the other user let go";
}

}  // namespace
}  // namespace vantorix::platform
