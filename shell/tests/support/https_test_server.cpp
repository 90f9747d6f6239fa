/*
 * Runs an HTTPS and a plain HTTP server in the test process, with the same routes and document
 * tables. The constructor makes a self-signed certificate, writes it as the PEM file that clients
 * trust, and starts each server on its own thread; the destructor raises a stop flag, wakes
 * waiting handlers and joins both threads. A request takes a fixed route or falls through to the
 * flaky documents and then the ordinary ones. Flaky documents keep their progress between answers,
 * so a cut made in one answer is spent when the client comes back.
 */
#include "support/https_test_server.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantorix::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is given as issuer and as subject, which fits one that signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension built here is still ours to free; -1 appends it
  // after the others.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A self-signed certificate for localhost (and 127.0.0.1), valid for a day, made in memory:
// no tool or configuration of the machine is involved.
Certificate make_certificate(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509* cert = certificate.get();
  // X.509 versions count from zero: 2 means v3, the version that may carry the extensions added
  // below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting a minute back keeps the certificate valid for a client whose clock lags a little.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The issuer is the subject itself, and with CA:TRUE below a client can take this one
  // certificate as its trust anchor.
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  // Signing comes last because the signature covers every field set above; a later change would
  // break it. X509_sign gives the signature's size, or 0 on failure.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "X509_sign");
  return certificate;
}

void write_pem(const std::filesystem::path& file, X509* certificate) {
  std::FILE* out = std::fopen(file.string().c_str(), "wb");
  check(out != nullptr, "cannot write the certificate file");
  const bool written = PEM_write_X509(out, certificate) == 1;
  // Closed before the check, which may throw, so that a failed write does not leave the file open.
  std::fclose(out);
  check(written, "PEM_write_X509");
}

// The servers' key, made once per process. RSA: under Wine, Schannel's chain check now and
// then refused a valid ECDSA-signed test certificate ("CertGetCertificateChain error mask:
// 0x00000008", signature not valid).
EVP_PKEY* server_key() {
  // A local static is initialised once even when several threads get here together. It keeps
  // ownership: callers borrow the pointer and must not free it.
  static const Key key = [] {
    Key made(EVP_RSA_gen(2048));
    check(made != nullptr, "EVP_RSA_gen");
    return made;
  }();
  return key.get();
}

}  // namespace

struct HttpsTestServer::Impl {
  Impl(X509* certificate, EVP_PKEY* key) : server(certificate, key) {}

  httplib::SSLServer server;
  httplib::Server plain;
  int port = 0;
  int plain_port = 0;
  std::thread thread;
  std::thread plain_thread;
  // Guards `stopping`, both tables and the progress and record of each flaky document. A Flaky's
  // `document` does not change once it is in the table, so the providers read it without the lock.
  std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::string, std::pair<int, std::string>> documents;
  struct Flaky {
    FlakyDocument document;
    FlakyRecord record = {};
    // Index of the next cut not yet made. It lasts from one answer to the next, which is what
    // makes each cut happen once.
    std::size_t next_cut = 0;
    bool stalled = false;
    // Numbers the ETag when changing_etag is set: "v1" for the first answer, "v2" for the second.
    // Otherwise the tag stays "v1".
    int answers = 0;
  };
  // Shared, so that an answer still being sent keeps its document and record when serve_flaky()
  // replaces the entry.
  std::map<std::string, std::shared_ptr<Flaky>> flaky;

  // Waits up to `time`; false once the server is stopping.
  bool wait(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex);
    // The flag is tested before any sleep, so a wait of zero is a plain check for stopping, and a
    // spurious wake-up does not end the wait early.
    return !stopping_changed.wait_for(lock, time, [this] { return stopping; });
  }

  void add_routes(httplib::Server& server);
  // Listens on a port the system picks, on a thread of its own; gives the port.
  int start(httplib::Server& server, std::thread& thread);
  // Writes `piece` until the client goes away or the server stops, one piece per `pause`.
  bool write_on(httplib::DataSink& sink, std::string_view piece, std::chrono::milliseconds pause);
  // Answers a request for a flaky document; false when `path` is none.
  bool answer_flaky(const httplib::Request& request, httplib::Response& response);
  // Answers a try to resume `doc` as its ResumeAnswer says.
  void answer_resume_instead(const std::shared_ptr<Flaky>& doc, httplib::Response& response);
};

