#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "net/memory_advice.hpp"
#include "system/stoppable_wait.hpp"

namespace vantorix::platform {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 256 * 1024;
// How much earlier than ours curl's reading of a deadline may be, at the least (else 1%).
constexpr std::chrono::milliseconds kDeadlineSlack{5};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// State shared with the callbacks of one transfer, over all its tries.
struct Transfer {
  CURL* handle = nullptr;
  const HttpHooks* hooks = nullptr;
  std::uint64_t max_body_size = 0;
  const RangeRequest* range = nullptr;  // a part was asked for
  HttpResponse response;
  // Learnt from the answer whose body is being kept (the first, or a whole one sent again).
  std::optional<std::uint64_t> total;
  std::uint64_t start = 0;  // where in the document the body begins (a part's first byte)
  std::optional<std::uint64_t> document_size;  // of a part's document
  std::string validator;  // for If-Range; empty: none
  bool body_resumable = false;  // a 2xx body is being kept
  // This try asks for the rest of the body from this byte of the document.
  std::optional<std::uint64_t> resume_from;
  // The header block being read.
  bool location_seen = false;
  std::string etag, last_modified, content_range;
  // The try's outcome.
  bool final_headers = false;  // the last answer's headers are in; its body follows
  bool declined = false;       // the caller wanted no body
  std::string write_failure;   // our own failure to keep the body
  std::string over_limit;      // the answer is larger than the caller allows
  std::string not_the_part;    // the answer to a range request is not the part asked for
  std::string not_continued;   // a try to resume was answered with something else
  bool whole_already = false;  // a try to resume learnt that the body kept is all of it

  std::uint64_t end() const { return start + *total - 1; }  // a part's last byte
  void start_try(std::optional<std::uint64_t> from) {
    resume_from = from;
    final_headers = false;
    declined = false;
    not_continued.clear();
  }
  HttpProgress progress() const { return {.received = response.body.size(), .total = total}; }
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

// The value of a header line "Name: value", trimmed; nothing for a line of another name.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (!starts_with_ignoring_case(line, name) || line.size() == name.size() ||
      line[name.size()] != ':')
    return std::nullopt;
  line.remove_prefix(name.size() + 1);
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string_view();
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// "bytes FIRST-LAST/TOTAL" with decimal numbers; nothing for any other form.
struct ByteRange {
  std::uint64_t first, last, total;
};
std::optional<ByteRange> parse_content_range(std::string_view text) {
  if (!starts_with_ignoring_case(text, "bytes ")) return std::nullopt;
  text.remove_prefix(6);
  ByteRange range{};
  const auto number = [&text](std::uint64_t& out, char end) {
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || next == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    if (end == '\0') return text.empty();
    if (text.empty() || text.front() != end) return false;
    text.remove_prefix(1);
    return true;
  };
  if (!number(range.first, '-') || !number(range.last, '/') || !number(range.total, '\0'))
    return std::nullopt;
  return range;
}

// "bytes */TOTAL", the length a 416 answer gives of the whole body; nothing for another form.
std::optional<std::uint64_t> parse_unsatisfied_range(std::string_view text) {
  if (!starts_with_ignoring_case(text, "bytes */")) return std::nullopt;
  text.remove_prefix(8);
  std::uint64_t total = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), total);
  if (error != std::errc() || next == text.data() || next != text.data() + text.size())
    return std::nullopt;
  return total;
}

// Whether the first answer to a range request is the part asked for; it then gives the
// body's place and length.
bool take_part(Transfer& transfer, long status) {
  const RangeRequest& asked = *transfer.range;
  const auto range = status == 206 ? parse_content_range(transfer.content_range) : std::nullopt;
  const bool valid = range && range->first <= range->last && range->last < range->total;
  const bool is_asked =
      valid && (asked.first ? range->first == *asked.first && range->last == asked.last
                            : range->last + 1 == range->total && asked.last > 0 &&
                                  range->last - range->first + 1 ==
                                      std::min(asked.last, range->total));
  if (!is_asked) {
    transfer.not_the_part = "the server did not send the part asked for: it answered " +
                            std::to_string(status) + " " + std::string(http_reason_phrase(status)) +
                            (transfer.content_range.empty() ? std::string()
                                                            : " with \"" + transfer.content_range + "\"");
    return false;
  }
  transfer.start = range->first;
  transfer.total = range->last - range->first + 1;
  transfer.document_size = range->total;
  if (*transfer.total > transfer.max_body_size) {
    transfer.over_limit = too_large(transfer.max_body_size) +
                          " (announced: " + std::to_string(*transfer.total) + " bytes)";
    return false;
  }
  return true;
}

