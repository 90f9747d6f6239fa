// The publisher's release tools, checked by what the shell's own readers make of their output.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "selfupdate/minisign.hpp"
#include "selfupdate/release_feed.hpp"
#include "selfupdate/self_update_install.hpp"
#include "selfupdate/posix_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns the status from std::system, which is 0 only when the tool exits with 0; other values
// are not plain exit codes. The arguments go to the shell as they are, so callers quote their
// paths. -B keeps Python from writing bytecode caches into the source tree.
int run_tool(const std::string& name, const std::string& arguments) {
  const fs::path tool = fs::path(VANTORIX_SOURCE_DIR) / "tools" / name;
  return std::system(("python3 -B " + quoted(tool) + " " + arguments + " >/dev/null 2>&1").c_str());
}

// Lists entry names in archive order, so comparisons with it also fix the order of packing. Bytes
// that do not open as an archive give an empty list, which fails the caller's comparison.
std::vector<std::string> zip_names(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller: libzip reads straight from `bytes`,
  // which must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  std::vector<std::string> names;
  for (zip_int64_t i = 0; archive && i < zip_get_num_entries(archive, 0); ++i)
    names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  // Closes without writing anything back and releases the source that the archive took over when
  // it opened.
  if (archive) zip_discard(archive);
  zip_error_fini(&error);
  return names;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Sets size to the 32 bytes that SHA-256 yields, so the loop below writes 64 digits and ignores
  // the rest of the buffer.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    // High half first, in lower case: the byte 0x4F becomes "4" and then "f".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

// Follows one release from end to end: the tool packs and signs a folder, the feed it wrote is
// parsed, the signature is checked against the zip on disk, and those same bytes are installed
// over an older version.
TEST(ReleaseTools, ShellReleaseIsAcceptedByTheSelfUpdater) {
  const TempDir folder;
  const MinisignToolKeys keys(folder.path(), "publisher");
  const fs::path built = folder / "build" / "bin";
  write_app_folder(built, "0.3.1");
  // A stray build product, planted to show that the tool picks what it packs; the list of names
  // and the last check both depend on it.
  write_test_file(built / "updater_tests", "not part of a release");
  const fs::path out = folder / "release";

  ASSERT_EQ(run_tool("release_shell.py", "--secret-key " + quoted(keys.secret_key_file) +
                                             " --app-folder " + quoted(built) + " --version 0.3.1" +
                                             " --notes Arreglos --base-url https://u.example" +
                                             " --out " + quoted(out)),
            0);
  const auto feed = selfupdate::parse_release_feed(read_test_file(out / "latest.json"));
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version, "0.3.1");
  EXPECT_EQ(feed->notes, "Arreglos");
  // No date was passed to the tool, so it supplies one itself; the value changes from run to run,
  // hence only its presence is checked.
  EXPECT_TRUE(feed->date.has_value());
  const auto& package = feed->platforms.at("linux-x86_64");
  // The tool puts "/vantorix/" between the base URL and the file name.
  EXPECT_EQ(package.url, "https://u.example/vantorix/vantorix-0.3.1-linux-x86_64.zip");

  const auto bytes = read_test_file(out / "vantorix-0.3.1-linux-x86_64.zip");
  // The folder's programs and page with the install script and its icons; not the build's
  // other files, and not the installation marker, which only an installation writes.
  EXPECT_EQ(zip_names(bytes),
            (std::vector<std::string>{"vantorix_app", "vtx-companion", "public/index.html",
                                      "public/old.css", "instalar.sh", "icons/32.png",
                                      "icons/128.png", "icons/256.png"}));
  const auto key = selfupdate::parse_minisign_public_key(read_test_file(keys.public_key_file));
  ASSERT_TRUE(key);
  const auto verified = selfupdate::verify_minisign(*key, bytes, package.signature);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, "vantorix 0.3.1 linux-x86_64");  // what the self-updater requires

  // An older version with its installation marker, since install_update refuses a folder that no
  // marker names. The printed versions below then prove that both programs were replaced and still
  // run.
  const fs::path installed = folder / "opt" / "vantorix";
  write_app_folder(installed, "0.3.0");
  const auto result = selfupdate::install_update(bytes, installed / "vantorix_app", "0.3.1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(run_program(installed / "vantorix_app"), "shell 0.3.1\n");
  EXPECT_EQ(run_program(installed / "vtx-companion"), "companion 0.3.1\n");
  EXPECT_FALSE(fs::exists(installed / "updater_tests"));
}