// Picks the byte range and updates the record under the lock, then only sets up the answer. The
// body goes out after this returns, through a provider that httplib calls again and again with the
// offset reached so far.
bool HttpsTestServer::Impl::answer_flaky(const httplib::Request& request,
                                         httplib::Response& response) {
  std::shared_ptr<Flaky> doc;
  // The bytes [from, to) of the body are sent; a part of it, as a 206, when `part`.
  std::uint64_t from = 0, to = 0;
  bool part = false, resume = false;
  std::string etag;
  {
    std::lock_guard lock(mutex);
    const auto it = flaky.find(request.path);
    if (it == flaky.end()) return false;
    doc = it->second;
    ++doc->answers;
    etag = "\"v" + std::to_string(doc->document.changing_etag ? doc->answers : 1) + "\"";
    const std::string range = request.get_header_value("Range");
    const std::string if_range = request.get_header_value("If-Range");
    // Noted before the range is judged, and as "" when the header is absent, so `ranges` and
    // `if_ranges` have one entry for each request and their indexes match.
    doc->record.ranges.push_back(range);
    doc->record.if_ranges.push_back(if_range);
    const std::uint64_t size = doc->document.body.size();
    to = size;
    // "bytes=F-", "bytes=F-L" or "bytes=-N", honoured unless If-Range names another version.
    const auto dash = range.find('-');
    if (doc->document.ranges && range.starts_with("bytes=") && dash != std::string::npos &&
        (if_range.empty() || if_range == etag)) {
      // The 6 skips "bytes=". In "bytes=5-9" the dash is at 7, so `first` is "5" and `last` is
      // "9".
      const std::string first = range.substr(6, dash - 6), last = range.substr(dash + 1);
      part = true;
      if (first.empty()) {
        // The last N bytes: "bytes=-30" of 100 bytes gives [70, 100), and an N above the size
        // gives the whole body.
        from = size - std::min<std::uint64_t>(std::stoull(last), size);
      } else {
        // The header's last byte is inclusive while `to` is exclusive, hence the + 1:
        // "bytes=10-19" of 100 bytes gives [10, 20). Both ends are held to the size.
        from = std::min<std::uint64_t>(std::stoull(first), size);
        if (!last.empty()) to = std::min<std::uint64_t>(std::stoull(last) + 1, size);
        // Only an open range that starts past the first byte counts as a resume; "bytes=0-" and
        // ranges with a last byte are not given the resume_answer.
        resume = last.empty() && from > 0;
      }
      if (doc->document.misplaced_parts && !last.empty()) {
        // Moves [10, 20) to [11, 21), and the Content-Range below follows. At the end of the body
        // only the start can move: [90, 100) of 100 bytes becomes [91, 100). The "bytes=-N" form
        // has a `last` too, so it is moved as well.
        from = std::min(from + 1, size);
        to = std::min(to + 1, size);
      }
    }
  }
  // The library would cut the answer to the asked range by itself: here the document decides.
  // The request is the library's own object, handed over as const only.
  const_cast<httplib::Request&>(request).ranges.clear();
  const std::uint64_t size = doc->document.body.size();
  response.set_header("ETag", etag);
  response.set_header("Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT");
  // The ETag and Last-Modified are set by now, so the replacement carries them too; its status and
  // Content-Range come from the ResumeAnswer alone.
  if (resume && doc->document.resume_answer) {
    answer_resume_instead(doc, response);
    return true;
  }
  if (part) {
    response.status = 206;
    // Back to an inclusive last byte: [10, 20) of 100 bytes reads "bytes 10-19/100".
    response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                             std::to_string(to - 1) + "/" + std::to_string(size));
  }
  const auto started = std::chrono::steady_clock::now();
  // Writes the next piece of the body, from byte `from` + `offset`; false closes the connection.
  auto provide = [this, doc, from, to, part, started](std::size_t offset, httplib::DataSink& sink) {
    const FlakyDocument& document = doc->document;
    const std::string& body = part && document.parts_from ? *document.parts_from : document.body;
    // `offset` counts from the start of this answer, not of the body: in a part that begins at
    // 500, offset 100 is byte 600.
    const std::uint64_t position = from + offset;
    // Pieces of a tenth of a second at a set rate, so that even a short document trickles.
    const std::uint64_t piece =
        document.rate == 0 ? 16 * 1024 : std::clamp<std::uint64_t>(document.rate / 10, 1, 16 * 1024);
    // At a rate of 50,000 the piece is 5,000 bytes; at a rate of 5 the division gives 0 and the
    // clamp makes it 1, so the answer still moves on.
    std::uint64_t end = std::min<std::uint64_t>(to, position + piece);
    bool cut = false, stall = false;
    {
      std::lock_guard lock(mutex);
      // A cut counts anywhere from `position` to `end`, both included: with a piece from 1,000 to
      // 6,000, a cut at 4,000 shortens it to 3,000 bytes. Only the next cut is looked at, so the
      // offsets must ascend. When a cut and the stall fall in the same piece, the cut wins and the
      // stall is left for a later answer.
      if (doc->next_cut < document.cuts.size() && document.cuts[doc->next_cut] >= position &&
          document.cuts[doc->next_cut] <= end) {
        end = document.cuts[doc->next_cut++];
        cut = true;
      } else if (document.stall_at && !doc->stalled && *document.stall_at >= position &&
                 *document.stall_at <= end) {
        end = *document.stall_at;
        doc->stalled = stall = true;
      }
    }
    if (end > position) {
      // Written without the lock, since a slow client can block the write and would hold up the
      // other requests. The bytes are counted only once the write has succeeded.
      if (!sink.write(body.data() + position, end - position)) return false;
      std::lock_guard lock(mutex);
      doc->record.bytes_sent += end - position;
    }
    if (cut) return false;  // closes the connection short of the length
    if (stall) {
      // Lasts 30 seconds at most, and a stopping server ends it at once, so the join in the
      // destructor does not have to sit it out.
      wait(std::chrono::seconds(30));
      return false;
    }
    if (document.rate == 0) return true;
    // Paced from the answer's start, so the rate holds however the writes fall.
    const auto due = started + std::chrono::microseconds((end - from) * 1'000'000 / document.rate);
    // When the writes are already late the wait is zero, which still notices a stopping server.
    return wait(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
  };
  if (doc->document.chunked) {
    response.set_chunked_content_provider(
        "application/octet-stream",
        [provide, left = to - from](std::size_t offset, httplib::DataSink& sink) {
          // A chunked answer has no length to tell httplib when to stop, so the end is marked
          // here, once all `left` bytes have gone out.
          if (offset == left) {
            sink.done();
            return true;
          }
          return provide(offset, sink);
        });
  } else {
    // With a length given, httplib stops asking after that many bytes. A provider that returns
    // false earlier leaves the client with fewer bytes than announced.
    response.set_content_provider(
        to - from, "application/octet-stream",
        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return provide(offset, sink);
        });
  }
  return true;
}

