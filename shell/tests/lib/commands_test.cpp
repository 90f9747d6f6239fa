#include "lib/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "lib/lifecycle.hpp"
#include "modupdate/download.hpp"
#include "modupdate/mod_test_config.hpp"
#include "system/file_lock.hpp"
#include "support/page_double.hpp"
#include "system/path_text.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/sidecar_state.hpp"
#include "support/busy_runtime.hpp"
#include "support/folder_snapshot.hpp"
#include "support/https_test_server.hpp"
#include "support/process_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"
#include "support/zip_builder.hpp"

namespace vantorix::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using platform::path_to_text;
using testing::BridgeUnderTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::folder_snapshot;
using testing::TempDir;

constexpr std::string_view kLaunchFailed = "no se pudo arrancar el companion: ";

bool running(std::uint32_t pid) { return !testing::process_gone(pid); }

bool ended(std::uint32_t pid) {
  return testing::eventually([pid] { return testing::process_gone(pid); });
}

// The shell as the platform assembles it, without the window: SidecarState, the
// dispatcher and the bridge, with the page played by the test.
class Shell {
 public:
  Shell(const fs::path& app_folder, modupdate::ModUpdateConfig config)
      : app(page.bridge, app_folder) {
    app.states().manage(std::make_shared<SidecarState>());
    page.bridge->set_command_handler(
        [this, dispatch = command_dispatcher(std::move(config))](
            std::string_view name, const json& args, platform::Responder responder) {
          return dispatch(app, name, args, responder);
        });
    page.hello();
    start_up(app);
  }
  ~Shell() { on_run_event(app, platform::RunEvent::Exit); }

  SidecarState& sidecar() { return *app.states().get<SidecarState>(); }

