/*
 * Holds http_get() to its promises against a local HTTPS server: which addresses it fetches, when
 * it shows status and body, which limits it keeps, and how it resumes, asks for parts and stops.
 * The tests that fetch start a server of their own and check either the response or the error's
 * stage, which tells a request that got no usable answer from a body that broke off and from a
 * stop by the caller. The tables publish each case anew at one path, and the server's record of
 * Range headers shows how many tries the client made.
 */
#include "net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stop_token>
#include <thread>

#include "support/https_test_server.hpp"
#include "support/wine.hpp"

namespace vantorix::platform {
namespace {

using ::testing::HasSubstr;
using vantorix::testing::closed_port_url;
using vantorix::testing::FlakyDocument;
using vantorix::testing::HttpsTestServer;
using vantorix::testing::ResumeAnswer;

// Both sides of the limit are tested, so a count that is off by one fails in one direction or the
// other.
TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
  HttpsTestServer server;
  const auto ten = http_get(server.url("/hops/10"), server.http_options());
  ASSERT_TRUE(ten) << ten.error().description;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  const auto eleven = http_get(server.url("/hops/11"), server.http_options());
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().stage, HttpStage::request);
  EXPECT_THAT(eleven.error().description, HasSubstr("redirects"));
}

TEST(HttpClient, RefusesAddressesItMustNotFetch) {
  HttpsTestServer server;
  // The redirected case shows that the scheme is checked for each target and not just for the
  // address the caller gave.
  const std::string cases[] = {
      "mods.example/mod.zip",                           // not absolute
      "file:///etc/hostname",                           // another scheme
      "ftp://127.0.0.1/mod.zip",                        //
      server.url("/redirect?to=file:///etc/hostname"),  // another scheme, redirected
      closed_port_url() + "/x",                         // nothing listens
  };
  for (const std::string& url : cases) {
    const auto response = http_get(url, server.http_options());
    ASSERT_FALSE(response) << url;
    // No answer has begun in any of these cases, so the failure belongs to the request and not to
    // the body.
    EXPECT_EQ(response.error().stage, HttpStage::request) << url;
    EXPECT_FALSE(response.error().description.empty()) << url;
  }
}

TEST(HttpClient, VerifiesTheServerCertificate) {
  if (vantorix::testing::running_under_wine())
    GTEST_SKIP() << "Wine's TLS layer accepts a certificate that nobody vouches for";
  HttpsTestServer server;
  const auto response = http_get(server.url("/hops/0"));  // the system's CAs only
  // The handshake fails before any answer comes, hence the request stage below. The other tests
  // reach such a server by passing its own http_options().
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().stage, HttpStage::request);
}

TEST(HttpClient, TellsTheStatusBeforeTheBodyIsRead) {
  HttpsTestServer server;
  server.serve("/big", std::string(1 << 20, 'b'), 404);
  // No HTTP status is 0, so a callback that is never called fails the check below.
  long seen = 0;
  const auto response = http_get(server.url("/big"), server.http_options(),
                                 {.want_body = [&](long status) {
                                   seen = status;
                                   return false;
                                 }});
  // Turning the body down is no error: the response succeeds with its status and an empty body.
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(seen, 404);
  EXPECT_EQ(response->status, 404);
  EXPECT_TRUE(response->body.empty());

  // Without the check, the body of any status is read.
  const auto whole = http_get(server.url("/big"), server.http_options());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 1u << 20);
}

