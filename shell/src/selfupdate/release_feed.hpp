// The shell's release feed (`/vantorix/latest.json` on the update server): the newest
// version, its notes and date, and per platform the package and its minisign signature.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "system/result.hpp"
#include "selfupdate/semver.hpp"

namespace vantorix::selfupdate {

struct ReleasePackage {
  std::string url;        // absolute address of the package
  std::string signature;  // the text of its .minisig file
};

struct ReleaseFeed {
  std::string version;  // as published
  SemVer semver;        // the same, parsed
  std::string notes;    // empty when the feed has none
  std::optional<std::string> date;
  std::map<std::string, ReleasePackage, std::less<>> platforms;
};

// The platform key of this build: "windows-x86_64" or "linux-x86_64".
std::string_view current_platform_key();

// Strict: UTF-8 without a byte-order mark or NUL, one object, no key twice, members of the
// documented types; other keys are ignored.
Result<ReleaseFeed> parse_release_feed(std::string_view text);

}  // namespace vantorix::selfupdate
