#include "sidecar/supervisor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/async_runtime.hpp"
#include "platform/path_text.hpp"
#include "support/process_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix {
namespace {

using nlohmann::json;
using testing::RecordingSink;
using testing::TempDir;
using testing::write_script;
using testing::write_test_file;

// Scripts keep running on `exec cat` until they are stopped.
constexpr std::string_view kHere = "here=$(dirname \"$0\")\n";

std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// One shell: its executable folder, state and recorded events. No game folder is found on
// the disk unless a test makes one under `home`.
class Shell {
 public:
  explicit Shell(const std::filesystem::path& root)
      : app(root / "app"),
        home(root / "home"),
        host_{state, sink, app, app, {"vtx-companion", "Vantorix"}} {
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(home);
  }
  ~Shell() { stop_companion(host_); }

  const CompanionHost& host() const { return host_; }
  void companion(std::string_view body) { write_script(app / "vtx-companion", body); }
  Status start(const AppSettings& settings = {}) { return start_companion(host_, settings); }
  void stop() { stop_companion(host_); }

  std::filesystem::path app;
  std::filesystem::path home;
  std::shared_ptr<SidecarState> state = std::make_shared<SidecarState>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

 private:
  CompanionHost host_;
};

class Supervisor : public ::testing::Test {
 protected:
  TempDir dir;
  Shell shell{dir.path()};
  testing::ScopedEnv home{"HOME", platform::path_to_text(shell.home)};
  testing::ScopedEnv onedrive{"OneDrive", std::nullopt};
};

std::vector<std::string> companion_variables(const std::filesystem::path& env_dump) {
  std::vector<std::string> found;
  std::ifstream in(env_dump);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VTX_")) found.push_back(line);
  return found;
}

TEST_F(Supervisor, HandsOverThePublicAndGameFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> panel_files;    // under the executable's folder
    std::vector<std::string> panel_folders;  // folders named panel.html do not count
    std::optional<std::string> stored_game;
    bool game_on_disk;                  // home/Zomboid exists
    std::vector<std::string> expected;  // {app} and {home} stand for the test's folders
  };
  const Case cases[] = {
      {"public first, stored game folder that does not exist",
       {"public/panel.html", "resources/public/panel.html"},
       {},
       "/nowhere/Zomboid",
       true,
       {"VTX_PUBLIC_DIR={app}/public", "VTX_LINK_DIR=/nowhere/Zomboid/Lua/Vantorix/link",
        "VTX_CONFIG_PATH=/nowhere/Zomboid/Lua/Vantorix/companion-config.json"}},
      {"resources/public, detected game folder",
       {"resources/public/panel.html"},
       {"public/panel.html"},
       std::nullopt,
       true,
       {"VTX_PUBLIC_DIR={app}/resources/public", "VTX_LINK_DIR={home}/Zomboid/Lua/Vantorix/link",
        "VTX_CONFIG_PATH={home}/Zomboid/Lua/Vantorix/companion-config.json"}},
      {"no panel, no game folder", {}, {"public/panel.html"}, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Shell case_shell(root.path());
    testing::ScopedEnv case_home("HOME", platform::path_to_text(case_shell.home));
    for (const std::string& file : c.panel_files) write_test_file(case_shell.app / file, "<p>");
    for (const std::string& folder : c.panel_folders)
      std::filesystem::create_directories(case_shell.app / folder);
    if (c.game_on_disk) std::filesystem::create_directories(case_shell.home / "Zomboid");
    // The environment exactly as the shell handed it over (the shell's own `env` reorders).
    case_shell.companion(std::string(kHere) +
                         "tr '\\0' '\\n' < /proc/$$/environ > \"$here/env.tmp\"\n"
                         "mv \"$here/env.tmp\" \"$here/env.txt\"\n");

    AppSettings settings;
    settings.zomboid_dir = c.stored_game;
    ASSERT_TRUE(case_shell.start(settings));
    ASSERT_TRUE(case_shell.sink->wait_for_count("companion-stopped", 1));

    std::vector<std::string> expected;
    for (std::string line : c.expected) {
      for (const auto& [mark, folder] : {std::pair{std::string("{app}"), case_shell.app},
                                         std::pair{std::string("{home}"), case_shell.home}})
        if (auto at = line.find(mark); at != std::string::npos)
          line.replace(at, mark.size(), platform::path_to_text(folder));
      expected.push_back(line);
    }
    EXPECT_EQ(companion_variables(case_shell.app / "env.txt"), expected);
  }
}

TEST_F(Supervisor, ReadyLinesSetThePanelAddressAndEveryLineIsLoggedWhole) {
  struct Case {
    std::string output;
    std::vector<std::string> announced;
  };
  const Case cases[] = {
      {"VTX_READY http://127.0.0.1:5000/panel.html\n", {"http://127.0.0.1:5000/panel.html"}},
      {"VTX_READY http://127.0.0.1:5000/panel.html\r\n", {"http://127.0.0.1:5000/panel.html"}},
      {"VTX_READY\n", {}},
      {" VTX_READY http://a/\n", {}},
      {"vtx_ready http://a/\n", {}},
      {"VTX_READYING http://a/\n", {"http://a/"}},
      {"VTX_READY\thttp://a/ http://b/\n", {"http://a/"}},
      {"VTX_READY\u00a0\u3000http://a/\u2028\n", {"http://a/"}},
      {"VTX_READY http://a/\nnoise\nVTX_READY http://b/\n", {"http://a/", "http://b/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir root;
    Shell case_shell(root.path());
    write_test_file(case_shell.app / "out.bin", c.output);
    case_shell.companion(std::string(kHere) + "cat \"$here/out.bin\"\nexec cat\n");

    ASSERT_TRUE(case_shell.start());
    ASSERT_TRUE(case_shell.sink->wait_until(
        [&](const auto& events) { return testing::log_text(events).size() >= c.output.size(); }));
    EXPECT_EQ(case_shell.sink->log_text(), c.output);
    std::vector<std::string> announced;
    for (const json& address : case_shell.sink->payloads("companion-ready"))
      announced.push_back(address.get<std::string>());
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(case_shell.state->panel_url(),
              c.announced.empty() ? std::nullopt : std::optional(c.announced.back()));
  }
}

TEST_F(Supervisor, StandardErrorGoesToLastErrorAndIsNeverAReadyLine) {
  shell.companion("echo 'VTX_READY http://err/' >&2\necho 'second' >&2\nexec cat\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-log", 2));
  EXPECT_EQ(shell.sink->log_text(), "VTX_READY http://err/\nsecond\n");
  EXPECT_EQ(shell.state->last_error(), "second\n");
  EXPECT_TRUE(shell.sink->payloads("companion-ready").empty());
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
}

TEST_F(Supervisor, InvalidUtf8BecomesReplacementCharacters) {
  shell.companion("printf 'caf\\351 \\377\\n'\nprintf 'x\\300y\\n' >&2\nexec cat\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-log", 2));
  const auto log = shell.sink->payloads("companion-log");
  EXPECT_TRUE(std::find(log.begin(), log.end(), json("caf\uFFFD \uFFFD\n")) != log.end());
  EXPECT_EQ(shell.state->last_error(), "x\uFFFDy\n");
}

TEST_F(Supervisor, ACompanionThatEndsByItselfIsNotStartedAgain) {
  shell.companion(std::string(kHere) +
                  "echo run >> \"$here/runs\"\necho 'VTX_READY http://own/'\nexit 3\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-stopped", 1));
  EXPECT_EQ(shell.sink->payloads("companion-ready"), std::vector<json>{"http://own/"});
  EXPECT_EQ(shell.sink->payloads("companion-stopped"), std::vector<json>{3});
  EXPECT_EQ(shell.sink->events().back().name, "companion-stopped");
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  EXPECT_FALSE(shell.state->has_child());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(line_count(shell.app / "runs"), 1u);
}