TEST(HttpClient, ShowsTheFinalBodyPieceByPieceAsItArrives) {
  HttpsTestServer server;
  std::string body(4 << 20, '\0');
  // The pattern repeats every 251 bytes (i = 35 gives 245, i = 36 gives 252 % 251 = 1). No power
  // of two is a multiple of 251, so a block of such a size that is lost, doubled or swapped shows
  // up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  server.serve("/big", body);
  auto options = server.http_options();
  // Exactly the body's size: the limit itself is still allowed.
  options.max_body_size = body.size();
  std::string pieces;
  int count = 0;
  const auto response =
      http_get(server.url("/redirect?to=/big"), options, {.body_pieces = [&](std::string_view piece) {
                 pieces += piece;
                 ++count;
               }});
  ASSERT_TRUE(response) << response.error().description;
  // The redirect's own answer shows nothing; the final body arrives in order, in pieces.
  EXPECT_TRUE(pieces == body);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both four-megabyte strings on a
  // mismatch. The response keeps the whole body even though the pieces were shown too.
  EXPECT_TRUE(response->body == body);
  // A single piece would mean that the body was held back until it was complete.
  EXPECT_GT(count, 1);
}

TEST(HttpClient, ARedirectWithoutATargetIsTheFinalAnswer) {
  // The client follows no empty Location, so the 302 itself is the answer.
  HttpsTestServer server;
  long seen = 0;
  const auto response =
      http_get(server.url("/redirect?to="), server.http_options(), {.want_body = [&](long status) {
                 seen = status;
                 return false;
               }});
  ASSERT_TRUE(response) << response.error().description;
  // The callback was asked about the 302, as it is for any final answer; a redirect that is
  // followed would not stop here.
  EXPECT_EQ(seen, 302);
  EXPECT_EQ(response->status, 302);
}

TEST(HttpClient, ABodyThatBreaksOffIsABodyFailure) {
  HttpsTestServer server;
  for (const char* path : {"/cut/1000", "/cut/0", "/stall"}) {
    const auto response = http_get(server.url(path), server.http_options());
    ASSERT_FALSE(response) << path;
    // An incomplete body must never pass as a short success, whether the connection closes or just
    // falls silent.
    EXPECT_EQ(response.error().stage, HttpStage::body) << path;
    EXPECT_FALSE(response.error().description.empty()) << path;
  }
}

TEST(HttpClient, KeepsWithinTheCallersLimits) {
  HttpsTestServer server;
  // 1 << 20 is 1048576, the number that the expected texts below spell out; change them together.
  constexpr std::uint64_t kLimit = 1 << 20;
  server.serve("/at-limit", std::string(kLimit, 'a'));
  server.serve("/past-limit", std::string(kLimit + 1, 'a'));
  server.serve("/document", "reached");
  // These answers state no length, so the client can notice the limit only by counting what
  // arrives. That is why their expected text has no "(announced: ...)" part.
  const auto unannounced = [&](std::uint64_t size) {
    return server.url("/unannounced/" + std::to_string(size));
  };
  // The pair of schemes decides: https to http is refused, while http to http is followed.
  const auto redirect = [](const std::string& from, const std::string& to) {
    return from + "/redirect?to=" + to;
  };
  const std::string too_large = "the answer is larger than the limit of 1048576 bytes";
  const struct {
    std::string what;
    std::string url;
    std::optional<std::string> failure;  // a part of the description; none: success
  } cases[] = {
      {"a length at the limit", server.url("/at-limit"), std::nullopt},
      {"a length one byte past it", server.url("/past-limit"),
       too_large + " (announced: 1048577 bytes)"},
      {"a body at the limit", unannounced(kLimit), std::nullopt},
      {"a body one byte past it", unannounced(kLimit + 1), too_large},
      {"a body without end", unannounced(std::uint64_t{1} << 50), too_large},
      {"a length of 1 TB", server.url("/liar"), too_large + " (announced: 1000000000000 bytes)"},
      {"2 bytes a second", server.url("/drip"), "no complete answer within 1000 ms"},
      {"https led to http", redirect(server.base_url(), server.plain_url("/document")),
       "a redirect from https may lead only to https: "},
      {"http led to http", redirect(server.plain_url(""), server.plain_url("/document")),
       std::nullopt},
  };
  auto options = server.http_options();
  options.max_body_size = kLimit;
  // Holds for every row, so the successful bodies must arrive within it too. The slow row expects
  // the same second, written as 1000 ms.
  options.deadline = std::chrono::seconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto response = http_get(c.url, options);
    if (!c.failure) {
      ASSERT_TRUE(response) << response.error().description;
      EXPECT_EQ(response->status, 200);
      continue;
    }
    ASSERT_FALSE(response);
    // A limit of the caller's counts as a failure of the request even when part of the body was
    // read; the body stage is kept for bodies that break off.
    EXPECT_EQ(response.error().stage, HttpStage::request);
    EXPECT_THAT(response.error().description, HasSubstr(*c.failure));
  }
}