// The Windows installer is built from a Windows application folder for the published version
// (or taken as made elsewhere), signed for windows-x86_64 and added to the feed of the same
// version, which keeps its Linux package.
TEST(ReleaseTools, WindowsInstallerJoinsTheFeedOfItsVersion) {
  const TempDir folder;
  const MinisignToolKeys keys(folder.path(), "publisher");
  const fs::path linux_app = folder / "build" / "bin";
  write_app_folder(linux_app, "0.3.1");
  const fs::path windows_app = folder / "build" / "mingw" / "bin";
  // A shell built with WebView2's SDK names its loader's entry point; the loader is an x64
  // program (the header is all that the tools read of it).
  write_test_file(windows_app / "vantorix_app.exe", "shell CreateCoreWebView2EnvironmentWithOptions");
  // 0x48 bytes are just enough: the signature and machine type written below end at 0x46.
  std::string loader(0x48, '\0');
  loader.replace(0, 2, "MZ");
  // Offset 0x3C of an MZ file holds the position of its PE header, here 0x40.
  loader[0x3C] = 0x40;
  // The machine type for x64 is 0x8664, stored low byte first as 64 86. The explicit length of 6
  // keeps the zero bytes, at which a plain literal would be cut off.
  loader.replace(0x40, 6, std::string("PE\0\0\x64\x86", 6));
  write_test_file(windows_app / "WebView2Loader.dll", loader);
  write_test_file(windows_app / "WebView2Loader-LICENSE.txt", "licence");
  write_test_file(windows_app / "public" / "panel.html", "<p>panel</p>");
  const fs::path out = folder / "release";
  // Every run shares this output folder, so each one works on the latest.json that the run before
  // it left.
  const std::string common = "--secret-key " + quoted(keys.secret_key_file) + " --version 0.3.1" +
                             " --base-url https://u.example --out " + quoted(out);
  const auto key = selfupdate::parse_minisign_public_key(read_test_file(keys.public_key_file));
  ASSERT_TRUE(key);
  // Checks one platform's feed entry against the file on disk and returns the file's bytes. It
  // reads the feed anew on each call, because the runs in between rewrite it. An unreadable feed
  // is recorded as a failure and gives empty text; ASSERT macros cannot be used in a lambda that
  // returns a value.
  const auto published = [&](const std::string& platform, const std::string& file) {
    const auto feed = selfupdate::parse_release_feed(read_test_file(out / "latest.json"));
    if (!feed) {
      ADD_FAILURE() << feed.error();
      return std::string();
    }
    const auto& package = feed->platforms.at(platform);
    EXPECT_EQ(package.url, "https://u.example/vantorix/" + file);
    const auto bytes = read_test_file(out / file);
    const auto verified = selfupdate::verify_minisign(*key, bytes, package.signature);
    EXPECT_TRUE(verified) << verified.error();
    // The signed comment names the platform, so a signature made for the other platform's package
    // would not match. value_or keeps a failed verification from being read as a value.
    EXPECT_EQ(verified.value_or(""), "vantorix 0.3.1 " + platform);
    return bytes;
  };

  // Must come first: it creates the feed with the Linux package that the --no-linux runs below
  // have to preserve.
  ASSERT_EQ(run_tool("release_shell.py", common + " --app-folder " + quoted(linux_app)), 0);
  // A Windows folder without the companion builds nothing.
  EXPECT_NE(run_tool("release_shell.py",
                     common + " --no-linux --windows-app-folder " + quoted(windows_app)),
            0);
  // The only change before the same command is repeated, which pins the refusal above on the
  // missing companion.
  write_test_file(windows_app / "vtx-companion.exe", "companion");
  ASSERT_EQ(run_tool("release_shell.py",
                     common + " --no-linux --windows-app-folder " + quoted(windows_app)),
            0);
  published("linux-x86_64", "vantorix-0.3.1-linux-x86_64.zip");
  const auto built = published("windows-x86_64", "vantorix-0.3.1-windows-x86_64-setup.exe");
  EXPECT_EQ(built.substr(0, 2), "MZ");  // a Windows program
  // Its version resource names the published version (UTF-16 text).
  EXPECT_NE(built.find(std::string("0\0.\0" "3\0.\0" "1\0", 10)), std::string::npos);

  // Not a real program, which shows that a ready-made installer is published byte for byte. It
  // takes the same file name as the one built above and replaces it.
  const fs::path made_elsewhere = folder / "setup.exe";
  write_test_file(made_elsewhere, "an installer made elsewhere");
  ASSERT_EQ(run_tool("release_shell.py",
                     common + " --no-linux --windows-installer " + quoted(made_elsewhere)),
            0);
  EXPECT_EQ(published("windows-x86_64", "vantorix-0.3.1-windows-x86_64-setup.exe"),
            "an installer made elsewhere");
  // Checked once more because the feed has been rewritten since; the returned bytes are not
  // needed.
  published("linux-x86_64", "vantorix-0.3.1-linux-x86_64.zip");
}