TEST_F(Supervisor, StartingWhileACompanionIsRecordedLaunchesNothing) {
  shell.companion(std::string(kHere) + "echo run >> \"$here/runs\"\nexec cat\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(testing::eventually([&] { return line_count(shell.app / "runs") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(line_count(shell.app / "runs"), 1u);
  EXPECT_TRUE(shell.state->has_child());
}

TEST_F(Supervisor, StopEndsTheCompanionAndItsWatchAnnouncesTheEnd) {
  shell.companion("echo \"pid $$\"\necho 'VTX_READY http://ready/'\nexec cat\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 1));
  const pid_t pid =
      std::stoi(shell.sink->payloads("companion-log").at(0).get<std::string>().substr(4));

  shell.stop();
  EXPECT_FALSE(shell.state->has_child());
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  ASSERT_TRUE(shell.sink->wait_for_count("companion-stopped", 1));
  // Ended by SIGKILL: the system gives no exit code.
  EXPECT_EQ(shell.sink->payloads("companion-stopped"), std::vector<json>{nullptr});
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(Supervisor, StopWithNoCompanionOnlyEmptiesThePanelAddress) {
  shell.stop();
  EXPECT_FALSE(shell.state->has_child());
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  EXPECT_TRUE(shell.sink->events().empty());
}

TEST_F(Supervisor, ARestartLeavesTheSuccessorAloneWhateverTheOldCompanionStillReports) {
  // The first run leaves a background job holding its output pipes, which reports a ready
  // line and an error after the successor is running, and only then lets the old
  // companion's end reach its watch. The job leaves the companion's process group, so the
  // stop does not end it.
  shell.companion(std::string(kHere) +
                  "if [ ! -e \"$here/first\" ]; then\n"
                  "  : > \"$here/first\"\n"
                  "  setsid sh -c \"touch '$here/left'; sleep 0.5;"
                  " echo 'VTX_READY http://old-late/'; echo late >&2\" &\n"
                  "  while [ ! -e \"$here/left\" ]; do sleep 0.01; done\n"
                  "  echo \"pid $$\"\n"
                  "  echo 'VTX_READY http://old/'\n"
                  "else\n"
                  "  echo 'VTX_READY http://new/'\n"
                  "fi\n"
                  "exec cat\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 1));
  ASSERT_EQ(shell.state->panel_url(), "http://old/");
  const std::string pid_line = shell.sink->payloads("companion-log").at(0).get<std::string>();
  const pid_t old_pid = std::stoi(pid_line.substr(4));

  shell.stop();
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 2));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(old_pid); }));

  // The old companion's late lines arrive; give its end a moment to follow them.
  ASSERT_TRUE(shell.sink->wait_until([](const auto& events) {
    return testing::log_text(events).find("late\n") != std::string::npos &&
           testing::log_text(events).find("old-late") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(shell.state->panel_url(), "http://new/");
  EXPECT_TRUE(shell.state->has_child());
  EXPECT_EQ(shell.sink->payloads("companion-ready"),
            (std::vector<json>{"http://old/", "http://new/"}));
  // A stop of the old companion may be announced, with no exit code (SIGKILL), but never
  // after the successor's ready event.
  bool successor_ready = false;
  for (const auto& event : shell.sink->events()) {
    if (event.name == "companion-ready" && event.payload == "http://new/") successor_ready = true;
    if (event.name == "companion-stopped") {
      EXPECT_FALSE(successor_ready);
      EXPECT_EQ(event.payload, nullptr);
    }
  }
}

TEST_F(Supervisor, WatchesOfReplacedCompanionsLeaveTheRuntimeFreeForTasks) {
  // Each companion leaves a process behind, outside its process group, that holds its
  // output pipes for a while, so the watch of every replaced companion keeps waiting for
  // the end of its streams.
  shell.companion("setsid sh -c 'echo left; exec sleep 5' &\nexec cat\n");
  const unsigned restarts = std::thread::hardware_concurrency() + 3;
  for (unsigned i = 0; i < restarts; ++i) {
    shell.stop();
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(shell.sink->wait_for_count("companion-log", i + 1));  // the job has left
  }
  // Shared: a task that only runs after the test must not touch the test's stack.
  auto ran = std::make_shared<std::promise<void>>();
  platform::spawn([ran] { ran->set_value(); });
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "no thread of the async runtime was free for a task";
}

TEST_F(Supervisor, AFailedLaunchLeavesTheStateAsItWas) {
  testing::write_test_file(shell.app / "not-executable" / "vtx-companion", "#!/bin/sh\n");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {shell.app, "no se pudo arrancar el companion: No such file or directory (os error 2)"},
      {shell.app / "not-executable",
       "no se pudo arrancar el companion: Permission denied (os error 13)"},
  };
  for (const auto& [folder, text] : cases) {
    CompanionHost host = shell.host();
    host.executable_folder = folder;
    const Status started = start_companion(host, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), text);
    EXPECT_FALSE(shell.state->has_child());
  }
  CompanionHost unknown = shell.host();
  unknown.executable_folder = fail("sin ejecutable (os error 2)");
  const Status started = start_companion(unknown, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no se encuentra el companion: sin ejecutable (os error 2)");
  EXPECT_TRUE(shell.sink->events().empty());
}

TEST_F(Supervisor, AnExecutableFolderNamedDepsLooksInItsParent) {
  std::filesystem::create_directories(shell.app / "deps");
  shell.companion("echo 'VTX_READY http://deps/'\nexec cat\n");
  CompanionHost host = shell.host();
  host.executable_folder = shell.app / "deps";
  ASSERT_TRUE(start_companion(host, {}));
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 1));
  EXPECT_EQ(shell.state->panel_url(), "http://deps/");
}

TEST_F(Supervisor, AMegabyteOnStandardErrorBeforeTheReadyLineDoesNotBlock) {
  shell.companion(
      "yes \"$(head -c 1023 /dev/zero | tr '\\0' e)\" | head -n 1024 >&2\n"
      "echo 'VTX_READY http://big/'\n"
      "exec cat\n");
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-log", 1025));
  EXPECT_EQ(shell.state->panel_url(), "http://big/");
  EXPECT_EQ(shell.state->last_error(), std::string(1023, 'e') + "\n");
}

}  // namespace
}  // namespace vantorix
