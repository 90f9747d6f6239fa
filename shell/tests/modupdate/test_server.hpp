// A real HTTPS server on 127.0.0.1 with a throw-away certificate, for one test.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

// Besides the documents given to serve(), it answers:
//   /hops/N        N redirects in a row, then "arrived"
//   /redirect?to=  one redirect to the given address
//   /status/N      status N with a short body
//   /cut/N         announces 2N bytes, sends N, then closes the connection
//   /stall         announces 10 bytes, sends 1, then nothing until the server stops
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Serves `body` with `status` at `path` from now on.
  void serve(const std::string& path, std::string body, int status = 200);

  std::string base_url() const;  // https://127.0.0.1:PORT
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  // Trusts this server's certificate; the stall limit is one second.
  platform::HttpOptions http_options() const;

 private:
  struct Impl;
  TempDir folder_;
  std::unique_ptr<Impl> impl_;
};

// An address on 127.0.0.1 where nothing listens.
std::string closed_port_url();

}  // namespace vantorix::testing