void HttpsTestServer::Impl::answer_resume_instead(const std::shared_ptr<Flaky>& doc,
                                                  httplib::Response& response) {
  const ResumeAnswer& answer = *doc->document.resume_answer;
  response.status = answer.status;
  if (!answer.content_range.empty()) response.set_header("Content-Range", answer.content_range);
  // Shared by both forms below. It sends at most 64 KiB a call, so 100,000 bytes go as 65,536 and
  // 34,464; the done() branch serves the chunked form.
  const auto filler = [this, doc, length = answer.length](std::size_t offset,
                                                           httplib::DataSink& sink) {
    if (offset == length) {
      sink.done();
      return true;
    }
    const std::string piece(std::min<std::uint64_t>(64 * 1024, length - offset), 'z');
    if (!sink.write(piece.data(), piece.size())) return false;
    std::lock_guard lock(mutex);
    doc->record.bytes_sent += piece.size();
    return true;
  };
  if (answer.announced) {
    response.set_content_provider(answer.length, "application/octet-stream",
                                  [filler](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return filler(offset, sink);
                                  });
  } else {
    response.set_chunked_content_provider("application/octet-stream", filler);
  }
}

// Stays in one provider call for the whole body, so the offset plays no part, and the result is
// false however the loop ends.
bool HttpsTestServer::Impl::write_on(httplib::DataSink& sink, std::string_view piece,
                                     std::chrono::milliseconds pause) {
  while (sink.write(piece.data(), piece.size()))
    if (!wait(pause)) break;
  return false;  // closes the connection
}