TEST(ReleaseTools, ModReleaseNamesItsArchiveAndDigest) {
  const TempDir folder;
  const fs::path mod = folder / "mod";
  // Awkward on purpose: CRLF line ends, an indented key, spaces around the value and a second
  // modversion. The expected 1.4.2 means that the first one wins and is trimmed, carriage return
  // included.
  write_test_file(mod / "42" / "mod.info",
                  "name=Vantorix\r\n  modversion= 1.4.2 \r\nmodversion=9\n");
  write_test_file(mod / "42" / "media" / "lua" / "client" / "main.lua", "print('hola')");
  const fs::path out = folder / "release";

  ASSERT_EQ(run_tool("release_mod.py", quoted(mod) + " --base-url https://u.example/ --out " +
                                           quoted(out) + " --notes Notas"),
            0);
  const auto manifest = json::parse(read_test_file(out / "mod.json"));
  EXPECT_EQ(manifest["version"], "1.4.2");
  // The base URL was given with a trailing slash, which must not be doubled here.
  EXPECT_EQ(manifest["url"], "https://u.example/vantorix/vantorix-mod-1.4.2.zip");
  EXPECT_EQ(manifest["notes"], "Notas");
  const auto archive = read_test_file(out / "vantorix-mod-1.4.2.zip");
  EXPECT_EQ(manifest["sha256"], sha256_hex(archive));
  // The source folder is called "mod", yet entries start with "Vantorix/". They come in path
  // order, "media" before "mod.info", although the test wrote mod.info first.
  EXPECT_EQ(zip_names(archive), (std::vector<std::string>{"Vantorix/42/media/lua/client/main.lua",
                                                          "Vantorix/42/mod.info"}));
  // The file index beside it lists each entry with its size and digest; the manifest names
  // it and vouches for it.
  const auto index_bytes = read_test_file(out / "vantorix-mod-1.4.2.files.json");
  EXPECT_EQ(manifest["index_url"], "https://u.example/vantorix/vantorix-mod-1.4.2.files.json");
  EXPECT_EQ(manifest["index_sha256"], sha256_hex(index_bytes));
  // Comparing parsed JSON ignores spacing and key order but not the order of the files. The sizes
  // count bytes as stored: mod.info has 15 + 22 + 13 = 50 with its line ends, so converting CRLF
  // would break both size and digest.
  EXPECT_EQ(json::parse(index_bytes),
            json::parse(R"({"files": [
              {"path": "Vantorix/42/media/lua/client/main.lua", "size": 13,
               "sha256": ")" + sha256_hex("print('hola')") + R"("},
              {"path": "Vantorix/42/mod.info", "size": 50,
               "sha256": ")" + sha256_hex("name=Vantorix\r\n  modversion= 1.4.2 \r\nmodversion=9\n") + R"("}]})"));

  // A version given on the command line wins; without either there is nothing to publish.
  ASSERT_EQ(run_tool("release_mod.py", quoted(mod) + " --version 2.0.0 --out " + quoted(out)), 0);
  // mod.info still says 1.4.2 at this point, so 2.0.0 can only come from the command line.
  EXPECT_EQ(json::parse(read_test_file(out / "mod.json"))["version"], "2.0.0");
  // This line, with a space before the equals sign and only two numbers, does not count as a
  // version; the test does not tell which of the two rules it out.
  write_test_file(mod / "42" / "mod.info", "name=Vantorix\nmodversion = 1.0\n");
  // Only the exit status shows the refusal, since mod.json from the previous run is still in the
  // folder.
  EXPECT_NE(run_tool("release_mod.py", quoted(mod) + " --out " + quoted(out)), 0);
}

}  // namespace
}  // namespace vantorix::testing
