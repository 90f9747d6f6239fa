// HTTP GET over libcurl: a fresh handle per call, http and https only, at most ten
// redirects (from an https address to https only), the library's default headers
// (Accept: */*), a size limit for the body and optionally a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::platform {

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
  // When set, the whole request must end within this time.
  std::optional<std::chrono::milliseconds> deadline;
};

enum class HttpStage {
  // No usable answer: bad address, refused scheme (also of a redirect), name, connection,
  // TLS, redirect limit, or an answer beyond the size limit or the deadline.
  request,
  body,  // the final answer's headers arrived, its body broke off part-way
};

struct HttpError {
  HttpStage stage;
  // The client's own text (its error buffer, else its code's text), untranslated.
  std::string description;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Called once with the final answer's status, before any byte of its body is kept;
// false leaves the body unread (the response then carries the status and no body).
using WantBody = std::function<bool(long status)>;

// Called with each piece of the final answer's body, in order, as soon as it is kept, so
// that the caller can work on the body while the rest arrives. A transfer that fails later
// has shown only part of its body here.
using BodyPieces = std::function<void(std::string_view piece)>;

// Fetches `url` exactly as given; an address that is not absolute fails at the request
// stage. The body is reserved from Content-Length when the server gives one.
std::expected<HttpResponse, HttpError> http_get(const std::string& url,
                                                const HttpOptions& options = {},
                                                const WantBody& want_body = nullptr,
                                                const BodyPieces& body_pieces = nullptr);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace vantorix::platform