TEST(HttpClient, AResumedBodyIsTheWholeBodyOnceWhateverTheServerDoes) {
  HttpsTestServer server;
  // The cut at 200,000 falls among the a's. A full second answer simply appended would give
  // 800,000 bytes with 500,000 a's, so neither length nor content would match.
  const std::string body = std::string(300'000, 'a') + std::string(300'000, 'b');
  auto options = server.http_options();
  // One wait for each further try: two waits allow two retries, the number that progress reports
  // as retries.
  options.resume_waits.assign(2, std::chrono::milliseconds(10));
  for (const bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "with ranges" : "without ranges");
    // With ranges the second answer brings the missing 400,000 bytes. Without them it brings all
    // 600,000 again, and the first 200,000 must be dropped.
    server.serve_flaky("/file", {.body = body, .cuts = {200'000}, .ranges = ranges});
    std::string pieces;
    int restarts = 0;
    std::vector<HttpProgress> retries;
    const auto response = http_get(server.url("/file"), options,
                                   {.body_pieces = [&](std::string_view piece) { pieces += piece; },
                                    .body_restarted =
                                        [&] {
                                          // A consumer of pieces has to forget what it collected
                                          // here, since the body now starts again from its first
                                          // byte.
                                          pieces.clear();
                                          ++restarts;
                                        },
                                    .progress =
                                        [&](const HttpProgress& progress) {
                                          if (progress.retry > 0) retries.push_back(progress);
                                        }});
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);  // the status of the answer that began the body
    EXPECT_TRUE(response->body == body);
    EXPECT_TRUE(pieces == body);  // what the pieces showed since the last restart
    EXPECT_EQ(restarts, ranges ? 0 : 1);
    // One cut, one retry, one report of it. It carries the bytes held when the line broke and the
    // full length known from the first answer.
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].retry, 1);
    EXPECT_EQ(retries[0].retries, 2);
    EXPECT_EQ(retries[0].received, 200'000u);
    EXPECT_EQ(retries[0].total, body.size());
  }
  // Without waits there is no second try; nor for a body that is not a 2xx answer's.
  server.serve_flaky("/once", {.body = body, .cuts = {200'000}});
  const auto once = http_get(server.url("/once"), server.http_options());
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().stage, HttpStage::body);
  // A single recorded Range header means a single request.
  EXPECT_EQ(server.flaky_record("/once").ranges.size(), 1u);
  EXPECT_EQ(http_get(server.url("/cut/1000"), options).error().stage, HttpStage::body);
}

// A resumed answer can contradict its own range, the first answer or the caller's limit. In each
// such case the client must give up without counting a byte too many; the one honest 416 must
// complete the body.
TEST(HttpClient, AResumeIsHeldToItsOwnWord) {
  HttpsTestServer server;
  constexpr std::uint64_t kSize = 1'000'000;
  const std::string body(kSize, 'b');
  // The rest after the cut at 500,000: 500,000 bytes, so the 20 << 20 (20971520) bytes of the
  // first rows cannot belong to it.
  const std::string range = "bytes 500000-999999/1000000";
  const std::string too_large = "the answer is larger than the limit of 10485760 bytes";
  struct Case {
    std::string what;
    FlakyDocument document;
    std::optional<HttpStage> failure;  // none: the whole body
    std::string description;           // a part of the failure's description
  };
  const Case cases[] = {
      {"a 206 whose length is not its range's",
       {.cuts = {500'000}, .resume_answer = ResumeAnswer{.content_range = range, .length = 20 << 20}},
       HttpStage::body, "20971520 bytes"},
      {"a 206 without a length that runs past its range",
       {.cuts = {500'000},
        .resume_answer = ResumeAnswer{.content_range = range, .length = 20 << 20, .announced = false}},
       HttpStage::body, "more than the 1000000 bytes"},
      {"a 206 whose total passes the limit",
       {.cuts = {500'000},
        .chunked = true,
        .resume_answer =
            ResumeAnswer{.content_range = "bytes 500000-18446744073709551614/18446744073709551615",
                         .length = 20 << 20,
                         .announced = false}},
       HttpStage::request, too_large + " (announced: 18446744073709551615 bytes)"},
      {"a 416 after the last byte of a body without a length",
       {.stall_at = kSize,
        .chunked = true,
        .resume_answer = ResumeAnswer{.status = 416, .content_range = "bytes */1000000"}},
       std::nullopt, ""},
      {"a 416 that names another length",
       {.stall_at = kSize,
        .chunked = true,
        .resume_answer = ResumeAnswer{.status = 416, .content_range = "bytes */999999"}},
       HttpStage::body, "416 Range Not Satisfiable"},
  };
  auto options = server.http_options();
  // Ten megabytes lie between the honest body and the twenty that the lying answers send. The
  // first two rows must therefore fail on the range, at 1,000,000 bytes, before the limit is
  // reached.
  options.max_body_size = 10 << 20;
  // Two waits leave room for a third request, so the count of two at the end shows the client's
  // own decision and not a lack of tries.
  options.resume_waits.assign(2, std::chrono::milliseconds(10));
  // A copy, because the body is filled in for each run.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    c.document.body = body;
    server.serve_flaky("/file", c.document);
    std::uint64_t most_received = 0;
    bool past_total = false;
    const auto response =
        http_get(server.url("/file"), options, {.progress = [&](const HttpProgress& progress) {
                   most_received = std::max(most_received, progress.received);
                   // The total is optional and is compared only once it is known. The flag stays
                   // set, so one bad report among many is enough to fail.
                   past_total |= progress.total && progress.received > *progress.total;
                 }});
    EXPECT_LE(most_received, kSize);
    EXPECT_FALSE(past_total);
    if (!c.failure) {
      ASSERT_TRUE(response) << response.error().description;
      // The status stays that of the answer that began the body, although the last answer was a
      // 416.
      EXPECT_EQ(response->status, 200);
      EXPECT_TRUE(response->body == body);
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, *c.failure);
    EXPECT_THAT(response.error().description, HasSubstr(c.description));
    // No third try: a lying answer is not asked again.
    EXPECT_EQ(server.flaky_record("/file").ranges.size(), 2u);
  }
}

TEST(HttpClient, APartIsTheBytesAskedForOrNothing) {
  HttpsTestServer server;
  std::string body(100'000, '\0');
  // Each byte depends on its position, so a part taken from a wrong offset does not match, unless
  // it is off by a multiple of 251.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    std::string what;
    FlakyDocument document;
    RangeRequest range;
    std::optional<ContentRange> part;  // none: refused
    // The Range header of each request, in order; a second entry is a resumed try.
    std::vector<std::string> requests;
  };
  // Without a first byte, last counts from the end: 500 of 100,000 bytes are 99,500 to 99,999, and
  // 200,000 shrink to the whole document. Cuts are offsets in the document, not in the part: a
  // part from 1000 cut at 1500 has 500 bytes and goes on with "bytes=1500-1999", keeping its
  // original end. The if_range "v0" does not match the document's ETag "v1", so no part of the
  // newer version may be mixed with the older one.
  const Case cases[] = {
      {"bytes 1000 to 1999", {}, {.first = 1000, .last = 1999}, ContentRange{1000, 1999, 100'000},
       {"bytes=1000-1999"}},
      {"the last 500 bytes", {}, {.last = 500}, ContentRange{99'500, 99'999, 100'000}, {"bytes=-500"}},
      {"more last bytes than there are", {}, {.last = 200'000}, ContentRange{0, 99'999, 100'000},
       {"bytes=-200000"}},
      {"a part cut off and resumed", {.cuts = {1500}}, {.first = 1000, .last = 1999},
       ContentRange{1000, 1999, 100'000}, {"bytes=1000-1999", "bytes=1500-1999"}},
      {"the first part cut off and resumed", {.cuts = {500}}, {.first = 0, .last = 1999},
       ContentRange{0, 1999, 100'000}, {"bytes=0-1999", "bytes=500-1999"}},
      {"a server without ranges", {.ranges = false}, {.first = 1000, .last = 1999}, std::nullopt,
       {"bytes=1000-1999"}},
      {"another version of the document", {}, {.first = 1000, .last = 1999, .if_range = "\"v0\""},
       std::nullopt, {"bytes=1000-1999"}},
      {"a part that was not asked for", {.misplaced_parts = true}, {.first = 1000, .last = 1999},
       std::nullopt, {"bytes=1000-1999"}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    c.document.body = body;
    server.serve_flaky("/file", c.document);
    auto options = server.http_options();
    options.range = c.range;
    // One retry is enough for the rows that are cut. The refused rows list a single request, so a
    // wrong answer does not use up the retry.
    options.resume_waits.assign(1, std::chrono::milliseconds(10));
    const auto response = http_get(server.url("/file"), options);
    // Checked before the rows part ways, so it covers refusals as well as successes.
    EXPECT_EQ(server.flaky_record("/file").ranges, c.requests);
    if (!c.part) {
      ASSERT_FALSE(response);
      // Even a complete document is a failure here: the caller would otherwise take its first
      // bytes for those of the part.
      EXPECT_EQ(response.error().stage, HttpStage::request);
      EXPECT_THAT(response.error().description, HasSubstr("did not send the part asked for"));
      continue;
    }
    ASSERT_TRUE(response) << response.error().description;
    ASSERT_TRUE(response->range);
    EXPECT_EQ(response->range->first, c.part->first);
    EXPECT_EQ(response->range->last, c.part->last);
    EXPECT_EQ(response->range->document_size, c.part->document_size);
    // Both ends are included, hence the + 1: 1000 to 1999 are 1000 bytes. For a resumed part the
    // body is both pieces joined.
    EXPECT_TRUE(response->body == body.substr(c.part->first, c.part->last - c.part->first + 1));
    // The ETag, which a caller can hand back as if_range to tie a later part to the same version.
    EXPECT_EQ(response->validator, "\"v1\"");
  }
}

TEST(HttpClient, StopsWithinASecondWhenAsked) {
  HttpsTestServer server;
  // The three documents put the client in three different waits: receiving slowly (1048576 bytes
  // at 100,000 a second take over ten seconds), pausing before a retry, and listening to a silent
  // server.
  server.serve_flaky("/slow", {.body = std::string(1 << 20, 's'), .rate = 100'000});
  server.serve_flaky("/broken", {.body = std::string(1 << 20, 's'), .cuts = {1000}});
  server.serve_flaky("/stalled", {.body = std::string(1 << 20, 's'), .stall_at = 1000});
  auto options = server.http_options();
  // Thirty seconds here and for the retry, so that within the time measured below nothing but the
  // stop can end the request.
  options.stall_timeout = std::chrono::seconds(30);
  options.resume_waits.assign(1, std::chrono::seconds(30));
  for (const char* path : {"/slow", "/broken", "/stalled"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    // Declared after the stop source it refers to, so the thread is joined before the source goes
    // away.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto response = http_get(server.url(path), options, {.stop = stop.get_token()});
    // 300 ms until the stop is asked for, plus the one second allowed for obeying it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1300));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpStage::stopped);
  }
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http_reason_phrase(203), "Non-Authoritative Information");
  // A code without a phrase gives this placeholder and not an empty text. 306 lies between codes
  // that have one, so checking the range of the number would not do.
  EXPECT_EQ(http_reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(http_reason_phrase(306), "<unknown status code>");
}

}  // namespace
}  // namespace vantorix::platform
