/*
 * Checks what the shell hands its window at start: the content policy for a given update server,
 * the permissions the page holds, and the context built from the embedded page. For the last,
 * texts are packed with Brotli, wrapped as embedded files, passed through build_context and read
 * back through PageAssets, so packing and serving are tested as one path. Nothing is read from
 * disk or sent over the network.
 */
#include "lib/manifest.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "webshell/page_assets.hpp"

namespace vantorix::app {
namespace {

using ::testing::ElementsAre;

// Splits at each semicolon and drops a single leading space, so "a; b" gives "a" and "b". A second
// space would stay and fail the comparison, and an empty directive in the middle would show up as
// an empty part.
std::vector<std::string> directives(const std::string& policy) {
  std::vector<std::string> parts;
  std::stringstream in(policy);
  for (std::string part; std::getline(in, part, ';');) {
    if (part.starts_with(' ')) part.erase(0, 1);
    parts.push_back(part);
  }
  return parts;
}

TEST(Manifest, ContentPolicyAdmitsThePageLoopbackAndTheUpdateServerOnly) {
  struct Case {
    const char* base_url;
    const char* origin;
  };
  // Only scheme, host and port may reach the policy: the third address keeps :8443 and loses
  // /some/path?q#f. A path left in a policy source would narrow what it matches.
  const Case cases[] = {
      {"https://updates.kelmvora.com", "https://updates.kelmvora.com"},
      {"https://updates.kelmvora.com/", "https://updates.kelmvora.com"},
      {"https://127.0.0.1:8443/some/path?q#f", "https://127.0.0.1:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    // ElementsAre fixes number and order too, so an extra directive fails as surely as a changed
    // one.
    EXPECT_THAT(directives(content_policy(c.base_url)),
                ElementsAre("default-src 'self'",
                            "img-src 'self' data:", "style-src 'self' 'unsafe-inline'",
                            std::string("connect-src 'self' http://127.0.0.1:* ") + c.origin,
                            "frame-src http://127.0.0.1:* http://localhost:*"));
  }
}

TEST(Manifest, PermitsThePagesFacilitiesAndNothingThatStartsOrEndsPrograms) {
  const auto permitted = page_permissions();
  for (const char* name :
       {"app.version", "dialog.open", "notification.is_permission_granted",
        "notification.request_permission", "notification.notify", "opener.open_url",
        "process.restart", "updater.check", "updater.download_and_install"}) {
    EXPECT_TRUE(permitted.contains(name)) << name;
  }
  // A name in neither list goes unchecked here.
  for (const char* name : {"process.exit", "dialog.message", "dialog.ask", "dialog.confirm",
                           "dialog.save", "opener.reveal_item_in_dir", "opener.open_path",
                           "shell.execute", "shell.spawn", "shell.kill", "shell.stdin_write"}) {
    EXPECT_FALSE(permitted.contains(name)) << name;
  }
}

std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  // Holds the buffer's capacity going in and the packed length coming out, which the resize then
  // trims to.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The size is that of the unpacked text, not of the packed bytes.
platform::EmbeddedFile embedded(std::string_view path, const std::string& packed,
                                std::size_t size) {
  return {path,
          platform::mime_type_for(path),
          size,
          {reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}};
}

TEST(Manifest, ContextCarriesTheWindowAndServesThePageFromMemory) {
  const std::string html = "<!doctype html><title>Vantorix</title>";
  const std::string script = "console.log('a');";
  // The embedded files only point into these strings, so they need names that outlive every use of
  // the files; a temporary would leave dangling pointers.
  const std::string packed_html = brotli(html), packed_script = brotli(script);
  // The index page has to come first: the last checks drop it with subspan(1), leaving the script
  // alone.
  const platform::EmbeddedFile files[] = {
      embedded("/index.html", packed_html, html.size()),
      embedded("/assets/index-1a2b.js", packed_script, script.size())};

  auto context = build_context(files, "");
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->version, "0.3.0");
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.title, "Vantorix");
  EXPECT_EQ(std::make_pair(context->window.width, context->window.height),
            std::make_pair(1240, 860));
  EXPECT_EQ(std::make_pair(context->window.min_width, context->window.min_height),
            std::make_pair(900, 620));

  const platform::PageAssets assets(context->page);
  struct Case {
    const char* path;
    int status;
    const char* mime;
    std::string body;
  };
  // Query and fragment are ignored in the lookup, but ".." is not resolved, so
  // /assets/../index.html is not found although /index.html exists. Bodies are compared with the
  // unpacked texts.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", html},
      {"/index.html?x=1#top", 200, "text/html; charset=utf-8", html},
      {"/assets/index-1a2b.js", 200, "text/javascript; charset=utf-8", script},
      {"/assets/other.js", 404, "text/plain; charset=utf-8", "not found"},
      {"/assets/../index.html", 404, "text/plain; charset=utf-8", "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = assets.serve(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.mime, c.mime);
    EXPECT_EQ(response.body, c.body);
  }

  // A build without the page cannot start, unless the page comes from the development server.
  EXPECT_FALSE(build_context(std::span(files).subspan(1), ""));
  EXPECT_TRUE(build_context({}, "http://localhost:5183/"));
}

}  // namespace
}  // namespace vantorix::app
