// HTTP GET over libcurl: a fresh handle per call, http and https only, at most ten
// redirects (from an https address to https only), the library's default headers
// (Accept: */*), a size limit for the body, optionally a deadline, and optionally the resume
// of a body that broke off.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

// A part of a document: bytes `first` to `last`, both included; or, when `first` is none,
// the last `last` bytes (all of them when the document is shorter).
struct RangeRequest {
  std::optional<std::uint64_t> first = {};
  std::uint64_t last = 0;
  // Sent as If-Range: the part is wanted only of the document that this validator (a strong
  // ETag or the Last-Modified of an earlier answer) names. Empty: none.
  std::string if_range = {};
};

// Where a ranged answer's body lies in its document.
struct ContentRange {
  std::uint64_t first = 0, last = 0;
  std::uint64_t document_size = 0;
};

// Connections (and TLS sessions) that requests made one after the other share: each request
// to a server that an earlier one reached takes its open connection instead of a new
// connection and handshake. For one thread's requests at a time.
class HttpConnections {
 public:
  HttpConnections();
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  void* native() const { return share_; }  // the library's share handle

 private:
  void* share_;
};

struct HttpOptions {
  // Trust this CA certificate file instead of the system's store. Tests only: their
  // local server presents a throw-away certificate.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::seconds connect_timeout{30};
  // The transfer is abandoned when less than one byte per second arrives for this long,
  // so a hung server cannot keep a request open forever.
  std::chrono::seconds stall_timeout{60};
  // The most bytes the answer's body may have, set by each caller for its use: a larger
  // Content-Length fails before the body is received, and so does the byte past the limit.
  std::uint64_t max_body_size = 1 << 20;
  // When set, the whole request must end within this time (over every try).
  std::optional<std::chrono::milliseconds> deadline;
  // A 2xx body that breaks off (connection lost, or stalled past `stall_timeout`) is asked
  // for again after each of these waits in turn, from where it broke off: one try per wait.
  // Empty: no second try.
  std::vector<std::chrono::milliseconds> resume_waits;
  // Asks for a part of the document only (see http_get).
  std::optional<RangeRequest> range;
  // Shares connections with the other requests given the same; none: a connection of its own.
  std::shared_ptr<HttpConnections> connections;
};

// The waits of a download that a player may be following: five tries, after 1, 2, 4, 8 and
// 16 seconds.
std::vector<std::chrono::milliseconds> download_resume_waits();

enum class HttpStage {
  // No usable answer: bad address, refused scheme (also of a redirect), name, connection,
  // TLS, redirect limit, an answer beyond the size limit or the deadline, or an answer that
  // is not the part asked for.
  request,
  body,  // the final answer's headers arrived, its body broke off part-way (and every try
         // to resume it failed), or a resumed body did not continue it
  stopped,  // the caller asked the transfer to stop
};

struct HttpError {
  HttpStage stage;
  // The client's own text (its error buffer, else its code's text), untranslated.
  std::string description;
};

struct HttpResponse {
  long status = 0;
  std::string body = {};
  // Of the answer that began the body: where the body lies in the document, for a range
  // request, and the validator that names the document's version (its strong ETag, else
  // its Last-Modified; empty when it gave neither).
  std::optional<ContentRange> range = {};
  std::string validator = {};
};

// Called once with the final answer's status, before any byte of its body is kept;
// false leaves the body unread (the response then carries the status and no body).
using WantBody = std::function<bool(long status)>;

// Called with each piece of the final answer's body, in order, as soon as it is kept, so
// that the caller can work on the body while the rest arrives. A transfer that fails later
// has shown only part of its body here.
using BodyPieces = std::function<void(std::string_view piece)>;

// How far the final answer's body has come.
struct HttpProgress {
  std::uint64_t received = 0;
  // The body's length, from the first answer or a resumed one, when it gave one; `received`
  // never passes it.
  std::optional<std::uint64_t> total = {};
  // While a broken-off body waits for its next try: that try's number (1 to `retries`).
  int retry = 0;
  int retries = 0;
};

// What a caller may watch or steer of one transfer; every member may be left empty.
struct HttpHooks {
  WantBody want_body = {};
  BodyPieces body_pieces = {};
  // The body starts again from its first byte: a try to resume it was answered with the
  // whole body (the document changed, or the server serves no ranges). What the pieces gave
  // so far is void.
  std::function<void()> body_restarted = {};
  // After each piece, and before each wait for a try to resume.
  std::function<void(const HttpProgress&)> progress = {};
  // Ends the transfer, or the wait for a try, within about a second (HttpStage::stopped).
  std::stop_token stop = {};
};

// Fetches `url` exactly as given; an address that is not absolute fails at the request
// stage. The body is reserved from Content-Length when the server gives one.
//
// Resume: the try asks `url` again with "Range: bytes=N-" (N the bytes kept) and "If-Range"
// with the first answer's strong ETag, else its Last-Modified (none when it gave neither).
// A 206 whose Content-Range is "bytes N-(T-1)/T", T the first answer's length when it gave
// one, continues the body; a 200 starts it again (body_restarted); a 416 whose Content-Range
// is "bytes */N" ends it as it is, whole. Any other answer fails at the body stage, and so
// does a 206 whose Content-Length is not T-N or whose body runs past T; a T past the size
// limit fails at the request stage, as a Content-Length past it does. A try that gets no
// answer, or whose body breaks off again, uses up its wait; after the last, the failure is
// that of the last try, at the body stage. The response's status is that of the answer
// that began the body.
//
// Range: with `options.range` the request asks for that part ("Range: bytes=F-L" or
// "bytes=-N", with If-Range when given). Only a 206 whose Content-Range is that part (for a
// suffix, one ending at the document's last byte) and whose length is the part's is taken;
// any other answer (a 200: no ranges, or the document changed) fails at the request stage
// with its body unread. A part that breaks off is resumed as a whole body is, within the
// part.
std::expected<HttpResponse, HttpError> http_get(const std::string& url,
                                                const HttpOptions& options = {},
                                                const HttpHooks& hooks = {});

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace vantorix::platform
