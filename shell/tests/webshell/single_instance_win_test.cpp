// The one-instance claim without a main window: the test's main thread pumps its messages as
// the shell's event loop does, and later starts run on threads of their own (they wait for
// the holder's answer). Each test process claims a name of its own.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "webshell/single_instance.hpp"

namespace vantorix::platform {
namespace {

using namespace std::chrono_literals;
using Claim = Result<std::optional<SingleInstance>>;

const std::string& name() {
  static const std::string name = "vantorix-test." + std::to_string(GetCurrentProcessId());
  return name;
}

std::future<Claim> later_start() {
  return std::async(std::launch::async, [] { return claim_single_instance(name()); });
}

// Pumps this thread's messages until `claim` has settled; answers what it settled on.
Claim pump_until(std::future<Claim>& claim) {
  while (claim.wait_for(5ms) != std::future_status::ready) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return claim.get();
}

TEST(SingleInstance, LaterStartsAreAnsweredAfterTheHolderShowedItsWindow) {
  auto first = claim_single_instance(name());
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  int shown = 0;
  (*first)->on_show_request([&shown] { ++shown; });
  std::vector<std::future<Claim>> later;
  for (int start = 0; start < 2; ++start) later.push_back(later_start());
  for (auto& start : later) {
    const Claim claim = pump_until(start);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(*claim) << "a later start must hand over";
  }
  EXPECT_EQ(shown, 2);
}

// The holder begins to close with a request waiting, unanswered: the later start takes over.
TEST(SingleInstance, ALaterStartTakesOverWhenTheHolderLetsGoUnanswered) {
  auto first = claim_single_instance(name());
  ASSERT_TRUE(first && *first);
  auto later = later_start();
  EXPECT_EQ(later.wait_for(300ms), std::future_status::timeout) << "it did not wait for an answer";
  first->reset();  // the exit begins
  const Claim taken = pump_until(later);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(*taken) << "the later start handed over to a shell that had let go";
}

}  // namespace
}  // namespace vantorix::platform
