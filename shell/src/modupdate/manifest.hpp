// The update server's mod manifest: reading it strictly and fetching it.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "modupdate/mod_update_config.hpp"
#include "system/result.hpp"

namespace vantorix::modupdate {

struct ModManifest {
  std::string version;  // used exactly as received
  std::string url;      // absolute address of the archive
  std::string sha256;   // hexadecimal digest of the archive
  std::string notes;    // empty when the document has none
  // The archive's file index (its address and SHA-256 digest), from which an installed copy
  // is brought up to date with only the entries that differ; both empty when the document
  // names none.
  std::string index_url = {};
  std::string index_sha256 = {};
};

// One JSON object with the string members version, url and sha256 and optionally notes;
// other keys are ignored. A duplicated key, a member of another type (null included),
// a missing required member or trailing text fails with a description in English. The
// members index_url and index_sha256 are taken when both are strings, and otherwise left
// aside as any other key is, so that a manifest reads the same for every shell.
Result<ModManifest> parse_manifest(std::string_view document);

// GET <base_url>/vantorix/mod.json with a new client, at most 1 MiB within the config's
// deadline. Failures:
//   "no se pudo consultar el servidor: " + client text   (no answer, too large, too slow)
//   "el servidor respondio NNN Phrase"                    (status outside 2xx; body unread)
//   "manifiesto ilegible: " + description                 (body cut short or unreadable)
//   "instalacion cancelada"                               (`stop` ended the request)
Result<ModManifest> fetch_manifest(const ModUpdateConfig& config, std::stop_token stop = {});

}  // namespace vantorix::modupdate
