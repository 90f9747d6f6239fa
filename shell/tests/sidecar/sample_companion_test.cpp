// The sample companion, started by the supervisor from the build's bin/ folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include "system/path_text.hpp"
#include "sidecar/supervisor.hpp"
#include "support/process_support.hpp"
#include "support/temp_dir.hpp"

namespace vantorix {
namespace {

TEST(SampleCompanion, ServesItsPanelAtTheAnnouncedAddressAndEndsWhenThePanelAsks) {
  const std::filesystem::path bin = VTX_BIN_DIR;
  auto state = std::make_shared<SidecarState>();
  auto sink = std::make_shared<testing::RecordingSink>();
  // The state and the sink are shared pointers, so the test reads the same objects that the
  // supervisor fills.
  const CompanionHost host{state, sink, bin, bin, {"vtx-companion", "Vantorix"}};
  AppSettings settings;
  settings.zomboid_dir = "/juego/Zomboid";
  ASSERT_TRUE(start_companion(host, settings));
  // The ready event has to come first, since value() on the panel address below throws while none
  // is set.
  ASSERT_TRUE(sink->wait_for_count("companion-ready", 1));

  const std::string address = state->panel_url().value();
  const std::string origin = "http://127.0.0.1:";
  ASSERT_TRUE(address.starts_with(origin)) << address;
  const std::size_t path_at = address.find('/', origin.size());
  ASSERT_NE(path_at, std::string::npos);
  // stoi stops at the first character that is no digit, so "5000/panel.html" gives 5000.
  httplib::Client client("127.0.0.1", std::stoi(address.substr(origin.size())));

  const auto panel = client.Get(address.substr(path_at));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->status, 200);
  EXPECT_EQ(panel->body, testing::read_test_file(bin / "public" / "panel.html"));

  const auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  const auto folders = nlohmann::json::parse(status->body);
  EXPECT_EQ(folders["public_dir"], platform::path_to_text(bin / "public"));
  const std::filesystem::path product =
      platform::path_from_text("/juego/Zomboid") / "Lua" / "Vantorix";
  EXPECT_EQ(folders["link_dir"], platform::path_to_text(product / "link"));
  EXPECT_EQ(folders["config_path"], platform::path_to_text(product / "companion-config.json"));

  // Only the panel itself may end the companion: other pages can send neither the header
  // nor a foreign host name that resolves to the loopback address.
  const auto no_header = client.Post("/api/exit", "", "text/plain");
  // A refusal is still a response; an empty result would mean that the request itself failed, and
  // reading its status would be invalid.
  ASSERT_TRUE(no_header);
  EXPECT_EQ(no_header->status, 403);
  const auto foreign_host = client.Post(
      "/api/exit", {{"Host", "rebound.example"}, {"X-Vtx-Panel", "1"}}, "", "text/plain");
  ASSERT_TRUE(foreign_host);
  EXPECT_EQ(foreign_host->status, 421);
  // This is checked before the accepted request, so that a refused one that ended the companion
  // all the same would show.
  EXPECT_TRUE(state->has_child());

  const auto stop = client.Post("/api/exit", {{"X-Vtx-Panel", "1"}}, "", "text/plain");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200);
  ASSERT_TRUE(sink->wait_for_count("companion-stopped", 1));
  // The payload is the exit code: 0 means that the companion ended by itself in good order.
  EXPECT_EQ(sink->payloads("companion-stopped"), std::vector<nlohmann::json>{0});
  EXPECT_FALSE(state->has_child());
  EXPECT_EQ(state->panel_url(), std::nullopt);
  // Windows programs end their lines with CR LF.
  const std::string log = sink->log_text();
  EXPECT_TRUE(log.find("GET /panel.html 200\n") != std::string::npos ||
              log.find("GET /panel.html 200\r\n") != std::string::npos)
      << log;
  // With no error recorded, value_or makes the comparison fail instead of throwing.
  EXPECT_TRUE(state->last_error().value_or("").starts_with("vtx-companion: arrancando"));
}

}  // namespace
}  // namespace vantorix