// Whether the answer to a try to resume continues the body kept so far. A 200 starts a whole
// document's body again.
// A 416 whose length is that of the body kept says that nothing is missing (the end of a body
// without a length was lost after its last byte): the body is whole, and its digest or
// signature decides as for any body.
bool take_resumed_answer(Transfer& transfer, long status) {
  const std::uint64_t from = *transfer.resume_from;
  if (status == 200 && !transfer.range) {
    transfer.response.body.clear();
    transfer.total.reset();
    if (transfer.hooks->body_restarted) transfer.hooks->body_restarted();
    return true;
  }
  if (status == 416 && !transfer.range) {
    const auto whole = parse_unsatisfied_range(transfer.content_range);
    if (whole && *whole == from && (!transfer.total || *transfer.total == from)) {
      transfer.whole_already = true;
      return false;
    }
  }
  const auto range = status == 206 ? parse_content_range(transfer.content_range) : std::nullopt;
  const bool rest_of_part = transfer.range && range && range->last == transfer.end() &&
                            range->total == *transfer.document_size;
  const bool rest_of_whole = !transfer.range && range && range->last + 1 == range->total &&
                             (!transfer.total || *transfer.total == range->total);
  const bool continues =
      range && range->first == from && range->last < range->total && (rest_of_part || rest_of_whole);
  if (continues && !transfer.range && range->total > transfer.max_body_size) {
    transfer.over_limit = too_large(transfer.max_body_size) +
                          " (announced: " + std::to_string(range->total) + " bytes)";
    return false;
  }
  if (continues) {
    if (!transfer.range) transfer.total = range->total;
    return true;
  }
  transfer.not_continued =
      status == 206 ? "the server sent bytes \"" + transfer.content_range +
                          "\" when asked for the rest from byte " + std::to_string(from) +
                          (transfer.total ? " of " + std::to_string(*transfer.total) : "")
                    : "the server answered " + std::to_string(status) + " " +
                          std::string(http_reason_phrase(status)) +
                          " when asked for the rest from byte " + std::to_string(from);
  return false;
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
    transfer.etag.clear();
    transfer.last_modified.clear();
    transfer.content_range.clear();
  } else if (const auto location = header_value(line, "location")) {
    // The client follows no Location whose value is empty.
    transfer.location_seen = !location->empty();
  } else if (const auto etag = header_value(line, "etag")) {
    transfer.etag = *etag;
  } else if (const auto modified = header_value(line, "last-modified")) {
    transfer.last_modified = *modified;
  } else if (const auto range = header_value(line, "content-range")) {
    transfer.content_range = *range;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && transfer.location_seen;
    if (interim || redirect) return length;
    transfer.final_headers = true;
    if (transfer.resume_from) {
      if (!take_resumed_answer(transfer, status)) return 0;
    } else if (transfer.range) {
      if (!take_part(transfer, status)) return 0;
    } else if (transfer.hooks->want_body && !transfer.hooks->want_body(status)) {
      transfer.response.status = status;
      transfer.declined = true;
      return 0;  // ends the transfer here
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const std::uint64_t kept = transfer.response.body.size();
    const bool whole = kept == 0;
    // A part, or a continuation, is exactly the rest of the body that its range names.
    if ((!whole || transfer.range) && announced >= 0 &&
        static_cast<std::uint64_t>(announced) != *transfer.total - kept) {
      transfer.not_continued = "the server announced " + std::to_string(announced) +
                               " bytes for \"" + transfer.content_range + "\"";
      return 0;
    }
    if (whole) {
      // A new body: its status, length and validator are the ones a later try must match.
      transfer.response.status = status;
      if (announced >= 0 && !transfer.range) transfer.total = static_cast<std::uint64_t>(announced);
      // A weak ETag may not be sent in If-Range.
      const bool strong = !transfer.etag.empty() && !transfer.etag.starts_with("W/");
      transfer.validator = strong ? transfer.etag : transfer.last_modified;
      transfer.body_resumable = status >= 200 && status <= 299;
    }
    if (announced > 0 &&
        static_cast<std::uint64_t>(announced) > transfer.max_body_size - (whole ? 0 : kept)) {
      transfer.over_limit = too_large(transfer.max_body_size) +
                            " (announced: " + std::to_string(announced) + " bytes)";
      return 0;
    }
    if (announced > 0 && whole) {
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
  if (transfer.hooks->stop.stop_requested()) return 0;
  // The body kept so far is never larger than the limit, nor than the length it was given.
  const std::uint64_t kept = transfer.response.body.size();
  if (length > transfer.max_body_size - kept) {
    transfer.over_limit = too_large(transfer.max_body_size);
    return 0;
  }
  if (transfer.total && length > *transfer.total - kept) {
    transfer.not_continued =
        "the server sent more than the " + std::to_string(*transfer.total) + " bytes of the body";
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
  if (transfer.hooks->body_pieces) transfer.hooks->body_pieces({data, length});
  if (transfer.hooks->progress) transfer.hooks->progress(transfer.progress());
  return length;
}

// Called by the library at least once a second, also while nothing arrives.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->hooks->stop.stop_requested() ? 1 : 0;
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// "Range: bytes=`range`" and, with a validator, "If-Range".
HeaderList range_headers(const std::string& range, const std::string& validator) {
  HeaderList list(curl_slist_append(nullptr, ("Range: bytes=" + range).c_str()));
  if (list && !validator.empty()) {
    curl_slist* longer = curl_slist_append(list.get(), ("If-Range: " + validator).c_str());
    if (!longer) return nullptr;
  }
  return list;
}

// The range of the first request for `asked`: "F-L" or "-N".
std::string first_range(const RangeRequest& asked) {
  return (asked.first ? std::to_string(*asked.first) : "") + "-" + std::to_string(asked.last);
}

HttpError request_error(std::string description) {
  return {HttpStage::request, std::move(description)};
}

HttpError stopped_error() {
  return {HttpStage::stopped, "the transfer was stopped"};
}

}  // namespace

HttpConnections::HttpConnections() : share_(curl_share_init()) {
  if (share_ == nullptr) return;  // each request then has a connection of its own
  curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpConnections::~HttpConnections() {
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::vector<std::chrono::milliseconds> download_resume_waits() {
  return {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
          std::chrono::seconds(8), std::chrono::seconds(16)};
}

std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options,
                                                const HttpHooks& hooks) {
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
  transfer.hooks = &hooks;
  transfer.max_body_size = options.max_body_size;
  if (options.range) transfer.range = &*options.range;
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
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (options.connections && options.connections->native() != nullptr)
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(options.connections->native()));
  if (hooks.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  std::string ca_file;
  if (options.ca_file) {
    ca_file = options.ca_file->string();
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  }

  const auto started = std::chrono::steady_clock::now();
  const auto deadline_text = [&] {
    return "no complete answer within " + std::to_string(options.deadline->count()) + " ms";
  };
  HeaderList range;
  if (options.range) {
    range = range_headers(first_range(*options.range), options.range->if_range);
    if (!range) return std::unexpected(request_error("out of memory"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, range.get());
  }
  for (std::size_t tries = 0;; ++tries) {
    if (options.deadline) {
      const auto left = *options.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started);
      if (left <= std::chrono::milliseconds(0))
        return std::unexpected(request_error(deadline_text()));
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    error_buffer[0] = '\0';
    const CURLcode result = curl_easy_perform(h);
    if (hooks.stop.stop_requested()) return std::unexpected(stopped_error());
    if (transfer.declined) return HttpResponse{.status = transfer.response.status};
    if (transfer.whole_already) return std::move(transfer.response);
    // A resumed body must come out at the length that its first answer announced.
    if (result == CURLE_OK && transfer.total && transfer.response.body.size() != *transfer.total)
      return std::unexpected(HttpError{
          HttpStage::body, "the body has " + std::to_string(transfer.response.body.size()) +
                               " bytes, not the " + std::to_string(*transfer.total) + " announced"});
    if (result == CURLE_OK) {
      if (transfer.range)
        transfer.response.range = ContentRange{transfer.start, transfer.end(), *transfer.document_size};
      transfer.response.validator = std::move(transfer.validator);
      return std::move(transfer.response);
    }
    // A limit of the caller's was reached: the answer is not usable, however far it got.
    if (!transfer.over_limit.empty()) return std::unexpected(request_error(transfer.over_limit));
    if (!transfer.not_the_part.empty())
      return std::unexpected(request_error(transfer.not_the_part));
    if (!transfer.not_continued.empty())
      return std::unexpected(HttpError{HttpStage::body, transfer.not_continued});
    // curl times the deadline on a clock of its own, to the millisecond: it may end the
    // transfer a little before the deadline has passed by ours.
    if (result == CURLE_OPERATION_TIMEDOUT && options.deadline &&
        std::chrono::steady_clock::now() - started >=
            *options.deadline - std::max(*options.deadline / 100, kDeadlineSlack))
      return std::unexpected(request_error(deadline_text()));
    std::string description = !transfer.write_failure.empty() ? transfer.write_failure
                              : error_buffer[0] != '\0'       ? std::string(error_buffer.data())
                                                              : curl_easy_strerror(result);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    if (secure && result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
      description = "a redirect from https may lead only to https: " + description;
    // Once a body has broken off, whatever ends the tries leaves it incomplete.
    const bool broke_off = transfer.resume_from || transfer.final_headers;
    const HttpStage stage = broke_off ? HttpStage::body : HttpStage::request;
    const bool resumable =
        broke_off && transfer.body_resumable && transfer.write_failure.empty();
    if (!resumable || tries == options.resume_waits.size())
      return std::unexpected(HttpError{stage, std::move(description)});

    if (hooks.progress) {
      HttpProgress waiting = transfer.progress();
      waiting.retry = static_cast<int>(tries) + 1;
      waiting.retries = static_cast<int>(options.resume_waits.size());
      hooks.progress(waiting);
    }
    if (!wait_unless_stopped(options.resume_waits[tries], hooks.stop))
      return std::unexpected(stopped_error());
    const std::uint64_t from = transfer.start + transfer.response.body.size();
    const std::string validator =
        transfer.validator.empty() && options.range ? options.range->if_range : transfer.validator;
    range = range_headers(
        std::to_string(from) + "-" + (transfer.range ? std::to_string(transfer.end()) : ""), validator);
    if (!range) return std::unexpected(HttpError{stage, "out of memory"});
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, range.get());
    transfer.start_try(from);
  }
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
