#include "formats/zip_entry_path.hpp"

#include <algorithm>

#include "system/path_text.hpp"
#include "system/utf8.hpp"

namespace vantorix::platform {

namespace fs = std::filesystem;

namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

// Whether Windows would open a device or a data stream for the component, or would store it
// under another name (it drops a trailing dot or space).
bool dangerous_on_windows(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  // A device name stays one with an extension ("aux.txt") and spaces before it.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (same_ascii_letters(base, device)) return true;
  if (base.size() < 4 || !(same_ascii_letters(base.substr(0, 3), "COM") ||
                           same_ascii_letters(base.substr(0, 3), "LPT")))
    return false;
  const std::string_view number = base.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";  // ¹ ² ³ in UTF-8
}

}  // namespace

bool is_zip_separator(char c) {
  return c == '/' || c == '\\';
}

std::optional<fs::path> entry_output_path(const fs::path& folder, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_zip_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  fs::path output = folder;
  bool first = true;
  while (!name.empty()) {
    std::size_t end = 0;
    while (end < name.size() && !is_zip_separator(name[end])) ++end;
    const std::string_view component = name.substr(0, end);
    name.remove_prefix(end == name.size() ? end : end + 1);
    if (component.empty()) continue;
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (first) return std::nullopt;
      continue;
    }
    if (dangerous_on_windows(component)) return std::nullopt;
    // Appended as text: joining would let a later "C:x" replace the whole path on Windows.
    output += fs::path::preferred_separator;
    output += path_from_text(component);
    first = false;
  }
  return output;
}

}  // namespace vantorix::platform
