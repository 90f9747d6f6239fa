// The changed-entries benchmark's driver (bench/mod_delta.sh): a mod of about 80 MB in 2,000
// files, installed, then updated to a version that changes 0, 20 (about 1% of the bytes), 200
// or all 2,000 files, from the local HTTPS test server at a set rate (and unlimited): once
// through the file index (only what changed) and once through the whole archive. Prints the
// time, the bytes the server sent, what the changed entries take in the archive, and the
// aims.
// Usage: mod_delta_bench [megabytes a second]   (default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/zip_central_directory.hpp"
#include "modupdate/digest.hpp"
#include "modupdate/install.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "system/file_io.hpp"
#include "system/path_text.hpp"

namespace {

using namespace vantorix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Mod = std::map<std::string, std::string>;

// Counts mod.info too: version() adds kFiles - 1 numbered files, 0 to 1998, to that one.
constexpr int kFiles = 2000;

// Three files in four are binary (textures, sounds: deflate cannot shrink them), one is a Lua
// script; some 80 MB in all.
std::string file_bytes(int i, unsigned version) {
  // The size depends on the file's number alone, so both versions of a file are equally long:
  // 20,000 to 59,999 bytes, and file 1 takes 27,919.
  const std::size_t size = 20'000 + static_cast<std::size_t>((i * 7919) % 40'000);
  // The second argument differs for each file and version: file 1 passes 32 or 33, file 2 passes
  // 63 or 64.
  if (i % 4 != 0) return testing::incompressible(size, static_cast<unsigned>(i) * 31 + version);
  // Each line's number grows with the text so far times the version, so the versions part at the
  // second line. File 4 begins with the 16 bytes of "local x4 = true" and its newline in both,
  // then has x20 in version 1 and x36 in version 2.
  std::string text;
  while (text.size() < size) text += "local x" + std::to_string(i + text.size() * version) + " = true\n";
  // The last line may be cut short, which keeps the size exact.
  return text.substr(0, size);
}

// Must use the same i % 4 test as file_bytes, so that scripts get the .lua names. File 8 becomes
// 42/media/lua/client/8/file8.lua and file 9 becomes 42/media/textures/9/file9.png.
std::string file_name(int i) {
  return "42/media/" + std::string(i % 4 == 0 ? "lua/client/" : "textures/") +
         std::to_string(i % 40) + "/file" + std::to_string(i) + (i % 4 == 0 ? ".lua" : ".png");
}

// The same number gives the same mod again. version(0) is what update() finds installed; for any
// other number mod.info differs as well, so version(20) changes 21 files.
Mod version(int changed) {
  Mod mod{{"42/mod.info", "name=Vantorix\nmodversion=" + std::to_string(changed) + "\n"}};
  // The changed files are spread over the archive, as a release's fixes are: every step-th.
  const int step = changed > 0 ? (kFiles - 1) / changed : 0;
  for (int i = 0; i < kFiles - 1; ++i) {
    // For 20 changes the step is 1999 / 20 = 99, which picks files 0, 99 and so on to 1881; the
    // last test drops 1980, the 21st multiple. With no changes the step is 0, and testing it first
    // avoids a division by zero.
    const bool change = step > 0 && i % step == 0 && i / step < changed;
    mod[file_name(i)] = file_bytes(i, change ? 2 : 1);
  }
  return mod;
}

// What publish() put on the server, with the figures from which main() works out the most that a
// fast update may send.
struct Published {
  std::string archive;
  std::string index;
  std::uint64_t changed_compressed = 0;  // the changed entries' bytes in the archive
  std::uint64_t directory = 0;
};

// Builds the archive and the index from the same files in the same order. Without with_index the
// index is still served, but the manifest does not name it.
Published publish(testing::HttpsTestServer& server, const Mod& next, const Mod& installed,
                  std::uint64_t rate, bool with_index) {
  Published published;
  std::vector<testing::ZipEntry> entries;
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, bytes] : next) {
    entries.push_back({"Vantorix/" + path, bytes});
    files.push_back({{"path", "Vantorix/" + path}, {"size", bytes.size()},
                     {"sha256", modupdate::sha256_hex(bytes)}});
  }
  published.archive = testing::make_zip(entries);
  published.index = nlohmann::json{{"files", files}}.dump();
  // The whole archive is passed as its own tail, so the place found can be used directly as a
  // position in it.
  const auto place = platform::find_zip_directory(published.archive, published.archive.size()).value();
  published.directory = place.size;
  const auto records = platform::read_zip_directory(
      std::string_view(published.archive).substr(place.offset, place.size), place.entries).value();
  for (const auto& record : records) {
    const std::string path(record.name.substr(9));  // after "Vantorix/"
    const auto old = installed.find(path);
    // A new or different file counts with its local header (30 bytes and the name) and its
    // compressed data. For Vantorix/42/mod.info that is 50 bytes on top of the data.
    if (old == installed.end() || old->second != next.at(path))
      published.changed_compressed += 30 + record.name.size() + record.compressed_size;
  }
  // Only the archive gets the rate and the record of bytes sent that update() reads; the index
  // goes through serve(), so update() adds its size itself.
  server.serve_flaky("/files/mod.zip", {.body = published.archive, .rate = rate});
  server.serve("/files/mod.files.json", published.index);
  nlohmann::json manifest{{"version", "2"},
                          {"url", server.url("/files/mod.zip")},
                          {"sha256", modupdate::sha256_hex(published.archive)}};
  if (with_index) {
    manifest["index_url"] = server.url("/files/mod.files.json");
    manifest["index_sha256"] = modupdate::sha256_hex(published.index);
  }
  server.serve("/vantorix/mod.json", manifest.dump());
  return published;
}

