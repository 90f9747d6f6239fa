/*
 * Gathers the build's constants and the caller's page into the one AppContext that run() passes to
 * the application builder. build_context checks the page first, then fills the context field by
 * field, taking what the page may load from content_policy and what it may call from
 * page_permissions. No state is kept between calls.
 */
#include "lib/manifest.hpp"

#include "lib/app_identity.hpp"
#include "webshell/page_assets.hpp"

namespace vantorix::app {
namespace {

// What the player reads when the system's web view is missing, and where to get it.
#ifdef _WIN32
constexpr std::string_view kNoWebViewMessage =
    "Vantorix no puede mostrar su ventana: falta el componente WebView2 de Microsoft "
    "(Microsoft Edge WebView2 Runtime).\n\n"
    "Descargalo gratis desde https://go.microsoft.com/fwlink/p/?LinkId=2124703 "
    "(pagina oficial: https://developer.microsoft.com/microsoft-edge/webview2/), "
    "instalalo y vuelve a abrir Vantorix.";
#else
constexpr std::string_view kNoWebViewMessage =
    "Vantorix no puede mostrar su ventana: falta la vista web del sistema (WebKitGTK). "
    "Instala el paquete de WebKitGTK de tu distribucion y vuelve a abrir Vantorix.";
#endif

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find_first_of("/?#", scheme_end + 3)));
}

}  // namespace

// The space that ends the connect-src text and the "; " after the origin are both needed: they
// keep the origin a separate source and close the directive before frame-src.
std::string content_policy(std::string_view update_base_url) {
  // The page's own files, images and styles come from its origin ('self'); the bridge is a
  // script message handler and needs no source of its own.
  return "default-src 'self'; "
         "img-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'; "
         "connect-src 'self' http://127.0.0.1:* " +
         origin_of(update_base_url) +
         "; "
         "frame-src http://127.0.0.1:* http://localhost:*";
}

std::set<std::string> page_permissions() {
  return {
      "app.version",
      "dialog.open",
      "notification.is_permission_granted",
      "notification.request_permission",
      "notification.notify",
      "opener.open_url",
      "process.restart",
      "updater.cancel",
      "updater.check",
      "updater.download",
      "updater.install",
      "updater.download_and_install",
  };
}

Result<platform::AppContext> build_context(std::span<const platform::EmbeddedFile> page,
                                           std::string_view dev_page_url) {
  // With a dev_page_url even an empty page passes.
  if (dev_page_url.empty() && !platform::PageAssets(page).contains("/index.html")) {
    return fail("the embedded page has no index.html");
  }
  platform::AppContext context;
  context.version = std::string(kVersion);
  context.desktop_id = std::string(kIdentifier);
  context.window = {.label = "main",
                    .title = std::string(kProductName),
                    .width = 1240,
                    .height = 860,
                    .min_width = 900,
                    .min_height = 620,
                    .no_web_view_message = std::string(kNoWebViewMessage)};
  context.content_policy = content_policy(build_config::kUpdateBaseUrl);
  context.permitted = page_permissions();
  // A span owns nothing, so the embedded files must outlive every use of it; dev_page_url is
  // copied into a string instead.
  context.page = page;
  context.dev_page_url = std::string(dev_page_url);
  return context;
}

}  // namespace vantorix::app
