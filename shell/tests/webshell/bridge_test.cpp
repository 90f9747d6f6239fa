/*
 * Plays the page's side of the bridge: JSON messages go in, and the answers and events that reach
 * the page double are checked. hello() comes first, because it obtains the token that later
 * messages must carry. A call then runs through the command handler or a named facility, which
 * answers through its Responder. Events, and answers not given on the main thread, wait in the
 * queue of shell.main, so tests call run_pending() before they count what arrived.
 * shell.page.received keeps growing through a test and includes the token itself.
 */
#include "webshell/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/page_double.hpp"

namespace vantorix::platform {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::BridgeUnderTest;

TEST(Bridge, HandsTheTokenOnlyToTheShellsOwnTopLevelPage) {
  struct Case {
    const char* url;
    bool answered;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"http://127.0.0.1:41234/panel.html", false},
      {"app://localhost.example.com/index.html", false},
      {"app://localhostx/index.html", false},
      {"app://localhost", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh bridge for each address, so a token handed out in one case cannot count for the
    // next.
    BridgeUnderTest shell;
    shell.page.url = c.url;
    const std::string token = shell.hello();
    EXPECT_EQ(!token.empty(), c.answered);
    if (c.answered) {  // 64 lowercase hexadecimal digits
      EXPECT_EQ(token.size(), 64u) << token;
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
  }
}

TEST(Bridge, DropsMessagesWithoutTheRightTokenUnanswered) {
  BridgeUnderTest shell;
  const std::string token = shell.hello();
  bool ran = false;
  shell.bridge->set_command_handler([&](std::string_view, const json&, Responder responder) {
    ran = true;
    responder.resolve(nullptr);
    return true;
  });
  // One digit changes while length and alphabet stay right, so only the value is wrong. Choosing
  // between 'a' and 'b' makes it differ whatever the token starts with.
  std::string other = token;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  // The first five vary the token: absent, empty, one digit changed, cut to 63 digits, extended to
  // 65. The next four carry the right token in a wrong shape: a negative id, an id given as text,
  // a number as the command, an array instead of an object. The last does not parse at all.
  const std::string messages[] = {
      R"({"id":1,"cmd":"get_settings","args":{}})",
      R"({"id":1,"cmd":"get_settings","args":{},"token":""})",
      R"({"id":1,"cmd":"get_settings","args":{},"token":")" + other + R"("})",
      R"({"id":1,"cmd":"get_settings","args":{},"token":")" + token.substr(0, 63) + R"("})",
      R"({"id":1,"cmd":"get_settings","args":{},"token":")" + token + R"(0"})",
      R"({"id":-1,"cmd":"get_settings","args":{},"token":")" + token + R"("})",
      R"({"id":"1","cmd":"get_settings","args":{},"token":")" + token + R"("})",
      R"({"id":1,"cmd":7,"args":{},"token":")" + token + R"("})",
      R"([1,"get_settings",{},")" + token + R"("])",
      "not json",
  };
  // Counted after hello(), whose token is already among the received messages.
  const std::size_t before = shell.page.received.size();
  for (const std::string& message : messages) shell.bridge->on_message(message);
  shell.main.run_pending();
  EXPECT_FALSE(ran);
  EXPECT_EQ(shell.page.received.size(), before);

  // The same call with the token goes through.
  EXPECT_EQ(shell.call("get_settings")["kind"], "resolve");
  // Shows that the handler was in place and reachable, so its silence above came from the dropped
  // messages.
  EXPECT_TRUE(ran);
}

TEST(Bridge, DropsMessagesTooLargeOrTooDeepUnread) {
  BridgeUnderTest shell;
  const std::string token = shell.hello();
  int ran = 0;
  shell.bridge->set_command_handler([&](std::string_view, const json&, Responder responder) {
    ++ran;
    responder.resolve(nullptr);
    return true;
  });
  // The right token goes into these messages, so size or depth alone decides whether they are
  // answered.
  auto call_with = [&](const std::string& args) {
    return R"({"id":1,"cmd":"get_settings","args":)" + args + R"(,"token":")" + token + R"("})";
  };
  // The arrays sit inside two objects, the arguments and the message: nested(30) makes 32 levels
  // in all and nested(40) makes 42. The limit lies between them and is not pinned down here.
  auto nested = [](int depth) {
    return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // Spaces after the closing brace leave the JSON valid, so the message can be padded to exactly
  // 1,048,576 bytes.
  const std::string at_limit =
      call_with("{}") + std::string(1024 * 1024 - call_with("{}").size(), ' ');
  struct Case {
    const char* what;
    std::string message;
    bool answered;
  };
  // In the bracket string, an escaped quote comes before the 40 brackets. A depth count that took
  // it for the string's end would see 40 open arrays and drop a harmless call. The last case is
  // within the size limit, so size is not what stops it.
  const Case cases[] = {
      {"1 MiB", at_limit, true},
      {"a byte over 1 MiB", at_limit + " ", false},
      {"arrays 30 deep", call_with(nested(30)), true},
      {"arrays 40 deep", call_with(nested(40)), false},
      {"brackets in a string", call_with(R"({"a":"\"])" + std::string(40, '[') + R"("})"), true},
      {"1 MiB of brackets", std::string(1024 * 1024, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One bridge serves all the cases and both counts keep growing, so each case compares
    // differences.
    const int ran_before = ran;
    const std::size_t received_before = shell.page.received.size();
    shell.bridge->on_message(c.message);
    shell.main.run_pending();
    EXPECT_EQ(ran - ran_before, c.answered ? 1 : 0);
    EXPECT_EQ(shell.page.received.size() - received_before, c.answered ? 1u : 0u);
  }
}

TEST(Bridge, RefusesWhatThePermissionTableDoesNotListWithoutEffect) {
  BridgeUnderTest shell({"process.restart", "updater.install"});
  shell.hello();
  std::vector<std::string> ran;
  for (const char* name : {"process.exit", "process.restart", "dialog.message", "shell.execute"}) {
    // The name is captured by value because the facility runs after the loop has ended; the list
    // is captured by reference so that the calls can be seen outside.
    shell.bridge->add_facility(name, [&ran, name](const json&, Responder responder) {
      ran.push_back(name);
      responder.resolve(nullptr);
    });
  }
  struct Case {
    const char* name;
    const char* error;  // null when the call goes through
  };
  // Permission is checked before existence: opener.reveal_item_in_dir has neither a permission nor
  // a facility and is "not allowed", while updater.install is permitted but has no facility and is
  // "not available".
  const Case cases[] = {
      {"process.exit", "not allowed: process.exit"},
      {"dialog.message", "not allowed: dialog.message"},
      {"shell.execute", "not allowed: shell.execute"},
      {"opener.reveal_item_in_dir", "not allowed: opener.reveal_item_in_dir"},
      {"updater.install", "not available: updater.install"},
      {"process.restart", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = shell.call(c.name);
    if (c.error) {
      EXPECT_EQ(answer["kind"], "reject");
      EXPECT_EQ(answer["error"], c.error);
    } else {
      EXPECT_EQ(answer["kind"], "resolve");
    }
  }
  // The answers alone would not show a facility that ran before its call was rejected; this list
  // does.
  EXPECT_EQ(ran, std::vector<std::string>{"process.restart"});
}

TEST(Bridge, LeavesUnknownNamesAndNonObjectArgumentsToItsOwnTexts) {
  BridgeUnderTest shell;
  shell.hello();
  // Returning false leaves the answer to the bridge, which reports an unknown command. Returning
  // true means the handler has taken the call and answers it itself. It ignores the arguments, so
  // the error about the array below must come from the bridge.
  shell.bridge->set_command_handler([](std::string_view name, const json&, Responder responder) {
    if (name != "get_settings") return false;
    responder.resolve("ran");
    return true;
  });
  EXPECT_EQ(shell.call("Get_Settings")["error"], "unknown command: Get_Settings");
  EXPECT_EQ(shell.call("get_settings", json::array())["error"],
            "invalid args for command `get_settings`: expected an object, found array");
  // A null argument object counts as an empty one.
  EXPECT_EQ(shell.call("get_settings", nullptr)["value"], "ran");
}

TEST(Bridge, DeliversEventsOnlyToWhatTheCurrentPageListensTo) {
  BridgeUnderTest shell;
  shell.hello();
  // Returns the total received so far, not the new arrivals: a count that stays at 1 means the
  // latest event was not delivered.
  auto emit_and_count = [&](const char* event) {
    shell.bridge->emit(event, "payload");
    shell.main.run_pending();
    return shell.received("event").size();
  };
  EXPECT_EQ(emit_and_count("companion-ready"), 0u);
  EXPECT_EQ(shell.call("__listen", {{"event", "companion-ready"}})["kind"], "resolve");
  EXPECT_EQ(emit_and_count("companion-ready"), 1u);
  EXPECT_EQ(emit_and_count("companion-log"), 1u);
  EXPECT_EQ(
      shell.received("event").back(),
      (ordered_json{{"kind", "event"}, {"event", "companion-ready"}, {"payload", "payload"}}));

  shell.call("__unlisten", {{"event", "companion-ready"}});
  EXPECT_EQ(emit_and_count("companion-ready"), 1u);

  // A new document starts with no listeners.
  shell.call("__listen", {{"event", "companion-ready"}});
  shell.bridge->on_new_document();
  EXPECT_EQ(emit_and_count("companion-ready"), 1u);

  // A wrong event name in an otherwise valid call is answered with a rejection, not dropped in
  // silence.
  EXPECT_EQ(shell.call("__listen", {{"event", 3}})["kind"], "reject");
}

TEST(Bridge, DropsDroppableEventsWhileDeliveriesAreBackedUpAndKeepsTheOrder) {
  BridgeUnderTest shell;
  shell.hello();
  shell.call("__listen", {{"event", "companion-log"}});
  shell.call("__listen", {{"event", "companion-ready"}});
  // The main thread is busy: nothing is delivered while the events come.
  for (int line = 0; line < 1000; ++line) {
    if (line == 500) shell.bridge->emit("companion-ready", "middle");
    shell.bridge->emit_droppable("companion-log", line);
  }
  shell.bridge->emit("companion-ready", "last");
  shell.main.run_pending();

  // Where each delivered event was emitted: they must come in that order.
  std::vector<double> emitted_at;
  for (const auto& event : shell.received("event")) {
    const auto& payload = event["payload"];
    emitted_at.push_back(payload == "middle" ? 499.5
                         : payload == "last" ? 1000
                                             : payload.get<double>());
  }
  EXPECT_TRUE(std::is_sorted(emitted_at.begin(), emitted_at.end()));
  EXPECT_EQ(std::count(emitted_at.begin(), emitted_at.end(), 499.5), 1);
  EXPECT_EQ(emitted_at.back(), 1000);
  // Without "middle" and "last", only log lines remain: of 1000 emitted, some but at most 64 may
  // get through while the queue stands still.
  const std::size_t logs = emitted_at.size() - 2;
  EXPECT_GT(logs, 0u);
  EXPECT_LE(logs, 64u);

  // Once the main thread has caught up, droppable events are delivered again.
  shell.bridge->emit_droppable("companion-log", "again");
  shell.main.run_pending();
  EXPECT_EQ(shell.received("event").back()["payload"], "again");
}

TEST(Bridge, KeepsOneLatestValueEventWaitingAndNeverLetsItOvertakeAnotherEvent) {
  BridgeUnderTest shell;
  shell.hello();
  shell.call("__listen", {{"event", "companion-ready"}});
  shell.call("__listen", {{"event", "companion-stopped"}});
  auto delivered = [&] {
    shell.main.run_pending();
    std::vector<std::string> seen;
    for (const auto& event : shell.received("event"))
      seen.push_back(event["event"].get<std::string>() + " " + event["payload"].dump());
    return seen;
  };
  // The main thread is busy: a flood of addresses leaves one delivery, of the latest.
  for (int line = 0; line < 100000; ++line) shell.bridge->emit_latest("companion-ready", line);
  // Later values replaced the one already waiting, so the queue does not grow with the flood.
  EXPECT_EQ(shell.main.waiting(), 1u);
  EXPECT_EQ(delivered(), std::vector<std::string>{"companion-ready 99999"});

  // An event emitted after a waiting one closes it: what comes next is delivered after.
  shell.bridge->emit_latest("companion-ready", "a");
  shell.bridge->emit_latest("companion-ready", "b");
  shell.bridge->emit("companion-stopped", 1);
  shell.bridge->emit_latest("companion-ready", "c");
  shell.bridge->emit_latest("companion-ready", "d");
  // The list starts with the delivery checked before, since received events accumulate. Then "b"
  // has replaced "a", and "d" has replaced "c" behind the stop event. Putting "d" into the first
  // slot would show the page a value emitted after the stop as if it came before.
  EXPECT_EQ(delivered(), (std::vector<std::string>{"companion-ready 99999", "companion-ready \"b\"",
                                                   "companion-stopped 1", "companion-ready \"d\""}));
}

TEST(Bridge, AnswersEachCallOnceInKeyOrderAndOnlyToItsOwnDocument) {
  BridgeUnderTest shell;
  shell.hello();
  // Keeping the responders lets the test answer after the handler has returned, at moments it
  // chooses.
  std::vector<Responder> held;
  shell.bridge->set_command_handler([&](std::string_view, const json&, Responder responder) {
    held.push_back(responder);
    return true;
  });
  shell.post(1, "first", json::object());
  shell.post(2, "second", json::object());
  ASSERT_EQ(held.size(), 2u);

  ordered_json value;
  // Sorted keys would put "alpha" first, so this order shows whether the written one survives.
  value["zeta"] = 1;
  value["alpha"] = "\xff";
  held[0].resolve(value);
  // Given on the main thread, the answer needs no trip through the event loop.
  EXPECT_EQ(shell.received("resolve").size(), 1u);
  // The first answer settles the call; a second one has no effect, even of the other kind.
  held[0].reject("again");
  shell.main.run_pending();
  ASSERT_EQ(shell.received("resolve").size(), 1u);
  EXPECT_TRUE(shell.received("reject").empty());
  // Keys stay in the order they were written; invalid UTF-8 cannot break the script.
  EXPECT_EQ(shell.received("resolve")[0]["value"].dump(),
            "{\"zeta\":1,\"alpha\":\"\xEF\xBF\xBD\"}");

  // The second call's page is gone: its answer is dropped, and so is everything once the
  // window has gone.
  shell.bridge->on_new_document();
  // This responder belongs to the document that made the call, so its answer must not reach the
  // new one, where the same id could stand for another call.
  held[1].resolve(nullptr);
  shell.main.run_pending();
  shell.bridge->attach(nullptr);
  shell.bridge->emit("companion-log", "line");
  shell.main.run_pending();
  EXPECT_EQ(shell.page.received.size(), 2u);  // the token and the one answer
}

}  // namespace
}  // namespace vantorix::platform
