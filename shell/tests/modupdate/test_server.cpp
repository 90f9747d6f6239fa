/*
 * Runs an HTTPS server inside the test process. The constructor makes a one-day certificate,
 * registers the routes, binds a free loopback port and leaves the listening to a thread of its
 * own. Handlers answer on the server's threads while the test calls serve(), so the document map
 * and the stop flag share one mutex. The destructor wakes a stalled handler first, then stops the
 * server and joins the thread.
 */
#include "test_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantorix::testing {

struct TestServer::Impl {
  Impl(const std::string& certificate, const std::string& key)
      : server(certificate.c_str(), key.c_str()) {}

  httplib::SSLServer server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::string, std::pair<int, std::string>> documents;
};

TestServer::TestServer() {
  const std::string certificate = (folder_ / "cert.pem").string();
  const std::string key = (folder_ / "key.pem").string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + certificate + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");

  impl_ = std::make_unique<Impl>(certificate, key);
  auto& server = impl_->server;
  Impl& impl = *impl_;

  server.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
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
    // For /cut/1000 the length is 2000: the first call writes 1000 bytes, the second comes with
    // offset 1000 and ends the body half way.
    response.set_content_provider(2 * sent, "application/octet-stream",
                                  [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0)
                                      return false;  // closes the connection short of the length
                                    const std::string part(sent, 'x');
                                    sink.write(part.data(), part.size());
                                    return true;
                                  });
  });
  server.Get("/stall", [&impl](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        10, "application/octet-stream",
        [&impl](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) {
            sink.write("x", 1);
            return true;
          }
          std::unique_lock lock(impl.mutex);
          // The wait gives up the mutex, so other requests go on meanwhile. The flag is the
          // predicate: a stop that came before the wait ends it at once.
          impl.stopping_changed.wait_for(lock, std::chrono::seconds(30),
                                         [&impl] { return impl.stopping; });
          return false;
        });
  });
  // Must stay the last route: httplib takes the first pattern that matches, and this one matches
  // every path.
  server.Get(R"(/.*)", [&impl](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(impl.mutex);
    const auto it = impl.documents.find(request.path);
    if (it == impl.documents.end()) {
      response.status = 404;
      return;
    }
    response.status = it->second.first;
    response.set_content(it->second.second, "application/octet-stream");
  });

  impl.port = server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("cannot bind the test server");
  // The port is bound by now, so connections have somewhere to go. The loop below waits until the
  // server runs, so that the destructor's stop() cannot come before there is a server to stop.
  impl.thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex, so that a handler between its check of the flag and its sleep cannot
    // miss the notification.
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

void TestServer::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents[path] = {status, std::move(body)};
}

std::string TestServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

platform::HttpOptions TestServer::http_options() const {
  platform::HttpOptions options;
  options.ca_file = folder_ / "cert.pem";
  options.stall_timeout = std::chrono::seconds(1);
  return options;
}

std::string closed_port_url() {
  // A port the system hands out and that is closed again at once refuses connections.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which asks the system for a free one; getsockname() then reads back its
  // choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vantorix::testing
