/*
 * Turns the index document into a list of files, or refuses it whole at the first entry that
 * breaks a rule. The JSON is checked for shape first, then each entry passes the path, digest,
 * duplicate and total size checks in turn before it joins the list. The set of folded names and
 * the running total carry over from entry to entry.
 */
#include "modupdate/file_index.hpp"

#include <unordered_set>

#include "formats/json_document.hpp"
#include "formats/zip_entry_path.hpp"
#include "system/case_fold.hpp"

namespace vantorix::modupdate {
namespace {

using nlohmann::json;

bool is_plain_name(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  // An empty component comes from a leading, doubled or trailing "/": "Vantorix//42" and
  // "Vantorix/" are both refused here.
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Only whether the name policy yields a path counts; the path itself, under "mod", is dropped.
  return platform::entry_output_path("mod", path).has_value();
}

bool is_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Result<std::vector<IndexedFile>> parse_file_index(std::string_view document,
                                                  std::uint64_t max_total_size) {
  const auto parsed = platform::parse_json_document(document);
  if (!parsed) return fail(parsed.error());
  // For a document that is not an object the iterator is just the end, and the test below stops
  // before it is dereferenced.
  const auto files = parsed->is_object() ? parsed->find("files") : parsed->end();
  if (!parsed->is_object() || files == parsed->end() || !files->is_array())
    return fail("the index is not an object with a \"files\" array");
  if (files->size() > kIndexMaxFiles)
    return fail("the index lists more than " + std::to_string(kIndexMaxFiles) + " files");

  std::vector<IndexedFile> index;
  std::unordered_set<std::string> folded;
  std::uint64_t total = 0;
  for (const json& file : *files) {
    // The key is looked for first because operator[] on a const object requires it to exist. An
    // entry that is not an object gives null for each key, so one test below covers all the cases.
    const auto at = [&file](const char* key) {
      return file.is_object() && file.contains(key) ? &file[key] : nullptr;
    };
    const json* path = at("path");
    const json* size = at("size");
    const json* sha256 = at("sha256");
    // An unsigned number excludes -1 and 15.0, so reading it as 64 bits loses nothing.
    if (!path || !path->is_string() || !size || !size->is_number_unsigned() || !sha256 ||
        !sha256->is_string())
      return fail("an index entry is not {\"path\": text, \"size\": number, \"sha256\": text}");
    IndexedFile entry{path->get<std::string>(), size->get<std::uint64_t>(),
                      sha256->get<std::string>()};
    if (!is_plain_name(entry.path)) return fail("the index names a refused path: " + entry.path);
    if (!is_digest(entry.sha256)) return fail("the index gives no digest for " + entry.path);
    if (!folded.insert(platform::fold_case(entry.path)).second)
      return fail("the index names one file twice: " + entry.path);
    // The total never passes the limit, so the subtraction cannot wrap, while adding first could
    // overflow. With a limit of 100 and a total of 90, a size of 10 passes and 11 is refused.
    if (entry.size > max_total_size - total)
      return fail("the index's files come to more than " + std::to_string(max_total_size) + " bytes");
    total += entry.size;
    index.push_back(std::move(entry));
  }
  return index;
}

}  // namespace vantorix::modupdate
