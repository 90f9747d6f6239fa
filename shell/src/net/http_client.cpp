#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "net/memory_advice.hpp"

namespace vantorix::platform {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 256 * 1024;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// State shared with the callbacks of one transfer.
struct Transfer {
  CURL* handle = nullptr;
  const WantBody* want_body = nullptr;
  const BodyPieces* body_pieces = nullptr;
  std::uint64_t max_body_size = 0;
  HttpResponse response;
  bool location_seen = false;  // in the header block being read
  bool final_headers = false;  // the last answer's headers are in; its body follows
  bool declined = false;       // the caller wanted no body
  std::string write_failure;   // our own failure to keep the body
  std::string over_limit;      // the answer is larger than the caller allows
};

std::string too_large(std::uint64_t limit) {
  return "the answer is larger than the limit of " + std::to_string(limit) + " bytes";
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

bool equals_ignoring_case(std::string_view text, std::string_view other) {
  return text.size() == other.size() && starts_with_ignoring_case(text, other);
}

// Headers of every answer pass here, redirects and interim answers included; the final
// answer is the first whose header block ends without the client following it elsewhere.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.final_headers) return length;  // trailers
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.location_seen = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    // The client follows no Location whose value is empty.
    transfer.location_seen =
        line.find_first_not_of(" \t\r\n", std::string_view("location:").size()) !=
        std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && transfer.location_seen;
    if (interim || redirect) return length;
    transfer.final_headers = true;
    transfer.response.status = status;
    if (*transfer.want_body && !(*transfer.want_body)(status)) {
      transfer.declined = true;
      return 0;  // ends the transfer here
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) > transfer.max_body_size) {
      transfer.over_limit = too_large(transfer.max_body_size) +
                            " (announced: " + std::to_string(announced) + " bytes)";
      return 0;
    }
    if (announced > 0) {
      try {
        transfer.response.body.reserve(static_cast<std::size_t>(announced));
        expect_sequential_fill(transfer.response.body.data(), transfer.response.body.capacity());
      } catch (const std::exception&) {
        // The body may still fit as it arrives; growing it reports the real failure.
      }
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The body kept so far is never larger than the limit.
  if (length > transfer.max_body_size - transfer.response.body.size()) {
    transfer.over_limit = too_large(transfer.max_body_size);
    return 0;
  }
  try {
    transfer.response.body.append(data, length);
  } catch (const std::bad_alloc&) {
    transfer.write_failure = "out of memory while receiving the body";
    return 0;
  } catch (const std::length_error&) {
    transfer.write_failure = "the body is too large to hold in memory";
    return 0;
  }
  if (*transfer.body_pieces) (*transfer.body_pieces)({data, length});
  return length;
}

HttpError request_error(std::string description) {
  return {HttpStage::request, std::move(description)};
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options,
                                                const WantBody& want_body,
                                                const BodyPieces& body_pieces) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK)
    return std::unexpected(request_error(curl_easy_strerror(global_result)));

  const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(request_error("the HTTP client could not be created"));

  // The library would guess a scheme for a bare host name; only absolute addresses count.
  const std::unique_ptr<CURLU, UrlDeleter> address(curl_url());
  if (!address) return std::unexpected(request_error("the HTTP client could not be created"));
  if (const CURLUcode parsed = curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0);
      parsed != CURLUE_OK)
    return std::unexpected(request_error(curl_url_strerror(parsed)));

  // A request that starts on https must not be led to plain http by a redirect.
  char* scheme = nullptr;
  curl_url_get(address.get(), CURLUPART_SCHEME, &scheme, 0);
  const bool secure = scheme && equals_ignoring_case(scheme, "https");
  curl_free(scheme);

  Transfer transfer;
  transfer.handle = handle.get();
  transfer.want_body = &want_body;
  transfer.body_pieces = &body_pieces;
  transfer.max_body_size = options.max_body_size;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_CURLU, address.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for timeouts
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  if (options.deadline)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline->count()));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  std::string ca_file;
  if (options.ca_file) {
    ca_file = options.ca_file->string();
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode result = curl_easy_perform(h);
  if (transfer.declined) return HttpResponse{transfer.response.status, {}};
  if (result == CURLE_OK) return std::move(transfer.response);
  // A limit of the caller's was reached: the answer is not usable, however far it got.
  if (!transfer.over_limit.empty()) return std::unexpected(request_error(transfer.over_limit));
  if (result == CURLE_OPERATION_TIMEDOUT && options.deadline &&
      std::chrono::steady_clock::now() - started >= *options.deadline)
    return std::unexpected(request_error("no complete answer within " +
                                         std::to_string(options.deadline->count()) + " ms"));
  std::string description = !transfer.write_failure.empty() ? transfer.write_failure
                            : error_buffer[0] != '\0'       ? std::string(error_buffer.data())
                                                            : curl_easy_strerror(result);
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (secure && result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
    description = "a redirect from https may lead only to https: " + description;
  const HttpStage stage = transfer.final_headers ? HttpStage::body : HttpStage::request;
  return std::unexpected(HttpError{stage, std::move(description)});
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

}  // namespace vantorix::platform
