/*
 * Runs the supervisor against real child processes and judges it by two things: the events
 * recorded in a sink, and the panel address, last error and child kept in the shared state. Each
 * test first installs a scripted companion in a temporary folder, then starts it through the host,
 * which ties that folder, the state and the sink together. Output and process ends arrive
 * asynchronously, so a test waits for an event or for logged text before it reads what should
 * follow from it. Where nothing should happen, it sleeps briefly and then checks that nothing did.
 */
#include "sidecar/supervisor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "webshell/async_runtime.hpp"
#include "system/path_text.hpp"
#include "system/system_error.hpp"
#include "support/process_support.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"

namespace vantorix {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::TempDir;
using testing::write_test_file;

// A file that can't be opened counts as 0 lines, because the first getline fails. Tests can
// therefore poll a file that the companion has not written yet.
std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// One shell: its executable folder, state and recorded events. Its companion is the test
// companion, running the steps a test gives it; those that keep it running end in "wait".
class Shell {
 public:
  // host_ is built from state, sink and app, which works because members are initialised in the
  // order of their declaration and host_ is declared last. Moving it above them would copy members
  // that don't exist yet.
  explicit Shell(const std::filesystem::path& root)
      : app(root / "app"), host_{state, sink, app, app, {"vtx-companion", "Vantorix"}} {
    std::filesystem::create_directories(app);
  }
  // Ends a companion still in its "wait" step, also when a failed ASSERT has left the test early.
  ~Shell() { stop_companion(host_); }

  const CompanionHost& host() const { return host_; }
  // Has to be called before start(). A later call sets the steps for the next start, which is how
  // a test gives a successor other behaviour.
  void companion(const std::vector<std::string>& steps) {
    testing::install_test_companion(app, "vtx-companion", steps);
  }
  // With the default settings no game folder is stored.
  Status start(const AppSettings& settings = {}) { return start_companion(host_, settings); }
  void stop() { stop_companion(host_); }

  std::filesystem::path app;
  std::shared_ptr<SidecarState> state = std::make_shared<SidecarState>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

