/*
 * Checks the scheme, then hands the address to wxWidgets and turns its yes-or-no answer into a
 * Status.
 */
#include "webshell/link_opener.hpp"

#include <wx/utils.h>

#include "process/launcher.hpp"

namespace vantorix::platform {

Status open_in_browser(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail("only http and https addresses are opened");
  }
  bool opened = false;
  // GTK starts the browser through a double fork.
  without_adopting_orphans(
      [&] { opened = wxLaunchDefaultBrowser(wxString::FromUTF8(url.data(), url.size())); });
  if (!opened) return fail("no browser could open the address");
  return {};
}

}  // namespace vantorix::platform
