// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>

namespace vantorix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file, creating its parent folders.
void write_test_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_test_file(const std::filesystem::path& path);

}  // namespace vantorix::testing