  BridgeUnderTest page;
  platform::AppHandle app;
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE();
    user.emplace();
    home = user->profile();
    settings_file = user->settings_folder() / "settings.json";
    fs::create_directories(app_folder);
  }

  // Each launch notes its process id, announces a panel address of its own and then waits
  // until it is ended.
  fs::path install_companion() {
    return testing::install_test_companion(
        app_folder, "vtx-companion",
        {"note:launches", "say:VTX_READY http://127.0.0.1:9/panel-{pid}", "wait"});
  }
  Shell& start(modupdate::ModUpdateConfig config = testing::mod_test_config(testing::closed_port_url())) {
    shell = std::make_unique<Shell>(app_folder, std::move(config));
    return *shell;
  }
  // Starts the shell with `mods` as its mods folder and a manifest on `server` that names
  // /files/mod.zip there as version 2.0 with the digest of `archive`.
  Shell& start_with_mod(testing::HttpsTestServer& server, const std::string& archive,
                        const fs::path& mods) {
    server.serve("/vantorix/mod.json", json{{"version", "2.0"},
                                            {"url", server.url("/files/mod.zip")},
                                            {"sha256", modupdate::sha256_hex(archive)}}
                                           .dump());
    EXPECT_TRUE(write_settings(app_settings_folder(),
                               {.mods_dir = path_to_text(mods), .zomboid_dir = {}, .port = {}}));
    return start(testing::mod_test_config(server.base_url(), server.http_options()));
  }
  // The process ids of the companions launched so far, waiting for `count` of them.
  std::vector<std::uint32_t> launches(std::size_t count) {
    std::vector<std::uint32_t> pids;
    for (int i = 0; i < 500; ++i) {
      pids.clear();
      std::ifstream in(app_folder / "launches");
      for (std::uint32_t pid; in >> pid;) pids.push_back(pid);
      if (pids.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pids;
  }
  ordered_json call(const std::string& cmd, const json& args = json::object()) {
    return shell->page.call(cmd, args);
  }

  TempDir dir;
  fs::path app_folder = dir / "app";
  std::optional<testing::UserFolders> user;
  fs::path home;  // the user's profile
  fs::path settings_file;
  std::unique_ptr<Shell> shell;
};

TEST_F(Commands, GetSettingsOnAFirstRunAnswersEveryKeyAsNull) {
  start();
  const auto answer = call("get_settings");
  EXPECT_EQ(answer["kind"], "resolve");
  EXPECT_EQ(answer["value"].dump(),
            R"({"modsDir":null,"port":null,"resolvedModsDir":null,"resolvedZomboidDir":null,)"
            R"("zomboidDir":null})");
  EXPECT_FALSE(fs::exists(settings_file));
}

TEST_F(Commands, GetSettingsShowsStoredFoldersAsTheyAreAndResolvesTheRest) {
  fs::create_directories(home / "Zomboid");
  ASSERT_TRUE(write_settings(app_settings_folder(), {.mods_dir = "/no/such/mods", .zomboid_dir = {}, .port = 8080}));
  start();

  ordered_json expected;
  expected["modsDir"] = "/no/such/mods";
  expected["port"] = 8080;
  expected["resolvedModsDir"] = "/no/such/mods";
  expected["resolvedZomboidDir"] = path_to_text(home / "Zomboid");
  expected["zomboidDir"] = nullptr;
  EXPECT_EQ(call("get_settings")["value"].dump(), expected.dump());
}

#ifndef _WIN32
// Only Linux names folders with bytes that are not UTF-8 (on Windows the profile folder is
// the system's own, and unpaired surrogates are the path tests' business).
TEST_F(Commands, AProfileFolderNameThatIsNotUtf8IsShownWithReplacementCharacters) {
  const fs::path odd_home = dir / "h\xff";
  fs::create_directories(odd_home / "Zomboid");
  testing::ScopedEnv odd_home_env("HOME", odd_home.string());
  start();
  EXPECT_EQ(call("get_settings")["value"]["resolvedZomboidDir"],
            (dir / "h\xEF\xBF\xBD" / "Zomboid").string());
}
#endif

TEST_F(Commands, SaveSettingsRefusesArgumentsOfAnotherTypeBeforeAnythingRuns) {
  install_companion();
  start();
  const std::uint32_t companion = launches(1).at(0);
  const std::pair<const char*, json> cases[] = {
      {"modsDir", 5},          {"modsDir", true},   {"modsDir", json::array({"/m"})},
      {"modsDir", {{"a", 1}}}, {"zomboidDir", 1.5},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key + (": " + value.dump()));
    json args = {{"modsDir", "/m"}, {"zomboidDir", "/z"}};
    args[key] = value;
    const auto answer = call("save_settings", args);
    EXPECT_EQ(answer["kind"], "reject");
    EXPECT_THAT(answer["error"].get<std::string>(),
                StartsWith(std::string("invalid args `") + key + "` for command `save_settings`"));
  }
  EXPECT_FALSE(fs::exists(settings_file));
  EXPECT_EQ(call("get_settings")["value"]["modsDir"], nullptr);
  EXPECT_EQ(launches(1).size(), 1u);
  EXPECT_TRUE(running(companion));
}

TEST_F(Commands, SaveSettingsStoresBothFoldersKeepsThePortAndRestartsTheCompanion) {
  install_companion();
  fs::create_directories(home / "Zomboid");
  ASSERT_TRUE(write_settings(app_settings_folder(), {.mods_dir = "/old/mods", .zomboid_dir = {}, .port = 8080}));
  start();
  const std::uint32_t first = launches(1).at(0);

  const auto answer =
      call("save_settings", {{"modsDir", "   "}, {"zomboidDir", "/games/Zomboid"}, {"x", 1}});
  EXPECT_EQ(answer["kind"], "resolve");
  EXPECT_EQ(answer["value"], nullptr);

  EXPECT_EQ(parse_settings(testing::read_test_file(settings_file)),
            (AppSettings{.mods_dir = {}, .zomboid_dir = "/games/Zomboid", .port = 8080}));
  const auto view = call("get_settings")["value"];
  EXPECT_EQ(view["modsDir"], nullptr);
  EXPECT_EQ(view["port"], 8080);
  // The mods folder follows the detected game folder, not the stored one.
  EXPECT_EQ(view["resolvedModsDir"], path_to_text(home / "Zomboid" / "mods"));
  EXPECT_EQ(view["resolvedZomboidDir"], "/games/Zomboid");

  EXPECT_EQ(launches(2).size(), 2u);
  EXPECT_TRUE(ended(first));
}