struct Run {
  double seconds = 0;
  std::uint64_t sent = 0;  // of the archive and the index
  // When each phase began, in seconds from the start: where the time goes.
  std::map<std::string, double> phases;
};

// Each run has its own server and mods folder, so nothing that one run downloads or installs can
// help the next.
Run update(const Mod& installed, const Mod& next, std::uint64_t rate, bool with_index,
           Published& published) {
  testing::HttpsTestServer server;
  const testing::TempDir root;
  for (const auto& [path, bytes] : installed) testing::write_test_file(root / "mods" / "Vantorix" / path, bytes);
  published = publish(server, next, installed, rate, with_index);
  SettingsState state(AppSettings{platform::path_to_text(root / "mods"), std::nullopt, std::nullopt});
  modupdate::ModUpdateConfig config{server.url("/vantorix/mod.json"), "Vantorix", server.http_options()};
  config.http.stall_timeout = std::chrono::seconds(30);
  Run run;
  const auto start = Clock::now();
  const auto installed_next = modupdate::install_mod(
      state, config, {.progress = [&](const platform::WorkProgress& progress) {
        // emplace keeps the first time noted for a phase and ignores later reports, so the figure
        // is the phase's beginning.
        run.phases.emplace(platform::phase_name(progress.phase),
                           std::chrono::duration<double>(Clock::now() - start).count());
      }});
  // Read before the checks below, so that they do not count.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!installed_next) {
    std::fprintf(stderr, "the update failed: %s\n", installed_next.error().c_str());
    std::exit(1);
  }
  // mod.info carries the number given to version(), so its old text ends the benchmark here in
  // every row that changes files.
  if (platform::read_file(root / "mods" / "Vantorix" / "42" / "mod.info") != next.at("42/mod.info")) {
    std::fprintf(stderr, "the update did not install the new version\n");
    std::exit(1);
  }
  run.sent = server.flaky_record("/files/mod.zip").bytes_sent + (with_index ? published.index.size() : 0);
  return run;
}

// "verify 0.02 download 0.31 ...": when each phase began.
std::string phases(const Run& run) {
  std::string text;
  // Listed by hand because the map would give the phases by alphabet, download before verify.
  for (const char* phase : {"verify", "download", "unpack", "install"}) {
    const auto found = run.phases.find(phase);
    if (found == run.phases.end()) continue;
    char figure[48];
    std::snprintf(figure, sizeof figure, "%s%s %.2f", text.empty() ? "" : " ", phase, found->second);
    text += figure;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
  const Mod installed = version(0);
  std::uint64_t mod_bytes = 0;
  for (const auto& [path, bytes] : installed) mod_bytes += bytes.size();
  std::printf("mod: %.1f MB in %zu files\n", mod_bytes / 1e6, installed.size());
  // A rate of 0 stands for no limit. The default of 5 gives 5,000,000 bytes a second first, then
  // the unlimited round.
  for (const std::uint64_t rate : {static_cast<std::uint64_t>(megabytes * 1e6), std::uint64_t{0}}) {
    std::printf("\nlink: %s\n", rate ? (std::to_string(megabytes) + " MB/s").c_str() : "unlimited");
    std::printf("%8s %12s %12s %10s %10s %8s  %s\n", "changed", "fast sent", "whole sent",
                "fast s", "whole s", "ratio", "aims");
    for (const int changed : {0, 20, 200, kFiles - 1}) {
      const Mod next = version(changed);
      Published published;
      const Run fast = update(installed, next, rate, true, published);
      // Overwrites what the fast run published. Both publish the same two versions, so the sizes
      // left here serve for judging either run.
      const Run whole = update(installed, next, rate, false, published);
      // The changed entries may cost a tenth more than their size; the directory and the index
      // count in full. Entries of 1,000,000 bytes with 200,000 and 300,000 for the other two allow
      // 1,600,000.
      const double bound = 1.10 * static_cast<double>(published.changed_compressed) +
                           static_cast<double>(published.directory + published.index.size());
      std::string aims;
      // Only the 20-file row has aims for both bytes and time: a tenth of the whole download's
      // time on a limited link, merely no slower on an unlimited one. The rows for 0 and 200 print
      // figures without a verdict.
      if (changed > 0 && changed < 200) {
        aims += fast.sent <= bound ? "bytes met" : "bytes NOT met";
        aims += rate ? (fast.seconds <= 0.1 * whole.seconds ? ", time met" : ", time NOT met")
                     : (fast.seconds <= whole.seconds ? ", no slower met" : ", no slower NOT met");
      } else if (changed == kFiles - 1) {
        // With every file changed, the fast way may cost the whole archive plus what it read to
        // find that out: the index, the directory and the 65,557 bytes (22 + 65,535) that can hold
        // the end record.
        aims += fast.sent <= whole.sent + published.index.size() + 65'557 + published.directory
                    ? "falls back, cost met"
                    : "cost NOT met";
      }
      std::printf("%8d %12llu %12llu %10.2f %10.2f %8.3f  %s\n", changed,
                  static_cast<unsigned long long>(fast.sent),
                  static_cast<unsigned long long>(whole.sent), fast.seconds, whole.seconds,
                  fast.seconds / whole.seconds, aims.c_str());
      std::printf("%8s changed entries %llu B, directory %llu B, index %zu B; phases from the "
                  "start, fast: %s; whole: %s\n",
                  "", static_cast<unsigned long long>(published.changed_compressed),
                  static_cast<unsigned long long>(published.directory), published.index.size(),
                  phases(fast).c_str(), phases(whole).c_str());
      // Shows each row as soon as it is done, even when the output goes to a pipe or a file.
      std::fflush(stdout);
    }
  }
  return 0;
}