 private:
  CompanionHost host_;
};

class Supervisor : public ::testing::Test {
 protected:
  // Declared before shell and so destroyed after it: the companion is stopped before the folder it
  // runs from goes away.
  TempDir dir;
  Shell shell{dir.path()};
};

// The id in the companion's first line, "pid N".
std::uint32_t announced_pid(const RecordingSink& sink) {
  // substr(4) drops "pid " and stoul stops at the line end, so "pid 1234\n" gives 1234. at(0)
  // throws when nothing is logged yet, so callers first wait for a ready event, which their
  // companion prints after its pid line.
  return static_cast<std::uint32_t>(
      std::stoul(sink.payloads("companion-log").at(0).get<std::string>().substr(4)));
}

TEST_F(Supervisor, HandsOverThePublicAndGameFolders) {
  // Game folder detection looks in the user's profile, where the cases below need Zomboid to be
  // present or absent.
  VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE();
  enum class Base { app, profile, stored };
  struct Expected {
    const char* name;
    Base base;
    const char* below;  // joined to the base folder
  };
  struct Case {
    const char* name;
    std::vector<std::string> panel_files;    // under the executable's folder
    std::vector<std::string> panel_folders;  // folders named panel.html do not count
    std::optional<std::string> stored_game;
    bool game_on_disk;  // the profile holds Zomboid
    std::vector<Expected> expected;
  };
  // A stored folder is used without a look at the disk. The first case also puts Zomboid in the
  // profile, so the stored one has to win although it does not exist.
  const std::string stored = "/nowhere/Zomboid";
  // The second case makes public/panel.html a folder, which must send the search on to
  // resources/public. In the third neither folder is found, and then no variable at all is handed
  // over, not even an empty one.
  const Case cases[] = {
      {"public first, stored game folder that does not exist",
       {"public/panel.html", "resources/public/panel.html"},
       {},
       stored,
       true,
       {{"VTX_PUBLIC_DIR", Base::app, "public"},
        {"VTX_LINK_DIR", Base::stored, "Lua/Vantorix/link"},
        {"VTX_CONFIG_PATH", Base::stored, "Lua/Vantorix/companion-config.json"}}},
      {"resources/public, detected game folder",
       {"resources/public/panel.html"},
       {"public/panel.html"},
       std::nullopt,
       true,
       {{"VTX_PUBLIC_DIR", Base::app, "resources/public"},
        {"VTX_LINK_DIR", Base::profile, "Zomboid/Lua/Vantorix/link"},
        {"VTX_CONFIG_PATH", Base::profile, "Zomboid/Lua/Vantorix/companion-config.json"}}},
      {"no panel, no game folder", {}, {"public/panel.html"}, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Shell case_shell(root.path());
    const testing::UserFolders user;
    for (const std::string& file : c.panel_files) write_test_file(case_shell.app / file, "<p>");
    for (const std::string& folder : c.panel_folders)
      std::filesystem::create_directories(case_shell.app / folder);
    if (c.game_on_disk) std::filesystem::create_directories(user.profile() / "Zomboid");
    case_shell.companion({"env:env.txt"});

    AppSettings settings;
    settings.zomboid_dir = c.stored_game;
    ASSERT_TRUE(case_shell.start(settings));
    // These steps have no "wait", so the companion ends by itself, and env.txt is complete once
    // its end is announced.
    ASSERT_TRUE(case_shell.sink->wait_for_count("companion-stopped", 1));

    std::vector<std::string> expected;
    for (const Expected& e : c.expected) {
      const fs::path base = e.base == Base::app       ? case_shell.app
                            : e.base == Base::profile ? user.profile()
                                                      : platform::path_from_text(stored);
      // make_preferred turns the slashes of the table into backslashes on Windows, as in
      // Lua\Vantorix\link, since the variables are compared as text.
      expected.push_back(std::string(e.name) + "=" +
                         platform::path_to_text(base / fs::path(e.below).make_preferred()));
    }
    // The environment exactly as the shell handed it over, in its order.
    EXPECT_EQ(testing::companion_variables(case_shell.app / "env.txt"), expected);
  }
}

TEST_F(Supervisor, ReadyLinesSetThePanelAddressAndEveryLineIsLoggedWhole) {
  struct Case {
    std::string output;
    std::vector<std::string> announced;
  };
  // The marker is matched as a prefix at the very start of the line and with its case, so
  // "VTX_READYING" counts but a leading space does not. The address is the next word after white
  // space, Unicode spaces included, and whatever follows it is dropped. Without such a word
  // nothing is announced.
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
      // Only a change of address is announced.
      {"VTX_READY http://a/\nVTX_READY  http://a/ x\nVTX_READY http://b/\nVTX_READY http://a/\n",
       {"http://a/", "http://b/", "http://a/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir root;
    Shell case_shell(root.path());
    write_test_file(case_shell.app / "out.bin", c.output);
    case_shell.companion({"out:out.bin", "wait"});

    ASSERT_TRUE(case_shell.start());
    // Waiting for the length of the whole output covers lines that are not ready lines too. The
    // announcements are read right after this, so the test relies on an address being announced no
    // later than its line is logged.
    ASSERT_TRUE(case_shell.sink->wait_until(
        [&](const auto& events) { return testing::log_text(events).size() >= c.output.size(); }));
    EXPECT_EQ(case_shell.sink->log_text(), c.output);
    std::vector<std::string> announced;
    for (const json& address : case_shell.sink->payloads("companion-ready"))
      announced.push_back(address.get<std::string>());
    EXPECT_EQ(announced, c.announced);
    // The state holds the latest address. In the last case the lines name a, a, b and a: the
    // repeated a is not announced, but the return to a is.
    EXPECT_EQ(case_shell.state->panel_url(),
              c.announced.empty() ? std::nullopt : std::optional(c.announced.back()));
  }
}

TEST_F(Supervisor, StandardErrorGoesToLastErrorAndIsNeverAReadyLine) {
  write_test_file(shell.app / "err.bin", "VTX_READY http://err/\nsecond\n");
  shell.companion({"err:err.bin", "wait"});
  ASSERT_TRUE(shell.start());
  // Each line is one log event. The second also replaces the first in last_error, which keeps a
  // single line and not the whole stream.
  ASSERT_TRUE(shell.sink->wait_for_count("companion-log", 2));
  EXPECT_EQ(shell.sink->log_text(), "VTX_READY http://err/\nsecond\n");
  EXPECT_EQ(shell.state->last_error(), "second\n");
  EXPECT_TRUE(shell.sink->payloads("companion-ready").empty());
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
}

TEST_F(Supervisor, InvalidUtf8BecomesReplacementCharacters) {
  // None of these bytes forms a valid sequence where it stands, and each one becomes its own
  // U+FFFD while the text around it is kept.
  write_test_file(shell.app / "out.bin", "caf\xE9 \xFF\n");
  write_test_file(shell.app / "err.bin", "x\xC0y\n");
  shell.companion({"out:out.bin", "err:err.bin", "wait"});
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-log", 2));
  const auto log = shell.sink->payloads("companion-log");
  // The two streams come through separate pipes, so the order of their log events is not fixed and
  // the line is searched for.
  EXPECT_TRUE(std::find(log.begin(), log.end(), json("caf\uFFFD \uFFFD\n")) != log.end());
  EXPECT_EQ(shell.state->last_error(), "x\uFFFDy\n");
}

TEST_F(Supervisor, ACompanionThatEndsByItselfIsNotStartedAgain) {
  // Each run adds a line to "runs", which makes a second launch visible even if it ended at once.
  shell.companion({"note:runs", "say:VTX_READY http://own/", "exit:3"});
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-stopped", 1));
  EXPECT_EQ(shell.sink->payloads("companion-ready"), std::vector<json>{"http://own/"});
  EXPECT_EQ(shell.sink->payloads("companion-stopped"), std::vector<json>{3});
  // The end is announced last, after the events for the companion's output, so a listener never
  // gets a ready event from a companion already reported as stopped.
  EXPECT_EQ(shell.sink->events().back().name, "companion-stopped");
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  EXPECT_FALSE(shell.state->has_child());
  // A restart that must not happen can't be waited for; the pause gives a wrong one time to add
  // its line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(line_count(shell.app / "runs"), 1u);
}

TEST_F(Supervisor, StartingWhileACompanionIsRecordedLaunchesNothing) {
  shell.companion({"note:runs", "wait"});
  ASSERT_TRUE(shell.start());
  // The second start reports success although it launches nothing: a companion already recorded is
  // no error.
  ASSERT_TRUE(shell.start());
  // The companion writes its line some time after start() returns, so the first one is awaited
  // before the pause that looks for a second.
  ASSERT_TRUE(testing::eventually([&] { return line_count(shell.app / "runs") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(line_count(shell.app / "runs"), 1u);
  EXPECT_TRUE(shell.state->has_child());
}

TEST_F(Supervisor, StopEndsTheCompanionAndItsWatchAnnouncesTheEnd) {
  shell.companion({"say:pid {pid}", "say:VTX_READY http://ready/", "wait"});
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 1));
  // Read before the stop, while the companion is known to have printed its pid line ahead of the
  // ready line.
  const std::uint32_t pid = announced_pid(*shell.sink);

  shell.stop();
  // The child and the address are gone as soon as stop() returns, whereas the stopped event comes
  // later, from the watch, and has to be awaited.
  EXPECT_FALSE(shell.state->has_child());
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  ASSERT_TRUE(shell.sink->wait_for_count("companion-stopped", 1));
  EXPECT_EQ(shell.sink->payloads("companion-stopped"),
            std::vector<json>{testing::killed_exit_payload()});
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(Supervisor, StopWithNoCompanionOnlyEmptiesThePanelAddress) {
  shell.stop();
  EXPECT_FALSE(shell.state->has_child());
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  // With no child there is no watch, so no end is announced.
  EXPECT_TRUE(shell.sink->events().empty());
}

TEST_F(Supervisor, ARestartLeavesTheSuccessorAloneWhateverTheOldCompanionStillReports) {
  // The first run leaves a helper holding its output pipes, which reports a ready line and
  // an error after the successor is running, and only then lets the old companion's end
  // reach its watch. The helper is outside what a stop ends (on Linux it leaves the
  // companion's process group).
  write_test_file(shell.app / "late.txt", "late\n");
  // The 500 ms leave time to stop the old companion and start its successor before the late lines
  // are written. "touch:left" signals that the helper is running.
  write_test_file(shell.app / "helper",
                  "touch:left\nsleep:500\nsay:VTX_READY http://old-late/\nerr:late.txt\n");
  // "wait-for:left" holds back the ready line until the helper runs. Otherwise the stop below
  // could come before there is a helper to hold the pipes.
  shell.companion({"detach:helper", "wait-for:left", "say:pid {pid}", "say:VTX_READY http://old/",
                   "wait"});
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 1));
  ASSERT_EQ(shell.state->panel_url(), "http://old/");
  const std::uint32_t old_pid = announced_pid(*shell.sink);

  shell.stop();
  EXPECT_EQ(shell.state->panel_url(), std::nullopt);
  // Installed only after the stop, so the first companion has already read its own steps.
  shell.companion({"say:VTX_READY http://new/", "wait"});
  ASSERT_TRUE(shell.start());
  // The count covers the whole life of the sink: one event of the old companion and one of the
  // new.
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 2));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(old_pid); }));

  // The old companion's late lines arrive; give its end a moment to follow them.
  ASSERT_TRUE(shell.sink->wait_until([](const auto& events) {
    // The late lines travel on different pipes and may arrive in either order, so both are
    // awaited.
    return testing::log_text(events).find("late\n") != std::string::npos &&
           testing::log_text(events).find("old-late") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(shell.state->panel_url(), "http://new/");
  EXPECT_TRUE(shell.state->has_child());
  // The old companion's late address is logged but not announced, and it does not replace the
  // successor's in the state.
  EXPECT_EQ(shell.sink->payloads("companion-ready"),
            (std::vector<json>{"http://old/", "http://new/"}));
  // A stop of the old companion may be announced, as ended by force, but never after the
  // successor's ready event.
  bool successor_ready = false;
  // The events are walked in the order they were recorded, and the flag turns true at the
  // successor's ready event, after which a stopped event is an error.
  for (const auto& event : shell.sink->events()) {
    if (event.name == "companion-ready" && event.payload == "http://new/") successor_ready = true;
    if (event.name == "companion-stopped") {
      EXPECT_FALSE(successor_ready);
      EXPECT_EQ(event.payload, testing::killed_exit_payload());
    }
  }
}

TEST_F(Supervisor, WatchesOfReplacedCompanionsLeaveTheRuntimeFreeForTasks) {
  // Each companion leaves a helper behind, outside what a stop ends, that holds its output
  // pipes for a while, so the watch of every replaced companion keeps waiting for the end
  // of its streams.
  write_test_file(shell.app / "helper", "say:left\nsleep:5000\n");
  shell.companion({"detach:helper", "wait"});
  // If each watch held a worker, this many would use up a pool with one worker per processor. With
  // 8 processors there are 11 starts, of which 10 companions get replaced, as the first stop finds
  // none.
  const unsigned restarts = std::thread::hardware_concurrency() + 3;
  for (unsigned i = 0; i < restarts; ++i) {
    shell.stop();
    ASSERT_TRUE(shell.start());
    // Each helper prints one line, so round i ends with i + 1 log events. Without this wait the
    // next stop could end a companion before its helper has left.
    ASSERT_TRUE(shell.sink->wait_for_count("companion-log", i + 1));  // the job has left
  }
  // Shared: a task that only runs after the test must not touch the test's stack.
  auto ran = std::make_shared<std::promise<void>>();
  platform::spawn([ran] { ran->set_value(); });
  // The limit is shorter than the 5 seconds the last helper sleeps after its line, so the task has
  // to run while pipes are still held open.
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "no thread of the async runtime was free for a task";
}

TEST_F(Supervisor, AFailedLaunchLeavesTheStateAsItWas) {
  // A file that is no program: text without the right to run on Linux, text named as a
  // program on Windows.
#ifdef _WIN32
  const int not_found = ERROR_FILE_NOT_FOUND, not_a_program = ERROR_BAD_EXE_FORMAT;
  const char* program = "vtx-companion.exe";
#else
  const int not_found = ENOENT, not_a_program = EACCES;
  const char* program = "vtx-companion";
#endif
  // The file has the name the supervisor looks for, so this launch gets past the search and fails
  // in the system with another code than a missing file.
  testing::write_test_file(shell.app / "not-a-program" / program, "no program\n");
  const std::pair<std::filesystem::path, int> cases[] = {
      {shell.app, not_found},
      {shell.app / "not-a-program", not_a_program},
  };
  for (const auto& [folder, code] : cases) {
    const std::string text = "no se pudo arrancar el companion: " + platform::os_error_text(code);
    // The copy shares the state and the sink with the shell, so any trace of a failed start would
    // show there.
    CompanionHost host = shell.host();
    host.executable_folder = folder;
    const Status started = start_companion(host, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), text);
    EXPECT_FALSE(shell.state->has_child());
  }
  CompanionHost unknown = shell.host();
  // The executable's folder can itself be an error. The start then passes on its text behind a
  // different prefix, with no attempt to launch.
  unknown.executable_folder = fail("sin ejecutable (os error 2)");
  const Status started = start_companion(unknown, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no se encuentra el companion: sin ejecutable (os error 2)");
  // None of the three failed starts may announce anything, neither a log line nor an end.
  EXPECT_TRUE(shell.sink->events().empty());
}

TEST_F(Supervisor, AnExecutableFolderNamedDepsLooksInItsParent) {
  std::filesystem::create_directories(shell.app / "deps");
  // The companion is installed in the parent only; a search in "deps" itself would find nothing
  // and the start would fail.
  shell.companion({"say:VTX_READY http://deps/", "wait"});
  CompanionHost host = shell.host();
  host.executable_folder = shell.app / "deps";
  ASSERT_TRUE(start_companion(host, {}));
  ASSERT_TRUE(shell.sink->wait_for_count("companion-ready", 1));
  EXPECT_EQ(shell.state->panel_url(), "http://deps/");
}

TEST_F(Supervisor, AMegabyteOnStandardErrorBeforeTheReadyLineDoesNotBlock) {
  std::string megabyte;
  // Each line is 1023 letters and a line end, 1024 bytes, which makes 1,048,576 bytes in all. That
  // is far more than a pipe buffers by default, so the companion would hang before its ready line
  // if standard error were not read all the while.
  for (int i = 0; i < 1024; ++i) megabyte += std::string(1023, 'e') + "\n";
  write_test_file(shell.app / "big.txt", megabyte);
  shell.companion({"err:big.txt", "say:VTX_READY http://big/", "wait"});
  ASSERT_TRUE(shell.start());
  // 1024 error lines and the ready line.
  ASSERT_TRUE(shell.sink->wait_for_count("companion-log", 1025));
  EXPECT_EQ(shell.state->panel_url(), "http://big/");
  EXPECT_EQ(shell.state->last_error(), std::string(1023, 'e') + "\n");
}

}  // namespace
}  // namespace vantorix