TEST_F(Commands, SaveSettingsThatCannotBeWrittenRejectsAndLeavesTheCompanionRunning) {
  install_companion();
  start();
  const std::uint32_t companion = launches(1).at(0);
  // A file stands where the settings folder would be created.
  testing::write_test_file(user->settings_folder(), "");

  const auto answer = call("save_settings", {{"modsDir", "/m"}});
  EXPECT_EQ(answer["kind"], "reject");
  EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("(os error "));
  // The new values are in memory all the same.
  EXPECT_EQ(call("get_settings")["value"]["modsDir"], "/m");
  EXPECT_EQ(launches(1).size(), 1u);
  EXPECT_TRUE(running(companion));
}

TEST_F(Commands, RestartCompanionEndsThePreviousCompanionEachTime) {
  install_companion();
  start();
  // Each companion notes itself before the next restart, so that every launch is seen.
  launches(1);
  EXPECT_EQ(call("restart_companion")["value"], nullptr);
  launches(2);
  EXPECT_EQ(call("restart_companion")["value"], nullptr);
  const auto pids = launches(3);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(ended(pids[0]));
  EXPECT_TRUE(ended(pids[1]));
  EXPECT_TRUE(running(pids[2]));
}

TEST_F(Commands, CompanionUrlIsThePanelAddressUntilTheShellExits) {
  install_companion();
  Shell& shell = start();
  shell.page.call("__listen", {{"event", "companion-ready"}});
  shell.page.call("__listen", {{"event", "companion-stopped"}});
  const std::uint32_t companion = launches(1).at(0);
  ASSERT_TRUE(shell.page.main.run_until([&] { return !shell.page.received("event").empty(); }));
  const auto ready = shell.page.received("event").at(0);
  EXPECT_EQ(ready["event"], "companion-ready");
  EXPECT_EQ(ready["payload"], "http://127.0.0.1:9/panel-" + std::to_string(companion));
  EXPECT_EQ(call("companion_url")["value"], ready["payload"]);
  EXPECT_EQ(call("companion_running")["value"], true);

  // Both exit events end the companion; the second finds nothing left to end.
  on_run_event(shell.app, platform::RunEvent::ExitRequested);
  EXPECT_EQ(call("companion_url")["value"], nullptr);
  EXPECT_EQ(call("companion_running")["value"], false);
  EXPECT_TRUE(ended(companion));
  on_run_event(shell.app, platform::RunEvent::Exit);
  ASSERT_TRUE(shell.page.main.run_until([&] { return shell.page.received("event").size() == 2; }));
  const auto stopped = shell.page.received("event").at(1);
  EXPECT_EQ(stopped["event"], "companion-stopped");
  EXPECT_EQ(stopped["payload"], testing::killed_exit_payload());
}

TEST_F(Commands, ACompanionThatCannotBeLaunchedIsReportedAndCanBeStartedLater) {
  Shell& shell = start();
  ASSERT_TRUE(shell.sidecar().last_error());
  EXPECT_THAT(*shell.sidecar().last_error(), StartsWith(kLaunchFailed));
  EXPECT_EQ(call("companion_url")["value"], nullptr);
  // No event says so: the page asks.
  EXPECT_EQ(call("companion_running")["value"], false);
  EXPECT_THAT(call("restart_companion")["error"].get<std::string>(), StartsWith(kLaunchFailed));

  const fs::path program = install_companion();
  EXPECT_EQ(call("restart_companion")["kind"], "resolve");
  EXPECT_EQ(call("companion_running")["value"], true);
  const std::uint32_t companion = launches(1).at(0);

  // Gone again (moved away: Windows keeps a running program's file): the running
  // companion is ended all the same.
  fs::rename(program, app_folder / "moved-away");
  EXPECT_THAT(call("restart_companion")["error"].get<std::string>(), StartsWith(kLaunchFailed));
  EXPECT_TRUE(ended(companion));
}

