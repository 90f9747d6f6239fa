// Paths are UTF-16 on Windows and UTF-8 text everywhere inside the shell.
#include <gtest/gtest.h>

#include "system/file_io.hpp"
#include "system/path_text.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using vantorix::testing::TempDir;

TEST(WindowsPathText, CharactersOutsideTheBmpRoundTripThroughARealFile) {
  const TempDir folder;
  // U+1F600 and U+1D11E take two UTF-16 units each; U+00E9 one.
  const std::string name = "Jos\u00E9 \U0001F600\U0001D11E.txt";
  const fs::path path = path_from_text(path_to_text(folder.path()) + "\\" + name);
  EXPECT_EQ(path.filename().native(), L"Jos\u00E9 \xD83D\xDE00\xD834\xDD1E.txt");

  ASSERT_TRUE(write_file(path, "contenido"));
  std::vector<std::string> listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
    listed.push_back(path_to_text(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(read_file(path_from_text(path_to_text(path))), "contenido");
}

TEST(WindowsPathText, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
  const struct {
    std::wstring native;
    std::string text;
  } cases[] = {
      {L"C:\\a\xD800"
       L"b",
       "C:\\a\uFFFDb"},                             // high surrogate alone
      {L"C:\\a\xDC00", "C:\\a\uFFFD"},              // low surrogate alone, at the end
      {L"\xDE00\xD83D", "\uFFFD\uFFFD"},            // a pair in the wrong order
      {L"\xD83D\xDE00\xD83D", "\U0001F600\uFFFD"},  // a pair, then half of one
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_text(fs::path(c.native)), c.text);
}

}  // namespace
}  // namespace vantorix::platform
