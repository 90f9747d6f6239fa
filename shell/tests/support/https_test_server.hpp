// A real HTTPS server on 127.0.0.1, at a port the system picks, with a throw-away
// certificate made for the run: the update server as the shell meets it in tests. It is
// addressed by the name localhost, which its certificate carries: Windows' TLS layer (curl's
// Schannel backend) matches a certificate against DNS names only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

// How a try to resume a flaky document is answered in place of the rest of its body.
struct ResumeAnswer {
  int status = 206;
  std::string content_range = {};  // sent as it stands; empty: none
  std::uint64_t length = 0;        // bytes of filler sent as the answer's body
  bool announced = true;           // with its Content-Length; else chunked, without one
};

// A document served as over a poor line, for downloads that must resume.
struct FlakyDocument {
  std::string body = {};
  std::uint64_t rate = 0;  // bytes a second; 0: as fast as the line goes
  // Offsets into the body, in order: the first answer to reach each closes the connection
  // there, once.
  std::vector<std::uint64_t> cuts = {};
  // The first answer to reach this offset sends nothing more until the client gives up; at
  // the body's end, a chunked answer then never sends its end marker.
  std::optional<std::uint64_t> stall_at = {};
  bool chunked = false;       // the body goes without a length

  // "Range: bytes=F-", "bytes=F-L" and "bytes=-N" get a 206 with that part, unless If-Range
  // names another version.
  bool ranges = true;
  bool changing_etag = false; // every answer carries another ETag, as if the file changed
  std::optional<ResumeAnswer> resume_answer = {};  // every try to resume gets this instead
  // A part asked for with its last byte ("bytes=F-L") is answered with the part one byte
  // further on, as its Content-Range says: a part that was not asked for.
  bool misplaced_parts = false;
  // Parts are cut from these bytes instead of the document's (of the same length): a server
  // whose parts are not the document it serves whole.
  std::optional<std::string> parts_from = {};
};

// What the server did for one flaky document.
struct FlakyRecord {
  std::uint64_t bytes_sent = 0;           // of the body, over every answer
  std::vector<std::string> ranges;        // the Range header of each request ("" for none)
  std::vector<std::string> if_ranges;     // the If-Range header of each request
};

// Serves the documents given to serve() (other paths answer 404) and besides them:
//   /hops/N        N redirects in a row, then "arrived"
//   /redirect?to=  one redirect to the given address
//   /status/N      status N with a short body
//   /cut/N         announces 2N bytes, sends N, then closes the connection
//   /stall         announces 10 bytes, sends 1, then nothing until the server stops
//   /unannounced/N N bytes without a length (chunked); a huge N is a body without end
//   /liar          announces a body of 1 TB and sends what the client takes
//   /drip          2 bytes a second, without end
// The same answers come over plain HTTP from plain_url().
class HttpsTestServer {
 public:
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Serves `body` with `status` at `path` from now on.
  void serve(const std::string& path, std::string body, int status = 200);
  // Serves the document at `path` from now on, with a strong ETag and a Last-Modified.
  void serve_flaky(const std::string& path, FlakyDocument document);
  FlakyRecord flaky_record(const std::string& path) const;

  std::string base_url() const;  // https://localhost:PORT
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  std::string plain_url(std::string_view path) const;  // http://localhost:OTHER_PORT/path

  // The certificate to trust for this server.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Trusts this server's certificate; the stall limit is one second.
  platform::HttpOptions http_options() const;

 private:
  struct Impl;
  TempDir folder_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Impl> impl_;
};

// An address on 127.0.0.1 where nothing listens.
std::string closed_port_url();

}  // namespace vantorix::testing
