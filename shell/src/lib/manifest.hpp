// The shell's fixed configuration: its window, the page's content policy and permissions,
// and the embedded page.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "webshell/application.hpp"
#include "system/result.hpp"

namespace vantorix::app {

// The policy applied to the page, directive by directive; the update server is admitted by
// its origin (scheme, host and port of `update_base_url`).
std::string content_policy(std::string_view update_base_url);

// The facilities the page may call; the commands need no permission.
std::set<std::string> page_permissions();

// Fails when the page is to be served from the executable and it holds no index.html.
Result<platform::AppContext> build_context(std::span<const platform::EmbeddedFile> page,
                                           std::string_view dev_page_url);

}  // namespace vantorix::app