TEST_F(Commands, ModCommandsRunOnTheAsyncRuntimeAndAnswerOnTheMainThread) {
  testing::HttpsTestServer server;
  const std::string archive = testing::make_zip({{"Vantorix/42/mod.info", "modversion=2.0\n"}});
  server.serve("/files/mod.zip", archive);
  const fs::path mods = dir / "mods";
  Shell& shell = start_with_mod(server, archive, mods);

  const auto status = call("mod_status")["value"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "available", "notes", "update_available",
                                            "mods_dir", "error"}));
  EXPECT_EQ(status["available"], "2.0");
  EXPECT_EQ(status["update_available"], true);

  EXPECT_EQ(call("install_mod")["value"], "2.0");
  EXPECT_TRUE(fs::is_regular_file(mods / "Vantorix" / "42" / "mod.info"));
  EXPECT_TRUE(shell.page.main.posted_from_another_thread());

  server.serve("/files/mod.zip", "not the archive");
  const auto failed = call("install_mod");
  EXPECT_EQ(failed["kind"], "reject");
  EXPECT_TRUE(failed["error"].is_string());
}

TEST_F(Commands, CancelInstallStopsTheInstallationThatThePageFollows) {
  testing::HttpsTestServer server;
  std::string media(1 << 20, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7919 % 251);
  const std::string archive = testing::make_zip(
      {{"Vantorix/42/mod.info", "modversion=2.0\n"}, {"Vantorix/media.bin", media, ZIP_CM_STORE}});
  // A slow line: the download alone would take about four seconds.
  server.serve_flaky("/files/mod.zip", {.body = archive, .rate = archive.size() / 4});
  const fs::path mods = dir / "mods";
  Shell& shell = start_with_mod(server, archive, mods);

  // With nothing under way a cancel does nothing, and the next installation is not stopped.
  EXPECT_EQ(call("cancel_install")["value"], nullptr);
  EXPECT_EQ(call("__listen", {{"event", "mod-install-progress"}})["kind"], "resolve");
  shell.page.post(1000, "install_mod", json::object());
  const auto downloading = [&] {
    for (const auto& event : shell.page.received("event"))
      if (event["payload"]["phase"] == "download" && event["payload"]["received"] > 0)
        return true;
    return false;
  };
  ASSERT_TRUE(shell.page.main.run_until(downloading));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("cancel_install")["value"], nullptr);
  ordered_json answer;
  ASSERT_TRUE(shell.page.main.run_until([&] {
    for (const auto& message : shell.page.page.received)
      if (message.contains("id") && message["id"] == 1000) answer = message;
    return !answer.is_null();
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(answer["error"], "instalacion cancelada");
  EXPECT_FALSE(fs::exists(mods / "Vantorix"));
  // Within the phase, at most about ten reports a second reached the page.
  const auto events = shell.page.received("event");
  EXPECT_LE(events.size(), 12u);
  EXPECT_EQ(events[0]["payload"], (json{{"phase", "download"}, {"received", 0}, {"total", nullptr},
                                        {"retry", nullptr}, {"waiting", false},
                                        {"changes_only", false}}));
}

// Installations held up at each step where a player may lose patience. The cancel reaches
// each within about a second, whether the installation runs yet or not, and the mods folder
// stays as it was.
TEST_F(Commands, CancelEndsTheInstallationFromWhicheverStepItIsIn) {
  testing::HttpsTestServer server;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  // The lock file that installations leave, whichever step they reached.
  ASSERT_TRUE(platform::FileLock::acquire(mods / ".Vantorix.lock"));
  std::string media(1 << 20, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7919 % 251);
  const std::string small = testing::make_zip(
      {{"Vantorix/42/mod.info", "modversion=2.0\n"}, {"Vantorix/media.bin", media, ZIP_CM_STORE}});
  // Twenty thousand entries, nearly all folders five levels deep: the unpack spends its time
  // making folders before it writes a file.
  std::vector<testing::ZipEntry> deep{{"Vantorix/42/mod.info", "modversion=2.0\n"}};
  for (int i = 1; i < 20'000; ++i)
    deep.push_back({"Vantorix/tree/" + std::to_string(i) + "/a/b/c/d/", ""});
  const std::string folders = testing::make_zip(deep);

  // Publishes `archive` as version 2.0, the manifest and the archive sent at the rates given
  // (bytes a second; 0: at once).
  const auto publish = [&](const std::string& archive, std::uint64_t manifest_rate,
                           std::uint64_t archive_rate) {
    const std::string manifest = json{{"version", "2.0"},
                                      {"url", server.url("/files/mod.zip")},
                                      {"sha256", modupdate::sha256_hex(archive)}}
                                     .dump();
    server.serve_flaky("/vantorix/mod.json", {.body = manifest, .rate = manifest_rate});
    server.serve_flaky("/files/mod.zip", {.body = archive, .rate = archive_rate});
  };
  Shell& shell = start_with_mod(server, small, mods);
  ASSERT_EQ(call("__listen", {{"event", "mod-install-progress"}})["kind"], "resolve");

  // What holds the installation up; it lets go when the returned function is called.
  using HoldUp = std::function<std::function<void()>()>;
  struct Case {
    std::string what;
    HoldUp hold_up;
    std::chrono::milliseconds delay;  // from the request (or the phase's start) to the cancel
    std::string phase;                // "": counted from the request
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"a manifest sent at two bytes a second",
       [&] {
         publish(small, 2, 0);
         return std::function<void()>(nothing);
       },
       std::chrono::milliseconds(500), ""},
      {"a request queued behind a full pool of workers",
       [&] {
         // A slow line: the download alone would take about four seconds.
         publish(small, 0, small.size() / 4);
         auto busy = std::make_shared<testing::BusyRuntime>();
         return std::function<void()>([busy] { busy->release(); });
       },
       std::chrono::milliseconds(300), ""},
      {"the unpack making folders",
       [&] {
         publish(folders, 0, 0);
         return std::function<void()>(nothing);
       },
       std::chrono::milliseconds(200), "unpack"},
      {"the wait for another installation into the same folder",
       [&] {
         publish(small, 0, 0);
         auto held = std::make_shared<std::optional<platform::FileLock>>(
             platform::FileLock::acquire(mods / ".Vantorix.lock").value());
         return std::function<void()>([held] { held->reset(); });
       },
       std::chrono::milliseconds(500), ""},
  };
  std::int64_t id = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = folder_snapshot(mods);
    const auto release = c.hold_up();
    const std::size_t events_before = shell.page.received("event").size();
    shell.page.post(++id, "install_mod", json::object());
    ordered_json answer;
    const auto answered = [&] {
      for (const auto& message : shell.page.page.received)
        if (message.contains("id") && message["id"] == id) answer = message;
      return !answer.is_null();
    };
    if (!c.phase.empty()) {
      ASSERT_TRUE(shell.page.main.run_until([&] {
        const auto events = shell.page.received("event");
        for (std::size_t i = events_before; i < events.size(); ++i)
          if (events[i]["payload"]["phase"] == c.phase) return true;
        return false;
      }));
    }
    shell.page.main.run_until([] { return false; }, c.delay);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call("cancel_install")["value"], nullptr);
    // Whatever held the installation up lets go after a while, so that a lost cancel shows
    // as a late answer, not as a test that never ends.
    if (!shell.page.main.run_until(answered, std::chrono::seconds(10))) release();
    ASSERT_TRUE(shell.page.main.run_until(answered, std::chrono::seconds(120)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    release();
    std::cout << "[ figure ] " << c.what << ": answered " << took.count()
              << " ms after the cancel\n";
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(answer["error"], "instalacion cancelada");
    // What the installation unpacked is thrown away after the answer, in the background.
    testing::eventually([&] { return folder_snapshot(mods) == before; }, std::chrono::minutes(2));
    EXPECT_EQ(folder_snapshot(mods), before);
  }
}

TEST_F(Commands, OnlyTheCommandNamesInTheirExactCaseAreCommands) {
  start();
  for (const char* name :
       {"Get_Settings", "GET_SETTINGS", "get_settings ", "getSettings", "install-mod",
        "companionRunning", "Cancel_Install", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name)["error"], std::string("unknown command: ") + name);
  }
}

}  // namespace
}  // namespace vantorix::app