void HttpsTestServer::Impl::add_routes(httplib::Server& server) {
  server.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // /hops/2 thus takes three requests: it leads to /hops/1, then to /hops/0, which answers with
    // the text.
    const int left = std::stoi(request.matches[1]);
    if (left == 0) return response.set_content("arrived", "text/plain");
    response.set_redirect("/hops/" + std::to_string(left - 1));
  });
  server.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(request.get_param_value("to"));
  });
  server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_content("status page", "text/plain");
  });
  server.Get(R"(/cut/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const std::size_t sent = std::stoul(request.matches[1]);
    response.set_content_provider(2 * sent, "application/octet-stream",
                                  [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // With N = 5, the call at offset 0 sends five of the ten
                                    // announced bytes and the call at offset 5 gives up.
                                    if (offset > 0)
                                      return false;  // closes the connection short of the length
                                    const std::string part(sent, 'x');
                                    sink.write(part.data(), part.size());
                                    return true;
                                  });
  });
  server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(10, "application/octet-stream",
                                  [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) {
                                      sink.write("x", 1);
                                      return true;
                                    }
                                    // Holds the connection for 30 seconds at most, less when the
                                    // server stops.
                                    wait(std::chrono::seconds(30));
                                    return false;
                                  });
  });
  server.Get(R"(/unannounced/(\d+))", [this](const httplib::Request& request,
                                             httplib::Response& response) {
    const std::uint64_t total = std::stoull(request.matches[1]);
    response.set_chunked_content_provider(
        "application/octet-stream", [this, total](std::size_t offset, httplib::DataSink& sink) {
          if (offset == total) {
            sink.done();
            return true;
          }
          const std::string piece(std::min<std::uint64_t>(64 * 1024, total - offset), 'u');
          // The zero wait adds no pause; it ends even a huge body soon after the server begins to
          // stop.
          return sink.write(piece.data(), piece.size()) && wait(std::chrono::milliseconds(0));
        });
  });
  server.Get("/liar", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(std::size_t{1'000'000'000'000}, "application/octet-stream",
                                  [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    return write_on(sink, std::string(64 * 1024, 'l'),
                                                    std::chrono::milliseconds(0));
                                  });
  });
  server.Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
          return write_on(sink, "d", std::chrono::milliseconds(500));
        });
  });
  // Must stay the last route: httplib takes the first pattern that matches, and this one matches
  // every path. For the same reason a document served at a path such as /drip is not reached.
  server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    if (answer_flaky(request, response)) return;
    // Taken only after answer_flaky() has returned, because that locks the same mutex, which is
    // not recursive.
    std::lock_guard lock(mutex);
    const auto it = documents.find(request.path);
    if (it == documents.end()) {
      response.status = 404;
      return;
    }
    response.status = it->second.first;
    response.set_content(it->second.second, "application/octet-stream");
  });
}

// Relies on folder_ being declared before ca_file_, as members are initialised in the order of
// their declaration.
HttpsTestServer::HttpsTestServer() : ca_file_(folder_ / "server.crt") {
  EVP_PKEY* key = server_key();
  const Certificate certificate = make_certificate(key);
  write_pem(ca_file_, certificate.get());

  impl_ = std::make_unique<Impl>(certificate.get(), key);
  impl_->port = impl_->start(impl_->server, impl_->thread);
  impl_->plain_port = impl_->start(impl_->plain, impl_->plain_thread);
}

int HttpsTestServer::Impl::start(httplib::Server& server, std::thread& thread) {
  // The routes go in before the thread starts, so no request meets a server without them.
  add_routes(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind the test server");
  // The thread keeps a reference to `server`, which is a member of Impl; the destructor joins the
  // thread before Impl goes away.
  thread = std::thread([&server] { server.listen_after_bind(); });
  // The socket listens already; wait only for the accept loop, so stop() cannot be missed.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// The order matters. The flag is set under the mutex, so a handler in wait() either sees it before
// it sleeps or is woken by the notify. Both servers are then told to stop, and the joins come
// last, since the handlers use Impl until their threads are done.
HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  impl_->server.stop();
  impl_->plain.stop();
  impl_->thread.join();
  impl_->plain_thread.join();
}

void HttpsTestServer::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents[path] = {status, std::move(body)};
}

void HttpsTestServer::serve_flaky(const std::string& path, FlakyDocument document) {
  std::lock_guard lock(impl_->mutex);
  // Calling this again for a path starts afresh, with all cuts and the stall ahead and an empty
  // record.
  impl_->flaky[path] = std::make_shared<Impl::Flaky>(Impl::Flaky{.document = std::move(document)});
}

// Gives a copy taken under the lock, so a test can read it while an answer is still being sent. A
// path without a flaky document gives an empty record.
FlakyRecord HttpsTestServer::flaky_record(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->flaky.find(path);
  return it == impl_->flaky.end() ? FlakyRecord{} : it->second->record;
}

std::string HttpsTestServer::base_url() const {
  return "https://localhost:" + std::to_string(impl_->port);
}

std::string HttpsTestServer::plain_url(std::string_view path) const {
  return "http://localhost:" + std::to_string(impl_->plain_port) + std::string(path);
}

platform::HttpOptions HttpsTestServer::http_options() const {
  platform::HttpOptions options;
  options.ca_file = ca_file_;
  // Far below the 30 seconds for which a stalled answer is held, so the client's limit is the one
  // that runs out first.
  options.stall_timeout = std::chrono::seconds(1);
  return options;
}

std::string closed_port_url() {
  // A port the system hands out to a server that is stopped again at once refuses
  // connections.
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot bind a port");
  // The accept loop is started only so that stop() has a running server to end; after the join the
  // port is no longer listened on.
  std::thread accepting([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  accepting.join();
  return "https://127.0.0.1:" + std::to_string(port);
}

}  // namespace vantorix::testing
