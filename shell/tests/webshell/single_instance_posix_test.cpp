// The one-instance lock and its request socket, without a window: the event loop is GLib's
// own, turned by the test. A second claim in this process opens the lock file anew, so it
// meets the first claim's lock as another process would.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "webshell/single_instance.hpp"

namespace vantorix::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Desk {
  testing::TempDir folder;
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", folder.path().string()};
  fs::path socket() const { return folder / "app.socket"; }
  InstanceClaim claim(std::chrono::milliseconds wait = 0ms) const {
    return {.name = "app", .fallback_folder = folder / "unused", .wait = wait};
  }
};

// Turns the loop for a while; answers how often `show` ran meanwhile.
int shown_within(SingleInstance& instance, std::chrono::milliseconds time) {
  int shown = 0;
  instance.on_show_request([&shown] { ++shown; });
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return shown;
}

// Sends one datagram to `path`, as user `uid` when it is not ours (a child process that
// gives up root).
void send_as(uid_t uid, const fs::path& path, const std::string& text) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (uid != getuid() && setuid(uid) != 0) _exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const bool sent = ::sendto(fd, text.data(), text.size(), 0,
                               reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0;
    _exit(sent ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the request was not sent";
}

TEST(SingleInstance, ALaterClaimAsksTheFirstToShowItselfOnce) {
  Desk desk;
  auto first = claim_single_instance(desk.claim());
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  for (int start = 0; start < 3; ++start) {
    auto later = claim_single_instance(desk.claim());
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(*later) << "a later start must hand over";
  }
  // Three requests waiting together show the window once.
  EXPECT_EQ(shown_within(**first, 200ms), 1);
}

TEST(SingleInstance, OnlyTheShowRequestOfTheSameUserCounts) {
  if (getuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  Desk desk;
  auto first = claim_single_instance(desk.claim());
  ASSERT_TRUE(first && *first);
  // Opened to everyone for this test, so that only the sender's credentials can refuse.
  ASSERT_EQ(chmod(desk.folder.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(desk.socket().c_str(), 0666), 0);
  const struct {
    uid_t sender;
    std::string text;
    int shown;
  } cases[] = {{kNobody, "show", 0}, {getuid(), "showx", 0}, {getuid(), "", 0},
               {getuid(), std::string(64, 's'), 0}, {getuid(), "show", 1}};
  for (const auto& request : cases) {
    send_as(request.sender, desk.socket(), request.text);
    EXPECT_EQ(shown_within(**first, 100ms), request.shown)
        << "from uid " << request.sender << ": " << request.text;
  }
}

TEST(SingleInstance, ARestartWaitsForTheHolderAndRunsOnceItLetsGo) {
  Desk desk;
  auto first = claim_single_instance(desk.claim());
  ASSERT_TRUE(first && *first);
  auto refused = claim_single_instance(desk.claim(200ms));
  ASSERT_FALSE(refused) << "a restart must not hand over";
  EXPECT_EQ(refused.error(), "the running shell did not end within the wait");

  std::thread release([&first] {
    std::this_thread::sleep_for(300ms);
    first->reset();
  });
  auto restarted = claim_single_instance(desk.claim(10s));
  release.join();
  ASSERT_TRUE(restarted && *restarted) << (restarted ? "" : restarted.error());
}

TEST(SingleInstance, AStaleSocketIsReplacedByTheNextFirst) {
  Desk desk;
  { auto crashed = claim_single_instance(desk.claim()); }  // lock released, socket left
  ASSERT_TRUE(fs::exists(desk.socket()));
  auto next = claim_single_instance(desk.claim());
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(fs::status(desk.socket()).permissions() & fs::perms::all, fs::perms::owner_read |
                                                                        fs::perms::owner_write);
  auto later = claim_single_instance(desk.claim());
  ASSERT_TRUE(later && !*later);
  EXPECT_EQ(shown_within(**next, 100ms), 1);
}

}  // namespace
}  // namespace vantorix::platform
