// vtx-companion (sample): serves the panel from VTX_PUBLIC_DIR on 127.0.0.1 at a port the
// system picks, announces the panel's address on standard output, logs one line per
// request, and ends with code 0 when the panel asks it to.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Only requests addressed to this server by its loopback name: a page elsewhere that
// rebinds its own host name to 127.0.0.1 cannot reach the panel's actions.
bool addressed_to_us(const httplib::Request& request, int port) {
  const std::string host = request.get_header_value("Host");
  std::string suffix(1, ':');  // appended, not "literal" + string: GCC 12 warns falsely there
  suffix += std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

}  // namespace

int main() {
  const std::string public_dir = environment("VTX_PUBLIC_DIR");
  std::fprintf(stderr, "vtx-companion: arrancando; panel en %s\n",
               public_dir.empty() ? "(sin VTX_PUBLIC_DIR)" : public_dir.c_str());
  std::fflush(stderr);

  httplib::Server server;
  int port = 0;
  if (!public_dir.empty() && !server.set_mount_point("/", public_dir)) {
    std::fprintf(stderr, "vtx-companion: la carpeta del panel no existe: %s\n", public_dir.c_str());
    std::fflush(stderr);
  }
  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    if (addressed_to_us(request, port)) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 421;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::printf("%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    std::fflush(stdout);
  });

  server.Get("/api/status", [&](const httplib::Request&, httplib::Response& response) {
    const nlohmann::json status = {{"public_dir", public_dir},
                                   {"link_dir", environment("VTX_LINK_DIR")},
                                   {"config_path", environment("VTX_CONFIG_PATH")}};
    // Paths need not be UTF-8 on Linux.
    response.set_content(status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
  });
  // A custom header keeps other web pages out: a browser sends none cross-origin without a
  // preflight, which this server never grants.
  server.Post("/api/exit", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("X-Vtx-Panel") != "1") {
      response.status = 403;
      return;
    }
    response.set_content("{\"stopping\":true}", "application/json");
    server.stop();
  });

  port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::fprintf(stderr, "vtx-companion: no se pudo abrir un puerto en 127.0.0.1\n");
    return 1;
  }
  std::printf("VTX_READY http://127.0.0.1:%d/panel.html\n", port);
  std::fflush(stdout);
  if (!server.listen_after_bind()) return 1;
  std::printf("vtx-companion: detenido desde el panel\n");
  return 0;
}
