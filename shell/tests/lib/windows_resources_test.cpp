// The executable's Windows resources, read back through the Windows API from a test program
// that carries the same resource script.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  // The call returns how many characters it copied, without the terminator, so resizing to that
  // cuts off the zero padding; a failed call returns 0 and leaves an empty path.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring version_text(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"";
  // The length of a string value counts its final null: "0.3.0" arrives as 6 and 5 characters are
  // kept. The check for 0 above keeps the subtraction from wrapping around.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

std::string resource_bytes(LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  // The data belongs to the loaded module and needs no release; the returned string is a copy.
  const void* data = LockResource(LoadResource(nullptr, found));
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, found));
}

TEST(WindowsResources, CarryTheIdentityTheManifestAndTheIconGroup) {
  const std::wstring path = own_path();
  // A size of 0 means there is no version information, and the assertion below stops before the
  // buffer is used.
  std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  EXPECT_EQ(version_text(info, L"CompanyName"), L"kelmvora");
  EXPECT_EQ(version_text(info, L"FileDescription"), L"Vantorix");
  EXPECT_EQ(version_text(info, L"ProductName"), L"Vantorix");
  EXPECT_EQ(version_text(info, L"FileVersion"), L"0.3.0");
  EXPECT_EQ(version_text(info, L"ProductVersion"), L"0.3.0");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word holds the major number, the low word the minor one, and MAKELONG takes the low
  // word first: 0.3 is MAKELONG(3, 0).
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 0));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 0));

  const std::string manifest = resource_bytes(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos)
      << manifest;

  // The icon group's header: reserved, type 1 (icons), then the number of images.
  const std::string group = resource_bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  // The count is little-endian, so bytes 6 and 0 give 6 | 0 << 8 = 6.
  EXPECT_EQ(static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8, 6);
}

}  // namespace
